/*
 * Qt tests for TLauncherConfigurationHandler, run against a local test HTTP server. Each test
 * builds a THandlerFixture: a temporary launcher directory with its own launchersettings.ini, a
 * download pool of six, and a handler whose four signals are recorded in order as strings in
 * Events. The fixture's start() clears the local-copy flag, starts the error timer and only then
 * enqueues the main configuration URL. Tests then wait on Events and inspect several things: the
 * settled main configuration, the local copy launchermetadata.json, the package and asset
 * documents fetched by downloadPackageConfigurations, the requests the server saw, and log lines
 * counted by TLogCapture. Hint tests enqueue the hints URL on the same pool and watch the two hint
 * signals.
 */
#include "launcher/engine/launcherconfigurationhandler.h"
#include "launcher/engine/launcherconfigurationreader.h"
#include "launcher/engine/launcherfilesystemhelper.h"
#include "launcher/engine/package.h"
#include "launcher/engine/packagebuild.h"
#include "launcher/engine/packageconfigurationreader.h"
#include "shared/downloadpool.h"
#include "shared/qnetworkaccessmanagerwrapper.h"
#include "support/testhttpserver.h"
#include "support/testwait.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace orvik::launcher;
using shared::TDownloadPool;

namespace
{

// Maps the running platform to the os text a build uses. Any other platform gives an empty string,
// which makes initTestCase skip every test.
QString platformText()
{
    switch (TPackageBuild::runningPlatform())
    {
    case EPackagePlatform::Windows:
        return QStringLiteral("windows");
    case EPackagePlatform::MacOS:
        return QStringLiteral("macos");
    case EPackagePlatform::Linux:
        return QStringLiteral("linux");
    default:
        return QString();
    }
}

// Maps the running architecture to the architecture text a build uses, empty for any other.
QString architectureText()
{
    switch (TPackageBuild::runningArchitecture())
    {
    case EPackageArchitecture::I386:
        return QStringLiteral("i386");
    case EPackageArchitecture::X86_64:
        return QStringLiteral("x86_64");
    default:
        return QString();
    }
}

// A package of the main configuration with one build for this platform (empty Url: no build for
// it, only one for another system). An empty AssetsUrl leaves "assetsurl" out.
QJsonObject package(const QString& Name, const QString& Url, const QString& AssetsUrl = QString())
{
    // Using the running platform's names makes this the build that buildForThisPlatform picks.
    QJsonObject Build{{"os", platformText()}, {"architecture", architectureText()}, {"url", Url}};
    // An empty Url swaps in a build for an invented platform, so the package has a build but none
    // for this system.
    if (Url.isEmpty())
        Build = QJsonObject{{"os", "plan9"}, {"architecture", "mips"}, {"url", "elsewhere/package.json"}};
    if (!AssetsUrl.isEmpty())
        Build.insert("assetsurl", AssetsUrl);
    // directoryname is the lowercased name, which is the folder under packages/ that
    // localCopyReadsInstalledPackages writes into.
    return QJsonObject{{"name", Name}, {"directoryname", Name.toLower()}, {"builds", QJsonArray{Build}}};
}

QByteArray mainDocument(const QJsonArray& Packages, const QJsonObject& Launcher = QJsonObject(),
                        const QJsonObject& Extra = QJsonObject())
{
    // Extra supplies top-level keys such as hints or funnel; the packages array always replaces
    // any packages key it holds.
    QJsonObject Object = Extra;
    Object.insert("packages", Packages);
    // An empty Launcher object leaves the launcher key out entirely, so the reader has no launcher
    // package.
    if (!Launcher.isEmpty())
        Object.insert("launcher", Launcher);
    return QJsonDocument(Object).toJson(QJsonDocument::Compact);
}

// A package document with one file, published as one blob beside the document.
QByteArray packageDocument(const QString& Version, const QString& LocalFile = QStringLiteral("client.bin"))
{
    // The file's url is relative to the document, which lets packageDocuments check where blob
    // URLs resolve.
    const QJsonObject File{{"localfile", LocalFile},
                           {"unpackedsize", 3},
                           {"unpackedhash", QString(64, QLatin1Char('a'))},
                           {"url", LocalFile + ".lzma"}};
    return QJsonDocument(
               QJsonObject{{"version", Version}, {"executable", "client.bin"}, {"files", QJsonArray{File}}})
        .toJson(QJsonDocument::Compact);
}

QByteArray assetDocument(int Version, const QString& LocalFile = QStringLiteral("data/assets.pak"))
{
    // The asset blob sits under blobs/, so its resolved URL shows it is based on the asset
    // document's directory, not the package document's.
    const QJsonObject File{{"localfile", LocalFile},
                           {"unpackedsize", 5},
                           {"unpackedhash", QString(64, QLatin1Char('b'))},
                           {"url", "blobs/assets.pak.lzma"}};
    // version is an int here; it shows as A followed by the number in versionText, for example A7.
    return QJsonDocument(QJsonObject{{"version", Version}, {"files", QJsonArray{File}}})
        .toJson(QJsonDocument::Compact);
}

QByteArray readFile(const QString& Path)
{
    QFile File(Path);
    // A missing or unreadable file reads as empty bytes, which the copy checks compare against.
    return File.open(QIODevice::ReadOnly) ? File.readAll() : QByteArray();
}

void writeFile(const QString& Path, const QByteArray& Data)
{
    // Parent folders are created first, so tests can write straight into packages/<name>/.
    QDir().mkpath(QFileInfo(Path).absolutePath());
    QFile File(Path);
    // On failure QVERIFY records the failure and returns from this helper without writing.
    QVERIFY(File.open(QIODevice::WriteOnly | QIODevice::Truncate));
    File.write(Data);
}

// Keeps every log line of the test (and passes it on), so that tests can count them.
class TLogCapture
{
public:
    TLogCapture()
    {
        // Only one capture can be live at a time; the static pointer is how the plain-function
        // handler reaches the object.
        s_pCurrent = this;
        // The replaced handler is kept so messages can be forwarded to it and it can be restored
        // in the destructor.
        m_Previous = qInstallMessageHandler(&TLogCapture::handle);
    }
    ~TLogCapture()
    {
        qInstallMessageHandler(m_Previous);
        s_pCurrent = nullptr;
    }
    int count(const QString& Text) const
    {
        int Count = 0;
        for (const QString& Line : m_Lines)
            Count += Line.contains(Text) ? 1 : 0;
        return Count;
    }

private:
    static void handle(QtMsgType Type, const QMessageLogContext& Context, const QString& Message)
    {
        // Every message type is recorded, not only warnings, so counts can match info or critical
        // lines.
        s_pCurrent->m_Lines << Message;
        // Forwarding keeps the previous handler's output, and skips it when no previous handler
        // was installed.
        if (s_pCurrent->m_Previous)
            s_pCurrent->m_Previous(Type, Context, Message);
    }

