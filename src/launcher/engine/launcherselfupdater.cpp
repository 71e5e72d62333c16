/*
 * Updates the launcher itself through its own installation manager running in self-update mode.
 * After a failed update it puts back the previous executable, which was kept beside the current
 * one under its old-file name. startSelfUpdate creates the manager and starts it. The result comes
 * back through onInstallationOrUpdateFinished, which emits exactly one of
 * updateDownloadFinishedAndRestartRequired, diskAccessFailed or updateFailed. At start-up,
 * cleanupOldLauncherVersion removes leftover ".old" files.
 */
#include "launcher/engine/launcherselfupdater.h"

#include "launcher/engine/launcherfilesystemhelper.h"
#include "launcher/engine/package.h"
#include "launcher/engine/packageinstallation.h"
#include "launcher/engine/selfupdatestaging.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <stdexcept>

namespace orvik::launcher
{

TLauncherSelfUpdater::TLauncherSelfUpdater(
    std::shared_ptr<TLauncherFilesystemHelper> pLauncherFilesystemHelper, QObject* pParent)
    : QObject(pParent), m_pLauncherFilesystemHelper(std::move(pLauncherFilesystemHelper))
{
}

TLauncherSelfUpdater::~TLauncherSelfUpdater() = default;

void TLauncherSelfUpdater::startSelfUpdate(std::shared_ptr<TPackage> pLauncherPackage)
{
    // A null package starts nothing and emits no signal.
    if (!pLauncherPackage)
        return;
    qInfo() << "startSelfUpdate " << pLauncherPackage->name() << " Thread: " << QThread::currentThreadId();
    // Without a main configuration the manager looks at no client package and finds no default.
    m_pInstallationManager = std::make_unique<TInstallationManager>(nullptr, m_pLauncherFilesystemHelper);
    // Connected before the installation starts, so a finish reported during installOrUpdatePackage
    // is not missed.
    connect(m_pInstallationManager.get(), &TInstallationManager::installationOrUpdateFinished, this,
            &TLauncherSelfUpdater::onInstallationOrUpdateFinished);
    m_pInstallationManager->setInstallationMode(EInstallationMode::SelfUpdate);
    m_pInstallationManager->setFunnelEventSender(m_FunnelEventSender);
    m_pInstallationManager->installOrUpdatePackage(std::move(pLauncherPackage));
}

void TLauncherSelfUpdater::onInstallationOrUpdateFinished(const TPackageInstallation& InstallationInProgress)
{
    if (InstallationInProgress.success())
    {
        emit updateDownloadFinishedAndRestartRequired();
        return;
    }
    try
    {
        // The previous executable is restored before the failure is reported. A disk error while
        // restoring is reported instead of updateFailed.
        restoreExecutable(InstallationInProgress.package());
        qCritical() << "Updating Vestra Online failed: Error" << int(InstallationInProgress.finishReason());
    }
    catch (const std::runtime_error& Error)
    {
        emit diskAccessFailed(QString::fromLocal8Bit(Error.what()));
        return;
    }
    emit updateFailed();
}

void TLauncherSelfUpdater::restoreExecutable(const std::shared_ptr<TPackage>& pLauncherPackage) const
{
    // Relies on the manager created by startSelfUpdate. An empty path means there is nothing to
    // restore.
    const QString Executable = m_pInstallationManager->packageExecutablePath(pLauncherPackage);
    if (Executable.isEmpty())
        return;
    const QString OldExecutable = TSelfUpdateStaging::oldPath(Executable);
    if (!m_pLauncherFilesystemHelper->fileExists(OldExecutable))
        return;
    const QFileInfo Current(Executable);
    // exists() is false for a dangling link, so isSymLink() catches that case too. The target is
    // removed because QFile::rename does not overwrite an existing file.
    if (Current.exists() || Current.isSymLink())
        m_pLauncherFilesystemHelper->deleteFile(Executable);
    if (!QFile::rename(OldExecutable, Executable))
        throw std::runtime_error(
            QStringLiteral("Failed to rename file %1 to %2").arg(OldExecutable, Executable).toStdString());
    qInfo() << "Restored the previous launcher executable" << Executable
            << " Thread: " << QThread::currentThreadId();
}

void TLauncherSelfUpdater::cleanupOldLauncherVersion()
{
    qInfo() << "cleanupOldLauncherVersion"
            << " Thread: " << QThread::currentThreadId();
    const QString Directory = QDir(m_pLauncherFilesystemHelper->applicationDirectory()).absolutePath();
    for (const auto& File : m_pLauncherFilesystemHelper->listFilesInDirectory(Directory))
    {
        const QString Path = File.absoluteFilePath();
        // Only names ending in lowercase ".old" directly listed in the launcher directory are
        // removed.
        if (QFileInfo(Path).fileName().endsWith(QLatin1String(".old"), Qt::CaseSensitive))
            removeOldFile(Path);
    }
}

void TLauncherSelfUpdater::removeOldFile(const QString& Path)
{
    // On Windows the process that relaunched us may still be ending, and a program that runs
    // cannot be deleted there: give it a moment, then leave the file to the next start rather
    // than refuse to start.
    for (int Attempt = 0;; ++Attempt)
    {
        try
        {
            m_pLauncherFilesystemHelper->deleteFile(Path);
            return;
        }
        catch (const std::runtime_error& Error)
        {
            // The error does not matter if the file is gone anyway.
            if (!QFileInfo::exists(Path))
                return;
            if (Attempt >= OldFileRemovalAttempts)
            {
                qWarning() << "Could not remove" << Path << "yet:" << Error.what()
                           << " Thread: " << QThread::currentThreadId();
                // Gives up with only a warning, so start-up continues and the file is tried again
                // on the next start.
                return;
            }
        }
        QThread::msleep(OldFileRemovalPauseMs);
    }
}

} // namespace orvik::launcher
