#pragma once

#include "launcher/engine/chunkslot.h"
#include "launcher/engine/packedblobinfo.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <vector>

namespace orvik::launcher
{

// Finds the chunks of a chunked file among the pieces of what is on disk now. The pieces are fed
// in file order; each chunk whose content equals a piece is recorded as in place or as elsewhere
// in the file, ready for TChunkRelocation.
class TChunkSlotMatcher
{
public:
    // Chunks: the target file's chunks in file order. FilePath only names the file in the log.
    TChunkSlotMatcher(const std::vector<TPackedBlobInfo>& Chunks, QString FilePath);

    // The next piece of the file on disk: its SHA-256 and length. A piece may match several
    // chunks with the same content; a chunk first seen elsewhere becomes in place when a later
    // piece at its own offset matches.
    void addPiece(const QByteArray& Hash, quint64 Size);

    bool anyMatch() const { return m_AnyMatch; }
    std::vector<TChunkSlot>& chunkSlots() { return m_Slots; }
    const std::vector<TChunkSlot>& chunkSlots() const { return m_Slots; }
    // Positions of the chunks still not found, ascending.
    std::vector<qint32> neededChunkIndices() const;

private:
    const std::vector<TPackedBlobInfo>& m_Chunks;
    QString m_FilePath;
    std::vector<TChunkSlot> m_Slots;
    std::vector<quint64> m_TargetOffsets;
    // Chunk positions by content, ascending: a piece is compared with its equals only, so a file
    // of many chunks costs no quadratic walk.
    QHash<QByteArray, std::vector<std::size_t>> m_ChunksByContent;
    quint64 m_SourceOffset = 0;
    bool m_AnyMatch = false;
};

} // namespace orvik::launcher
