#pragma once

#include "launcher/engine/contentdefinedchunker.h"
#include "shared/sha256.h"

#include <cstddef>
#include <cstdint>

namespace orvik::launcher
{

// Cuts input that arrives in parts of any size into the content-defined chunker's pieces and
// hashes each piece as its bytes pass, so no piece is ever held whole: the memory is whatever the
// caller reads into, and each part is cut and hashed while it is still in the processor's cache.
// The cut points depend on the bytes alone, so they are those of findPieceLength over the whole
// input, wherever the parts begin and end.
class TContentChunkHasher
{
public:
    // Bytes examined by the cut search before they are hashed: small enough that the hash finds
    // them still in the first-level cache.
    static constexpr std::size_t StepSize = 32768;

    explicit TContentChunkHasher(const TContentDefinedChunker& Chunker);

    // The next bytes of the input. Callback receives every piece that ends inside them.
    void addData(const char* pData, std::size_t Length,
                 const TContentDefinedChunker::TChunkCallback& Callback);
    // The input has ended: the bytes after the last cut are its last piece. Afterwards the next
    // input can start, at offset 0.
    void finish(const TContentDefinedChunker::TChunkCallback& Callback);
    // Forgets a partial input without handing out its last piece. The next piece starts at
    // Offset: cutting may begin anywhere a piece is known to begin.
    void reset(std::uint64_t Offset = 0);

private:
    void endPiece(const TContentDefinedChunker::TChunkCallback& Callback);

    const TGearCutFinder& m_CutFinder;
    shared::TSha256 m_Hash;
    // Offset of the current piece and the bytes of it seen so far.
    TContentDefinedChunker::TChunk m_Piece;
    // Fingerprint of the cut search after the bytes of the current piece examined so far.
    std::uint32_t m_Fingerprint = 0;
};

} // namespace orvik::launcher
