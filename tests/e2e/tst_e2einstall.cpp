#include "e2estore.h"
#include "nginxserver.h"
#include "tcpproxy.h"

#include "launcher/engine/installationmanager.h"
#include "launcher/engine/launcherconfigurationreader.h"
#include "launcher/engine/launcherfilesystemhelper.h"
#include "launcher/engine/packagebuild.h"
#include "launcher/engine/packagefiledownloader.h"
#include "launcher/engine/packageinstallation.h"
#include "launcher/engine/pendingchunkstore.h"
#include "shared/sha256.h"
#include "support/testwait.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

using namespace orvik::launcher;
using e2e::TFiles;

namespace
{

// ---- log capture: the engine's log lines name the steps a test wants to count ----

QMutex LogMutex;
QStringList CapturedLog;
QtMessageHandler PreviousHandler = nullptr;

void captureMessage(QtMsgType Type, const QMessageLogContext& Context, const QString& Message)
{
    {
        QMutexLocker Lock(&LogMutex);
        CapturedLog.append(Message);
    }
    // The engine's info lines are only counted; the tests' own figures ("e2e: ...") are shown.
    if ((Type != QtDebugMsg && Type != QtInfoMsg) || Message.startsWith(QLatin1String("e2e: ")))
        if (PreviousHandler)
            PreviousHandler(Type, Context, Message);
}

int countLogLines(const QString& Text)
{
    QMutexLocker Lock(&LogMutex);
    int Count = 0;
    for (const QString& Line : CapturedLog)
        Count += Line.contains(Text) ? 1 : 0;
    return Count;
}

void clearLog()
{
    QMutexLocker Lock(&LogMutex);
    CapturedLog.clear();
}

qint64 peakResidentBytes()
{
    QFile Status("/proc/self/status");
    Status.open(QIODevice::ReadOnly);
    for (const QByteArray& Line : Status.readAll().split('\n'))
        if (Line.startsWith("VmHWM:"))
            return Line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    return -1;
}

void resetPeakResident()
{
    QFile ClearRefs("/proc/self/clear_refs");
    if (ClearRefs.open(QIODevice::WriteOnly))
        ClearRefs.write("5");
}

// Refuses to delete a file without write permission, as Windows refuses to delete a read-only
// file or one in use (renaming it still works there and here). Root ignores permission bits.
class TLockingFilesystemHelper : public TLauncherFilesystemHelper
{
public:
    using TLauncherFilesystemHelper::TLauncherFilesystemHelper;
    bool deleteFile(const QString& Path) const override
    {
        if (QFileInfo(Path).isFile() && !(QFileInfo(Path).permissions() & QFile::WriteOwner))
            throw std::runtime_error(("Failed to delete file " + Path).toStdString());
        return TLauncherFilesystemHelper::deleteFile(Path);
    }
};

// The blobs a configuration makes a launcher download for each file: path on the server and
// unpacked hash.
QMap<QString, QByteArray> blobsOf(const TPackageConfigurationReader& Configuration)
{
    QMap<QString, QByteArray> Blobs;
    for (const TFileInPackage& File : Configuration.files())
    {
        if (File.m_ChunkIndices.size() < 2)
            Blobs.insert(File.m_Blob.m_Url.path(), File.m_Blob.m_UnpackedHash);
        else
            for (qint32 Index : File.m_ChunkIndices)
            {
                const TPackedBlobInfo& Chunk = Configuration.chunks().at(std::size_t(Index));
                Blobs.insert(Chunk.m_Url.path(), Chunk.m_UnpackedHash);
            }
    }
    return Blobs;
}

qint64 packedBytesOf(const TPackageConfigurationReader& Configuration, const QStringList& Paths)
{
    qint64 Bytes = 0;
    QSet<QString> Seen;
    auto add = [&](const TPackedBlobInfo& Blob)
    {
        if (Paths.contains(Blob.m_Url.path()) && !Seen.contains(Blob.m_Url.path()))
        {
            Seen.insert(Blob.m_Url.path());
            Bytes += qint64(Blob.m_PackedSize);
        }
    };
    for (const TFileInPackage& File : Configuration.files())
    {
        if (File.m_ChunkIndices.size() < 2)
            add(File.m_Blob);
        else
            for (qint32 Index : File.m_ChunkIndices)
                add(Configuration.chunks().at(std::size_t(Index)));
    }
    return Bytes;
}

// The server paths of the chunks of one file, in file order.
QStringList chunkPathsOf(const TPackageConfigurationReader& Configuration, const QString& LocalFile)
{
    QStringList Paths;
    const TFileInPackage* pFile = Configuration.findFile(LocalFile);
    if (pFile)
        for (qint32 Index : pFile->m_ChunkIndices)
            Paths << Configuration.chunks().at(std::size_t(Index)).m_Url.path();
    return Paths;
}

struct TFileIdentity
{
    quint64 m_Inode = 0;
    qint64 m_ModifiedNs = 0;
    bool operator==(const TFileIdentity& Other) const
    {
        return m_Inode == Other.m_Inode && m_ModifiedNs == Other.m_ModifiedNs;
    }
};

TFileIdentity identityOf(const QString& Path)
{
    struct stat Info;
    if (::stat(QFile::encodeName(Path).constData(), &Info) != 0)
        return {};
    return {quint64(Info.st_ino), qint64(Info.st_mtim.tv_sec) * 1000000000 + Info.st_mtim.tv_nsec};
}

// The result of one installation run as the manager reports it.
struct TRun
{
    bool m_Finished = false;
    bool m_Success = false;
    EPackageDownloaderError m_Reason = EPackageDownloaderError::NoError;
    // "full:<version> partial:<version>" when the run started, after its download and at its end.
    QStringList m_Markers;
    QSet<QString> m_WrittenPaths;
    int m_DiskFailures = 0;
};

// One test's world: a copy of the store served by its own nginx, a launcher directory with its
// own settings, and a manager for the package "client".
class TEnvironment
{
public:
    TEnvironment(const QString& Store, const QByteArray& Options, bool LockingHelper = false)
    {
        m_Store = m_Root.filePath("store");
        QProcess::execute("cp", {"-a", Store, m_Store});
        m_AppDir = m_Root.filePath("launcher");
        QDir().mkpath(m_AppDir);
        QFile Settings(m_AppDir + "/launchersettings.ini");
        Settings.open(QIODevice::WriteOnly);
        Settings.write("[DIRECTORIES]\npackages=packages\nsettingsTarget=Settings\n"
                       "[FILES]\npackageFile=package.json\npartialPackageFile=partial-package.json\n"
                       "assetFile=assets.json\naccountGroupFile=accountgroup.json\n[OPTIONS]\n" +
                       Options);
        Settings.close();
        setHelper(LockingHelper);
        m_pNginx = std::make_unique<TNginxServer>(m_Store);
    }

