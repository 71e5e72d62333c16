#pragma once

#include <QByteArray>
#include <QString>

namespace shared
{

// Whole files that readers (a web server, the next start after a power loss) see either old or
// new and never in part: the bytes go to a temporary file beside the target, are flushed to
// stable storage, and the temporary file is renamed over the target durably.
class TAtomicFile
{
public:
    // Throws TIoError naming the path when any step fails; the target is then untouched and the
    // temporary file removed.
    static void write(const QString& Path, const QByteArray& Data);
    // Flushes an existing file's data to stable storage; TIoError when the system refuses.
    static void sync(const QString& Path);
    // Renames From over To, both in one directory, durably; TIoError when the system refuses.
    static void replace(const QString& FromPath, const QString& ToPath);

    // Temporary files of an unfinished write carry this name; a crash can leave one behind.
    static const char* const TemporaryFilePattern;
};

} // namespace shared
