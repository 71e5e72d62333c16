/*
 * Drives one package from a configuration pair to an updated directory, in stages that hand over
 * through future watchers. A scan on Qt's thread pool computes the difference, the disk space
 * needed is checked, an optional hook runs, repairs run on the pool, obsolete files are deleted,
 * and the remaining files go to the package downloader. Every stage's failure and the downloader's
 * own end arrive in onDownloadCompleted or onDownloadFailed, which store m_Success and
 * m_FinishReason before emitting downloadFinished. Verification is a separate path:
 * startVerification runs VerifyPackage on the pool and ends in verificationFinished with the same
 * two fields set. Each installation owns its downloader with its own network manager and download
 * pool.
 */
#include "launcher/engine/packageinstallation.h"

#include "launcher/engine/installationplan.h"
#include "launcher/engine/packagefiledownloader.h"
#include "launcher/engine/packagescan.h"
#include "launcher/engine/packageverification.h"
#include "launcher/engine/selfupdatestaging.h"
#include "shared/downloadpool.h"
#include "shared/qnetworkaccessmanagerwrapper.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <stdexcept>

namespace orvik::launcher
{

namespace
{

// Runs a pool thread's work; an exception fails the outcome with its text, which travels back by
// value through the future watcher.
template <typename TOutcome, typename TWork>
TOutcome outcomeOf(TWork&& Work)
{
    // TOutcome must be default-constructible and provide m_Failed and m_ErrorText. The work fills
    // in everything else.
    TOutcome Outcome;
    try
    {
        Work(Outcome);
    }
    catch (const std::exception& Error)
    {
        Outcome.m_Failed = true;
        // Only std::exception gives its text. Other exception types get a fixed text below.
        Outcome.m_ErrorText = QString::fromLocal8Bit(Error.what());
    }
    catch (...)
    {
        Outcome.m_Failed = true;
        Outcome.m_ErrorText = QStringLiteral("unknown exception");
    }
    return Outcome;
}

} // namespace

TPackageInstallation::TPackageInstallation(
    std::shared_ptr<TPackage> pPackage, std::shared_ptr<TLauncherFilesystemHelper> pLauncherFilesystemHelper,
    QObject* pParent)
    : QObject(pParent), m_pPackage(std::move(pPackage)),
      m_pLauncherFilesystemHelper(std::move(pLauncherFilesystemHelper))
{
    // Progress signals leave the worker threads queued; their argument types must be known by name.
    static const bool Registered = []
    {
        qRegisterMetaType<TFileSize>("TFileSize");
        qRegisterMetaType<TPackageDifference>("TPackageDifference");
        qRegisterMetaType<std::shared_ptr<TPackage>>("std::shared_ptr<TPackage>");
        qRegisterMetaType<EPackageDownloaderError>("EPackageDownloaderError");
        return true;
    }();
    Q_UNUSED(Registered)
    // Each installation talks to the CDN through its own manager and pool, so one package's
    // downloads never wait behind another's; the pool holds a slot until the chunk is written.
    auto pNetworkAccessManager = std::make_shared<QNetworkAccessManager>();
    auto pWrapper = std::make_shared<shared::QNetworkAccessManagerWrapper>(pNetworkAccessManager);
    auto pPool = std::make_shared<shared::TDownloadPool>(
        m_pLauncherFilesystemHelper->launcherSettings()->maxConcurrentDownloads(), pWrapper, nullptr, false);
    // The limit is set on this installation's own pool and therefore covers only its downloads.
    pPool->setBandwidthLimit(m_pLauncherFilesystemHelper->launcherSettings()->maxDownloadBytesPerSecond());
    // The downloader has no parent. Its lifetime ends through deleteLater in this destructor.
    m_pDownloader = new TPackageFileDownloader(pPool, m_pLauncherFilesystemHelper);
    connect(m_pDownloader, &TPackageFileDownloader::downloadCompleted, this,
            &TPackageInstallation::onDownloadCompleted);
    connect(m_pDownloader, &TPackageFileDownloader::downloadFailed, this,
            &TPackageInstallation::onDownloadFailed);
    connect(&m_ScanWatcher, &QFutureWatcherBase::finished, this,
            &TPackageInstallation::onScanWatcherFinished);
    connect(&m_VerifyWatcher, &QFutureWatcherBase::finished, this,
            &TPackageInstallation::onVerifyWatcherFinished);
    connect(&m_RepairWatcher, &QFutureWatcherBase::finished, this,
            &TPackageInstallation::onRepairWatcherFinished);
}

TPackageInstallation::~TPackageInstallation()
{
    // Disconnecting first keeps a future that finishes now from calling a slot of an object being
    // destroyed. Waiting is needed because the scan and verify workers capture this to emit
    // progress.
    m_ScanWatcher.disconnect(this);
    m_VerifyWatcher.disconnect(this);
    m_RepairWatcher.disconnect(this);
    m_ScanWatcher.waitForFinished();
    m_VerifyWatcher.waitForFinished();
    m_RepairWatcher.waitForFinished();
    // The downloader is disconnected before its deferred deletion, so its end signals can no
    // longer reach this object.
    m_pDownloader->disconnect(this);
    m_pDownloader->deleteLater();
}

void TPackageInstallation::setVersionTexts(const QString& InstalledVersion, const QString& NewVersion)
{
    m_InstalledVersion = InstalledVersion;
    m_NewVersion = NewVersion;
}

void TPackageInstallation::setInstallationDirectory(const QDir& InstallationDirectory)
{
    m_InstallationDirectory = InstallationDirectory;
}

void TPackageInstallation::setInstallationMode(EInstallationMode Mode)
{
    m_InstallationMode = Mode;
}

void TPackageInstallation::startRequiredChangesComputation(TPackageConfigurationReader Target,
                                                           TPackageConfigurationReader Installed,
                                                           bool FastScan)
{
    // The target is stored before being moved into the worker, because planFitsOnDisk and
    // startRepairs read it later.
    m_TargetConfiguration = Target;
    // The directory and helper are copied, so the worker does not read members that the object's
    // thread may change.
    const QDir Directory = m_InstallationDirectory;
    const auto pHelper = m_pLauncherFilesystemHelper;
    m_ScanWatcher.setFuture(QtConcurrent::run(
        QThreadPool::globalInstance(),
        [this, Directory, pHelper, Target = std::move(Target), Installed = std::move(Installed), FastScan]
        {
            return outcomeOf<TScanOutcome>(
                [&](TScanOutcome& Outcome)
                { Outcome.m_Changes = computeRequiredChanges(Directory, pHelper, Target, Installed, FastScan); });
        }));
}

TPackageDifference TPackageInstallation::computeRequiredChanges(
    QDir InstallationDirectory, std::shared_ptr<TLauncherFilesystemHelper> pLauncherFilesystemHelper,
    TPackageConfigurationReader Target, TPackageConfigurationReader Installed, bool FastScan)
{
    // The progress callback runs on the worker thread. scanProgress therefore reaches receivers on
    // other threads queued, which is why TFileSize is registered.
    TPackageScan Scan(std::move(InstallationDirectory), std::move(pLauncherFilesystemHelper),
                      std::move(Target), std::move(Installed), FastScan,
                      [this](TFileSize Done, TFileSize Total) { emit scanProgress(Done, Total); });
    return Scan.match();
}

bool TPackageInstallation::VerifyPackage(QDir InstallationDirectory,
                                         std::shared_ptr<TLauncherFilesystemHelper> pLauncherFilesystemHelper,
                                         TFileInPackageVector Files)
{
    // This forwards to the free function of the same name and adds a callback that emits
    // verificationProgress from the worker thread.
    return ::orvik::launcher::VerifyPackage(
        std::move(InstallationDirectory), std::move(pLauncherFilesystemHelper), std::move(Files),
        [this](TFileSize Done, TFileSize Total) { emit verificationProgress(Done, Total); });
}

void TPackageInstallation::onScanWatcherFinished()
{
    TScanOutcome Outcome = m_ScanWatcher.result();
    if (!Outcome.m_Failed)
    {
        onRequiredChangesComputedForInstallation(std::move(Outcome.m_Changes));
        return;
    }
    // A file that cannot be read is one the run cannot write either: the saving failure the user
    // is told about.
    qCritical() << "computeRequiredChanges failed for" << m_pPackage->name() << ":" << Outcome.m_ErrorText
                << " Thread: " << QThread::currentThreadId();
    // A failed scan ends the run here, and no later stage starts.
    onDownloadFailed(EPackageDownloaderError::SavingFailed);
}

void TPackageInstallation::onRequiredChangesComputedForInstallation(TPackageDifference Changes)
{
    qInfo() << "onRequiredChangesComputedForInstallation"
            << " files to download: " << Changes.m_FilesToDownload.size()
            << " files to delete: " << Changes.m_FilesToDelete.size()
            << " Thread: " << QThread::currentThreadId();
    m_FilesToDownload = std::move(Changes.m_FilesToDownload);
    m_FilesToDelete = std::move(Changes.m_FilesToDelete);
    m_Repairs = std::move(Changes.m_Repairs);
    // The space check comes before the hook and before any file is repaired, deleted or written.
    if (!planFitsOnDisk())
    {
        onDownloadFailed(EPackageDownloaderError::NotEnoughDiskSpace);
        return;
    }
    try
    {
        // Only std::runtime_error from the hook is turned into a failed run. Any other exception
        // type leaves this method.
        if (m_BeforeChanges)
            m_BeforeChanges();
    }
    catch (const std::runtime_error& Error)
    {
        emit diskAccessFailed(QString::fromLocal8Bit(Error.what()));
        onDownloadFailed(EPackageDownloaderError::SavingFailed);
        return;
    }
    startRepairs();
}

void TPackageInstallation::startRepairs()
{
    const QDir Directory = m_InstallationDirectory;
    const auto pHelper = m_pLauncherFilesystemHelper;
    // The mode, target and repairs are captured as values, so the repair worker never reads this
    // object. This is also why its lambda does not capture this.
    const bool SelfUpdate = m_InstallationMode == EInstallationMode::SelfUpdate;
    const TPackageConfigurationReader Target = m_TargetConfiguration;
    m_RepairWatcher.setFuture(QtConcurrent::run(
        QThreadPool::globalInstance(),
        [Directory, pHelper, SelfUpdate, Target, Repairs = std::move(m_Repairs)]() mutable
        {
            return outcomeOf<TRepairOutcome>(
                [&](TRepairOutcome&)
                {
                    // The running launcher's files cannot be patched in place.
                    if (SelfUpdate)
                        TSelfUpdateStaging::moveChangingFilesAside(Directory, pHelper, Target);
                    TFileRepair::applyAll(Repairs, *pHelper, QString(), TPackageScan::WorkerCount);
                });
        }));
    // A moved-from vector is only valid, not necessarily empty, so clearing leaves the member in a
    // known empty state.
    m_Repairs.clear();
}

void TPackageInstallation::onRepairWatcherFinished()
{
    // A failed repair ends the run. Success is the only way to reach startDownload.
    const TRepairOutcome Outcome = m_RepairWatcher.result();
    if (Outcome.m_Failed)
    {
        // A file half moved is not reported complete: the partial marker stays and the next run
        // scans it again.
        qCritical() << "repairing files failed for" << m_pPackage->name() << ":" << Outcome.m_ErrorText
                    << " Thread: " << QThread::currentThreadId();
        onDownloadFailed(EPackageDownloaderError::SavingFailed);
        return;
    }
    startDownload();
}

void TPackageInstallation::startDownload()
{
    try
    {
        qInfo() << "startDownload: " << m_pPackage->name() << " Thread: " << QThread::currentThreadId();
        // Obsolete files are deleted before any download starts. A throw here leaves the remaining
        // entries in place and skips the downloader.
        deleteFilesToDelete();
        if (m_FilesToDownload.empty())
        {
            // A plan that only deletes files ends as completed without starting the downloader.
            onDownloadCompleted();
            return;
        }
        m_pDownloader->setTargetDirectory(m_InstallationDirectory);
        m_pDownloader->setInstallationMode(m_InstallationMode);
        // The list is passed by value from a member, so the downloader gets a copy and
        // m_FilesToDownload stays filled.
        m_pDownloader->setFilesToDownload(m_FilesToDownload);
        m_pDownloader->startDownload();
    }
    catch (const std::runtime_error& Error)
    {
        emit diskAccessFailed(QString::fromLocal8Bit(Error.what()));
        // Ends the run as a failed one so that whoever waits for it learns that it is over.
        onDownloadFailed(EPackageDownloaderError::SavingFailed);
    }
}

bool TPackageInstallation::planFitsOnDisk()
{
    const TInstallationPlan Plan = TInstallationPlan::build(
        m_InstallationDirectory, *m_pLauncherFilesystemHelper, m_FilesToDownload, m_FilesToDelete,
        qint64(m_TargetConfiguration.files().size()), m_InstallationMode,
        m_pLauncherFilesystemHelper->launcherSettings()->maxConcurrentDownloads(), m_ReclaimableBytes);
    // Both figures are stored whether or not the plan fits, so they can be read after a
    // NotEnoughDiskSpace end.
    m_RequiredDiskSpace = Plan.m_BytesNeeded;
    m_FreeDiskSpace = Plan.m_BytesFree;
    qInfo().noquote() << "installation plan of" << m_pPackage->name() << Plan.logLine()
                      << "disk space needed:" << Plan.m_BytesNeeded << "free:" << Plan.m_BytesFree
                      << " Thread: " << QThread::currentThreadId();
    if (Plan.fits())
        return true;
    qWarning().noquote() << "not enough disk space for" << m_pPackage->name() << "in"
                         << m_InstallationDirectory.absolutePath() << ": needed" << Plan.m_BytesNeeded
                         << "bytes, free" << Plan.m_BytesFree
                         << "bytes Thread: " << QThread::currentThreadId();
    return false;
}

void TPackageInstallation::deleteFilesToDelete()
{
    // The cleaned absolute path is what each resolved entry is compared with below.
    const QString Base = QDir::cleanPath(m_InstallationDirectory.absolutePath());
    for (const TFileInPackage& Entry : m_FilesToDelete)
    {
        const QString Path = m_pLauncherFilesystemHelper->resolvePathInsideDirectory(
            m_InstallationDirectory.path(), Entry.m_LocalFile);
        // An entry that resolves to the directory itself names no file of the package.
        if (QDir::cleanPath(Path) == Base)
            continue;
        if (!liesInsideInstallation(Path))
        {
            qWarning() << "deleteFilesToDelete: " << Path << " lies behind a link out of the installation"
                       << " Thread: " << QThread::currentThreadId();
            continue;
        }
        try
        {
            // A removal failure ends the run through startDownload's handler, except in
            // self-update, where the file is renamed instead.
            m_pLauncherFilesystemHelper->removePath(Path);
        }
        catch (const std::runtime_error&)
        {
            if (m_InstallationMode != EInstallationMode::SelfUpdate)
                throw;
            moveAside(Path);
        }
    }
}

bool TPackageInstallation::liesInsideInstallation(const QString& Path) const
{
    // The path is confined by name, but a folder on the way may be a link that leads elsewhere. A
    // link at the path itself is removed as a link.
    return m_pLauncherFilesystemHelper->linkLeadingOut(m_InstallationDirectory.absolutePath(), Path, false)
        .isEmpty();
}

void TPackageInstallation::moveAside(const QString& Path) const
{
    // A file in use (the running launcher above all) cannot be deleted but can be renamed; the
    // next start of the launcher removes the ".old" files.
    const QString OldPath = Path + QStringLiteral(".old");
    // An old copy is removed first, because QFile::rename fails when the destination already
    // exists.
    m_pLauncherFilesystemHelper->removePath(OldPath);
    if (!QFile::rename(Path, OldPath))
        throw std::runtime_error(
            QStringLiteral("Failed to rename file %1 to %2").arg(Path, OldPath).toStdString());
}

void TPackageInstallation::onDownloadCompleted()
{
    qInfo() << "onDownloadCompleted" << m_pPackage->name() << " Thread: " << QThread::currentThreadId();
    m_Success = true;
    m_FinishReason = EPackageDownloaderError::NoError;
    // The outcome is stored before the signal, so a listener reacting to downloadFinished sees the
    // final values.
    emit downloadFinished(m_pPackage);
}

void TPackageInstallation::onDownloadFailed(EPackageDownloaderError ErrorReason)
{
    qInfo() << "onDownloadFailed" << m_pPackage->name() << " " << int(ErrorReason)
            << " Thread: " << QThread::currentThreadId();
    m_Success = false;
    m_FinishReason = ErrorReason;
    // Every failing stage, as well as the downloader itself, ends here. A run therefore gives one
    // downloadFinished whichever stage failed.
    emit downloadFinished(m_pPackage);
}

void TPackageInstallation::startVerification(TPackageConfigurationReader ConfigurationOnDisk, bool Force)
{
    if (!Force && m_pLauncherFilesystemHelper->launcherSettings()->skipVerification())
    {
        // The skip setting reports success without reading any file. Force overrides it.
        onVerifyFinished(true);
        return;
    }
    const QDir Directory = m_InstallationDirectory;
    const auto pHelper = m_pLauncherFilesystemHelper;
    // An invalid configuration lists no files and would verify as complete.
    if (!ConfigurationOnDisk.isValid())
    {
        qWarning() << "startVerification: no valid configuration on disk for" << m_pPackage->name()
                   << " Thread: " << QThread::currentThreadId();
        onVerifyFinished(false);
        return;
    }
    // The file list is copied out of the configuration and moved into the worker, so the worker
    // keeps no reference to the reader.
    TFileInPackageVector Files = ConfigurationOnDisk.files();
    m_VerifyWatcher.setFuture(
        QtConcurrent::run(QThreadPool::globalInstance(),
                          [this, Directory, pHelper, Files = std::move(Files)]
                          {
                              TVerifyOutcome Outcome;
                              try
                              {
                                  // This follows the same pattern as outcomeOf: an exception sets
                                  // m_Failed and its text, and the value travels back through the
                                  // watcher.
                                  Outcome.m_Result = VerifyPackage(Directory, pHelper, Files);
                              }
                              catch (const std::exception& Error)
                              {
                                  Outcome.m_Failed = true;
                                  Outcome.m_ErrorText = QString::fromLocal8Bit(Error.what());
                              }
                              catch (...)
                              {
                                  Outcome.m_Failed = true;
                                  Outcome.m_ErrorText = QStringLiteral("unknown exception");
                              }
                              return Outcome;
                          }));
}

void TPackageInstallation::onVerifyWatcherFinished()
{
    const TVerifyOutcome Outcome = m_VerifyWatcher.result();
    // A file that could not be read to the end is not verified.
    if (Outcome.m_Failed)
        qWarning() << "VerifyPackage failed for" << m_pPackage->name() << ":" << Outcome.m_ErrorText
                   << " Thread: " << QThread::currentThreadId();
    // Both a read failure and a false result count as failed verification.
    onVerifyFinished(!Outcome.m_Failed && Outcome.m_Result);
}

void TPackageInstallation::onVerifyFinished(bool Result)
{
    qInfo() << "onVerifyFinished with " << Result << " Thread: " << QThread::currentThreadId();
    m_Success = Result;
    // Verification reuses the downloader's reasons, with VerificationFailed as the only one set on
    // this path.
    m_FinishReason = Result ? EPackageDownloaderError::NoError : EPackageDownloaderError::VerificationFailed;
    emit verificationFinished(m_pPackage);
}

} // namespace orvik::launcher
