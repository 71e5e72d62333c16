/*
 * Runs the real launcher against a local HTTP server playing the publisher, and judges it by its
 * log, exit code and files. It checks how the main configuration and the package documents are
 * fetched, when the launcher compares its own package version for a self-update, when it falls
 * back to its local copy launchermetadata.json, and how it ends with a dialog on maintenance
 * answers or file errors. The helpers build the settings ini, a main document naming the launcher
 * package and two client packages, and package and asset documents. servePublisher serves these
 * under /launcher, so the main document's relative URLs resolve there. Each test has its own
 * server and fixture.
 */
#include "launcher/engine/packagebuild.h"
#include "launcherprocessfixture.h"
#include "support/testhttpserver.h"
#include "support/testwait.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using orvik::launcher::EPackageArchitecture;
using orvik::launcher::EPackagePlatform;
using orvik::launcher::TPackageBuild;

namespace
{

// The main document's relative URLs, such as "regular/package.json", resolve against this path's
// directory, giving /launcher/regular/package.json.
const QString MetadataPath = QStringLiteral("/launcher/qlnmetadata.json");

// The long default download error timeout keeps a slow answer from counting as a failure;
// startsFromLocalCopy passes 300 ms where the server is made to stay silent.
QString settings(const QString& MainConfigurationUrl, int DownloadErrorTimeoutMs = 600000)
{
    return QStringLiteral("[URLS]\nlauncherConfiguration=%1\n"
                          "[DIRECTORIES]\npackages=packages\n"
                          "[FILES]\npackageFile=package.json\npartialPackageFile=partial-package.json\n"
                          "assetFile=assets.json\naccountGroupFile=accountgroup.json\n"
                          "[TIMING]\nwaitNotificationTimeout=60000\ndownloadErrorTimeout=%2\n"
                          "clientStartTimeout=30000\n")
        .arg(MainConfigurationUrl)
        .arg(DownloadErrorTimeoutMs);
}

// The documents below name only a linux x86_64 build, so on any other platform the launcher would
// find no build to use.
bool canWriteBuildsForThisPlatform()
{
    return TPackageBuild::runningPlatform() == EPackagePlatform::Linux &&
           TPackageBuild::runningArchitecture() == EPackageArchitecture::X86_64;
}

QJsonObject package(const QString& Name, const QString& Url, const QString& AssetsUrl = QString())
{
    // assetsurl is added only when given; Preview and Launcher get none, which the log shows as
    // "A?".
    QJsonObject Build{{"os", "linux"}, {"architecture", "x86_64"}, {"url", Url}};
    if (!AssetsUrl.isEmpty())
        Build.insert("assetsurl", AssetsUrl);
    return QJsonObject{{"name", Name}, {"directoryname", Name.toLower()}, {"builds", QJsonArray{Build}}};
}

// The launcher package and two client packages, their documents below the configuration's directory.
QByteArray mainDocument(const QString& LauncherUrl = QStringLiteral("self/package.json"))
{
    const QJsonObject Object{
        {"launcher", package("Launcher", LauncherUrl)},
        {"packages", QJsonArray{package("Regular", "regular/package.json", "regular/assets.json"),
                                package("Preview", "preview/package.json")}}};
    return QJsonDocument(Object).toJson();
}

QByteArray packageDocument(const QString& Version, const QString& Executable = QStringLiteral("client.bin"))
{
    // Each package lists one file whose blob lies under blobs/, a path servePublisher never
    // serves.
    const QJsonObject File{{"localfile", Executable},
                           {"unpackedsize", 3},
                           {"unpackedhash", QString(64, QLatin1Char('c'))},
                           {"url", "blobs/" + Executable + ".lzma"}};
    return QJsonDocument(QJsonObject{{"version", Version},
                                     {"executable", Executable},
                                     {"generation", "second"},
                                     {"variant", "regular"},
                                     {"parameters", QJsonArray{"-windowed"}},
                                     {"files", QJsonArray{File}}})
        .toJson();
}

QByteArray assetDocument(int Version)
{
    const QJsonObject File{{"localfile", "data/world.pak"},
                           {"unpackedsize", 5},
                           {"unpackedhash", QString(64, QLatin1Char('d'))},
                           {"url", "blobs/world.pak.lzma"}};
    return QJsonDocument(QJsonObject{{"version", Version}, {"files", QJsonArray{File}}}).toJson();
}

// The default 0.0.12 equals the version the launcher compares against in launcherVersionDecision,
// so a default publisher causes no "differs from" line.
void servePublisher(TTestHttpServer& Server, const QString& LauncherVersion = QStringLiteral("0.0.12"))
{
    Server.serveData(MetadataPath, mainDocument());
    Server.serveData("/launcher/self/package.json", packageDocument(LauncherVersion, "VestraLauncher.exe"));
    Server.serveData("/launcher/regular/package.json", packageDocument("41"));
    Server.serveData("/launcher/regular/assets.json", assetDocument(7));
    Server.serveData("/launcher/preview/package.json", packageDocument("42"));
}

// Whether one line of the log holds all the texts.
bool logHasLine(const QString& Log, const QStringList& Texts)
{
    // The texts must share a single line: with Texts {"a", "b"} the log "a\nb" gives false.
    for (const QString& Line : Log.split(QLatin1Char('\n')))
    {
        bool All = true;
        for (const QString& Text : Texts)
            All = All && Line.contains(Text);
        if (All)
            return true;
    }
    return false;
}

// Waits for the process to end while the test's own server keeps answering.
bool waitForExit(QProcess* pProcess, int TimeoutMs = 20000)
{
    // False when the process still runs after TimeoutMs.
    return waitUntil([pProcess] { return pProcess->state() == QProcess::NotRunning; }, TimeoutMs);
}

QByteArray readFile(const QString& Path)
{
    QFile File(Path);
    return File.open(QIODevice::ReadOnly) ? File.readAll() : QByteArray();
}

} // namespace

