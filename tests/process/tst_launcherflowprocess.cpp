// The launcher doing its whole job as a real process: stores made by vestra-publish, served by an
// nginx of the test's own, the demo client as the game. Every case starts from a clean launcher
// directory and waits on what the launcher does (log lines, files, its exit), never on time.
#include "launcher/engine/packagebuild.h"
#include "launcherprocessfixture.h"
#include "nginxserver.h"
#include "support/testwait.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

using orvik::launcher::EPackageArchitecture;
using orvik::launcher::EPackagePlatform;
using orvik::launcher::TPackageBuild;

namespace
{

// Runs the built launcher end to end against stores that initTestCase publishes once: two game
// packages, regular and preview, made from the demo client, and a launcher package made from the
// launcher binary with extra bytes appended. Each case builds a TCase. Its start writes a
// configuration JSON into the shared store under a name tied to its own nginx port, then creates
// the launcher fixture with settings pointing at that URL. Its launch runs the launcher with the
// client log path, and optionally a package name, in the environment. Checks read the launcher
// log, the client log and the installed package folders.
const QString ClientExecutable = QStringLiteral("VestraOnlineClient");
// The relaunched launcher finds its predecessor's ".old" file; the appended bytes make the new
// version differ from the running one in its last chunk only.
const QByteArray NewLauncherTail = QByteArray(65536, 'N');

// Returns an empty array both when the file cannot be opened and when it is empty, so callers that
// need content test isEmpty.
QByteArray readFile(const QString& Path)
{
    QFile File(Path);
    return File.open(QIODevice::ReadOnly) ? File.readAll() : QByteArray();
}

// Creates missing parent folders first. Succeeds only when every byte was written, and Truncate
// makes a shorter write replace the old content rather than leave its trailing bytes.
bool writeFile(const QString& Path, const QByteArray& Content)
{
    QDir().mkpath(QFileInfo(Path).absolutePath());
    QFile File(Path);
    return File.open(QIODevice::WriteOnly | QIODevice::Truncate) && File.write(Content) == Content.size();
}

// Fails on an unreadable or empty source. Tail is appended to the copy, so with an empty Tail the
// copy equals the source. The execute bits are added to whatever permissions the written file has,
// so the copy can be run.
bool copyExecutable(const QString& Source, const QString& Target, const QByteArray& Tail = QByteArray())
{
    QByteArray Content = readFile(Source);
    if (Content.isEmpty() || !writeFile(Target, Content + Tail))
        return false;
    return QFile::setPermissions(Target, QFile::permissions(Target) | QFileDevice::ExeOwner |
                                             QFileDevice::ExeUser | QFileDevice::ExeGroup |
                                             QFileDevice::ExeOther);
}

// Waits up to 300000 ms for the publisher; success needs a normal exit with code 0. Output and
// errors share one channel, so on failure pError holds everything printed, for the assertion
// message. pError must not be null and is written only on failure.
bool runPublisher(const QStringList& Arguments, QString* pError)
{
    QProcess Publisher;
    Publisher.setProcessChannelMode(QProcess::MergedChannels);
    Publisher.start(QStringLiteral(VESTRA_PUBLISH_EXECUTABLE), Arguments);
    if (Publisher.waitForFinished(300000) && Publisher.exitStatus() == QProcess::NormalExit &&
        Publisher.exitCode() == 0)
        return true;
    *pError = QString::fromUtf8(Publisher.readAll());
    return false;
}

// Builds the store document name for a package, e.g. ("regular", "1.0") gives
// regular-1.0-linux-x86_64.package.json; preinstall and isInstalled read the store file of this
// name.
QString documentName(const QString& Package, const QString& Version)
{
    return QStringLiteral("%1-%2-linux-x86_64.package.json").arg(Package, Version);
}

// Builds one package entry of the launcher configuration with a single Linux x86_64 build whose
// url is the document name, relative to the configuration's location in the store. The launcher
// entry passes false for InstallAutomatically and both game packages pass true.
QJsonObject packageEntry(const QString& Name, const QString& Directory, const QString& Document,
                         bool InstallAutomatically)
{
    const QJsonObject Build{{"os", "linux"}, {"architecture", "x86_64"}, {"url", Document}};
    return QJsonObject{{"name", Name},
                       {"directoryname", Directory},
                       {"installautomatically", InstallAutomatically},
                       {"builds", QJsonArray{Build}}};
}

// Builds the launcher's INI settings text. Only the configuration URL and clientStartTimeout vary:
// an empty QUrl gives an empty launcherConfiguration, which
// clientThatCannotStartEndsBeforeTheEventLoop relies on, and e.g. 1000 makes the silent-client row
// give up after one second.
QString settings(const QUrl& Configuration, int ClientStartTimeoutMs)
{
    return QStringLiteral("[URLS]\nlauncherConfiguration=%1\n"
                          "[DIRECTORIES]\npackages=packages\nsettingsTarget=Settings\n"
                          "[FILES]\npackageFile=package.json\npartialPackageFile=partial-package.json\n"
                          "assetFile=assets.json\naccountGroupFile=accountgroup.json\n"
                          "[TIMING]\nwaitNotificationTimeout=60000\ndownloadErrorTimeout=600000\n"
                          "clientStartTimeout=%2\n")
        .arg(Configuration.toString())
        .arg(ClientStartTimeoutMs);
}

// Polls the process state through waitUntil, 120000 ms by default. Returns false on timeout and
// leaves the process running.
bool waitForExit(QProcess* pProcess, int TimeoutMs = 120000)
{
    return waitUntil([pProcess] { return pProcess->state() == QProcess::NotRunning; }, TimeoutMs);
}

} // namespace

