/*
 * Runs the launcher from start to exit as a chain of signal handlers. The constructor wires the
 * configuration handler and the self-updater, and startLoadingConfiguration requests the main
 * configuration. Its arrival starts the hardware survey and the package configuration downloads,
 * whose end either starts a self-update and restart or reaches onLauncherReadyForAction. That step
 * builds a new installation manager, takes the FORCE_PATCH requests, and lets the command line
 * choose first-launch installs, patching, starting the default package or just the window.
 * Starting a client hands the end to a 200 ms poll; m_bEnding, set by endWithExitCode, makes the
 * later handlers return at once.
 */
#include "launcher/launcherapplication.h"

#include "launcher/clientstarter.h"
#include "launcher/engine/accountgroupkey.h"
#include "launcher/engine/cloudflarecdntrace.h"
#include "launcher/engine/installationmanager.h"
#include "launcher/engine/launcherconfigurationhandler.h"
#include "launcher/engine/launcherconfigurationreader.h"
#include "launcher/engine/launcherfilesystemhelper.h"
#include "launcher/engine/launcherselfupdater.h"
#include "launcher/engine/launchersettings.h"
#include "launcher/engine/package.h"
#include "launcher/engine/packagebuild.h"
#include "launcher/engine/packageconfigurationreader.h"
#include "launcher/funneleventsender.h"
#include "launcher/launchermainwindow.h"
#include "launcher/launchermessagebox.h"
#include "launcher/testbuttonpresser.h"
#include "launcher/translationmanager.h"
#include "shared/downloadpool.h"
#include "shared/jsondocumenthttppostsender.h"
#include "shared/namedfilemapping.h"
#include "shared/qnetworkaccessmanagerwrapper.h"
#include "systemsurvey/systemsurveyasjsondocumentcreator.h"
#include "systemsurvey/systemsurveycreator.h"
#include "systemsurvey/systemsurveytojsonconverter.h"
#include "systemsurvey/systemsurveyuploader.h"
#include "systemsurvey/systemsurveyvalueretriever.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QPixmap>
#include <QProcess>
#include <QSplashScreen>
#include <QThread>

#include <algorithm>
#include <stdexcept>

