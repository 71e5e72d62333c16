#pragma once

#include "launcher/engine/launchersettings.h"
#include "shared/filesystemhelper.h"

#include <QJsonObject>
#include <QString>

#include <memory>

namespace orvik::launcher
{

// The launcher's file system helper: all of TFileSystemHelper plus the launcher's own places,
// the settings read at construction, the packages directory and the account group file.
class TLauncherFilesystemHelper : public shared::TFileSystemHelper
{
public:
    // The launcher's directory is the executable's.
    TLauncherFilesystemHelper();
    // ApplicationDirectory plays the launcher's directory (settings file, packages directory,
    // account group file); tests and tools point it at a directory of their own.
    explicit TLauncherFilesystemHelper(const QString& ApplicationDirectory);

    std::shared_ptr<TLauncherSettings> launcherSettings() const { return m_pLauncherSettings; }
    const QString& applicationDirectory() const { return m_ApplicationDirectory; }

    // The settings' packages directory inside the launcher's directory, created when missing
    // (std::runtime_error when that fails).
    QString packagesDirectory() const;
    void writeFileCreatingDirectories(const QString& Path, const QByteArray& Data) const;

    // The path of a package's LocalFile below InstallationDirectory, for a run that reads it as
    // installed, writes it or moves it. resolvePathInsideDirectory confines the name; on disk a
    // folder on the way, or the file itself, may be a symbolic link or junction that leads out of
    // the installation, and every write through it would change files elsewhere. Throws TIoError
    // ("... is reached through the link '<link>', which leads out of the installation") then,
    // and when such a link leads nowhere (a file created through it would appear elsewhere).
    QString resolveInstallationPath(const QString& InstallationDirectory, const QString& LocalFile) const;
    // The first link on the way from DirectoryPath down to Path that leads out of the directory
    // or nowhere; empty when there is none. With IncludingPath the entry at Path counts as well;
    // without, only the folders above it (removing Path removes a link there as a link). The
    // directory itself may be a link: the check is against where it really is.
    QString linkLeadingOut(const QString& DirectoryPath, const QString& Path, bool IncludingPath) const;

    // Fixes the path of the account group file beside the launcher on first use. GUI thread only.
    bool accountGroupFileExists();
    // That path (computed as accountGroupFileExists does).
    QString accountGroupFilePath();
    // {"blub": "bla"} when the file is missing, {"error": <path>} when it cannot be opened, an
    // empty object when it is not a JSON object (each logged), else the file's object.
    QJsonObject readAccountGroupFile();

    // settingsTarget joined with the account group file name, in native separators: where the
    // file is copied inside an installation.
    const QString& accountGroupTargetPath() const { return m_AccountGroupTargetPath; }
    const QString& accountGroupFileName() const { return m_AccountGroupFileName; }

    static const char* const SettingsFileName;
    static const char* const CompiledInSettingsPath;

private:
    std::shared_ptr<TLauncherSettings> m_pLauncherSettings;
    QString m_AccountGroupFilePath;
    QString m_AccountGroupTargetPath;
    QString m_AccountGroupFileName;
    QString m_ApplicationDirectory;
};

} // namespace orvik::launcher
