/*
 * Checks that an installation measures the disk space a run needs against the free space of its
 * target volume before it deletes or writes anything. Package documents are built as JSON, and
 * their blobs are served raw by a local test HTTP server. A small tmpfs mounted per test makes an
 * oversized run fail. A refused run must leave every byte, marker and leftover as it was and make
 * no request, while a run that fits must end with exactly the target files. One case drives a
 * whole update through the installation manager, with chunks reordered inside a file, and a last
 * case checks the free-space lookup for a folder that does not exist yet.
 */
#include "launcher/engine/installationmanager.h"
#include "launcher/engine/installationplan.h"
#include "launcher/engine/launcherconfigurationreader.h"
#include "launcher/engine/launcherfilesystemhelper.h"
#include "launcher/engine/package.h"
#include "launcher/engine/packageinstallation.h"
#include "shared/sha256.h"
#include "support/testhttpserver.h"
#include "support/testwait.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QStorageInfo>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QtTest>

using namespace orvik::launcher;

namespace
{

using TFiles = QMap<QString, QByteArray>;

// Every file is published as one stored blob under /blobs/<hash> of Base.
TPackageConfigurationReader configuration(const QString& Version, const TFiles& Files, const QUrl& Base)
{
    // Builds a flat package document in which each file's packed and unpacked size and hash are
    // equal, because with unpack false the blob is the file's bytes as they are. The hash is
    // computed once and names both the blob and its URL.
    QJsonArray Entries;
    for (auto It = Files.begin(); It != Files.end(); ++It)
    {
        const QString Hash = QString::fromLatin1(shared::TSha256::hash(It.value()).toHex());
        Entries.append(QJsonObject{{"localfile", It.key()},
                                   {"unpackedsize", It.value().size()},
                                   {"unpackedhash", Hash},
                                   {"url", Base.resolved(QUrl("blobs/" + Hash)).toString()},
                                   {"packedsize", It.value().size()},
                                   {"packedhash", Hash},
                                   {"unpack", false}});
    }
    const QByteArray Document =
        QJsonDocument(QJsonObject{{"version", Version}, {"files", Entries}}).toJson(QJsonDocument::Compact);
    // The asset document is left empty, and Base is given for both URL arguments of the reader.
    return TPackageConfigurationReader(Document, QByteArray(), Base, Base);
}

// Creates missing parent folders first. QVERIFY and QCOMPARE return only from this helper on
// failure, so the calling test goes on but is recorded as failed.
void writeFile(const QString& Path, const QByteArray& Data)
{
    QDir().mkpath(QFileInfo(Path).absolutePath());
    QFile File(Path);
    QVERIFY(File.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(File.write(Data), qint64(Data.size()));
}

// Fills Size bytes deterministically from Seed, so equal arguments give identical data and
// different seeds give different data of the same size. Seed + 7i alone would repeat every 256
// bytes. The i / 251 term adds one more every 251 bytes (i = 251 gives Seed + 1757 + 1), so byte i
// and byte i + 256 always differ.
QByteArray content(int Size, char Seed)
{
    QByteArray Data(Size, Qt::Uninitialized);
    for (int i = 0; i < Size; ++i)
        Data[i] = char(Seed + i * 7 + i / 251);
    return Data;
}

// Every file below Directory, hidden ones too, by relative path.
TFiles snapshot(const QString& Directory)
{
    TFiles Files;
    // Hidden is needed so dot-named leftovers such as the .vestra temporary files take part in a
    // comparison. System adds entries the filter would otherwise skip.
    QDirIterator It(Directory, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (It.hasNext())
    {
        const QString Path = It.next();
        QFile File(Path);
        // Keys are paths relative to Directory, so two snapshots of one root compare entry by
        // entry. A file that cannot be opened is recorded as "?" instead of being dropped.
        Files.insert(QDir(Directory).relativeFilePath(Path),
                     File.open(QIODevice::ReadOnly) ? File.readAll() : "?");
    }
    return Files;
}

// A package document as the publisher writes it, with chunked files; every blob is stored raw
// under /blobs/<hash> of Base and listed in Blobs for the server.
class TDocument
{
public:
    explicit TDocument(QUrl Base) : m_Base(std::move(Base)) {}
    // The file's entry is its blob description with localfile added, so a single blob holds the
    // whole file.
    void addWhole(const QString& LocalFile, const QByteArray& Data)
    {
        QJsonObject File = blob(Data);
        File.insert("localfile", LocalFile);
        m_Files.append(File);
    }
    // Each piece is appended to the document's chunk list, and the file lists their indices in the
    // given order. The file's unpacked size and hash cover the pieces joined: {A, B, C} on a fresh
    // document gives indices 0, 1, 2 and the file A + B + C. Equal pieces get separate chunk
    // entries but share one key in m_Blobs.
    void addChunked(const QString& LocalFile, const QList<QByteArray>& Pieces)
    {
        QJsonArray Indices;
        QByteArray Data;
        for (const QByteArray& Piece : Pieces)
        {
            Indices.append(m_Chunks.size());
            m_Chunks.append(blob(Piece));
            Data += Piece;
        }
        m_Files.append(QJsonObject{{"localfile", LocalFile},
                                   {"unpackedsize", Data.size()},
                                   {"unpackedhash", hex(Data)},
                                   {"chunks", Indices}});
    }
    // The chunks array is always emitted, even when only addWhole was used and it is empty.
    QByteArray json(const QString& Version) const
    {
        return QJsonDocument(QJsonObject{{"version", Version}, {"chunks", m_Chunks}, {"files", m_Files}})
            .toJson(QJsonDocument::Compact);
    }
    const TFiles& blobs() const { return m_Blobs; }

private:
    static QString hex(const QByteArray& Data)
    {
        return QString::fromLatin1(shared::TSha256::hash(Data).toHex());
    }
    // Records the blob under /blobs/<hash>, the path the test serves it at, so exactly the blobs
    // this document names can be served. The raw blob makes packed and unpacked fields equal.
    QJsonObject blob(const QByteArray& Data)
    {
        m_Blobs.insert("/blobs/" + hex(Data), Data);
        return QJsonObject{{"url", m_Base.resolved(QUrl("blobs/" + hex(Data))).toString()},
                           {"packedsize", Data.size()},
                           {"packedhash", hex(Data)},
                           {"unpackedsize", Data.size()},
                           {"unpackedhash", hex(Data)},
                           {"unpack", false}};
    }

    QUrl m_Base;
    // Chunk descriptions shared by all chunked files of the document; a file's chunks entries
    // index into this array.
    QJsonArray m_Chunks;
    QJsonArray m_Files;
    // Server path to bytes for every blob created so far, whole files and chunks alike.
    TFiles m_Blobs;
};

// A small volume of the test's own: a tmpfs mounted on a temporary directory, unmounted again in
// every case. Mounting needs root; without it the tests skip.
class TSmallVolume
{
public:
    // Mounts a tmpfs of the given size, such as "2m", over the temporary directory. mounted() is
    // true only when mount exits with status 0.
    explicit TSmallVolume(const QByteArray& Size)
    {
        m_Mounted = QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=" + QString::fromLatin1(Size),
                                                "tmpfs", m_Directory.path()}) == 0;
    }
    // Runs before the QTemporaryDir member is destroyed, so the directory is unmounted before it
    // is removed.
    ~TSmallVolume()
    {
        if (m_Mounted)
            QProcess::execute("umount", {m_Directory.path()});
    }
    bool mounted() const { return m_Mounted; }
    // An empty File gives the mount point itself.
    QString path(const QString& File = QString()) const
    {
        return File.isEmpty() ? m_Directory.path() : m_Directory.filePath(File);
    }

private:
    QTemporaryDir m_Directory;
    bool m_Mounted = false;
};

} // namespace

