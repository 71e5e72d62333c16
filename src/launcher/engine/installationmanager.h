#pragma once

#include "launcher/engine/installationmode.h"
#include "launcher/engine/launcherconfigurationreader.h"
#include "launcher/engine/launcherfilesystemhelper.h"
#include "launcher/engine/package.h"
#include "launcher/engine/packageconfigurationreader.h"
#include "launcher/engine/packageinstallation.h"

#include <QByteArray>
#include <QFileInfoList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace orvik::launcher
{

// Sends one funnel event: the step ("launcher_downloaded") and its once-only settings key
// ("FunnelFinishedDownloadingFirst"). The application provides it; the engine never reaches the
// application itself.
using TFunnelEventCallback = std::function<void(const QString& Step, const QString& OnceKey)>;

// Decides what the packages on disk are and runs their installations. A package's state on disk
// is kept in markers in its installation directory:
//   "package.json" (setting packageFile)            the package document of a complete install
//   "partial-package.json" (partialPackageFile)     a package document of a run not yet finished
//   "assets.json" (assetFile)                       the asset document that goes with the marker
//   "default"                                       empty: this package is the default client
// A run moves them none -> partial (once the scan is over and the run fits on the volume; an
// installed version is renamed to partial) -> partial with the new document (after the download)
// -> full (after the verification). A run refused for lack of disk space changes no marker; one
// that fails later leaves the partial marker, so the next start sees PartiallyInstalled and scans
// the disk in full.
//
// GUI thread only. Exceptions of the operations called by the application propagate to it; those
// of the finish handlers become diskAccessFailed.
class TInstallationManager : public QObject
{
    Q_OBJECT

public:
    // With a main configuration, every client package's status is computed and the default
    // package found. The self-updater passes none.
    TInstallationManager(std::shared_ptr<TLauncherConfigurationReader> pMainConfiguration,
                         std::shared_ptr<TLauncherFilesystemHelper> pLauncherFilesystemHelper,
                         QObject* pParent = nullptr);
    ~TInstallationManager() override;

    // Empty (the default): no funnel events are sent.
    void setFunnelEventSender(TFunnelEventCallback Sender) { m_FunnelEventSender = std::move(Sender); }
    void setInstallationMode(EInstallationMode Mode) { m_InstallationMode = Mode; }
    EInstallationMode installationMode() const { return m_InstallationMode; }

    // The client packages of the main configuration; empty without one.
    const std::vector<std::shared_ptr<TPackage>>& packages() const;
    const std::vector<std::shared_ptr<TPackageInstallation>>& runningInstallations() const
    {
        return m_RunningInstallations;
    }
    // The running installation of a package of that name, or null.
    std::shared_ptr<TPackageInstallation> runningInstallation(const QString& PackageName) const;

    // Starts an installation or update; does nothing when one of the same package runs or the
    // package has no valid configuration for this platform.
    void installOrUpdatePackage(std::shared_ptr<TPackage> pPackage);
    // Starts a verification of the installed files; the same checks as installOrUpdatePackage.
    void verifyPackage(std::shared_ptr<TPackage> pPackage);

    void setDefaultPackage(std::shared_ptr<TPackage> pPackage);
    void clearDefaultPackages();

    ELocalPackageStatus computeLocalPackageStatus(const std::shared_ptr<TPackage>& pPackage) const;
    // The application directory for the launcher package, else the package's folder below the
    // packages directory (which is created when missing).
    QString packageInstallationDirectory(const std::shared_ptr<TPackage>& pPackage) const;
    // The client executable inside the installation directory; empty when the configuration
    // names none.
    QString packageExecutablePath(const std::shared_ptr<TPackage>& pPackage) const;
    // The first package whose executable path is Path (both cleaned); null when none.
    std::shared_ptr<TPackage> packageByExecutablePath(const QString& Path) const;

    // The full marker when it parses, else the partial marker, with the asset document, both base
    // URLs being the directory; an empty configuration when neither marker exists.
    TPackageConfigurationReader
    readPackageConfigurationFromInstallationDirectory(const QString& Directory) const;
    void markPackageAsPartiallyInstalled(const std::shared_ptr<TPackage>& pPackage,
                                         const QByteArray& PackageDocument, const QByteArray& AssetDocument);
    void updatePartiallyInstalledPackage(const std::shared_ptr<TPackage>& pPackage,
                                         const QByteArray& PackageDocument, const QByteArray& AssetDocument);
    void markPackageAsFullyInstalled(const std::shared_ptr<TPackage>& pPackage,
                                     const QByteArray& PackageDocument, const QByteArray& AssetDocument);

    static const char* const DefaultMarkerName;

signals:
    void installationOrUpdateStarted(const TPackageInstallation& InstallationInProgress);
    void installationOrUpdateFinished(const TPackageInstallation& InstallationInProgress);
    void allStartedUpdatesFinished();
    void diskAccessFailed(QString ErrorMessage);

private slots:
    void onDiskAccessFailed(QString ErrorMessage);
    void onDownloadFinished(std::shared_ptr<TPackage> PackageBeingInstalled);
    void onVerificationFinished(std::shared_ptr<TPackage> PackageBeingInstalled);

private:
    // Installing a package needs a configuration that lists its files.
    static const TPackageConfigurationReader* loadedConfiguration(const std::shared_ptr<TPackage>& pPackage);
    void refreshLocalPackageStatus(const std::shared_ptr<TPackage>& pPackage) const;
    void findDefaultPackage();
    std::shared_ptr<TPackageInstallation> createInstallation(const std::shared_ptr<TPackage>& pPackage,
                                                             const QString& InstallationDirectory,
                                                             const QString& InstalledVersion, bool Download);
    void finishInstallation(const std::shared_ptr<TPackageInstallation>& pInstallation);
    // Writes the verified documents as the full marker and sets the status they give.
    void recordVerifiedConfiguration(const std::shared_ptr<TPackage>& pPackage,
                                     const TPackageConfigurationReader& Verified);
    // True (and logged) when a running installation writes into that directory.
    bool directoryHeldByRun(const QString& Directory) const;
    // Temporary files a killed run left in the directory; nothing else removes them.
    QFileInfoList leftoverTemporaryFiles(const QString& Directory) const;
    void removeLeftoverTemporaryFiles(const QString& Directory) const;
    void copyAccountGroupFile(const QString& InstallationDirectory);
    void sendFunnelEvent(const QString& Step, const QString& OnceKey) const;

    QString markerPath(const QString& Directory, const QString& FileName) const;
    TPackageConfigurationReader readMarker(const QString& Directory, const QString& MarkerPath) const;
    // Renames a valid full marker to the partial marker's name, replacing what is there; a
    // damaged one is removed and the partial marker kept.
    void moveFullMarkerToPartial(const QString& Directory) const;
    // Every marker and the asset document are replaced whole and durably (writeFileAtomically).
    void writeMarkerFile(const QString& Path, const QByteArray& Content) const;
    // Writes the asset document, or removes a stale one when the configuration has none.
    void writeAssetDocument(const QString& Directory, const QByteArray& AssetDocument) const;
    void writeMarkerPair(const QString& Directory, const QString& MarkerName,
                         const QByteArray& PackageDocument, const QByteArray& AssetDocument) const;

    std::shared_ptr<TLauncherConfigurationReader> m_pMainConfiguration;
    std::shared_ptr<TLauncherFilesystemHelper> m_pLauncherFilesystemHelper;
    std::vector<std::shared_ptr<TPackageInstallation>> m_RunningInstallations;
    EInstallationMode m_InstallationMode = EInstallationMode::Normal;
    TFunnelEventCallback m_FunnelEventSender;
};

} // namespace orvik::launcher