    void setHelper(bool Locking)
    {
        if (Locking)
            m_pHelper = std::make_shared<TLockingFilesystemHelper>(m_AppDir);
        else
            m_pHelper = std::make_shared<TLauncherFilesystemHelper>(m_AppDir);
        const QJsonObject Client{
            {"name", "Client"},
            {"directoryname", "client"},
            {"builds", QJsonArray{QJsonObject{{"os", "linux"},
                                              {"architecture", e2e::architecture()},
                                              {"url", "http://127.0.0.1:9/unused.json"}}}}};
        m_pMain = std::make_shared<TLauncherConfigurationReader>(
            QJsonDocument(QJsonObject{{"packages", QJsonArray{Client}}}).toJson(),
            QUrl("http://127.0.0.1:9/"));
        m_pManager.reset();
    }

    std::shared_ptr<TPackage> package() const { return m_pMain->clientPackages().front(); }
    QString installDirectory() const { return m_AppDir + "/packages/client"; }

    // Makes Version the package's configuration, its URLs on Base (nginx unless a proxy stands
    // in front of it).
    TPackageConfigurationReader load(const QString& Version, QUrl Base = QUrl())
    {
        if (Base.isEmpty())
            Base = m_pNginx->url("/");
        QFile Document(m_Store + "/" + e2e::packageDocumentName(Version));
        Document.open(QIODevice::ReadOnly);
        TPackageConfigurationReader Configuration(Document.readAll(), QByteArray(), Base, Base);
        package()->buildForThisPlatform()->setPackageConfiguration(Configuration);
        return Configuration;
    }

    QString markers() const
    {
        auto version = [](const QString& Path)
        {
            QFile File(Path);
            if (!File.open(QIODevice::ReadOnly))
                return QString("-");
            return QJsonDocument::fromJson(File.readAll()).object().value("version").toString("?");
        };
        return "full:" + version(installDirectory() + "/package.json") +
               " partial:" + version(installDirectory() + "/partial-package.json");
    }

