#include "launcher/engine/launchersettings.h"

#include <QDebug>
#include <QSettings>

namespace orvik::launcher
{

namespace
{

// A value outside [Minimum, Maximum] would stall the launcher silently (no download slot, a timer
// that never fires); the compiled-in value is used instead, and the log says so.
int valueInRange(const char* Key, int Value, int Minimum, int Maximum, int Fallback)
{
    if (Value >= Minimum && Value <= Maximum)
        return Value;
    qWarning() << "Launcher setting" << Key << "is out of range:" << Value << "- using" << Fallback;
    return Fallback;
}

} // namespace

TLauncherSettings::TLauncherSettings(const QString& FileName)
{
    // Only reads: QSettings writes nothing back as long as no value is set.
    QSettings Settings(FileName, QSettings::IniFormat);
    // Directory names typed into the file by hand are UTF-8 nowadays, not Latin-1.
    Settings.setIniCodec("UTF-8");

    Settings.beginGroup(QStringLiteral("URLS"));
    m_MainConfigurationUrl = Settings.value(QStringLiteral("launcherConfiguration")).toUrl();
    m_CdnDiagnosticsTraceUrl = Settings.value(QStringLiteral("cdnDiagnosticsTrace")).toUrl();
    m_bAppendNocacheToPackageUrls =
        Settings.value(QStringLiteral("appendNocacheToPackageUrls"), m_bAppendNocacheToPackageUrls).toBool();
    Settings.endGroup();

    Settings.beginGroup(QStringLiteral("DIRECTORIES"));
    m_PackagesDirectory = Settings.value(QStringLiteral("packages")).toString();
    m_SettingsTarget = Settings.value(QStringLiteral("settingsTarget")).toString();
    Settings.endGroup();

    Settings.beginGroup(QStringLiteral("FILES"));
    m_PackageFile = Settings.value(QStringLiteral("packageFile")).toString();
    m_PartialPackageFile = Settings.value(QStringLiteral("partialPackageFile")).toString();
    m_AssetFile = Settings.value(QStringLiteral("assetFile")).toString();
    m_AccountGroupFile = Settings.value(QStringLiteral("accountGroupFile")).toString();
    Settings.endGroup();

    Settings.beginGroup(QStringLiteral("TIMING"));
    m_WaitNotificationTimeout = Settings.value(QStringLiteral("waitNotificationTimeout"), 0).toInt();
    m_DownloadErrorTimeout = Settings.value(QStringLiteral("downloadErrorTimeout"), 0).toInt();
    m_ClientStartTimeout = Settings.value(QStringLiteral("clientStartTimeout"), 0).toInt();
    Settings.endGroup();

    Settings.beginGroup(QStringLiteral("OPTIONS"));
    m_bFastScan = Settings.value(QStringLiteral("fastScan"), m_bFastScan).toBool();
    m_bSkipVerification = Settings.value(QStringLiteral("skipVerification"), m_bSkipVerification).toBool();
    Settings.endGroup();

    Settings.beginGroup(QStringLiteral("DEBUG"));
    m_bChunkVerification = Settings.value(QStringLiteral("chunkVerification"), m_bChunkVerification).toBool();
    Settings.endGroup();

    Settings.beginGroup(QStringLiteral("OPTIONS"));
    m_MaxCachedChunks = Settings.value(QStringLiteral("maxCachedChunks"), m_MaxCachedChunks).toInt();
    m_MaxConcurrentDownloads =
        Settings.value(QStringLiteral("maxConcurrentDownloads"), m_MaxConcurrentDownloads).toInt();
    Settings.endGroup();

    clampToUsableValues();
}

void TLauncherSettings::clampToUsableValues()
{
    // Zero keeps its documented meaning for the time-outs and the chunk cache; only what cannot
    // work is replaced. A value that is not a number reads as 0, so "ten" downloads is refused too.
    constexpr int MaxTimeout = 24 * 60 * 60 * 1000;
    m_WaitNotificationTimeout =
        valueInRange("waitNotificationTimeout", m_WaitNotificationTimeout, 0, MaxTimeout, 500);
    m_DownloadErrorTimeout =
        valueInRange("downloadErrorTimeout", m_DownloadErrorTimeout, 0, MaxTimeout, 10000);
    m_ClientStartTimeout = valueInRange("clientStartTimeout", m_ClientStartTimeout, 0, MaxTimeout, 30000);
    m_MaxCachedChunks = valueInRange("maxCachedChunks", m_MaxCachedChunks, 0, 100000, 100);
    m_MaxConcurrentDownloads = valueInRange("maxConcurrentDownloads", m_MaxConcurrentDownloads, 1, 256, 10);
}

} // namespace orvik::launcher
