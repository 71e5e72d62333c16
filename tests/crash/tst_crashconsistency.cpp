// An installation killed with SIGKILL at points chosen here, then run again to completion. After
// every kill no marker claims what the files do not hold and nothing outside the installation
// changed; after the completing run the tree is the published one, with no temporary file left.

#include "shared/sha256.h"
#include "support/testhttpserver.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace
{

using TFiles = QMap<QString, QByteArray>;

// Produces Size bytes from a linear congruential generator, so the same size and seed always give
// the same content.
QByteArray pseudoRandom(int Size, quint32 Seed)
{
    QByteArray Data(Size, '\0');
    quint32 State = Seed;
    for (int i = 0; i < Size; ++i)
    {
        // Multiplication and addition wrap modulo 2^32. The top byte is kept because the low bits
        // of such a generator repeat quickly.
        State = State * 1664525u + 1013904223u;
        Data[i] = char(State >> 24);
    }
    return Data;
}

// Lowercase hexadecimal SHA-256, 64 characters long, used both as the file hash and as the blob
// name.
QString hashOf(const QByteArray& Data)
{
    return QString::fromLatin1(shared::TSha256::hash(Data).toHex());
}

// Builds a package document whose files are all stored unpacked, so packed and unpacked sizes and
// hashes are equal. Each file's URL is BlobBase followed by its hash.
QByteArray packageDocument(const QString& Version, const TFiles& Files, const QString& BlobBase)
{
    QJsonArray Entries;
    for (auto it = Files.begin(); it != Files.end(); ++it)
        Entries.append(QJsonObject{{"localfile", it.key()},
                                   {"unpackedsize", it.value().size()},
                                   {"unpackedhash", hashOf(it.value())},
                                   {"url", BlobBase + hashOf(it.value())},
                                   {"packedsize", it.value().size()},
                                   {"packedhash", hashOf(it.value())},
                                   {"unpack", false}});
    return QJsonDocument(QJsonObject{{"version", Version}, {"files", Entries}}).toJson();
}

void writeFile(const QString& Path, const QByteArray& Data)
{
    // Parent folders are made first so that nested paths such as data/sub/config.ini can be
    // written.
    QDir().mkpath(QFileInfo(Path).absolutePath());
    QFile File(Path);
    // A failing QVERIFY or QCOMPARE returns only from this helper; the calling test function
    // continues.
    QVERIFY(File.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(File.write(Data), qint64(Data.size()));
}

QByteArray readFile(const QString& Path)
{
    QFile File(Path);
    // A missing or unreadable file reads as empty, which checkMarkersHold treats as no marker.
    return File.open(QIODevice::ReadOnly) ? File.readAll() : QByteArray();
}

// Every entry below the directory, links included and never entered, with the content of files.
TFiles snapshot(const QString& Directory)
{
    TFiles Entries;
    QDirIterator It(Directory, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (It.hasNext())
    {
        const QString Path = It.next();
        const QFileInfo Info = It.fileInfo();
        const QString Relative = QDir(Directory).relativeFilePath(Path);
        // Links are checked before isFile, which follows links, so the sentinel's content never
        // enters an installation snapshot. Directories get a trailing slash so that an empty
        // folder and an empty file differ.
        if (Info.isSymLink())
            Entries.insert(Relative, "link to " + Info.symLinkTarget().toUtf8());
        else if (Info.isFile())
            Entries.insert(Relative, readFile(Path));
        else
            Entries.insert(Relative + "/", QByteArray());
    }
    return Entries;
}

} // namespace

// Runs one kill-and-resume cycle per kill point against a local HTTP server.
class TestCrashConsistency : public QObject
{
    Q_OBJECT

private slots:
    // Each row names a kill point as step:n for the crash tool; for example, sync:3 kills at the
    // third file flush. "download" instead kills the process from outside.
    void killedAndResumed_data()
    {
        QTest::addColumn<QString>("KillPoint");
        QTest::newRow("during the scan") << "scan:4";
        QTest::newRow("mid-download") << "download";
        QTest::newRow("mid-write") << "create:2";
        QTest::newRow("between the data and the marker") << "sync:3";
        QTest::newRow("before the downloaded marker") << "atomic:1";
        QTest::newRow("between the partial and the full marker") << "atomic:2";
    }

    void killedAndResumed()
    {
        QFETCH(QString, KillPoint);
        QTemporaryDir Root;
        const QDir Dir(Root.path());
        const QString Launcher = Dir.filePath("launcher");
        const QString Installation = Dir.filePath("launcher/packages/client");
        const QString Sentinel = Dir.filePath("sentinel");
        // The settings point the engine at the packages folder and at package.json, the full
        // marker that checkMarkersHold reads.
        writeFile(Launcher + "/launchersettings.ini",
                  "[DIRECTORIES]\npackages=packages\n[FILES]\npackageFile=package.json\n"
                  "partialPackageFile=partial-package.json\nassetFile=assets.json\n"
                  "[OPTIONS]\nmaxCachedChunks=0\n");

        // Version 1 is installed; its obsolete folder "linked" is a link to a sentinel outside.
        const TFiles Old{{"Client.exe", pseudoRandom(40000, 1)},
                         {"data/level1.pak", pseudoRandom(300000, 2)},
                         {"data/old.pak", pseudoRandom(5000, 3)},
                         {"linked", QByteArray()}};
        // linked has no content; it is created below as a link rather than written as a file.
        for (auto it = Old.begin(); it != Old.end(); ++it)
            if (it.key() != "linked")
                writeFile(Installation + "/" + it.key(), it.value());
        writeFile(Sentinel + "/precious.txt", "must survive");
        // Through this link, any removal of the obsolete folder that followed links would reach
        // the sentinel, whose snapshot must stay unchanged.
        QVERIFY(QFile::link(Sentinel, Installation + "/linked"));
        TTestHttpServer Server;
        const QString BlobBase = Server.url("/blobs/").toString();
        // Version 1's marker is written here so that the first run finds a complete installation
        // to update.
        writeFile(Installation + "/package.json", packageDocument("1", Old, BlobBase));
        const TFiles SentinelBefore = snapshot(Sentinel);
        const TFiles InstallationBefore = snapshot(Installation);

        // level1.pak is byte-identical to version 1 (same size and seed) and Client.exe changes.
        // old.pak and linked disappear, and the 3 MiB level2.pak gives the download kill point a
        // long transfer.
        const TFiles New{{"Client.exe", pseudoRandom(41000, 4)},
                         {"data/level1.pak", pseudoRandom(300000, 2)},
                         {"data/level2.pak", pseudoRandom(3 << 20, 5)},
                         {"data/sub/config.ini", "quality=high"},
                         {"readme.txt", "welcome"}};
        // Blobs are served under their hash, matching the URLs in the document.
        for (auto it = New.begin(); it != New.end(); ++it)
            Server.serveData("/blobs/" + hashOf(it.value()), it.value());
        const QByteArray NewDocument = packageDocument("2", New, BlobBase);
        writeFile(Dir.filePath("client.json"), NewDocument);

        QProcess Killed;
        // The child's stderr reaches the test log, so its diskAccessFailed messages can be seen.
        Killed.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        if (KillPoint == "download")
        {
            // Killed from outside while the large file's request is open.
            const QString Large = "/blobs/" + hashOf(New.value("data/level2.pak"));
            Server.hold(Large);
            Killed.start(VESTRA_CRASHINSTALL_EXECUTABLE, {Launcher, Dir.filePath("client.json")});
            // The kill comes only after the server has seen the large blob's request, which places
            // it inside that download.
            QVERIFY(Server.waitForRequests(Large, 1, 60000));
            Killed.kill();
            Server.release(Large);
        }
        else
        {
            // The third argument makes the crash tool kill itself at the chosen call.
            Killed.start(VESTRA_CRASHINSTALL_EXECUTABLE, {Launcher, Dir.filePath("client.json"), KillPoint});
        }
        QVERIFY(waitForEnd(Killed));
        // A kill by the tool and a kill through QProcess::kill both end as CrashExit. A normal
        // exit would mean the kill point was never reached.
        QCOMPARE(Killed.exitStatus(), QProcess::CrashExit);

        // The scan only reads: killed there, the run has changed nothing yet.
        if (KillPoint.startsWith("scan"))
            QCOMPARE(snapshot(Installation), InstallationBefore);
        else
            checkMarkersHold(Installation);
        // Whatever the kill point, nothing under the sentinel may have changed.
        QCOMPARE(snapshot(Sentinel), SentinelBefore);

        QProcess Completing;
        Completing.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The completing run has no kill point and must exit with 0, meaning the package is up to
        // date.
        Completing.start(VESTRA_CRASHINSTALL_EXECUTABLE, {Launcher, Dir.filePath("client.json")});
        QVERIFY(waitForEnd(Completing));
        QCOMPARE(Completing.exitStatus(), QProcess::NormalExit);
        QCOMPARE(Completing.exitCode(), 0);

        checkMarkersHold(Installation);
        QCOMPARE(snapshot(Sentinel), SentinelBefore);
        // The expected tree is the new files, their two folders and the new marker. Because keys
        // are compared exactly, old.pak, linked and any temporary file must all be gone.
        TFiles Expected = New;
        Expected.insert("data/", QByteArray());
        Expected.insert("data/sub/", QByteArray());
        Expected.insert("package.json", NewDocument);
        // Comparing the keys first makes a failure name the differing paths before the contents
        // are compared.
        QCOMPARE(snapshot(Installation).keys(), Expected.keys());
        QVERIFY(snapshot(Installation) == Expected);
    }

private:
    // The test's event loop keeps running meanwhile: it serves the blobs.
    static bool waitForEnd(QProcess& Process)
    {
        // A process that has already ended needs no wait; its finished signal may have fired
        // before the spy existed.
        if (Process.state() == QProcess::NotRunning)
            return true;
        QSignalSpy Finished(&Process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished));
        // The wait lasts up to 180 s, and the state check covers a finish whose signal was missed.
        return Finished.wait(180000) || Process.state() == QProcess::NotRunning;
    }

    // A full marker says every file it lists is there with its hash.
    static void checkMarkersHold(const QString& Installation)
    {
        // A missing or empty marker claims nothing, which is valid after an early kill.
        const QByteArray Marker = readFile(Installation + "/package.json");
        if (Marker.isEmpty())
            return;
        const QJsonArray Files = QJsonDocument::fromJson(Marker).object().value("files").toArray();
        // A marker that exists but yields no file list fails the test, which catches a
        // half-written marker.
        QVERIFY2(!Files.isEmpty(), "the full marker is damaged");
        for (const QJsonValue& Entry : Files)
        {
            const QString Path = Installation + "/" + Entry.toObject().value("localfile").toString();
            QVERIFY2(QFileInfo(Path).isFile(), qPrintable(Path));
            // Every listed file must match its unpackedhash; files the marker does not list are
            // not checked here.
            QCOMPARE(hashOf(readFile(Path)), Entry.toObject().value("unpackedhash").toString());
        }
    }
};

// Runs without a GUI application; the core event loop still drives the test server and QProcess.
QTEST_GUILESS_MAIN(TestCrashConsistency)
#include "tst_crashconsistency.moc"
