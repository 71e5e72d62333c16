#pragma once

#include "launcher/launchercommandline.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QString>
#include <QTimer>

#include <memory>

class QSplashScreen;

namespace shared
{
class TDownloadPool;
class TNamedFileMapping;
} // namespace shared

namespace systemsurvey
{
class TSystemSurveyUploader;
} // namespace systemsurvey

namespace orvik::launcher
{

class TLauncherConfigurationHandler;
class TLauncherFilesystemHelper;
class TTranslationManager;

// The launcher's version; compared with the launcher package's version to decide a self-update.
inline const QString LauncherVersion = QStringLiteral("0.0.12");

// The application object owns every long-lived component and connects them. It has no signals or
// slots of its own: each reaction is a member function connected to another object's signal.
class TLauncherApplication : public QApplication
{
public:
    enum class ESplashScreenKind
    {
        Default,
        UpdatingLauncher,
        LaunchingClient
    };

    TLauncherApplication(int& argc, char** argv);
    ~TLauncherApplication() override;

    static TLauncherApplication* instance();

    // Sends one funnel event (step name and its once-only settings key). Callers hold no reference
    // to the application; the event reaches the application through instance(). Nothing is sent
    // while the main configuration names no funnel address.
    static void sendFunnelEvent(const QString& Step, const QString& OnceOnlyKey);

    // Clears the from-local-copy flag, starts the configuration error timer, asks for the main
    // configuration and starts the splash timer; main() calls it once logging is set up. The
    // timer starts first: the pool refuses an invalid URL before enqueueDownload returns, and
    // that refusal must fall inside the window in which the configuration can still be settled.
    void startLoadingConfiguration();

    void showSplashScreen(ESplashScreenKind Kind);
    void hideSplashScreen();
    void onDiskAccessError(const QString& ErrorMessage);
    void onMainConfigurationDownloadFailed();
    void onMainConfigurationLoaded();
    void onPackageConfigurationDownloadsFinished();
    void onLauncherReadyForAction();

    // Set once a fatal dialog has been shown and the event loop told to end: reactions that
    // arrive afterwards (the same signal chain may carry on synchronously) do nothing. When this
    // happens before the event loop runs, main() returns exitCode() instead of entering it.
    bool isEnding() const { return m_bEnding; }
    int exitCode() const { return m_ExitCode; }

    const TLauncherCommandLine& commandLine() const { return m_CommandLine; }
    const QString& accountGroupKey() const { return m_AccountGroupKey; }
    const QString& funnelSettingsKey() const { return m_FunnelSettingsKey; }
    std::shared_ptr<shared::TDownloadPool> downloadPool() const { return m_pDownloadPool; }
    std::shared_ptr<TLauncherFilesystemHelper> filesystemHelper() const { return m_pFilesystemHelper; }
    TLauncherConfigurationHandler* configurationHandler() const { return m_pConfigurationHandler.get(); }

private:
    static std::shared_ptr<shared::TDownloadPool> createDownloadPool();
    void loadTranslation();
    void readAccountGroupKey();
    void connectConfigurationHandler();
    // Collects and uploads the hardware survey when the main configuration names its address.
    void startHardwareSurvey();
    // Ends the event loop with ExitCode (and remembers it for main(), see isEnding()).
    void endWithExitCode(int ExitCode);

    std::shared_ptr<shared::TDownloadPool> m_pDownloadPool;
    std::shared_ptr<TLauncherFilesystemHelper> m_pFilesystemHelper;
    std::shared_ptr<TTranslationManager> m_pTranslationManager;
    // The CDN trace joins the shared components here.
    std::unique_ptr<TLauncherConfigurationHandler> m_pConfigurationHandler;
    // The self-updater, installation manager, hardware survey uploader and main window join the
    // owned components here, between the configuration handler and the splash screen, so that
    // they are destroyed before the handler whose configuration they use.
    std::unique_ptr<systemsurvey::TSystemSurveyUploader> m_pHardwareSurveyUploader;
    QSplashScreen* m_pSplashScreen = nullptr;
    TLauncherCommandLine m_CommandLine;
    QTimer m_SplashTimer;
    QElapsedTimer m_ClientStartClock;
    QTimer m_ClientStartPollTimer;
    QString m_AccountGroupKey;
    std::unique_ptr<shared::TNamedFileMapping> m_pLauncherPresenceMarker;
    QString m_FunnelSettingsKey;
    bool m_bEnding = false;
    int m_ExitCode = 0;
};

} // namespace orvik::launcher
