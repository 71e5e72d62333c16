/*
 * Matches the pieces now on disk against the chunks a file must have. The constructor computes
 * each chunk's target offset and indexes chunk positions by hash and size. addPiece is called for
 * consecutive pieces; it advances a running source offset and records each matching chunk as in
 * place or elsewhere. neededChunkIndices lists the chunks still missing for the download, and the
 * slots go to TChunkRelocation.
 */
#include "launcher/engine/chunkslotmatcher.h"

#include <QDebug>
#include <QThread>

namespace orvik::launcher
{

namespace
{

// Content key of a chunk: the hash and the size. Equal hashes come with equal sizes in any honest
// configuration; comparing the size too keeps a damaged installed configuration from moving a
// chunk's worth of bytes out of a shorter piece.
QByteArray contentKey(const QByteArray& Hash, quint64 Size)
{
    QByteArray Key = Hash;
    // The size's raw bytes are appended as they lie in memory; the key is only compared within
    // this process.
    Key.append(reinterpret_cast<const char*>(&Size), sizeof(Size));
    return Key;
}

} // namespace

// Only a reference to Chunks is kept: the vector must outlive the matcher.
TChunkSlotMatcher::TChunkSlotMatcher(const std::vector<TPackedBlobInfo>& Chunks, QString FilePath)
    : m_Chunks(Chunks), m_FilePath(std::move(FilePath)), m_Slots(Chunks.size())
{
    m_TargetOffsets.reserve(Chunks.size());
    quint64 Target = 0;
    for (std::size_t i = 0; i < Chunks.size(); ++i)
    {
        m_TargetOffsets.push_back(Target);
        // Sizes 100, 50 and 100 give the targets 0, 100 and 150.
        Target += Chunks[i].m_UnpackedSize;
        // Positions are appended with rising i, so each list stays ascending.
        m_ChunksByContent[contentKey(Chunks[i].m_UnpackedHash, Chunks[i].m_UnpackedSize)].push_back(i);
    }
}

void TChunkSlotMatcher::addPiece(const QByteArray& Hash, quint64 Size)
{
    const auto Found = m_ChunksByContent.constFind(contentKey(Hash, Size));
    if (Found != m_ChunksByContent.constEnd())
    {
        for (const std::size_t i : *Found)
        {
            TChunkSlot& Slot = m_Slots[i];
            const quint64 Target = m_TargetOffsets[i];
            // A slot in place is final; no later piece changes it.
            if (Slot.m_State == EChunkSlotState::InPlace)
                continue;
            // Among wrong positions the first one found wins. A chunk with target 150 seen at 0
            // stays sourced at 0 when it is seen again at 300, and becomes InPlace when it is seen
            // at 150.
            if (Slot.m_State == EChunkSlotState::Elsewhere && Target != m_SourceOffset)
                continue;
            // One piece can fill several slots: content that belongs at 0 and at 150, found at 0,
            // makes slot 0 InPlace and the other slot Elsewhere with source 0.
            if (Target == m_SourceOffset)
            {
                Slot =
                    TChunkSlot{EChunkSlotState::InPlace, Target, Target, m_Chunks[i].m_UnpackedSize, false};
                qInfo() << "reuseable chunk on correct position found " << m_Chunks[i].m_Url.toString()
                        << " file: " << m_FilePath << " offset: " << m_SourceOffset
                        << " Thread: " << QThread::currentThreadId();
            }
            else
            {
                Slot.m_State = EChunkSlotState::Elsewhere;
                Slot.m_SourceOffset = m_SourceOffset;
                Slot.m_TargetOffset = Target;
                Slot.m_Size = m_Chunks[i].m_UnpackedSize;
                qInfo() << "reuseable chunk on wrong position found " << m_Chunks[i].m_Url.toString()
                        << " file: " << m_FilePath << " source offset: " << m_SourceOffset
                        << " target offset: " << Target << " Thread: " << QThread::currentThreadId();
            }
            m_AnyMatch = true;
        }
    }
    // Every piece advances the offset, matched or not, so source offsets follow the file on disk.
    m_SourceOffset += Size;
}

std::vector<qint32> TChunkSlotMatcher::neededChunkIndices() const
{
    std::vector<qint32> Needed;
    for (std::size_t i = 0; i < m_Slots.size(); ++i)
        if (m_Slots[i].m_State == EChunkSlotState::NotFound)
            Needed.push_back(qint32(i));
    // Ascending, because i rises.
    return Needed;
}

} // namespace orvik::launcher
