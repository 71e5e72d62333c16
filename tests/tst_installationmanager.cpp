/*
 * Tests for the installation manager: how it derives a package's local status from the full and
 * partial marker files and the loaded configuration, how it picks and stores the default package,
 * how it resolves executable and installation paths, and how it runs installs, updates and
 * verifications. TFixture builds a launcher directory with settings, two client packages and a
 * launcher package, and creates managers on demand. Its filesystem helper subclass records every
 * durable write step and refuses to delete files without owner write permission. Most runs find
 * their files already on disk and point blob URLs at a fixed local address that no test server
 * answers. One test serves real blobs to check that data is synced before a marker claims it.
 * Other cases cover disk failures, links out of the installation, leftover temporary files and one
 * run per directory.
 */
#include "launcher/engine/installationmanager.h"
#include "launcher/engine/launcherconfigurationreader.h"
#include "launcher/engine/launcherfilesystemhelper.h"
#include "launcher/engine/package.h"
#include "launcher/engine/packagebuild.h"
#include "launcher/engine/packageinstallation.h"
#include "shared/sha256.h"
#include "support/testhttpserver.h"
#include "support/testwait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <stdexcept>

using namespace orvik::launcher;

namespace
{

using TFiles = QMap<QString, QByteArray>;

// Most runs below find every file already on disk; the blobs of those that download are served
// raw (unpack false) by a test server under BlobBase.
QJsonObject fileEntry(const QString& Path, const QByteArray& Data, const QString& BlobBase)
{
    // With unpack false the blob is the file itself, so packed and unpacked size and hash are one
    // value. The URL is BlobBase followed by the hash.
    const QString Hash = QString::fromLatin1(shared::TSha256::hash(Data).toHex());
    return QJsonObject{{"localfile", Path},      {"unpackedsize", Data.size()}, {"unpackedhash", Hash},
                       {"url", BlobBase + Hash}, {"packedsize", Data.size()},   {"packedhash", Hash},
                       {"unpack", false}};
}

// The executable key appears only when Executable is non-empty; executablePaths relies on that for
// the package that has none.
QByteArray packageDocument(const QString& Version, const TFiles& Files, const QString& Executable = QString(),
                           const QString& BlobBase = "http://127.0.0.1:9/blobs/")
{
    QJsonArray Entries;
    for (auto it = Files.begin(); it != Files.end(); ++it)
        Entries.append(fileEntry(it.key(), it.value(), BlobBase));
    QJsonObject Document{{"version", Version}, {"files", Entries}};
    if (!Executable.isEmpty())
        Document.insert("executable", Executable);
    return QJsonDocument(Document).toJson(QJsonDocument::Compact);
}

// An asset document with a version and no files. Its version shows up in a run's version strings,
// as "A3" in "P7 A3".
QByteArray assetDocument(const QString& Version)
{
    return QJsonDocument(QJsonObject{{"version", Version}, {"files", QJsonArray()}})
        .toJson(QJsonDocument::Compact);
}

#ifdef Q_OS_WIN
// Chosen at compile time so that the single build below matches the platform the test runs on,
// together with buildCpuArchitecture.
const char* const ThisSystem = "windows";
#else
const char* const ThisSystem = "linux";
#endif

// One build for this platform. Configurations reach it through TFixture::load rather than through
// its url.
QJsonObject packageObject(const QString& Name, const QString& Directory)
{
    return QJsonObject{
        {"name", Name},
        {"directoryname", Directory},
        {"builds", QJsonArray{QJsonObject{{"os", ThisSystem},
                                          {"architecture", QSysInfo::buildCpuArchitecture()},
                                          {"url", "http://127.0.0.1:9/" + Directory + ".json"}}}}};
}

// Creates parent folders first; a failed check returns only from this helper, not from the calling
// test.
void writeFile(const QString& Path, const QByteArray& Data)
{
    QDir().mkpath(QFileInfo(Path).absolutePath());
    QFile File(Path);
    QVERIFY(File.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(File.write(Data), qint64(Data.size()));
}

// An empty result stands for both a missing and an empty file; updateMarkerSequence reads it as no
// marker.
QByteArray readFile(const QString& Path)
{
    QFile File(Path);
    return File.open(QIODevice::ReadOnly) ? File.readAll() : QByteArray();
}

// Refuses to delete a file without write permission, as Windows refuses to delete a read-only
// file or one in use. Records, in order and from every thread, the steps that make data durable:
// "sync <file>", "atomic <file>", "replace <file>", "write <file>" (a plain write), each with the
// path below the launcher directory.
class TLockingFilesystemHelper : public TLauncherFilesystemHelper
{
public:
    using TLauncherFilesystemHelper::TLauncherFilesystemHelper;
    // Checks the owner write bit before delegating, so a file made read-only with setPermissions
    // cannot be deleted even where the platform would allow it. The exception text starts with
    // "Failed to delete file ", which diskFailureEndsTheRun finds in diskAccessFailed.
    bool deleteFile(const QString& Path) const override
    {
        if (!(QFileInfo(Path).permissions() & QFile::WriteOwner))
            throw std::runtime_error(("Failed to delete file " + Path).toStdString());
        return TLauncherFilesystemHelper::deleteFile(Path);
    }
    // Each override lets the real helper act first and records the step only after it returns, so
    // a call that throws leaves no entry.
    void syncFile(const QString& Path) const override
    {
        TLauncherFilesystemHelper::syncFile(Path);
        record("sync", Path);
    }
    void writeFileAtomically(const QString& Path, const QByteArray& Data) const override
    {
        TLauncherFilesystemHelper::writeFileAtomically(Path, Data);
        record("atomic", Path);
    }
    void replaceFile(const QString& FromPath, const QString& ToPath) const override
    {
        TLauncherFilesystemHelper::replaceFile(FromPath, ToPath);
        record("replace", ToPath);
    }
    void writeFile(const QString& Path, const QByteArray& Data) const override
    {
        TLauncherFilesystemHelper::writeFile(Path, Data);
        record("write", Path);
    }
    // Returns a copy taken under the lock, so a test can read it while runs still record.
    QStringList steps() const
    {
        QMutexLocker Locker(&m_Mutex);
        return m_Steps;
    }

private:
    // Paths are made relative to the application directory, giving entries like "sync
    // packages/regular/readme.txt".
    void record(const QString& Step, const QString& Path) const
    {
        QMutexLocker Locker(&m_Mutex);
        m_Steps << Step + " " + QDir(applicationDirectory()).relativeFilePath(Path);
    }
    // Mutable so the const overrides can record; the mutex guards m_Steps against calls from
    // several threads.
    mutable QMutex m_Mutex;
    mutable QStringList m_Steps;
};

// A launcher directory with its own settings, a main configuration with client packages
// "regular" and "preview", and a manager created on demand.
class TFixture
{
public:
    // Options is appended under [OPTIONS]. SecondDirectory gives the second package another folder
    // name, such as "sub/../regular", which names the first package's folder.
    explicit TFixture(const QByteArray& Options = QByteArray(), const QString& SecondDirectory = "preview")
    {
        writeFile(m_AppDir.filePath("launchersettings.ini"),
                  "[DIRECTORIES]\npackages=packages\nsettingsTarget=Client/Settings\n"
                  "[FILES]\npackageFile=package.json\npartialPackageFile=partial-package.json\n"
                  "assetFile=assets.json\naccountGroupFile=accountgroup.json\n[OPTIONS]\n" +
                      Options);
        // Kept as the recording subclass so tests can read its steps and call its removePath.
        m_pHelper = std::make_shared<TLockingFilesystemHelper>(m_AppDir.path());
        // Client packages in configuration order: Regular at index 0, Preview at index 1. The
        // launcher package is listed apart from them.
        const QJsonObject Main{{"packages", QJsonArray{packageObject("Regular", "regular"),
                                                       packageObject("Preview", SecondDirectory)}},
                               {"launcher", packageObject("Launcher", "ignored")}};
        m_pMain = std::make_shared<TLauncherConfigurationReader>(QJsonDocument(Main).toJson(),
                                                                 QUrl("http://127.0.0.1:9/"));
    }

    // Indexes into the client packages in configuration order.
    std::shared_ptr<TPackage> package(int Index) const
    {
        return m_pMain->clientPackages().at(std::size_t(Index));
    }
    std::shared_ptr<TPackage> launcherPackage() const { return m_pMain->launcherPackage(); }
    // Packages live below packages/ as the settings name it; path() joins a file inside a
    // package's folder.
    QString directory(const QString& Name) const { return m_AppDir.filePath("packages/" + Name); }
    QString path(const QString& Name, const QString& File) const { return directory(Name) + "/" + File; }

    // Sets the configuration the manager sees for this platform. An empty Assets leaves no asset
    // document loaded.
    void load(int Index, const QByteArray& Package, const QByteArray& Assets = QByteArray())
    {
        const QUrl Base("http://127.0.0.1:9/");
        package(Index)->buildForThisPlatform()->setPackageConfiguration(
            TPackageConfigurationReader(Package, Assets, Base, Base));
    }
    // Puts the files on disk and, when a marker name is given, the document as that marker.
    void install(const QString& Name, const TFiles& Files, const QByteArray& Document, const QString& Marker)
    {
        // Files go first, then the marker holding Document, if a marker name is given.
        // install("regular", {}, QByteArray(), "default") thus writes only an empty default file.
        for (auto it = Files.begin(); it != Files.end(); ++it)
            writeFile(path(Name, it.key()), it.value());
        if (!Marker.isEmpty())
            writeFile(path(Name, Marker), Document);
    }
    std::unique_ptr<TInstallationManager> manager()
    {
        // Each call builds a new manager on the same configuration and helper, and that manager
        // reads the disk as it is then. Funnel events of every manager collect in m_FunnelEvents
        // as "step/key".
        auto pManager = std::make_unique<TInstallationManager>(m_pMain, m_pHelper);
        pManager->setFunnelEventSender([this](const QString& Step, const QString& Key)
                                       { m_FunnelEvents << Step + "/" + Key; });
        return pManager;
    }

    QTemporaryDir m_AppDir;
    std::shared_ptr<TLockingFilesystemHelper> m_pHelper;
    std::shared_ptr<TLauncherConfigurationReader> m_pMain;
    // Shared by all managers this fixture creates.
    QStringList m_FunnelEvents;
};

// Three files, one in a subfolder, so runs cover nested paths.
const TFiles ClientFiles{
    {"Client.exe", "MZ client"}, {"data/map.dat", QByteArray(5000, 'm')}, {"readme.txt", "hi"}};

} // namespace

class TestInstallationManager : public QObject
{
    Q_OBJECT

private slots:
    void localStatus_data()
    {
        QTest::addColumn<bool>("loaded");
        QTest::addColumn<QString>("loadedAssetVersion");
        QTest::addColumn<QString>("marker");
        QTest::addColumn<QByteArray>("markerDocument");
        QTest::addColumn<int>("expected");
        // Loaded rows load this version 7 document, and most rows also write it as the marker.
        const QByteArray Same = packageDocument("7", ClientFiles);
        // A full marker of the same version still counts as not installed while nothing is loaded.
        QTest::newRow("no configuration loaded")
            << false << ""
            << "package.json" << Same << int(ELocalPackageStatus::NotInstalled);
        // Loaded, but no marker on disk: nothing is on record as installed.
        QTest::newRow("no marker") << true << ""
                                   << "" << Same << int(ELocalPackageStatus::NotInstalled);
        QTest::newRow("partial marker")
            << true << ""
            << "partial-package.json" << Same << int(ELocalPackageStatus::PartiallyInstalled);
        QTest::newRow("full marker, same version")
            << true << ""
            << "package.json" << Same << int(ELocalPackageStatus::UpToDate);
        QTest::newRow("full marker, same version, asset version 1")
            << true << "1"
            << "package.json" << Same << int(ELocalPackageStatus::UpdateAvailable);
        QTest::newRow("full marker, other version") << true << ""
                                                    << "package.json" << packageDocument("6", ClientFiles)
                                                    << int(ELocalPackageStatus::UpdateAvailable);
        // A truncated marker proves nothing about the files; the disk is scanned in full then.
        QTest::newRow("damaged full marker")
            << true << ""
            << "package.json" << Same.left(40) << int(ELocalPackageStatus::PartiallyInstalled);
    }
    void localStatus()
    {
        QFETCH(bool, loaded);
        QFETCH(QString, loadedAssetVersion);
        QFETCH(QString, marker);
        QFETCH(QByteArray, markerDocument);
        QFETCH(int, expected);
        TFixture Fixture;
        // With an asset version, the same asset document is both loaded and written beside the
        // marker.
        const QByteArray Assets =
            loadedAssetVersion.isEmpty() ? QByteArray() : assetDocument(loadedAssetVersion);
        if (loaded)
            Fixture.load(0, packageDocument("7", ClientFiles), Assets);
        if (!Assets.isEmpty())
            writeFile(Fixture.path("regular", "assets.json"), Assets);
        Fixture.install("regular", {}, markerDocument, marker);
        // The spy is attached before the manager exists because the manager sets the status while
        // it is being built.
        QSignalSpy Changed(Fixture.package(0).get(), &TPackage::localPackageStatusChanged);
        auto pManager = Fixture.manager();
        QCOMPARE(int(Fixture.package(0)->localPackageStatus()), expected);
        // Exactly one change signal, even in rows whose expected status is NotInstalled.
        QCOMPARE(Changed.count(), 1);
        // Computing again on demand gives the same answer as the constructor's pass.
        QCOMPARE(int(pManager->computeLocalPackageStatus(Fixture.package(0))), expected);
        // The second package has nothing loaded.
        QCOMPARE(Fixture.package(1)->localPackageStatus(), ELocalPackageStatus::NotInstalled);
    }

