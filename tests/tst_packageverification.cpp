/*
 * Runs VerifyPackage over real files in a temporary directory. Its entries come from generated
 * JSON passed through TPackageConfigurationReader, so sizes and hashes are parsed as the launcher
 * parses them. A message handler installed for the whole run captures every log line, and init
 * clears it before each test function and data row, so each test counts only its own messages. The
 * cases cover passing and failing packages, progress reports, stopping after a failure, an invalid
 * configuration, an exception from the filesystem helper, and a call made from the global pool's
 * only thread.
 */
#include "launcher/engine/launcherfilesystemhelper.h"
#include "launcher/engine/packageconfigurationreader.h"
#include "launcher/engine/packageverification.h"
#include "shared/sha256.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <QtTest>

#include <stdexcept>

using namespace orvik::launcher;

namespace
{

constexpr qint64 MiB = 1024 * 1024;

// Byte i is Seed + 31·i + (i >> 9) truncated to char, so Seed 2 gives 2, 33, 64 for the first
// three bytes. Equal-sized contents with different seeds differ in every byte, which the "wrong"
// case relies on.
QByteArray content(qint64 Size, char Seed)
{
    QByteArray Data(int(Size), Qt::Uninitialized);
    for (qint64 i = 0; i < Size; ++i)
        Data[int(i)] = char(Seed + i * 31 + (i >> 9));
    return Data;
}

// A package document of whole files, read with the real reader. Size overrides the size the
// configuration gives a file (-1: its real size).
struct TSampleFile
{
    QString m_LocalFile;
    QByteArray m_Content;
    qint64 m_ConfiguredSize = -1;
};

// Hashes are always taken of the real content, so overriding the size alone leaves the hash
// matching; qFatal stops the whole run if the reader refuses the document.
TFileInPackageVector configurationFiles(const QList<TSampleFile>& Files)
{
    QJsonArray Entries;
    for (const TSampleFile& File : Files)
        Entries.append(QJsonObject{
            {"localfile", File.m_LocalFile},
            {"url", "files/" + File.m_LocalFile + ".lzma"},
            {"unpackedsize",
             double(File.m_ConfiguredSize >= 0 ? File.m_ConfiguredSize : File.m_Content.size())},
            {"unpackedhash", QString::fromLatin1(shared::TSha256::hash(File.m_Content).toHex())}});
    const QUrl Base("https://cdn.example.com/vestra/");
    const TPackageConfigurationReader Reader(QJsonDocument(QJsonObject{{"files", Entries}}).toJson(),
                                             QByteArray(), Base, Base);
    if (!Reader.isValid())
        qFatal("test configuration refused: %s", qPrintable(Reader.errorText()));
    return Reader.files();
}

// Parent directories are made first for nested entries such as data/sub/c.bin; a failed open or
// short write stops the run.
void writeFile(const QString& Path, const QByteArray& Data)
{
    QDir().mkpath(QFileInfo(Path).absolutePath());
    QFile File(Path);
    if (!File.open(QIODevice::WriteOnly | QIODevice::Truncate) || File.write(Data) != Data.size())
        qFatal("cannot write %s", qPrintable(Path));
}

// Swaps in a handler that stores messages instead of printing them, and restores the previous
// handler on destruction. The storage is static because the handler is a plain function pointer,
// and the mutex guards messages logged from other threads.
class TLogCapture
{
public:
    TLogCapture() { m_Previous = qInstallMessageHandler(&TLogCapture::handle); }
    ~TLogCapture() { qInstallMessageHandler(m_Previous); }
    static QStringList lines()
    {
        QMutexLocker Lock(&s_Mutex);
        return s_Lines;
    }
    // Counts stored lines containing Text, case-sensitively.
    static int count(const QString& Text) { return lines().filter(Text).size(); }
    static void clear()
    {
        QMutexLocker Lock(&s_Mutex);
        s_Lines.clear();
    }

private:
    static void handle(QtMsgType, const QMessageLogContext&, const QString& Message)
    {
        QMutexLocker Lock(&s_Mutex);
        s_Lines.append(Message);
    }
    QtMessageHandler m_Previous;
    static QMutex s_Mutex;
    static QStringList s_Lines;
};
QMutex TLogCapture::s_Mutex;
QStringList TLogCapture::s_Lines;

// Throws from every path resolution, so the way VerifyPackage handles a helper's exception can be
// observed; for the single entry the text is "cannot resolve a.bin".
class TThrowingFilesystemHelper : public TLauncherFilesystemHelper
{
public:
    using TLauncherFilesystemHelper::TLauncherFilesystemHelper;
    QString resolvePathInsideDirectory(const QString&, const QString& RelativePath) const override
    {
        throw std::runtime_error(("cannot resolve " + RelativePath).toStdString());
    }
};

} // namespace

