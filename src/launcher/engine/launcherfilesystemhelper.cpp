/*
 * Places the launcher's settings, packages directory and account group file relative to one
 * application directory, and checks installation paths on disk. The constructor chooses the
 * settings file and derives the account group names from it. resolveInstallationPath joins two
 * checks: resolvePathInsideDirectory confines the name, and linkLeadingOut walks the path as it
 * exists on disk, looking for a link that escapes.
 */
#include "launcher/engine/launcherfilesystemhelper.h"

#include "shared/ioerror.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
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
    // Only the existence of the file decides; a file that exists but is broken still replaces the
    // compiled-in resource.
    if (!fileExists(SettingsPath))
        SettingsPath = QLatin1String(CompiledInSettingsPath);
    m_pLauncherSettings = std::make_shared<TLauncherSettings>(SettingsPath);
    // Both names are fixed here from the settings read just above.
    m_AccountGroupFileName = m_pLauncherSettings->accountGroupFile();
    m_AccountGroupTargetPath = joinPaths({m_pLauncherSettings->settingsTarget(), m_AccountGroupFileName});
}

QString TLauncherFilesystemHelper::packagesDirectory() const
{
    const QString Path =
        resolvePathInsideDirectory(m_ApplicationDirectory, m_pLauncherSettings->packagesDirectory());
    // Checked and, when missing, created again on every call.
    if (!directoryExists(Path))
        createDirectory(Path);
    return Path;
}

QString TLauncherFilesystemHelper::resolveInstallationPath(const QString& InstallationDirectory,
                                                           const QString& LocalFile) const
{
    const QString Path = resolvePathInsideDirectory(InstallationDirectory, LocalFile);
    // true makes the final entry count too, so a LocalFile that is itself a link pointing outside
    // is refused.
    const QString Link = linkLeadingOut(InstallationDirectory, Path, true);
    if (!Link.isEmpty())
        throw shared::TIoError(Path, QStringLiteral("it is reached through the link '%1', which leads out of "
                                                    "the installation '%2'")
                                         .arg(QDir::toNativeSeparators(Link),
                                              QDir::toNativeSeparators(InstallationDirectory)));
    return Path;
}

QString TLauncherFilesystemHelper::linkLeadingOut(const QString& DirectoryPath, const QString& Path,
                                                  bool IncludingPath) const
{
    // Base is the lexical path, and the walk below extends it part by part. Root is where it
    // really lies, and link targets are compared with Root, so an installation folder that is
    // itself a link still works.
    const QString Base = QDir::cleanPath(QDir(DirectoryPath).absolutePath());
    // Where the installation really is; when it does not exist yet, nothing below it does.
    const QString Root = QFileInfo(Base).canonicalFilePath();
    if (Root.isEmpty())
        return QString();
    const QString Clean = QDir::cleanPath(QDir(Base).absoluteFilePath(Path));
    // A Path that does not end up strictly below Base has no links to check. For example, Base
    // "/a/inst" with Path "../x" cleans to "/a/x" and returns empty.
    if (!Clean.startsWith(Base + QLatin1Char('/')))
        return QString();
    // With Path "bin/game.exe" the parts are ["bin", "game.exe"]. Without IncludingPath only "bin"
    // is looked at.
    const QStringList Parts = Clean.mid(Base.size() + 1).split(QLatin1Char('/'));
    const int Count = IncludingPath ? Parts.size() : Parts.size() - 1;
    QString Current = Base;
    for (int i = 0; i < Count; ++i)
    {
        Current += QLatin1Char('/') + Parts[i];
        const QFileInfo Info(Current);
        if (!Info.isSymLink() && !Info.isJunction())
        {
            // Below something that does not exist, nothing exists either.
            if (!Info.exists())
                return QString();
            continue;
        }
        // A link that leads nowhere has no canonical path; following it would create its target.
        const QString Target = Info.canonicalFilePath();
        // The trailing "/" keeps a sibling such as "/data/inst2" from passing as inside Root
        // "/data/inst".
        if (Target.isEmpty() || (Target != Root && !Target.startsWith(Root + QLatin1Char('/'))))
            return Current;
    }
    return QString();
}

void TLauncherFilesystemHelper::writeFileCreatingDirectories(const QString& Path,
                                                             const QByteArray& Data) const
{
    // The file's folder is created first, so writeFile never targets a missing folder.
    createDirectory(QFileInfo(Path).absolutePath());
    writeFile(Path, Data);
}

QString TLauncherFilesystemHelper::accountGroupFilePath()
{
    // A null string marks "not yet computed". The path is then fixed for the object's lifetime.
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
    // Apart from testing for the file, this call sets m_AccountGroupFilePath, which the next line
    // reads directly.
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
        // Parse errors and non-object documents both give an empty object, which callers cannot
        // tell apart from a file holding {}.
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
