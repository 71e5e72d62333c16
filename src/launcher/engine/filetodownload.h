#pragma once

#include "launcher/engine/packedblobinfo.h"

#include <QByteArray>
#include <QMetaType>
#include <QString>

#include <vector>

namespace orvik::launcher
{

// One file the package file downloader has to complete: the pieces that make it up and which of
// them are not on disk yet.
struct TFileToDownload
{
    QString m_LocalFile;
    quint64 m_UnpackedSize = 0;
    QByteArray m_UnpackedHash;
    bool m_Executable = false;
    // The pieces in file order: the file's chunks, or its own blob as the single piece. Piece k
    // starts at the sum of the unpacked sizes of pieces 0 to k-1.
    std::vector<TPackedBlobInfo> m_Chunks;
    // Positions in m_Chunks still to be downloaded, ascending.
    std::vector<qint32> m_NeededChunkIndices;

    // Where piece Index starts in the finished file.
    quint64 targetOffset(std::size_t Index) const;
};

bool operator==(const TFileToDownload& Left, const TFileToDownload& Right);
inline bool operator!=(const TFileToDownload& Left, const TFileToDownload& Right)
{
    return !(Left == Right);
}

} // namespace orvik::launcher

Q_DECLARE_METATYPE(orvik::launcher::TFileToDownload)