class TestPackageVerification : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { m_pLog = std::make_unique<TLogCapture>(); }
    void cleanupTestCase() { m_pLog.reset(); }
    // Runs before every test function and every data row, so counts never include an earlier row's
    // lines.
    void init() { TLogCapture::clear(); }

    void verifies_data();
    void verifies();
    void progressInBlocksUpToTheTotal();
    void failureStopsTakingFiles();
    void invalidConfigurationFails();
    void exceptionIsLoggedAndPassedOn();
    void runsFromAPoolThread();

private:
    std::unique_ptr<TLogCapture> m_pLog;
};

void TestPackageVerification::verifies_data()
{
    QTest::addColumn<QString>("Case");
    QTest::addColumn<bool>("Expected");
    QTest::newRow("all files right") << "right" << true;
    QTest::newRow("right hash, other configured size") << "other size" << true;
    QTest::newRow("one file with another hash") << "wrong" << false;
    QTest::newRow("one file missing") << "missing" << false;
    QTest::newRow("a directory in place of a file") << "directory" << false;
    QTest::newRow("empty list") << "empty" << true;
}

void TestPackageVerification::verifies()
{
    QFETCH(QString, Case);
    QFETCH(bool, Expected);
    QTemporaryDir Dir;
    QList<TSampleFile> Files{{"a.bin", content(1000, 1)},
                             {"data/b.bin", content(3 * MiB + 5, 2)},
                             {"data/sub/c.bin", content(0, 3)},
                             {"z.bin", content(70000, 4)}};
    for (const TSampleFile& File : Files)
        writeFile(Dir.filePath(File.m_LocalFile), File.m_Content);
    // Changes come after the correct files are written. "other size" alters only the configuration
    // and still passes, so a configured size that differs from the file is not a failure. "wrong"
    // keeps b.bin's length and changes only its bytes and hash.
    if (Case == "other size")
        Files[1].m_ConfiguredSize = 12;
    else if (Case == "wrong")
        writeFile(Dir.filePath("data/b.bin"), content(3 * MiB + 5, 9));
    else if (Case == "missing")
        QFile::remove(Dir.filePath("z.bin"));
    else if (Case == "directory")
    {
        QFile::remove(Dir.filePath("a.bin"));
        QDir().mkpath(Dir.filePath("a.bin"));
    }
    else if (Case == "empty")
        Files.clear();

    const bool Result = VerifyPackage(
        QDir(Dir.path()), std::make_shared<TLauncherFilesystemHelper>(Dir.path()), configurationFiles(Files));
    QCOMPARE(Result, Expected);
    // Each call logs one summary line whatever the outcome, and on success one " successfully"
    // line per file, none for the empty list.
    QCOMPARE(TLogCapture::count("VerifyPackage: "), 1);
    if (Case == "wrong")
        QCOMPARE(TLogCapture::lines().filter("verification of file ").filter(" failed").size(), 1);
    if (Expected)
        QCOMPARE(TLogCapture::count(" successfully"), Files.size());
}

void TestPackageVerification::progressInBlocksUpToTheTotal()
{
    // 25 MiB read in 10 MiB blocks: three reports for that file, the last one at the total,
    // which is the configured size even where it differs from the file's.
    QTemporaryDir Dir;
    QList<TSampleFile> Files{{"big.pak", content(25 * MiB, 5)}, {"small.txt", content(100, 6), 150}};
    for (const TSampleFile& File : Files)
        writeFile(Dir.filePath(File.m_LocalFile), File.m_Content);
    std::vector<std::pair<TFileSize, TFileSize>> Reports;
    QVERIFY(VerifyPackage(QDir(Dir.path()), std::make_shared<TLauncherFilesystemHelper>(Dir.path()),
                          configurationFiles(Files),
                          [&](TFileSize Done, TFileSize Total) { Reports.emplace_back(Done, Total); }));
    // If big.pak is read first, the reports are 10, 20 and 25 MiB, then 25 MiB + 100. Done counts
    // bytes read, so it ends 50 below Total, which is the sum of the configured sizes.
    QCOMPARE(Reports.size(), std::size_t(4));
    TFileSize Previous = 0;
    for (const auto& Report : Reports)
    {
        QCOMPARE(Report.second, TFileSize(25 * MiB + 150));
        QVERIFY(Report.first > Previous);
        Previous = Report.first;
    }
    QCOMPARE(Reports.back().first, TFileSize(25 * MiB + 100));
}

