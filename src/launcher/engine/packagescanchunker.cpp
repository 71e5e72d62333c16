#include "launcher/engine/packagescanchunker.h"

#include "shared/ioerror.h"
#include "shared/sha256.h"

#include <QFile>

#include <cstring>

namespace orvik::launcher
{

namespace
{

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

} // namespace

bool TPackageScanChunker::hashContentChunks(const QString& FilePath,
                                            const TContentDefinedChunker::TChunkCallback& Callback)
{
    constexpr std::size_t MaximumSize = TContentDefinedChunker::MaximumSize;
    constexpr std::size_t ReadSize = TContentDefinedChunker::ReadSize;
    QFile File(FilePath);
    if (!File.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return false;
    if (!m_pBuffer)
        m_pBuffer.reset(new char[TContentDefinedChunker::BufferSize]);
    char* const pStart = m_pBuffer.get();
    std::size_t Available = 0;
    std::size_t Position = 0;
    bool Open = true;
    shared::TSha256 Hash;
    TContentDefinedChunker::TChunk Chunk;
    for (;;)
    {
        // Every piece but one at the end of the file sees at least MaximumSize bytes, which is all
        // findPieceLength needs to cut where the whole file would be cut.
        if (Open && Available < MaximumSize)
        {
            std::memmove(pStart + MaximumSize - Available, pStart + Position, Available);
            Position = MaximumSize - Available;
            const std::size_t Read = readBlock(File, pStart + MaximumSize, ReadSize);
            Available += Read;
            Open = Read == ReadSize;
        }
        if (Available == 0)
            break;
        const std::size_t Length =
            m_Chunker.findPieceLength(reinterpret_cast<const unsigned char*>(pStart + Position), Available);
        Hash.addData(pStart + Position, Length);
        Chunk.Size = Length;
        Chunk.Sha256 = Hash.result();
        Callback(Chunk);
        Chunk.Offset += Length;
        Position += Length;
        Available -= Length;
    }
    return true;
}

} // namespace orvik::launcher