    TInstallationManager& manager()
    {
        if (!m_pManager)
        {
            m_pManager = std::make_unique<TInstallationManager>(m_pMain, m_pHelper);
            m_pManager->setInstallationMode(m_Mode);
        }
        return *m_pManager;
    }

    // Installs or updates the package and waits for the run to end. OnDownloader lets a test
    // watch the run's downloader.
    TRun install(std::function<void(TPackageFileDownloader*)> OnDownloader = {}, int TimeoutMs = 120000)
    {
        TRun Run;
        TInstallationManager& Manager = manager();
        QObject Context;
        QObject::connect(&Manager, &TInstallationManager::installationOrUpdateStarted, &Context,
                         [&](const TPackageInstallation& Installation)
                         {
                             QObject::connect(&Installation, &TPackageInstallation::downloadFinished,
                                              &Context, [&] { Run.m_Markers << markers(); });
                             QObject::connect(Installation.downloader(),
                                              &TPackageFileDownloader::writeProgress, &Context,
                                              [&](QUrl Url, TFileSize) { Run.m_WrittenPaths << Url.path(); });
                             if (OnDownloader)
                                 OnDownloader(Installation.downloader());
                         });
        QObject::connect(&Manager, &TInstallationManager::installationOrUpdateFinished, &Context,
                         [&](const TPackageInstallation& Installation)
                         {
                             Run.m_Finished = true;
                             Run.m_Success = Installation.success();
                             Run.m_Reason = Installation.finishReason();
                         });
        QObject::connect(&Manager, &TInstallationManager::diskAccessFailed, &Context,
                         [&] { ++Run.m_DiskFailures; });
        Manager.installOrUpdatePackage(package());
        Run.m_Markers << markers();
        waitUntil([&] { return Run.m_Finished; }, TimeoutMs);
        Run.m_Markers << markers();
        return Run;
    }

    bool verify()
    {
        bool Finished = false;
        bool Success = false;
        QObject Context;
        QObject::connect(&manager(), &TInstallationManager::installationOrUpdateFinished, &Context,
                         [&](const TPackageInstallation& Installation)
                         {
                             Finished = true;
                             Success = Installation.success();
                         });
        manager().verifyPackage(package());
        waitUntil([&] { return Finished; }, 60000);
        return Finished && Success;
    }

    // The files below the installation directory, markers aside, compared with Expected.
    QString treeDifference(const TFiles& Expected) const
    {
        QStringList Found;
        QDirIterator It(installDirectory(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (It.hasNext())
        {
            const QString Relative = QDir(installDirectory()).relativeFilePath(It.next());
            if (Relative == "package.json" || Relative == "partial-package.json" || Relative.endsWith(".old"))
                continue;
            Found << Relative;
            QFile File(It.filePath());
            File.open(QIODevice::ReadOnly);
            if (!Expected.contains(Relative))
                return "unexpected file " + Relative;
            if (shared::TSha256::hash(File.readAll()) != shared::TSha256::hash(Expected.value(Relative)))
                return "wrong content in " + Relative;
        }
        if (Found.size() != Expected.size())
            return QString("%1 files instead of %2").arg(Found.size()).arg(Expected.size());
        return QString();
    }

    QTemporaryDir m_Root;
    QString m_Store;
    QString m_AppDir;
    std::unique_ptr<TNginxServer> m_pNginx;
    std::shared_ptr<TLauncherFilesystemHelper> m_pHelper;
    std::shared_ptr<TLauncherConfigurationReader> m_pMain;
    std::unique_ptr<TInstallationManager> m_pManager;
    EInstallationMode m_Mode = EInstallationMode::Normal;
};

#define START_NGINX(Environment)                                                                             \
    do                                                                                                       \
    {                                                                                                        \
        QString Error;                                                                                       \
        QVERIFY2((Environment).m_pNginx->start(&Error), qPrintable(Error));                                  \
    } while (false)

} // namespace

class TestE2eInstall : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_Work;
    QString m_Store;
    TFiles m_Version1;
    TFiles m_Version2;

private slots:
    void initTestCase()
    {
        PreviousHandler = qInstallMessageHandler(captureMessage);
        QString WhyNot;
        if (!TNginxServer::ensureInstalled(&WhyNot))
            QSKIP(qPrintable(WhyNot));
        if (e2e::publisherExecutable().isEmpty() || !QFile::exists(e2e::publisherExecutable()))
            QSKIP("the publisher tool vestra-publish is not built");
        QElapsedTimer Timer;
        Timer.start();
        m_Version1 = e2e::clientVersion1();
        m_Version2 = e2e::clientVersion2();
        m_Store = m_Work.filePath("store");
        QString Error;
        for (const auto& [Version, pFiles] :
             {std::pair{QString("1"), &m_Version1}, std::pair{QString("2"), &m_Version2}})
        {
            const QString Input = m_Work.filePath("input" + Version);
            QVERIFY(e2e::writeTree(Input, *pFiles));
            QVERIFY2(e2e::publish(m_Store, Input, Version, "lzma", &Error), qPrintable(Error));
        }
        qInfo().noquote() << "e2e: stores published in" << Timer.elapsed() << "ms";
    }