    // Only the first installed package (in configuration order) with a "default" file becomes the
    // default; setting a default clears every other one on disk as well.
    void defaultPackage()
    {
        TFixture Fixture;
        const QByteArray Document = packageDocument("7", ClientFiles);
        Fixture.load(0, Document);
        Fixture.load(1, Document);
        // Regular gets only a default file and no marker, so it is not installed.
        Fixture.install("regular", {}, QByteArray(), "default");
        Fixture.install("preview", {}, Document, "package.json");
        writeFile(Fixture.path("preview", "default"), QByteArray());
        {
            // "regular" is not installed, so its default file does not count.
            auto pManager = Fixture.manager();
            QVERIFY(!Fixture.package(0)->isDefault());
            QVERIFY(Fixture.package(1)->isDefault());
        }
        // The package objects outlive the first manager. Clearing the flag here makes the second
        // manager's answer its own.
        Fixture.package(1)->setDefault(false);
        // Regular is now installed too, and it comes first in configuration order.
        writeFile(Fixture.path("regular", "package.json"), Document);
        auto pManager = Fixture.manager();
        QVERIFY(Fixture.package(0)->isDefault());
        QVERIFY(!Fixture.package(1)->isDefault());

        // Preview's default file stays as an empty file, and regular's is deleted.
        pManager->setDefaultPackage(Fixture.package(1));
        QVERIFY(!Fixture.package(0)->isDefault());
        QVERIFY(Fixture.package(1)->isDefault());
        QVERIFY(!QFile::exists(Fixture.path("regular", "default")));
        QCOMPARE(QFileInfo(Fixture.path("preview", "default")).size(), qint64(0));

        // Clearing removes the file on disk as well as the flag.
        pManager->clearDefaultPackages();
        QVERIFY(!Fixture.package(1)->isDefault());
        QVERIFY(!QFile::exists(Fixture.path("preview", "default")));
    }

