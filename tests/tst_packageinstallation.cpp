#include "launcher/engine/launcherfilesystemhelper.h"
#include "launcher/engine/package.h"
#include "launcher/engine/packageinstallation.h"
#include "shared/sha256.h"
#include "support/testwait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <stdexcept>

using namespace orvik::launcher;

namespace
{

using TFiles = QMap<QString, QByteArray>;

// Each entry's packed and unpacked hash is the SHA-256 hex of the content, both sizes equal the
// content length, and unpack is false, so an entry describes the file exactly as stored. For
// example, "Client.exe" with "MZ" gets both sizes 2 and a URL ending in that hex hash. QMap
// iterates in key order, so entries come out sorted by path.
QByteArray packageDocument(const QString& Version, const TFiles& Files)
{
    QJsonArray Entries;
    for (auto it = Files.begin(); it != Files.end(); ++it)
    {
        const QString Hash = QString::fromLatin1(shared::TSha256::hash(it.value()).toHex());
        Entries.append(QJsonObject{{"localfile", it.key()},
                                   {"unpackedsize", it.value().size()},
                                   {"unpackedhash", Hash},
                                   {"url", "http://127.0.0.1:9/blobs/" + Hash},
                                   {"packedsize", it.value().size()},
                                   {"packedhash", Hash},
                                   {"unpack", false}});
    }
    return QJsonDocument(QJsonObject{{"version", Version}, {"files", Entries}})
        .toJson(QJsonDocument::Compact);
}

// The same base URL fills both URL arguments and the second argument is left empty.
TPackageConfigurationReader configuration(const QString& Version, const TFiles& Files)
{
    const QUrl Base("http://127.0.0.1:9/");
    return TPackageConfigurationReader(packageDocument(Version, Files), QByteArray(), Base, Base);
}

// Parent directories are created first so nested keys such as "data/a.bin" can be written. On
// failure the QVERIFY and QCOMPARE here return only from this helper, not from the calling test.
void writeFile(const QString& Path, const QByteArray& Data)
{
    QDir().mkpath(QFileInfo(Path).absolutePath());
    QFile File(Path);
    QVERIFY(File.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(File.write(Data), qint64(Data.size()));
}

// Refuses to delete a file without write permission, as Windows refuses to delete a read-only
// file or one in use; renaming it still works there and here.
class TLockingFilesystemHelper : public TLauncherFilesystemHelper
{
public:
    using TLauncherFilesystemHelper::TLauncherFilesystemHelper;
    // Only the owner write bit is checked. The exception text starts with "Failed to delete file
    // ", which lockedObsoleteFile expects as the prefix of the diskAccessFailed argument.
    bool deleteFile(const QString& Path) const override
    {
        if (!(QFileInfo(Path).permissions() & QFile::WriteOwner))
            throw std::runtime_error(("Failed to delete file " + Path).toStdString());
        return TLauncherFilesystemHelper::deleteFile(Path);
    }
};

// The temporary directories are declared before the objects that use them, so they exist when the
// constructor body runs. Because members are destroyed in reverse order, the installation is
// destroyed before either directory is removed.
class TFixture
{
public:
    explicit TFixture(const QByteArray& Options = QByteArray())
    {
        // The settings file is written before the helper is built on the app directory, with the
        // options appended under [OPTIONS], e.g. "skipVerification=false\n".
        writeFile(m_AppDir.filePath("launchersettings.ini"), "[OPTIONS]\n" + Options);
        m_pHelper = std::make_shared<TLockingFilesystemHelper>(m_AppDir.path());
        m_pPackage =
            std::make_shared<TPackage>(0, QJsonObject{{"name", "Regular"}}, QUrl("http://127.0.0.1:9/"));
        m_pInstallation = std::make_unique<TPackageInstallation>(m_pPackage, m_pHelper);
        m_pInstallation->setInstallationDirectory(QDir(m_InstallDir.path()));
    }
    QString path(const QString& File) const { return m_InstallDir.filePath(File); }

    QTemporaryDir m_AppDir;
    QTemporaryDir m_InstallDir;
    std::shared_ptr<TLauncherFilesystemHelper> m_pHelper;
    std::shared_ptr<TPackage> m_pPackage;
    std::unique_ptr<TPackageInstallation> m_pInstallation;
};

// Two files, one of them nested, with sizes 2 and 3000 bytes.
const TFiles Files{{"Client.exe", "MZ"}, {"data/a.bin", QByteArray(3000, 'a')}};

} // namespace

class TestPackageInstallation : public QObject
{
    Q_OBJECT

private slots:
    // A comparison that finds every file in place deletes the obsolete ones and reports a
    // finished download without touching the network (the URLs point at a closed port).
    void nothingToDownloadDeletesObsoleteFiles()
    {
        TFixture Fixture;
        TFiles Installed = Files;
        // These two entries are the only ones in the installed list that are missing from the
        // target, which is why filesToDelete must have exactly 2 entries below.
        Installed.insert("old/gone.bin", "old");
        // Listed as a file, but on disk "olddir" is a directory holding inside.txt, and the test
        // expects the whole directory to be removed.
        Installed.insert("olddir", "was a file, now a folder");
        for (auto it = Files.begin(); it != Files.end(); ++it)
            writeFile(Fixture.path(it.key()), it.value());
        writeFile(Fixture.path("old/gone.bin"), "old");
        writeFile(Fixture.path("olddir/inside.txt"), "x");
        QSignalSpy Finished(Fixture.m_pInstallation.get(), &TPackageInstallation::downloadFinished);
        QSignalSpy ScanProgress(Fixture.m_pInstallation.get(), &TPackageInstallation::scanProgress);
        Fixture.m_pInstallation->startRequiredChangesComputation(configuration("2", Files),
                                                                 configuration("1", Installed), false);
        QVERIFY(Finished.wait(10000));
        QVERIFY(Fixture.m_pInstallation->success());
        QCOMPARE(Fixture.m_pInstallation->finishReason(), EPackageDownloaderError::NoError);
        // The first argument of downloadFinished must be the very package pointer the fixture
        // created.
        QCOMPARE(Finished.at(0).at(0).value<std::shared_ptr<TPackage>>(), Fixture.m_pPackage);
        QVERIFY(Fixture.m_pInstallation->filesToDownload().empty());
        QCOMPARE(Fixture.m_pInstallation->filesToDelete().size(), std::size_t(2));
        QVERIFY(!QFile::exists(Fixture.path("old/gone.bin")));
        QVERIFY(!QFile::exists(Fixture.path("olddir")));
        QVERIFY(QFile::exists(Fixture.path("data/a.bin")));
        QVERIFY(ScanProgress.count() > 0);
        // The last scan report must have its two arguments equal.
        QCOMPARE(ScanProgress.last().at(0).toLongLong(), ScanProgress.last().at(1).toLongLong());
    }

