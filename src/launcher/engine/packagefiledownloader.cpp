/*
 * Turns a list of files with needed blobs into a chunk plan, requests each chunk's URL from the
 * download pool and passes every arriving body through up to three worker steps: unpacking when
 * the chunk is packed, a SHA-256 check, and writing through the chunk writer. runStep hands each
 * step to Qt's thread pool behind a future watcher, and onStepEnded, back on this object's thread,
 * picks the next step, a new request or the end of that chunk. m_OutstandingChunks records the
 * unfinished chunks; once it empties during a run, the files are closed and one end signal follows
 * a last progress. Byte counts arrive from the pool's progress and the writer's queued
 * writeProgress, and a 100 ms timer turns them into rate samples and progress signals.
 * setFilesToDownload must come before startDownload, and neither is accepted while a run is going
 * on.
 */
#include "launcher/engine/packagefiledownloader.h"

#include "launcher/engine/chunkplan.h"
#include "launcher/engine/chunkwriter.h"
#include "launcher/engine/launcherfilesystemhelper.h"
#include "launcher/engine/pendingchunkstore.h"
#include "shared/downloadpool.h"
#include "shared/packedblob.h"
#include "shared/sha256.h"
#include "shared/unsupportedcodecerror.h"

#include <QDebug>
#include <QMutexLocker>
#include <QPointer>
#include <QThread>
#include <QtConcurrent>

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace orvik::launcher
{

namespace
{

// One period serves both purposes: the rate gets one sample and listeners get one progress signal
// per tick.
constexpr int ProgressIntervalMs = 100;
// Four attempts in all.
constexpr int MaxRetries = 3;

// Sizes come from the network; a total that would wrap stays at the largest value.
quint64 saturatedSum(quint64 Left, quint64 Right)
{
    // ~Left is the room left above Left, so a Right larger than it would wrap. Example: Left = max
    // - 5 and Right = 10 gives the maximum; Left = 3 and Right = 4 gives 7.
    return Right > ~Left ? ~quint64(0) : Left + Right;
}

TFileSize clampedFileSize(quint64 Value)
{
    // Totals above what TFileSize can hold are capped at its largest value rather than converted
    // with a wrap.
    return Value > quint64(std::numeric_limits<TFileSize>::max()) ? std::numeric_limits<TFileSize>::max()
                                                                  : TFileSize(Value);
}

} // namespace

// The pending chunk store is created here and shared with the chunk writer, so chunks held back by
// the writer stay visible through pendingChunks().
TPackageFileDownloader::TPackageFileDownloader(std::shared_ptr<shared::TDownloadPool> pDownloadPool,
                                               std::shared_ptr<TLauncherFilesystemHelper> pFilesystemHelper,
                                               QObject* pParent)
    : QObject(pParent), m_pDownloadPool(std::move(pDownloadPool)),
      m_pFilesystemHelper(std::move(pFilesystemHelper)),
      m_pPendingChunks(std::make_shared<TPendingChunkStore>()),
      m_pChunkWriter(std::make_shared<TChunkWriter>(m_pFilesystemHelper, m_pPendingChunks))
{
    // These registrations let queued signals carry the types, above all writeProgress, which comes
    // from worker threads.
    qRegisterMetaType<TFileSize>("TFileSize");
    qRegisterMetaType<EPackageDownloaderError>("EPackageDownloaderError");
    qRegisterMetaType<QNetworkReply::NetworkError>();

    connect(m_pDownloadPool.get(), &shared::TDownloadPool::success, this,
            &TPackageFileDownloader::onDownloadCompleted);
    connect(m_pDownloadPool.get(), &shared::TDownloadPool::failed, this,
            &TPackageFileDownloader::onDownloadFailed);
    connect(m_pDownloadPool.get(), &shared::TDownloadPool::progress, this,
            &TPackageFileDownloader::onDownloadProgress);
    // The queued connection moves each write report onto this object's thread, so
    // m_UnwrittenChunks and the written sums are changed only there.
    connect(this, &TPackageFileDownloader::writeProgress, this, &TPackageFileDownloader::onWriteProgress,
            Qt::QueuedConnection);
    m_ProgressTimer.setInterval(ProgressIntervalMs);
    // The timer runs only between startDownload and the end of the run.
    connect(&m_ProgressTimer, &QTimer::timeout, this, &TPackageFileDownloader::onProgressTick);
}

TPackageFileDownloader::~TPackageFileDownloader()
{
    // Each step's worker lambda captures this and uses the chunk writer, so the object must
    // outlive every running step.
    for (QFutureWatcher<TStepResult>* pWatcher : qAsConst(m_RunningSteps))
        pWatcher->waitForFinished();
}

void TPackageFileDownloader::setTargetDirectory(const QDir& TargetDirectory)
{
    m_TargetDirectory = TargetDirectory;
}

void TPackageFileDownloader::setInstallationMode(EInstallationMode Mode)
{
    m_InstallationMode = Mode;
}

void TPackageFileDownloader::setFilesToDownload(std::vector<TFileToDownload> Files)
{
    if (m_Running)
    {
        qWarning() << "setFilesToDownload refused: a download is running";
        return;
    }
    // The plan is built against an emptied store, so chunks held from an earlier run do not carry
    // over.
    m_pPendingChunks->clear();
    TChunkPlan Plan = TChunkPlan::build(std::move(Files), *m_pPendingChunks);
    m_FileStates = std::move(Plan.m_Files);
    m_ChunksToDownload = std::move(Plan.m_Chunks);

    // Example: two chunks packed at 40 and 60 bytes and unpacked at 100 and 150 give totals of 100
    // to download and 250 to write.
    quint64 TotalPacked = 0;
    quint64 TotalUnpacked = 0;
    for (const TChunkToDownload& Chunk : m_ChunksToDownload)
    {
        TotalPacked = saturatedSum(TotalPacked, Chunk.m_PackedSize);
        TotalUnpacked = saturatedSum(TotalUnpacked, Chunk.m_UnpackedSize);
    }
    m_BytesTotalToDownload = clampedFileSize(TotalPacked);
    m_BytesTotalToWrite = clampedFileSize(TotalUnpacked);
}

void TPackageFileDownloader::startDownload()
{
    if (m_Running)
    {
        qWarning() << "startDownload refused: a download is running";
        return;
    }
    qInfo() << "start download of " << m_ChunksToDownload.size()
            << " files Thread: " << QThread::currentThreadId();

    // Every per-run counter and set is reset here, so a downloader that has finished can be
    // started again.
    m_OutstandingChunks.clear();
    m_UnwrittenChunks.clear();
    for (const TChunkToDownload& Chunk : m_ChunksToDownload)
    {
        // The map holds copies of the chunks, and the retry counters are raised on these copies.
        // The plan's list is left unchanged.
        m_OutstandingChunks.emplace(Chunk.m_Url, Chunk);
        m_UnwrittenChunks.insert(Chunk.m_Url);
    }
    m_AtLeastOneDownloadFailed = false;
    m_AtLeastOneSavingOperationFailed = false;
    m_DownloadedBytes.clear();
    m_WrittenBytes.clear();
    m_DownloadedSum = 0;
    m_WrittenSum = 0;
    m_BytesReceived = 0;
    m_LastDownloadedTotal = 0;
    m_DownloadRate.restart();
    // The writer takes the directory and mode only at this point, so a setter called during a run
    // affects only the next run.
    m_pChunkWriter->setTargetDirectory(m_TargetDirectory);
    m_pChunkWriter->setInstallationMode(m_InstallationMode);
    // The flag is set before the empty-list check, because the queued end check returns early
    // unless a run is marked as going on.
    m_Running = true;
    m_ProgressTimer.start();

    if (m_OutstandingChunks.empty())
    {
        // The end is queued, so listeners get downloadCompleted after startDownload has returned,
        // never from inside it.
        QTimer::singleShot(0, this, &TPackageFileDownloader::emitFinishedSignalWhenNoMoreFilesAreOutstanding);
        return;
    }

    // A request can fail at once and end the run from inside this loop; the listener of the end
    // signal may even delete this object.
    const QPointer<TPackageFileDownloader> pAlive(this);
    const std::vector<QUrl> Order = downloadOrder();
    for (const QUrl& Url : Order)
    {
        qDebug() << "start download of " << Url.toString() << " Thread: " << QThread::currentThreadId();
        m_pDownloadPool->enqueueDownload(Url);
        // A request that fails at once can end the run inside enqueueDownload. After that, no
        // further URLs are requested, and members are not touched if the object is gone.
        if (!pAlive || !m_Running)
            return;
    }
}

// The order is that of m_ChunksToDownload as the plan returned it.
std::vector<QUrl> TPackageFileDownloader::downloadOrder() const
{
    std::vector<QUrl> Order;
    Order.reserve(m_ChunksToDownload.size());
    for (const TChunkToDownload& Chunk : m_ChunksToDownload)
        Order.push_back(Chunk.m_Url);
    return Order;
}

TFileSize TPackageFileDownloader::getBytesTotalToDownload() const
{
    return m_BytesTotalToDownload;
}

TFileSize TPackageFileDownloader::getBytesDownloaded() const
{
    return m_DownloadedSum;
}

void TPackageFileDownloader::onDownloadCompleted(QUrl Url, QByteArray Data)
{
    qDebug() << "onDownloadCompleted " << Url.toString() << " Thread: " << QThread::currentThreadId();
    // The last progress report may not have counted every byte of the body.
    const auto Known = m_DownloadedBytes.find(Url);
    // Example: the last progress counted 900 bytes of a 1000-byte body, so the counts are raised
    // to 1000. If progress already counted 1000, nothing changes.
    if (Known == m_DownloadedBytes.end() || Known->second < Data.size())
        noteDownloadedBytes(Url, Data.size());
    // A fresh body starts with neither flag set, so a packed chunk is unpacked first and an
    // unpacked one goes straight to the check.
    processDownloadedData(Url, Data, false, false);
}

// Decides the next step from the two flags. A packed chunk goes through Decompress, then Verify,
// then Save; an unpacked chunk goes through Verify, then Save. A chunk that is no longer
// outstanding, because it was given up or already written, only has its pool slot freed.
void TPackageFileDownloader::processDownloadedData(const QUrl& Url, const QByteArray& Data, bool Decompressed,
                                                   bool Verified)
{
    const auto It = m_OutstandingChunks.find(Url);
    if (It == m_OutstandingChunks.end())
    {
        m_pDownloadPool->releaseDownload(Url);
        return;
    }
    const TChunkToDownload& Chunk = It->second;
    // Ready means the bytes are in their unpacked form, which is the form the stored hash is
    // checked against.
    const bool Ready = Decompressed || !Chunk.m_Unpack;
    if (Verified && Ready)
    {
        qDebug() << "processDownloadedData save " << Url.toString()
                 << " Thread: " << QThread::currentThreadId();
        runStep(EStep::Save, Chunk, Data);
    }
    else if (Ready)
    {
        qDebug() << "processDownloadedData verify " << Url.toString()
                 << " Thread: " << QThread::currentThreadId();
        runStep(EStep::Verify, Chunk, Data);
    }
    else
    {
        qDebug() << "processDownloadedData decompress " << Url.toString()
                 << " Thread: " << QThread::currentThreadId();
        runStep(EStep::Decompress, Chunk, Data);
    }
}

void TPackageFileDownloader::runStep(EStep Step, const TChunkToDownload& Chunk, const QByteArray& Data)
{
    // The watcher is parented to this object and kept in m_RunningSteps, so the destructor can
    // wait for it. It deletes itself later, once its result has been read.
    auto* pWatcher = new QFutureWatcher<TStepResult>(this);
    m_RunningSteps.insert(pWatcher);
    connect(pWatcher, &QFutureWatcherBase::finished, this,
            [this, pWatcher, Step, Url = Chunk.m_Url]
            {
                // This handler runs on this object's thread. A cancelled future has no result to
                // read, so a failed result with a fixed error text is built instead.
                m_RunningSteps.remove(pWatcher);
                pWatcher->deleteLater();
                TStepResult Result;
                if (pWatcher->future().isCanceled())
                    Result.m_Error = QStringLiteral("the step was cancelled");
                else
                    Result = pWatcher->result();
                onStepEnded(Step, Url, Result);
            });

    // The data is shared with the worker, not copied; steps report failures by value.
    pWatcher->setFuture(QtConcurrent::run(
        [this, Step, Chunk, Data]() -> TStepResult
        {
            TStepResult Result;
            try
            {
                switch (Step)
                {
                case EStep::Decompress:
                    // Decompress and Verify hand bytes on in m_Data; Save leaves it empty.
                    Result.m_Data = decompressDownloadedData(Chunk, Data);
                    break;
                case EStep::Verify:
                    Result.m_Data = verifyDownloadedData(Chunk, Data);
                    break;
                case EStep::Save:
                    saveDownloadedData(Chunk, Data);
                    break;
                }
                // This is reached only when the chosen step returned without throwing. Every
                // failure comes back as a result with m_Succeeded false.
                Result.m_Succeeded = true;
            }
            catch (const shared::TUnsupportedCodecError& Error)
            {
                // This handler comes before the general ones, so the codec description is kept.
                // onStepEnded uses it to skip further attempts.
                Result.m_Error = QString::fromUtf8(Error.what());
                Result.m_UnsupportedCodec = Error.codecDescription();
            }
            catch (const std::exception& Error)
            {
                Result.m_Error = QString::fromUtf8(Error.what());
            }
            catch (...)
            {
                Result.m_Error = QStringLiteral("unknown exception");
            }
            return Result;
        }));
}

QByteArray TPackageFileDownloader::verifyDownloadedData(const TChunkToDownload& Chunk,
                                                        const QByteArray& Data) const
{
    qDebug() << "verifyDownloadedData " << Chunk.m_Url.toString() << "started";
    // On a mismatch, the thrown error becomes a failed Verify result, and onStepEnded then
    // requests the chunk again or gives up.
    if (shared::TSha256::hash(Data) != Chunk.m_UnpackedHash)
    {
        qDebug() << "saveDownloadedData failed: invalid hash";
        throw std::runtime_error(
            QStringLiteral("verify of url '%1' failed").arg(Chunk.m_Url.toString()).toStdString());
    }
    qDebug() << "verifyDownloadedData " << Chunk.m_Url.toString() << "finished";
    // The bytes are returned unchanged so that the Save step gets them through onStepEnded.
    return Data;
}

QByteArray TPackageFileDownloader::decompressDownloadedData(const TChunkToDownload& Chunk,
                                                            const QByteArray& Data) const
{
    qDebug() << "decompressDownloadedData " << Chunk.m_Url.toString() << "started";
    // decodePackedBlob reports failure by throwing. An unsupported-codec error ends the chunk
    // without retry; any other error leads to a new request.
    QByteArray Decoded = shared::decodePackedBlob(Data);
    qDebug() << "decompressDownloadedData " << Chunk.m_Url.toString() << "finished";
    return Decoded;
}

void TPackageFileDownloader::saveDownloadedData(const TChunkToDownload& Chunk, const QByteArray& Data)
{
    // The callback runs on the worker thread. The signal it emits reaches onWriteProgress through
    // the queued connection.
    m_pChunkWriter->saveDownloadedData(
        Chunk, Data, [this](const QUrl& Url, qint64 Bytes) { emit writeProgress(Url, Bytes); });
}

void TPackageFileDownloader::onStepEnded(EStep Step, const QUrl& Url, const TStepResult& Result)
{
    switch (Step)
    {
    case EStep::Verify:
        qDebug() << "processDownloadedData verify finished " << Url.toString()
                 << " Thread: " << QThread::currentThreadId();
        if (!Result.m_Succeeded)
        {
            qWarning() << "Failed to verify file downloaded from" << Url.toString() << Result.m_Error;
            retryOrGiveUp(Url, QStringLiteral("Verify of %1 failed.").arg(Url.toString()));
            return;
        }
        processDownloadedData(Url, Result.m_Data, true, true);
        return;
    case EStep::Decompress:
        qDebug() << "processDownloadedData decompress finished " << Url.toString()
                 << " Thread: " << QThread::currentThreadId();
        // No new request can make an unknown codec decodable, so the chunk ends as a failed
        // download after a single attempt.
        if (!Result.m_Succeeded && !Result.m_UnsupportedCodec.isEmpty())
        {
            qCritical().noquote() << "Decompress of" << Url.toString() << "failed: packed with"
                                  << Result.m_UnsupportedCodec
                                  << "which this launcher cannot decode; not retried.";
            m_pDownloadPool->releaseDownload(Url);
            // The chunk is erased before the end check, so that check can see that nothing is
            // left.
            m_OutstandingChunks.erase(Url);
            m_AtLeastOneDownloadFailed = true;
            emitFinishedSignalWhenNoMoreFilesAreOutstanding();
            return;
        }
        if (!Result.m_Succeeded)
        {
            // Bytes that do not unpack are as much a damaged transfer as bytes of the wrong hash,
            // and get the same further attempts.
            qWarning() << "Failed to decompress file downloaded from" << Url.toString() << Result.m_Error;
            retryOrGiveUp(Url, QStringLiteral("Decompress of %1 failed.").arg(Url.toString()));
            return;
        }
        processDownloadedData(Url, Result.m_Data, true, false);
        return;
    case EStep::Save:
        qDebug() << "processDownloadedData save completed " << Url.toString()
                 << " Thread: " << QThread::currentThreadId();
        if (!Result.m_Succeeded)
        {
            qWarning() << "Failed to save file downloaded from" << Url.toString() << Result.m_Error;
            // A failed write is not retried. The chunk ends at once and the run is reported as a
            // saving failure.
            m_pDownloadPool->releaseDownload(Url);
            m_OutstandingChunks.erase(Url);
            m_AtLeastOneSavingOperationFailed = true;
            emitFinishedSignalWhenNoMoreFilesAreOutstanding();
            return;
        }
        // A successful write is the only path to processFinishedData.
        processFinishedData(Url);
        return;
    }
}

void TPackageFileDownloader::processFinishedData(const QUrl& Url)
{
    qDebug() << "processFinishedData: " << Url.toString() << " Thread: " << QThread::currentThreadId();
    // Only now does the slot become free: downloads never run ahead of writing by more than the
    // pool's maximum.
    m_pDownloadPool->releaseDownload(Url);
    const auto It = m_OutstandingChunks.find(Url);
    if (It == m_OutstandingChunks.end())
        return;
    qDebug() << "processFinishedData found: " << Url.toString() << " Thread: " << QThread::currentThreadId();
    // The chunk is erased only after its slot is released, and the end check follows, so the last
    // written chunk ends the run.
    m_OutstandingChunks.erase(It);
    emitFinishedSignalWhenNoMoreFilesAreOutstanding();
}

void TPackageFileDownloader::onDownloadFailed(QUrl Url, QNetworkReply::NetworkError Code, QString ErrorString)
{
    qDebug() << "onDownloadFailed " << Url.toString() << " Thread: " << QThread::currentThreadId();
    // The give-up text carries both the pool's error text and the numeric network error code.
    retryOrGiveUp(
        Url,
        QStringLiteral("Download of %1 failed: %2 (%3)").arg(Url.toString(), ErrorString).arg(int(Code)));
}

void TPackageFileDownloader::retryOrGiveUp(const QUrl& Url, const QString& GiveUpMessage)
{
    // The slot is freed first in every case, even for a chunk that is no longer outstanding;
    // otherwise the pool would keep it.
    m_pDownloadPool->releaseDownload(Url);
    const auto It = m_OutstandingChunks.find(Url);
    if (It == m_OutstandingChunks.end())
        return;
    // Assuming a counter that starts at 0, the first three failures raise it to 1, 2 and 3 with a
    // new request each time, and the fourth failure gives up.
    if (It->second.m_Retries >= MaxRetries)
    {
        qCritical().noquote() << GiveUpMessage;
        m_OutstandingChunks.erase(It);
        m_AtLeastOneDownloadFailed = true;
        emitFinishedSignalWhenNoMoreFilesAreOutstanding();
        return;
    }
    qInfo() << "Retry " << Url.toString() << " Thread: " << QThread::currentThreadId();
    ++It->second.m_Retries;
    // The new request counts its bytes from 0; what the failed one received leaves the sum now.
    const auto Known = m_DownloadedBytes.find(Url);
    if (Known != m_DownloadedBytes.end())
    {
        // Example: the failed request had received 700 of 1000 bytes. The sum falls by 700 and the
        // entry returns to 0, while m_BytesReceived keeps those 700 bytes.
        m_DownloadedSum -= Known->second;
        Known->second = 0;
    }
    m_pDownloadPool->enqueueDownload(Url);
}

void TPackageFileDownloader::onDownloadProgress(QUrl Url, TFileSize DownloadedBytes)
{
    noteDownloadedBytes(Url, DownloadedBytes);
}

void TPackageFileDownloader::noteDownloadedBytes(const QUrl& Url, qint64 Bytes)
{
    // Reports for chunks that have already ended, and negative counts, are ignored so that the
    // sums stay consistent with m_OutstandingChunks.
    if (m_OutstandingChunks.find(Url) == m_OutstandingChunks.end() || Bytes < 0)
        return;
    // The first report for a URL creates its entry at 0.
    qint64& Known = m_DownloadedBytes[Url];
    // Each report is the cumulative count of the current request. Example: with 300 known, a
    // report of 500 adds 200 to both counters; a later report of 400 lowers the sum by 100 but
    // leaves m_BytesReceived as it is.
    if (Bytes > Known)
        m_BytesReceived += quint64(Bytes - Known);
    m_DownloadedSum += Bytes - Known;
    Known = Bytes;
}

void TPackageFileDownloader::onWriteProgress(QUrl Url, TFileSize DownloadedBytes)
{
    // A chunk written into several files counts once.
    if (!m_UnwrittenChunks.remove(Url))
        return;
    m_WrittenBytes[Url] = DownloadedBytes;
    m_WrittenSum += DownloadedBytes;
}

void TPackageFileDownloader::onProgressTick()
{
    // The difference of a counter that never falls: a request that starts over adds its bytes
    // again instead of taking the earlier ones back, so a retry can neither give a negative sample
    // (as an unsigned difference, a jump to some 10^19 bytes) nor hide the bytes of other chunks.
    const quint64 Sample = m_BytesReceived - m_LastDownloadedTotal;
    m_LastDownloadedTotal = m_BytesReceived;
    // The sample holds the bytes received since the previous tick.
    m_DownloadRate.addSample(Sample);
    emitProgress();
}

void TPackageFileDownloader::emitProgress()
{
    emit progress(m_DownloadedSum, m_BytesTotalToDownload, m_WrittenSum, m_BytesTotalToWrite);
}

void TPackageFileDownloader::emitFinishedSignalWhenNoMoreFilesAreOutstanding()
{
    qInfo() << "emitFinishedSignalWhenNoMoreFilesAreOutstanding ActiveDownloads: "
            << m_pDownloadPool->getNumberOfActiveDownloads()
            << " FilesInProgress: " << m_OutstandingChunks.size() << " AtLeastOneDownloadFailed "
            << m_AtLeastOneDownloadFailed << " AtLeastOneSavingOperationFailed "
            << m_AtLeastOneSavingOperationFailed << " Thread: " << QThread::currentThreadId();
    // The check runs after every chunk ends. It does nothing while chunks remain, and it does
    // nothing after the run has ended, so a second call cannot emit a second end signal.
    if (!m_OutstandingChunks.empty() || !m_Running)
        return;
    // The flag is cleared before any signal, so a listener can prepare and start the next run from
    // its slot.
    m_Running = false;
    m_DownloadRate.restart();
    m_ProgressTimer.stop();

    // closeFilesOfRun is the first operand, so files are closed whether or not a failure was
    // already recorded.
    if (!closeFilesOfRun() && !m_AtLeastOneDownloadFailed && !m_AtLeastOneSavingOperationFailed)
    {
        // Every chunk ended well and still a file lacks a blob: never call such a run complete.
        qCritical() << "emitFinishedSignalWhenNoMoreFilesAreOutstanding: files left incomplete";
        m_AtLeastOneSavingOperationFailed = true;
    }

    // A progress listener may delete this object. After the signal, members are touched only if
    // the object still exists.
    const QPointer<TPackageFileDownloader> pAlive(this);
    emitProgress();
    if (!pAlive)
        return;
    // A download failure takes precedence when both kinds of failure occurred.
    if (m_AtLeastOneDownloadFailed)
        emit downloadFailed(EPackageDownloaderError::DownloadFailed);
    else if (m_AtLeastOneSavingOperationFailed)
        emit downloadFailed(EPackageDownloaderError::SavingFailed);
    else
        emit downloadCompleted();
}

bool TPackageFileDownloader::closeFilesOfRun()
{
    // No writer runs any more. An unfinished file is closed as well: an open handle would keep
    // the next scan of the installation from changing it.
    bool AllComplete = true;
    for (const std::shared_ptr<TChunkedFileState>& pFile : m_FileStates)
    {
        // The file state is shared with the chunk writer, so its mutex is held while the file is
        // closed and its completeness is read.
        QMutexLocker Locker(&pFile->m_Mutex);
        if (pFile->m_TargetFile.isOpen())
            pFile->m_TargetFile.close();
        if (!pFile->isComplete())
        {
            qWarning() << "incomplete file " << pFile->m_LocalPath << " blobs left: " << pFile->m_NumberLeft;
            AllComplete = false;
        }
    }
    return AllComplete;
}

} // namespace orvik::launcher
