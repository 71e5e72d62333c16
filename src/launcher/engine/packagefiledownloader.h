#pragma once

#include "launcher/engine/chunktodownload.h"
#include "launcher/engine/downloadrate.h"
#include "launcher/engine/filesize.h"
#include "launcher/engine/filetodownload.h"
#include "launcher/engine/installationmode.h"
#include "launcher/engine/packagedownloadererror.h"

#include <QByteArray>
#include <QDir>
#include <QFutureWatcher>
#include <QNetworkReply>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <map>
#include <memory>
#include <set>
#include <vector>

namespace shared
{
class TDownloadPool;
}

namespace orvik::launcher
{

class TChunkWriter;
class TLauncherFilesystemHelper;
class TPendingChunkStore;

// Brings the files of one package installation up to date: downloads each distinct chunk of the
// files' needed blobs once over its own pool (manual release mode), unpacks it when packed, checks
// its unpacked SHA-256 and writes it into every file and place that needs it. Unpacking, hashing
// and writing run on Qt's global thread pool; this object, its pool and its timer live on the GUI
// thread, which only routes.
//
// A chunk holds its pool slot from the request until it is written, so no more chunks than the
// pool's maximum are ever between request and disk. A chunk that fails to download, to unpack or
// to match its hash is tried again, four attempts in all; a chunk that cannot be saved is given
// up at once. Every run ends with exactly one downloadCompleted or downloadFailed, preceded by a
// last progress; a run never reports completion while a file of its list is not fully written.
//
// Use: setTargetDirectory, setInstallationMode, setFilesToDownload, startDownload. The downloader
// may be prepared and started again once a run has ended.
class TPackageFileDownloader : public QObject
{
    Q_OBJECT
public:
    TPackageFileDownloader(std::shared_ptr<shared::TDownloadPool> pDownloadPool,
                           std::shared_ptr<TLauncherFilesystemHelper> pFilesystemHelper,
                           QObject* pParent = nullptr);
    // Waits for the chunks being unpacked, checked or written: they use this object.
    ~TPackageFileDownloader() override;

    void setTargetDirectory(const QDir& TargetDirectory);
    void setInstallationMode(EInstallationMode Mode);
    // Prepares a run; refused (with a warning) while a run is going on. Files without needed
    // blobs are left alone.
    void setFilesToDownload(std::vector<TFileToDownload> Files);
    // Requests every chunk in the order of its first place in a file. A list without chunks ends
    // at once (queued) with a last progress and downloadCompleted.
    void startDownload();

    // Sum of the packed sizes of the chunks to download.
    TFileSize getBytesTotalToDownload() const;
    // Sum of the bytes received for the current request of each chunk.
    TFileSize getBytesDownloaded() const;
    // Bytes received per 100 ms tick. It counts what came over the network: when a chunk is
    // requested again, the downloaded sum falls by what the failed request had received, but the
    // rate does not take those bytes back; the new request's bytes are counted as they arrive.
    // So a sample is never negative and never larger than the bytes of that tick.
    TDownloadRate getDownloadRate() const { return m_DownloadRate; }

    const QDir& targetDirectory() const { return m_TargetDirectory; }
    EInstallationMode installationMode() const { return m_InstallationMode; }
    bool isRunning() const { return m_Running; }
    // Chunk URLs in the order they are requested.
    std::vector<QUrl> downloadOrder() const;
    // The store of chunks that arrived before their place in a file was reached.
    const TPendingChunkStore& pendingChunks() const { return *m_pPendingChunks; }

signals:
    void downloadCompleted();
    // A blob's content was written into one file. Emitted on a worker thread.
    void writeProgress(QUrl Url, TFileSize DownloadedBytes);
    void progress(TFileSize BytesDownloaded, TFileSize BytesTotalToDownload, TFileSize BytesWritten,
                  TFileSize BytesTotalToWrite);
    void downloadFailed(EPackageDownloaderError ErrorReason);

private slots:
    void onDownloadCompleted(QUrl Url, QByteArray Data);
    void onDownloadFailed(QUrl Url, QNetworkReply::NetworkError Code, QString ErrorString);
    void onDownloadProgress(QUrl Url, TFileSize DownloadedBytes);
    void onWriteProgress(QUrl Url, TFileSize DownloadedBytes);
    void onProgressTick();

private:
    enum class EStep
    {
        Decompress,
        Verify,
        Save,
    };
    // What a worker step hands back to the GUI thread.
    struct TStepResult
    {
        bool m_Succeeded = false;
        QByteArray m_Data;
        QString m_Error;
        // Set when the blob names a codec that cannot be decoded: no further attempt can help.
        QString m_UnsupportedCodec;
    };

