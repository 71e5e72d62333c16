#include "launcher/engine/packagescanchunker.h"

#include "shared/ioerror.h"

#include <QFile>

namespace orvik::launcher
{

namespace
{

constexpr std::size_t ReadSize = TContentDefinedChunker::HashReadSize;

// Fills the block unless the file ends first.
std::size_t readBlock(QFile& File, char* pTarget, std::size_t Wanted)
{
    std::size_t Total = 0;
    while (Total < Wanted)
    {
        const qint64 Read = File.read(pTarget + Total, qint64(Wanted - Total));
        if (Read < 0)
            throw shared::TIoError(File.fileName(), File.errorString());
        if (Read == 0)
            break;
        Total += std::size_t(Read);
    }
    return Total;
}

// Whether the chunker could have ended a piece of this size here: every piece but the file's last
// is longer than the part never examined for a cut, and none is longer than the maximum.
bool canBePiece(const TPackedBlobInfo& Chunk, bool Last)
{
    constexpr quint64 MinimumSize = TContentDefinedChunker::MinimumSize;
    constexpr quint64 MaximumSize = TContentDefinedChunker::MaximumSize;
    if (Chunk.m_UnpackedHash.size() != 32 || Chunk.m_UnpackedSize == 0 || Chunk.m_UnpackedSize > MaximumSize)
        return false;
    return Last || Chunk.m_UnpackedSize > MinimumSize;
}

} // namespace

bool TPackageScanChunker::hashContentChunks(const QString& FilePath,
                                            const TContentDefinedChunker::TChunkCallback& Callback)
{
    return hashContentChunks(FilePath, {}, Callback);
}

bool TPackageScanChunker::hashContentChunks(const QString& FilePath, const std::vector<TPackedBlobInfo>& Expected,
                                            const TContentDefinedChunker::TChunkCallback& Callback)
{
    QFile File(FilePath);
    if (!File.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return false;
    if (!m_pBuffer)
    {
        m_pBuffer.reset(new char[ReadSize]);
        m_pHasher = std::make_unique<TContentChunkHasher>(m_Chunker);
        m_pConfirmHash = std::make_unique<shared::TSha256>();
    }

    // Offset: where the next piece begins. Next: the first expected piece that does not end
    // before Offset; NextStart: where it begins.
    quint64 Offset = 0;
    std::size_t Next = 0;
    quint64 NextStart = 0;
    const auto skipExpectedBefore = [&](quint64 Position)
    {
        // A hostile size near 2^64 ends beyond any file: nothing after it is ever skipped to.
        while (Next < Expected.size() && NextStart <= Position &&
               Expected[Next].m_UnpackedSize <= Position - NextStart)
            NextStart += Expected[Next++].m_UnpackedSize;
    };

    for (;;)
    {
        // Confirm the expected pieces that stand where they belong.
        while (Next < Expected.size() && NextStart == Offset && canBePiece(Expected[Next], Next + 1 == Expected.size()))
        {
            const TPackedBlobInfo& Chunk = Expected[Next];
            if (!confirmPiece(File, Chunk.m_UnpackedSize, Chunk.m_UnpackedHash, Next + 1 == Expected.size()))
            {
                if (!File.seek(qint64(Offset)))
                    throw shared::TIoError(File.fileName(), File.errorString());
                break;
            }
            m_BytesConfirmed += Chunk.m_UnpackedSize;
            Callback(TContentDefinedChunker::TChunk{Offset, Chunk.m_UnpackedSize, Chunk.m_UnpackedHash});
            Offset += Chunk.m_UnpackedSize;
            NextStart += Chunk.m_UnpackedSize;
            ++Next;
        }
        if (Next == Expected.size() && NextStart == Offset && Offset > 0)
            return true; // every expected piece confirmed, and the file ends with the last

        // Cut from Offset, a piece's start, until a cut piece is the expected one at its offset
        // and the next expected piece begins right after it.
        m_pHasher->reset(Offset);
        bool Resume = false;
        const auto onPiece = [&](const TContentDefinedChunker::TChunk& Piece)
        {
            Callback(Piece);
            const quint64 End = Piece.Offset + Piece.Size;
            skipExpectedBefore(Piece.Offset);
            const bool SameAsExpected = Next < Expected.size() && NextStart == Piece.Offset &&
                                        Expected[Next].m_UnpackedSize == Piece.Size &&
                                        Expected[Next].m_UnpackedHash == Piece.Sha256;
            skipExpectedBefore(End);
            if (SameAsExpected && Next < Expected.size() && NextStart == End)
            {
                Resume = true;
                Offset = End;
            }
        };
        bool Ended = false;
        while (!Resume)
        {
            const std::size_t Read = readBlock(File, m_pBuffer.get(), ReadSize);
            m_pHasher->addData(m_pBuffer.get(), Read, onPiece);
            // A short block means the read found the end of the file; a file that grows
            // meanwhile is taken as it was then.
            if (Read < ReadSize)
            {
                if (!Resume)
                    m_pHasher->finish(onPiece);
                Ended = true;
                break;
            }
        }
        // Every piece but the file's last is longer than one read, so a piece that ended inside
        // this read is the only one it ended; the bytes after it are read again to be confirmed.
        if (!Resume || (Ended && Offset >= quint64(File.size())))
            return true;
        if (!File.seek(qint64(Offset)))
            throw shared::TIoError(File.fileName(), File.errorString());
    }
}

bool TPackageScanChunker::confirmPiece(QFile& File, quint64 Size, const QByteArray& Hash, bool Last)
{
    m_pConfirmHash->reset();
    quint64 Left = Size;
    while (Left > 0)
    {
        const std::size_t Wanted = std::size_t(std::min<quint64>(Left, ReadSize));
        const std::size_t Read = readBlock(File, m_pBuffer.get(), Wanted);
        m_pConfirmHash->addData(m_pBuffer.get(), Read);
        if (Read < Wanted)
            return false;
        Left -= Read;
    }
    if (m_pConfirmHash->result() != Hash)
        return false;
    if (Last)
    {
        // The file's last expected piece ends a piece only where the file ends.
        char Byte;
        if (File.read(&Byte, 1) != 0)
            return false;
    }
    return true;
}

} // namespace orvik::launcher
