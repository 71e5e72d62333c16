#!/bin/sh
# Builds the picture generator and redraws every picture of resources/images/.
# Usage: resources/generator/generate.sh [contact-sheet.png]
# The optional argument also writes a contact sheet (every picture on one page, plus a mock of the
# main window) for looking at the result; it is never written into resources/images/.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
build="$here/build"
images="$here/../images"

# Quiet when all goes well; a failing step shows its whole log.
log="$build.log"
if ! { cmake -S "$here" -B "$build" -G Ninja && cmake --build "$build" -j2; } >"$log" 2>&1; then
    cat "$log" >&2
    exit 1
fi
rm -f "$log"

mkdir -p "$images"
# Offscreen keeps the run free of a display; the fonts come from fontconfig either way.
if [ $# -ge 1 ]; then
    QT_QPA_PLATFORM=offscreen "$build/vestra_art_generator" "$images" --sheet "$1"
else
    QT_QPA_PLATFORM=offscreen "$build/vestra_art_generator" "$images"
fi
