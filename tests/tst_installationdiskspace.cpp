#include "launcher/engine/installationplan.h"
#include "launcher/engine/launcherfilesystemhelper.h"
#include "launcher/engine/package.h"
#include "launcher/engine/packageinstallation.h"
#include "shared/sha256.h"
#include "support/testhttpserver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QtTest>

using namespace orvik::launcher;

namespace
{

using TFiles = QMap<QString, QByteArray>;

// Every file is published as one stored blob under /blobs/<hash> of Base.
TPackageConfigurationReader configuration(const QString& Version, const TFiles& Files, const QUrl& Base)
{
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
    return TPackageConfigurationReader(Document, QByteArray(), Base, Base);
}

void writeFile(const QString& Path, const QByteArray& Data)
{
    QDir().mkpath(QFileInfo(Path).absolutePath());
    QFile File(Path);
    QVERIFY(File.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(File.write(Data), qint64(Data.size()));
}

QByteArray content(int Size, char Seed)
{
    QByteArray Data(Size, Qt::Uninitialized);
    for (int i = 0; i < Size; ++i)
        Data[i] = char(Seed + i * 7 + i / 251);
    return Data;
}

// A small volume of the test's own: a tmpfs mounted on a temporary directory, unmounted again in
// every case. Mounting needs root; without it the tests skip.
class TSmallVolume
{
public:
    explicit TSmallVolume(const QByteArray& Size)
    {
        m_Mounted = QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=" + QString::fromLatin1(Size),
                                                "tmpfs", m_Directory.path()}) == 0;
    }
    ~TSmallVolume()
    {
        if (m_Mounted)
            QProcess::execute("umount", {m_Directory.path()});
    }
    bool mounted() const { return m_Mounted; }
    QString path(const QString& File = QString()) const
    {
        return File.isEmpty() ? m_Directory.path() : m_Directory.filePath(File);
    }

private:
    QTemporaryDir m_Directory;
    bool m_Mounted = false;
};

} // namespace

class TestInstallationDiskSpace : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        writeFile(m_AppDir.filePath("launchersettings.ini"), "[OPTIONS]\nmaxConcurrentDownloads=1\n");
        m_pHelper = std::make_shared<TLauncherFilesystemHelper>(m_AppDir.path());
        QVERIFY(m_Server.isListening());
    }

    // A run that does not fit on the volume ends before it deletes or writes a file and carries
    // both figures: the new file (plus one blob that may wait beside it) less the obsolete file
    // it would delete first, and the volume's free space.
    void runThatDoesNotFitChangesNothing()
    {
        TSmallVolume Volume("2m");
        if (!Volume.mounted())
            QSKIP("mounting a tmpfs needs root");
        const QByteArray Obsolete = content(4096, 'o');
        const QByteArray Big = content(1536 * 1024, 'b');
        const TFiles Installed{{"old.bin", Obsolete}};
        const TFiles Target{{"big.bin", Big}};
        writeFile(Volume.path("old.bin"), Obsolete);
        serve(Target);
        const qint64 FreeBefore = QStorageInfo(Volume.path()).bytesAvailable();

        auto pPackage = std::make_shared<TPackage>(0, QJsonObject{{"name", "Regular"}}, m_Server.url());
        TPackageInstallation Installation(pPackage, m_pHelper);
        Installation.setInstallationDirectory(QDir(Volume.path()));
        QSignalSpy Finished(&Installation, &TPackageInstallation::downloadFinished);
        Installation.startRequiredChangesComputation(configuration("2", Target, m_Server.url()),
                                                     configuration("1", Installed, m_Server.url()), false);
        QVERIFY(Finished.wait(20000));
        QVERIFY(!Installation.success());
        QCOMPARE(Installation.finishReason(), EPackageDownloaderError::NotEnoughDiskSpace);
        QCOMPARE(Installation.requiredDiskSpace(), quint64(2 * Big.size() - Obsolete.size()));
        QCOMPARE(Installation.freeDiskSpace(), FreeBefore);
        QCOMPARE(m_Server.requestCount(), 0);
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
        const TFiles Target{{"a.bin", content(300 * 1024, 'a')}, {"data/b.bin", content(200 * 1024, 'b')}};
        serve(Target);
        auto pPackage = std::make_shared<TPackage>(0, QJsonObject{{"name", "Regular"}}, m_Server.url());
        TPackageInstallation Installation(pPackage, m_pHelper);
        Installation.setInstallationDirectory(QDir(Volume.path()));
        QSignalSpy Finished(&Installation, &TPackageInstallation::downloadFinished);
        Installation.startRequiredChangesComputation(configuration("1", Target, m_Server.url()),
                                                     TPackageConfigurationReader(), false);
        QVERIFY(Finished.wait(20000));
        QVERIFY(Installation.success());
        QCOMPARE(Installation.requiredDiskSpace(), quint64(500 * 1024 + 300 * 1024));
        for (auto It = Target.begin(); It != Target.end(); ++It)
        {
            QFile File(Volume.path(It.key()));
            QVERIFY(File.open(QIODevice::ReadOnly));
            QCOMPARE(File.readAll(), It.value());
        }
    }

    // The free space of a directory not made yet is that of its nearest existing parent.
    void freeSpaceOfMissingDirectory()
    {
        QTemporaryDir Directory;
        const qint64 Free = TInstallationPlan::freeSpaceFor(Directory.filePath("not/yet/there"));
        QVERIFY(Free > 0);
        QVERIFY(qAbs(Free - QStorageInfo(Directory.path()).bytesAvailable()) < 64 * 1024 * 1024);
    }

private:
    void serve(const TFiles& Files)
    {
        for (auto It = Files.begin(); It != Files.end(); ++It)
            m_Server.serveData("/blobs/" + QString::fromLatin1(shared::TSha256::hash(It.value()).toHex()),
                               It.value());
    }

    QTemporaryDir m_AppDir;
    std::shared_ptr<TLauncherFilesystemHelper> m_pHelper;
    TTestHttpServer m_Server;
};

QTEST_GUILESS_MAIN(TestInstallationDiskSpace)
#include "tst_installationdiskspace.moc"