// The shared state is filled once in initTestCase and kept until the object is destroyed. m_Store
// is the store that each case's nginx serves, and m_Input holds the publisher's input folders.
class TestLauncherFlowProcess : public QObject
{
    Q_OBJECT

    QTemporaryDir m_Store;
    QTemporaryDir m_Input;
    // The demo client's bytes, which preinstall writes into a package folder to put a runnable
    // client in place without an install.
    QByteArray m_ClientBinary;
    // The launcher binary plus NewLauncherTail, exactly as published. selfUpdate compares the
    // replaced executable with it and uses its size as the upper bound on the blob bytes served.
    QByteArray m_NewLauncher;

    // One case: a launcher directory, its configuration on an nginx of its own, its client log.
    struct TCase
    {
        // ExtraLocations is handed to the nginx server; cases pass a /blobs/ location returning
        // 404 to make blob downloads fail. Nothing runs until start.
        explicit TCase(const QString& StoreDirectory, const QByteArray& ExtraLocations = QByteArray())
            : m_Nginx(StoreDirectory, ExtraLocations), m_StoreDirectory(StoreDirectory)
        {
        }
        TNginxServer m_Nginx;
        QString m_StoreDirectory;
        // Stays null until start gets far enough to create it; path, launch and every direct use
        // of m_pFixture need a successful start first.
        std::unique_ptr<TLauncherProcessFixture> m_pFixture;
        // A temporary folder per case, so one case's client log never carries over into the next.
        QTemporaryDir m_ClientLogDirectory;