    void init() { clearLog(); }

    // A fresh install, then an update in which only some chunks changed: every needed blob is
    // requested once, untouched files keep their inode and time stamp, the result verifies, and
    // the markers stay as they were until the scan is over, then go partial with the new document
    // -> full both times.
    void freshInstallThenUpdate()
    {
        TEnvironment Environment(m_Store, "skipVerification=false\n");
        START_NGINX(Environment);
        const TPackageConfigurationReader Version1 = Environment.load("1");
        QCOMPARE(Environment.markers(), QString("full:- partial:-"));
        const TRun Install = Environment.install();
        QVERIFY(Install.m_Finished);
        QVERIFY(Install.m_Success);
        QCOMPARE(Install.m_Markers,
                 (QStringList{"full:- partial:-", "full:- partial:1", "full:1 partial:-"}));
        QCOMPARE(Environment.treeDifference(m_Version1), QString());
        const QMap<QString, QByteArray> Blobs1 = blobsOf(Version1);
        const QMap<QString, int> Requests1 = Environment.m_pNginx->requestsPerPath("/blobs/");
        QCOMPARE(Requests1.keys(), Blobs1.keys());
        for (int Count : Requests1)
            QCOMPARE(Count, 1);
        QCOMPARE(Environment.m_pNginx->bodyBytes("/blobs/"), packedBytesOf(Version1, Blobs1.keys()));

        QMap<QString, TFileIdentity> Before;
        for (auto it = m_Version1.begin(); it != m_Version1.end(); ++it)
            Before.insert(it.key(), identityOf(Environment.installDirectory() + "/" + it.key()));
        Environment.m_pNginx->clearAccessLog();
        const TPackageConfigurationReader Version2 = Environment.load("2");
        QCOMPARE(Environment.manager().computeLocalPackageStatus(Environment.package()),
                 ELocalPackageStatus::UpdateAvailable);
        const TRun Update = Environment.install();
        QVERIFY(Update.m_Success);
        QCOMPARE(Update.m_Markers, (QStringList{"full:1 partial:-", "full:- partial:2", "full:2 partial:-"}));
        QCOMPARE(Environment.treeDifference(m_Version2), QString());

        // Needed: the blobs of version 2 whose content version 1 did not have.
        const QSet<QByteArray> Contents1(Blobs1.begin(), Blobs1.end());
        QStringList Needed;
        const QMap<QString, QByteArray> Blobs2 = blobsOf(Version2);
        for (auto it = Blobs2.begin(); it != Blobs2.end(); ++it)
            if (!Contents1.contains(it.value()))
                Needed << it.key();
        QVERIFY(!Needed.isEmpty());
        const QMap<QString, int> Requests2 = Environment.m_pNginx->requestsPerPath("/blobs/");
        QCOMPARE(Requests2.keys(), Needed);
        for (int Count : Requests2)
            QCOMPARE(Count, 1);
        qInfo().noquote() << "e2e: update downloaded" << Environment.m_pNginx->bodyBytes("/blobs/")
                          << "bytes in" << Requests2.size() << "requests";

        // Files whose content did not change were neither rewritten nor replaced.
        for (auto it = m_Version2.begin(); it != m_Version2.end(); ++it)
            if (m_Version1.value(it.key()) == it.value())
                QVERIFY2(identityOf(Environment.installDirectory() + "/" + it.key()) ==
                             Before.value(it.key()),
                         qPrintable(it.key()));
        QVERIFY(Environment.verify());
        QCOMPARE(Environment.package()->localPackageStatus(), ELocalPackageStatus::UpToDate);
    }

