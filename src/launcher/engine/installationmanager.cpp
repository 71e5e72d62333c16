/*
 * Tracks the client packages of the main configuration and works out each one's local status from
 * marker files in its installation directory. It also starts and ends install, update and
 * verification runs. Markers (full, partial, asset document, default) go through the filesystem
 * helper. A run first turns the full marker into a partial one; after a successful download the
 * partial pair is rewritten, and after verification the full marker is written. Runs live in
 * m_RunningInstallations, at most one per package name and per directory. Their signals lead
 * through onDownloadFinished and onVerificationFinished to finishInstallation.
 */
#include "launcher/engine/installationmanager.h"

#include "launcher/engine/pendingchunkstore.h"
#include "shared/atomicfile.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <stdexcept>

namespace orvik::launcher
{

// File name of the empty marker whose presence in an installation directory makes that package the
// default.
const char* const TInstallationManager::DefaultMarkerName = "default";

namespace
{

// Funnel step names and once-keys passed to the funnel event sender after a successful download
// and after a successful verification.
const QString DownloadedStep = QStringLiteral("launcher_downloaded");
const QString DownloadedOnceKey = QStringLiteral("FunnelFinishedDownloadingFirst");
const QString VerifiedStep = QStringLiteral("launcher_verified");
const QString VerifiedOnceKey = QStringLiteral("FunnelFinished_VerifyingFirst");

// Installations are finished from inside their own signals; deleting one there would pull the
// object out from under its emission, so the last owner lets the event loop delete it.
std::shared_ptr<TPackageInstallation>
makeInstallation(const std::shared_ptr<TPackage>& pPackage,
                 const std::shared_ptr<TLauncherFilesystemHelper>& pHelper)
{
    return std::shared_ptr<TPackageInstallation>(new TPackageInstallation(pPackage, pHelper),
                                                 [](TPackageInstallation* p) { p->deleteLater(); });
}

} // namespace

TInstallationManager::TInstallationManager(
    std::shared_ptr<TLauncherConfigurationReader> pMainConfiguration,
    std::shared_ptr<TLauncherFilesystemHelper> pLauncherFilesystemHelper, QObject* pParent)
    : QObject(pParent), m_pMainConfiguration(std::move(pMainConfiguration)),
      m_pLauncherFilesystemHelper(std::move(pLauncherFilesystemHelper))
{
    // Without a main configuration, packages() is empty, so no status or default is computed.
    if (!m_pMainConfiguration)
        return;
    // Statuses are computed first because findDefaultPackage considers only packages that are
    // partially installed, updatable or up to date.
    for (const std::shared_ptr<TPackage>& pPackage : packages())
        refreshLocalPackageStatus(pPackage);
    findDefaultPackage();
}

TInstallationManager::~TInstallationManager()
{
    // Installations can outlive the manager through other shared owners or a pending deleteLater,
    // so their connections to this object are cut here.
    for (const std::shared_ptr<TPackageInstallation>& pInstallation : m_RunningInstallations)
        pInstallation->disconnect(this);
}

const std::vector<std::shared_ptr<TPackage>>& TInstallationManager::packages() const
{
    // A static empty vector gives callers a valid reference when there is no main configuration.
    static const std::vector<std::shared_ptr<TPackage>> NoPackages;
    return m_pMainConfiguration ? m_pMainConfiguration->clientPackages() : NoPackages;
}

std::shared_ptr<TPackageInstallation>
TInstallationManager::runningInstallation(const QString& PackageName) const
{
    // Linear search by package name; the first match is returned, and the checks in the start
    // methods keep matches to one.
    for (const std::shared_ptr<TPackageInstallation>& pInstallation : m_RunningInstallations)
        if (pInstallation->package()->name() == PackageName)
            return pInstallation;
    return nullptr;
}

const TPackageConfigurationReader*
TInstallationManager::loadedConfiguration(const std::shared_ptr<TPackage>& pPackage)
{
    // A null package and a package without a configuration for this platform both give nullptr.
    // Callers treat that as nothing to install or verify.
    return pPackage ? pPackage->packageConfigurationForThisPlatform() : nullptr;
}

// ---- statuses and the default package ----

ELocalPackageStatus
TInstallationManager::computeLocalPackageStatus(const std::shared_ptr<TPackage>& pPackage) const
{
    const TPackageConfigurationReader* pLoaded = loadedConfiguration(pPackage);
    if (!pLoaded)
        return ELocalPackageStatus::NotInstalled;
    const QString Directory = packageInstallationDirectory(pPackage);
    const auto& pSettings = m_pLauncherFilesystemHelper->launcherSettings();
    const QString FullMarker = markerPath(Directory, pSettings->packageFile());
    // The checks run in order: a full marker decides the status when present, then a partial
    // marker, and otherwise the package counts as not installed.
    if (m_pLauncherFilesystemHelper->fileExists(FullMarker))
    {
        const TPackageConfigurationReader Installed(
            m_pLauncherFilesystemHelper->readFileIfPossible(FullMarker),
            m_pLauncherFilesystemHelper->readFileIfPossible(markerPath(Directory, pSettings->assetFile())),
            QUrl::fromLocalFile(Directory), QUrl::fromLocalFile(Directory));
        // A damaged marker proves no complete installation; a scan of the whole disk sorts it out.
        if (!Installed.isValid())
            return ELocalPackageStatus::PartiallyInstalled;
        // A valid full marker of another version means the loaded configuration is newer or
        // different, so an update is offered.
        if (Installed.versionText() != pLoaded->versionText())
            return ELocalPackageStatus::UpdateAvailable;
        // With equal versions, the loaded asset version decides: the text "1" gives
        // UpdateAvailable, anything else UpToDate.
        return pLoaded->assetVersion() == QLatin1String("1") ? ELocalPackageStatus::UpdateAvailable
                                                             : ELocalPackageStatus::UpToDate;
    }
    if (m_pLauncherFilesystemHelper->fileExists(markerPath(Directory, pSettings->partialPackageFile())))
        return ELocalPackageStatus::PartiallyInstalled;
    return ELocalPackageStatus::NotInstalled;
}

void TInstallationManager::refreshLocalPackageStatus(const std::shared_ptr<TPackage>& pPackage) const
{
    pPackage->setLocalPackageStatus(computeLocalPackageStatus(pPackage));
}

void TInstallationManager::findDefaultPackage()
{
    for (const std::shared_ptr<TPackage>& pPackage : packages())
    {
        const ELocalPackageStatus Status = pPackage->localPackageStatus();
        if (Status != ELocalPackageStatus::PartiallyInstalled &&
            Status != ELocalPackageStatus::UpdateAvailable && Status != ELocalPackageStatus::UpToDate)
            continue;
        // The search stops at the first package in configuration order that has a default marker,
        // so this sets at most one package as default.
        if (m_pLauncherFilesystemHelper->fileExists(
                markerPath(packageInstallationDirectory(pPackage), QLatin1String(DefaultMarkerName))))
        {
            pPackage->setDefault(true);
            return;
        }
    }
}

void TInstallationManager::clearDefaultPackages()
{
    for (const std::shared_ptr<TPackage>& pPackage : packages())
    {
        // Every package's status is recomputed from disk, and its default marker and flag are
        // cleared, whatever its state.
        refreshLocalPackageStatus(pPackage);
        m_pLauncherFilesystemHelper->removePath(
            markerPath(packageInstallationDirectory(pPackage), QLatin1String(DefaultMarkerName)));
        pPackage->setDefault(false);
    }
}

void TInstallationManager::setDefaultPackage(std::shared_ptr<TPackage> pPackage)
{
    // Clearing all markers first leaves at most one default marker on disk; a null package only
    // clears.
    clearDefaultPackages();
    if (!pPackage)
        return;
    // The marker is an empty file; the helper creates missing directories, so the package need not
    // be installed yet.
    m_pLauncherFilesystemHelper->writeFileCreatingDirectories(
        markerPath(packageInstallationDirectory(pPackage), QLatin1String(DefaultMarkerName)), QByteArray());
    pPackage->setDefault(true);
}

// ---- paths ----

QString TInstallationManager::packageInstallationDirectory(const std::shared_ptr<TPackage>& pPackage) const
{
    // The launcher's own package lives in the application directory; every other package lives in
    // its directory name resolved inside the packages directory.
    if (pPackage->isLauncherPackage())
        return QDir(m_pLauncherFilesystemHelper->applicationDirectory()).absolutePath();
    return m_pLauncherFilesystemHelper->resolvePathInsideDirectory(
        m_pLauncherFilesystemHelper->packagesDirectory(), pPackage->directoryName());
}

QString TInstallationManager::packageExecutablePath(const std::shared_ptr<TPackage>& pPackage) const
{
    const TPackageConfigurationReader* pLoaded = loadedConfiguration(pPackage);
    // No configuration, or one without an executable, gives an empty path. packageByExecutablePath
    // relies on that to skip such packages.
    if (!pLoaded || pLoaded->executable().isEmpty())
        return QString();
    return m_pLauncherFilesystemHelper->resolvePathInsideDirectory(packageInstallationDirectory(pPackage),
                                                                   pLoaded->executable());
}

std::shared_ptr<TPackage> TInstallationManager::packageByExecutablePath(const QString& Path) const
{
    // Both sides go through cleanPath, so "a/./b" and "a/b" match; the comparison itself is exact
    // and case-sensitive.
    const QString Wanted = QDir::cleanPath(Path);
    // An empty path would match every package without an executable.
    if (Wanted.isEmpty())
        return nullptr;
    for (const std::shared_ptr<TPackage>& pPackage : packages())
        if (QDir::cleanPath(packageExecutablePath(pPackage)) == Wanted)
            return pPackage;
    return nullptr;
}

QString TInstallationManager::markerPath(const QString& Directory, const QString& FileName) const
{
    return m_pLauncherFilesystemHelper->joinPaths({Directory, FileName});
}

// ---- markers ----

TPackageConfigurationReader TInstallationManager::readMarker(const QString& Directory,
                                                             const QString& MarkerPath) const
{
    // The directory serves as both base URLs, so relative entries in the stored documents resolve
    // against the installation.
    const QUrl BaseUrl = QUrl::fromLocalFile(Directory);
    return TPackageConfigurationReader(
        m_pLauncherFilesystemHelper->readFileIfPossible(MarkerPath),
        m_pLauncherFilesystemHelper->readFileIfPossible(
            markerPath(Directory, m_pLauncherFilesystemHelper->launcherSettings()->assetFile())),
        BaseUrl, BaseUrl);
}

TPackageConfigurationReader
TInstallationManager::readPackageConfigurationFromInstallationDirectory(const QString& Directory) const
{
    const auto& pSettings = m_pLauncherFilesystemHelper->launcherSettings();
    qInfo() << "readPackageConfigurationFromInstallationDirectory m_pLauncherFilesystemHelper: "
            << m_pLauncherFilesystemHelper.get() << " launcherSettings: " << pSettings.get()
            << " installedPackageMarker: " << pSettings->packageFile()
            << " partiallyInstalledPackageMarker: " << pSettings->partialPackageFile()
            << " Thread: " << QThread::currentThreadId();
    const QString FullMarker = markerPath(Directory, pSettings->packageFile());
    const QString PartialMarker = markerPath(Directory, pSettings->partialPackageFile());
    const QString AssetDocument = markerPath(Directory, pSettings->assetFile());
    // A valid full marker wins at once; the partial marker is looked at only when the full one is
    // missing or damaged.
    if (m_pLauncherFilesystemHelper->fileExists(FullMarker))
    {
        qInfo() << "FullInstallationMarker " << FullMarker << AssetDocument
                << " Thread:" << QThread::currentThreadId();
        TPackageConfigurationReader Full = readMarker(Directory, FullMarker);
        if (Full.isValid())
            return Full;
        // A damaged full marker lists nothing; a good partial one still names the files that
        // may be on disk, so that the next run can delete the obsolete ones.
        qWarning() << "readPackageConfigurationFromInstallationDirectory: damaged marker " << FullMarker
                   << " Thread:" << QThread::currentThreadId();
    }
    if (m_pLauncherFilesystemHelper->fileExists(PartialMarker))
    {
        qInfo() << "PartialInstallationMarker " << PartialMarker << AssetDocument
                << " Thread:" << QThread::currentThreadId();
        // The partial marker is returned as read, without a validity check.
        return readMarker(Directory, PartialMarker);
    }
    // With neither marker, an empty reader stands for nothing installed, and its version text
    // becomes the run's installed version.
    return TPackageConfigurationReader();
}

void TInstallationManager::moveFullMarkerToPartial(const QString& Directory) const
{
    const auto& pSettings = m_pLauncherFilesystemHelper->launcherSettings();
    const QString FullMarker = markerPath(Directory, pSettings->packageFile());
    const QString PartialMarker = markerPath(Directory, pSettings->partialPackageFile());
    // A damaged full marker must not replace a partial one that still lists what is on disk.
    if (!readMarker(Directory, FullMarker).isValid())
    {
        m_pLauncherFilesystemHelper->removePath(FullMarker);
        return;
    }
    // Durable: were the full marker to come back after a power loss, it would claim files that
    // this run is about to change.
    m_pLauncherFilesystemHelper->replaceFile(FullMarker, PartialMarker);
}

void TInstallationManager::writeMarkerFile(const QString& Path, const QByteArray& Content) const
{
    // The directory is created first because a fresh installation directory may not exist yet.
    m_pLauncherFilesystemHelper->createDirectory(QFileInfo(Path).absolutePath());
    m_pLauncherFilesystemHelper->writeFileAtomically(Path, Content);
}

void TInstallationManager::writeAssetDocument(const QString& Directory, const QByteArray& AssetDocument) const
{
    const QString Path = markerPath(Directory, m_pLauncherFilesystemHelper->launcherSettings()->assetFile());
    // An asset document left from an earlier version would pair with a marker it does not belong to.
    if (AssetDocument.isEmpty())
        m_pLauncherFilesystemHelper->removePath(Path);
    else
        writeMarkerFile(Path, AssetDocument);
}

void TInstallationManager::writeMarkerPair(const QString& Directory, const QString& MarkerName,
                                           const QByteArray& PackageDocument,
                                           const QByteArray& AssetDocument) const
{
    // The package document goes first: should a crash come between the two, the marker lists the
    // new files with the old assets, so the next run still deletes what only the old assets had.
    writeMarkerFile(markerPath(Directory, MarkerName), PackageDocument);
    writeAssetDocument(Directory, AssetDocument);
}

void TInstallationManager::markPackageAsPartiallyInstalled(const std::shared_ptr<TPackage>& pPackage,
                                                           const QByteArray& PackageDocument,
                                                           const QByteArray& AssetDocument)
{
    qInfo() << "markPackageAsPartiallyInstalled: " << pPackage->name()
            << " Thread: " << QThread::currentThreadId();
    const QString Directory = packageInstallationDirectory(pPackage);
    const auto& pSettings = m_pLauncherFilesystemHelper->launcherSettings();
    // The installed version stays on record, as partial and with its own asset document, until
    // the new one is downloaded: a run that fails must leave the pair that describes the disk.
    if (m_pLauncherFilesystemHelper->fileExists(markerPath(Directory, pSettings->packageFile())))
        moveFullMarkerToPartial(Directory);
    if (!m_pLauncherFilesystemHelper->fileExists(markerPath(Directory, pSettings->partialPackageFile())))
        writeMarkerPair(Directory, pSettings->partialPackageFile(), PackageDocument, AssetDocument);
    pPackage->setLocalPackageStatus(ELocalPackageStatus::PartiallyInstalled);
}

void TInstallationManager::updatePartiallyInstalledPackage(const std::shared_ptr<TPackage>& pPackage,
                                                           const QByteArray& PackageDocument,
                                                           const QByteArray& AssetDocument)
{
    qInfo() << "updatePartiallyInstalledPackage: " << pPackage->name()
            << " Thread: " << QThread::currentThreadId();
    const QString Directory = packageInstallationDirectory(pPackage);
    const auto& pSettings = m_pLauncherFilesystemHelper->launcherSettings();
    // Called after a successful download: unlike markPackageAsPartiallyInstalled, the partial pair
    // is always overwritten, so it now lists the new files.
    if (m_pLauncherFilesystemHelper->fileExists(markerPath(Directory, pSettings->packageFile())))
        moveFullMarkerToPartial(Directory);
    writeMarkerPair(Directory, pSettings->partialPackageFile(), PackageDocument, AssetDocument);
    pPackage->setLocalPackageStatus(ELocalPackageStatus::PartiallyInstalled);
}

void TInstallationManager::markPackageAsFullyInstalled(const std::shared_ptr<TPackage>& pPackage,
                                                       const QByteArray& PackageDocument,
                                                       const QByteArray& AssetDocument)
{
    qInfo() << "markPackageAsFullyInstalled: " << pPackage->name()
            << " Thread: " << QThread::currentThreadId();
    const QString Directory = packageInstallationDirectory(pPackage);
    const auto& pSettings = m_pLauncherFilesystemHelper->launcherSettings();
    // The full marker is written before the partial one goes, so that no moment leaves the
    // directory without a marker; the asset document first, so that the full marker never
    // pairs with another run's assets.
    writeAssetDocument(Directory, AssetDocument);
    writeMarkerFile(markerPath(Directory, pSettings->packageFile()), PackageDocument);
    m_pLauncherFilesystemHelper->removePath(markerPath(Directory, pSettings->partialPackageFile()));
    // The status is set to UpToDate unconditionally; recordVerifiedConfiguration lowers it when
    // the verified version differs from the loaded one.
    pPackage->setLocalPackageStatus(ELocalPackageStatus::UpToDate);
}

void TInstallationManager::recordVerifiedConfiguration(const std::shared_ptr<TPackage>& pPackage,
                                                       const TPackageConfigurationReader& Verified)
{
    markPackageAsFullyInstalled(pPackage, Verified.packageDocument(), Verified.assetDocument());
    // An explicit verification checks the installed version, which need not be the loaded one.
    const TPackageConfigurationReader* pLoaded = loadedConfiguration(pPackage);
    if (pLoaded && Verified.versionText() != pLoaded->versionText())
        pPackage->setLocalPackageStatus(ELocalPackageStatus::UpdateAvailable);
}

// ---- runs ----

bool TInstallationManager::directoryHeldByRun(const QString& Directory) const
{
    // Two package folders can name one directory ("Client" and "client/" on Windows, "a/../b"
    // and "b"); two runs there would scan and write the same files at once.
    const Qt::CaseSensitivity Sensitivity =
#ifdef Q_OS_WIN
        Qt::CaseInsensitive;
#else
        Qt::CaseSensitive;
#endif
    // Both sides are made absolute and cleaned before comparing, so relative and dotted spellings
    // of one directory meet.
    const QString Wanted = QDir::cleanPath(QDir(Directory).absolutePath());
    for (const std::shared_ptr<TPackageInstallation>& pInstallation : m_RunningInstallations)
    {
        const QString Held = QDir::cleanPath(pInstallation->installationDirectory().absolutePath());
        if (Held.compare(Wanted, Sensitivity) == 0)
        {
            qWarning() << "directory already held by the run of " << pInstallation->package()->name() << ": "
                       << Directory << " Thread: " << QThread::currentThreadId();
            return true;
        }
    }
    return false;
}

QFileInfoList TInstallationManager::leftoverTemporaryFiles(const QString& Directory) const
{
    // Both kinds of temporary file are matched: the pending chunk store's and the atomic file
    // writer's.
    const QStringList Patterns = {QString::fromLatin1(TPendingChunkStore::TemporaryFilePattern),
                                  QString::fromLatin1(shared::TAtomicFile::TemporaryFilePattern)};
    // Only the top level of the directory is listed; hidden and system files are included, and the
    // order does not matter.
    return QDir(Directory).entryInfoList(
        Patterns, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
}

void TInstallationManager::removeLeftoverTemporaryFiles(const QString& Directory) const
{
    // A run killed in the middle leaves its temporary files behind; nothing else removes them.
    for (const QFileInfo& Leftover : leftoverTemporaryFiles(Directory))
    {
        qInfo() << "removing leftover " << Leftover.filePath() << " Thread: " << QThread::currentThreadId();
        m_pLauncherFilesystemHelper->removePath(Leftover.filePath());
    }
}

std::shared_ptr<TPackageInstallation>
TInstallationManager::createInstallation(const std::shared_ptr<TPackage>& pPackage,
                                         const QString& InstallationDirectory,
                                         const QString& InstalledVersion, bool Download)
{
    // Dereferenced without a check: both callers return early when loadedConfiguration is null.
    const TPackageConfigurationReader& Loaded = *loadedConfiguration(pPackage);
    std::shared_ptr<TPackageInstallation> pInstallation =
        makeInstallation(pPackage, m_pLauncherFilesystemHelper);
    pInstallation->setInstallationDirectory(QDir(InstallationDirectory));
    pInstallation->setVersionTexts(InstalledVersion, Loaded.versionText());
    pInstallation->setInstallationMode(m_InstallationMode);
    pInstallation->setTargetConfiguration(Loaded);
    // Only download runs connect downloadFinished; a verification-only run ends through
    // verificationFinished alone.
    if (Download)
        connect(pInstallation.get(), &TPackageInstallation::downloadFinished, this,
                &TInstallationManager::onDownloadFinished);
    connect(pInstallation.get(), &TPackageInstallation::verificationFinished, this,
            &TInstallationManager::onVerificationFinished);
    connect(pInstallation.get(), &TPackageInstallation::diskAccessFailed, this,
            &TInstallationManager::onDiskAccessFailed);
    // Registered at once, so runningInstallation and directoryHeldByRun refuse a second run before
    // this one starts.
    m_RunningInstallations.push_back(pInstallation);
    return pInstallation;
}

void TInstallationManager::installOrUpdatePackage(std::shared_ptr<TPackage> pPackage)
{
    if (!pPackage)
        return;
    qInfo() << "installOrUpdatePackage: " << pPackage->name() << " Thread: " << QThread::currentThreadId();
    const TPackageConfigurationReader* pLoaded = loadedConfiguration(pPackage);
    // A second run for the same package, or a package with no configuration for this platform, is
    // ignored.
    if (runningInstallation(pPackage->name()) || !pLoaded)
        return;
    const QString Directory = packageInstallationDirectory(pPackage);
    if (directoryHeldByRun(Directory))
        return;
    const TPackageConfigurationReader Installed =
        readPackageConfigurationFromInstallationDirectory(Directory);
    // A copy, so that the callback below carries its own documents by value.
    const TPackageConfigurationReader New = *pLoaded;
    // The fast scan is used only when the settings allow it and the disk holds a valid full marker
    // that computeLocalPackageStatus rates UpdateAvailable.
    const bool FastScan = m_pLauncherFilesystemHelper->launcherSettings()->fastScan() &&
                          computeLocalPackageStatus(pPackage) == ELocalPackageStatus::UpdateAvailable;
    const std::shared_ptr<TPackageInstallation> pInstallation =
        createInstallation(pPackage, Directory, Installed.versionText(), true);
    // Nothing on disk changes before the run is known to fit: a run refused for its size leaves
    // the markers, and with them the status, as they were.
    quint64 LeftoverBytes = 0;
    // The leftover files' sizes are summed, with negative sizes counted as 0, and handed to
    // setBeforeChanges together with the callback.
    for (const QFileInfo& Leftover : leftoverTemporaryFiles(Directory))
        LeftoverBytes += quint64(std::max<qint64>(0, Leftover.size()));
    // The QPointer lets the callback notice a manager destroyed before the run reaches its
    // changes. It then throws instead of touching a dead object.
    const QPointer<TInstallationManager> pThis(this);
    pInstallation->setBeforeChanges(
        [pThis, pPackage, Directory, New]
        {
            if (!pThis)
                throw std::runtime_error("The installation was abandoned before it changed anything.");
            pThis->removeLeftoverTemporaryFiles(Directory);
            pThis->markPackageAsPartiallyInstalled(pPackage, New.packageDocument(), New.assetDocument());
        },
        LeftoverBytes);
    emit installationOrUpdateStarted(*pInstallation);
    // The scan starts after installationOrUpdateStarted, so listeners have seen the run before any
    // progress arrives.
    pInstallation->startRequiredChangesComputation(New, Installed, FastScan);
}

void TInstallationManager::verifyPackage(std::shared_ptr<TPackage> pPackage)
{
    if (!pPackage)
        return;
    qInfo() << "verifyPackage: " << pPackage->name() << " Thread: " << QThread::currentThreadId();
    const TPackageConfigurationReader* pLoaded = loadedConfiguration(pPackage);
    if (runningInstallation(pPackage->name()) || !pLoaded)
        return;
    const QString Directory = packageInstallationDirectory(pPackage);
    if (directoryHeldByRun(Directory))
        return;
    // Unlike an install, a verification changes the disk at once: leftovers are removed and the
    // markers turned partial before the run starts.
    removeLeftoverTemporaryFiles(Directory);
    const TPackageConfigurationReader Installed =
        readPackageConfigurationFromInstallationDirectory(Directory);
    markPackageAsPartiallyInstalled(pPackage, pLoaded->packageDocument(), pLoaded->assetDocument());
    const std::shared_ptr<TPackageInstallation> pInstallation =
        createInstallation(pPackage, Directory, Installed.versionText(), false);
    // Only the documents that were checked may become the full marker.
    pInstallation->setTargetConfiguration(Installed);
    emit installationOrUpdateStarted(*pInstallation);
    pInstallation->startVerification(Installed, true);
}

void TInstallationManager::onDiskAccessFailed(QString ErrorMessage)
{
    emit diskAccessFailed(ErrorMessage);
}

void TInstallationManager::onDownloadFinished(std::shared_ptr<TPackage> PackageBeingInstalled)
{
    qInfo() << "onDownloadFinished: " << PackageBeingInstalled->name()
            << " Thread: " << QThread::currentThreadId();
    const std::shared_ptr<TPackageInstallation> pInstallation =
        runningInstallation(PackageBeingInstalled->name());
    if (!pInstallation)
        return;
    qInfo() << "onDownloadFinished found: " << PackageBeingInstalled->name()
            << " InstallationsInProgress: " << m_RunningInstallations.size()
            << " Thread: " << QThread::currentThreadId();
    // On success, the partial pair is rewritten with the run's target documents and read back as
    // Local, and verification starts on it. The run stays registered until verification ends. A
    // failure or disk error ends the run here.
    if (pInstallation->success())
    {
        try
        {
            const TPackageConfigurationReader& New = pInstallation->targetConfiguration();
            updatePartiallyInstalledPackage(PackageBeingInstalled, New.packageDocument(),
                                            New.assetDocument());
            const TPackageConfigurationReader Local = readPackageConfigurationFromInstallationDirectory(
                packageInstallationDirectory(PackageBeingInstalled));
            qInfo() << "onDownloadFinished LocalConfiguration: " << Local.files().size()
                    << " Thread: " << QThread::currentThreadId();
            sendFunnelEvent(DownloadedStep, DownloadedOnceKey);
            pInstallation->startVerification(Local, false);
            return;
        }
        catch (const std::runtime_error& Error)
        {
            // The exception text is converted with fromLocal8Bit and reported, and the run is then
            // finished as if it had failed.
            emit diskAccessFailed(QString::fromLocal8Bit(Error.what()));
        }
    }
    finishInstallation(pInstallation);
}

void TInstallationManager::onVerificationFinished(std::shared_ptr<TPackage> PackageBeingInstalled)
{
    qInfo() << "onVerificationFinished: " << PackageBeingInstalled->name()
            << " Thread: " << QThread::currentThreadId();
    const std::shared_ptr<TPackageInstallation> pInstallation =
        runningInstallation(PackageBeingInstalled->name());
    if (!pInstallation)
        return;
    qInfo() << "onVerificationFinished found package: " << PackageBeingInstalled->name()
            << " without error: " << pInstallation->success() << " Thread: " << QThread::currentThreadId();
    const QString Directory = packageInstallationDirectory(PackageBeingInstalled);
    // Read before the run is finished, while the package's directory is known to this run.
    if (pInstallation->success())
    {
        try
        {
            recordVerifiedConfiguration(PackageBeingInstalled, pInstallation->targetConfiguration());
            sendFunnelEvent(VerifiedStep, VerifiedOnceKey);
        }
        catch (const std::runtime_error& Error)
        {
            emit diskAccessFailed(QString::fromLocal8Bit(Error.what()));
        }
    }
    // Set after both successful and failed verifications.
    PackageBeingInstalled->setUpToDateConfirmed(true);
    if (pInstallation->success())
        copyAccountGroupFile(Directory);
    finishInstallation(pInstallation);
}

void TInstallationManager::copyAccountGroupFile(const QString& InstallationDirectory)
{
    try
    {
        // Without an account group file there is nothing to copy, and this is not an error.
        if (!m_pLauncherFilesystemHelper->accountGroupFileExists())
            return;
        const QString Target =
            m_pLauncherFilesystemHelper->joinPaths({QDir(InstallationDirectory).absolutePath(),
                                                    m_pLauncherFilesystemHelper->accountGroupTargetPath()});
        // The copy cannot create the client's settings folder, and a fresh installation may not
        // have it yet.
        m_pLauncherFilesystemHelper->createDirectory(QFileInfo(Target).absolutePath());
        m_pLauncherFilesystemHelper->copyFile(m_pLauncherFilesystemHelper->accountGroupFilePath(), Target);
    }
    catch (const std::runtime_error& Error)
    {
        emit diskAccessFailed(QString::fromLocal8Bit(Error.what()));
    }
}

void TInstallationManager::finishInstallation(const std::shared_ptr<TPackageInstallation>& pInstallation)
{
    // Emitted while the run is still registered, so listeners can still find it through
    // runningInstallation.
    emit installationOrUpdateFinished(*pInstallation);
    // Only diskAccessFailed is disconnected; the other connections end with the object, since the
    // deleter schedules deleteLater once the last owner lets go.
    disconnect(pInstallation.get(), &TPackageInstallation::diskAccessFailed, this,
               &TInstallationManager::onDiskAccessFailed);
    // Erasing may drop the last shared owner, which queues the installation's deletion through
    // deleteLater.
    m_RunningInstallations.erase(
        std::remove(m_RunningInstallations.begin(), m_RunningInstallations.end(), pInstallation),
        m_RunningInstallations.end());
    // The signal is sent only when this removal empties the list of running installations.
    if (m_RunningInstallations.empty())
        emit allStartedUpdatesFinished();
}

void TInstallationManager::sendFunnelEvent(const QString& Step, const QString& OnceKey) const
{
    // The sender is optional; without one, funnel events are dropped.
    if (m_FunnelEventSender)
        m_FunnelEventSender(Step, OnceKey);
}

} // namespace orvik::launcher
