#pragma once

#include "launcher/engine/fileinpackage.h"
#include "launcher/engine/filesize.h"
#include "launcher/engine/filetodownload.h"
#include "launcher/engine/installationmode.h"
#include "launcher/engine/launcherfilesystemhelper.h"
#include "launcher/engine/package.h"
#include "launcher/engine/packageconfigurationreader.h"
#include "launcher/engine/packagedifference.h"
#include "launcher/engine/packagedownloadererror.h"

#include <QDir>
#include <QFutureWatcher>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace orvik::launcher
{

class TPackageFileDownloader;

// One run of installing, updating or verifying one package. The installation manager creates it,
// tells it where the package lives and which versions are involved, and starts either the
// comparison of disk and configuration or a verification. An installation goes in this order:
// the comparison reads the disk and plans; a run that does not fit on the volume ends there with
// NotEnoughDiskSpace, having changed nothing; otherwise the manager's step before changes runs
// (it records the run as partial), then the repairs the comparison planned (chunks moved inside
// files, files that cannot be reused removed), the deletion of obsolete files, and the download
// of what is missing by its own downloader over its own download pool. It reports the end of each
// stage; its success flag and finish reason are what the user is shown. Lives on the GUI thread;
// the comparison, the repairs and the verification run on Qt's global thread pool and come back
// through future watchers.
//
// Every run ends with downloadFinished or verificationFinished, also when the disk fails: a
// failure while deleting obsolete files is reported through diskAccessFailed and then ends the
// download stage with SavingFailed, so that the manager's list of running installations (and a
// self-update waiting for its run) is never left hanging.
class TPackageInstallation : public QObject
{
    Q_OBJECT

public:
    TPackageInstallation(std::shared_ptr<TPackage> pPackage,
                         std::shared_ptr<TLauncherFilesystemHelper> pLauncherFilesystemHelper,
                         QObject* pParent = nullptr);
    // Waits for a comparison or verification still running: their workers report through this
    // object.
    ~TPackageInstallation() override;
    TPackageInstallation(const TPackageInstallation&) = delete;
    TPackageInstallation& operator=(const TPackageInstallation&) = delete;

    void setVersionTexts(const QString& InstalledVersion, const QString& NewVersion);
    void setInstallationDirectory(const QDir& InstallationDirectory);
    void setInstallationMode(EInstallationMode Mode);
    // The configuration whose documents become the markers when the run succeeds; kept here so
    // that a configuration downloaded again meanwhile does not stand in for the one installed.
    void setTargetConfiguration(TPackageConfigurationReader Configuration)
    {
        m_TargetConfiguration = std::move(Configuration);
    }

    // Runs once the run is known to fit, before the first change on disk; a std::runtime_error it
    // throws ends the run with SavingFailed. ReclaimableBytes: what it frees on the installation's
    // volume (leftovers of an earlier run), counted as free by the plan.
    void setBeforeChanges(std::function<void()> BeforeChanges, quint64 ReclaimableBytes = 0)
    {
        m_BeforeChanges = std::move(BeforeChanges);
        m_ReclaimableBytes = ReclaimableBytes;
    }

    // Runs computeRequiredChanges on the global thread pool; its result reaches
    // onRequiredChangesComputedForInstallation, which deletes and downloads. Target must be a valid
    // configuration (an invalid one lists no files and would delete the whole installation).
    void startRequiredChangesComputation(TPackageConfigurationReader Target,
                                         TPackageConfigurationReader Installed, bool FastScan);
    // Hashes every file of ConfigurationOnDisk (an invalid one fails) unless Force is false and the launcher
    // setting skipVerification is on, in which case the verification succeeds at once.
    void startVerification(TPackageConfigurationReader ConfigurationOnDisk, bool Force);

    const std::shared_ptr<TPackage>& package() const { return m_pPackage; }
    TPackageFileDownloader* downloader() const { return m_pDownloader; }
    bool success() const { return m_Success; }
    EPackageDownloaderError finishReason() const { return m_FinishReason; }
    EInstallationMode installationMode() const { return m_InstallationMode; }
    const QString& installedVersion() const { return m_InstalledVersion; }
    const QString& newVersion() const { return m_NewVersion; }
    const QDir& installationDirectory() const { return m_InstallationDirectory; }
    // The configuration this run installs (set by the comparison's start too).
    const TPackageConfigurationReader& targetConfiguration() const { return m_TargetConfiguration; }
    const TFileInPackageVector& filesToDelete() const { return m_FilesToDelete; }
    const std::vector<TFileToDownload>& filesToDownload() const { return m_FilesToDownload; }
    // The two figures of a run refused with NotEnoughDiskSpace (and of any planned run): the extra
    // bytes it needs on the installation's volume and the bytes free there (-1: unknown).
    quint64 requiredDiskSpace() const { return m_RequiredDiskSpace; }
    qint64 freeDiskSpace() const { return m_FreeDiskSpace; }

    // The comparison of disk and configuration (worker thread), reporting through scanProgress.
    // It only reads: the repairs it plans are in the result. Throws std::runtime_error when a file
    // cannot be read.
    TPackageDifference computeRequiredChanges(
        QDir InstallationDirectory, std::shared_ptr<TLauncherFilesystemHelper> pLauncherFilesystemHelper,
        TPackageConfigurationReader Target, TPackageConfigurationReader Installed, bool FastScan);
    // The hash check of every file (worker thread), reporting through verificationProgress.
    bool VerifyPackage(QDir InstallationDirectory,
                       std::shared_ptr<TLauncherFilesystemHelper> pLauncherFilesystemHelper,
                       TFileInPackageVector Files);

signals:
    void scanProgress(TFileSize BytesDownloaded, TFileSize BytesTotal);
    // Declared for listeners; writing progress comes from the downloader's own progress signal.
    void writeProgress(TFileSize BytesDownloaded, TFileSize BytesTotal);
    void verificationProgress(TFileSize BytesDownloaded, TFileSize BytesTotal);
    void downloadFinished(std::shared_ptr<TPackage> PackageBeingInstalled);
    void verificationFinished(std::shared_ptr<TPackage> PackageBeingInstalled);
    void diskAccessFailed(QString Message);

private slots:
    void onDownloadCompleted();
    void onDownloadFailed(EPackageDownloaderError ErrorReason);
    void onRequiredChangesComputedForInstallation(TPackageDifference Changes);
    void onVerifyFinished(bool Result);

private:
    // What a worker hands back: the result, or the text of the exception that ended it (an
    // exception cannot cross QtConcurrent with its text intact).
    struct TScanOutcome
    {
        TPackageDifference m_Changes;
        bool m_Failed = false;
        QString m_ErrorText;
    };
    struct TRepairOutcome
    {
        bool m_Failed = false;
        QString m_ErrorText;
    };
    struct TVerifyOutcome
    {
        bool m_Result = false;
        bool m_Failed = false;
        QString m_ErrorText;
    };

    void onScanWatcherFinished();
    // Self-update staging and the repairs, on the global thread pool.
    void startRepairs();
    void onRepairWatcherFinished();
    // Deletes the obsolete files and hands the rest to the downloader.
    void startDownload();
    void onVerifyWatcherFinished();
    // Logs the plan and keeps its disk figures; false when the run does not fit on the volume.
    bool planFitsOnDisk();
    void deleteFilesToDelete();
    // False when a folder on the way to Path is a link out of the installation directory.
    bool liesInsideInstallation(const QString& Path) const;
    void moveAside(const QString& Path) const;

    std::shared_ptr<TPackage> m_pPackage;
    TPackageFileDownloader* m_pDownloader = nullptr;
    std::shared_ptr<TLauncherFilesystemHelper> m_pLauncherFilesystemHelper;
    bool m_Success = false;
    EPackageDownloaderError m_FinishReason = EPackageDownloaderError::NoError;
    EInstallationMode m_InstallationMode = EInstallationMode::Normal;
    QString m_InstalledVersion;
    QString m_NewVersion;
    QDir m_InstallationDirectory;
    TFileInPackageVector m_FilesToDelete;
    std::vector<TFileToDownload> m_FilesToDownload;
    TPackageConfigurationReader m_TargetConfiguration;
    std::vector<TFileRepair> m_Repairs;
    std::function<void()> m_BeforeChanges;
    quint64 m_ReclaimableBytes = 0;
    quint64 m_RequiredDiskSpace = 0;
    qint64 m_FreeDiskSpace = -1;

    QFutureWatcher<TScanOutcome> m_ScanWatcher;
    QFutureWatcher<TRepairOutcome> m_RepairWatcher;
    QFutureWatcher<TVerifyOutcome> m_VerifyWatcher;
};

} // namespace orvik::launcher
