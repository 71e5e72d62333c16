#pragma once

#include "launcher/engine/launcherconfigurationreader.h"
#include "shared/hint.h"

#include <QByteArray>
#include <QNetworkReply>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <memory>
#include <vector>

namespace shared
{
class TDownloadPool;
}

namespace orvik::launcher
{

class TLauncherFilesystemHelper;
class TPackage;
class TPackageBuild;

// Fetches what the launcher must know before it can offer packages: the main configuration
// document, then the package and asset documents of the launcher package and of every client
// package's build for this platform, and later the hints document. Everything goes through the
// application's download pool, which reports every URL to every listener, so replies are picked
// by URL and all others ignored.
//
// The main configuration is settled exactly once: loaded once (downloaded, or read from the local
// copy "launchermetadata.json" beside the launcher), or reported failed once. The error timer is
// the window in which the download may settle it; whoever asks for the main configuration starts
// the timer first and then asks the pool, so that a request the pool refuses at once (an invalid
// URL) is already inside the window. Replies and failure reports for the main configuration that
// arrive while the timer is not running are not taken as the main configuration: they come after
// a fall-back or an earlier outcome.
//
// A build whose package document URL equals its asset document URL is read as having no asset
// document: the one document is fetched once and becomes the package document alone. Reading the
// same bytes as both documents would list every file twice, which a package configuration refuses.
//
// Started from the local copy, the launcher package is skipped (no self-update from stale data),
// and each client package's documents are read from its installed folder below the packages
// directory. An installed package whose folder holds no asset document was installed without one,
// so it is read without one rather than dropped.
//
// GUI thread only; every signal is emitted synchronously from the slot or call that causes it.
// Engine code: failures are signals, never dialogs.
class TLauncherConfigurationHandler : public QObject
{
    Q_OBJECT
public:
    static const char* const LocalCopyFileName;

    // Copies the main configuration URL from the settings, sets up the error timer (single shot,
    // downloadErrorTimeout) and listens to the pool's success and failed reports.
    TLauncherConfigurationHandler(std::shared_ptr<shared::TDownloadPool> pDownloadPool,
                                  std::shared_ptr<TLauncherFilesystemHelper> pLauncherFilesystemHelper,
                                  QObject* pParent = nullptr);
    ~TLauncherConfigurationHandler() override;

    // Adds a pending entry for the launcher package (downloaded configuration only) and every
    // client package with a build for this platform, then asks the pool for their documents.
    // Without any entry packageConfigurationDownloadsFinished() is emitted before this returns.
    // Nothing happens while no main configuration is loaded.
    void downloadPackageConfigurations();

    const QUrl& mainConfigurationUrl() const { return m_MainConfigurationUrl; }
    QTimer& errorTimer() { return m_ErrorTimer; }
    bool isFromLocalCopy() const { return m_bFromLocalCopy; }
    void setFromLocalCopy(bool FromLocalCopy) { m_bFromLocalCopy = FromLocalCopy; }
    // Null until a main configuration is loaded.
    const std::shared_ptr<TLauncherConfigurationReader>& mainConfiguration() const
    {
        return m_pMainConfiguration;
    }
    const ::shared::THint& currentHint() const { return m_CurrentHint; }
    const std::vector<::shared::THint>& hints() const { return m_Hints; }
    // Packages whose documents are still outstanding.
    int pendingPackageConfigurationCount() const { return int(m_PendingPackageConfigurations.size()); }
    // "launchermetadata.json" in the launcher's directory.
    QString localCopyPath() const;

signals:
    void mainConfigurationLoaded();
    void mainConfigurationDownloadFailed();
    void diskAccessFailed(QString ErrorMessage);
    void packageConfigurationDownloadsFinished();
    void hintAreaDataReceived(const ::shared::THint& Hint);
    void hintsAreaDataReceived(std::vector<::shared::THint> Hints);

public slots:
    void onConfigurationDownloadFinished(QUrl Url, QByteArray Data);
    void onConfigurationDownloadFailed(QUrl Url, QNetworkReply::NetworkError Code, QString ErrorString);
    void onErrorTimerExpired();

private:
    // The documents one package still waits for. An invalid URL means that document is not
    // needed. The package is held so that its build outlives the entry.
    struct TPendingPackageConfiguration
    {
        std::shared_ptr<TPackage> m_pPackage;
        TPackageBuild* m_pBuild = nullptr;
        QUrl m_PackageDocumentUrl;
        QUrl m_AssetDocumentUrl;
        QByteArray m_PackageDocument;
        QByteArray m_AssetDocument;

        bool waitsFor(const QUrl& Url) const;
        bool isComplete() const;
    };

    void loadMainConfiguration(const QByteArray& Data);
    void loadLocalCopy();
    void processHintsDocument(const QUrl& Url, const QByteArray& Data);
    void publishHints(const ::shared::THint& CurrentHint, std::vector<::shared::THint> Hints);
    void processPackageDocument(const QUrl& Url, const QByteArray& Data);
    void dropPendingPackageConfigurations(const QUrl& Url, const QString& ErrorString);
    void addPendingPackageConfiguration(const std::shared_ptr<TPackage>& pPackage);
    // Where the package's documents are read from: the build's URLs (with "nocache" when the
    // settings ask for it), or its installed folder when started from the local copy.
    void packageDocumentUrls(const TPackage& Package, const TPackageBuild& Build, QUrl& PackageDocumentUrl,
                             QUrl& AssetDocumentUrl) const;
    void finishPendingPackageConfiguration(const TPendingPackageConfiguration& Entry) const;

    std::shared_ptr<shared::TDownloadPool> m_pDownloadPool;
    std::shared_ptr<TLauncherFilesystemHelper> m_pLauncherFilesystemHelper;
    QUrl m_MainConfigurationUrl;
    QTimer m_ErrorTimer;
    std::shared_ptr<TLauncherConfigurationReader> m_pMainConfiguration;
    bool m_bFromLocalCopy = false;
    ::shared::THint m_CurrentHint;
    std::vector<::shared::THint> m_Hints;
    std::vector<TPendingPackageConfiguration> m_PendingPackageConfigurations;
};

} // namespace orvik::launcher
