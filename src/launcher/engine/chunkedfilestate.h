#pragma once

#include "launcher/engine/packedblobinfo.h"

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QString>

#include <cstddef>
#include <list>
#include <vector>

namespace orvik::launcher
{

// The writing state of one file of a download run, shared by pointer between the downloader and
// the worker threads that write chunks into it. Everything below the mutex is touched only by the
// thread that holds it; one thread writes a file at a time, always front to back.
struct TChunkedFileState
{
    // NeededChunkIndices: positions in Blobs still to write. Positions out of range and repeats
    // are dropped (with a warning) and the rest sorted, so a bad list can never make a writer
    // index past the blobs or wait for a position twice.
    TChunkedFileState(QString LocalPath, quint64 UnpackedSize, QByteArray UnpackedHash, bool Executable,
                      std::vector<TPackedBlobInfo> Blobs, const std::vector<qint32>& NeededChunkIndices);
    TChunkedFileState(const TChunkedFileState&) = delete;
    TChunkedFileState& operator=(const TChunkedFileState&) = delete;

    // Where blob Index starts in the finished file; blobCount() gives the end of the last blob.
    quint64 blobOffset(std::size_t Index) const { return m_BlobOffsets[Index]; }
    std::size_t blobCount() const { return m_Blobs.size(); }
    // True once every needed blob is written and the file closed without error.
    bool isComplete() const { return m_NumberLeft == 0; }
    // The first blob that ends beyond Position (blobCount() when none does).
    std::size_t firstBlobEndingAfter(quint64 Position) const;
    // Whether a blob still to write has this content, and the bookkeeping of one written.
    bool needsContent(const QByteArray& Hash) const { return m_PlacesLeftByHash.value(Hash) > 0; }
    // Drops the front of the blobs left to write.
    void frontWritten();

    // Relative to the installation directory; resolved inside it on every use.
    const QString m_LocalPath;
    const quint64 m_UnpackedSize;
    const QByteArray m_UnpackedHash;
    const bool m_Executable;
    const std::vector<TPackedBlobInfo> m_Blobs;

    QMutex m_Mutex;
    std::list<qint32> m_BlobsLeftToWrite;
    std::size_t m_NumberLeft = 0;
    // Set once a writer has prepared the file in this run (old content removed when the whole
    // file is rewritten, directory made). Stays clear when that preparation failed, so that the
    // next writer tries again instead of writing into the old file.
    bool m_Opened = false;
    // Opened on the first write and kept open until the last one: every chunk of a file costs a
    // seek and a write, not an open.
    QFile m_TargetFile;

private:
    // Places left to write per content: answers "is this content needed further on" without a
    // walk over every blob left.
    QHash<QByteArray, int> m_PlacesLeftByHash;
    // m_BlobOffsets[i] = sum of the unpacked sizes of blobs 0 to i-1, computed once instead of on
    // every write.
    std::vector<quint64> m_BlobOffsets;
};

} // namespace orvik::launcher
