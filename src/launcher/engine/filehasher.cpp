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
    // Unbuffered: the blocks are large, and Qt's own buffer would only add a copy.
    if (!File.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
    {
        Result.m_ErrorText = shared::TIoError::message(Path, File.errorString());
        return Result;
    }
    // Allocated per file, uninitialised: a small file touches only the pages it fills.
    std::unique_ptr<char[]> pBuffer(new char[std::size_t(BlockSize)]);
    shared::TSha256 Hash;
    for (;;)
    {
        const qint64 Read = File.read(pBuffer.get(), BlockSize);
        if (Read < 0)
        {
            Result.m_Outcome = EOutcome::ReadFailed;
            Result.m_ErrorText = shared::TIoError::message(Path, File.errorString());
            return Result;
        }
        if (Read == 0)
            break;
        Hash.addData(pBuffer.get(), std::size_t(Read));
        Result.m_Size += quint64(Read);
        if (BlockDone)
            BlockDone(quint64(Read));
    }
    Result.m_Outcome = EOutcome::Hashed;
    Result.m_Hash = Hash.result();
    return Result;
}

} // namespace orvik::launcher