    void executablePaths()
    {
        TFixture Fixture;
        // The executable path is cleaned: "bin/../Client.exe" resolves to Client.exe in the
        // package folder.
        Fixture.load(0, packageDocument("7", ClientFiles, "bin/../Client.exe"));
        // Preview's document has no executable key, so its executable path is empty.
        Fixture.load(1, packageDocument("7", ClientFiles));
        auto pManager = Fixture.manager();
        const QString Expected = QDir::cleanPath(Fixture.path("regular", "Client.exe"));
        QCOMPARE(pManager->packageExecutablePath(Fixture.package(0)), Expected);
        QCOMPARE(pManager->packageExecutablePath(Fixture.package(1)), QString());
        // The lookup cleans the given path too, so "./x/.." drops out and regular is found.
        QCOMPARE(pManager->packageByExecutablePath(Fixture.directory("regular") + "/./x/../Client.exe"),
                 Fixture.package(0));
        // Preview has no executable of its own, so even a Client.exe in its folder does not find
        // it.
        QVERIFY(!pManager->packageByExecutablePath(Fixture.path("preview", "Client.exe")));
        // A package without an executable is not found by an empty path.
        QVERIFY(!pManager->packageByExecutablePath(QString()));
        // The launcher's own package lives in the application directory, not below "packages".
        QCOMPARE(pManager->packageInstallationDirectory(Fixture.launcherPackage()),
                 QDir(Fixture.m_AppDir.path()).absolutePath());
        // A hostile directory name stays inside the packages directory.
        QVERIFY(pManager->packageInstallationDirectory(Fixture.package(0))
                    .startsWith(QDir::cleanPath(Fixture.m_AppDir.filePath("packages"))));
    }