    // A blob that keeps failing is tried four times; the run ends with DownloadFailed and the
    // package stays partially installed.
    void failingBlob_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("404") << "404";
        QTest::newRow("500") << "500";
        QTest::newRow("corrupted bytes") << "corrupt";
        QTest::newRow("codec without decoder") << "codec 14";
    }
    void failingBlob()
    {
        QFETCH(QString, fault);
        TEnvironment Environment(m_Store, QByteArray());
        QFile Document(m_Store + "/" + e2e::packageDocumentName("1"));
        QVERIFY(Document.open(QIODevice::ReadOnly));
        const TPackageConfigurationReader Probe(Document.readAll(), QByteArray(), QUrl("http://x/"),
                                                QUrl("http://x/"));
        const QString Path = Probe.findFile(QStringLiteral("data/video.bik"))->m_Blob.m_Url.path();
        if (fault == "corrupt")
        {
            // The random bytes are stored as they are: a flipped byte decodes and fails the hash.
            QFile Blob(Environment.m_Store + Path);
            QVERIFY(Blob.open(QIODevice::ReadWrite));
            Blob.seek(Blob.size() - 10);
            char Byte = 0;
            Blob.getChar(&Byte);
            Blob.seek(Blob.size() - 10);
            Blob.putChar(char(Byte ^ 0x5a));
        }
        else if (fault == "codec 14")
        {
            // The container's codec byte follows the marker: another download cannot help.
            QFile Blob(Environment.m_Store + Path);
            QVERIFY(Blob.open(QIODevice::ReadWrite));
            QVERIFY(Blob.seek(1));
            QVERIFY(Blob.putChar(char(14)));
        }
        else
            Environment.m_pNginx->setExtraLocations("location = " + Path.toUtf8() + " { return " +
                                                    fault.toUtf8() + "; }\n");
        START_NGINX(Environment);
        Environment.load("1");
        const TRun Run = Environment.install();
        QVERIFY(Run.m_Finished);
        QVERIFY(!Run.m_Success);
        QCOMPARE(Run.m_Reason, EPackageDownloaderError::DownloadFailed);
        QCOMPARE(Environment.m_pNginx->requestsPerPath(Path).value(Path), fault == "codec 14" ? 1 : 4);
        QCOMPARE(Run.m_Markers.last(), QString("full:- partial:1"));
        QCOMPARE(Environment.package()->localPackageStatus(), ELocalPackageStatus::PartiallyInstalled);
        // Every other blob was fetched once and written.
        QMap<QString, int> Requests = Environment.m_pNginx->requestsPerPath("/blobs/");
        Requests.remove(Path);
        for (int Count : Requests)
            QCOMPARE(Count, 1);
    }

    // A package published with --codec zpaq installs from nginx like any other.
    void zpaqPackageInstalls()
    {
        TFiles Files;
        Files.insert("Client.exe", e2e::mixedData(300 * 1024, 11));
        Files.insert("data/sounds.pak", e2e::mixedData(9 * 1024 * 1024, 12));
        for (int i = 0; i < 4; ++i)
            Files.insert(QString("data/text/file%1.txt").arg(i), e2e::mixedData(1000 + i * 2500, 13 + i));
        const QString Store = m_Work.filePath("store-zpaq");
        const QString Input = m_Work.filePath("input-zpaq");
        QVERIFY(e2e::writeTree(Input, Files));
        QString Error;
        QVERIFY2(e2e::publish(Store, Input, "1", "zpaq", &Error), qPrintable(Error));

        TEnvironment Environment(Store, "skipVerification=false\n");
        START_NGINX(Environment);
        const TPackageConfigurationReader Version1 = Environment.load("1");
        int ZpaqBlobs = 0;
        for (const QString& Path : blobsOf(Version1).keys())
        {
            QFile Blob(Environment.m_Store + Path);
            QVERIFY(Blob.open(QIODevice::ReadOnly));
            const QByteArray Head = Blob.read(2);
            QVERIFY2(Head == QByteArray("p\x06", 2) || Head == QByteArray("p\x00", 2), qPrintable(Path));
            ZpaqBlobs += Head[1] == 6 ? 1 : 0;
        }
        QVERIFY(ZpaqBlobs >= 3);
        const TRun Install = Environment.install();
        QVERIFY(Install.m_Finished);
        QVERIFY(Install.m_Success);
        QCOMPARE(Install.m_Markers.last(), QString("full:1 partial:-"));
        QCOMPARE(Environment.treeDifference(Files), QString());
    }

