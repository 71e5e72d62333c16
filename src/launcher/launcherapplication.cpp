#include "launcher/launcherapplication.h"

#include "launcher/engine/accountgroupkey.h"
#include "launcher/engine/launcherfilesystemhelper.h"
#include "launcher/engine/launchersettings.h"
#include "launcher/launchermessagebox.h"
#include "launcher/translationmanager.h"
#include "shared/namedfilemapping.h"

#include <QDebug>
#include <QPixmap>
#include <QSplashScreen>
#include <QThread>

namespace orvik::launcher
{

namespace
{
TLauncherApplication* g_pApplication = nullptr;
} // namespace

TLauncherApplication* TLauncherApplication::instance() { return g_pApplication; }

TLauncherApplication::TLauncherApplication(int& argc, char** argv)
    : QApplication(argc, argv), m_pFilesystemHelper(std::make_shared<TLauncherFilesystemHelper>()),
      m_pTranslationManager(std::make_shared<TTranslationManager>()),
      m_pLauncherPresenceMarker(std::make_unique<shared::TNamedFileMapping>(shared::LauncherPresenceMappingName, true)),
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

    m_CommandLine.parse(arguments());
}

TLauncherApplication::~TLauncherApplication()
{
    delete m_pSplashScreen;
    m_pSplashScreen = nullptr;
    if (g_pApplication == this)
        g_pApplication = nullptr;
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
    qInfo() << "load configuration" << " Thread: " << QThread::currentThreadId();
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

void TLauncherApplication::hideSplashScreen()
{
    m_SplashTimer.stop();
    if (m_pSplashScreen)
        m_pSplashScreen->hide();
}

void TLauncherApplication::onMainConfigurationDownloadFailed()
{
    hideSplashScreen();
    TLauncherMessageBox::show(QMessageBox::Information, QStringLiteral("Vestra Online cannot be started"),
                              QStringLiteral("Vestra Online is currently down for maintenance. Please try again later."),
                              QMessageBox::Close);
    exit(1);
}

void TLauncherApplication::onDiskAccessError(const QString& ErrorMessage)
{
    hideSplashScreen();
    TLauncherMessageBox::show(QMessageBox::Critical, QStringLiteral("Vestra Online cannot start"),
                              QStringLiteral("A critical error occurred while accessing a file:\n") + ErrorMessage +
                                  QStringLiteral("\nPlease reinstall Launcher."),
                              QMessageBox::Ok);
    exit(1);
}

void TLauncherApplication::onLauncherReadyForAction()
{
    qInfo() << "onLauncherReadyForAction" << " Thread: " << QThread::currentThreadId();
    hideSplashScreen();
}

} // namespace orvik::launcher
