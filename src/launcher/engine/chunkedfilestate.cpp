/*
 * Builds and keeps up to date the writing state of one file. The constructor computes the
 * cumulative blob offsets, the sorted list of distinct positions still to write, and a count of
 * remaining places for each content hash. After each write the writer calls frontWritten, which
 * keeps the list, the count and the per-hash map in step. firstBlobEndingAfter finds positions in
 * the offset table by binary search.
 */
#include "launcher/engine/chunkedfilestate.h"

#include <QDebug>

#include <algorithm>

namespace orvik::launcher
{

TChunkedFileState::TChunkedFileState(QString LocalPath, quint64 UnpackedSize, QByteArray UnpackedHash,
                                     bool Executable, std::vector<TPackedBlobInfo> Blobs,
                                     const std::vector<qint32>& NeededChunkIndices)
    : m_LocalPath(std::move(LocalPath)), m_UnpackedSize(UnpackedSize),
      m_UnpackedHash(std::move(UnpackedHash)), m_Executable(Executable), m_Blobs(std::move(Blobs))
{
    // The table has one entry more than there are blobs: the end of the last blob, so
    // blobOffset(blobCount()) is valid.
    m_BlobOffsets.reserve(m_Blobs.size() + 1);
    quint64 Offset = 0;
    for (const TPackedBlobInfo& Blob : m_Blobs)
    {
        m_BlobOffsets.push_back(Offset);
        // Sizes come from the network: a sum that would wrap stays at the largest value, where
        // the seek fails, instead of pointing back into the file.
        Offset = Blob.m_UnpackedSize > ~Offset ? ~quint64(0) : Offset + Blob.m_UnpackedSize;
    }
    // Sizes 100 and 50 give the offsets {0, 100, 150}; the closing 150 is the file's total length.
    m_BlobOffsets.push_back(Offset);

    std::vector<qint32> Indices;
    Indices.reserve(NeededChunkIndices.size());
    for (const qint32 Index : NeededChunkIndices)
    {
        if (Index >= 0 && std::size_t(Index) < m_Blobs.size())
            Indices.push_back(Index);
        else
            qWarning() << "TChunkedFileState: chunk index" << Index << "out of range for" << m_LocalPath;
    }
    // With 5 blobs, {3, 1, 3, 9} loses 9 with a warning above and becomes {1, 3} after sorting and
    // unique.
    std::sort(Indices.begin(), Indices.end());
    const auto UniqueEnd = std::unique(Indices.begin(), Indices.end());
    if (UniqueEnd != Indices.end())
        qWarning() << "TChunkedFileState: repeated chunk indices for" << m_LocalPath;
    Indices.erase(UniqueEnd, Indices.end());

    m_BlobsLeftToWrite.assign(Indices.begin(), Indices.end());
    m_NumberLeft = m_BlobsLeftToWrite.size();
    // Counted once for each needed position: a content needed at positions 1 and 3 has a count of
    // 2.
    for (const qint32 Index : Indices)
        ++m_PlacesLeftByHash[m_Blobs[std::size_t(Index)].m_UnpackedHash];
}

std::size_t TChunkedFileState::firstBlobEndingAfter(quint64 Position) const
{
    // m_BlobOffsets[i + 1] is where blob i ends.
    const auto It = std::upper_bound(m_BlobOffsets.begin() + 1, m_BlobOffsets.end(), Position);
    // With offsets {0, 100, 150}, Position 0 finds end 100 and gives blob 0. Position 100 finds
    // end 150 and gives blob 1. Position 150 finds nothing and gives 2, which is blobCount().
    return std::size_t(It - (m_BlobOffsets.begin() + 1));
}

void TChunkedFileState::frontWritten()
{
    // Must only be called while blobs are left to write; the front is the blob just written.
    const QByteArray& Hash = m_Blobs[std::size_t(m_BlobsLeftToWrite.front())].m_UnpackedHash;
    const auto It = m_PlacesLeftByHash.find(Hash);
    // The entry is erased when its count reaches zero, so the map keeps only contents still needed
    // and needsContent's default of 0 answers for the rest.
    if (It != m_PlacesLeftByHash.end() && --It.value() <= 0)
        m_PlacesLeftByHash.erase(It);
    m_BlobsLeftToWrite.pop_front();
    --m_NumberLeft;
}

} // namespace orvik::launcher
