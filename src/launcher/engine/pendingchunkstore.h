#pragma once

#include "launcher/engine/pendingchunk.h"

#include <QByteArray>
#include <QMap>
#include <QMutex>
#include <QString>

#include <memory>

namespace orvik::launcher
{

// Chunk contents that arrived before the writers of their files could use them, keyed by unpacked
// hash. At most MaxCachedChunks + 1 contents are held in memory; the rest wait in temporary files.
// A content is dropped as soon as every place that needs it is written.
//
// Thread-safe. Writers call it while holding a file's mutex, never the other way round.
class TPendingChunkStore
{
public:
    // Name of the temporary files of chunks kept on disk; the next run removes those of a crash.
    static const char* const TemporaryFilePattern;

    // What a writer can use for a hash right now.
    struct TContent
    {
        EPendingChunkStorage m_Storage = EPendingChunkStorage::None;
        QByteArray m_Data;           // Memory: the content (shared, not copied)
        QString m_TemporaryFilePath; // TemporaryFile: where it is
    };

    explicit TPendingChunkStore(int MaxCachedChunks = 100);
    TPendingChunkStore(const TPendingChunkStore&) = delete;
    TPendingChunkStore& operator=(const TPendingChunkStore&) = delete;

    void setMaxCachedChunks(int MaxCachedChunks);
    // Drops every entry, with its memory and temporary file, and the statistics.
    void clear();
    // Counts one place that needs Hash, making the entry on first use. Called while preparing a
    // run, before any writer exists.
    void addNeededPlace(const QByteArray& Hash);
    TContent find(const QByteArray& Hash) const;
    // One place that needed Hash is written, from whatever source. The content is dropped when no
    // place is left. Unknown hashes are ignored.
    void releasePlace(const QByteArray& Hash);
    // Keeps Data for the places that still need it: in memory while no more than MaxCachedChunks
    // are held there, else in a new temporary file in TemporaryDirectory. A content already kept
    // is kept once. Throws std::runtime_error "couldn't find pending chunk" for a hash without
    // entry, and the I/O error "couldn't open chunk file" / "couldn't write chunk file" when the
    // temporary file fails.
    void keep(const QByteArray& Hash, const QByteArray& Data, const QString& TemporaryDirectory);

    // For logs and tests.
    int entryCount() const;
    int cachedChunkCount() const;
    // The most contents held in memory at once since the last clear().
    int peakCachedChunkCount() const;
    // Contents now waiting in temporary files, and how many were written to one since clear().
    int temporaryFileCount() const;
    int temporaryFilesWritten() const;

private:
    void drop(QMap<QByteArray, std::shared_ptr<TPendingChunk>>::iterator It);

    mutable QMutex m_Mutex;
    QMap<QByteArray, std::shared_ptr<TPendingChunk>> m_PendingChunks;
    int m_CachedChunkCount = 0;
    int m_MaxCachedChunks;
    int m_PeakCachedChunkCount = 0;
    int m_TemporaryFileCount = 0;
    int m_TemporaryFilesWritten = 0;
};

} // namespace orvik::launcher