    // A fresh installation whose files are all on disk already: the markers go none -> partial
    // -> full without any download; the funnel events, the account group copy and the finish
    // signals come once.
    void installWithNothingToDownload()
    {
        TFixture Fixture;
        const QByteArray Document = packageDocument("7", ClientFiles);
        Fixture.load(0, Document, assetDocument("3"));
        // Every file is on disk but no marker is, so the package starts as NotInstalled and the
        // run has nothing to fetch.
        Fixture.install("regular", ClientFiles, QByteArray(), QString());
        // The application directory's account group file, which a successful run copies into the
        // package.
        writeFile(Fixture.m_AppDir.filePath("accountgroup.json"), R"({"Key":"group"})");
        auto pManager = Fixture.manager();
        QCOMPARE(Fixture.package(0)->localPackageStatus(), ELocalPackageStatus::NotInstalled);
        int Started = 0;
        connect(pManager.get(), &TInstallationManager::installationOrUpdateStarted, this, [&] { ++Started; });
        QSignalSpy AllFinished(pManager.get(), &TInstallationManager::allStartedUpdatesFinished);
        QSignalSpy DiskFailed(pManager.get(), &TInstallationManager::diskAccessFailed);
        bool FinishedSuccessfully = false;
        int Finished = 0;
        connect(pManager.get(), &TInstallationManager::installationOrUpdateFinished, this,
                [&](const TPackageInstallation& Installation)
                {
                    ++Finished;
                    FinishedSuccessfully = Installation.success();
                    // "P7 A3" joins package version 7 and asset version 3. With nothing installed,
                    // both installed parts are "?".
                    QCOMPARE(Installation.newVersion(), QString("P7 A3"));
                    QCOMPARE(Installation.installedVersion(), QString("P? A?"));
                });

        pManager->installOrUpdatePackage(Fixture.package(0));
        // A second request for the same package while the first runs starts nothing: one start,
        // one running installation.
        pManager->installOrUpdatePackage(Fixture.package(0));
        QCOMPARE(Started, 1);
        QCOMPARE(pManager->runningInstallations().size(), std::size_t(1));
        // No marker is written before the scan has shown that the run fits on the disk.
        QVERIFY(!QFile::exists(Fixture.path("regular", "partial-package.json")));
        QVERIFY(!QFile::exists(Fixture.path("regular", "package.json")));
        QCOMPARE(Fixture.package(0)->localPackageStatus(), ELocalPackageStatus::NotInstalled);

        QVERIFY(waitUntil([&] { return AllFinished.count() > 0; }, 10000));
        QCOMPARE(Finished, 1);
        QVERIFY(FinishedSuccessfully);
        QCOMPARE(AllFinished.count(), 1);
        QCOMPARE(DiskFailed.count(), 0);
        QVERIFY(pManager->runningInstallations().empty());
        QCOMPARE(readFile(Fixture.path("regular", "package.json")), Document);
        QVERIFY(!QFile::exists(Fixture.path("regular", "partial-package.json")));
        QCOMPARE(Fixture.package(0)->localPackageStatus(), ELocalPackageStatus::UpToDate);
        QVERIFY(Fixture.package(0)->isUpToDateConfirmed());
        // The first-time download and verification funnel events, each once and in this order.
        QCOMPARE(Fixture.m_FunnelEvents, (QStringList{"launcher_downloaded/FunnelFinishedDownloadingFirst",
                                                      "launcher_verified/FunnelFinished_VerifyingFirst"}));
        // Copied to Client/Settings inside the package folder, the fixture's settingsTarget.
        QCOMPARE(readFile(Fixture.path("regular", "Client/Settings/accountgroup.json")),
                 QByteArray(R"({"Key":"group"})"));
        for (auto it = ClientFiles.begin(); it != ClientFiles.end(); ++it)
            QCOMPARE(readFile(Fixture.path("regular", it.key())), it.value());
    }

    // An update leaves the full marker alone until the scan is over, then keeps the installed
    // version on record as partial (before the obsolete file goes), replaces it by the new
    // document once downloaded, and makes it the full marker after the verification.
    void updateMarkerSequence()
    {
        // skipVerification=false makes the run verify, which the verificationProgress handler
        // records.
        TFixture Fixture("skipVerification=false\n");
        TFiles OldFiles = ClientFiles;
        // A file only version 6 has, which the update deletes.
        OldFiles.insert("old/obsolete.bin", "gone soon");
        const QByteArray OldDocument = packageDocument("6", OldFiles);
        const QByteArray NewDocument = packageDocument("7", ClientFiles);
        Fixture.install("regular", OldFiles, OldDocument, "package.json");
        Fixture.load(0, NewDocument);
        auto pManager = Fixture.manager();
        QCOMPARE(Fixture.package(0)->localPackageStatus(), ELocalPackageStatus::UpdateAvailable);

        QStringList Stages;
        auto markers = [&]
        {
            const QByteArray Full = readFile(Fixture.path("regular", "package.json"));
            const QByteArray Partial = readFile(Fixture.path("regular", "partial-package.json"));
            auto name = [&](const QByteArray& Data) {
                // Empty means no marker. Any content other than the old document counts as "new",
                // a damaged marker included.
                return Data.isEmpty() ? QString("-") : Data == OldDocument ? QString("old") : QString("new");
            };
            return "full:" + name(Full) + " partial:" + name(Partial);
        };
        bool Verifying = false;
        // Per-run handlers are connected when the run starts, so they exist before it can finish.
        // They capture locals by reference, which stay alive until the wait below ends.
        connect(pManager.get(), &TInstallationManager::installationOrUpdateStarted, this,
                [&](const TPackageInstallation& Installation)
                {
                    connect(&Installation, &TPackageInstallation::downloadFinished, this,
                            [&] { Stages << markers(); });
                    connect(&Installation, &TPackageInstallation::verificationProgress, this,
                            [&] { Verifying = true; });
                });
        QSignalSpy AllFinished(pManager.get(), &TInstallationManager::allStartedUpdatesFinished);
        pManager->installOrUpdatePackage(Fixture.package(0));
        // Right after the call nothing has changed yet: the old full marker stands, and there is
        // no partial marker.
        Stages << markers();
        QVERIFY(waitUntil([&] { return AllFinished.count() > 0; }, 10000));
        Stages << markers();
        // Listeners of downloadFinished run after the manager wrote the new partial marker.
        QCOMPARE(Stages, (QStringList{"full:old partial:-", "full:- partial:new", "full:new partial:-"}));
        QVERIFY(Verifying);
        QVERIFY(!QFile::exists(Fixture.path("regular", "old/obsolete.bin")));
        QCOMPARE(Fixture.package(0)->localPackageStatus(), ELocalPackageStatus::UpToDate);
    }

    // A verification that finds a damaged file leaves the package partially installed, sends no
    // funnel event and copies no account group file, but confirms that it was checked.
    void failedVerification()
    {
        TFixture Fixture;
        const QByteArray Document = packageDocument("7", ClientFiles);
        Fixture.install("regular", ClientFiles, Document, "package.json");
        // Same size, different bytes, so only a content hash can reveal the damage.
        writeFile(Fixture.path("regular", "data/map.dat"), QByteArray(5000, 'x'));
        writeFile(Fixture.m_AppDir.filePath("accountgroup.json"), R"({"Key":"group"})");
        Fixture.load(0, Document);
        auto pManager = Fixture.manager();
        // The marker says up to date; only the verification can find the damage.
        QCOMPARE(Fixture.package(0)->localPackageStatus(), ELocalPackageStatus::UpToDate);
        EPackageDownloaderError Reason = EPackageDownloaderError::NoError;
        bool Success = true;
        connect(pManager.get(), &TInstallationManager::installationOrUpdateFinished, this,
                [&](const TPackageInstallation& Installation)
                {
                    Reason = Installation.finishReason();
                    Success = Installation.success();
                });
        QSignalSpy AllFinished(pManager.get(), &TInstallationManager::allStartedUpdatesFinished);
        pManager->verifyPackage(Fixture.package(0));
        QVERIFY(waitUntil([&] { return AllFinished.count() > 0; }, 10000));
        QVERIFY(!Success);
        QCOMPARE(Reason, EPackageDownloaderError::VerificationFailed);
        // The full marker is gone, and the partial marker below holds the same document.
        QVERIFY(!QFile::exists(Fixture.path("regular", "package.json")));
        QCOMPARE(readFile(Fixture.path("regular", "partial-package.json")), Document);
        QCOMPARE(Fixture.package(0)->localPackageStatus(), ELocalPackageStatus::PartiallyInstalled);
        QVERIFY(Fixture.package(0)->isUpToDateConfirmed());
        QVERIFY(Fixture.m_FunnelEvents.isEmpty());
        QVERIFY(!QFile::exists(Fixture.path("regular", "Client/Settings/accountgroup.json")));

        // A second manager (next start) sees the partial marker.
        QCOMPARE(int(Fixture.manager()->computeLocalPackageStatus(Fixture.package(0))),
                 int(ELocalPackageStatus::PartiallyInstalled));
    }

