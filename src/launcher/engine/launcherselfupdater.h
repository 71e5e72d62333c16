#pragma once

#include "launcher/engine/installationmanager.h"

#include <QObject>
#include <QString>

#include <memory>

namespace orvik::launcher
{

class TLauncherFilesystemHelper;
class TPackage;
class TPackageInstallation;

// Installs a newer launcher over the running one: an ordinary installation of the launcher package
// into the application directory, run by a private installation manager in self-update mode, in
// which the files of the running launcher are moved aside to their name + ".old" instead of being
// changed in place. On success the application relaunches itself; on failure the previous
// executable is put back from its ".old" copy and the launcher carries on as it is. The next start
// removes the ".old" files (cleanupOldLauncherVersion).
class TLauncherSelfUpdater : public QObject
{
    Q_OBJECT

public:
    explicit TLauncherSelfUpdater(std::shared_ptr<TLauncherFilesystemHelper> pLauncherFilesystemHelper,
                                  QObject* pParent = nullptr);
    ~TLauncherSelfUpdater() override;

    // Passed on to the private manager, which sends the first download and verification events.
    void setFunnelEventSender(TFunnelEventCallback Sender) { m_FunnelEventSender = std::move(Sender); }

    // Does nothing for a null package. A second call replaces the previous run's manager.
    void startSelfUpdate(std::shared_ptr<TPackage> pLauncherPackage);
    // Deletes the ".old" files directly in the application directory; one that cannot be deleted
    // within a few seconds is logged and left for the next start.
    void cleanupOldLauncherVersion();

signals:
    void updateDownloadFinishedAndRestartRequired();
    void updateFailed();
    void diskAccessFailed(QString ErrorMessage);

private slots:
    void onInstallationOrUpdateFinished(const TPackageInstallation& InstallationInProgress);

private:
    void restoreExecutable(const std::shared_ptr<TPackage>& pLauncherPackage) const;
    void removeOldFile(const QString& Path);

    static constexpr int OldFileRemovalAttempts = 40;
    static constexpr unsigned long OldFileRemovalPauseMs = 250;

    std::shared_ptr<TLauncherFilesystemHelper> m_pLauncherFilesystemHelper;
    std::unique_ptr<TInstallationManager> m_pInstallationManager;
    TFunnelEventCallback m_FunnelEventSender;
};

} // namespace orvik::launcher