    static TLogCapture* s_pCurrent;
    QtMessageHandler m_Previous = nullptr;
    QStringList m_Lines;
};
TLogCapture* TLogCapture::s_pCurrent = nullptr;

// A launcher directory with settings of the test's own, the application's pool and a handler, with
// every signal of the handler written down in order as "loaded", "maintenance", "disk: <text>",
// "finished".
struct THandlerFixture
{
    explicit THandlerFixture(const QString& MainConfigurationUrl, int ErrorTimeoutMs = 5000,
                             bool AppendNocache = false)
    {
        // The main URL and the nocache switch come from the test. Packages live under packages/,
        // the documents are named package.json and assets.json, and downloadErrorTimeout sets how
        // long the error timer waits before the fall-back.
        writeFile(Directory.filePath("launchersettings.ini"),
                  QStringLiteral("[URLS]\nlauncherConfiguration=%1\nappendNocacheToPackageUrls=%2\n"
                                 "[DIRECTORIES]\npackages=packages\n"
                                 "[FILES]\npackageFile=package.json\nassetFile=assets.json\n"
                                 "[TIMING]\ndownloadErrorTimeout=%3\n")
                      .arg(MainConfigurationUrl, AppendNocache ? "true" : "false")
                      .arg(ErrorTimeoutMs)
                      .toUtf8());
        pHelper = std::make_shared<TLauncherFilesystemHelper>(Directory.path());
        // The pool holds six and is shared with the handler, so tests can enqueue unrelated
        // downloads on it and spy on its signals.
        pPool = std::make_shared<TDownloadPool>(6, std::make_shared<shared::QNetworkAccessManagerWrapper>(
                                                       std::make_shared<QNetworkAccessManager>()));
        pHandler = std::make_unique<TLauncherConfigurationHandler>(pPool, pHelper);
        // Each connection uses the handler as its context, so it ends when the handler is
        // destroyed with the fixture.
        TLauncherConfigurationHandler* p = pHandler.get();
        QObject::connect(p, &TLauncherConfigurationHandler::mainConfigurationLoaded, p,
                         [this] { Events << "loaded"; });
        QObject::connect(p, &TLauncherConfigurationHandler::mainConfigurationDownloadFailed, p,
                         [this] { Events << "maintenance"; });
        QObject::connect(p, &TLauncherConfigurationHandler::diskAccessFailed, p,
                         [this](const QString& Message) { Events << "disk: " + Message; });
        QObject::connect(p, &TLauncherConfigurationHandler::packageConfigurationDownloadsFinished, p,
                         [this] { Events << "finished"; });
    }

    TLauncherConfigurationHandler& handler() { return *pHandler; }
    QString localCopyPath() const { return Directory.filePath("launchermetadata.json"); }
    QString packageFolder(const QString& Name) const { return Directory.filePath("packages/" + Name); }

    // What the application does at start: timer first, then the request.
    void start()
    {
        pHandler->setFromLocalCopy(false);
        // The timer must run before enqueuing, because the pool can refuse a URL inside the
        // enqueue call, and the fall-back must then find the timer active.
        pHandler->errorTimer().start();
        pPool->enqueueDownload(pHandler->mainConfigurationUrl());
    }
    bool waitForEvents(int Count, int TimeoutMs = 5000)
    {
        // Events only ever grows, so waiting for a count also passes when more events have already
        // arrived.
        return waitUntil([&] { return Events.size() >= Count; }, TimeoutMs);
    }
    // Starts, waits for the main configuration to be settled and fetches the package documents.
    bool loadEverything()
    {
        start();
        // Any first event other than loaded, such as maintenance or a disk failure, ends the
        // attempt before the package documents are requested.
        if (!waitForEvents(1) || Events.first() != "loaded")
            return false;
        pHandler->downloadPackageConfigurations();
        // finished must be the second event; a disk event arriving in between makes this return
        // false.
        return waitForEvents(2) && Events.last() == "finished";
    }
    std::shared_ptr<TPackage> clientPackage(int Index) const
    {
        // at() throws for an index past the client packages instead of reading beyond them.
        return pHandler->mainConfiguration()->clientPackages().at(std::size_t(Index));
    }
    QStringList loadedPackageNames() const
    {
        QStringList Names;
        for (const auto& pPackage : pHandler->mainConfiguration()->packagesWithLoadedConfiguration())
            Names << pPackage->name();
        return Names;
    }

