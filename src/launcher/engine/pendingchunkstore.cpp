/*
 * Keeps chunk contents until every place that needs them is written. addNeededPlace counts places
 * per hash while a run is prepared, and keep stores a content once when it arrives. find gives a
 * writer what is stored, and releasePlace counts down and drops the entry at zero. All state sits
 * behind one mutex, held for each method's whole body. Contents go to memory while the limit
 * allows, else to a temporary file owned by the entry.
 */
#include "launcher/engine/pendingchunkstore.h"

#include "shared/ioerror.h"

#include <QDir>
#include <QMutexLocker>

#include <algorithm>
#include <stdexcept>

namespace orvik::launcher
{

// Hidden, and recognisable should a crash leave one behind.
const char* const TPendingChunkStore::TemporaryFilePattern = ".vestra-chunk-*.tmp";

TPendingChunkStore::TPendingChunkStore(int MaxCachedChunks) : m_MaxCachedChunks(MaxCachedChunks) {}

void TPendingChunkStore::setMaxCachedChunks(int MaxCachedChunks)
{
    QMutexLocker Locker(&m_Mutex);
    m_MaxCachedChunks = MaxCachedChunks;
}

// Dropping the entries destroys their temporary file objects, which remove their files.
void TPendingChunkStore::clear()
{
    QMutexLocker Locker(&m_Mutex);
    m_PendingChunks.clear();
    m_CachedChunkCount = 0;
    m_PeakCachedChunkCount = 0;
    m_TemporaryFileCount = 0;
    m_TemporaryFilesWritten = 0;
}

void TPendingChunkStore::addNeededPlace(const QByteArray& Hash)
{
    QMutexLocker Locker(&m_Mutex);
    // operator[] inserts an empty pointer for a new hash, so the entry is made on the next line.
    std::shared_ptr<TPendingChunk>& pChunk = m_PendingChunks[Hash];
    if (!pChunk)
        pChunk = std::make_shared<TPendingChunk>();
    ++pChunk->m_NeededCount;
}

TPendingChunkStore::TContent TPendingChunkStore::find(const QByteArray& Hash) const
{
    QMutexLocker Locker(&m_Mutex);
    TContent Content;
    const auto It = m_PendingChunks.constFind(Hash);
    if (It == m_PendingChunks.constEnd())
        return Content;
    // The pointer is never null here: every entry gets its object when it is inserted.
    const TPendingChunk& Chunk = **It;
    Content.m_Storage = Chunk.m_Storage;
    if (Chunk.m_Storage == EPendingChunkStorage::Memory)
        Content.m_Data = Chunk.m_CachedData;
    else if (Chunk.m_Storage == EPendingChunkStorage::TemporaryFile)
        Content.m_TemporaryFilePath = Chunk.m_pTemporaryFile->fileName();
    return Content;
}

void TPendingChunkStore::releasePlace(const QByteArray& Hash)
{
    QMutexLocker Locker(&m_Mutex);
    const auto It = m_PendingChunks.find(Hash);
    if (It == m_PendingChunks.end())
        return;
    // Going from 1 to 0 drops the entry. A hash released more often than it was added was already
    // dropped and returns above.
    if (--(*It)->m_NeededCount <= 0)
        drop(It);
}

void TPendingChunkStore::drop(QMap<QByteArray, std::shared_ptr<TPendingChunk>>::iterator It)
{
    TPendingChunk& Chunk = **It;
    // The counters follow the storage kind, so cachedChunkCount stays the number of contents held
    // in memory.
    if (Chunk.m_Storage == EPendingChunkStorage::Memory)
        --m_CachedChunkCount;
    else if (Chunk.m_Storage == EPendingChunkStorage::TemporaryFile)
        --m_TemporaryFileCount;
    // The temporary file removes itself with its object.
    m_PendingChunks.erase(It);
}

void TPendingChunkStore::keep(const QByteArray& Hash, const QByteArray& Data,
                              const QString& TemporaryDirectory)
{
    // The whole step runs under the mutex, the temporary file's write included: a writer that
    // looks the hash up meanwhile must wait for the content rather than see none and stop, since
    // nothing might ever resume its file.
    QMutexLocker Locker(&m_Mutex);
    const auto It = m_PendingChunks.find(Hash);
    if (It == m_PendingChunks.end())
        throw std::runtime_error("couldn't find pending chunk");
    TPendingChunk& Chunk = **It;
    // A content that arrives again is ignored; the first copy kept serves every place.
    if (Chunk.m_Storage != EPendingChunkStorage::None)
        return;

    // The test is <=, so with a limit of 100 the 101st content still goes to memory, when the
    // count is 100. The 102nd goes to disk.
    if (m_CachedChunkCount <= m_MaxCachedChunks)
    {
        Chunk.m_CachedData = Data;
        Chunk.m_Storage = EPendingChunkStorage::Memory;
        ++m_CachedChunkCount;
        m_PeakCachedChunkCount = std::max(m_PeakCachedChunkCount, m_CachedChunkCount);
        return;
    }

    // The pattern's '*' becomes XXXXXX, the placeholder QTemporaryFile fills with unique
    // characters.
    auto pFile = std::make_unique<QTemporaryFile>(
        QDir(TemporaryDirectory).filePath(QString::fromLatin1(TemporaryFilePattern).replace('*', "XXXXXX")));
    // If any step throws, the entry stays at None and the half-made file object is destroyed, so a
    // later keep can try again.
    if (!pFile->open())
        throw shared::TIoError(pFile->fileTemplate(), QStringLiteral("couldn't open chunk file"));
    if (pFile->write(Data) != Data.size() || !pFile->flush())
        throw shared::TIoError(pFile->fileName(), QStringLiteral("couldn't write chunk file"));
    pFile->close();
    // Errors from closing, such as a failed final write, show only in the error state, so it is
    // checked after close.
    if (pFile->error() != QFileDevice::NoError)
        throw shared::TIoError(pFile->fileName(), QStringLiteral("couldn't write chunk file"));

    Chunk.m_pTemporaryFile = std::move(pFile);
    Chunk.m_Storage = EPendingChunkStorage::TemporaryFile;
    ++m_TemporaryFileCount;
    // This only counts up until clear(), while m_TemporaryFileCount goes down again in drop.
    ++m_TemporaryFilesWritten;
}

int TPendingChunkStore::entryCount() const
{
    QMutexLocker Locker(&m_Mutex);
    return m_PendingChunks.size();
}

int TPendingChunkStore::cachedChunkCount() const
{
    QMutexLocker Locker(&m_Mutex);
    return m_CachedChunkCount;
}

int TPendingChunkStore::peakCachedChunkCount() const
{
    QMutexLocker Locker(&m_Mutex);
    return m_PeakCachedChunkCount;
}

int TPendingChunkStore::temporaryFileCount() const
{
    QMutexLocker Locker(&m_Mutex);
    return m_TemporaryFileCount;
}

int TPendingChunkStore::temporaryFilesWritten() const
{
    QMutexLocker Locker(&m_Mutex);
    return m_TemporaryFilesWritten;
}

} // namespace orvik::launcher