    // An obsolete file that cannot be deleted: in self-update mode it is moved aside and the run
    // goes on; in normal mode the disk failure is reported and the run still ends, failed.
    void lockedObsoleteFile_data()
    {
        QTest::addColumn<bool>("selfUpdate");
        QTest::newRow("normal") << false;
        QTest::newRow("self-update") << true;
    }
    void lockedObsoleteFile()
    {
        QFETCH(bool, selfUpdate);
        TFixture Fixture;
        TFiles Installed = Files;
        // Launcher.dll is installed but not in the target, so it is obsolete.
        Installed.insert("Launcher.dll", "running");
        for (auto it = Installed.begin(); it != Installed.end(); ++it)
            writeFile(Fixture.path(it.key()), it.value());
        // A leftover .old file already exists, so in self-update mode the move aside has to
        // replace it; the check below expects the content "running", not this text.
        writeFile(Fixture.path("Launcher.dll.old"), "from the update before");
        // Leaving only ReadOwner removes WriteOwner, so TLockingFilesystemHelper throws when asked
        // to delete this file.
        QFile::setPermissions(Fixture.path("Launcher.dll"), QFile::ReadOwner);
        Fixture.m_pInstallation->setInstallationMode(selfUpdate ? EInstallationMode::SelfUpdate
                                                                : EInstallationMode::Normal);
        QSignalSpy Finished(Fixture.m_pInstallation.get(), &TPackageInstallation::downloadFinished);
        QSignalSpy DiskFailed(Fixture.m_pInstallation.get(), &TPackageInstallation::diskAccessFailed);
        Fixture.m_pInstallation->startRequiredChangesComputation(configuration("2", Files),
                                                                 configuration("1", Installed), false);
        QVERIFY(Finished.wait(10000));
        if (selfUpdate)
        {
            QVERIFY(Fixture.m_pInstallation->success());
            QCOMPARE(DiskFailed.count(), 0);
            QVERIFY(!QFile::exists(Fixture.path("Launcher.dll")));
            QFile Old(Fixture.path("Launcher.dll.old"));
            QVERIFY(Old.open(QIODevice::ReadOnly));
            QCOMPARE(Old.readAll(), QByteArray("running"));
        }
        else
        {
            QVERIFY(!Fixture.m_pInstallation->success());
            QCOMPARE(Fixture.m_pInstallation->finishReason(), EPackageDownloaderError::SavingFailed);
            QCOMPARE(DiskFailed.count(), 1);
            QVERIFY(DiskFailed.at(0).at(0).toString().startsWith("Failed to delete file "));
            QVERIFY(QFile::exists(Fixture.path("Launcher.dll")));
        }
    }

