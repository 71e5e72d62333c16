#pragma once

#include "launcher/engine/filepatch.h"
#include "launcher/engine/packedblobinfo.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <vector>

namespace orvik::launcher
{

// One file of an installation as a package configuration describes it.
struct TFileInPackage
{
    // Path below the installation directory with "/" separators; in a valid configuration it
    // passes isAcceptableLocalFile.
    QString m_LocalFile;
    quint64 m_UnpackedSize = 0;
    QByteArray m_UnpackedHash; // SHA-256 of the installed file, 32 bytes
    bool m_Executable = false;
    std::vector<TFilePatch> m_Patches;
    // Positions in the configuration's combined chunk list, in file order. Fewer than two means
    // the file is handled as a whole and m_Blob is what is downloaded.
    std::vector<qint32> m_ChunkIndices;
    // The file published as one blob; its unpacked size and hash are the file's own.
    TPackedBlobInfo m_Blob;

    // A local file the launcher may create: relative, "/"-separated, with no empty, "." or ".."
    // component, and no character that is a separator, drive or stream marker, wildcard or
    // control character on any platform the launcher runs on. Names ending in a dot or a space
    // are refused too, because Windows silently strips those and two entries would then meet, and
    // so are names over 255 and paths over 32767 UTF-16 code units.
    static bool isAcceptableLocalFile(QStringView LocalFile);
};

bool operator==(const TFileInPackage& Left, const TFileInPackage& Right);

// The files of a configuration, sorted by local file in ascending order of UTF-16 code units
// (case-sensitive), so lookups are binary searches.
using TFileInPackageVector = std::vector<TFileInPackage>;

// Sorts as described above; entries with equal paths keep their order.
void sortFilesInPackage(TFileInPackageVector& Files);

// Binary search in a sorted vector; with two entries of the same path the first is found.
// Returns nullptr when no entry has that path.
const TFileInPackage* findFileInPackage(const TFileInPackageVector& Files, QStringView LocalFile);

} // namespace orvik::launcher
