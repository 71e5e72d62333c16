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
class TNamedFileMapping;
}

namespace orvik::launcher
{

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

    // Asks for the main configuration and starts the error and splash timers; main() calls it once
    // logging is set up.
    void startLoadingConfiguration();

    void showSplashScreen(ESplashScreenKind Kind);
    void hideSplashScreen();
    void onDiskAccessError(const QString& ErrorMessage);
    void onMainConfigurationDownloadFailed();
    void onLauncherReadyForAction();

    const TLauncherCommandLine& commandLine() const { return m_CommandLine; }
    const QString& accountGroupKey() const { return m_AccountGroupKey; }
    const QString& funnelSettingsKey() const { return m_FunnelSettingsKey; }
    std::shared_ptr<TLauncherFilesystemHelper> filesystemHelper() const { return m_pFilesystemHelper; }

private:
    void loadTranslation();
    void readAccountGroupKey();

    std::shared_ptr<TLauncherFilesystemHelper> m_pFilesystemHelper;
    std::shared_ptr<TTranslationManager> m_pTranslationManager;
    QSplashScreen* m_pSplashScreen = nullptr;
    TLauncherCommandLine m_CommandLine;
    QTimer m_SplashTimer;
    QElapsedTimer m_ClientStartClock;
    QTimer m_ClientStartPollTimer;
    QString m_AccountGroupKey;
    std::unique_ptr<shared::TNamedFileMapping> m_pLauncherPresenceMarker;
    QString m_FunnelSettingsKey;
};

} // namespace orvik::launcher