class TestLauncherConfigurationProcess : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // A skip in initTestCase skips every test of this class.
        if (!canWriteBuildsForThisPlatform())
            QSKIP("the documents of these tests are written for Linux on x86_64");
    }

    // The launcher fetches its configuration and every package document, keeps the configuration
    // as its local copy and becomes ready.
    void downloadsConfigurationAndPackageDocuments()
    {
        TTestHttpServer Server;
        servePublisher(Server);
        TLauncherProcessFixture Fixture(settings(Server.url(MetadataPath).toString()));
        QVERIFY(Fixture.isValid());
        QProcess* pLauncher = Fixture.start();
        // This log text marks the end of a successful start.
        QVERIFY(Fixture.waitForLog("onLauncherReadyForAction"));

        const QString Log = Fixture.readLog();
        QVERIFY2(logHasLine(Log, {"Main configuration loaded from", MetadataPath}), qPrintable(Log));
        // "P41 A7" comes from package version "41" and asset version 7 as served by
        // servePublisher.
        QVERIFY(logHasLine(Log, {"Package configuration of", "\"Regular\"", "/launcher/regular/package.json",
                                 "/launcher/regular/assets.json", "\"P41 A7\""}));
        QVERIFY(logHasLine(Log, {"Package configuration of", "\"Preview\"", "\"P42 A?\""}));
        QVERIFY(logHasLine(Log, {"Package configuration of", "\"Launcher\"", "\"P0.0.12 A?\""}));
        QVERIFY(!Log.contains("differs from"));
        // Exactly one request per document rules out both skipped and repeated downloads.
        for (const QString& Path :
             QStringList{MetadataPath, "/launcher/self/package.json", "/launcher/regular/package.json",
                         "/launcher/regular/assets.json", "/launcher/preview/package.json"})
            QVERIFY2(Server.requestCount(Path) == 1, qPrintable(Path));
        // The stored local copy must equal the served document byte for byte.
        QCOMPARE(readFile(Fixture.directory() + "/launchermetadata.json"), mainDocument());
        // A successful start leaves the launcher running; the fixture's destructor kills it.
        QCOMPARE(pLauncher->state(), QProcess::Running);
    }

    // The launcher package's version decides the self-update (which fails here: the store has no blobs), and
    // a relaunched launcher (--skip-selfupdate) does not compare at all.
    void launcherVersionDecision_data()
    {
        QTest::addColumn<QString>("launcherVersion");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("expectedDifference");
        QTest::newRow("same version") << "0.0.12" << QStringList() << false;
        QTest::newRow("newer version") << "0.0.13" << QStringList() << true;
        // An empty version is expected in the log as "?", by the mapping in
        // launcherVersionDecision.
        QTest::newRow("no version") << "" << QStringList() << true;
        // A relaunched launcher logs no comparison even though the served version is newer.
        QTest::newRow("newer, skip-selfupdate") << "0.0.13" << QStringList{"--skip-selfupdate"} << false;
    }
    void launcherVersionDecision()
    {
        QFETCH(QString, launcherVersion);
        QFETCH(QStringList, arguments);
        QFETCH(bool, expectedDifference);
        TTestHttpServer Server;
        servePublisher(Server, launcherVersion);
        TLauncherProcessFixture Fixture(settings(Server.url(MetadataPath).toString()));
        Fixture.start(arguments);
        QVERIFY(Fixture.waitForLog("onLauncherReadyForAction"));
        const QString Log = Fixture.readLog();
        const QString Shown = launcherVersion.isEmpty() ? QStringLiteral("?") : launcherVersion;
        QCOMPARE(
            logHasLine(Log, {"Launcher package version", "\"" + Shown + "\"", "differs from", "\"0.0.12\""}),
            expectedDifference);
    }

    // Without an answer from the publisher the launcher starts from its local copy and reads the
    // installed package documents; the launcher package is skipped, whatever its version.
    void startsFromLocalCopy_data()
    {
        QTest::addColumn<bool>("refused");
        QTest::newRow("connection refused") << true;
        QTest::newRow("no answer in time") << false;
    }
    void startsFromLocalCopy()
    {
        QFETCH(bool, refused);
        TTestHttpServer Server;
        // A newer launcher package document, named only by the local copy; its request count of 0
        // later shows that a start from the local copy never fetches it.
        Server.serveData("/self.json", packageDocument("0.0.13", "VestraLauncher.exe"));
        // Held, the metadata request gets no answer. In the refused row the launcher is sent to a
        // refusing URL instead, and the long timeout ensures the fallback comes from the refusal,
        // not from the 300 ms time-out.
        Server.hold(MetadataPath);
        const QUrl Url = refused ? TTestHttpServer::refusingUrl(MetadataPath) : Server.url(MetadataPath);
        TLauncherProcessFixture Fixture(settings(Url.toString(), refused ? 600000 : 300));
        const QByteArray Copy = mainDocument(Server.url("/self.json").toString());
        Fixture.writeFile("launchermetadata.json", Copy);
        // Versions 40 and 6 differ from the served 41 and 7, so "P40 A6" in the log proves the
        // installed documents were read.
        Fixture.writeFile("packages/regular/package.json", packageDocument("40"));
        Fixture.writeFile("packages/regular/assets.json", assetDocument(6));
        QProcess* pLauncher = Fixture.start();
        QVERIFY(Fixture.waitForLog("onLauncherReadyForAction"));

        const QString Log = Fixture.readLog();
        QVERIFY2(logHasLine(Log, {"Main configuration loaded from the local copy", "launchermetadata.json"}),
                 qPrintable(Log));
        QVERIFY(logHasLine(Log, {"Package configuration of", "\"Regular\"", "packages/regular/package.json",
                                 "packages/regular/assets.json", "\"P40 A6\""}));
        // Never installed: nothing to offer.
        QVERIFY(logHasLine(Log, {"Download of package configuration/asset from configuration",
                                 "packages/preview/package.json", "failed:"}));
        QCOMPARE(Server.requestCount("/self.json"), 0);
        QVERIFY(!Log.contains("differs from"));
        // Falling back must leave the local copy unchanged.
        QCOMPARE(readFile(Fixture.directory() + "/launchermetadata.json"), Copy);
        QCOMPARE(pLauncher->state(), QProcess::Running);
    }

    // What the publisher's server says means "down for maintenance": the dialog, exit code 1,
    // and the local copy is neither used nor touched. A launcher without a configuration URL and
    // without a local copy ends the same way, although that happens before its event loop runs.
    void maintenance_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::newRow("404") << "404";
        QTest::newRow("403") << "403";
        QTest::newRow("empty body") << "empty";
        QTest::newRow("not JSON") << "invalid";
        QTest::newRow("no URL, no local copy") << "nourl";
    }
    void maintenance()
    {
        QFETCH(QString, answer);
        TTestHttpServer Server;
        // The "nourl" row serves nothing and gives the settings an empty configuration URL.
        if (answer == "404" || answer == "403")
            Server.serveStatus(MetadataPath, answer.toInt());
        else if (answer == "empty")
            Server.serveData(MetadataPath, QByteArray());
        else if (answer == "invalid")
            Server.serveData(MetadataPath, "<html>Be right back</html>");
        TLauncherProcessFixture Fixture(
            settings(answer == "nourl" ? QString() : Server.url(MetadataPath).toString()));
        const QByteArray Copy = mainDocument();
        // Without a local copy the file never exists, so readFile returns an empty array, which
        // the final comparison expects for "nourl".
        if (answer != "nourl")
            Fixture.writeFile("launchermetadata.json", Copy);
        QProcess* pLauncher = Fixture.start();
        QVERIFY(waitForExit(pLauncher));
        QCOMPARE(pLauncher->exitStatus(), QProcess::NormalExit);
        // A normal exit with code 1, not a crash, is the expected end.
        QCOMPARE(pLauncher->exitCode(), 1);

        const QString Log = Fixture.readLog();
        QVERIFY2(
            logHasLine(Log, {"Dialog:", "\"Vestra Online cannot be started\"",
                             "\"Vestra Online is currently down for maintenance. Please try again later.\""}),
            qPrintable(Log));
        // Only one dialog may be shown, whatever path led to the failure.
        QCOMPARE(Log.count("Dialog:"), 1);
        QVERIFY(!Log.contains("onLauncherReadyForAction"));
        QCOMPARE(readFile(Fixture.directory() + "/launchermetadata.json"),
                 answer == "nourl" ? QByteArray() : Copy);
    }

    // A local file that cannot be read or written ends with the critical dialog and exit code 1,
    // and the start goes no further even where the configuration itself arrived.
    void diskAccessFailure_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::newRow("local copy not JSON") << "broken copy";
        QTest::newRow("local copy cannot be written") << "unwritable copy";
    }
    void diskAccessFailure()
    {
        QFETCH(QString, failure);
        TTestHttpServer Server;
        servePublisher(Server);
        // For the broken copy the refusing URL forces the launcher onto its local copy, which is
        // truncated JSON; otherwise the fetch succeeds and writing the copy must fail.
        const QUrl Url =
            failure == "broken copy" ? TTestHttpServer::refusingUrl(MetadataPath) : Server.url(MetadataPath);
        TLauncherProcessFixture Fixture(settings(Url.toString()));
        if (failure == "broken copy")
            Fixture.writeFile("launchermetadata.json", "{\"packages\": [");
        else
            QVERIFY(QDir(Fixture.directory()).mkpath("launchermetadata.json"));
        QProcess* pLauncher = Fixture.start();
        QVERIFY(waitForExit(pLauncher));
        QCOMPARE(pLauncher->exitStatus(), QProcess::NormalExit);
        QCOMPARE(pLauncher->exitCode(), 1);

        const QString Log = Fixture.readLog();
        QVERIFY2(logHasLine(Log, {"Dialog:", "\"Vestra Online cannot start\"",
                                  "A critical error occurred while accessing a file:",
                                  "Please reinstall Launcher."}),
                 qPrintable(Log));
        QCOMPARE(Log.count("Dialog:"), 1);
        QVERIFY(!Log.contains("onLauncherReadyForAction"));
        // No request for a package document shows that the start stopped at the configuration.
        QCOMPARE(Server.requestCount("/launcher/regular/package.json"), 0);
    }
};

// The moc include is needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestLauncherConfigurationProcess)
#include "tst_launcherconfigurationprocess.moc"