    void processDownloadedData(const QUrl& Url, const QByteArray& Data, bool Decompressed, bool Verified);
    void runStep(EStep Step, const TChunkToDownload& Chunk, const QByteArray& Data);
    void onStepEnded(EStep Step, const QUrl& Url, const TStepResult& Result);
    // Worker steps.
    QByteArray verifyDownloadedData(const TChunkToDownload& Chunk, const QByteArray& Data) const;
    QByteArray decompressDownloadedData(const TChunkToDownload& Chunk, const QByteArray& Data) const;
    void saveDownloadedData(const TChunkToDownload& Chunk, const QByteArray& Data);

    void processFinishedData(const QUrl& Url);
    // A failed attempt of an outstanding chunk: requested again, or given up after the fourth.
    void retryOrGiveUp(const QUrl& Url, const QString& GiveUpMessage);
    void giveUp(const QUrl& Url);
    void noteDownloadedBytes(const QUrl& Url, qint64 Bytes);
    void emitFinishedSignalWhenNoMoreFilesAreOutstanding();
    // Closes the files of the ended run; true when every one of them is complete.
    bool closeFilesOfRun();
    void emitProgress();

    std::shared_ptr<shared::TDownloadPool> m_pDownloadPool;
    std::shared_ptr<TLauncherFilesystemHelper> m_pFilesystemHelper;
    QDir m_TargetDirectory;
    bool m_AtLeastOneDownloadFailed = false;
    bool m_AtLeastOneSavingOperationFailed = false;
    EInstallationMode m_InstallationMode = EInstallationMode::Normal;
    std::vector<TChunkToDownload> m_ChunksToDownload;
    // Chunks whose processing has not ended, with their retry counters. A map rather than a
    // sorted vector: packages have tens of thousands of chunks, each removed one by one.
    std::map<QUrl, TChunkToDownload> m_OutstandingChunks;
    // Chunks not yet written anywhere; only for the written-bytes sum.
    QSet<QUrl> m_UnwrittenChunks;
    std::map<QUrl, qint64> m_DownloadedBytes;
    std::map<QUrl, qint64> m_WrittenBytes;
    QTimer m_ProgressTimer;
    // Bytes received at the previous tick (see m_BytesReceived).
    quint64 m_LastDownloadedTotal = 0;
    TDownloadRate m_DownloadRate;
    std::shared_ptr<TPendingChunkStore> m_pPendingChunks;

    std::shared_ptr<TChunkWriter> m_pChunkWriter;
    std::vector<std::shared_ptr<TChunkedFileState>> m_FileStates;
    // Running sums of the two byte maps, so that a tick does not add up every chunk.
    qint64 m_DownloadedSum = 0;
    qint64 m_WrittenSum = 0;
    TFileSize m_BytesTotalToDownload = 0;
    TFileSize m_BytesTotalToWrite = 0;
    // Every byte received in this run, counted again when a request starts over. Unlike the sum
    // of downloaded bytes it never falls, so the rate's samples are never negative.
    quint64 m_BytesReceived = 0;
    bool m_Running = false;
    QSet<QFutureWatcher<TStepResult>*> m_RunningSteps;
};

} // namespace orvik::launcher
