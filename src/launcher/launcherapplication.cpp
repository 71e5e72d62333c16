#include "launcher/launcherapplication.h"

#include "launcher/engine/accountgroupkey.h"
#include "launcher/engine/launcherconfigurationhandler.h"
#include "launcher/engine/launcherconfigurationreader.h"
#include "launcher/engine/launcherfilesystemhelper.h"
#include "launcher/engine/launchersettings.h"
#include "launcher/engine/package.h"
#include "launcher/engine/packagebuild.h"
#include "launcher/engine/packageconfigurationreader.h"
#include "launcher/funneleventsender.h"
#include "launcher/launchermessagebox.h"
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
#include <QNetworkAccessManager>
#include <QPixmap>
#include <QSplashScreen>
#include <QThread>

#include <stdexcept>

namespace orvik::launcher
{

namespace
{
TLauncherApplication* g_pApplication = nullptr;
} // namespace

TLauncherApplication* TLauncherApplication::instance()
{
    return g_pApplication;
}

TLauncherApplication::TLauncherApplication(int& argc, char** argv)
    : QApplication(argc, argv), m_pDownloadPool(createDownloadPool()),
      m_pFilesystemHelper(std::make_shared<TLauncherFilesystemHelper>()),
      m_pTranslationManager(std::make_shared<TTranslationManager>()),
      m_pConfigurationHandler(
          std::make_unique<TLauncherConfigurationHandler>(m_pDownloadPool, m_pFilesystemHelper)),
      m_pLauncherPresenceMarker(
          std::make_unique<shared::TNamedFileMapping>(shared::LauncherPresenceMappingName, true)),
      m_FunnelSettingsKey(QStringLiteral("FunnelUuid"))
{
    g_pApplication = this;

    loadTranslation();

    setApplicationName(QStringLiteral("Vestra Online"));
    setApplicationDisplayName(QStringLiteral("Vestra Online"));
    setOrganizationName(QStringLiteral("Quellin GmbH"));
    setOrganizationDomain(QStringLiteral("quellin.net"));

    m_SplashTimer.setSingleShot(true);
    m_SplashTimer.setInterval(m_pFilesystemHelper->launcherSettings()->waitNotificationTimeout());
    QObject::connect(&m_SplashTimer, &QTimer::timeout, this,
                     [this] { showSplashScreen(ESplashScreenKind::Default); });

    readAccountGroupKey();

    m_ClientStartPollTimer.setSingleShot(false);
    m_ClientStartPollTimer.setInterval(200);
    connectConfigurationHandler();

    m_CommandLine.parse(arguments());
}

TLauncherApplication::~TLauncherApplication()
{
    delete m_pSplashScreen;
    m_pSplashScreen = nullptr;
    m_pHardwareSurveyUploader.reset();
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
    // The self-updater's signals are connected here once it exists.
}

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
    m_pDownloadPool->enqueueDownload(m_pConfigurationHandler->mainConfigurationUrl());
    if (!m_bEnding)
        m_SplashTimer.start();
}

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
    delete m_pSplashScreen;
    m_pSplashScreen = new QSplashScreen(QPixmap(Image));
    m_pSplashScreen->show();
    processEvents();
    m_SplashTimer.stop();
}

void TLauncherApplication::sendFunnelEvent(const QString& Step, const QString& OnceOnlyKey)
{
    TLauncherApplication* pApplication = instance();
    if (!pApplication)
        return;
    const std::shared_ptr<TLauncherConfigurationReader>& pConfiguration =
        pApplication->m_pConfigurationHandler->mainConfiguration();
    TFunnelEventSender(pApplication, pApplication->funnelSettingsKey())
        .send(Step, OnceOnlyKey, pApplication->accountGroupKey(),
              pConfiguration ? pConfiguration->funnelUrl() : QUrl());
}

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
    m_pConfigurationHandler->downloadPackageConfigurations();
}

void TLauncherApplication::onPackageConfigurationDownloadsFinished()
{
    if (m_bEnding)
        return;
    try
    {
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
                    // The self-updater takes over here (and shows the updating splash) once it
                    // exists; until then the launcher carries on with the version it is.
                    qInfo() << "Launcher package version" << PackageVersion << "differs from"
                            << LauncherVersion << "- self-update is not available in this build"
                            << " Thread: " << QThread::currentThreadId();
                }
            }
        }
        // The self-updater's clean-up of an old launcher version runs here once it exists.
        onLauncherReadyForAction();
    }
    catch (const std::runtime_error& Error)
    {
        onDiskAccessError(QString::fromUtf8(Error.what()));
    }
}

void TLauncherApplication::onLauncherReadyForAction()
{
    if (m_bEnding)
        return;
    qInfo() << "onLauncherReadyForAction"
            << " Thread: " << QThread::currentThreadId();
    // The installation manager is created here, and the choice between automatic installations,
    // the default client and the main window is taken here, once they exist.
    hideSplashScreen();
}

} // namespace orvik::launcher
