#include "launcher/engine/launcherfilesystemhelper.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>

namespace orvik::launcher
{

const char* const TLauncherFilesystemHelper::SettingsFileName = "launchersettings.ini";
const char* const TLauncherFilesystemHelper::CompiledInSettingsPath = ":/settings/launchersettings.ini";

TLauncherFilesystemHelper::TLauncherFilesystemHelper()
    : TLauncherFilesystemHelper(QCoreApplication::applicationDirPath())
{
}

TLauncherFilesystemHelper::TLauncherFilesystemHelper(const QString& ApplicationDirectory)
    : m_ApplicationDirectory(ApplicationDirectory)
{
    // A file beside the launcher replaces the compiled-in one as a whole; the two are never merged.
    QString SettingsPath = joinPaths({m_ApplicationDirectory, QLatin1String(SettingsFileName)});
    if (!fileExists(SettingsPath))
        SettingsPath = QLatin1String(CompiledInSettingsPath);
    m_pLauncherSettings = std::make_shared<TLauncherSettings>(SettingsPath);
    m_AccountGroupFileName = m_pLauncherSettings->accountGroupFile();
    m_AccountGroupTargetPath = joinPaths({m_pLauncherSettings->settingsTarget(), m_AccountGroupFileName});
}

QString TLauncherFilesystemHelper::packagesDirectory() const
{
    const QString Path =
        resolvePathInsideDirectory(m_ApplicationDirectory, m_pLauncherSettings->packagesDirectory());
    if (!directoryExists(Path))
        createDirectory(Path);
    return Path;
}

void TLauncherFilesystemHelper::writeFileCreatingDirectories(const QString& Path,
                                                             const QByteArray& Data) const
{
    createDirectory(QFileInfo(Path).absolutePath());
    writeFile(Path, Data);
}

QString TLauncherFilesystemHelper::accountGroupFilePath()
{
    if (m_AccountGroupFilePath.isNull())
        m_AccountGroupFilePath =
            joinPaths({QDir(m_ApplicationDirectory).absolutePath(), m_AccountGroupFileName});
    return m_AccountGroupFilePath;
}

bool TLauncherFilesystemHelper::accountGroupFileExists()
{
    return fileExists(accountGroupFilePath());
}

QJsonObject TLauncherFilesystemHelper::readAccountGroupFile()
{
    if (!accountGroupFileExists())
        return QJsonObject{{QStringLiteral("blub"), QStringLiteral("bla")}};
    QFile File(m_AccountGroupFilePath);
    if (!File.open(QIODevice::ReadOnly | QIODevice::Text))
    {
        qWarning() << "Failed to open file:" << File.errorString();
        return QJsonObject{{QStringLiteral("error"), File.fileName()}};
    }
    const QByteArray Content = File.readAll();
    File.close();
    QJsonParseError Error;
    const QJsonDocument Document = QJsonDocument::fromJson(Content, &Error);
    if (Error.error != QJsonParseError::NoError)
    {
        qWarning() << "JSON parse error:" << Error.errorString();
        return QJsonObject();
    }
    if (!Document.isObject())
    {
        qWarning() << "JSON file does not contain a valid JSON object.";
        return QJsonObject();
    }
    return Document.object();
}

} // namespace orvik::launcher
