#include "launcher/engine/contentdefinedchunker.h"

#include "launcher/engine/contentchunkhasher.h"

#include <QFile>
#include <QIODevice>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace orvik::launcher
{

namespace
{

static_assert(TContentDefinedChunker::NormalSizeOffset <= TContentDefinedChunker::MinimumSize,
              "a normal-size offset beyond the minimum would need the small-chunk stage");
static_assert(TContentDefinedChunker::MinimumSize < TContentDefinedChunker::MaximumSize, "");

int averageBitsOf(std::uint64_t AverageSize)
{
    // log2 of 0 has no rounding; it is below any bit count anyway.
    const int Bits = AverageSize == 0 ? 0 : int(std::lround(std::log2(double(AverageSize))));
    if (Bits < 8)
        throw std::invalid_argument("average must be at least 8 bits");
    if (Bits > 28)
        throw std::invalid_argument("average must be at most 28 bits");
    return Bits;
}

std::runtime_error readError(const QIODevice& Device)
{
    const auto* pFile = qobject_cast<const QFileDevice*>(&Device);
    const QString Name = pFile ? pFile->fileName() : Device.objectName();
    return std::runtime_error(
        QStringLiteral("I/O error on file '%1': %2").arg(Name, Device.errorString()).toStdString());
}

// Fills pTarget with up to Wanted bytes, stopping short only at the end of the input. Filling
// whole blocks keeps the cut points independent of how the device splits its data.
std::size_t readBlock(QIODevice& Device, char* pTarget, std::size_t Wanted)
{
    std::size_t Total = 0;
    bool WaitedOnce = false;
    while (Total < Wanted)
    {
        const qint64 Read = Device.read(pTarget + Total, qint64(Wanted - Total));
        if (Read < 0)
        {
            // Reading past the end of a closed socket or a finished process also answers -1.
            if (Device.isSequential() && Device.atEnd())
                break;
            throw readError(Device);
        }
        if (Read == 0)
        {
            // A stream may merely have nothing yet; it has ended when waiting brings nothing.
            if (!Device.isSequential() || WaitedOnce || !Device.waitForReadyRead(-1))
                break;
            WaitedOnce = true;
            continue;
        }
        WaitedOnce = false;
        Total += std::size_t(Read);
    }
    return Total;
}

} // namespace

TContentDefinedChunker::TContentDefinedChunker(std::uint64_t AverageSize)
    : m_AverageBits(averageBitsOf(AverageSize)), m_CutFinder((std::uint32_t(1) << (m_AverageBits - 1)) - 1)
{
}

std::size_t TContentDefinedChunker::findPieceLength(const unsigned char* pData, std::size_t Available) const
{
    if (Available <= MinimumSize)
        return Available;
    // The first MinimumSize bytes never end a piece and are not examined.
    return m_CutFinder.findCut(pData, MinimumSize, std::min(Available, MaximumSize));
}

bool TContentDefinedChunker::splitIntoContentChunks(const QString& FilePath,
                                                    const TPieceCallback& Callback) const
{
    QFile File(FilePath);
    if (!File.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return false;
    return splitIntoContentChunks(File, Callback);
}

bool TContentDefinedChunker::splitIntoContentChunks(QIODevice& Device, const TPieceCallback& Callback) const
{
    if (!Device.isReadable())
        return false;
    // Left uninitialised: only the pages a read reaches are ever touched, so short files stay cheap.
    std::unique_ptr<char[]> pBuffer(new char[BufferSize]);
    char* const pStart = pBuffer.get();
    std::size_t Available = 0;
    std::size_t Position = 0;
    bool Open = true;
    for (;;)
    {
        // Every piece but one at the end of the input sees at least MaximumSize bytes, so that its
        // cut is the one the whole input gives.
        if (Open && Available < MaximumSize)
        {
            std::memmove(pStart + MaximumSize - Available, pStart + Position, Available);
            Position = MaximumSize - Available;
            const std::size_t Read = readBlock(Device, pStart + MaximumSize, ReadSize);
            Available += Read;
            // A short block means a read found the end.
            Open = Read == ReadSize;
        }
        if (Available == 0)
            break;
        const std::size_t Length =
            findPieceLength(reinterpret_cast<const unsigned char*>(pStart + Position), Available);
        Callback(pStart + Position, Length);
        Position += Length;
        Available -= Length;
    }
    return true;
}

bool TContentDefinedChunker::hashContentChunks(const QString& FilePath, const TChunkCallback& Callback) const
{
    QFile File(FilePath);
    if (!File.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return false;
    return hashContentChunks(File, Callback);
}

bool TContentDefinedChunker::hashContentChunks(QIODevice& Device, const TChunkCallback& Callback) const
{
    if (!Device.isReadable())
        return false;
    std::unique_ptr<char[]> pBuffer(new char[HashReadSize]);
    TContentChunkHasher Hasher(*this);
    for (;;)
    {
        const std::size_t Read = readBlock(Device, pBuffer.get(), HashReadSize);
        Hasher.addData(pBuffer.get(), Read, Callback);
        // A short block means a read found the end.
        if (Read < HashReadSize)
            break;
    }
    Hasher.finish(Callback);
    return true;
}

} // namespace orvik::launcher
