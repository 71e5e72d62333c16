/*
 * Fetches the main configuration through a shared download pool and settles it once. It uses the
 * reply if one arrives while m_ErrorTimer runs, and otherwise the local copy saved by an earlier
 * successful load. Every pool reply comes through onConfigurationDownloadFinished or
 * onConfigurationDownloadFailed and is told apart by URL: main configuration, then hints document,
 * then package and asset documents. downloadPackageConfigurations needs a loaded main
 * configuration and queues one entry per package build. Each entry is handed to its build once its
 * documents arrive, or dropped when one fails, and packageConfigurationDownloadsFinished follows
 * when the pending list empties.
 */
#include "launcher/engine/launcherconfigurationhandler.h"

#include "launcher/engine/launcherconfigurationexception.h"
#include "launcher/engine/launcherfilesystemhelper.h"
#include "launcher/engine/package.h"
#include "launcher/engine/packagebuild.h"
#include "launcher/engine/packageconfigurationreader.h"
#include "shared/downloadpool.h"
#include "shared/nocachequeryitem.h"
#include "shared/randomhints.h"

#include <QDateTime>
#include <QDebug>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <stdexcept>

namespace orvik::launcher
{

const char* const TLauncherConfigurationHandler::LocalCopyFileName = "launchermetadata.json";

TLauncherConfigurationHandler::TLauncherConfigurationHandler(
    std::shared_ptr<shared::TDownloadPool> pDownloadPool,
    std::shared_ptr<TLauncherFilesystemHelper> pLauncherFilesystemHelper, QObject* pParent)
    : QObject(pParent), m_pDownloadPool(std::move(pDownloadPool)),
      m_pLauncherFilesystemHelper(std::move(pLauncherFilesystemHelper)),
      m_MainConfigurationUrl(m_pLauncherFilesystemHelper->launcherSettings()->mainConfigurationUrl())
{
    // THint and its vector travel through signals; registering them lets them pass queued
    // connections.
    qRegisterMetaType<::shared::THint>();
    qRegisterMetaType<std::vector<::shared::THint>>();

    m_ErrorTimer.setSingleShot(true);
    // A negative time-out would keep the timer from starting, and with it the main configuration
    // from ever being taken or replaced by the local copy.
    m_ErrorTimer.setInterval(
        std::max(0, m_pLauncherFilesystemHelper->launcherSettings()->downloadErrorTimeout()));
    // Both slots receive every reply of the shared pool and match it by URL.
    connect(&m_ErrorTimer, &QTimer::timeout, this, &TLauncherConfigurationHandler::onErrorTimerExpired);
    connect(m_pDownloadPool.get(), &shared::TDownloadPool::success, this,
            &TLauncherConfigurationHandler::onConfigurationDownloadFinished);
    connect(m_pDownloadPool.get(), &shared::TDownloadPool::failed, this,
            &TLauncherConfigurationHandler::onConfigurationDownloadFailed);
}

TLauncherConfigurationHandler::~TLauncherConfigurationHandler() = default;

QString TLauncherConfigurationHandler::localCopyPath() const
{
    return m_pLauncherFilesystemHelper->joinPaths(
        {m_pLauncherFilesystemHelper->applicationDirectory(), QString::fromLatin1(LocalCopyFileName)});
}

// An invalid URL never matches, so an entry without an asset document is never found through an
// empty URL.
bool TLauncherConfigurationHandler::TPendingPackageConfiguration::waitsFor(const QUrl& Url) const
{
    return (m_PackageDocumentUrl.isValid() && m_PackageDocumentUrl == Url) ||
           (m_AssetDocumentUrl.isValid() && m_AssetDocumentUrl == Url);
}

// A document whose URL is invalid counts as present. An empty reply is turned into a failure
// before anything is stored, so an empty document here means it has not arrived yet.
bool TLauncherConfigurationHandler::TPendingPackageConfiguration::isComplete() const
{
    return (!m_PackageDocumentUrl.isValid() || !m_PackageDocument.isEmpty()) &&
           (!m_AssetDocumentUrl.isValid() || !m_AssetDocument.isEmpty());
}

// ---- main configuration ----

void TLauncherConfigurationHandler::onConfigurationDownloadFinished(QUrl Url, QByteArray Data)
{
    // An empty reply is handled as content not found. For the main configuration this reports
    // failure instead of falling back to the local copy.
    if (Data.isEmpty())
    {
        onConfigurationDownloadFailed(Url, QNetworkReply::ContentNotFoundError,
                                      QStringLiteral("Data stream is empty"));
        return;
    }
    // Stopping the timer settles the main configuration, so a later time-out cannot load the local
    // copy over this reply.
    if (Url == m_MainConfigurationUrl && m_ErrorTimer.isActive())
    {
        m_ErrorTimer.stop();
        loadMainConfiguration(Data);
        return;
    }
    // A main configuration reply after the fall-back goes on from here and normally matches
    // nothing, so it neither replaces the configuration in use nor the local copy.
    if (m_pMainConfiguration && Url == m_pMainConfiguration->hintsUrl())
    {
        processHintsDocument(Url, Data);
        return;
    }
    processPackageDocument(Url, Data);
}

void TLauncherConfigurationHandler::onConfigurationDownloadFailed(QUrl Url, QNetworkReply::NetworkError Code,
                                                                  QString ErrorString)
{
    // Only while the timer runs is the main configuration still unsettled: a report after the
    // fall-back to the local copy, or after an earlier outcome, would settle it a second time.
    if (Url == m_MainConfigurationUrl && m_ErrorTimer.isActive())
    {
        qCritical() << "Download of configuration failed:" << ErrorString;
        m_ErrorTimer.stop();
        // These two codes end with a failure signal; any other error falls back to the local copy.
        if (Code == QNetworkReply::ContentAccessDenied || Code == QNetworkReply::ContentNotFoundError)
            emit mainConfigurationDownloadFailed();
        else
            loadLocalCopy();
        return;
    }
    // Other failures may belong to package or asset documents. A late main configuration failure
    // normally matches nothing there.
    dropPendingPackageConfigurations(Url, ErrorString);
}

// After this the timer is no longer active, so a main configuration reply that comes later is not
// loaded.
void TLauncherConfigurationHandler::onErrorTimerExpired()
{
    m_ErrorTimer.stop();
    qWarning() << "No main configuration within" << m_ErrorTimer.interval() << "ms, using the local copy"
               << " Thread: " << QThread::currentThreadId();
    loadLocalCopy();
}

void TLauncherConfigurationHandler::loadMainConfiguration(const QByteArray& Data)
{
    std::shared_ptr<TLauncherConfigurationReader> pConfiguration;
    try
    {
        // The URL without its file name is passed to the reader as the base.
        pConfiguration = std::make_shared<TLauncherConfigurationReader>(
            Data, m_MainConfigurationUrl.adjusted(QUrl::RemoveFilename));
    }
    catch (const TLauncherConfigurationException& Error)
    {
        // The publisher serves something broken on purpose or by mistake: either way a stale
        // local copy is not what it wants players to start from.
        qCritical() << "Main configuration from" << m_MainConfigurationUrl
                    << "is not usable:" << Error.message();
        emit mainConfigurationDownloadFailed();
        return;
    }
    m_pMainConfiguration = std::move(pConfiguration);
    qInfo() << "Main configuration loaded from" << m_MainConfigurationUrl << "(" << Data.size() << "bytes)"
            << " Thread: " << QThread::currentThreadId();

    try
    {
        // Whole or not at all: a torn copy would leave no configuration to fall back on.
        m_pLauncherFilesystemHelper->createDirectory(QFileInfo(localCopyPath()).absolutePath());
        m_pLauncherFilesystemHelper->writeFileAtomically(localCopyPath(), Data);
    }
    catch (const std::runtime_error& Error)
    {
        // A failed save is only reported: the configuration already in memory is used, and
        // mainConfigurationLoaded still follows.
        emit diskAccessFailed(QString::fromUtf8(Error.what()));
    }
    emit mainConfigurationLoaded();
}

// There are three outcomes. A read or parse error gives diskAccessFailed, and a missing or empty
// file gives mainConfigurationDownloadFailed. A usable copy sets m_bFromLocalCopy, which later
// makes package documents come from the installed folders.
void TLauncherConfigurationHandler::loadLocalCopy()
{
    const QString Path = localCopyPath();
    std::shared_ptr<TLauncherConfigurationReader> pConfiguration;
    try
    {
        const QByteArray Data = m_pLauncherFilesystemHelper->readFileIfPossible(Path);
        if (!Data.isEmpty())
            pConfiguration = std::make_shared<TLauncherConfigurationReader>(
                Data, QUrl::fromLocalFile(Path).adjusted(QUrl::RemoveFilename));
    }
    catch (const std::runtime_error& Error)
    {
        qCritical() << "Local copy" << Path << "is not usable:" << Error.what();
        emit diskAccessFailed(QString::fromUtf8(Error.what()));
        return;
    }
    if (!pConfiguration)
    {
        qCritical() << "No local copy of the main configuration at" << Path;
        emit mainConfigurationDownloadFailed();
        return;
    }
    m_pMainConfiguration = std::move(pConfiguration);
    m_bFromLocalCopy = true;
    qInfo() << "Main configuration loaded from the local copy" << Path
            << " Thread: " << QThread::currentThreadId();
    emit mainConfigurationLoaded();
}

// ---- hints ----

void TLauncherConfigurationHandler::processHintsDocument(const QUrl& Url, const QByteArray& Data)
{
    // The hints are stored and both signals emitted only when a hint is picked for the current UTC
    // time; otherwise the earlier hints stay.
    std::vector<::shared::THint> Hints = ::shared::parseHints(Data);
    const std::optional<::shared::THint> CurrentHint =
        ::shared::pickRandomHint(Hints, QDateTime::currentDateTimeUtc());
    qInfo() << "Hints document received from" << Url << ":" << Hints.size() << "hints,"
            << (CurrentHint ? "one chosen" : "none to show") << " Thread: " << QThread::currentThreadId();
    if (CurrentHint)
        publishHints(*CurrentHint, std::move(Hints));
}

void TLauncherConfigurationHandler::publishHints(const ::shared::THint& CurrentHint,
                                                 std::vector<::shared::THint> Hints)
{
    m_CurrentHint = CurrentHint;
    m_Hints = std::move(Hints);
    emit hintAreaDataReceived(m_CurrentHint);
    emit hintsAreaDataReceived(m_Hints);
}

// ---- package and asset documents ----

void TLauncherConfigurationHandler::downloadPackageConfigurations()
{
    // Does nothing before a main configuration is loaded.
    if (!m_pMainConfiguration)
        return;
    // Held for the whole call: signals emitted below may lead to a new configuration.
    const std::shared_ptr<TLauncherConfigurationReader> pConfiguration = m_pMainConfiguration;
    // Entries from earlier calls may still be pending. FirstNewEntry marks where this call's
    // entries start, so an error can remove exactly these.
    const std::size_t FirstNewEntry = m_PendingPackageConfigurations.size();
    try
    {
        // From the local copy the launcher's own package is skipped: a self-update must never
        // start from a configuration the publisher may have withdrawn.
        if (!m_bFromLocalCopy && pConfiguration->launcherPackage())
            addPendingPackageConfiguration(pConfiguration->launcherPackage());
        for (const std::shared_ptr<TPackage>& pPackage : pConfiguration->clientPackages())
            addPendingPackageConfiguration(pPackage);
    }
    catch (const std::runtime_error& Error)
    {
        // Removes only what this call added; earlier entries still wait for their downloads.
        m_PendingPackageConfigurations.resize(FirstNewEntry);
        emit diskAccessFailed(QString::fromUtf8(Error.what()));
        return;
    }
    qInfo() << "downloadPackageConfigurations" << int(m_PendingPackageConfigurations.size() - FirstNewEntry)
            << "packages" << (m_bFromLocalCopy ? "from the installed folders" : "from the publisher")
            << " Thread: " << QThread::currentThreadId();

    // With nothing to wait for, the finished signal is emitted at once so the sequence still ends.
    if (m_PendingPackageConfigurations.empty())
    {
        emit packageConfigurationDownloadsFinished();
        return;
    }
    // The pool may report a failure before enqueueDownload returns, which changes the list, so
    // the URLs are taken first.
    std::vector<QUrl> Urls;
    for (std::size_t i = FirstNewEntry; i < m_PendingPackageConfigurations.size(); ++i)
    {
        const TPendingPackageConfiguration& Entry = m_PendingPackageConfigurations[i];
        Urls.push_back(Entry.m_PackageDocumentUrl);
        if (Entry.m_AssetDocumentUrl.isValid())
            Urls.push_back(Entry.m_AssetDocumentUrl);
    }
    for (const QUrl& Url : Urls)
        m_pDownloadPool->enqueueDownload(Url);
}

void TLauncherConfigurationHandler::addPendingPackageConfiguration(const std::shared_ptr<TPackage>& pPackage)
{
    // A package without a build for this platform is skipped without a message.
    TPackageBuild* pBuild = pPackage->buildForThisPlatform();
    if (!pBuild)
        return;
    TPendingPackageConfiguration Entry;
    Entry.m_pPackage = pPackage;
    Entry.m_pBuild = pBuild;
    packageDocumentUrls(*pPackage, *pBuild, Entry.m_PackageDocumentUrl, Entry.m_AssetDocumentUrl);
    if (!Entry.m_PackageDocumentUrl.isValid())
    {
        // Without its package document the entry could never complete, and the sequence would
        // never end.
        qWarning() << "Package" << pPackage->name() << "has no valid package configuration URL"
                   << " Thread: " << QThread::currentThreadId();
        return;
    }
    m_PendingPackageConfigurations.push_back(std::move(Entry));
}

void TLauncherConfigurationHandler::packageDocumentUrls(const TPackage& Package, const TPackageBuild& Build,
                                                        QUrl& PackageDocumentUrl,
                                                        QUrl& AssetDocumentUrl) const
{
    const TLauncherSettings& Settings = *m_pLauncherFilesystemHelper->launcherSettings();
    // From the local copy the documents are read from the package's folder under the packages
    // directory, as local file URLs that are queued in the same pool.
    if (m_bFromLocalCopy)
    {
        const QString Folder = m_pLauncherFilesystemHelper->resolvePathInsideDirectory(
            m_pLauncherFilesystemHelper->packagesDirectory(), Package.directoryName());
        const QString PackagePath =
            m_pLauncherFilesystemHelper->resolvePathInsideDirectory(Folder, Settings.packageFile());
        const QString AssetPath =
            m_pLauncherFilesystemHelper->resolvePathInsideDirectory(Folder, Settings.assetFile());
        PackageDocumentUrl = QUrl::fromLocalFile(PackagePath);
        // The asset document is written beside the marker only when the configuration has one.
        const bool HasAssetDocument = m_pLauncherFilesystemHelper->fileExists(AssetPath) &&
                                      !m_pLauncherFilesystemHelper->directoryExists(AssetPath);
        AssetDocumentUrl = HasAssetDocument ? QUrl::fromLocalFile(AssetPath) : QUrl();
    }
    else
    {
        PackageDocumentUrl = Build.url();
        AssetDocumentUrl = Build.assetsUrl();
    }
    // With equal URLs every reply would be stored as the package document and the asset document
    // would never arrive, so the entry could never complete. Dropping the asset URL avoids that.
    if (AssetDocumentUrl.isValid() && AssetDocumentUrl == PackageDocumentUrl)
    {
        qWarning() << "Package" << Package.name() << "names" << PackageDocumentUrl
                   << "as package and asset document; it is read as the package document only"
                   << " Thread: " << QThread::currentThreadId();
        AssetDocumentUrl = QUrl();
    }
    // The no-cache item is added only to remote URLs, and only after the comparison above.
    if (!m_bFromLocalCopy && Settings.appendNocacheToPackageUrls())
    {
        PackageDocumentUrl = shared::addNocacheQueryItem(PackageDocumentUrl);
        AssetDocumentUrl = shared::addNocacheQueryItem(AssetDocumentUrl);
    }
}

void TLauncherConfigurationHandler::processPackageDocument(const QUrl& Url, const QByteArray& Data)
{
    // Entries that share a URL are all served by one reply, so the loop visits every entry instead
    // of stopping at the first.
    bool Matched = false;
    for (auto It = m_PendingPackageConfigurations.begin(); It != m_PendingPackageConfigurations.end();)
    {
        if (!It->waitsFor(Url))
        {
            ++It;
            continue;
        }
        Matched = true;
        if (It->m_PackageDocumentUrl == Url)
            It->m_PackageDocument = Data;
        else
            It->m_AssetDocument = Data;
        // A complete entry is handed to its build and removed at once; erase returns the next
        // entry.
        if (It->isComplete())
        {
            finishPendingPackageConfiguration(*It);
            It = m_PendingPackageConfigurations.erase(It);
        }
        else
            ++It;
    }
    // Matched keeps replies meant for nothing here, such as a late main configuration, from
    // emitting the finished signal again when the list is already empty.
    if (Matched && m_PendingPackageConfigurations.empty())
        emit packageConfigurationDownloadsFinished();
}

void TLauncherConfigurationHandler::finishPendingPackageConfiguration(
    const TPendingPackageConfiguration& Entry) const
{
    if (!Entry.m_pBuild || !Entry.isComplete())
        return;
    // The asset document may be empty, and its URL invalid, when the package has none.
    TPackageConfigurationReader Configuration(Entry.m_PackageDocument, Entry.m_AssetDocument,
                                              Entry.m_PackageDocumentUrl.adjusted(QUrl::RemoveFilename),
                                              Entry.m_AssetDocumentUrl.adjusted(QUrl::RemoveFilename));
    if (Configuration.isValid())
        qInfo() << "Package configuration of" << Entry.m_pPackage->name() << "loaded from"
                << Entry.m_PackageDocumentUrl.toString() << "and"
                << (Entry.m_AssetDocumentUrl.isValid() ? Entry.m_AssetDocumentUrl.toString()
                                                       : QStringLiteral("no assets"))
                << "version" << Configuration.versionText() << " Thread: " << QThread::currentThreadId();
    else
        qWarning() << "Package configuration of" << Entry.m_pPackage->name() << "from"
                   << Entry.m_PackageDocumentUrl.toString() << "is not usable:" << Configuration.errorText()
                   << " Thread: " << QThread::currentThreadId();
    // Even an unusable configuration is handed over, so the build carries its error text. The
    // method is const, yet it changes the build through the stored pointer.
    Entry.m_pBuild->setPackageConfiguration(std::move(Configuration));
}

void TLauncherConfigurationHandler::dropPendingPackageConfigurations(const QUrl& Url,
                                                                     const QString& ErrorString)
{
    // Every entry waiting for the failed URL is removed, including its other document: one failed
    // document makes the whole entry unusable.
    const auto Waits = [&Url](const TPendingPackageConfiguration& Entry) { return Entry.waitsFor(Url); };
    // A failure that no entry waits for, such as one of a hints download, returns here without a
    // log line.
    if (std::none_of(m_PendingPackageConfigurations.begin(), m_PendingPackageConfigurations.end(), Waits))
        return;
    qCritical() << "Download of package configuration/asset from configuration" << Url
                << "failed:" << ErrorString;
    m_PendingPackageConfigurations.erase(
        std::remove_if(m_PendingPackageConfigurations.begin(), m_PendingPackageConfigurations.end(), Waits),
        m_PendingPackageConfigurations.end());
    // The sequence also ends when every remaining entry has failed.
    if (m_PendingPackageConfigurations.empty())
        emit packageConfigurationDownloadsFinished();
}

} // namespace orvik::launcher
