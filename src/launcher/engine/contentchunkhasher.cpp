#include "launcher/engine/contentchunkhasher.h"

#include <algorithm>

namespace orvik::launcher
{

TContentChunkHasher::TContentChunkHasher(const TContentDefinedChunker& Chunker)
    : m_CutFinder(Chunker.cutFinder())
{
}

void TContentChunkHasher::addData(const char* pData, std::size_t Length,
                                  const TContentDefinedChunker::TChunkCallback& Callback)
{
    constexpr std::size_t MinimumSize = TContentDefinedChunker::MinimumSize;
    constexpr std::size_t MaximumSize = TContentDefinedChunker::MaximumSize;
    while (Length > 0)
    {
        std::size_t Take;
        bool Ends = false;
        if (m_Piece.Size < MinimumSize)
        {
            // The first MinimumSize bytes of a piece never end it and are not examined.
            Take = std::min<std::size_t>(Length, MinimumSize - std::size_t(m_Piece.Size));
        }
        else
        {
            const std::size_t Window = std::min({Length, MaximumSize - std::size_t(m_Piece.Size), StepSize});
            Take =
                m_CutFinder.findCutFrom(reinterpret_cast<const unsigned char*>(pData), Window, m_Fingerprint);
            Ends = (m_Fingerprint & m_CutFinder.mask()) == 0 || m_Piece.Size + Take == MaximumSize;
        }
        m_Hash.addData(pData, Take);
        m_Piece.Size += Take;
        pData += Take;
        Length -= Take;
        if (Ends)
            endPiece(Callback);
    }
}

void TContentChunkHasher::finish(const TContentDefinedChunker::TChunkCallback& Callback)
{
    // Input that ends within a piece's first MinimumSize bytes, or before its search found a cut,
    // ends the piece: exactly what findPieceLength gives when the input's end is in sight.
    if (m_Piece.Size > 0)
        endPiece(Callback);
    reset();
}

void TContentChunkHasher::reset(std::uint64_t Offset)
{
    m_Hash.reset();
    m_Piece = TContentDefinedChunker::TChunk();
    m_Piece.Offset = Offset;
    m_Fingerprint = 0;
}

void TContentChunkHasher::endPiece(const TContentDefinedChunker::TChunkCallback& Callback)
{
    m_Piece.Sha256 = m_Hash.result();
    Callback(m_Piece);
    m_Piece.Offset += m_Piece.Size;
    m_Piece.Size = 0;
    m_Fingerprint = 0;
}

} // namespace orvik::launcher