// One launcher directory, filesystem helper and test HTTP server serve every test function, so the
// server's request counts add up over the whole run.
class TestInstallationDiskSpace : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Settings for the shared application directory. Only the two TPackageInstallation runs
        // use the helper built on it; the update test builds its own on the small volume.
        writeFile(m_AppDir.filePath("launchersettings.ini"), "[OPTIONS]\nmaxConcurrentDownloads=1\n");
        m_pHelper = std::make_shared<TLauncherFilesystemHelper>(m_AppDir.path());
        QVERIFY(m_Server.isListening());
    }

    // A run that does not fit on the volume ends before it deletes or writes a file and carries
    // both figures: the new file (plus one blob that may wait beside it) less the obsolete file
    // it would delete first, and the volume's free space.
    void runThatDoesNotFitChangesNothing()
    {
        // A 2 MiB volume. Big is 1536 KiB = 1572864 bytes, and the run needs 2 × 1572864 − 4096 =
        // 3141632 bytes, more than the whole volume holds.
        TSmallVolume Volume("2m");
        if (!Volume.mounted())
            QSKIP("mounting a tmpfs needs root");
        const QByteArray Obsolete = content(4096, 'o');
        const QByteArray Big = content(1536 * 1024, 'b');
        const TFiles Installed{{"old.bin", Obsolete}};
        const TFiles Target{{"big.bin", Big}};
        writeFile(Volume.path("old.bin"), Obsolete);
        serve(Target);
        // Measured after old.bin is written, so it must equal the free space the refused run
        // reports.
        const qint64 FreeBefore = QStorageInfo(Volume.path()).bytesAvailable();

        // A bare package with only a name, installed straight into the volume through
        // setInstallationDirectory.
        auto pPackage = std::make_shared<TPackage>(0, QJsonObject{{"name", "Regular"}}, m_Server.url());
        TPackageInstallation Installation(pPackage, m_pHelper);
        Installation.setInstallationDirectory(QDir(Volume.path()));
        QSignalSpy Finished(&Installation, &TPackageInstallation::downloadFinished);
        // Target version 2 against installed version 1 makes big.bin new and old.bin obsolete.
        Installation.startRequiredChangesComputation(configuration("2", Target, m_Server.url()),
                                                     configuration("1", Installed, m_Server.url()), false);
        QVERIFY(Finished.wait(20000));
        QVERIFY(!Installation.success());
        QCOMPARE(Installation.finishReason(), EPackageDownloaderError::NotEnoughDiskSpace);
        QCOMPARE(Installation.requiredDiskSpace(), quint64(2 * Big.size() - Obsolete.size()));
        QCOMPARE(Installation.freeDiskSpace(), FreeBefore);
        // No blob was requested, so the refusal came before any download started.
        QCOMPARE(m_Server.requestCount(), 0);
        // Hidden entries are listed too, so a temporary file left by the run would also fail this
        // comparison.
        QCOMPARE(QDir(Volume.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{"old.bin"});
        QFile Old(Volume.path("old.bin"));
        QVERIFY(Old.open(QIODevice::ReadOnly));
        QCOMPARE(Old.readAll(), Obsolete);
    }

    // One that fits is installed in full on the same small volume.
    void runThatFitsCompletes()
    {
        TSmallVolume Volume("2m");
        if (!Volume.mounted())
            QSKIP("mounting a tmpfs needs root");
        // 500 KiB of files on the same 2 MiB volume.
        const TFiles Target{{"a.bin", content(300 * 1024, 'a')}, {"data/b.bin", content(200 * 1024, 'b')}};
        serve(Target);
        auto pPackage = std::make_shared<TPackage>(0, QJsonObject{{"name", "Regular"}}, m_Server.url());
        TPackageInstallation Installation(pPackage, m_pHelper);
        Installation.setInstallationDirectory(QDir(Volume.path()));
        QSignalSpy Finished(&Installation, &TPackageInstallation::downloadFinished);
        // An empty reader as the installed configuration: nothing is on record, so every file is
        // new.
        Installation.startRequiredChangesComputation(configuration("1", Target, m_Server.url()),
                                                     TPackageConfigurationReader(), false);
        QVERIFY(Finished.wait(20000));
        QVERIFY(Installation.success());
        // 500 KiB for both files plus 300 KiB, the size of a.bin, the larger blob, which may wait
        // beside the file being written.
        QCOMPARE(Installation.requiredDiskSpace(), quint64(500 * 1024 + 300 * 1024));
        for (auto It = Target.begin(); It != Target.end(); ++It)
        {
            QFile File(Volume.path(It.key()));
            QVERIFY(File.open(QIODevice::ReadOnly));
            QCOMPARE(File.readAll(), It.value());
        }
    }

    // A whole update through the installation manager, with the launcher and its package on the
    // small volume. Version 1 is installed: a chunked file whose chunks version 2 wants in another
    // order (the run moves them inside the file), a file that changed (removed, then downloaded
    // whole), an obsolete file, and a temporary file a killed run left. Version 2 adds a new file.
    // Refused for its size, the run changes no byte of any file or marker and asks the server for
    // nothing; one that fits ends with exactly version 2's files.
    void updateOnSmallVolume_data()
    {
        QTest::addColumn<int>("newFileSize");
        QTest::addColumn<bool>("fits");
        // 1536 KiB for new.bin alone is three quarters of the volume before its blob is counted;
        // 256 KiB leaves room.
        QTest::newRow("refused") << 1536 * 1024 << false;
        QTest::newRow("fits") << 256 * 1024 << true;
    }
    void updateOnSmallVolume()
    {
        QFETCH(int, newFileSize);
        QFETCH(bool, fits);
        TSmallVolume Volume("2m");
        if (!Volume.mounted())
            QSKIP("mounting a tmpfs needs root");
        // The launcher's settings go on the volume because the helper below is rooted there, which
        // puts the packages folder on the tmpfs too.
        writeFile(Volume.path("launchersettings.ini"),
                  "[DIRECTORIES]\npackages=packages\nsettingsTarget=Settings\n"
                  "[FILES]\npackageFile=package.json\npartialPackageFile=partial-package.json\n"
                  "assetFile=assets.json\naccountGroupFile=accountgroup.json\n"
                  "[OPTIONS]\nmaxConcurrentDownloads=1\nskipVerification=false\n");
        // Four distinct 64 KiB chunks. Version 1's file is A B C and version 2 reorders it to C A
        // D B, so only D is new data.
        const QByteArray A = content(64 * 1024, 'A'), B = content(64 * 1024, 'B'),
                         C = content(64 * 1024, 'C');
        const QByteArray D = content(64 * 1024, 'D');
        TDocument Old(m_Server.url()), New(m_Server.url());
        Old.addChunked("data/moved.bin", {A, B, C});
        Old.addWhole("changed.bin", content(48 * 1024, '1'));
        Old.addWhole("obsolete.bin", content(32 * 1024, 'o'));
        New.addChunked("data/moved.bin", {C, A, D, B});
        New.addWhole("changed.bin", content(40 * 1024, '2'));
        New.addWhole("new.bin", content(newFileSize, 'n'));
        // Only version 2's blobs are served.
        for (auto It = New.blobs().begin(); It != New.blobs().end(); ++It)
            m_Server.serveData(It.key(), It.value());

        const QString Package = Volume.path("packages/regular");
        writeFile(Package + "/data/moved.bin", A + B + C);
        writeFile(Package + "/changed.bin", content(48 * 1024, '1'));
        writeFile(Package + "/obsolete.bin", content(32 * 1024, 'o'));
        writeFile(Package + "/package.json", Old.json("1"));
        // A leftover of a killed run. It is part of the snapshot, so the refused row shows the run
        // did not even remove it.
        writeFile(Package + "/.vestra-chunk-Left01.tmp", content(16 * 1024, 't'));
        // Taken over the whole volume, settings included, after every file is in place.
        const TFiles Before = snapshot(Volume.path());

        auto pHelper = std::make_shared<TLauncherFilesystemHelper>(Volume.path());
        const QJsonObject Build{{"os", "linux"},
                                {"architecture", QSysInfo::buildCpuArchitecture()},
                                {"url", m_Server.url().resolved(QUrl("regular.json")).toString()}};
        const QJsonObject Main{{"packages", QJsonArray{QJsonObject{{"name", "Regular"},
                                                                   {"directoryname", "regular"},
                                                                   {"builds", QJsonArray{Build}}}}}};
        auto pMain =
            std::make_shared<TLauncherConfigurationReader>(QJsonDocument(Main).toJson(), m_Server.url());
        const std::shared_ptr<TPackage> pPackage = pMain->clientPackages().at(0);
        // The configuration is handed to the build directly; regular.json is not among the paths
        // this server is given.
        pPackage->buildForThisPlatform()->setPackageConfiguration(
            TPackageConfigurationReader(New.json("2"), QByteArray(), m_Server.url(), m_Server.url()));
        TInstallationManager Manager(pMain, pHelper);
        // The marker on disk holds version 1, and the loaded document is version 2.
        QCOMPARE(pPackage->localPackageStatus(), ELocalPackageStatus::UpdateAvailable);
        QSignalSpy AllFinished(&Manager, &TInstallationManager::allStartedUpdatesFinished);
        // Stays -1 if no finish signal arrives, so the comparisons below then fail.
        int Reason = -1;
        connect(&Manager, &TInstallationManager::installationOrUpdateFinished, this,
                [&](const TPackageInstallation& Installation) { Reason = int(Installation.finishReason()); });
        // The server is shared by all test functions, so its counter is read just before the run.
        const int RequestsBefore = m_Server.requestCount();
        Manager.installOrUpdatePackage(pPackage);
        QVERIFY(waitUntil([&] { return AllFinished.count() > 0; }, 20000));

        if (!fits)
        {
            QCOMPARE(Reason, int(EPackageDownloaderError::NotEnoughDiskSpace));
            QCOMPARE(m_Server.requestCount(), RequestsBefore);
            // The same files byte for byte, including the temporary leftover, the markers and the
            // settings.
            QCOMPARE(snapshot(Volume.path()), Before);
            QCOMPARE(pPackage->localPackageStatus(), ELocalPackageStatus::UpdateAvailable);
            return;
        }
        QCOMPARE(Reason, int(EPackageDownloaderError::NoError));
        // Only the package folder is compared. The obsolete file, the temporary leftover and the
        // partial marker must all be gone, and the full marker must be version 2's document
        // exactly.
        const TFiles Expected{{"data/moved.bin", C + A + D + B},
                              {"changed.bin", content(40 * 1024, '2')},
                              {"new.bin", content(newFileSize, 'n')},
                              {"package.json", New.json("2")}};
        QCOMPARE(snapshot(Package), Expected);
        QCOMPARE(pPackage->localPackageStatus(), ELocalPackageStatus::UpToDate);
        // Only the chunk that was nowhere on disk was fetched of the chunked file.
        QCOMPARE(m_Server.requestCount("/blobs/" + QString::fromLatin1(shared::TSha256::hash(A).toHex())), 0);
        // One request for D. The refused row made none, so this count belongs to the fits row
        // alone.
        QCOMPARE(m_Server.requestCount("/blobs/" + QString::fromLatin1(shared::TSha256::hash(D).toHex())), 1);
    }

    // The free space of a directory not made yet is that of its nearest existing parent.
    void freeSpaceOfMissingDirectory()
    {
        QTemporaryDir Directory;
        // The path lies three levels below an existing directory and does not exist, yet
        // freeSpaceFor must still answer for the volume it would be made on.
        const qint64 Free = TInstallationPlan::freeSpaceFor(Directory.filePath("not/yet/there"));
        QVERIFY(Free > 0);
        // A 64 MiB margin absorbs changes in free space between the two readings on a shared disk.
        QVERIFY(qAbs(Free - QStorageInfo(Directory.path()).bytesAvailable()) < 64 * 1024 * 1024);
    }

private:
    // Serves each file raw at the same /blobs/<hash> path that configuration() puts in its URLs.
    void serve(const TFiles& Files)
    {
        for (auto It = Files.begin(); It != Files.end(); ++It)
            m_Server.serveData("/blobs/" + QString::fromLatin1(shared::TSha256::hash(It.value()).toHex()),
                               It.value());
    }

    QTemporaryDir m_AppDir;
    std::shared_ptr<TLauncherFilesystemHelper> m_pHelper;
    // Lives for the whole test run, so its request counts cover every test function.
    TTestHttpServer m_Server;
};

QTEST_GUILESS_MAIN(TestInstallationDiskSpace)
#include "tst_installationdiskspace.moc"