namespace orvik::launcher
{

namespace
{
// Set by the constructor and cleared by the destructor only while it still points to that object;
// the static funnel callback reaches the application only through it.
TLauncherApplication* g_pApplication = nullptr;
} // namespace

TLauncherApplication* TLauncherApplication::instance()
{
    return g_pApplication;
}

// The initializers of m_pCdnTrace and m_pConfigurationHandler read m_pFilesystemHelper and
// m_pDownloadPool, so those two members must be declared before them in the class.
TLauncherApplication::TLauncherApplication(int& argc, char** argv)
    : QApplication(argc, argv), m_pDownloadPool(createDownloadPool()),
      m_pFilesystemHelper(std::make_shared<TLauncherFilesystemHelper>()),
      m_pTranslationManager(std::make_shared<TTranslationManager>()),
      m_pCdnTrace(std::make_shared<TCloudflareCdnTrace>(
          m_pFilesystemHelper->launcherSettings()->cdnDiagnosticsTraceUrl(), m_pDownloadPool)),
      m_pConfigurationHandler(
          std::make_unique<TLauncherConfigurationHandler>(m_pDownloadPool, m_pFilesystemHelper)),
      m_pSelfUpdater(std::make_unique<TLauncherSelfUpdater>(m_pFilesystemHelper)),
      m_pLauncherPresenceMarker(
          std::make_unique<shared::TNamedFileMapping>(shared::LauncherPresenceMappingName, true)),
      m_FunnelSettingsKey(QStringLiteral("FunnelUuid"))
{
    g_pApplication = this;
    m_LauncherExecutablePath = applicationFilePath();
    // The updater takes a plain function, not an object; the static sendFunnelEvent finds this
    // instance through instance() when it is called.
    m_pSelfUpdater->setFunnelEventSender(&TLauncherApplication::sendFunnelEvent);

    loadTranslation();

    // A default-constructed QSettings, as the funnel sender uses for its identifier and once-only
    // flags, is located by these names, so they must be set before any event is sent.
    setApplicationName(QStringLiteral("Vestra Online"));
    setApplicationDisplayName(QStringLiteral("Vestra Online"));
    setOrganizationName(QStringLiteral("Quellin GmbH"));
    setOrganizationDomain(QStringLiteral("quellin.net"));

    // When the configuration has not settled within the configured wait, the default splash
    // appears; showSplashScreen and hideSplashScreen both stop this timer, so it fires at most
    // once per start.
    m_SplashTimer.setSingleShot(true);
    m_SplashTimer.setInterval(m_pFilesystemHelper->launcherSettings()->waitNotificationTimeout());
    QObject::connect(&m_SplashTimer, &QTimer::timeout, this,
                     [this] { showSplashScreen(ESplashScreenKind::Default); });

    readAccountGroupKey();

    // Repeats every 200 ms, but only startPackageAndExit starts it, and each of the three outcomes
    // in onClientStartPoll stops it.
    m_ClientStartPollTimer.setSingleShot(false);
    m_ClientStartPollTimer.setInterval(200);
    QObject::connect(&m_ClientStartPollTimer, &QTimer::timeout, this, [this] { onClientStartPoll(); });
    connectConfigurationHandler();
    connectSelfUpdater();

    // Parsed last; its results are first read once the package configurations have finished
    // downloading.
    m_CommandLine.parse(arguments());
}

// The window is reset before the installation manager because it was given the manager's raw
// pointer; the global is cleared only if no other application has taken it over.
TLauncherApplication::~TLauncherApplication()
{
    delete m_pSplashScreen;
    m_pSplashScreen = nullptr;
    m_pMainWindow.reset();
    m_pHardwareSurveyUploader.reset();
    m_pInstallationManager.reset();
    m_pSelfUpdater.reset();
    m_pConfigurationHandler.reset();
    if (g_pApplication == this)
        g_pApplication = nullptr;
}

std::shared_ptr<shared::TDownloadPool> TLauncherApplication::createDownloadPool()
{
    // One manager for the application: its connections are reused for the configuration
    // documents, the hints and the CDN trace.
    auto pManagerWrapper =
        std::make_shared<shared::QNetworkAccessManagerWrapper>(std::make_shared<QNetworkAccessManager>());
    return std::make_shared<shared::TDownloadPool>(6, std::move(pManagerWrapper), nullptr, true);
}

void TLauncherApplication::connectConfigurationHandler()
{
    TLauncherConfigurationHandler* pHandler = m_pConfigurationHandler.get();
    QObject::connect(pHandler, &TLauncherConfigurationHandler::mainConfigurationLoaded, this,
                     &TLauncherApplication::onMainConfigurationLoaded);
    QObject::connect(pHandler, &TLauncherConfigurationHandler::mainConfigurationDownloadFailed, this,
                     &TLauncherApplication::onMainConfigurationDownloadFailed);
    QObject::connect(pHandler, &TLauncherConfigurationHandler::diskAccessFailed, this,
                     &TLauncherApplication::onDiskAccessError);
    QObject::connect(pHandler, &TLauncherConfigurationHandler::packageConfigurationDownloadsFinished, this,
                     &TLauncherApplication::onPackageConfigurationDownloadsFinished);
}

void TLauncherApplication::connectSelfUpdater()
{
    TLauncherSelfUpdater* pUpdater = m_pSelfUpdater.get();
    QObject::connect(pUpdater, &TLauncherSelfUpdater::updateDownloadFinishedAndRestartRequired, this,
                     &TLauncherApplication::restartAfterSelfUpdate);
    QObject::connect(pUpdater, &TLauncherSelfUpdater::updateFailed, this,
                     &TLauncherApplication::onLauncherReadyForAction);
    QObject::connect(pUpdater, &TLauncherSelfUpdater::diskAccessFailed, this,
                     &TLauncherApplication::onDiskAccessError);
}

void TLauncherApplication::connectInstallationManager()
{
    TInstallationManager* pManager = m_pInstallationManager.get();
    QObject::connect(pManager, &TInstallationManager::allStartedUpdatesFinished, this,
                     &TLauncherApplication::onAllStartedUpdatesFinished);
    QObject::connect(pManager, &TInstallationManager::diskAccessFailed, this,
                     &TLauncherApplication::onDiskAccessError);
    QObject::connect(pManager, &TInstallationManager::installationOrUpdateFinished, this,
                     [this](const TPackageInstallation& Installation)
                     { onInstallationOrUpdateFinished(Installation); });
}

// The flag is set before exit() because exit only ends the event loop once control returns there;
// every handler that still runs checks m_bEnding and does nothing.
void TLauncherApplication::endWithExitCode(int ExitCode)
{
    m_bEnding = true;
    m_ExitCode = ExitCode;
    exit(ExitCode);
}

void TLauncherApplication::loadTranslation()
{
    m_pTranslationManager->load(QStringLiteral("launcher.en"), applicationDirPath());
}

// The key read from the account group file is sent with each funnel event.
void TLauncherApplication::readAccountGroupKey()
{
    m_AccountGroupKey = orvik::launcher::accountGroupKey(m_pFilesystemHelper->readAccountGroupFile());
}

void TLauncherApplication::startLoadingConfiguration()
{
    qInfo() << "load configuration"
            << " Thread: " << QThread::currentThreadId();
    m_pConfigurationHandler->setFromLocalCopy(false);
    m_pConfigurationHandler->errorTimer().start();
    // Before the request: a start that settles at once (the local copy, a refused URL) reaches a
    // splash, the window or the end synchronously, and each of those stops the timer again. A
    // timer started afterwards would put the default splash over the window and keep Qt from
    // ending when the window is closed.
    m_SplashTimer.start();
    m_pDownloadPool->enqueueDownload(m_pConfigurationHandler->mainConfigurationUrl());
}

// An earlier splash is closed and events are processed so it disappears before the new one is
// shown; stopping the timer keeps the default splash from later covering, for example, the
// updating or launching one.
void TLauncherApplication::showSplashScreen(ESplashScreenKind Kind)
{
    if (m_pSplashScreen)
    {
        m_pSplashScreen->close();
        processEvents();
    }
    QString Image;
    switch (Kind)
    {
    case ESplashScreenKind::Default:
        Image = QStringLiteral(":/images/launcher/LauncherLogo_QT.png");
        break;
    case ESplashScreenKind::UpdatingLauncher:
        Image = QStringLiteral(":/images/launcher/LauncherLogo_UpdatingLauncher.png");
        break;
    case ESplashScreenKind::LaunchingClient:
        Image = QStringLiteral(":/images/launcher/VestraLogo_LaunchingClient.png");
        break;
    }
    // Deleting a null pointer does nothing, so the first splash needs no special case.
    delete m_pSplashScreen;
    m_pSplashScreen = new QSplashScreen(QPixmap(Image));
    m_pSplashScreen->show();
    processEvents();
    m_SplashTimer.stop();
}

// Static so it matches the callback the updater and the installation manager take. Before the main
// configuration is loaded the address is an empty QUrl, and send then posts nothing and marks no
// step as reported.
void TLauncherApplication::sendFunnelEvent(const QString& Step, const QString& OnceOnlyKey)
{
    TLauncherApplication* pApplication = instance();
    if (!pApplication)
        return;
    const std::shared_ptr<TLauncherConfigurationReader>& pConfiguration =
        pApplication->m_pConfigurationHandler->mainConfiguration();
    // A temporary sender per event; its network objects are parented to the application, so they
    // outlive this call until their reply is in.
    TFunnelEventSender(pApplication, pApplication->funnelSettingsKey())
        .send(Step, OnceOnlyKey, pApplication->accountGroupKey(),
              pConfiguration ? pConfiguration->funnelUrl() : QUrl());
}

// Builds the chain value retriever, survey creator, JSON document creator and HTTP post sender.
// The uploader is kept as a member so it outlives this call; a second call would replace, and so
// destroy, the previous one.
void TLauncherApplication::startHardwareSurvey()
{
    const std::shared_ptr<TLauncherConfigurationReader>& pConfiguration =
        m_pConfigurationHandler->mainConfiguration();
    // No address, no survey: nothing about the machine is collected then.
    if (!pConfiguration || !pConfiguration->hardwareSurveyUrl().isValid() ||
        pConfiguration->hardwareSurveyUrl().isEmpty())
        return;
    auto pCreator = std::make_shared<systemsurvey::TSystemSurveyCreator>(
        std::make_shared<systemsurvey::TSystemSurveyValueRetriever>());
    auto pDocumentCreator = std::make_shared<systemsurvey::TSystemSurveyAsJsonDocumentCreator>(
        pCreator, std::make_shared<systemsurvey::TSystemSurveyToJsonConverter>());
    m_pHardwareSurveyUploader = std::make_unique<systemsurvey::TSystemSurveyUploader>(
        pConfiguration->hardwareSurveyUrl(), pDocumentCreator,
        std::make_shared<shared::TJsonDocumentHttpPostSender>());
    m_pHardwareSurveyUploader->uploadSurvey();
}

void TLauncherApplication::hideSplashScreen()
{
    m_SplashTimer.stop();
    if (m_pSplashScreen)
        m_pSplashScreen->hide();
}

// The main configuration is required: without it there is no package list, so the launcher
// explains and ends with 1.
void TLauncherApplication::onMainConfigurationDownloadFailed()
{
    if (m_bEnding)
        return;
    hideSplashScreen();
    TLauncherMessageBox::show(
        QMessageBox::Information, QStringLiteral("Vestra Online cannot be started"),
        QStringLiteral("Vestra Online is currently down for maintenance. Please try again later."),
        QMessageBox::Close);
    endWithExitCode(1);
}

// Each runtime_error caught in this file ends here: one dialog, then exit code 1; the m_bEnding
// check keeps a second error from stacking another dialog.
void TLauncherApplication::onDiskAccessError(const QString& ErrorMessage)
{
    if (m_bEnding)
        return;
    hideSplashScreen();
    TLauncherMessageBox::show(QMessageBox::Critical, QStringLiteral("Vestra Online cannot start"),
                              QStringLiteral("A critical error occurred while accessing a file:\n") +
                                  ErrorMessage + QStringLiteral("\nPlease reinstall Launcher."),
                              QMessageBox::Ok);
    endWithExitCode(1);
}

void TLauncherApplication::onMainConfigurationLoaded()
{
    // The handler emits diskAccessFailed and then still reports the configuration loaded when only
    // writing the local copy failed; the launcher is ending by then.
    if (m_bEnding)
        return;
    startHardwareSurvey();
    // The package configurations come next; their completion is reported by
    // packageConfigurationDownloadsFinished.
    m_pConfigurationHandler->downloadPackageConfigurations();
}

void TLauncherApplication::onPackageConfigurationDownloadsFinished()
{
    if (m_bEnding)
        return;
    try
    {
        // restartAfterSelfUpdate passes --skip-selfupdate to the relaunched process, which this
        // check reads through the command line so the restarted launcher does not compare versions
        // again.
        if (!m_CommandLine.isSkipSelfUpdate())
        {
            const std::shared_ptr<TLauncherConfigurationReader>& pConfiguration =
                m_pConfigurationHandler->mainConfiguration();
            const std::shared_ptr<TPackage> pLauncherPackage =
                pConfiguration ? pConfiguration->launcherPackage() : nullptr;
            // Only a usable configuration can update the launcher: an invalid one lists no files.
            const TPackageConfigurationReader* pLauncherConfiguration =
                pLauncherPackage ? pLauncherPackage->packageConfigurationForThisPlatform() : nullptr;
            if (pLauncherConfiguration)
            {
                const QString PackageVersion = pLauncherConfiguration->packageVersion().isEmpty()
                                                   ? QStringLiteral("?")
                                                   : pLauncherConfiguration->packageVersion();
                if (PackageVersion != LauncherVersion)
                {
                    qInfo() << "Launcher package version" << PackageVersion << "differs from"
                            << LauncherVersion << " Thread: " << QThread::currentThreadId();
                    m_pSelfUpdater->startSelfUpdate(pLauncherPackage);
                    showSplashScreen(ESplashScreenKind::UpdatingLauncher);
                    return;
                }
            }
        }
        // Reached when the check is skipped, no launcher configuration is usable or the versions
        // match; a ".old" launcher is cleaned up only then, never while an update is running.
        m_pSelfUpdater->cleanupOldLauncherVersion();
        onLauncherReadyForAction();
    }
    catch (const std::runtime_error& Error)
    {
        onDiskAccessError(QString::fromUtf8(Error.what()));
    }
}

// Also connected to updateFailed, so a failed self-update continues with the running launcher.
void TLauncherApplication::onLauncherReadyForAction()
{
    if (m_bEnding)
        return;
    try
    {
        qInfo() << "onLauncherReadyForAction"
                << " Thread: " << QThread::currentThreadId();
        // A window made for an earlier manager would keep its pointer; there is only ever one.
        m_pMainWindow.reset();
        // A new manager on every call, given the current main configuration;
        // connectInstallationManager wires this one, and the old manager's connections go with it.
        m_pInstallationManager = std::make_unique<TInstallationManager>(
            m_pConfigurationHandler->mainConfiguration(), m_pFilesystemHelper);
        m_pInstallationManager->setFunnelEventSender(&TLauncherApplication::sendFunnelEvent);
        // Taking the requests deletes their marker files, so each FORCE_PATCH request is acted on
        // by one start only.
        const std::vector<std::shared_ptr<TPackage>> ForcedPatches = takeForcedPatches();
        connectInstallationManager();
        hideSplashScreen();

        const std::shared_ptr<TPackage> pDefault = defaultPackage();
        const bool DefaultUpToDate =
            pDefault && pDefault->localPackageStatus() == ELocalPackageStatus::UpToDate;
        // The command line chooses with two facts: whether any forced patch was found and whether
        // the default package is already up to date.
        switch (m_CommandLine.readyAction(!ForcedPatches.empty(), DefaultUpToDate))
        {
        case TLauncherCommandLine::EReadyAction::FirstLaunch:
            showMainWindow();
            startFirstLaunchInstallations();
            break;
        case TLauncherCommandLine::EReadyAction::Patch:
            startPatchInstallations(ForcedPatches);
            break;
        case TLauncherCommandLine::EReadyAction::StartDefaultPackage:
            startPackageAndExit(pDefault);
            break;
        case TLauncherCommandLine::EReadyAction::ShowMainWindow:
            showMainWindow();
            break;
        }
    }
    catch (const std::runtime_error& Error)
    {
        onDiskAccessError(QString::fromUtf8(Error.what()));
    }
}

// Collects every package whose folder holds a FORCE_PATCH file and deletes that file. Example:
// with packages directory P and a package folder named client, P/client/FORCE_PATCH puts that
// package in the list. The packages directory is created first; a missing configuration yields an
// empty list.
std::vector<std::shared_ptr<TPackage>> TLauncherApplication::takeForcedPatches()
{
    std::vector<std::shared_ptr<TPackage>> Forced;
    const auto& pConfiguration = m_pConfigurationHandler->mainConfiguration();
    if (!pConfiguration)
        return Forced;
    const QString PackagesDirectory = m_pFilesystemHelper->packagesDirectory();
    m_pFilesystemHelper->createDirectory(PackagesDirectory);
    for (const std::shared_ptr<TPackage>& pPackage : pConfiguration->packagesWithLoadedConfiguration())
    {
        const QString Folder =
            m_pFilesystemHelper->resolvePathInsideDirectory(PackagesDirectory, pPackage->directoryName());
        const QString Request = m_pFilesystemHelper->joinPaths({Folder, QStringLiteral("FORCE_PATCH")});
        if (!m_pFilesystemHelper->fileExists(Request))
            continue;
        qInfo() << "FORCE_PATCH found for" << pPackage->name() << " Thread: " << QThread::currentThreadId();
        m_pFilesystemHelper->deleteFile(Request);
        Forced.push_back(pPackage);
    }
    return Forced;
}

// Installs every package marked for automatic installation and makes the first of them the
// default. Example: A (not automatic), B, C gives installs of B and C with B as the default, also
// shown as such in the window.
void TLauncherApplication::startFirstLaunchInstallations()
{
    bool First = true;
    for (const std::shared_ptr<TPackage>& pPackage : m_pInstallationManager->packages())
    {
        if (!pPackage->installAutomatically())
            continue;
        m_pInstallationManager->installOrUpdatePackage(pPackage);
        if (!First)
            continue;
        First = false;
        m_pInstallationManager->setDefaultPackage(pPackage);
        if (m_pMainWindow)
            m_pMainWindow->setDefault(pPackage, true);
    }
}

// Taken by value so the command-line patch package can be appended without touching the caller's
// list; it is appended only when not already forced, so no package is installed twice.
void TLauncherApplication::startPatchInstallations(std::vector<std::shared_ptr<TPackage>> Packages)
{
    const std::shared_ptr<TPackage> pPatch = patchPackage();
    showMainWindow();
    if (pPatch && std::find(Packages.begin(), Packages.end(), pPatch) == Packages.end())
        Packages.push_back(pPatch);
    // Neither a forced patch nor a package matching the patch executable: the message is parented
    // to the window shown above and nothing is installed.
    if (Packages.empty())
    {
        TLauncherMessageBox::show(
            QMessageBox::Information, QStringLiteral("Client patching failed"),
            QStringLiteral(
                "Could not determine patch information. Your client might no longer be supported."),
            QMessageBox::Ok, m_pMainWindow.get());
        return;
    }
    for (const std::shared_ptr<TPackage>& pPackage : Packages)
        m_pInstallationManager->installOrUpdatePackage(pPackage);
}

// The first package reporting itself as default, or null before the installation manager exists.
std::shared_ptr<TPackage> TLauncherApplication::defaultPackage() const
{
    if (!m_pInstallationManager)
        return nullptr;
    for (const std::shared_ptr<TPackage>& pPackage : m_pInstallationManager->packages())
        if (pPackage->isDefault())
            return pPackage;
    return nullptr;
}

// Null unless the command line requests a patch; the lookup compares executable paths, so the
// requested path is made absolute first.
std::shared_ptr<TPackage> TLauncherApplication::patchPackage() const
{
    if (!m_pInstallationManager || !m_CommandLine.isPatchRequested())
        return nullptr;
    // A relative path names a file from where the launcher was started, as a shell would read it.
    const QString Path = QFileInfo(m_CommandLine.patchExecutable()).absoluteFilePath();
    return m_pInstallationManager->packageByExecutablePath(Path);
}

// One failed run in the current batch blocks every automatic start until
// onAllStartedUpdatesFinished resets the flag.
bool TLauncherApplication::isReadyToStart(const std::shared_ptr<TPackage>& pPackage) const
{
    return pPackage && !m_bAnyRunFailed && pPackage->localPackageStatus() == ELocalPackageStatus::UpToDate;
}

void TLauncherApplication::onInstallationOrUpdateFinished(const TPackageInstallation& Installation)
{
    // A run that failed has its dialog in the window; starting a client over it would hide it.
    if (!Installation.success())
        m_bAnyRunFailed = true;
}

// After a batch of installations finishes, the configuration may forbid autostart; otherwise a
// first launch starts its default package, else the patch package is started when it is ready.
void TLauncherApplication::onAllStartedUpdatesFinished()
{
    if (m_bEnding)
        return;
    qInfo() << "onAllStartedUpdatesFinished"
            << " Thread: " << QThread::currentThreadId();
    // Copied for the log below; the member is reset at the end so the next batch starts without
    // failures.
    const bool AnyRunFailed = m_bAnyRunFailed;
    try
    {
        const auto& pConfiguration = m_pConfigurationHandler->mainConfiguration();
        if (pConfiguration && pConfiguration->preventDefaultAutostart())
        {
            // This return skips the reset at the end, so it is done here.
            m_bAnyRunFailed = false;
            return;
        }
        if (m_CommandLine.isFirstLaunch())
        {
            const std::shared_ptr<TPackage> pDefault = defaultPackage();
            if (isReadyToStart(pDefault))
            {
                // No reset is needed before this return: isReadyToStart only passes while
                // m_bAnyRunFailed is false.
                startPackageAndExit(pDefault);
                return;
            }
        }
        const std::shared_ptr<TPackage> pPatch = patchPackage();
        if (isReadyToStart(pPatch))
            startPackageAndExit(pPatch);
        else if (AnyRunFailed)
            qInfo() << "onAllStartedUpdatesFinished: a run failed, no client is started"
                    << " Thread: " << QThread::currentThreadId();
    }
    catch (const std::runtime_error& Error)
    {
        onDiskAccessError(QString::fromUtf8(Error.what()));
    }
    m_bAnyRunFailed = false;
}

// Shows the existing window, or builds one when both the main configuration and the installation
// manager exist; otherwise nothing appears. Hints, when their address is valid, are downloaded
// through the shared pool and reach the window through the configuration handler's
// hintsAreaDataReceived.
void TLauncherApplication::showMainWindow()
{
    if (m_pMainWindow)
    {
        m_pMainWindow->show();
        return;
    }
    const auto& pConfiguration = m_pConfigurationHandler->mainConfiguration();
    if (!pConfiguration || !m_pInstallationManager)
        return;
    m_pMainWindow = std::make_unique<TLauncherMainWindow>(
        pConfiguration->packagesWithLoadedConfiguration(), m_pInstallationManager.get(),
        pConfiguration->showPackageNames(), m_pDownloadPool, m_pCdnTrace, pConfiguration);
    if (pConfiguration->hintsUrl().isValid())
        m_pDownloadPool->enqueueDownload(pConfiguration->hintsUrl());
    TLauncherMainWindow* pWindow = m_pMainWindow.get();
    QObject::connect(m_pConfigurationHandler.get(), &TLauncherConfigurationHandler::hintsAreaDataReceived,
                     pWindow, &TLauncherMainWindow::setHints);
    QObject::connect(pWindow, &TLauncherMainWindow::defaultChanged, this,
                     [this](std::shared_ptr<TPackage> pPackage, bool IsDefault)
                     { onDefaultChanged(std::move(pPackage), IsDefault); });
    QObject::connect(pWindow, &TLauncherMainWindow::clientPackageButtonClicked, this,
                     [this](std::shared_ptr<TPackage> pPackage)
                     { onClientStartOrInstallTriggeredFromUI(std::move(pPackage)); });
    QObject::connect(pWindow, &TLauncherMainWindow::clientPackageVerifyButtonClicked, this,
                     [this](std::shared_ptr<TPackage> pPackage)
                     { onClientVerifyTriggeredFromUI(std::move(pPackage)); });
    pWindow->show();
    qInfo() << "showMainWindow"
            << " Thread: " << QThread::currentThreadId();
    TTestButtonPresser::attach(pWindow, m_pInstallationManager.get());
}

// Play or install from the window. An up-to-date package is started; a package that needs
// installing or updating is refused while a client runs, except the launcher package itself; an
// unknown status does nothing.
void TLauncherApplication::onClientStartOrInstallTriggeredFromUI(std::shared_ptr<TPackage> pPackage)
{
    if (m_bEnding || !pPackage || !m_pInstallationManager)
        return;
    qInfo() << "onClientStartOrInstallTriggeredFromUI " << pPackage->name()
            << " Thread: " << QThread::currentThreadId();
    try
    {
        switch (pPackage->localPackageStatus())
        {
        case ELocalPackageStatus::UpToDate:
            startPackageAndExit(pPackage);
            break;
        case ELocalPackageStatus::NotInstalled:
        case ELocalPackageStatus::PartiallyInstalled:
        case ELocalPackageStatus::UpdateAvailable:
            if (!pPackage->isLauncherPackage() && TClientStarter::isClientRunning())
            {
                hideSplashScreen();
                TLauncherMessageBox::show(
                    QMessageBox::Warning, QStringLiteral("Vestra Online update failed"),
                    QStringLiteral("Cannot update. The client is still running. Please close the client and "
                                   "try again."),
                    QMessageBox::Ok);
                return;
            }
            m_pInstallationManager->installOrUpdatePackage(pPackage);
            break;
        case ELocalPackageStatus::Unknown:
            break;
        }
    }
    catch (const std::runtime_error& Error)
    {
        onDiskAccessError(QString::fromUtf8(Error.what()));
    }
}

// Verification is offered only for an up-to-date package; a press on any other status is ignored.
void TLauncherApplication::onClientVerifyTriggeredFromUI(std::shared_ptr<TPackage> pPackage)
{
    if (m_bEnding || !pPackage || !m_pInstallationManager)
        return;
    qInfo() << "onClientVerifyTriggeredFromUI " << pPackage->name()
            << " Thread: " << QThread::currentThreadId();
    try
    {
        if (pPackage->localPackageStatus() == ELocalPackageStatus::UpToDate)
            m_pInstallationManager->verifyPackage(pPackage);
    }
    catch (const std::runtime_error& Error)
    {
        onDiskAccessError(QString::fromUtf8(Error.what()));
    }
}

// Setting a package as default goes to the manager; clearing one clears every default, not just
// that package.
void TLauncherApplication::onDefaultChanged(std::shared_ptr<TPackage> pPackage, bool IsDefault)
{
    if (m_bEnding || !m_pInstallationManager)
        return;
    try
    {
        if (IsDefault)
            m_pInstallationManager->setDefaultPackage(std::move(pPackage));
        else
            m_pInstallationManager->clearDefaultPackages();
    }
    catch (const std::runtime_error& Error)
    {
        onDiskAccessError(QString::fromUtf8(Error.what()));
    }
}

// Starts a new launcher with the same arguments and working directory and ends this one with 0, or
// with 1 when the start fails.
void TLauncherApplication::restartAfterSelfUpdate()
{
    if (m_bEnding)
        return;
    // The first argument is the program itself; passed on, it would pile up with every relaunch.
    QStringList Arguments = arguments().mid(1);
    const QString SkipSelfUpdate = QStringLiteral("--%1").arg(QStringLiteral("skip-selfupdate"));
    // Added once only. Example: arguments [launcher, --foo] become [--foo, --skip-selfupdate]; a
    // later relaunch with those keeps one flag.
    if (!Arguments.contains(SkipSelfUpdate))
        Arguments.push_back(SkipSelfUpdate);
    qint64 ProcessId = 0;
    const bool Started =
        QProcess::startDetached(m_LauncherExecutablePath, Arguments, QDir::currentPath(), &ProcessId);
    qInfo() << "restartAfterSelfUpdate" << m_LauncherExecutablePath << Arguments << "started:" << Started
            << "process id:" << ProcessId << " Thread: " << QThread::currentThreadId();
    endWithExitCode(Started ? 0 : 1);
}

// Starts a package's client detached and hands the end of the launcher to the poll; an empty
// command starts nothing and keeps the launcher open, while a failed start ends it with 1.
void TLauncherApplication::startPackageAndExit(std::shared_ptr<TPackage> pPackage)
{
    if (m_bEnding || !pPackage || !m_pInstallationManager)
        return;
    qInfo() << "startPackageAndExit" << pPackage->name() << " Thread: " << QThread::currentThreadId();
    // One client per launcher: a second press of Play while waiting starts nothing.
    if (m_ClientStartPollTimer.isActive())
        return;
    const TClientStarter::TCommand Command = TClientStarter::command(*m_pInstallationManager, pPackage);
    if (Command.m_Executable.isEmpty())
        return;
    if (!TClientStarter::startDetached(Command))
    {
        qWarning() << "startPackageAndExit: the client could not be started" << Command.m_Executable
                   << " Thread: " << QThread::currentThreadId();
        endWithExitCode(1);
        return;
    }
    // The clock measures from the successful start; each poll compares its elapsed time with the
    // configured client start timeout.
    m_ClientStartClock.start();
    m_ClientStartPollTimer.start();
    // A splash screen does not count as a window for Qt's last-window rule, so closing the main
    // window would end the launcher with 0 at once, before the client has announced itself (or
    // failed to); from here on only the poll ends the launcher.
    setQuitOnLastWindowClosed(false);
    showSplashScreen(ESplashScreenKind::LaunchingClient);
    if (m_pMainWindow)
        m_pMainWindow->close();
}

// Checked in this order: a running client wins even on the tick that passes the timeout. Example:
// with a 10000 ms timeout the 200 ms ticks end the launcher with 1 at the first tick after 10000
// ms, about 10200 ms.
void TLauncherApplication::onClientStartPoll()
{
    const qint64 Elapsed = m_ClientStartClock.elapsed();
    if (TClientStarter::isClientRunning())
    {
        m_ClientStartPollTimer.stop();
        qInfo() << "The client announced itself after" << Elapsed << "ms"
                << " Thread: " << QThread::currentThreadId();
        endWithExitCode(0);
        return;
    }
    if (Elapsed > m_pFilesystemHelper->launcherSettings()->clientStartTimeout())
    {
        m_ClientStartPollTimer.stop();
        qWarning() << "The client did not announce itself within" << Elapsed << "ms"
                   << " Thread: " << QThread::currentThreadId();
        endWithExitCode(1);
        return;
    }
    // The user closing the launching splash gives up waiting and ends with 1.
    if (m_pSplashScreen && !m_pSplashScreen->isVisible())
    {
        m_ClientStartPollTimer.stop();
        qInfo() << "The launching splash was closed"
                << " Thread: " << QThread::currentThreadId();
        endWithExitCode(1);
    }
}

} // namespace orvik::launcher