    // A successful verification makes the partial marker full again and leaves an account group
    // file that is already there alone.
    void successfulVerification()
    {
        TFixture Fixture;
        const QByteArray Document = packageDocument("7", ClientFiles);
        Fixture.install("regular", ClientFiles, Document, "package.json");
        writeFile(Fixture.m_AppDir.filePath("accountgroup.json"), R"({"Key":"new"})");
        // The package already has an account group file that differs from the application
        // directory's.
        writeFile(Fixture.path("regular", "Client/Settings/accountgroup.json"), R"({"Key":"old"})");
        Fixture.load(0, Document);
        auto pManager = Fixture.manager();
        QSignalSpy AllFinished(pManager.get(), &TInstallationManager::allStartedUpdatesFinished);
        pManager->verifyPackage(Fixture.package(0));
        // The status already reads PartiallyInstalled while the verification runs.
        QCOMPARE(Fixture.package(0)->localPackageStatus(), ELocalPackageStatus::PartiallyInstalled);
        QVERIFY(waitUntil([&] { return AllFinished.count() > 0; }, 10000));
        QCOMPARE(readFile(Fixture.path("regular", "package.json")), Document);
        QVERIFY(!QFile::exists(Fixture.path("regular", "partial-package.json")));
        QCOMPARE(Fixture.package(0)->localPackageStatus(), ELocalPackageStatus::UpToDate);
        // Only the verification event, since nothing was downloaded.
        QCOMPARE(Fixture.m_FunnelEvents, QStringList{"launcher_verified/FunnelFinished_VerifyingFirst"});
        QCOMPARE(readFile(Fixture.path("regular", "Client/Settings/accountgroup.json")),
                 QByteArray(R"({"Key":"old"})"));
    }

    // Two packages at once: allStartedUpdatesFinished comes once, after the last one.
    void twoRunsFinishOnce()
    {
        TFixture Fixture;
        const QByteArray Document = packageDocument("7", ClientFiles);
        Fixture.load(0, Document);
        Fixture.load(1, Document);
        Fixture.install("regular", ClientFiles, QByteArray(), QString());
        Fixture.install("preview", ClientFiles, QByteArray(), QString());
        auto pManager = Fixture.manager();
        int Finished = 0;
        connect(pManager.get(), &TInstallationManager::installationOrUpdateFinished, this,
                [&] { ++Finished; });
        QSignalSpy AllFinished(pManager.get(), &TInstallationManager::allStartedUpdatesFinished);
        pManager->installOrUpdatePackage(Fixture.package(0));
        pManager->installOrUpdatePackage(Fixture.package(1));
        // The two packages have different folders, so both runs go at once.
        QCOMPARE(pManager->runningInstallations().size(), std::size_t(2));
        QVERIFY(waitUntil([&] { return Finished == 2; }, 10000));
        // A short extra wait, so that a second allStartedUpdatesFinished emitted after the last
        // finish would be counted.
        QTest::qWait(50);
        QCOMPARE(AllFinished.count(), 1);
        QCOMPARE(Fixture.package(0)->localPackageStatus(), ELocalPackageStatus::UpToDate);
        QCOMPARE(Fixture.package(1)->localPackageStatus(), ELocalPackageStatus::UpToDate);
    }

    // An obsolete file that cannot be deleted is a disk failure for the application; the run
    // still ends (failed, markers partial) so that nothing waits for it forever.
    void diskFailureEndsTheRun()
    {
        TFixture Fixture;
        TFiles OldFiles = ClientFiles;
        OldFiles.insert("locked.dll", "in use");
        Fixture.install("regular", OldFiles, packageDocument("6", OldFiles), "package.json");
        // Owner read only: the recording helper refuses to delete it on every platform.
        QVERIFY(QFile::setPermissions(Fixture.path("regular", "locked.dll"), QFile::ReadOwner));
        Fixture.load(0, packageDocument("7", ClientFiles));
        auto pManager = Fixture.manager();
        QSignalSpy DiskFailed(pManager.get(), &TInstallationManager::diskAccessFailed);
        QSignalSpy AllFinished(pManager.get(), &TInstallationManager::allStartedUpdatesFinished);
        QStringList Order;
        EPackageDownloaderError Reason = EPackageDownloaderError::NoError;
        connect(pManager.get(), &TInstallationManager::diskAccessFailed, this, [&] { Order << "disk"; });
        connect(pManager.get(), &TInstallationManager::installationOrUpdateFinished, this,
                [&](const TPackageInstallation& Installation)
                {
                    Order << "finished";
                    Reason = Installation.finishReason();
                });
        pManager->installOrUpdatePackage(Fixture.package(0));
        QVERIFY(waitUntil([&] { return AllFinished.count() > 0; }, 10000));
        // The disk error is reported before the run's finish.
        QCOMPARE(Order, (QStringList{"disk", "finished"}));
        QVERIFY(DiskFailed.at(0).at(0).toString().startsWith("Failed to delete file "));
        QCOMPARE(Reason, EPackageDownloaderError::SavingFailed);
        QVERIFY(pManager->runningInstallations().empty());
        // No full marker is left after the failure, and the status is partial.
        QVERIFY(!QFile::exists(Fixture.path("regular", "package.json")));
        QCOMPARE(Fixture.package(0)->localPackageStatus(), ELocalPackageStatus::PartiallyInstalled);
        QVERIFY(Fixture.m_FunnelEvents.isEmpty());
    }