    // A connection cut in the middle of a chunk's body: the next attempt asks only for the rest
    // (a range), so what crosses the wire again is at most a read buffer, and the installation
    // completes.
    void connectionCutMidBody()
    {
        TEnvironment Environment(m_Store, QByteArray());
        START_NGINX(Environment);
        TTcpProxy Proxy(Environment.m_pNginx->port());
        const TPackageConfigurationReader Configuration = Environment.load("1", Proxy.url("/"));
        const QString Path = chunkPathsOf(Configuration, "data/world.pak").value(1);
        QVERIFY(!Path.isEmpty());
        Proxy.cutAfter(Path, 300000);
        QMap<QString, int> Requests;
        connect(&Proxy, &TTcpProxy::requestStarted, this,
                [&](const QString& Requested) { ++Requests[Requested]; });
        const TRun Run = Environment.install();
        QVERIFY(Run.m_Success);
        QCOMPARE(Proxy.cutCount(), 1);
        // The cut costs one more attempt. Qt may itself resend a request once when it finds a
        // kept-alive connection already closed by the proxy, so the proxy can see one more.
        QVERIFY2(Requests.value(Path) >= 2 && Requests.value(Path) <= 3,
                 qPrintable(QString::number(Requests.value(Path))));
        QCOMPARE(Proxy.rangeRequestCount(Path), 1);
        const qint64 BlobSize = QFileInfo(m_Store + Path).size();
        QVERIFY(BlobSize > 300000);
        // Two answers' headers and what Qt had read past the last byte the pool took.
        const qint64 ReadBuffer = 64 * 1024;
        QVERIFY2(Proxy.bytesPassed(Path) <= BlobSize + ReadBuffer,
                 qPrintable(QStringLiteral("%1 bytes passed for a blob of %2")
                                .arg(Proxy.bytesPassed(Path))
                                .arg(BlobSize)));
        QCOMPARE(Environment.treeDifference(m_Version1), QString());
    }

    // Another test run in parallel may listen on the port nginx was meant to take: nginx then
    // ends at once, and the start fails instead of taking the other listener for nginx, whose
    // answers would make the store look gone.
    void nginxIsNotMistakenForAnotherListener()
    {
        TNginxServer Nginx(m_Store);
        QString Error;
        QVERIFY2(Nginx.start(&Error), qPrintable(Error));
        const quint16 Port = Nginx.port();
        Nginx.stop();
        QTcpServer Other;
        QVERIFY(Other.listen(QHostAddress::LocalHost, Port));
        QVERIFY(!Nginx.start(&Error));
        QVERIFY2(Error.contains(QString::number(Port)), qPrintable(Error));
        QVERIFY(!Nginx.isRunning());
    }

    // nginx stops in the middle of an installation, which fails; once it is back, the next run
    // completes without fetching anything that was written correctly before.
    void serverStoppedMidInstall()
    {
        TEnvironment Environment(m_Store, "maxConcurrentDownloads=2\n");
        Environment.m_pNginx->setExtraLocations("location /blobs/ { limit_rate 4m; }\n");
        START_NGINX(Environment);
        Environment.load("1");
        TNginxServer& Nginx = *Environment.m_pNginx;
        const TRun First = Environment.install(
            [&](TPackageFileDownloader* pDownloader)
            {
                connect(pDownloader, &TPackageFileDownloader::writeProgress, &Environment.manager(),
                        [&](QUrl Url, TFileSize Size)
                        {
                            if (Size > 4 * 1024 * 1024 && Nginx.isRunning())
                                Nginx.stop();
                        });
            });
        QVERIFY(First.m_Finished);
        QVERIFY(!First.m_Success);
        QCOMPARE(First.m_Reason, EPackageDownloaderError::DownloadFailed);
        QCOMPARE(First.m_Markers.last(), QString("full:- partial:1"));
        QVERIFY(!First.m_WrittenPaths.isEmpty());

        Nginx.setExtraLocations(QByteArray());
        Nginx.clearAccessLog();
        START_NGINX(Environment);
        const TRun Second = Environment.install();
        QVERIFY(Second.m_Success);
        QCOMPARE(Environment.treeDifference(m_Version1), QString());
        const QStringList Fetched = Nginx.requestsPerPath("/blobs/").keys();
        QVERIFY(!Fetched.isEmpty());
        for (const QString& Path : Fetched)
            QVERIFY2(!First.m_WrittenPaths.contains(Path),
                     qPrintable(Path + " was written by the first run"));
        qInfo().noquote() << "e2e: first run wrote" << First.m_WrittenPaths.size()
                          << "blobs, the second fetched" << Fetched.size();
    }

