#pragma once

#include <QByteArray>
#include <QTemporaryFile>

#include <memory>

namespace orvik::launcher
{

// Where the content of a pending chunk is held.
enum class EPendingChunkStorage : qint32
{
    None = 0,
    Memory = 1,
    TemporaryFile = 2,
};

// A chunk content that some file needs at a place its writer has not reached yet, one per
// distinct unpacked hash of a run. Guarded by the mutex of the store that holds it.
struct TPendingChunk
{
    // Places (over all files) that still need this content; the content is dropped at 0.
    int m_NeededCount = 0;
    QByteArray m_CachedData;
    // Made only when the content goes to disk: most chunks never need one.
    std::unique_ptr<QTemporaryFile> m_pTemporaryFile;
    EPendingChunkStorage m_Storage = EPendingChunkStorage::None;
};

} // namespace orvik::launcher