    // Every file a run wrote is flushed to the disk before any marker that claims it, and every
    // marker and asset document is replaced whole, never written in place.
    void dataReachesTheDiskBeforeTheMarker()
    {
        TFixture Fixture("skipVerification=false\n");
        // Served for real because this run must download and write every file itself; nothing is
        // installed beforehand.
        TTestHttpServer Server;
        for (auto it = ClientFiles.begin(); it != ClientFiles.end(); ++it)
            Server.serveData("/blobs/" + QString::fromLatin1(shared::TSha256::hash(it.value()).toHex()),
                             it.value());
        const QByteArray Document =
            packageDocument("7", ClientFiles, QString(), Server.url("/blobs/").toString());
        Fixture.load(0, Document, assetDocument("3"));
        auto pManager = Fixture.manager();
        QSignalSpy AllFinished(pManager.get(), &TInstallationManager::allStartedUpdatesFinished);
        pManager->installOrUpdatePackage(Fixture.package(0));
        QVERIFY(waitUntil([&] { return AllFinished.count() > 0; }, 20000));
        QCOMPARE(Fixture.package(0)->localPackageStatus(), ELocalPackageStatus::UpToDate);
        for (auto it = ClientFiles.begin(); it != ClientFiles.end(); ++it)
            QCOMPARE(readFile(Fixture.path("regular", it.key())), it.value());

        const QStringList Steps = Fixture.m_pHelper->steps();
        // The first atomic write of the full marker, and the last of the partial one, which is the
        // write that claims the downloaded files.
        const int FullMarker = Steps.indexOf("atomic packages/regular/package.json");
        const int DownloadedMarker = Steps.lastIndexOf("atomic packages/regular/partial-package.json");
        // DownloadedMarker > 0 also requires some step before it, and the full marker must come
        // after it.
        QVERIFY2(FullMarker > DownloadedMarker && DownloadedMarker > 0, qPrintable(Steps.join(", ")));
        for (auto it = ClientFiles.begin(); it != ClientFiles.end(); ++it)
        {
            // Each downloaded file must be synced before that last partial marker is written.
            const int Synced = Steps.indexOf("sync packages/regular/" + it.key());
            QVERIFY2(Synced >= 0 && Synced < DownloadedMarker,
                     qPrintable(it.key() + ": " + Steps.join(", ")));
        }
        // No plain write: every durable write went through an atomic write or a replace.
        for (const QString& Step : Steps)
            QVERIFY2(!Step.startsWith("write "), qPrintable(Step));
        // No temporary file of the writes is left.
        QCOMPARE(QDir(Fixture.directory("regular")).entryList({".vestra-*"}, QDir::Files | QDir::Hidden),
                 QStringList());
    }

    // An explicit verification of an older installed version records that version, the one it
    // checked, not the loaded one whose files nobody looked at.
    void verificationRecordsTheCheckedDocument()
    {
        TFixture Fixture;
        const QByteArray Installed = packageDocument("6", ClientFiles);
        Fixture.install("regular", ClientFiles, Installed, "package.json");
        writeFile(Fixture.path("regular", "assets.json"), assetDocument("2"));
        TFiles NewFiles = ClientFiles;
        // new.pak exists only in version 7 and is not on disk, so checking version 7 would fail.
        // Success shows that version 6 was the one checked.
        NewFiles.insert("new.pak", "only in the new version");
        Fixture.load(0, packageDocument("7", NewFiles), assetDocument("3"));
        auto pManager = Fixture.manager();
        QSignalSpy AllFinished(pManager.get(), &TInstallationManager::allStartedUpdatesFinished);
        bool Success = false;
        connect(pManager.get(), &TInstallationManager::installationOrUpdateFinished, this,
                [&](const TPackageInstallation& Installation) { Success = Installation.success(); });
        pManager->verifyPackage(Fixture.package(0));
        QVERIFY(waitUntil([&] { return AllFinished.count() > 0; }, 10000));
        QVERIFY(Success);
        QCOMPARE(readFile(Fixture.path("regular", "package.json")), Installed);
        QCOMPARE(readFile(Fixture.path("regular", "assets.json")), assetDocument("2"));
        // Still UpdateAvailable, now and for a fresh manager, because the records still say
        // version 6 with assets 2.
        QCOMPARE(Fixture.package(0)->localPackageStatus(), ELocalPackageStatus::UpdateAvailable);
        QCOMPARE(int(Fixture.manager()->computeLocalPackageStatus(Fixture.package(0))),
                 int(ELocalPackageStatus::UpdateAvailable));
    }

    // A run that fails keeps the package document and the asset document that describe the
    // disk together; the next run then still knows the files that only the old assets listed.
    void failedRunKeepsTheMarkerPair()
    {
        TFixture Fixture;
        const QByteArray OldDocument = packageDocument("6", ClientFiles);
        Fixture.install("regular", ClientFiles, OldDocument, "package.json");
        writeFile(Fixture.path("regular", "assets.json"), assetDocument("2"));
        TFiles NewFiles = ClientFiles;
        // Nothing in this test serves new.pak's blob, so its download cannot succeed and the run
        // fails.
        NewFiles.insert("new.pak", "nobody serves this");
        Fixture.load(0, packageDocument("7", NewFiles), assetDocument("3"));
        auto pManager = Fixture.manager();
        QSignalSpy AllFinished(pManager.get(), &TInstallationManager::allStartedUpdatesFinished);
        bool Success = true;
        connect(pManager.get(), &TInstallationManager::installationOrUpdateFinished, this,
                [&](const TPackageInstallation& Installation) { Success = Installation.success(); });
        pManager->installOrUpdatePackage(Fixture.package(0));
        // Right after the start, the old asset document is still in place.
        QCOMPARE(readFile(Fixture.path("regular", "assets.json")), assetDocument("2"));
        // A longer limit than other runs, for a run that has to give up on a download.
        QVERIFY(waitUntil([&] { return AllFinished.count() > 0; }, 60000));
        QVERIFY(!Success);
        // The old package document, now the partial marker, stays paired with the old asset
        // document.
        QCOMPARE(readFile(Fixture.path("regular", "partial-package.json")), OldDocument);
        QCOMPARE(readFile(Fixture.path("regular", "assets.json")), assetDocument("2"));
    }