    // Removed with its contents when the fixture goes out of scope, so each test starts from an
    // empty launcher directory.
    QTemporaryDir Directory;
    std::shared_ptr<TLauncherFilesystemHelper> pHelper;
    std::shared_ptr<TDownloadPool> pPool;
    std::unique_ptr<TLauncherConfigurationHandler> pHandler;
    QStringList Events;
};

// A valid local copy with no packages; its funnel key makes its bytes differ from any document the
// server serves.
const QByteArray LocalCopyDocument =
    mainDocument(QJsonArray{}, QJsonObject(), QJsonObject{{"funnel", "copy"}});

} // namespace

class TestLauncherConfigurationHandler : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Registered so that spies on the pool's signals can record the network error enum.
        qRegisterMetaType<QNetworkReply::NetworkError>();
        // Without names for this platform no build for it can be written, so the whole suite is
        // skipped.
        if (platformText().isEmpty() || architectureText().isEmpty())
            QSKIP("no build can be written for this platform");
    }

    // How the main configuration is settled, once, for each kind of answer, with and without a
    // local copy. "none" is no copy; "broken" a copy that is not JSON.
    void mainConfiguration_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("localCopy");
        QTest::addColumn<QStringList>("expectedEvents");
        QTest::addColumn<bool>("expectedFromLocalCopy");

        const QStringList Loaded{"loaded"};
        const QStringList Maintenance{"maintenance"};
        QTest::newRow("200 without copy") << "200"
                                          << "none" << Loaded << false;
        QTest::newRow("200 replaces copy") << "200"
                                           << "copy" << Loaded << false;
        // A 404 or 403 means maintenance even with a copy present; only 500, transport failures
        // and time-outs fall back to the copy.
        QTest::newRow("404 with copy") << "404"
                                       << "copy" << Maintenance << false;
        QTest::newRow("403 with copy") << "403"
                                       << "copy" << Maintenance << false;
        QTest::newRow("500 with copy") << "500"
                                       << "copy" << Loaded << true;
        QTest::newRow("500 without copy") << "500"
                                          << "none" << Maintenance << false;
        QTest::newRow("refused with copy") << "refused"
                                           << "copy" << Loaded << true;
        QTest::newRow("refused without copy") << "refused"
                                              << "none" << Maintenance << false;
        // An empty copy file counts as having no copy, so the outcome is maintenance.
        QTest::newRow("refused, copy empty") << "refused"
                                             << "empty" << Maintenance << false;
        // A copy that is not JSON reports a disk failure instead of maintenance.
        QTest::newRow("refused, copy broken") << "refused"
                                              << "broken" << QStringList{"disk"} << false;
        QTest::newRow("cut off with copy") << "cut"
                                           << "copy" << Loaded << true;
        QTest::newRow("time-out with copy") << "timeout"
                                            << "copy" << Loaded << true;
        QTest::newRow("time-out without copy") << "timeout"
                                               << "none" << Maintenance << false;
        // A 200 answer with an empty or unparsable body is maintenance, and the copy is not
        // consulted.
        QTest::newRow("empty body with copy") << "empty"
                                              << "copy" << Maintenance << false;
        QTest::newRow("invalid JSON with copy") << "invalid"
                                                << "copy" << Maintenance << false;
        // The pool refuses these URLs inside the request: the timer must already run, and must not
        // fall back a second time later.
        QTest::newRow("no URL with copy") << "nourl"
                                          << "copy" << Loaded << true;
        QTest::newRow("no URL without copy") << "nourl"
                                             << "none" << Maintenance << false;
        // A relative URL is refused by the pool just like a missing one, and falls back in the
        // same way.
        QTest::newRow("relative URL with copy") << "relative"
                                                << "copy" << Loaded << true;
    }
    void mainConfiguration()
    {
        QFETCH(QString, answer);
        QFETCH(QString, localCopy);
        QFETCH(QStringList, expectedEvents);
        QFETCH(bool, expectedFromLocalCopy);

        TTestHttpServer Server;
        const QString Path = QStringLiteral("/launcher/qlnmetadata.json");
        const QByteArray Document = mainDocument(QJsonArray{package("Regular", "regular/package.json")});
        QString Url = Server.url(Path).toString();
        int ErrorTimeoutMs = 5000;
        // Each answer kind sets up one server behaviour, or else a URL the request cannot reach.
        if (answer == "200")
            Server.serveData(Path, Document);
        else if (answer == "404" || answer == "403" || answer == "500")
            Server.serveStatus(Path, answer.toInt(), "<html>error page</html>");
        else if (answer == "refused")
            Url = TTestHttpServer::refusingUrl(Path).toString();
        else if (answer == "cut")
            Server.serveData(Path, Document).cutAfter(10);
        else if (answer == "timeout")
        {
            // The server holds the reply, so only the shortened 200 ms error timer can end the
            // wait.
            Server.hold(Path);
            ErrorTimeoutMs = 200;
        }
        else if (answer == "empty")
            Server.serveData(Path, QByteArray());
        else if (answer == "invalid")
            Server.serveData(Path, "{\"packages\": [");
        else if (answer == "nourl")
            Url.clear();
        else if (answer == "relative")
            Url = QStringLiteral("launcher/qlnmetadata.json");

        THandlerFixture Fixture(Url, ErrorTimeoutMs);
        QByteArray CopyBefore;
        if (localCopy == "copy")
            CopyBefore = LocalCopyDocument;
        else if (localCopy == "broken")
            CopyBefore = "{\"packages\": [";
        if (localCopy != "none")
            writeFile(Fixture.localCopyPath(), CopyBefore);

        Fixture.start();
        QVERIFY(Fixture.waitForEvents(1));
        // Nothing can settle it again: the timer is off, and late reports find it off.
        QVERIFY(!Fixture.handler().errorTimer().isActive());
        // Waiting past the timer's interval (300 ms against 200) shows that no second event
        // arrives later.
        QTest::qWait(ErrorTimeoutMs == 200 ? 300 : 50);
        QStringList Kinds;
        for (const QString& Event : qAsConst(Fixture.Events))
            Kinds << Event.section(QLatin1Char(':'), 0, 0);
        QCOMPARE(Kinds, expectedEvents);
        // A size over 8 means at least three characters of message follow the six-character "disk:
        // " prefix.
        if (Kinds == QStringList{"disk"})
            QVERIFY(Fixture.Events.first().size() > 8);
        QCOMPARE(Fixture.handler().isFromLocalCopy(), expectedFromLocalCopy);

        const auto& pConfiguration = Fixture.handler().mainConfiguration();
        // A configuration exists exactly when the single event was loaded; maintenance and disk
        // failures leave none.
        QCOMPARE(bool(pConfiguration), expectedEvents == QStringList{"loaded"});
        const bool Downloaded = pConfiguration && !expectedFromLocalCopy;
        if (Downloaded)
        {
            QCOMPARE(pConfiguration->rawDocument(), Document);
            // The base is the directory of the document's URL on the server.
            QCOMPARE(pConfiguration->baseUrl(), Server.url("/launcher/"));
            QCOMPARE(pConfiguration->clientPackages().size(), std::size_t(1));
        }
        else if (pConfiguration)
        {
            QCOMPARE(pConfiguration->rawDocument(), LocalCopyDocument);
            // A configuration read from the copy resolves against the launcher directory as a
            // local file URL with a trailing slash.
            QCOMPARE(pConfiguration->baseUrl(), QUrl::fromLocalFile(Fixture.Directory.path() + "/"));
        }
        // Only a downloaded and parsed document is kept, in exactly the bytes received.
        QCOMPARE(readFile(Fixture.localCopyPath()), Downloaded ? Document : CopyBefore);
        // No file is created when nothing was downloaded and none existed before.
        QCOMPARE(QFile::exists(Fixture.localCopyPath()), Downloaded || localCopy != "none");
    }

    // The main configuration reply or failure arriving after the fall-back to the local copy
    // settles nothing: no second signal, no other configuration, no new local copy.
    void lateMainConfigurationAnswer_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("late document") << 200;
        QTest::newRow("late 404") << 404;
        QTest::newRow("late 500") << 500;
    }
    void lateMainConfigurationAnswer()
    {
        QFETCH(int, status);
        TTestHttpServer Server;
        const QString Path = QStringLiteral("/launcher/qlnmetadata.json");
        const QByteArray Document = mainDocument(QJsonArray{package("Regular", "regular/package.json")});
        if (status == 200)
            Server.serveData(Path, Document);
        else
            Server.serveStatus(Path, status);
        // Holding the path lets the 100 ms timer fall back to the copy before any reply is sent.
        Server.hold(Path);
        THandlerFixture Fixture(Server.url(Path).toString(), 100);
        writeFile(Fixture.localCopyPath(), LocalCopyDocument);
        // The pool's own reports show when the late answer has been delivered, since the handler
        // must emit nothing for it.
        QSignalSpy PoolReports(Fixture.pPool.get(), &TDownloadPool::success);
        QSignalSpy PoolFailures(Fixture.pPool.get(), &TDownloadPool::failed);

        Fixture.start();
        QVERIFY(Fixture.waitForEvents(1));
        QCOMPARE(Fixture.Events, QStringList{"loaded"});
        const auto pCopy = Fixture.handler().mainConfiguration();
        QVERIFY(Fixture.handler().isFromLocalCopy());

        Server.release(Path);
        // Exactly one pool report, success or failure, marks the arrival of the held reply.
        QVERIFY(waitUntil([&] { return PoolReports.size() + PoolFailures.size() == 1; }));
        // A short wait lets any queued handler reaction run before the checks.
        QTest::qWait(20);
        QCOMPARE(Fixture.Events, QStringList{"loaded"});
        QCOMPARE(Fixture.handler().mainConfiguration(), pCopy);
        QVERIFY(Fixture.handler().isFromLocalCopy());
        QCOMPARE(readFile(Fixture.localCopyPath()), LocalCopyDocument);
    }

    // The configuration is in use even when its copy cannot be kept; the failure is reported first.
    void localCopyThatCannotBeWritten()
    {
        TTestHttpServer Server;
        Server.serveData("/meta.json", mainDocument(QJsonArray{}));
        THandlerFixture Fixture(Server.url("/meta.json").toString());
        // A directory at the copy's path makes writing the copy fail.
        QVERIFY(QDir().mkpath(Fixture.localCopyPath()));
        Fixture.start();
        QVERIFY(Fixture.waitForEvents(2));
        QCOMPARE(Fixture.Events.size(), 2);
        // The disk failure comes before loaded and names the copy file.
        QVERIFY2(Fixture.Events.at(0).startsWith("disk: I/O error on file"),
                 qPrintable(Fixture.Events.at(0)));
        QVERIFY(Fixture.Events.at(0).contains("launchermetadata.json"));
        QCOMPARE(Fixture.Events.at(1), QStringLiteral("loaded"));
        QVERIFY(Fixture.handler().mainConfiguration());
    }

    // The launcher package and every client package with a build for this platform get their
    // documents, each once; relative URLs inside a document resolve against its own directory; a
    // failing document drops its package alone; reports of other users of the pool change nothing.
    void packageDocuments()
    {
        TTestHttpServer Server;
        // Regular and Broken name asset documents; Other has only a build for another platform.
        const QJsonArray Packages{package("Regular", "regular/package.json", "shared/assets/assets.json"),
                                  package("Preview", "preview/package.json"), package("Other", QString()),
                                  package("Broken", "broken/package.json", "broken/assets/assets.json")};
        Server.serveData("/launcher/meta.json",
                         mainDocument(Packages, package("Launcher", "self/package.json")));
        Server.serveData("/launcher/self/package.json", packageDocument("0.0.13", "VestraLauncher.exe"));
        Server.serveData("/launcher/regular/package.json", packageDocument("41"));
        Server.serveData("/launcher/shared/assets/assets.json", assetDocument(7));
        Server.serveData("/launcher/preview/package.json", packageDocument("42-preview"));
        Server.serveData("/launcher/broken/package.json", packageDocument("43"));
        // Broken's asset document fails with 404, which must drop Broken alone and leave its
        // package document unused.
        Server.serveStatus("/launcher/broken/assets/assets.json", 404);
        // An unrelated download enqueued on the same pool below; its success report must not
        // disturb the package sequence.
        Server.serveData("/picture.png", "not a document");

        TLogCapture Log;
        THandlerFixture Fixture(Server.url("/launcher/meta.json").toString());
        Fixture.start();
        QVERIFY(Fixture.waitForEvents(1));
        Fixture.pPool->enqueueDownload(Server.url("/picture.png"));
        Fixture.handler().downloadPackageConfigurations();
        QVERIFY(Fixture.waitForEvents(2));
        QTest::qWait(50);
        QCOMPARE(Fixture.Events, (QStringList{"loaded", "finished"}));
        QCOMPARE(Fixture.handler().pendingPackageConfigurationCount(), 0);
        // The failure of Broken's asset document is logged exactly once.
        QCOMPARE(Log.count("Download of package configuration/asset from configuration"), 1);

        for (const QString& Path :
             QStringList{"/launcher/self/package.json", "/launcher/regular/package.json",
                         "/launcher/shared/assets/assets.json", "/launcher/preview/package.json",
                         "/launcher/broken/package.json", "/launcher/broken/assets/assets.json"})
            QVERIFY2(Server.requestCount(Path) == 1, qPrintable(Path));
        // Other's build for another platform is never requested.
        QCOMPARE(Server.requestCount("/launcher/elsewhere/package.json"), 0);
        QCOMPARE(Fixture.loadedPackageNames(), (QStringList{"Regular", "Preview"}));

        const auto& pConfiguration = Fixture.handler().mainConfiguration();
        const TPackageConfigurationReader* pLauncher =
            pConfiguration->launcherPackage()->packageConfigurationForThisPlatform();
        QVERIFY(pLauncher);
        QCOMPARE(pLauncher->packageVersion(), QStringLiteral("0.0.13"));

        const TPackageConfigurationReader* pRegular =
            Fixture.clientPackage(0)->packageConfigurationForThisPlatform();
        QVERIFY(pRegular);
        // versionText joins the package version after P with the asset version after A.
        QCOMPARE(pRegular->versionText(), QStringLiteral("P41 A7"));
        QCOMPARE(pRegular->findFile(u"client.bin")->m_Blob.m_Url,
                 Server.url("/launcher/regular/client.bin.lzma"));
        // Asset file URLs resolve against the asset document's own directory, here shared/assets/,
        // not the package document's.
        QCOMPARE(pRegular->findFile(u"data/assets.pak")->m_Blob.m_Url,
                 Server.url("/launcher/shared/assets/blobs/assets.pak.lzma"));
        const TPackageConfigurationReader* pPreview =
            Fixture.clientPackage(1)->packageConfigurationForThisPlatform();
        QVERIFY(pPreview);
        // Without an asset document the asset part reads A?.
        QCOMPARE(pPreview->versionText(), QStringLiteral("P42-preview A?"));
        QVERIFY(pPreview->assetDocument().isEmpty());
        // Broken's build keeps no configuration once its asset document has failed.
        QVERIFY(!Fixture.clientPackage(3)->buildForThisPlatform()->packageConfiguration());
    }

    // Two packages sharing one asset document: it is fetched once and fills both, or, when it
    // fails, both are dropped with one log line and the sequence still ends once. The failing
    // document is also the last one to arrive.
    void sharedAssetDocument_data()
    {
        QTest::addColumn<int>("assetStatus");
        QTest::newRow("served") << 200;
        QTest::newRow("404") << 404;
        QTest::newRow("500") << 500;
    }
    void sharedAssetDocument()
    {
        QFETCH(int, assetStatus);
        TTestHttpServer Server;
        Server.serveData("/meta.json", mainDocument(QJsonArray{
                                           package("Regular", "regular/package.json", "assets/assets.json"),
                                           package("Preview", "preview/package.json", "assets/assets.json"),
                                           package("Test", "test/package.json")}));
        Server.serveData("/regular/package.json", packageDocument("1"));
        Server.serveData("/preview/package.json", packageDocument("2"));
        Server.serveData("/test/package.json", packageDocument("3"));
        if (assetStatus == 200)
            Server.serveData("/assets/assets.json", assetDocument(9)).delay(150);
        else
            Server.serveStatus("/assets/assets.json", assetStatus).delay(150);

        TLogCapture Log;
        THandlerFixture Fixture(Server.url("/meta.json").toString());
        QVERIFY(Fixture.loadEverything());
        QTest::qWait(50);
        QCOMPARE(Fixture.Events, (QStringList{"loaded", "finished"}));
        // Both packages name assets/assets.json, yet it is requested only once.
        QCOMPARE(Server.requestCount("/assets/assets.json"), 1);
        if (assetStatus == 200)
        {
            QCOMPARE(Fixture.loadedPackageNames(), (QStringList{"Regular", "Preview", "Test"}));
            QCOMPARE(Fixture.clientPackage(0)->packageConfigurationForThisPlatform()->versionText(),
                     QStringLiteral("P1 A9"));
            QCOMPARE(Fixture.clientPackage(1)->packageConfigurationForThisPlatform()->versionText(),
                     QStringLiteral("P2 A9"));
            QCOMPARE(Log.count("Download of package configuration/asset from configuration"), 0);
        }
        else
        {
            // A failure drops both packages that share the document and leaves Test, which has no
            // asset document.
            QCOMPARE(Fixture.loadedPackageNames(), QStringList{"Test"});
            QCOMPARE(Log.count("Download of package configuration/asset from configuration"), 1);
        }
    }

    // Documents that arrive but cannot be used: an empty one counts as failed ("Data stream is
    // empty") and drops the package; one that does not parse is stored invalid and the package is
    // not offered. Either way the sequence ends once.
    void unusableDocuments_data()
    {
        QTest::addColumn<QByteArray>("packageDocument");
        QTest::addColumn<QByteArray>("assetDocument");
        QTest::addColumn<bool>("expectedStored");
        // An empty body counts as a failed download and leaves no stored configuration.
        QTest::newRow("empty package document") << QByteArray() << assetDocument(1) << false;
        QTest::newRow("empty asset document") << packageDocument("1") << QByteArray() << false;
        // An unparsable body is stored as an invalid configuration, so the package has one but is
        // not offered.
        QTest::newRow("package document not JSON") << QByteArray("{\"version\":") << assetDocument(1) << true;
        QTest::newRow("asset document not JSON") << packageDocument("1") << QByteArray("[1,") << true;
        // The same local file listed in both documents also makes the stored configuration
        // invalid.
        QTest::newRow("file listed in both")
            << packageDocument("1", "a.bin") << assetDocument(1, "a.bin") << true;
    }
    void unusableDocuments()
    {
        QFETCH(QByteArray, packageDocument);
        QFETCH(QByteArray, assetDocument);
        QFETCH(bool, expectedStored);
        TTestHttpServer Server;
        Server.serveData("/meta.json",
                         mainDocument(QJsonArray{package("Regular", "package.json", "assets.json")}));
        Server.serveData("/package.json", packageDocument);
        Server.serveData("/assets.json", assetDocument);

        TLogCapture Log;
        THandlerFixture Fixture(Server.url("/meta.json").toString());
        QVERIFY(Fixture.loadEverything());
        QTest::qWait(50);
        QCOMPARE(Fixture.Events, (QStringList{"loaded", "finished"}));
        QVERIFY(Fixture.loadedPackageNames().isEmpty());
        const TPackageConfigurationReader* pStored =
            Fixture.clientPackage(0)->buildForThisPlatform()->packageConfiguration();
        QCOMPARE(bool(pStored), expectedStored);
        if (pStored)
            QVERIFY(!pStored->isValid());
        else
            QCOMPARE(Log.count("Data stream is empty"), 1);
    }

    // Nothing to fetch: the sequence ends inside the call, before any event is processed. Before
    // a main configuration is loaded the call does nothing at all.
    void nothingToFetch_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::newRow("empty configuration") << QByteArray("{}");
        QTest::newRow("no build for this platform")
            << mainDocument(QJsonArray{package("Other", QString()), QJsonObject{{"name", "NoBuilds"}}});
    }
    void nothingToFetch()
    {
        QFETCH(QByteArray, document);
        TTestHttpServer Server;
        Server.serveData("/meta.json", document);
        THandlerFixture Fixture(Server.url("/meta.json").toString());
        // Before start there is no main configuration, so this call emits nothing, not even
        // finished.
        Fixture.handler().downloadPackageConfigurations();
        QVERIFY(Fixture.Events.isEmpty());

        Fixture.start();
        QVERIFY(Fixture.waitForEvents(1));
        // Records are cleared so that only requests caused by the second call are counted.
        Server.clearRecords();
        Fixture.handler().downloadPackageConfigurations();
        // finished is already recorded when the call returns, with no event processing in between.
        QCOMPARE(Fixture.Events, (QStringList{"loaded", "finished"}));
        QTest::qWait(50);
        // The path-less requestCount counts every request, so nothing at all was fetched.
        QCOMPARE(Server.requestCount(), 0);
        QCOMPARE(Fixture.Events.size(), 2);
    }

    // With appendNocacheToPackageUrls every package and asset document request carries a fresh
    // "nocache" item after the build URL's own query; the main configuration request never does.
    void nocacheQueryItem_data()
    {
        QTest::addColumn<bool>("appendNocache");
        QTest::newRow("off") << false;
        QTest::newRow("on") << true;
    }
    void nocacheQueryItem()
    {
        QFETCH(bool, appendNocache);
        TTestHttpServer Server;
        // Relative build URLs lose their query; an absolute one keeps it.
        const QString PackageUrl = Server.url("/package.json?channel=live").toString();
        Server.serveData("/meta.json", mainDocument(QJsonArray{package("Regular", PackageUrl, "assets.json")},
                                                    package("Launcher", "self.json")));
        Server.serveData("/package.json", packageDocument("1"));
        Server.serveData("/assets.json", assetDocument(1));
        Server.serveData("/self.json", packageDocument("0.0.12", "VestraLauncher.exe"));

        THandlerFixture Fixture(Server.url("/meta.json").toString(), 5000, appendNocache);
        QVERIFY(Fixture.loadEverything());
        QCOMPARE(Fixture.loadedPackageNames(), QStringList{"Regular"});

        QCOMPARE(Server.requests("/meta.json").size(), 1);
        // The main configuration request carries no query at all, even with nocache on.
        QVERIFY(Server.requests("/meta.json").first().Query.isEmpty());
        // Each nocache value must be exactly 32 ASCII letters or digits.
        const QRegularExpression Nocache(QStringLiteral("^[A-Za-z0-9]{32}$"));
        QStringList Values;
        for (const QString& Path : QStringList{"/package.json", "/assets.json", "/self.json"})
        {
            QCOMPARE(Server.requests(Path).size(), 1);
            const QUrlQuery Query = Server.requests(Path).first().queryItems();
            QCOMPARE(Query.hasQueryItem("nocache"), appendNocache);
            if (appendNocache)
            {
                QVERIFY(Nocache.match(Query.queryItemValue("nocache")).hasMatch());
                Values << Query.queryItemValue("nocache");
            }
            if (Path == QLatin1String("/package.json"))
            {
                QVERIFY(!Query.isEmpty());
                // The build's own channel item stays first, and nocache follows it.
                QCOMPARE(Query.queryItems().first().first, QStringLiteral("channel"));
                QCOMPARE(Query.queryItemValue("channel"), QStringLiteral("live"));
            }
        }
        // removeDuplicates returning 0 means all three nocache values differ.
        QCOMPARE(Values.removeDuplicates(), 0);
    }

    // A build naming one URL for both documents is read with the package document alone: fetched
    // once, complete with it, and not read twice (which would list every file twice).
    void sameUrlForPackageAndAssetDocument_data()
    {
        QTest::addColumn<bool>("appendNocache");
        QTest::newRow("plain") << false;
        QTest::newRow("nocache") << true;
    }
    void sameUrlForPackageAndAssetDocument()
    {
        QFETCH(bool, appendNocache);
        TTestHttpServer Server;
        Server.serveData("/meta.json",
                         mainDocument(QJsonArray{package("Regular", "regular/all.json", "regular/all.json"),
                                                 package("Preview", "preview/package.json")}));
        Server.serveData("/regular/all.json", packageDocument("5"));
        Server.serveData("/preview/package.json", packageDocument("6"));

        THandlerFixture Fixture(Server.url("/meta.json").toString(), 5000, appendNocache);
        QVERIFY(Fixture.loadEverything());
        QTest::qWait(50);
        QCOMPARE(Fixture.Events, (QStringList{"loaded", "finished"}));
        // One request serves both roles, in plain and nocache modes alike.
        QCOMPARE(Server.requestCount("/regular/all.json"), 1);
        QCOMPARE(Fixture.loadedPackageNames(), (QStringList{"Regular", "Preview"}));
        const TPackageConfigurationReader* pRegular =
            Fixture.clientPackage(0)->packageConfigurationForThisPlatform();
        // A? shows no separate asset document was read, and a single file shows the document was
        // not read twice.
        QCOMPARE(pRegular->versionText(), QStringLiteral("P5 A?"));
        QVERIFY(pRegular->assetDocument().isEmpty());
        QCOMPARE(pRegular->files().size(), std::size_t(1));
    }

    // Started from the local copy: no launcher package (so no self-update), and each client
    // package read from its installed folder, with its asset document when it has one. A package
    // never installed is not offered; a folder name cannot leave the packages directory.
    void localCopyReadsInstalledPackages()
    {
        TTestHttpServer Server;
        Server.serveData("/self.json", packageDocument("0.0.13", "VestraLauncher.exe"));
        QJsonArray Packages{
            package("Installed", "https://cdn.example/installed/package.json", "x/assets.json"),
            package("NoAssets", "https://cdn.example/noassets/package.json"),
            package("Never", "https://cdn.example/never/package.json"),
            package("Escaping", "https://cdn.example/escaping/package.json")};
        QJsonObject Escaping = Packages[3].toObject();
        // The package is later read from packages/outside, so the climbing parts of this name do
        // not take it out of the packages directory.
        Escaping.insert("directoryname", "../../outside");
        Packages[3] = Escaping;

        // The main request is refused, so the handler falls back to the copy written next.
        THandlerFixture Fixture(TTestHttpServer::refusingUrl("/meta.json").toString());
        writeFile(Fixture.localCopyPath(),
                  mainDocument(Packages, package("Launcher", Server.url("/self.json").toString())));
        writeFile(Fixture.packageFolder("installed/package.json"), packageDocument("11"));
        writeFile(Fixture.packageFolder("installed/assets.json"), assetDocument(12));
        writeFile(Fixture.packageFolder("noassets/package.json"), packageDocument("21"));
        writeFile(Fixture.packageFolder("outside/package.json"), packageDocument("31"));

        TLogCapture Log;
        QVERIFY(Fixture.loadEverything());
        QTest::qWait(50);
        QCOMPARE(Fixture.Events, (QStringList{"loaded", "finished"}));
        QVERIFY(Fixture.handler().isFromLocalCopy());
        // The launcher package's document is not fetched, so its build holds no configuration.
        QCOMPARE(Server.requestCount("/self.json"), 0);
        QVERIFY(!Fixture.handler()
                     .mainConfiguration()
                     ->launcherPackage()
                     ->buildForThisPlatform()
                     ->packageConfiguration());
        // Never has no installed folder and is not offered; its failure is the single logged line.
        QCOMPARE(Fixture.loadedPackageNames(), (QStringList{"Installed", "NoAssets", "Escaping"}));
        QCOMPARE(Log.count("Download of package configuration/asset from configuration"), 1);

        const TPackageConfigurationReader* pInstalled =
            Fixture.clientPackage(0)->packageConfigurationForThisPlatform();
        QCOMPARE(pInstalled->versionText(), QStringLiteral("P11 A12"));
        // Both base URLs are the installed folder, so relative file URLs in either document
        // resolve to local files.
        QCOMPARE(pInstalled->packageBaseUrl(), QUrl::fromLocalFile(Fixture.packageFolder("installed") + "/"));
        QCOMPARE(pInstalled->assetBaseUrl(), QUrl::fromLocalFile(Fixture.packageFolder("installed") + "/"));
        QCOMPARE(Fixture.clientPackage(1)->packageConfigurationForThisPlatform()->versionText(),
                 QStringLiteral("P21 A?"));
        QCOMPARE(Fixture.clientPackage(3)->packageConfigurationForThisPlatform()->versionText(),
                 QStringLiteral("P31 A?"));
    }

    // A hints document reaches the handler by the configuration's hints URL: entries without a
    // caption are dropped, one hint is chosen, and both signals carry the result in that order.
    void hintsDocumentIsParsedAndPublished()
    {
        TTestHttpServer Server;
        Server.serveData("/meta.json",
                         mainDocument(QJsonArray{}, QJsonObject(),
                                      QJsonObject{{"hints", Server.url("/hints.json").toString()}}));
        // One entry has expired, one has no richText, and one is current with a category and a
        // url.
        Server.serveData("/hints.json",
                         QJsonDocument(QJsonArray{QJsonObject{{"title", "Old"},
                                                              {"richText", "Gone"},
                                                              {"displayUntil", "2001-01-01T00:00:00Z"}},
                                                  QJsonObject{{"title", "No caption"}, {"category", "cat1"}},
                                                  QJsonObject{{"title", "News"},
                                                              {"richText", "Patch <b>7</b>"},
                                                              {"category", "cat1"},
                                                              {"url", "https://example.com"}}})
                             .toJson());
        THandlerFixture Fixture(Server.url("/meta.json").toString());
        QStringList Order;
        connect(&Fixture.handler(), &TLauncherConfigurationHandler::hintAreaDataReceived, this,
                [&](const ::shared::THint& Hint) { Order << QStringLiteral("hint:") + Hint.m_Title; });
        connect(&Fixture.handler(), &TLauncherConfigurationHandler::hintsAreaDataReceived, this,
                [&](std::vector<::shared::THint> Hints) { Order << QStringLiteral("hints:%1").arg(Hints.size()); });
        Fixture.start();
        QVERIFY(Fixture.waitForEvents(1));
        // The hints download travels through the same pool, and the handler picks up its reply.
        Fixture.pPool->enqueueDownload(Fixture.handler().mainConfiguration()->hintsUrl());
        QVERIFY(waitUntil([&] { return Order.size() == 2; }));
        // The chosen hint is emitted before the list of two kept entries; the entry without
        // richText is dropped while the expired one stays in the list.
        QCOMPARE(Order, (QStringList{"hint:News", "hints:2"}));
        // The chosen hint's rich text gains a style prefix that colours links.
        QCOMPARE(Fixture.handler().currentHint().m_RichText,
                 QStringLiteral("<style>a { color: #c0c0c0; }</style>Patch <b>7</b>"));
        QCOMPARE(Fixture.handler().hints().size(), size_t(2));
    }

    // A document that cannot be parsed, or holds nothing that may be shown now, emits nothing.
    void hintsDocumentWithoutCurrentHintEmitsNothing_data()
    {
        QTest::addColumn<QByteArray>("Document");
        QTest::newRow("not json") << QByteArray("[{\"richText\": ");
        QTest::newRow("only expired") << QByteArray(
            "[{\"richText\": \"x\", \"displayUntil\": \"2001-01-01T00:00:00Z\"}]");
        // An entry with emergency false is not shown now, so nothing is emitted for this document.
        QTest::newRow("emergency false") << QByteArray("[{\"richText\": \"x\", \"emergency\": false}]");
    }
    void hintsDocumentWithoutCurrentHintEmitsNothing()
    {
        QFETCH(QByteArray, Document);
        TTestHttpServer Server;
        Server.serveData("/meta.json",
                         mainDocument(QJsonArray{}, QJsonObject(),
                                      QJsonObject{{"hints", Server.url("/hints.json").toString()}}));
        Server.serveData("/hints.json", Document);
        TLogCapture Log;
        THandlerFixture Fixture(Server.url("/meta.json").toString());
        QSignalSpy Hint(&Fixture.handler(), &TLauncherConfigurationHandler::hintAreaDataReceived);
        QSignalSpy Hints(&Fixture.handler(), &TLauncherConfigurationHandler::hintsAreaDataReceived);
        Fixture.start();
        QVERIFY(Fixture.waitForEvents(1));
        Fixture.pPool->enqueueDownload(Fixture.handler().mainConfiguration()->hintsUrl());
        // The log line marks that the document was handled, since no signal follows it.
        QVERIFY(waitUntil([&] { return Log.count("Hints document received from") == 1; }));
        QCOMPARE(Hint.size(), 0);
        QCOMPARE(Hints.size(), 0);
        QVERIFY(Fixture.handler().hints().empty());
        // Handling hints adds no handler event after loaded.
        QCOMPARE(Fixture.Events, QStringList{"loaded"});
    }
};

QTEST_GUILESS_MAIN(TestLauncherConfigurationHandler)
#include "tst_launcherconfigurationhandler.moc"