    // An invalid configuration lists no files; installing it would delete the installation and
    // report success. The run fails and the disk is left alone.
    void invalidTargetIsNotInstalled()
    {
        TFixture Fixture;
        for (auto it = Files.begin(); it != Files.end(); ++it)
            writeFile(Fixture.path(it.key()), it.value());
        QSignalSpy Finished(Fixture.m_pInstallation.get(), &TPackageInstallation::downloadFinished);
        // "{broken" is not valid JSON, so the reader lists no files.
        const TPackageConfigurationReader Invalid("{broken", QByteArray(), QUrl("http://127.0.0.1:9/"),
                                                  QUrl("http://127.0.0.1:9/"));
        Fixture.m_pInstallation->startRequiredChangesComputation(Invalid, configuration("1", Files), false);
        QVERIFY(Finished.wait(10000));
        QVERIFY(!Fixture.m_pInstallation->success());
        QCOMPARE(Fixture.m_pInstallation->finishReason(), EPackageDownloaderError::SavingFailed);
        // Both installed files survive even though the target lists none of them.
        QVERIFY(QFile::exists(Fixture.path("Client.exe")));
        QVERIFY(QFile::exists(Fixture.path("data/a.bin")));
    }

    // skipVerification (on by default) lets the verification after a download pass at once;
    // a forced verification hashes the files.
    void verification_data()
    {
        QTest::addColumn<QByteArray>("options");
        QTest::addColumn<bool>("force");
        QTest::addColumn<bool>("damaged");
        QTest::addColumn<bool>("expected");
        // Columns are options, force, damaged and expected success. With no options and no force,
        // even a damaged file passes.
        QTest::newRow("skipped by default") << QByteArray() << false << true << true;
        QTest::newRow("forced, damaged") << QByteArray() << true << true << false;
        QTest::newRow("forced, intact") << QByteArray() << true << false << true;
        QTest::newRow("not skipped, damaged")
            << QByteArray("skipVerification=false\n") << false << true << false;
    }
    void verification()
    {
        QFETCH(QByteArray, options);
        QFETCH(bool, force);
        QFETCH(bool, damaged);
        QFETCH(bool, expected);
        TFixture Fixture(options);
        for (auto it = Files.begin(); it != Files.end(); ++it)
            writeFile(Fixture.path(it.key()), it.value());
        if (damaged)
            writeFile(Fixture.path("data/a.bin"), QByteArray(3000, 'b'));
        QSignalSpy Finished(Fixture.m_pInstallation.get(), &TPackageInstallation::verificationFinished);
        QSignalSpy Progress(Fixture.m_pInstallation.get(), &TPackageInstallation::verificationProgress);
        Fixture.m_pInstallation->startVerification(configuration("1", Files), force);
        // The signal may already have been emitted inside startVerification; wait() only catches
        // later emissions, so the count is checked first.
        QVERIFY(Finished.count() == 1 || Finished.wait(10000));
        QCOMPARE(Fixture.m_pInstallation->success(), expected);
        QCOMPARE(Fixture.m_pInstallation->finishReason(),
                 expected ? EPackageDownloaderError::NoError : EPackageDownloaderError::VerificationFailed);
        // A skipped verification reads nothing.
        QCOMPARE(Progress.count() > 0, force || !options.isEmpty());
    }

    // A verification of a configuration that could not be read proves nothing.
    void verificationOfInvalidConfigurationFails()
    {
        TFixture Fixture;
        QSignalSpy Finished(Fixture.m_pInstallation.get(), &TPackageInstallation::verificationFinished);
        // A default-constructed reader stands for a configuration that could not be read, and the
        // verification is forced.
        Fixture.m_pInstallation->startVerification(TPackageConfigurationReader(), true);
        QVERIFY(Finished.count() == 1 || Finished.wait(10000));
        QVERIFY(!Fixture.m_pInstallation->success());
        QCOMPARE(Fixture.m_pInstallation->finishReason(), EPackageDownloaderError::VerificationFailed);
    }
};

// QTEST_MAIN supplies main(). The .moc include is needed because the Q_OBJECT class is defined in
// this .cpp file.
QTEST_MAIN(TestPackageInstallation)
#include "tst_packageinstallation.moc"
