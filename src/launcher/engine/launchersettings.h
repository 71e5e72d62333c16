#pragma once

#include <QString>
#include <QUrl>

namespace orvik::launcher
{

// The values of launchersettings.ini, read once at start-up and never changed or written after.
// Only the one file given is read: a key it lacks takes the default below, never the value of
// the compiled-in file.
class TLauncherSettings
{
public:
    // FileName: a file path or a resource path such as ":/settings/launchersettings.ini". A file
    // that is missing or unreadable gives the defaults.
    explicit TLauncherSettings(const QString& FileName);

    const QUrl& mainConfigurationUrl() const { return m_MainConfigurationUrl; }
    const QUrl& cdnDiagnosticsTraceUrl() const { return m_CdnDiagnosticsTraceUrl; }
    bool appendNocacheToPackageUrls() const { return m_bAppendNocacheToPackageUrls; }
    const QString& packagesDirectory() const { return m_PackagesDirectory; }
    const QString& settingsTarget() const { return m_SettingsTarget; }
    const QString& packageFile() const { return m_PackageFile; }
    const QString& partialPackageFile() const { return m_PartialPackageFile; }
    const QString& assetFile() const { return m_AssetFile; }
    const QString& accountGroupFile() const { return m_AccountGroupFile; }
    int waitNotificationTimeout() const { return m_WaitNotificationTimeout; }
    int downloadErrorTimeout() const { return m_DownloadErrorTimeout; }
    int clientStartTimeout() const { return m_ClientStartTimeout; }
    bool fastScan() const { return m_bFastScan; }
    bool skipVerification() const { return m_bSkipVerification; }
    bool chunkVerification() const { return m_bChunkVerification; }
    int maxCachedChunks() const { return m_MaxCachedChunks; }
    int maxConcurrentDownloads() const { return m_MaxConcurrentDownloads; }

private:
    // Replaces values the launcher cannot work with by the compiled-in ones, with a warning.
    void clampToUsableValues();

    QUrl m_MainConfigurationUrl;
    QUrl m_CdnDiagnosticsTraceUrl;
    bool m_bAppendNocacheToPackageUrls = false;
    QString m_PackagesDirectory;
    QString m_SettingsTarget;
    QString m_PackageFile;
    QString m_PartialPackageFile;
    QString m_AssetFile;
    QString m_AccountGroupFile;
    int m_WaitNotificationTimeout = 0;
    int m_DownloadErrorTimeout = 0;
    int m_ClientStartTimeout = 0;
    bool m_bFastScan = true;
    bool m_bSkipVerification = true;
    bool m_bChunkVerification = false;
    int m_MaxCachedChunks = 100;
    int m_MaxConcurrentDownloads = 10;
};

} // namespace orvik::launcher
