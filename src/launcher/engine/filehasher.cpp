/*
 * Computes a file's SHA-256 and byte count by reading it in ReadSize pieces into a buffer that the
 * hasher keeps across calls. An optional callback is told the length of every BlockSize worth of
 * bytes, and of any remainder at the end. A failure to open or to read returns a result with an
 * error text and no hash.
 */
#include "launcher/engine/filehasher.h"

#include "shared/ioerror.h"
#include "shared/sha256.h"

#include <QFile>

#include <memory>

namespace orvik::launcher
{

TFileHasher::TResult TFileHasher::hashFile(const QString& Path, const std::function<void(quint64)>& BlockDone)
{
    TResult Result;
    QFile File(Path);
    // Unbuffered: Qt's own buffer would only add a copy.
    if (!File.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
    {
        // The outcome keeps its default, NotOpened; only a file that opened can end as ReadFailed.
        Result.m_ErrorText = shared::TIoError::message(Path, File.errorString());
        return Result;
    }
    // The buffer is allocated on the first call only; later calls on the same hasher reuse it.
    if (!m_pBuffer)
        m_pBuffer.reset(new char[std::size_t(ReadSize)]);
    char* const pBuffer = m_pBuffer.get();
    shared::TSha256 Hash;
    quint64 InBlock = 0;
    for (;;)
    {
        const qint64 Read = File.read(pBuffer, ReadSize);
        if (Read < 0)
        {
            Result.m_Outcome = EOutcome::ReadFailed;
            Result.m_ErrorText = shared::TIoError::message(Path, File.errorString());
            return Result;
        }
        if (Read == 0)
            break;
        Hash.addData(pBuffer, std::size_t(Read));
        Result.m_Size += quint64(Read);
        InBlock += quint64(Read);
        // With full reads, InBlock reaches exactly BlockSize (ten reads). After a short read it
        // can pass BlockSize, and the whole accumulated amount is reported.
        if (InBlock >= quint64(BlockSize))
        {
            if (BlockDone)
                BlockDone(InBlock);
            InBlock = 0;
        }
    }
    // The tail shorter than a block is reported here, so the lengths passed to BlockDone always
    // add up to m_Size.
    if (InBlock > 0 && BlockDone)
        BlockDone(InBlock);
    Result.m_Outcome = EOutcome::Hashed;
    Result.m_Hash = Hash.result();
    return Result;
}

} // namespace orvik::launcher
