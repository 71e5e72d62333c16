/*
 * Packs each distinct content, keyed by its unpacked hash, into a blob of the publisher's store on
 * a thread pool. provide skips contents it has seen, writes empty contents at once, and otherwise
 * reads the content on the caller's thread and queues either a check of the already stored blob or
 * a fresh packing. A semaphore counted in MiB limits how much content is held in memory, so
 * provide blocks while the workers are behind. The first worker error is kept under the mutex and
 * rethrown by later provide calls and by waitForDone, which must return before blob can find every
 * queued content.
 */
#include "publisher/blobwriter.h"

#include "publisher/publisherror.h"
#include "publisher/publisherstore.h"
#include "shared/decompressionerror.h"
#include "shared/packedblobcodecs.h"
#include "shared/sha256.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>

#include <algorithm>
#include <cstring>

namespace orvik::publisher
{

using launcher::TPackedBlobInfo;

namespace
{

// The budget counts content in MiB; a chunk is at most 16 MiB.
constexpr quint64 BudgetUnit = quint64(1) << 20;
constexpr int MaximumChunkUnits = 16;

} // namespace

// The budget leaves room for two largest chunks per thread: with 4 threads it is 4 * 2 * 16 = 128
// units.
TBlobWriter::TBlobWriter(const TPublisherStore& Store, shared::EPackedBlobCodec Codec, int Level, int Threads,
                         bool ProbeIncompressible)
    : m_Store(Store), m_Codec(Codec), m_Level(Level), m_ProbeIncompressible(ProbeIncompressible),
      m_BudgetUnits(std::max(1, Threads) * 2 * MaximumChunkUnits), m_Budget(m_BudgetUnits)
{
    m_Pool.setMaxThreadCount(std::max(1, Threads));
}

TBlobWriter::~TBlobWriter()
{
    m_Pool.waitForDone();
}

void TBlobWriter::provide(const QByteArray& UnpackedHash, quint64 UnpackedSize,
                          const std::function<QByteArray()>& Content)
{
    throwIfFailed();
    // A repeated content is handled only once; its blob is found by hash afterwards.
    if (m_Provided.contains(UnpackedHash))
        return;
    m_Provided.insert(UnpackedHash);
    if (UnpackedSize == 0)
    {
        // A container that declares an empty result never decodes, so empty content is published
        // as it is, and the launcher is told not to unpack it.
        TPackedBlobInfo Blob;
        Blob.m_Url = QUrl(TPublisherStore::blobPath(UnpackedHash, false));
        Blob.m_PackedHash = Blob.m_UnpackedHash = UnpackedHash;
        Blob.m_Unpack = false;
        const QFileInfo Stored(m_Store.absolutePath(Blob.m_Url.path()));
        // An empty file already at the path is reused instead of being written again.
        const bool Reused = Stored.isFile() && Stored.size() == 0;
        if (!Reused)
            m_Store.writeFile(Blob.m_Url.path(), QByteArray());
        record(UnpackedHash, Blob, Reused);
        return;
    }
    // Whether a packed blob is already stored is asked on the caller's thread; the worker then
    // either checks that blob or packs the content again.
    const bool Stored = m_Store.hasPackedBlob(UnpackedHash, UnpackedSize);
    const int Units =
        int(std::min<quint64>(quint64(m_BudgetUnits), (UnpackedSize + BudgetUnit - 1) / BudgetUnit));
    // Blocks until running work has given back enough units, before the content is read into
    // memory.
    m_Budget.acquire(Units);
    QByteArray Data;
    try
    {
        Data = Content();
    }
    catch (...)
    {
        // If producing the content throws, its units are returned so that later work is not
        // starved.
        m_Budget.release(Units);
        throw;
    }
    if (Stored)
        start(Units, [this, UnpackedHash, Data] { reuseOrPackAgain(UnpackedHash, Data); });
    else
        start(Units, [this, UnpackedHash, Data] { packAndWrite(UnpackedHash, Data); });
}

void TBlobWriter::start(int BudgetUnits, std::function<void()> Work)
{
    m_Pool.start(
        [this, BudgetUnits, Work = std::move(Work)]
        {
            QString Error;
            try
            {
                // After a failure the run is lost anyway; the waiting work is dropped.
                if (!failed())
                    Work();
            }
            catch (const std::exception& Exception)
            {
                Error = QString::fromUtf8(Exception.what());
            }
            catch (...)
            {
                Error = QStringLiteral("unknown failure while storing a blob");
            }
            if (!Error.isEmpty())
            {
                QMutexLocker Lock(&m_Mutex);
                // Only the first error is kept; errors from other workers after it are dropped.
                if (m_Error.isEmpty())
                    m_Error = Error;
            }
            // Released after a failure or a skipped task too, so a provide blocked in acquire can
            // go on and meet throwIfFailed.
            m_Budget.release(BudgetUnits);
        });
}

void TBlobWriter::waitForDone()
{
    // Waits for all queued work, then reports the first failure any worker saw.
    m_Pool.waitForDone();
    throwIfFailed();
}

TPackedBlobInfo TBlobWriter::blob(const QByteArray& UnpackedHash) const
{
    QMutexLocker Lock(&m_Mutex);
    const auto It = m_Blobs.constFind(UnpackedHash);
    if (It == m_Blobs.constEnd())
        throw TPublishError(QStringLiteral("internal error: no blob for content %1")
                                .arg(QString::fromLatin1(UnpackedHash.toHex())));
    return *It;
}

TBlobWriter::TStatistics TBlobWriter::statistics() const
{
    QMutexLocker Lock(&m_Mutex);
    return m_Statistics;
}

bool TBlobWriter::looksIncompressible(const QByteArray& Content)
{
    constexpr int SampleSize = 65536;
    constexpr int Samples = 8;
    // Contents under 1 MiB are always packed normally.
    if (Content.size() < int(BudgetUnit))
        return false;
    for (int i = 0; i < Samples; ++i)
    {
        // Eight 64 KiB samples spread evenly from start to end: i = 0 reads from offset 0, and i =
        // 7 reads the last 64 KiB.
        const qint64 Offset = qint64(Content.size() - SampleSize) * i / (Samples - 1);
        const QByteArray Sample = QByteArray::fromRawData(Content.constData() + Offset, SampleSize);
        // Deflate at level 1 must fall short of a 2% saving on every sample; a single sample that
        // packs below 64225 of its 65536 bytes is enough to pack the content.
        if (shared::packedblobcodecs::deflateRaw(Sample, 1).size() < SampleSize * 98 / 100)
            return false;
    }
    return true;
}

QByteArray TBlobWriter::pack(const QByteArray& Content, shared::EPackedBlobCodec Codec, int Level,
                             bool ProbeIncompressible)
{
    using shared::EPackedBlobCodec;
    if (Codec == EPackedBlobCodec::Stored || (ProbeIncompressible && looksIncompressible(Content)))
        return shared::encodePackedBlob(EPackedBlobCodec::Stored, Content);
    QByteArray Packed = shared::encodePackedBlob(Codec, Content, Level);
    // Incompressible content would only cost the client decoding time.
    if (Packed.size() >= Content.size())
    {
        QByteArray Stored = shared::encodePackedBlob(EPackedBlobCodec::Stored, Content);
        if (Stored.size() <= Packed.size())
            return Stored;
    }
    return Packed;
}

QByteArray TBlobWriter::choosePacking(const QByteArray& Content, int Level, int LzmaSavingPercent,
                                      bool ProbeIncompressible)
{
    using shared::EPackedBlobCodec;
    const QByteArray Deflated = pack(Content, EPackedBlobCodec::Deflate, 9, ProbeIncompressible);
    // Stored already: what deflate cannot shrink, LZMA shrinks by too little to pay its unpacking.
    if (Deflated.size() > 1 && quint8(Deflated.at(1)) == quint8(EPackedBlobCodec::Stored))
        return Deflated;
    const QByteArray Lzma = pack(Content, EPackedBlobCodec::Lzma, Level);
    const qint64 Saving = qint64(Deflated.size()) - qint64(Lzma.size());
    // LZMA wins when it saves at least LzmaSavingPercent of the deflate size: with 1000 deflated
    // bytes and 10 percent, LZMA must come to 900 bytes or fewer; a negative percent counts as 0.
    if (Saving * 100 >= qint64(Deflated.size()) * std::max(0, LzmaSavingPercent))
        return Lzma;
    return Deflated;
}

void TBlobWriter::reuseOrPackAgain(const QByteArray& UnpackedHash, const QByteArray& Content)
{
    // A blob damaged on the store's disk keeps a sound header and size; only decoding it shows
    // that every client would fail on it, so each reused blob is decoded and hashed once.
    const QString Path = TPublisherStore::blobPath(UnpackedHash, true);
    QFile File(m_Store.absolutePath(Path));
    if (!File.open(QIODevice::ReadOnly))
        throw TPublishError(QStringLiteral("cannot read '%1': %2").arg(File.fileName(), File.errorString()));
    const QByteArray Packed = File.readAll();
    if (File.error() != QFileDevice::NoError)
        throw TPublishError(QStringLiteral("cannot read '%1': %2").arg(File.fileName(), File.errorString()));
    File.close();
    QByteArray Decoded;
    try
    {
        // A decoding error leaves Decoded empty, and the size check below then treats the blob as
        // damaged, since the content here is never empty.
        Decoded = shared::decodePackedBlob(Packed);
    }
    catch (const shared::TDecompressionError&)
    {
    }
    if (Decoded.size() != Content.size() || shared::TSha256::hash(Decoded) != UnpackedHash)
    {
        qWarning().noquote() << "stored blob" << Path << "is damaged; packing it again";
        // Packing again writes over the damaged blob, which sits at the same path.
        packAndWrite(UnpackedHash, Content);
        return;
    }
    TPackedBlobInfo Blob;
    Blob.m_Url = QUrl(Path);
    Blob.m_PackedSize = quint64(Packed.size());
    Blob.m_PackedHash = shared::TSha256::hash(Packed);
    Blob.m_UnpackedSize = quint64(Content.size());
    Blob.m_UnpackedHash = UnpackedHash;
    // Reused blobs add to the reuse totals only, with no codec counted.
    record(UnpackedHash, Blob, true);
}

void TBlobWriter::packAndWrite(const QByteArray& UnpackedHash, const QByteArray& Content)
{
    const QByteArray Packed = m_LzmaSavingPercent >= 0
                                  ? choosePacking(Content, m_Level, m_LzmaSavingPercent, m_ProbeIncompressible)
                                  : pack(Content, m_Codec, m_Level, m_ProbeIncompressible);
    // Every client would fail on a blob that does not give back its content; decoding costs a
    // small part of what packing did.
    QByteArray Decoded;
    try
    {
        Decoded = shared::decodePackedBlob(Packed);
    }
    catch (const shared::TDecompressionError&)
    {
    }
    // Comparing bytes is enough here, since the packed data was made from Content just before.
    if (Decoded.size() != Content.size() ||
        std::memcmp(Decoded.constData(), Content.constData(), size_t(Content.size())))
        throw TPublishError(QStringLiteral("the packed blob of content %1 does not decode to that content")
                                .arg(QString::fromLatin1(UnpackedHash.toHex())));
    TPackedBlobInfo Blob;
    Blob.m_Url = QUrl(TPublisherStore::blobPath(UnpackedHash, true));
    Blob.m_PackedSize = quint64(Packed.size());
    Blob.m_PackedHash = shared::TSha256::hash(Packed);
    Blob.m_UnpackedSize = quint64(Content.size());
    Blob.m_UnpackedHash = UnpackedHash;
    // The file is written before the blob is recorded, so a failed write leaves no record for this
    // content.
    m_Store.writeFile(Blob.m_Url.path(), Packed);
    // The writer's containers start with the marker, then the codec byte.
    record(UnpackedHash, Blob, false, Packed.size() > 1 ? quint8(Packed.at(1)) : -1);
}

void TBlobWriter::record(const QByteArray& UnpackedHash, const TPackedBlobInfo& Blob, bool Reused, int Codec)
{
    QMutexLocker Lock(&m_Mutex);
    m_Blobs.insert(UnpackedHash, Blob);
    if (Reused)
    {
        ++m_Statistics.m_Reused;
        m_Statistics.m_ReusedPackedBytes += Blob.m_PackedSize;
    }
    else
    {
        ++m_Statistics.m_Written;
        m_Statistics.m_WrittenPackedBytes += Blob.m_PackedSize;
        // Written blobs are also counted per codec byte, with -1 for a container too short to name
        // one.
        ++m_Statistics.m_BlobsByCodec[Codec];
        m_Statistics.m_PackedBytesByCodec[Codec] += Blob.m_PackedSize;
    }
}

bool TBlobWriter::failed() const
{
    QMutexLocker Lock(&m_Mutex);
    return !m_Error.isEmpty();
}

void TBlobWriter::throwIfFailed() const
{
    QMutexLocker Lock(&m_Mutex);
    if (!m_Error.isEmpty())
        throw TPublishError(m_Error);
}

} // namespace orvik::publisher
