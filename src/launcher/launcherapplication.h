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

class TCloudflareCdnTrace;
class TInstallationManager;
class TLauncherConfigurationHandler;
class TLauncherFilesystemHelper;
class TLauncherMainWindow;
class TLauncherSelfUpdater;
class TPackage;
class TPackageInstallation;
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
    void onAllStartedUpdatesFinished();
    void showMainWindow();
    void onClientStartOrInstallTriggeredFromUI(std::shared_ptr<TPackage> pPackage);
    void onClientVerifyTriggeredFromUI(std::shared_ptr<TPackage> pPackage);
    void onDefaultChanged(std::shared_ptr<TPackage> pPackage, bool IsDefault);
    void restartAfterSelfUpdate();
    // Starts the package's client and waits for it to announce itself; the launcher then ends
    // (0 when it did, 1 when it failed to start, stayed silent or the splash was clicked away).
    void startPackageAndExit(std::shared_ptr<TPackage> pPackage);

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
    TInstallationManager* installationManager() const { return m_pInstallationManager.get(); }
    TLauncherMainWindow* mainWindow() const { return m_pMainWindow.get(); }

private:
    static std::shared_ptr<shared::TDownloadPool> createDownloadPool();
    void loadTranslation();
    void readAccountGroupKey();
    void connectConfigurationHandler();
    void connectSelfUpdater();
    void connectInstallationManager();
    // Packages whose folder holds a "FORCE_PATCH" file; the files are deleted.
    std::vector<std::shared_ptr<TPackage>> takeForcedPatches();
    void startFirstLaunchInstallations();
    void startPatchInstallations(std::vector<std::shared_ptr<TPackage>> Packages);
    std::shared_ptr<TPackage> defaultPackage() const;
    std::shared_ptr<TPackage> patchPackage() const;
    // The package is up to date and no run since the last "all finished" failed.
    bool isReadyToStart(const std::shared_ptr<TPackage>& pPackage) const;
    void onInstallationOrUpdateFinished(const TPackageInstallation& Installation);
    void onClientStartPoll();
    // Collects and uploads the hardware survey when the main configuration names its address.
    void startHardwareSurvey();
    // Ends the event loop with ExitCode (and remembers it for main(), see isEnding()).
    void endWithExitCode(int ExitCode);

    std::shared_ptr<shared::TDownloadPool> m_pDownloadPool;
    std::shared_ptr<TLauncherFilesystemHelper> m_pFilesystemHelper;
    std::shared_ptr<TTranslationManager> m_pTranslationManager;
    std::shared_ptr<TCloudflareCdnTrace> m_pCdnTrace;
    // Owned components, destroyed in reverse order (splash first, configuration handler last):
    // each goes before the ones whose objects it uses.
    std::unique_ptr<TLauncherConfigurationHandler> m_pConfigurationHandler;
    std::unique_ptr<TLauncherSelfUpdater> m_pSelfUpdater;
    std::unique_ptr<TInstallationManager> m_pInstallationManager;
    std::unique_ptr<systemsurvey::TSystemSurveyUploader> m_pHardwareSurveyUploader;
    std::unique_ptr<TLauncherMainWindow> m_pMainWindow;
    QSplashScreen* m_pSplashScreen = nullptr;
    TLauncherCommandLine m_CommandLine;
    QTimer m_SplashTimer;
    QElapsedTimer m_ClientStartClock;
    QTimer m_ClientStartPollTimer;
    QString m_AccountGroupKey;
    std::unique_ptr<shared::TNamedFileMapping> m_pLauncherPresenceMarker;
    QString m_FunnelSettingsKey;
    // Taken at start: once a self-update has moved the running file aside, the system reports the
    // running executable under its ".old" name.
    QString m_LauncherExecutablePath;
    bool m_bAnyRunFailed = false;
    bool m_bEnding = false;
    int m_ExitCode = 0;
};

} // namespace orvik::launcher