    // A disk too small for the run: the plan refuses it before any blob is fetched or any file or
    // marker is written, never with success.
    void fullDisk()
    {
        if (::geteuid() != 0)
            QSKIP("mounting a small tmpfs needs root");
        TEnvironment Environment(m_Store, QByteArray());
        QVERIFY(QDir().mkpath(Environment.installDirectory()));
        if (QProcess::execute("mount",
                              {"-t", "tmpfs", "-o", "size=6m", "tmpfs", Environment.installDirectory()}) != 0)
            QSKIP("mounting a tmpfs is not permitted here");
        struct TUnmount
        {
            QString m_Path;
            ~TUnmount() { QProcess::execute("umount", {"-l", m_Path}); }
        } Unmount{Environment.installDirectory()};
        START_NGINX(Environment);
        Environment.load("1");
        const TRun Run = Environment.install();
        QVERIFY(Run.m_Finished);
        QVERIFY(!Run.m_Success);
        QCOMPARE(Run.m_Reason, EPackageDownloaderError::NotEnoughDiskSpace);
        QCOMPARE(Run.m_Markers.last(), QString("full:- partial:-"));
        QVERIFY(countLogLines("not enough disk space") > 0);
        QVERIFY(Environment.m_pNginx->requestsPerPath("/blobs/").isEmpty());
    }

    // An old file that cannot be deleted (read-only, as Windows keeps it): in normal mode the
    // update fails with SavingFailed, in self-update mode it is moved aside to ".old".
    void readOnlyOldFile_data()
    {
        QTest::addColumn<bool>("selfUpdate");
        QTest::newRow("normal") << false;
        QTest::newRow("self-update") << true;
    }
    void readOnlyOldFile()
    {
        QFETCH(bool, selfUpdate);
        TEnvironment Environment(m_Store, QByteArray());
        START_NGINX(Environment);
        Environment.load("1");
        QVERIFY(Environment.install().m_Success);
        const QString Locked = Environment.installDirectory() + "/data/text/file03.txt";
        QVERIFY(QFile::setPermissions(Locked, QFile::ReadOwner | QFile::ReadGroup));
        Environment.setHelper(true);
        Environment.m_Mode = selfUpdate ? EInstallationMode::SelfUpdate : EInstallationMode::Normal;
        Environment.load("2");
        const TRun Run = Environment.install();
        QVERIFY(Run.m_Finished);
        if (selfUpdate)
        {
            QVERIFY(Run.m_Success);
            QCOMPARE(Environment.treeDifference(m_Version2), QString());
            QFile Old(Locked + ".old");
            QVERIFY(Old.open(QIODevice::ReadOnly));
            QCOMPARE(Old.readAll(), m_Version1.value("data/text/file03.txt"));
            QCOMPARE(Run.m_Markers.last(), QString("full:2 partial:-"));
        }
        else
        {
            QVERIFY(!Run.m_Success);
            QCOMPARE(Run.m_Reason, EPackageDownloaderError::SavingFailed);
            QCOMPARE(Run.m_Markers.last(), QString("full:- partial:1"));
            QVERIFY(!QFile::exists(Locked + ".old"));
        }
    }

    // The pool slot of a chunk is held from its request until it is written (or stored for
    // later), so never more than maxConcurrentDownloads chunks are between the two.
    void concurrencyBound()
    {
        TEnvironment Environment(m_Store, "maxConcurrentDownloads=2\n");
        START_NGINX(Environment);
        TTcpProxy Proxy(Environment.m_pNginx->port());
        Environment.load("1", Proxy.url("/"));
        int Requested = 0;
        int MaxOutstanding = 0;
        connect(&Proxy, &TTcpProxy::requestStarted, this,
                [&](const QString& Path)
                {
                    if (!Path.startsWith("/blobs/"))
                        return;
                    ++Requested;
                    MaxOutstanding =
                        std::max(MaxOutstanding, Requested - countLogLines("processFinishedData: "));
                });
        const TRun Run = Environment.install();
        QVERIFY(Run.m_Success);
        QCOMPARE(MaxOutstanding, 2);
        QCOMPARE(Requested, blobsOf(Environment.load("1", Proxy.url("/"))).size());
    }