        // Order matters here. nginx must run before the configuration name can use its port. The
        // configuration file must be in the shared store before the fixture gets settings pointing
        // at its URL. Any failure returns false, but only an nginx failure is also logged; if the
        // write fails, the fixture stays null.
        bool start(const QJsonObject& Configuration, int ClientStartTimeoutMs = 30000)
        {
            QString Error;
            if (!m_Nginx.start(&Error))
            {
                qWarning() << "nginx:" << Error;
                return false;
            }
            // A name of the case's own, so that cases never read each other's configuration.
            const QString Name = QStringLiteral("config-%1.json").arg(m_Nginx.port());
            if (!writeFile(m_StoreDirectory + QLatin1Char('/') + Name, QJsonDocument(Configuration).toJson()))
                return false;
            m_pFixture = std::make_unique<TLauncherProcessFixture>(
                settings(m_Nginx.url(QLatin1Char('/') + Name), ClientStartTimeoutMs));
            return m_pFixture->isValid();
        }
        // Resolves a path inside the fixture's launcher directory and needs the fixture from
        // start.
        QString path(const QString& Relative) const
        {
            return m_pFixture->directory() + QLatin1Char('/') + Relative;
        }
        QString clientLogPath() const { return m_ClientLogDirectory.filePath(QStringLiteral("client.log")); }
        // Trimmed so comparisons ignore a trailing newline; empty when the client never wrote its
        // log.
        QString clientLog() const { return QString::fromUtf8(readFile(clientLogPath())).trimmed(); }
        // The client log path goes into the launcher's environment for the client to write its
        // arguments to, which clientLog reads back. VESTRA_TEST_PRESS is set only when a package
        // name is given.
        QProcess* launch(const QStringList& Arguments, const QString& PressPackage = QString())
        {
            QProcessEnvironment Extra;
            Extra.insert(QStringLiteral("VESTRA_DEMOCLIENT_LOG"), clientLogPath());
            if (!PressPackage.isEmpty())
                Extra.insert(QStringLiteral("VESTRA_TEST_PRESS"), PressPackage);
            return m_pFixture->start(Arguments, Extra);
        }
        // The package installed as the store has it, marked complete and, when asked, default.
        bool preinstall(const QString& Directory, const QString& Document, const QByteArray& ClientBinary,
                        bool Default)
        {
            // Writes the store's own document as package.json, so isInstalled sees the same bytes
            // as after a real install. The client is then given owner-only read, write and
            // execute. The default marker is an empty file, and the && chain stops at the first
            // failure.
            const QString Folder = path(QStringLiteral("packages/") + Directory);
            return (writeFile(Folder + QStringLiteral("/package.json"),
                              readFile(m_StoreDirectory + QLatin1Char('/') + Document)) &&
                    writeFile(Folder + QLatin1Char('/') + ClientExecutable, ClientBinary) &&
                    QFile::setPermissions(Folder + QLatin1Char('/') + ClientExecutable,
                                          QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                              QFileDevice::ExeOwner) &&
                    (!Default || writeFile(Folder + QStringLiteral("/default"), QByteArray())));
        }
    };

    // Both game packages are listed at version 1.0. The launcher entry is added only when
    // LauncherVersion is given; e.g. selfUpdate passes "0.0.13", naming the launcher document that
    // initTestCase publishes.
    QJsonObject configuration(bool PreventDefaultAutostart = false,
                              const QString& LauncherVersion = QString()) const
    {
        QJsonObject Object{
            {"packages",
             QJsonArray{packageEntry("Regular", "regular", documentName("regular", "1.0"), true),
                        packageEntry("Preview", "preview", documentName("preview", "1.0"), true)}},
            {"preventdefaultautostart", PreventDefaultAutostart}};
        if (!LauncherVersion.isEmpty())
            Object.insert("launcher", packageEntry("Launcher", "launcher",
                                                   documentName("launcher", LauncherVersion), false));
        return Object;
    }

    // A package counts as installed only when the package.json in the case folder equals the store
    // document byte for byte and the client file there is executable. A partial install with only
    // partial-package.json fails the first test.
    static bool isInstalled(const TCase& Case, const QString& Directory, const QString& Document,
                            const QString& Store)
    {
        return readFile(Case.path("packages/" + Directory + "/package.json")) ==
                   readFile(Store + "/" + Document) &&
               QFileInfo(Case.path("packages/" + Directory + "/" + ClientExecutable)).isExecutable();
    }

private slots:
    void initTestCase();
    void firstLaunch_data();
    void firstLaunch();
    void startsUpToDateDefault_data();
    void startsUpToDateDefault();
    void clientThatCannotStartEndsBeforeTheEventLoop();
    void forcedAndRequestedPatches_data();
    void forcedAndRequestedPatches();
    void failedPatchStartsNoClient();
    void installsAndPlaysFromTheWindow();
    void refusesUpdateWhileClientRuns();
    void selfUpdate_data();
    void selfUpdate();
};

