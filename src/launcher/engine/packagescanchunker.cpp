#include "launcher/engine/packagescanchunker.h"

#include "shared/ioerror.h"

#include <QFile>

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
    constexpr std::size_t ReadSize = TContentDefinedChunker::HashReadSize;
    QFile File(FilePath);
    if (!File.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return false;
    if (!m_pBuffer)
    {
        m_pBuffer.reset(new char[ReadSize]);
        m_pHasher = std::make_unique<TContentChunkHasher>(m_Chunker);
    }
    // A read error leaves a partial input behind; the next file starts afresh.
    m_pHasher->reset();
    for (;;)
    {
        const std::size_t Read = readBlock(File, m_pBuffer.get(), ReadSize);
        m_pHasher->addData(m_pBuffer.get(), Read, Callback);
        // A short block means the read found the end of the file; a file that grows meanwhile is
        // taken as it was then.
        if (Read < ReadSize)
            break;
    }
    m_pHasher->finish(Callback);
    return true;
}

} // namespace orvik::launcher