    // Chunks of one file arriving in reverse order wait for the writer; with maxCachedChunks 0
    // one of them stays in memory and the others go to temporary files, and the process's peak
    // memory stays within what is in flight plus that bound. The proxy hands the file's chunks over
    // last first, each once the one before it is kept, so the order does not depend on how fast
    // a loaded machine moves bytes.
    void reverseOrderStaysWithinCacheBound()
    {
        TEnvironment Environment(m_Store, "maxCachedChunks=0\nmaxConcurrentDownloads=64\n");
        START_NGINX(Environment);
        TTcpProxy Proxy(Environment.m_pNginx->port());
        const TPackageConfigurationReader Configuration = Environment.load("1", Proxy.url("/"));
        const QStringList Chunks = chunkPathsOf(Configuration, "data/world.pak");
        QVERIFY(Chunks.size() >= 3);
        quint64 LargestChunk = 0;
        const TFileInPackage* pWorld = Configuration.findFile(QStringLiteral("data/world.pak"));
        for (const qint32 Index : pWorld->m_ChunkIndices)
            LargestChunk = std::max(LargestChunk, Configuration.chunks().at(std::size_t(Index)).m_UnpackedSize);
        QSet<QString> Others;
        for (const QString& Path : blobsOf(Configuration).keys())
            if (!Chunks.contains(Path))
                Others.insert(Path);
        for (const QString& Path : Chunks)
            Proxy.hold(Path);

        // The file's chunks are let through once every other blob is written, so that nothing else
        // waits in the store of early chunks; then from the last to the second, each after the
        // store holds the one before; the first one last.
        const TPackageFileDownloader* pDownloader = nullptr;
        QSet<QString> Written;
        int Released = 0;
        int KeptInMemory = -1;
        int KeptInFiles = -1;
        QTimer Driver;
        Driver.setInterval(2);
        connect(&Driver, &QTimer::timeout, this,
                [&]
                {
                    if (!pDownloader || !Written.contains(Others))
                        return;
                    for (const QString& Path : Chunks)
                        if (Proxy.requestCount(Path) == 0)
                            return;
                    const TPendingChunkStore& Store = pDownloader->pendingChunks();
                    if (Store.cachedChunkCount() + Store.temporaryFileCount() != Released)
                        return;
                    if (Released == Chunks.size() - 1)
                    {
                        KeptInMemory = Store.cachedChunkCount();
                        KeptInFiles = Store.temporaryFileCount();
                        Driver.stop();
                    }
                    Proxy.release(Chunks[Chunks.size() - 1 - Released]);
                    ++Released;
                });
        const qint64 Baseline = (resetPeakResident(), peakResidentBytes());
        const TRun Run = Environment.install(
            [&](TPackageFileDownloader* pRunDownloader)
            {
                pDownloader = pRunDownloader;
                connect(pRunDownloader, &TPackageFileDownloader::writeProgress, &Driver,
                        [&](QUrl Url, TFileSize) { Written.insert(Url.path()); });
                Driver.start();
            });
        const qint64 Peak = peakResidentBytes();
        QVERIFY(Run.m_Success);
        QCOMPARE(Released, Chunks.size());
        QCOMPARE(Environment.treeDifference(m_Version1), QString());
        QCOMPARE(KeptInMemory, 1);
        QCOMPARE(KeptInFiles, Chunks.size() - 2);
        // In flight at most: every blob's packed bytes once in the reply and once being unpacked,
        // plus the one cached chunk.
        const qint64 TotalPacked = packedBytesOf(Configuration, blobsOf(Configuration).keys());
        const qint64 Bound = 2 * TotalPacked + qint64(LargestChunk) + 64 * 1024 * 1024;
        qInfo().noquote() << "e2e: peak resident growth" << (Peak - Baseline) / 1048576 << "MiB, bound"
                          << Bound / 1048576 << "MiB";
        if (Baseline > 0)
            QVERIFY2(Peak - Baseline <= Bound,
                     qPrintable(QString("peak grew by %1 bytes").arg(Peak - Baseline)));
    }
};

QTEST_MAIN(TestE2eInstall)
#include "tst_e2einstall.moc"