void TestPackageVerification::failureStopsTakingFiles()
{
    // The first file in path order is missing; the workers stop taking files once that is known,
    // so far fewer than all the others are read.
    QTemporaryDir Dir;
    // "000-missing.bin" sorts before every "fileNNN.bin" name and gets an entry but no file; the
    // 60 others are 1 MiB each, and the check below allows fewer than half of them to report
    // success.
    QList<TSampleFile> Files{{"000-missing.bin", content(10, 1)}};
    for (int i = 0; i < 60; ++i)
        Files.append({QString("file%1.bin").arg(i, 3, 10, QChar('0')), content(MiB, char(i))});
    for (int i = 1; i < Files.size(); ++i)
        writeFile(Dir.filePath(Files[i].m_LocalFile), Files[i].m_Content);
    QVERIFY(!VerifyPackage(QDir(Dir.path()), std::make_shared<TLauncherFilesystemHelper>(Dir.path()),
                           configurationFiles(Files)));
    QVERIFY2(TLogCapture::count(" successfully") < 30,
             qPrintable(QString::number(TLogCapture::count(" successfully"))));
}

void TestPackageVerification::invalidConfigurationFails()
{
    // An unreadable configuration lists no files; it must not pass as an empty, verified package.
    QTemporaryDir Dir;
    const auto pHelper = std::make_shared<TLauncherFilesystemHelper>(Dir.path());
    const QUrl Base("https://cdn.example.com/vestra/");
    // This overload takes the reader itself, so it can see that parsing failed instead of
    // receiving an empty list.
    const TPackageConfigurationReader Broken("{\"files\": [", QByteArray(), Base, Base);
    QVERIFY(!Broken.isValid());
    QVERIFY(!VerifyPackage(QDir(Dir.path()), pHelper, Broken));
    QCOMPARE(TLogCapture::count("invalid package configuration"), 1);
    const TPackageConfigurationReader Empty("{}", QByteArray(), Base, Base);
    QVERIFY(VerifyPackage(QDir(Dir.path()), pHelper, Empty));
}

void TestPackageVerification::exceptionIsLoggedAndPassedOn()
{
    QTemporaryDir Dir;
    const QList<TSampleFile> Files{{"a.bin", content(10, 1)}};
    writeFile(Dir.filePath("a.bin"), Files[0].m_Content);
    try
    {
        VerifyPackage(QDir(Dir.path()), std::make_shared<TThrowingFilesystemHelper>(Dir.path()),
                      configurationFiles(Files));
        // Reached only if the call returned; QFAIL ends the test without throwing, so the catch
        // below does not see it.
        QFAIL("the exception was swallowed");
    }
    catch (const std::runtime_error& Error)
    {
        QCOMPARE(QString(Error.what()), QString("cannot resolve a.bin"));
    }
    QCOMPARE(TLogCapture::count("verification of files crashed. exception: "), 1);
}

void TestPackageVerification::runsFromAPoolThread()
{
    // As the installation runs it: on the global pool, which its own workers share.
    QTemporaryDir Dir;
    QList<TSampleFile> Files;
    for (int i = 0; i < 10; ++i)
        Files.append({QString("f%1").arg(i), content(100000 + i, char(i))});
    for (const TSampleFile& File : Files)
        writeFile(Dir.filePath(File.m_LocalFile), File.m_Content);
    const TFileInPackageVector Entries = configurationFiles(Files);
    QThreadPool* pPool = QThreadPool::globalInstance();
    const int Previous = pPool->maxThreadCount();
    // The VerifyPackage call takes the pool's only thread and must still finish, which it could
    // not if it waited for work queued behind itself in the same pool.
    pPool->setMaxThreadCount(1);
    // Restores the previous limit even when a check fails and the function returns early.
    const auto Restore = qScopeGuard([&] { pPool->setMaxThreadCount(Previous); });
    QFuture<bool> Future = QtConcurrent::run(
        pPool,
        [&]
        {
            return VerifyPackage(QDir(Dir.path()), std::make_shared<TLauncherFilesystemHelper>(Dir.path()),
                                 Entries);
        });
    // Polls with event processing for up to 20 seconds, so a call that never finishes fails the
    // check.
    QTRY_VERIFY_WITH_TIMEOUT(Future.isFinished(), 20000);
    QVERIFY(Future.result());
}

QTEST_GUILESS_MAIN(TestPackageVerification)
#include "tst_packageverification.moc"