// Skips every case on other platforms or when nginx cannot be provided, then publishes all stores
// once; later cases only read m_Store.
void TestLauncherFlowProcess::initTestCase()
{
    if (TPackageBuild::runningPlatform() != EPackagePlatform::Linux ||
        TPackageBuild::runningArchitecture() != EPackageArchitecture::X86_64)
        QSKIP("the stores of these tests are published for Linux on x86_64");
    QString WhyNot;
    if (!TNginxServer::ensureInstalled(&WhyNot))
        QSKIP(qPrintable(WhyNot));
    QVERIFY(TLauncherProcessFixture::adoptOrphans());
    QVERIFY(m_Store.isValid() && m_Input.isValid());

    m_ClientBinary = readFile(QStringLiteral(VESTRA_DEMOCLIENT_EXECUTABLE));
    QVERIFY(!m_ClientBinary.isEmpty());
    const QString Store = m_Store.path();
    QString Error;
    // Each game package gets the demo client as its executable and a 70000-byte data file filled
    // with a letter of its own, so the two packages differ in content. Its parameters --headless
    // and --world=<package> are what the client logs later show, in this order.
    for (const QString& Package : {QStringLiteral("regular"), QStringLiteral("preview")})
    {
        const QString Input = m_Input.filePath(Package);
        QVERIFY(copyExecutable(QStringLiteral(VESTRA_DEMOCLIENT_EXECUTABLE), Input + "/" + ClientExecutable));
        QVERIFY(writeFile(Input + "/data/world.pak", QByteArray(70000, Package == "regular" ? 'r' : 'p')));
        QVERIFY2(runPublisher({"package", "--store", Store, "--input", Input, "--name", Package, "--version",
                               "1.0", "--os", "linux", "--architecture", "x86_64", "--executable",
                               ClientExecutable, "--parameter=--headless", "--parameter=--world=" + Package,
                               "--codec", "stored"},
                              &Error),
                 qPrintable(Error));
    }
    // The built launcher with a tail: another version that shares all but its last chunk.
    const QString LauncherInput = m_Input.filePath(QStringLiteral("launcher"));
    // The launcher package keeps the built executable's file name, so the installed file replaces
    // the running one.
    const QString LauncherName = QFileInfo(QStringLiteral(VESTRA_LAUNCHER_EXECUTABLE)).fileName();
    QVERIFY(copyExecutable(QStringLiteral(VESTRA_LAUNCHER_EXECUTABLE), LauncherInput + "/" + LauncherName,
                           NewLauncherTail));
    m_NewLauncher = readFile(LauncherInput + "/" + LauncherName);
    // The case stops below 4 * 1024 * 1024 bytes, since selfUpdate counts on a launcher split into
    // more than one chunk.
    QVERIFY2(m_NewLauncher.size() > 4 * 1024 * 1024, "the launcher must be large enough to be chunked");
    // Published as version 0.0.13 with no parameters; configuration(false, "0.0.13") points the
    // launcher entry at this document.
    QVERIFY2(runPublisher({"package", "--store", Store, "--input", LauncherInput, "--name", "launcher",
                           "--version", "0.0.13", "--os", "linux", "--architecture", "x86_64", "--executable",
                           LauncherName, "--codec", "stored"},
                          &Error),
             qPrintable(Error));
}

