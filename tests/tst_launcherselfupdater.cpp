/*
 * Checks the launcher's self-update support against real files in temporary directories: removal
 * of leftover ".old" files, doing nothing when no package is given, and the staging step that
 * moves aside the files an update will change. The helpers write files, read them back and build
 * package entries whose size and SHA-256 hash match given bytes. This lets a package document be
 * assembled in memory, parsed by TPackageConfigurationReader and then handed to staging. Each test
 * creates its own QTemporaryDir, so no state is shared between tests.
 */
#include "launcher/engine/launcherfilesystemhelper.h"
#include "launcher/engine/launcherselfupdater.h"
#include "launcher/engine/packageconfigurationreader.h"
#include "launcher/engine/selfupdatestaging.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace orvik::launcher;

namespace
{

void put(const QString& Path, const QByteArray& Content)
{
    // Parent directories are created first so nested names such as "sub/keep.old" or
    // "data/size.dat" can be written; a failing QVERIFY here records the failure and returns from
    // this helper only, not from the calling test.
    QDir().mkpath(QFileInfo(Path).absolutePath());
    QFile File(Path);
    QVERIFY(File.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(File.write(Content), Content.size());
}

QByteArray content(const QString& Path)
{
    QFile File(Path);
    // A missing or unreadable file gives an empty array, so a comparison against expected bytes
    // fails instead of throwing.
    return File.open(QIODevice::ReadOnly) ? File.readAll() : QByteArray();
}

QJsonObject fileEntry(const QString& LocalFile, const QByteArray& Content)
{
    // Size and hash are computed from Content, so a file on disk matches its entry only when its
    // bytes equal Content; e.g. "same.dll" written and listed with Same counts as unchanged, while
    // "VestraLauncher" written with Old but listed with New counts as changing.
    return QJsonObject{
        {"localfile", LocalFile},
        {"unpackedsize", Content.size()},
        {"unpackedhash",
         QString::fromLatin1(QCryptographicHash::hash(Content, QCryptographicHash::Sha256).toHex())},
        {"url", "blobs/" + LocalFile + ".lzma"}};
}

} // namespace

class TestLauncherSelfUpdater : public QObject
{
    Q_OBJECT
private slots:
    // Only files directly in the launcher's directory whose names end in ".old", in that case.
    void cleanupRemovesOnlyOldFiles()
    {
        QTemporaryDir Dir;
        // Each kept name breaks one part of the rule: "keep.OLD" differs in case, "keep.old.txt"
        // does not end in ".old", "sub/keep.old" is in a subdirectory.
        for (const QString& Name : {"VestraLauncher.old", "Qt5Core.dll.old", "keep.OLD", "keep.old.txt",
                                    "sub/keep.old", "VestraLauncher"})
            put(Dir.filePath(Name), "x");
        TLauncherSelfUpdater Updater(std::make_shared<TLauncherFilesystemHelper>(Dir.path()));
        Updater.cleanupOldLauncherVersion();
        // QDir::Files leaves the "sub" directory out of the list, which is why its file is checked
        // on its own below.
        QStringList Left = QDir(Dir.path()).entryList(QDir::Files);
        Left.sort();
        QCOMPARE(Left, (QStringList{"VestraLauncher", "keep.OLD", "keep.old.txt"}));
        QVERIFY(QFile::exists(Dir.filePath("sub/keep.old")));
    }

    void nullPackageStartsNothing()
    {
        QTemporaryDir Dir;
        TLauncherSelfUpdater Updater(std::make_shared<TLauncherFilesystemHelper>(Dir.path()));
        QSignalSpy Restart(&Updater, &TLauncherSelfUpdater::updateDownloadFinishedAndRestartRequired);
        QSignalSpy Failed(&Updater, &TLauncherSelfUpdater::updateFailed);
        // Neither signal may fire; processEvents lets any queued emission arrive before the counts
        // are read.
        Updater.startSelfUpdate(nullptr);
        QCoreApplication::processEvents();
        QCOMPARE(Restart.count() + Failed.count(), 0);
    }

    // Every existing file about to change is moved aside and copied back, so that the running
    // launcher keeps its file and the update patches a copy; unchanged, missing and linked files
    // stay as they are, and an ".old" left by an earlier update is replaced.
    void stagingMovesChangingFilesAside()
    {
        QTemporaryDir Dir;
        const QByteArray Same("unchanged content");
        const QByteArray Old("old launcher");
        const QByteArray New("new launcher!");
        put(Dir.filePath("same.dll"), Same);
        put(Dir.filePath("VestraLauncher"), Old);
        put(Dir.filePath("VestraLauncher.old"), "left by an earlier update");
        // "short" and "longer content" differ in size, so this file changes and its ".old" copy is
        // made inside "data".
        put(Dir.filePath("data/size.dat"), "short");
        put(Dir.filePath("outside.txt"), Old);
        // link.txt is a symbolic link to a file holding Old, not New, so by content it would
        // change; it must still stay a link and get no ".old" copy.
        QVERIFY(QFile::link(Dir.filePath("outside.txt"), Dir.filePath("link.txt")));
        const QJsonObject Document{
            {"version", "0.0.13"},
            {"files", QJsonArray{fileEntry("same.dll", Same), fileEntry("VestraLauncher", New),
                                 fileEntry("data/size.dat", "longer content"), fileEntry("missing.bin", New),
                                 fileEntry("link.txt", New)}}};
        // The trailing slash makes the relative "blobs/..." URLs of the entries resolve inside
        // Dir.
        const QUrl Base = QUrl::fromLocalFile(Dir.path() + "/");
        const TPackageConfigurationReader Target(QJsonDocument(Document).toJson(), QByteArray(), Base, Base);
        QVERIFY2(Target.isValid(), qPrintable(Target.errorText()));

        const auto pHelper = std::make_shared<TLauncherFilesystemHelper>(Dir.path());
        const QStringList Moved =
            TSelfUpdateStaging::moveChangingFilesAside(QDir(Dir.path()), pHelper, Target);
        // Only VestraLauncher (different content) and data/size.dat (different size) count;
        // same.dll matches, missing.bin does not exist and link.txt is a link.
        QCOMPARE(Moved.size(), 2);
        QCOMPARE(content(Dir.filePath("VestraLauncher.old")), Old);
        // The original is back in place with its old bytes, as the copy that the update will
        // patch.
        QCOMPARE(content(Dir.filePath("VestraLauncher")), Old);
        QCOMPARE(content(Dir.filePath("data/size.dat.old")), QByteArray("short"));
        QVERIFY(!QFile::exists(Dir.filePath("same.dll.old")));
        // Staging creates no file for an entry that has none on disk.
        QVERIFY(!QFile::exists(Dir.filePath("missing.bin")));
        QVERIFY(QFileInfo(Dir.filePath("link.txt")).isSymLink());
        QVERIFY(!QFile::exists(Dir.filePath("link.txt.old")));
    }
};

QTEST_GUILESS_MAIN(TestLauncherSelfUpdater)
#include "tst_launcherselfupdater.moc"