    // A damaged full marker gives way to a good partial one, which still names the obsolete
    // files; the damaged marker never replaces it.
    void damagedFullMarkerGivesWayToPartial()
    {
        TFixture Fixture;
        TFiles OldFiles = ClientFiles;
        OldFiles.insert("old/obsolete.bin", "gone soon");
        const QByteArray OldDocument = packageDocument("6", OldFiles);
        Fixture.install("regular", OldFiles, OldDocument, "partial-package.json");
        // A truncated full marker beside a good partial one.
        writeFile(Fixture.path("regular", "package.json"), "{\"version\": ");
        const QByteArray NewDocument = packageDocument("7", ClientFiles);
        Fixture.load(0, NewDocument);
        auto pManager = Fixture.manager();
        // Reading the installation directory falls back to the partial marker's document.
        QCOMPARE(pManager->readPackageConfigurationFromInstallationDirectory(Fixture.directory("regular"))
                     .packageDocument(),
                 OldDocument);
        QSignalSpy AllFinished(pManager.get(), &TInstallationManager::allStartedUpdatesFinished);
        pManager->installOrUpdatePackage(Fixture.package(0));
        // Starting the run does not replace the good partial marker with the damaged full one.
        QCOMPARE(readFile(Fixture.path("regular", "partial-package.json")), OldDocument);
        QVERIFY(waitUntil([&] { return AllFinished.count() > 0; }, 10000));
        // The obsolete file goes, which needs the old document's file list.
        QVERIFY(!QFile::exists(Fixture.path("regular", "old/obsolete.bin")));
        QCOMPARE(readFile(Fixture.path("regular", "package.json")), NewDocument);
        QCOMPARE(Fixture.package(0)->localPackageStatus(), ELocalPackageStatus::UpToDate);
    }

    // Temporary files that a killed run left behind go at the start of the next run; files of
    // the package that merely look alike stay.
    void leftoverTemporaryFilesRemoved()
    {
        TFixture Fixture;
        TFiles Files = ClientFiles;
        // A real package file whose name resembles a temporary file but lacks the leading dot.
        Files.insert("vestra-chunk-1.tmp", "a package file");
        const QByteArray Document = packageDocument("7", Files);
        Fixture.install("regular", Files, QByteArray(), QString());
        // Dot-named leftovers of a chunk and of an atomic write.
        writeFile(Fixture.path("regular", ".vestra-chunk-AbC123.tmp"), "pending chunk");
        writeFile(Fixture.path("regular", ".vestra-write-XyZ789.tmp"), "half a marker");
        Fixture.load(0, Document);
        auto pManager = Fixture.manager();
        QSignalSpy AllFinished(pManager.get(), &TInstallationManager::allStartedUpdatesFinished);
        pManager->installOrUpdatePackage(Fixture.package(0));
        QVERIFY(waitUntil([&] { return AllFinished.count() > 0; }, 10000));
        QCOMPARE(QDir(Fixture.directory("regular")).entryList({".vestra-*"}, QDir::Files | QDir::Hidden),
                 QStringList());
        QCOMPARE(readFile(Fixture.path("regular", "vestra-chunk-1.tmp")), QByteArray("a package file"));
        QCOMPARE(Fixture.package(0)->localPackageStatus(), ELocalPackageStatus::UpToDate);
    }

    // Two packages whose folders name one directory never run at once: the second waits for a
    // later request instead of writing the same files.
    void oneRunPerDirectory()
    {
        TFixture Fixture(QByteArray(), "sub/../regular");
        const QByteArray Document = packageDocument("7", ClientFiles);
        Fixture.load(0, Document);
        Fixture.load(1, Document);
        Fixture.install("regular", ClientFiles, QByteArray(), QString());
        auto pManager = Fixture.manager();
        // The second package's folder name resolves to the first one's folder.
        QCOMPARE(pManager->packageInstallationDirectory(Fixture.package(1)),
                 pManager->packageInstallationDirectory(Fixture.package(0)));
        QSignalSpy AllFinished(pManager.get(), &TInstallationManager::allStartedUpdatesFinished);
        pManager->installOrUpdatePackage(Fixture.package(0));
        pManager->installOrUpdatePackage(Fixture.package(1));
        pManager->verifyPackage(Fixture.package(1));
        // Only one run: package 1's install and verify requests did not start beside package 0's.
        QCOMPARE(pManager->runningInstallations().size(), std::size_t(1));
        QVERIFY(waitUntil([&] { return AllFinished.count() > 0; }, 10000));
        // A request for package 1 made after the first run ended starts its own run and brings a
        // second allStartedUpdatesFinished.
        pManager->installOrUpdatePackage(Fixture.package(1));
        QCOMPARE(pManager->runningInstallations().size(), std::size_t(1));
        QVERIFY(waitUntil([&] { return AllFinished.count() > 1; }, 10000));
    }

    // An obsolete folder that is a link out of the installation is removed as a link; the
    // folder it points to keeps its files, and so does one reached through a linked parent.
    void obsoleteLinksAreNotFollowed()
    {
        TFixture Fixture;
        QTemporaryDir Outside;
        writeFile(Outside.filePath("sentinel/keep.txt"), "keep");
        TFiles OldFiles = ClientFiles;
        OldFiles.insert("linked/keep.txt", "keep");
        // The old document lists linked/keep.txt, which is reached through a linked parent, and
        // linkeddir as a file, which becomes a link to a folder on disk.
        OldFiles.insert("linkeddir", "was a folder");
        Fixture.install("regular", ClientFiles, packageDocument("6", OldFiles), "package.json");
        // Both names become links to the same outside folder after installation, so the outside
        // keep.txt is what a followed link would delete.
        QVERIFY(QFile::link(Outside.filePath("sentinel"), Fixture.path("regular", "linked")));
        QVERIFY(QFile::link(Outside.filePath("sentinel"), Fixture.path("regular", "linkeddir")));
        Fixture.load(0, packageDocument("7", ClientFiles));
        auto pManager = Fixture.manager();
        QSignalSpy AllFinished(pManager.get(), &TInstallationManager::allStartedUpdatesFinished);
        pManager->installOrUpdatePackage(Fixture.package(0));
        QVERIFY(waitUntil([&] { return AllFinished.count() > 0; }, 10000));
        QCOMPARE(readFile(Outside.filePath("sentinel/keep.txt")), QByteArray("keep"));
        QVERIFY(!QFileInfo(Fixture.path("regular", "linkeddir")).isSymLink());
        QCOMPARE(Fixture.package(0)->localPackageStatus(), ELocalPackageStatus::UpToDate);
    }