// Both automatic packages install, the first becomes the default and its client starts with its
// parameters in order; the launcher ends once the client has announced itself. With
// preventdefaultautostart the launcher stays with its window.
void TestLauncherFlowProcess::firstLaunch_data()
{
    QTest::addColumn<bool>("preventDefaultAutostart");
    QTest::newRow("client starts") << false;
    QTest::newRow("preventdefaultautostart") << true;
}
// Starts with nothing installed. In the autostart row the launcher must exit 0, and the client log
// must read exactly regular's two parameters followed by --package-is-up-to-date.
void TestLauncherFlowProcess::firstLaunch()
{
    QFETCH(bool, preventDefaultAutostart);
    TCase Case(m_Store.path());
    QVERIFY(Case.start(configuration(preventDefaultAutostart)));
    QProcess* pLauncher = Case.launch({"--first-launch"});
    if (preventDefaultAutostart)
    {
        // With autostart prevented the launcher never exits, so the case waits for the log line
        // that ends the update runs and checks that no client start was logged.
        QVERIFY2(Case.m_pFixture->waitForLog("onAllStartedUpdatesFinished", 120000),
                 qPrintable(Case.m_pFixture->readLog()));
        QCOMPARE(pLauncher->state(), QProcess::Running);
        QVERIFY(!Case.m_pFixture->readLog().contains("startPackageAndExit"));
    }
    else
    {
        QVERIFY(waitForExit(pLauncher));
        QCOMPARE(pLauncher->exitStatus(), QProcess::NormalExit);
        QVERIFY2(pLauncher->exitCode() == 0, qPrintable(Case.m_pFixture->readLog()));
        QVERIFY(Case.m_pFixture->readLog().contains("The client announced itself"));
        QCOMPARE(Case.clientLog(), QStringLiteral("--headless --world=regular --package-is-up-to-date"));
    }
    // Both rows must end with both packages installed and only regular, the first one listed,
    // marked default.
    QVERIFY(isInstalled(Case, "regular", documentName("regular", "1.0"), m_Store.path()));
    QVERIFY(isInstalled(Case, "preview", documentName("preview", "1.0"), m_Store.path()));
    QVERIFY(QFile::exists(Case.path("packages/regular/default")));
    QVERIFY(!QFile::exists(Case.path("packages/preview/default")));
}

// An up-to-date default package starts at once, without the window and without a verification
// in this run; show-ui shows the window instead; a client that never announces itself ends the
// launcher with 1 after clientStartTimeout.
void TestLauncherFlowProcess::startsUpToDateDefault_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("silentClient");
    QTest::addColumn<int>("expectedExitCode");
    QTest::newRow("no options") << QStringList() << false << 0;
    QTest::newRow("show-ui") << QStringList{"--show-ui"} << false << -1;
    QTest::newRow("client never announces itself") << QStringList() << true << 1;
}
// Only regular is preinstalled and marked default. expectedExitCode -1 marks the show-ui row,
// where the launcher keeps its window and is never waited on.
void TestLauncherFlowProcess::startsUpToDateDefault()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, silentClient);
    QFETCH(int, expectedExitCode);
    TCase Case(m_Store.path());
    // The silent row uses a 1000 ms clientStartTimeout and a shell script that exits without
    // announcing itself, so the launcher ends with 1 after about a second. The other rows keep
    // 30000.
    QVERIFY(Case.start(configuration(), silentClient ? 1000 : 30000));
    const QByteArray Client = silentClient ? QByteArray("#!/bin/sh\nexit 0\n") : m_ClientBinary;
    QVERIFY(Case.preinstall("regular", documentName("regular", "1.0"), Client, true));
    QProcess* pLauncher = Case.launch(arguments);
    if (expectedExitCode < 0)
    {
        QVERIFY(Case.m_pFixture->waitForLog("showMainWindow", 60000));
        QCOMPARE(pLauncher->state(), QProcess::Running);
        QVERIFY(!Case.m_pFixture->readLog().contains("startPackageAndExit"));
        return;
    }
    QVERIFY(waitForExit(pLauncher));
    const QString Log = Case.m_pFixture->readLog();
    QVERIFY2(pLauncher->exitCode() == expectedExitCode, qPrintable(Log));
    // No exiting row may show the window or start an install; the preinstalled package is used as
    // it is.
    QVERIFY(!Log.contains("showMainWindow"));
    QVERIFY(!Log.contains("installOrUpdatePackage"));
    if (silentClient)
        QVERIFY(Log.contains("The client did not announce itself"));
    else
        QCOMPARE(Case.clientLog(), QStringLiteral("--headless --world=regular"));
}

