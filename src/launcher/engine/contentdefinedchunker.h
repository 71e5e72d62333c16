#pragma once

#include "launcher/engine/gearcutfinder.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>

class QIODevice;

namespace orvik::launcher
{

// Cuts a file or byte stream into pieces whose boundaries depend on the content alone, exactly as
// the publisher cut its chunks, so that a chunk keeps its hash wherever it moved inside a file. The
// scan recognises installed chunks by the SHA-256 of these pieces, and the publisher tool cuts its
// files with this same class, so it holds no launcher state. The methods are const and keep their
// buffer per call: one instance may serve several threads at once.
class TContentDefinedChunker
{
public:
    // One piece of the input: where it starts, how long it is and its raw 32-byte SHA-256.
    struct TChunk
    {
        std::uint64_t Offset = 0;
        std::uint64_t Size = 0;
        QByteArray Sha256;
    };

    // The piece's bytes are valid only during the call.
    using TPieceCallback = std::function<void(const char* pPiece, std::size_t Length)>;
    using TChunkCallback = std::function<void(const TChunk& Chunk)>;

    static constexpr std::uint64_t DefaultAverageSize = 8388608;
    static constexpr std::size_t MinimumSize = 4194304;
    static constexpr std::size_t MaximumSize = 16777216;
    // The small-chunk mask would decide cuts below this offset; it lies below the minimum size, so
    // the large-chunk mask alone decides every cut.
    static constexpr std::size_t NormalSizeOffset = 2097152;
    static constexpr std::size_t ReadSize = 134217728;
    // Up to one maximum-size piece of unconsumed bytes is kept in front of each read.
    static constexpr std::size_t BufferSize = MaximumSize + ReadSize;
    // Hashing needs no piece whole: it reads in parts of this size, which stay in the processor's
    // second-level cache while they are cut and hashed.
    static constexpr std::size_t HashReadSize = 1048576;

    // The mask comes from the rounded log2 of the average size; throws std::invalid_argument
    // ("average must be at least 8 bits" / "average must be at most 28 bits") outside 8 to 28 bits.
    explicit TContentDefinedChunker(std::uint64_t AverageSize = DefaultAverageSize);

    // Reads the file sequentially and calls Callback once per piece, in order; the pieces cover the
    // file exactly (an empty file has none). Returns false, without any call, when the file cannot
    // be opened. A read error after opening throws std::runtime_error
    // ("I/O error on file '%1': %2"); the pieces delivered before it are correct.
    bool splitIntoContentChunks(const QString& FilePath, const TPieceCallback& Callback) const;
    // The same over a device opened for reading, from its current position to its end. Sequential
    // devices are read until they report their end; how they split their data does not move a cut.
    // Returns false when the device is not readable.
    bool splitIntoContentChunks(QIODevice& Device, const TPieceCallback& Callback) const;

    // As splitIntoContentChunks, handing out each piece's offset, size and SHA-256. The pieces are
    // hashed as they are read, in HashReadSize parts, so these hold no piece in memory.
    bool hashContentChunks(const QString& FilePath, const TChunkCallback& Callback) const;
    bool hashContentChunks(QIODevice& Device, const TChunkCallback& Callback) const;

    // Length of the piece starting at pData. Available counts the bytes from pData on: all that is
    // left of the input, or any amount of at least MaximumSize; the cut depends on nothing else.
    std::size_t findPieceLength(const unsigned char* pData, std::size_t Available) const;

    int averageBits() const { return m_AverageBits; }
    std::uint32_t largeChunkMask() const { return m_CutFinder.mask(); }
    const TGearCutFinder& cutFinder() const { return m_CutFinder; }

private:
    int m_AverageBits;
    TGearCutFinder m_CutFinder;
};

} // namespace orvik::launcher