    // An installed folder that is a link out of the installation fails the update before anything
    // is written through it: the folder it points to keeps its files as they were.
    void updateThroughLinkedFolderIsRefused()
    {
#ifdef Q_OS_WIN
        QSKIP("QFile::link makes a shortcut file on Windows, not a link the file system follows");
#endif
        TFixture Fixture;
        QTemporaryDir Outside;
        const QByteArray Old = ClientFiles.value("data/map.dat");
        Fixture.install("regular", ClientFiles, packageDocument("6", ClientFiles), "package.json");
        // The real data folder is replaced by a link to an outside folder holding the old map.dat.
        Fixture.m_pHelper->removePath(Fixture.path("regular", "data"));
        writeFile(Outside.filePath("sentinel/map.dat"), Old);
        QVERIFY(QFile::link(Outside.filePath("sentinel"), Fixture.path("regular", "data")));
        TFiles NewFiles = ClientFiles;
        // Version 7 changes map.dat and adds data/new.dat, and both would land outside through the
        // link.
        NewFiles.insert("data/map.dat", QByteArray(6000, 'n'));
        NewFiles.insert("data/new.dat", "new");
        Fixture.load(0, packageDocument("7", NewFiles));
        auto pManager = Fixture.manager();
        EPackageDownloaderError Reason = EPackageDownloaderError::NoError;
        bool Success = true;
        connect(pManager.get(), &TInstallationManager::installationOrUpdateFinished, this,
                [&](const TPackageInstallation& Installation)
                {
                    Reason = Installation.finishReason();
                    Success = Installation.success();
                });
        QSignalSpy AllFinished(pManager.get(), &TInstallationManager::allStartedUpdatesFinished);
        pManager->installOrUpdatePackage(Fixture.package(0));
        QVERIFY(waitUntil([&] { return AllFinished.count() > 0; }, 10000));
        QVERIFY(!Success);
        QCOMPARE(Reason, EPackageDownloaderError::SavingFailed);
        // The outside folder gained no file, and map.dat kept its bytes.
        QCOMPARE(QDir(Outside.filePath("sentinel")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"map.dat"});
        QCOMPARE(readFile(Outside.filePath("sentinel/map.dat")), Old);
        // The scan refuses the link before the run changes anything, markers included.
        QCOMPARE(readFile(Fixture.path("regular", "package.json")), packageDocument("6", ClientFiles));
        QVERIFY(!QFile::exists(Fixture.path("regular", "partial-package.json")));
    }

    // Nor does a verification take the right files behind such a link for the installation's own.
    void verificationThroughLinkedFolderFails()
    {
        TFixture Fixture;
        QTemporaryDir Outside;
        const QByteArray Document = packageDocument("6", ClientFiles);
        Fixture.install("regular", ClientFiles, Document, "package.json");
        Fixture.m_pHelper->removePath(Fixture.path("regular", "data"));
        // The outside copy of map.dat is correct, so only the link itself can fail the check.
        writeFile(Outside.filePath("sentinel/map.dat"), ClientFiles.value("data/map.dat"));
        QVERIFY(QFile::link(Outside.filePath("sentinel"), Fixture.path("regular", "data")));
        Fixture.load(0, Document);
        auto pManager = Fixture.manager();
        EPackageDownloaderError Reason = EPackageDownloaderError::NoError;
        bool Success = true;
        connect(pManager.get(), &TInstallationManager::installationOrUpdateFinished, this,
                [&](const TPackageInstallation& Installation)
                {
                    Reason = Installation.finishReason();
                    Success = Installation.success();
                });
        QSignalSpy AllFinished(pManager.get(), &TInstallationManager::allStartedUpdatesFinished);
        pManager->verifyPackage(Fixture.package(0));
        QVERIFY(waitUntil([&] { return AllFinished.count() > 0; }, 10000));
        QVERIFY(!Success);
        QCOMPARE(Reason, EPackageDownloaderError::VerificationFailed);
        QCOMPARE(readFile(Outside.filePath("sentinel/map.dat")), ClientFiles.value("data/map.dat"));
    }

    // Without a configuration for this platform nothing starts and nothing is written.
    void nothingToInstall()
    {
        TFixture Fixture;
        auto pManager = Fixture.manager();
        int Started = 0;
        connect(pManager.get(), &TInstallationManager::installationOrUpdateStarted, this, [&] { ++Started; });
        // Nothing is loaded for regular, so neither call starts a run, and a null package starts
        // nothing either.
        pManager->installOrUpdatePackage(Fixture.package(0));
        pManager->verifyPackage(Fixture.package(0));
        pManager->installOrUpdatePackage(nullptr);
        QCOMPARE(Started, 0);
        QVERIFY(!QFile::exists(Fixture.path("regular", "partial-package.json")));
        // A configuration that failed to parse is not installed either.
        Fixture.load(0, "{not json");
        pManager->installOrUpdatePackage(Fixture.package(0));
        QCOMPARE(Started, 0);
    }

    // A marker that cannot be written ends the run as a saving failure, with the disk error for
    // the application to show, before any file is downloaded.
    void markerWriteFailureEndsRun()
    {
        TFixture Fixture;
        Fixture.load(0, packageDocument("7", ClientFiles));
        auto pManager = Fixture.manager();
        // A file where the installation directory belongs.
        writeFile(Fixture.directory("regular"), "in the way");
        QSignalSpy DiskFailed(pManager.get(), &TInstallationManager::diskAccessFailed);
        QSignalSpy AllFinished(pManager.get(), &TInstallationManager::allStartedUpdatesFinished);
        int Reason = -1;
        connect(pManager.get(), &TInstallationManager::installationOrUpdateFinished, this,
                [&](const TPackageInstallation& Installation) { Reason = int(Installation.finishReason()); });
        pManager->installOrUpdatePackage(Fixture.package(0));
        QVERIFY(waitUntil([&] { return AllFinished.count() > 0; }, 10000));
        QCOMPARE(Reason, int(EPackageDownloaderError::SavingFailed));
        // Exactly one disk error, for the failed marker write.
        QCOMPARE(DiskFailed.count(), 1);
        QVERIFY(pManager->runningInstallations().empty());
        // The file in the way is left untouched.
        QCOMPARE(readFile(Fixture.directory("regular")), QByteArray("in the way"));
    }
};

QTEST_MAIN(TestInstallationManager)
#include "tst_installationmanager.moc"