// Without a configuration URL the local copy settles the whole start before the event loop runs;
// a client that cannot be started must still end the launcher with 1 instead of leaving it idle.
void TestLauncherFlowProcess::clientThatCannotStartEndsBeforeTheEventLoop()
{
    // start still runs nginx and creates the fixture. The settings are then overwritten with an
    // empty configuration URL, and launchermetadata.json is written as the local copy, so the
    // launcher starts from files alone.
    TCase Case(m_Store.path());
    QVERIFY(Case.start(configuration()));
    Case.m_pFixture->writeFile("launchersettings.ini", settings(QUrl(), 30000).toUtf8());
    Case.m_pFixture->writeFile("launchermetadata.json", QJsonDocument(configuration()).toJson());
    QVERIFY(Case.preinstall("regular", documentName("regular", "1.0"), m_ClientBinary, true));
    // Removing the execute bit leaves the client in place but impossible to start.
    QVERIFY(QFile::setPermissions(Case.path("packages/regular/" + ClientExecutable),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    QProcess* pLauncher = Case.launch({});
    QVERIFY(waitForExit(pLauncher));
    const QString Log = Case.m_pFixture->readLog();
    QVERIFY2(pLauncher->exitCode() == 1, qPrintable(Log));
    QVERIFY(Log.contains("Main configuration loaded from the local copy"));
    QVERIFY(Log.contains("the client could not be started"));
}

// A "FORCE_PATCH" file or --patch (with the path spelled another way) updates the right package;
// a patch path that matches nothing shows the "Client patching failed" dialog and installs nothing.
void TestLauncherFlowProcess::forcedAndRequestedPatches_data()
{
    // patchPath is relative to the launcher directory. In the second row the "." and empty
    // segments and the ".." step resolve to packages/preview/<client>. The third row names a file
    // that is in no package.
    QTest::addColumn<QString>("forcePatch");
    QTest::addColumn<QString>("patchPath");
    QTest::addColumn<QString>("expectedPackage");
    QTest::newRow("FORCE_PATCH") << "regular" << QString() << "Regular";
    QTest::newRow("--patch spelled differently")
        << QString() << "packages/./regular/..//preview///" + ClientExecutable << "Preview";
    QTest::newRow("--patch matching nothing") << QString() << "packages/preview/Other" << QString();
}
void TestLauncherFlowProcess::forcedAndRequestedPatches()
{
    QFETCH(QString, forcePatch);
    QFETCH(QString, patchPath);
    QFETCH(QString, expectedPackage);
    TCase Case(m_Store.path());
    QVERIFY(Case.start(configuration()));
    if (!forcePatch.isEmpty())
        QVERIFY(writeFile(Case.path("packages/" + forcePatch + "/FORCE_PATCH"), QByteArray()));
    QStringList Arguments;
    if (!patchPath.isEmpty())
        Arguments << "--patch" << Case.m_pFixture->directory() + "//" + patchPath;
    QProcess* pLauncher = Case.launch(Arguments);

    // The unmatched row stops at the error dialog, logged after "Dialog:" with its title and text.
    // It must install nothing and keep running.
    if (expectedPackage.isEmpty())
    {
        QVERIFY(Case.m_pFixture->waitForLog("Dialog:", 60000));
        const QString Log = Case.m_pFixture->readLog();
        QVERIFY2(
            Log.contains("\"Client patching failed\" \"Could not determine patch information. Your client "
                         "might no longer be supported.\""),
            qPrintable(Log));
        QVERIFY(!Log.contains("installOrUpdatePackage"));
        QCOMPARE(pLauncher->state(), QProcess::Running);
        return;
    }
    const QString Directory = expectedPackage.toLower();
    if (patchPath.isEmpty())
    {
        // A forced patch alone updates and stays with the window.
        QVERIFY2(Case.m_pFixture->waitForLog("onAllStartedUpdatesFinished", 120000),
                 qPrintable(Case.m_pFixture->readLog()));
        QCOMPARE(pLauncher->state(), QProcess::Running);
        QVERIFY(!QFile::exists(Case.path("packages/" + Directory + "/FORCE_PATCH")));
    }
    else
    {
        // A requested patch starts the patched client when done.
        QVERIFY(waitForExit(pLauncher));
        QVERIFY2(pLauncher->exitCode() == 0, qPrintable(Case.m_pFixture->readLog()));
        QCOMPARE(Case.clientLog(), "--headless --world=" + Directory + " --package-is-up-to-date");
    }
    const QString Log = Case.m_pFixture->readLog();
    // The package name follows the log label in quotes. Exactly one install may start, so the
    // other package stays untouched.
    QVERIFY(Log.contains("installOrUpdatePackage:  \"" + expectedPackage + "\""));
    QCOMPARE(Log.count("installOrUpdatePackage: "), 1);
    // Directory names are the package names in lower case, which is also how documentName names
    // the store documents.
    QVERIFY(isInstalled(Case, Directory, documentName(Directory, "1.0"), m_Store.path()));
}

// A requested patch whose download fails starts no client: the launcher stays with its window,
// where the failure is shown, and the package stays marked partial.
void TestLauncherFlowProcess::failedPatchStartsNoClient()
{
    // Every /blobs/ request gets 404, while the documents at the store root are still served.
    TCase Case(m_Store.path(), QByteArray("location /blobs/ { return 404; }\n"));
    QVERIFY(Case.start(configuration()));
    QProcess* pLauncher = Case.launch({"--patch", Case.path("packages/regular/" + ClientExecutable)});
    QVERIFY2(Case.m_pFixture->waitForLog("onAllStartedUpdatesFinished", 120000),
             qPrintable(Case.m_pFixture->readLog()));
    const QString Log = Case.m_pFixture->readLog();
    QVERIFY2(Log.contains("a run failed, no client is started"), qPrintable(Log));
    QVERIFY(!Log.contains("startPackageAndExit"));
    QCOMPARE(pLauncher->state(), QProcess::Running);
    // After the failed run only partial-package.json exists, so the package is not complete.
    QVERIFY(!QFile::exists(Case.path("packages/regular/package.json")));
    QVERIFY(QFile::exists(Case.path("packages/regular/partial-package.json")));
}

// The player's path through the real window: Download, then Play once installed.
void TestLauncherFlowProcess::installsAndPlaysFromTheWindow()
{
    // With VESTRA_TEST_PRESS set to Preview, the case needs exactly two window triggers for
    // Preview, the download and the play. It also needs a normal exit and preview's client started
    // with its parameters.
    TCase Case(m_Store.path());
    QVERIFY(Case.start(configuration()));
    QProcess* pLauncher = Case.launch({}, QStringLiteral("Preview"));
    QVERIFY(waitForExit(pLauncher));
    const QString Log = Case.m_pFixture->readLog();
    QVERIFY2(pLauncher->exitCode() == 0, qPrintable(Log));
    QCOMPARE(Log.count("onClientStartOrInstallTriggeredFromUI  \"Preview\""), 2);
    QVERIFY(isInstalled(Case, "preview", documentName("preview", "1.0"), m_Store.path()));
    QCOMPARE(Case.clientLog(), QStringLiteral("--headless --world=preview --package-is-up-to-date"));
}

// While the game client runs, an update asked for from the window is refused and writes nothing.
void TestLauncherFlowProcess::refusesUpdateWhileClientRuns()
{
    TCase Case(m_Store.path());
    QVERIFY(Case.start(configuration()));
    // A demo client is started directly with the fixture's environment, and its first output line
    // must report the announcement, so it is running before the launcher is launched.
    QProcess Client;
    Client.setProcessEnvironment(Case.m_pFixture->environment());
    Client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    Client.start(QStringLiteral(VESTRA_DEMOCLIENT_EXECUTABLE), {"--headless"});
    QVERIFY(Client.waitForStarted());
    // Only stdout is read here, since stderr is forwarded; the wait gives up after 20000 ms.
    QVERIFY(Client.waitForReadyRead(20000));
    QVERIFY(Client.readLine().contains(": announced;"));

    QProcess* pLauncher = Case.launch({}, QStringLiteral("Regular"));
    QVERIFY(Case.m_pFixture->waitForLog("Dialog:", 60000));
    const QString Log = Case.m_pFixture->readLog();
    QVERIFY2(
        Log.contains("\"Vestra Online update failed\" \"Cannot update. The client is still running. Please "
                     "close the client and try again.\""),
        qPrintable(Log));
    QVERIFY(!Log.contains("installOrUpdatePackage"));
    // Not even the package folder may be created.
    QVERIFY(!QFileInfo::exists(Case.path("packages/regular")));
    QCOMPARE(pLauncher->state(), QProcess::Running);
    // If an assertion fails first, the QProcess destructor kills the client instead.
    Client.terminate();
    QVERIFY(Client.waitForFinished(10000));
}

// A launcher package of another version is installed over the running launcher, which relaunches
// itself with --skip-selfupdate; the new process removes the ".old" file. When the blobs cannot be
// downloaded, the executable is restored from ".old" and the old launcher carries on.
void TestLauncherFlowProcess::selfUpdate_data()
{
    QTest::addColumn<bool>("blobsFail");
    QTest::newRow("update and relaunch") << false;
    QTest::newRow("blobs fail to download") << true;
}
// The running launcher is the built binary, and the published 0.0.13 package is that binary plus
// NewLauncherTail, so their contents differ. Running keeps the bytes from before launch, to show
// in the failing row that the executable was restored unchanged.
void TestLauncherFlowProcess::selfUpdate()
{
    QFETCH(bool, blobsFail);
    TCase Case(m_Store.path(), blobsFail ? QByteArray("location /blobs/ { return 404; }\n") : QByteArray());
    QVERIFY(Case.start(configuration(false, "0.0.13")));
    const QString Executable = Case.m_pFixture->executablePath();
    const QByteArray Running = readFile(Executable);
    QProcess* pLauncher = Case.launch({});
    if (blobsFail)
    {
        QVERIFY2(Case.m_pFixture->waitForLog("showMainWindow", 120000),
                 qPrintable(Case.m_pFixture->readLog()));
        const QString Log = Case.m_pFixture->readLog();
        QVERIFY(Log.contains("Updating Vestra Online failed: Error 1"));
        QVERIFY(Log.contains("Restored the previous launcher executable"));
        QCOMPARE(pLauncher->state(), QProcess::Running);
        QCOMPARE(readFile(Executable), Running);
        QVERIFY(!QFile::exists(Executable + ".old"));
        return;
    }
    // The first process exits 0 after relaunching. Its successor is not pLauncher, so the case
    // waits on the shared log for the new process's showMainWindow.
    QVERIFY(waitForExit(pLauncher));
    QCOMPARE(pLauncher->exitStatus(), QProcess::NormalExit);
    QVERIFY2(pLauncher->exitCode() == 0, qPrintable(Case.m_pFixture->readLog()));
    // The relaunched launcher removes what its predecessor left.
    QVERIFY2(waitUntil([&] { return Case.m_pFixture->readLog().contains("showMainWindow"); }, 60000),
             qPrintable(Case.m_pFixture->readLog()));
    const QString Log = Case.m_pFixture->readLog();
    QVERIFY(Log.contains("cleanupOldLauncherVersion"));
    // The installed binary is the built launcher plus appended bytes, so it still reports the
    // built version, 0.0.12, not the package's 0.0.13.
    QVERIFY(Log.contains("Version:  \"0.0.12\""));
    QVERIFY(!Log.contains("differs from"));
    QVERIFY(!QFile::exists(Executable + ".old"));
    QCOMPARE(readFile(Executable), m_NewLauncher);
    QCOMPARE(Case.m_pFixture->adoptedProcesses().size(), 1);
    // The new launcher was rebuilt from the old one's chunks: only changed ones came over the network.
    QVERIFY2(Case.m_Nginx.bodyBytes("/blobs/") < m_NewLauncher.size(),
             qPrintable(QString::number(Case.m_Nginx.bodyBytes("/blobs/"))));
}

QTEST_GUILESS_MAIN(TestLauncherFlowProcess)
#include "tst_launcherflowprocess.moc"
