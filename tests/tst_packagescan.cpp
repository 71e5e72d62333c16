/*
 * Tests the package scan, which compares the files of a directory with a target package
 * configuration, and optionally the installed one, to produce files to download with their needed
 * chunk indices and files to delete. A builder writes configuration documents and loads them
 * through the real reader. Deterministic pseudo-random content lets every case rebuild what it
 * expects. After a scan, checkFile verifies that every chunk not listed as needed already sits at
 * its target offset. Cases cover the scan's own chunker against the content-defined chunker,
 * fast-scan relocation inside a file from installed chunk lists, reuse found by chunking content,
 * whole files, deletions, invalid configurations, progress reports, running from a one-thread
 * pool, worker exceptions, and failing chunk moves. Log output is captured so reuse messages can
 * be counted.
 */
#include "launcher/engine/contentdefinedchunker.h"
#include "launcher/engine/launcherfilesystemhelper.h"
#include "launcher/engine/packageconfigurationreader.h"
#include "launcher/engine/packagescan.h"
#include "launcher/engine/packagescanchunker.h"
#include "shared/sha256.h"

#include <QBuffer>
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

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <tuple>

using namespace orvik::launcher;

namespace
{

constexpr qint64 KiB = 1024;
constexpr qint64 MiB = 1024 * KiB;

// Same Size and Seed always give the same bytes, so tests rebuild expected content instead of
// storing it. Each step yields 8 bytes, and the last memcpy copies only Size - i of them: 1000
// bytes are 125 full words, while 1001 bytes end with a single byte.
QByteArray randomBytes(qint64 Size, quint64 Seed)
{
    QByteArray Data(int(Size), Qt::Uninitialized);
    // The seed is scrambled first: plain seeds would give streams that are shifts of each other.
    quint64 State = (Seed + 1) * 0xD1B54A32D192ED03ull;
    State ^= State >> 29;
    for (qint64 i = 0; i < Size; i += 8)
    {
        quint64 Z = (State += 0x9E3779B97F4A7C15ull);
        Z = (Z ^ (Z >> 30)) * 0xBF58476D1CE4E5B9ull;
        Z = (Z ^ (Z >> 27)) * 0x94D049BB133111EBull;
        Z ^= Z >> 31;
        std::memcpy(Data.data() + i, &Z, std::size_t(std::min<qint64>(8, Size - i)));
    }
    return Data;
}

// Lowercase hex of the SHA-256, the form the configuration documents carry hashes in.
QString hexHash(const QByteArray& Content)
{
    return QString::fromLatin1(shared::TSha256::hash(Content).toHex());
}

// Writes package documents the way the publisher does and reads them with the real reader. A
// chunk's content decides its entry, so one content used twice is one chunk.
class TConfigurationBuilder
{
public:
    // Returns the index of Content's chunk entry, creating it on first use. The hash lookup keeps
    // entries unique, so pieces A, A, B produce entries 0 and 1 and indices 0, 0, 1. Packed size
    // equals unpacked size, and the packed hash is taken over "packed" plus the content, so packed
    // and unpacked hashes always differ.
    int chunk(const QByteArray& Content)
    {
        const QString Hash = hexHash(Content);
        const auto Found = m_ChunkIndexByHash.constFind(Hash);
        if (Found != m_ChunkIndexByHash.constEnd())
            return *Found;
        m_Chunks.append(QJsonObject{{"url", "chunks/" + Hash + ".lzma"},
                                    {"packedsize", double(Content.size())},
                                    {"packedhash", hexHash("packed" + Content)},
                                    {"unpackedsize", double(Content.size())},
                                    {"unpackedhash", Hash}});
        m_ChunkIndexByHash.insert(Hash, m_Chunks.size() - 1);
        return m_Chunks.size() - 1;
    }

    // A file made of Pieces, optionally also published as one blob.
    void addChunkedFile(const QString& LocalFile, const QList<QByteArray>& Pieces, bool WithBlobUrl = false)
    {
        // Indices follow piece order, so Content is the concatenation of the pieces and its hash
        // becomes the file's unpackedhash.
        QJsonArray Indices;
        QByteArray Content;
        for (const QByteArray& Piece : Pieces)
        {
            Indices.append(chunk(Piece));
            Content += Piece;
        }
        QJsonObject File = fileObject(LocalFile, Content, WithBlobUrl);
        File.insert("chunks", Indices);
        m_Files.append(File);
    }

    // A file published as one blob; with a single chunk index it is still handled as a whole file.
    void addWholeFile(const QString& LocalFile, const QByteArray& Content, bool WithUrl = true,
                      bool AsSingleChunk = false)
    {
        QJsonObject File = fileObject(LocalFile, Content, WithUrl);
        // With AsSingleChunk the file lists one chunk index whose content is the whole file.
        if (AsSingleChunk)
            File.insert("chunks", QJsonArray{chunk(Content)});
        m_Files.append(File);
    }

    QByteArray document() const
    {
        // Every document declares version "1" and lists chunks before files.
        return QJsonDocument(QJsonObject{{"version", "1"}, {"chunks", m_Chunks}, {"files", m_Files}})
            .toJson();
    }

    TPackageConfigurationReader reader() const
    {
        const QUrl Base(QStringLiteral("https://cdn.example.com/vestra/"));
        // Both base URLs are the same, and chunk and file URLs in the scan's records are resolved
        // against it. A refused configuration aborts the whole run with qFatal, since no case can
        // proceed without a valid reader.
        TPackageConfigurationReader Reader(document(), QByteArray(), Base, Base);
        if (!Reader.isValid())
            qFatal("test configuration refused: %s", qPrintable(Reader.errorText()));
        return Reader;
    }

private:
    // Unpacked size and hash always describe Content. url, packedsize and packedhash are added
    // only with WithUrl, which decides whether the file can be downloaded as one blob.
    static QJsonObject fileObject(const QString& LocalFile, const QByteArray& Content, bool WithUrl)
    {
        QJsonObject File{{"localfile", LocalFile},
                         {"unpackedsize", double(Content.size())},
                         {"unpackedhash", hexHash(Content)}};
        if (WithUrl)
        {
            File.insert("url", "files/" + LocalFile + ".lzma");
            File.insert("packedsize", double(Content.size()));
            File.insert("packedhash", hexHash("packed" + Content));
        }
        return File;
    }

    QJsonArray m_Chunks;
    QHash<QString, int> m_ChunkIndexByHash;
    QJsonArray m_Files;
};

// Creates missing parent directories and truncates existing content, so a path reused across
// rounds never keeps old bytes. Any failure aborts the run.
void writeFile(const QString& Path, const QByteArray& Content)
{
    QDir().mkpath(QFileInfo(Path).absolutePath());
    QFile File(Path);
    if (!File.open(QIODevice::WriteOnly | QIODevice::Truncate) || File.write(Content) != Content.size())
        qFatal("cannot write %s", qPrintable(Path));
}

QByteArray readFile(const QString& Path)
{
    QFile File(Path);
    // A missing or unreadable file reads as empty; callers check existence separately where that
    // matters.
    return File.open(QIODevice::ReadOnly) ? File.readAll() : QByteArray();
}

struct TScanResult
{
    TPackageDifference m_Difference;
    // Every (done, total) pair the scan reported, in report order.
    std::vector<std::pair<TFileSize, TFileSize>> m_Progress;
};

TScanResult runScan(const QString& Directory, const TPackageConfigurationReader& Target,
                    const TPackageConfigurationReader& Installed, bool FastScan,
                    const QString& TemporaryDirectory = QString())
{
    TScanResult Result;
    // The progress lambda captures Result by reference and is called only during Scan.run, before
    // Result is returned.
    TPackageScan Scan(QDir(Directory), std::make_shared<TLauncherFilesystemHelper>(Directory), Target,
                      Installed, FastScan,
                      [&](TFileSize Done, TFileSize Total) { Result.m_Progress.emplace_back(Done, Total); });
    Scan.setTemporaryDirectory(TemporaryDirectory);
    Result.m_Difference = Scan.run();
    return Result;
}

const TFileToDownload* findRecord(const TPackageDifference& Difference, const QString& LocalFile)
{
    // A null result means the scan lists nothing for LocalFile, which the tests read as "needs no
    // download".
    for (const TFileToDownload& File : Difference.m_FilesToDownload)
        if (File.m_LocalFile == LocalFile)
            return &File;
    return nullptr;
}

// 0 to Count - 1: the needed list of a file that reuses nothing.
std::vector<qint32> allIndices(int Count)
{
    std::vector<qint32> Indices;
    for (int i = 0; i < Count; ++i)
        Indices.push_back(i);
    return Indices;
}

// The chunks of Pieces that are nowhere among the pieces the file on disk consists of: exactly
// what a scan must leave to the download.
std::vector<qint32> expectedNeeded(const QList<QByteArray>& Pieces, const QList<QByteArray>& OnDisk)
{
    // Matching is by content alone, so a piece the target needs twice is present if it occurs
    // anywhere on disk. For example, installed AB and target AAB give an empty list.
    std::set<QByteArray> Present(OnDisk.begin(), OnDisk.end());
    std::vector<qint32> Needed;
    for (int i = 0; i < Pieces.size(); ++i)
        if (!Present.count(Pieces[i]))
            Needed.push_back(i);
    return Needed;
}

// What the chunker makes of Content: the pieces a scan of it sees.
QList<QByteArray> chunkerPieces(const QByteArray& Content)
{
    // QBuffer needs a modifiable array, hence the copy; the returned pieces joined again equal
    // Content.
    QByteArray Copy = Content;
    QBuffer Buffer(&Copy);
    Buffer.open(QIODevice::ReadOnly);
    QList<QByteArray> Pieces;
    TContentDefinedChunker().splitIntoContentChunks(Buffer, [&](const char* pPiece, std::size_t Length)
                                                    { Pieces.append(QByteArray(pPiece, int(Length))); });
    return Pieces;
}

// After a scan the file is complete when it needs nothing; otherwise every chunk it does not
// list as needed is at its place, and the file is no longer than the finished one.
void checkFile(const QString& Path, const QList<QByteArray>& Pieces, const TFileToDownload* pRecord)
{
    const QByteArray OnDisk = readFile(Path);
    QByteArray Expected;
    for (const QByteArray& Piece : Pieces)
        Expected += Piece;
    // No record means nothing needed, so the disk file must equal the finished file byte for byte.
    if (!pRecord)
    {
        QCOMPARE(OnDisk.size(), Expected.size());
        QVERIFY(OnDisk == Expected);
        return;
    }
    // The record describes the finished file, while the file on disk may still be shorter.
    QVERIFY(OnDisk.size() <= Expected.size());
    QCOMPARE(pRecord->m_UnpackedSize, quint64(Expected.size()));
    QCOMPARE(pRecord->m_UnpackedHash, shared::TSha256::hash(Expected));
    // Offset is the sum of the sizes of the preceding pieces. With pieces A, B, C of 300, 511 and
    // 722 bytes, piece 2 starts at 811. Needed pieces are skipped because their bytes may be
    // anything, and a non-needed piece past the end of the disk file compares short and fails.
    int Offset = 0;
    for (int i = 0; i < Pieces.size(); ++i)
    {
        const bool Needed =
            std::find(pRecord->m_NeededChunkIndices.begin(), pRecord->m_NeededChunkIndices.end(), i) !=
            pRecord->m_NeededChunkIndices.end();
        if (!Needed)
            QVERIFY2(OnDisk.mid(Offset, Pieces[i].size()) == Pieces[i],
                     qPrintable(QString("chunk %1").arg(i)));
        Offset += Pieces[i].size();
    }
}

// Small chunks named by letters; X and Y have the same size.
QByteArray letterChunk(QChar Letter)
{
    const int Index = Letter.unicode() - 'A';
    // A is 300 bytes and each later letter is 211 bytes more: B 511, C 722, N 3043. X and Y are
    // both 1000 bytes, so swapping them keeps every offset. The seed depends only on the letter,
    // so one letter always yields the same content.
    const int Size = (Letter == 'X' || Letter == 'Y') ? 1000 : 300 + 211 * Index;
    return randomBytes(Size, 1000 + quint64(Index));
}

QList<QByteArray> letterPieces(const QString& Letters)
{
    QList<QByteArray> Pieces;
    for (const QChar Letter : Letters)
        Pieces.append(letterChunk(Letter));
    return Pieces;
}

QByteArray joined(const QList<QByteArray>& Pieces)
{
    QByteArray Content;
    for (const QByteArray& Piece : Pieces)
        Content += Piece;
    return Content;
}

// A tmpfs of a few pages, to make writes fail for lack of space; unmounted when done.
class TSmallFilesystem
{
public:
    TSmallFilesystem(const QString& Path, qint64 Size) : m_Path(Path)
    {
        QDir().mkpath(Path);
        const QByteArray Options = "size=" + QByteArray::number(Size);
        // Mounting needs privileges. On failure m_Mounted stays false, and m_Error carries the
        // errno text, which means something only in that case.
        m_Mounted =
            ::mount("tmpfs", QFile::encodeName(Path).constData(), "tmpfs", 0, Options.constData()) == 0;
        m_Error = QString::fromLocal8Bit(std::strerror(errno));
    }
    ~TSmallFilesystem()
    {
        // MNT_DETACH detaches the mount at once even if files there are still open.
        if (m_Mounted)
            ::umount2(QFile::encodeName(m_Path).constData(), MNT_DETACH);
    }
    bool isMounted() const { return m_Mounted; }
    const QString& error() const { return m_Error; }

    // Takes every page left.
    void fill() const
    {
        QFile Filler(m_Path + "/filler");
        // Unbuffered, so each 4096-byte write reaches the filesystem and the first short write
        // marks it full. The filler file stays until the mount goes away.
        Filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
        const QByteArray Page(4096, 'f');
        while (Filler.write(Page) == Page.size())
        {
        }
    }

private:
    QString m_Path;
    bool m_Mounted = false;
    QString m_Error;
};

// Sets or clears the immutable attribute, which keeps even root from opening a file for writing.
bool setImmutable(const QString& Path, bool Immutable)
{
    // A read-only descriptor suffices for the flag ioctls, and it is closed on both outcomes.
    // False is returned when the filesystem lacks the flags or the call is refused, and
    // relocationFailures then skips its case.
    const int Descriptor = ::open(QFile::encodeName(Path).constData(), O_RDONLY);
    if (Descriptor < 0)
        return false;
    int Flags = 0;
    bool Done = ::ioctl(Descriptor, FS_IOC_GETFLAGS, &Flags) == 0;
    if (Done)
    {
        Flags = Immutable ? (Flags | FS_IMMUTABLE_FL) : (Flags & ~FS_IMMUTABLE_FL);
        Done = ::ioctl(Descriptor, FS_IOC_SETFLAGS, &Flags) == 0;
    }
    ::close(Descriptor);
    return Done;
}

// A helper whose existence checks fail like a disk that went away, from a worker thread.
class TFailingFilesystemHelper : public TLauncherFilesystemHelper
{
public:
    using TLauncherFilesystemHelper::TLauncherFilesystemHelper;
    bool fileExists(const QString& Path) const override
    {
        // Every existence check throws, so the scan cannot get past its first file;
        // workerExceptionKeepsItsText expects this exact text at the caller of run.
        throw std::runtime_error(("device gone: " + Path).toStdString());
    }
};

// Keeps the log of the scan quiet and countable.
class TLogCapture
{
public:
    // Installs the handler for the whole process and restores the previous one on destruction.
    // Lines are static so that handle, a plain function pointer, can reach them, and the mutex
    // covers scan threads logging at the same time.
    TLogCapture() { m_Previous = qInstallMessageHandler(&TLogCapture::handle); }
    ~TLogCapture() { qInstallMessageHandler(m_Previous); }
    static int count(const QString& Text)
    {
        QMutexLocker Lock(&s_Mutex);
        return int(std::count_if(s_Lines.begin(), s_Lines.end(),
                                 [&](const QString& Line) { return Line.contains(Text); }));
    }
    static void clear()
    {
        QMutexLocker Lock(&s_Mutex);
        s_Lines.clear();
    }

private:
    // Every message type is kept and none is passed on, so test output stays quiet.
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

} // namespace

class TestPackageScan : public QObject
{
    Q_OBJECT

private slots:
    // One capture serves the whole test case. init clears it before each test function and each
    // data row, so counts belong to one row.
    void initTestCase() { m_pLog = std::make_unique<TLogCapture>(); }
    void cleanupTestCase() { m_pLog.reset(); }
    void init() { TLogCapture::clear(); }

    void scanChunkerCutsLikeTheChunker_data();
    void scanChunkerCutsLikeTheChunker();
    void scanChunkerConfirmsExpectedPieces_data();
    void scanChunkerConfirmsExpectedPieces();
    void fastScanRelocates_data();
    void fastScanRelocates();
    void fastScanRandomLayouts();
    void fastScanDistrustsAFileOfAnotherSize_data();
    void fastScanDistrustsAFileOfAnotherSize();
    void chunkedFileFromContent_data();
    void chunkedFileFromContent();
    void wholeFiles_data();
    void wholeFiles();
    void deletionsAndEmptyTarget();
    void invalidConfigurations();
    void progressCountsEveryExistingByte();
    void runsFromAPoolThreadOfASingleThreadPool();
    void workerExceptionKeepsItsText();
    void relocationFailures_data();
    void relocationFailures();

private:
    std::unique_ptr<TLogCapture> m_pLog;
};

// Rows probe the edges their names give: a missing and an empty file, one byte past the minimum
// piece size, all-zero content where only the maximum size forces cuts, a file of exactly one
// read, and one larger than the scan's buffer.
void TestPackageScan::scanChunkerCutsLikeTheChunker_data()
{
    QTest::addColumn<QString>("Content");
    QTest::addColumn<qint64>("Size");
    QTest::newRow("missing") << QString("missing") << qint64(0);
    QTest::newRow("empty") << QString("random") << qint64(0);
    QTest::newRow("small") << QString("random") << qint64(1000);
    QTest::newRow("minimum size and one byte") << QString("random") << 4 * MiB + 1;
    QTest::newRow("zero bytes, maximum-size pieces") << QString("zero") << 20 * MiB;
    QTest::newRow("random, several pieces") << QString("random") << 40 * MiB + 3;
    QTest::newRow("exactly one read") << QString("zero") << 128 * MiB;
    QTest::newRow("more than the buffer") << QString("random") << 150 * MiB;
}

void TestPackageScan::scanChunkerCutsLikeTheChunker()
{
    // The scan cuts with its own buffer, kept from file to file; the pieces must be the
    // chunker's to the byte, whatever the previous file left in that buffer.
    QFETCH(QString, Content);
    QFETCH(qint64, Size);
    static const TContentDefinedChunker Chunker;
    // Both objects are static, so the scan chunker's buffer carries over from one data row to the
    // next.
    static TPackageScanChunker ScanChunker(Chunker);
    QTemporaryDir Dir;
    const QString Path = Dir.filePath("file.bin");
    // The seed is the size, so each random row has its own content. For "missing" no file is
    // written, and both chunkers must report failure.
    if (Content != "missing")
        writeFile(Path, Content == "zero" ? QByteArray(int(Size), '\0') : randomBytes(Size, quint64(Size)));
    using TPiece = std::tuple<quint64, quint64, QByteArray>;
    std::vector<TPiece> Expected, Actual;
    const bool Opened =
        Chunker.hashContentChunks(Path, [&](const TContentDefinedChunker::TChunk& Piece)
                                  { Expected.emplace_back(Piece.Offset, Piece.Size, Piece.Sha256); });
    // The return values must match as well: each tells whether the file could be opened.
    QCOMPARE(ScanChunker.hashContentChunks(Path, [&](const TContentDefinedChunker::TChunk& Piece)
                                           { Actual.emplace_back(Piece.Offset, Piece.Size, Piece.Sha256); }),
             Opened);
    QCOMPARE(Opened, Content != "missing");
    QCOMPARE(Actual.size(), Expected.size());
    QVERIFY(Actual == Expected);
}

namespace
{

// Replaces Removed bytes at At by Inserted. Removed 0 is a pure insertion, and (Data, 10, 1, "x")
// overwrites byte 10.
QByteArray spliced(const QByteArray& Data, qint64 At, qint64 Removed, const QByteArray& Inserted)
{
    return Data.left(int(At)) + Inserted + Data.mid(int(At + Removed));
}

// Turns the chunker's pieces of Data into the expected list the scan chunker takes. Only unpacked
// size and hash are set, so positions follow from order alone.
std::vector<TPackedBlobInfo> piecesOf(const TContentDefinedChunker& Chunker, const QByteArray& Data)
{
    QBuffer Buffer;
    Buffer.setData(Data);
    Buffer.open(QIODevice::ReadOnly);
    std::vector<TPackedBlobInfo> Pieces;
    Chunker.hashContentChunks(Buffer,
                              [&](const TContentDefinedChunker::TChunk& Piece)
                              {
                                  TPackedBlobInfo Chunk;
                                  Chunk.m_UnpackedSize = Piece.Size;
                                  Chunk.m_UnpackedHash = Piece.Sha256;
                                  Pieces.push_back(Chunk);
                              });
    return Pieces;
}

} // namespace

void TestPackageScan::scanChunkerConfirmsExpectedPieces_data()
{
    // The file on disk is always Disk; the target configuration's pieces are those of the second
    // column, or hostile ones. Whatever the target says, the pieces fed to the scan must be the
    // chunker's pieces of the disk file, to the byte.
    QTest::addColumn<QByteArray>("Disk");
    QTest::addColumn<QByteArray>("Target");
    QTest::addColumn<QString>("Hostile");
    QTest::addColumn<bool>("Confirms");
    // Base is a little over 70 MiB, so it spans several pieces. A change at 33 MiB disturbs only
    // the pieces around it, and the pieces on either side can still be confirmed.
    const QByteArray Base = randomBytes(70 * MiB + 12345, 7);
    QTest::newRow("unchanged") << Base << Base << QString() << true;
    QTest::newRow("one byte changed in the middle")
        << Base << spliced(Base, 33 * MiB, 1, "x") << QString() << true;
    QTest::newRow("bytes inserted in the middle")
        << Base << spliced(Base, 33 * MiB, 0, randomBytes(100000, 8)) << QString() << true;
    QTest::newRow("first bytes changed") << Base << spliced(Base, 10, 1, "x") << QString() << true;
    QTest::newRow("disk longer than the target") << Base << Base.left(int(50 * MiB)) << QString() << true;
    QTest::newRow("disk shorter than the target")
        << Base << Base + randomBytes(9 * MiB, 9) << QString() << true;
    QTest::newRow("unrelated target") << Base << randomBytes(70 * MiB, 10) << QString() << false;
    QTest::newRow("zero bytes, maximum-size pieces")
        << QByteArray(int(40 * MiB), '\0') << QByteArray(int(40 * MiB), '\0') << QString() << true;
    QTest::newRow("small file") << Base.left(1000) << Base.left(1000) << QString() << true;
    QTest::newRow("empty file") << QByteArray() << Base << QString() << false;
    // The hostile rows break one expected entry each: a zero-size entry inserted before piece 1
    // with piece 1's hash, a size that wraps any offset it is added to, or a hash one byte short.
    // The remaining entries still match the disk, so some bytes are confirmed.
    for (const char* pHostile : {"size zero", "size near 2^64", "hash too short"})
        QTest::newRow(pHostile) << Base << Base << QString(pHostile) << true;
    // Every later piece is then expected 100 bytes away from where the disk has it.
    QTest::newRow("short piece first") << Base << Base << QString("short piece first") << false;
}

void TestPackageScan::scanChunkerConfirmsExpectedPieces()
{
    QFETCH(QByteArray, Disk);
    QFETCH(QByteArray, Target);
    QFETCH(QString, Hostile);
    QFETCH(bool, Confirms);
    const TContentDefinedChunker Chunker;
    TPackageScanChunker ScanChunker(Chunker);
    QTemporaryDir Dir;
    const QString Path = Dir.filePath("file.bin");
    writeFile(Path, Disk);

    std::vector<TPackedBlobInfo> Expected = piecesOf(Chunker, Target);
    // The short first entry is 100 bytes whose hash truly matches the disk's first 100 bytes, so
    // it passes but shifts every later expectation.
    if (Hostile == "size zero")
        Expected.insert(Expected.begin() + 1, TPackedBlobInfo{QUrl(), 0, {}, 0, Expected[1].m_UnpackedHash, true});
    else if (Hostile == "size near 2^64")
        Expected[2].m_UnpackedSize = ~quint64(0) - 3;
    else if (Hostile == "short piece first")
        Expected.insert(Expected.begin(), TPackedBlobInfo{QUrl(), 0, {}, 100, shared::TSha256::hash(Disk.constData(), 100), true});
    else if (Hostile == "hash too short")
        Expected[0].m_UnpackedHash.chop(1);

    using TPiece = std::tuple<quint64, quint64, QByteArray>;
    std::vector<TPiece> Wanted, Actual;
    // Wanted comes from the plain chunker without expectations. The scan chunker's output must
    // equal it on every row, hostile or not.
    QVERIFY(Chunker.hashContentChunks(Path, [&](const TContentDefinedChunker::TChunk& Piece)
                                      { Wanted.emplace_back(Piece.Offset, Piece.Size, Piece.Sha256); }));
    QVERIFY(ScanChunker.hashContentChunks(Path, Expected, [&](const TContentDefinedChunker::TChunk& Piece)
                                          { Actual.emplace_back(Piece.Offset, Piece.Size, Piece.Sha256); }));
    QCOMPARE(Actual.size(), Wanted.size());
    QVERIFY(Actual == Wanted);
    // The point of confirming: the cut search is skipped wherever the target's pieces stand.
    QCOMPARE(ScanChunker.bytesConfirmed() > 0, Confirms);
}

void TestPackageScan::fastScanRelocates_data()
{
    // Letters name chunks from letterChunk. Installed is both the file on disk and the installed
    // configuration's list, and Target is the new layout. WithBlobUrl also publishes the target
    // file as one blob.
    QTest::addColumn<QString>("Installed");
    QTest::addColumn<QString>("Target");
    QTest::addColumn<bool>("WithBlobUrl");

    QTest::newRow("unchanged") << QString("ABC") << QString("ABC") << false;
    QTest::newRow("X Y Z to Y X Z, equal sizes") << QString("XYZ") << QString("YXZ") << false;
    QTest::newRow("swap of unequal sizes") << QString("ABC") << QString("BAC") << false;
    // ABC to NABC moves A, B and C up by N's 3043 bytes, and the file grows by the same amount.
    QTest::newRow("moves to higher offsets") << QString("ABC") << QString("NABC") << false;
    QTest::newRow("moves to lower offsets, then cut") << QString("NABC") << QString("ABC") << false;
    QTest::newRow("rotation") << QString("ABCD") << QString("DABC") << false;
    QTest::newRow("reversal") << QString("ABCDE") << QString("EDCBA") << false;
    QTest::newRow("new chunks between old ones") << QString("ABC") << QString("AXBYC") << false;
    QTest::newRow("chunk that occurs twice in the target") << QString("AB") << QString("AAB") << false;
    QTest::newRow("chunk that occurs twice on disk") << QString("AAB") << QString("BA") << false;
    QTest::newRow("duplicates on both sides") << QString("ABAB") << QString("BBAA") << false;
    QTest::newRow("chunk seen elsewhere first, then in place") << QString("XX") << QString("YX") << false;
    QTest::newRow("all in place, file longer") << QString("ABCD") << QString("AB") << false;
    QTest::newRow("no match, chunk by chunk") << QString("AB") << QString("CD") << false;
    QTest::newRow("no match, as one blob") << QString("AB") << QString("CD") << true;
}

void TestPackageScan::fastScanRelocates()
{
    QFETCH(QString, Installed);
    QFETCH(QString, Target);
    QFETCH(bool, WithBlobUrl);
    QTemporaryDir Dir;
    const QString Path = Dir.filePath("data/map.dat");
    const QList<QByteArray> InstalledPieces = letterPieces(Installed);
    const QList<QByteArray> TargetPieces = letterPieces(Target);
    writeFile(Path, joined(InstalledPieces));

    TConfigurationBuilder InstalledConfiguration;
    InstalledConfiguration.addChunkedFile("data/map.dat", InstalledPieces);
    TConfigurationBuilder TargetConfiguration;
    TargetConfiguration.addChunkedFile("data/map.dat", TargetPieces, WithBlobUrl);

    // Fast scan with an installed configuration: the letter chunks are far smaller than the
    // chunker's pieces, so reuse can only come from the installed chunk list of the disk file.
    const TScanResult Result =
        runScan(Dir.path(), TargetConfiguration.reader(), InstalledConfiguration.reader(), true);
    QVERIFY(Result.m_Difference.m_FilesToDelete.empty());
    const TFileToDownload* pRecord = findRecord(Result.m_Difference, "data/map.dat");
    const std::vector<qint32> Needed = expectedNeeded(TargetPieces, InstalledPieces);
    // When no target chunk exists on disk, the file is removed and comes back whole. With a blob
    // URL the record holds the single blob resolved against the base URL; otherwise it holds every
    // chunk, all needed.
    if (Needed.size() == std::size_t(TargetPieces.size()))
    {
        // Nothing reusable: the file is gone and comes back whole.
        QVERIFY(pRecord);
        QVERIFY(!QFile::exists(Path));
        if (WithBlobUrl)
        {
            QCOMPARE(pRecord->m_Chunks.size(), std::size_t(1));
            QCOMPARE(pRecord->m_Chunks[0].m_Url,
                     QUrl("https://cdn.example.com/vestra/files/data/map.dat.lzma"));
            QCOMPARE(pRecord->m_NeededChunkIndices, std::vector<qint32>{0});
        }
        else
        {
            QCOMPARE(pRecord->m_Chunks.size(), std::size_t(TargetPieces.size()));
            QCOMPARE(pRecord->m_NeededChunkIndices, allIndices(TargetPieces.size()));
        }
        return;
    }
    // XYZ to YXZ: X and Y trade places and Z stays, hence two wrong-position finds and one
    // correct-position find. The messages are matched in the spelling the scan logs.
    if (Installed == "XYZ")
    {
        QCOMPARE(TLogCapture::count("reuseable chunk on wrong position found "), 2);
        QCOMPARE(TLogCapture::count("reuseable chunk on correct position found "), 1);
    }
    if (Needed.empty())
        QVERIFY(!pRecord);
    else
    {
        QVERIFY(pRecord);
        QCOMPARE(pRecord->m_NeededChunkIndices, Needed);
        QCOMPARE(pRecord->m_Chunks.size(), std::size_t(TargetPieces.size()));
        // targetOffset(1) equals piece 0's size: where chunk 1 begins in the finished file.
        QCOMPARE(pRecord->targetOffset(1), quint64(TargetPieces[0].size()));
    }
    checkFile(Path, TargetPieces, pRecord);
}

void TestPackageScan::fastScanRandomLayouts()
{
    // Random reorderings, duplicates, insertions and removals of chunks of random sizes; every
    // layout must end with the reusable chunks at their place and the others listed.
    std::mt19937 Random(20240601);
    // The fixed seed makes every round reproducible, and a failure logs its round.
    QTemporaryDir Dir;
    const QString Path = Dir.filePath("big.pak");
    for (int Round = 0; Round < 150; ++Round)
    {
        QList<QByteArray> Pool;
        // Six pool pieces of 1 to 3000 bytes. Each side then draws 2 to 8 of them with repeats, so
        // shared, duplicated and missing pieces all occur often.
        for (int i = 0; i < 6; ++i)
            Pool.append(randomBytes(1 + Random() % 3000, quint64(Round) * 100 + quint64(i)));
        const auto pick = [&](int Minimum)
        {
            QList<QByteArray> Pieces;
            const int Count = Minimum + int(Random() % 7);
            for (int i = 0; i < Count; ++i)
                Pieces.append(Pool[int(Random() % quint32(Pool.size()))]);
            return Pieces;
        };
        const QList<QByteArray> InstalledPieces = pick(2);
        const QList<QByteArray> TargetPieces = pick(2);
        // The same path serves every round, and writeFile truncates, so no bytes survive from the
        // previous layout.
        writeFile(Path, joined(InstalledPieces));
        TConfigurationBuilder InstalledConfiguration;
        InstalledConfiguration.addChunkedFile("big.pak", InstalledPieces);
        TConfigurationBuilder TargetConfiguration;
        TargetConfiguration.addChunkedFile("big.pak", TargetPieces);

        const TScanResult Result =
            runScan(Dir.path(), TargetConfiguration.reader(), InstalledConfiguration.reader(), true);
        const TFileToDownload* pRecord = findRecord(Result.m_Difference, "big.pak");
        const std::vector<qint32> Needed = expectedNeeded(TargetPieces, InstalledPieces);
        // A null record stands for an empty needed list.
        QCOMPARE(pRecord ? pRecord->m_NeededChunkIndices : std::vector<qint32>(), Needed);
        if (Needed.size() == std::size_t(TargetPieces.size()))
            QVERIFY(!QFile::exists(Path));
        else
            checkFile(Path, TargetPieces, pRecord);
        if (QTest::currentTestFailed())
            qWarning("failed in round %d", Round);
    }
}

void TestPackageScan::fastScanDistrustsAFileOfAnotherSize_data()
{
    QTest::addColumn<QString>("Disk");
    QTest::newRow("missing file") << QString("");
    QTest::newRow("file cut short") << QString("AB");
    QTest::newRow("file grown") << QString("ABCD");
}

void TestPackageScan::fastScanDistrustsAFileOfAnotherSize()
{
    // The installed configuration says A B C; what is on disk differs in size, so it is read
    // instead of trusted. Small files are one piece for the chunker, which matches no chunk here.
    QFETCH(QString, Disk);
    QTemporaryDir Dir;
    const QString Path = Dir.filePath("data/map.dat");
    // An empty Disk means no file at all.
    if (!Disk.isEmpty())
        writeFile(Path, joined(letterPieces(Disk)));
    TConfigurationBuilder InstalledConfiguration;
    InstalledConfiguration.addChunkedFile("data/map.dat", letterPieces("ABC"));
    TConfigurationBuilder TargetConfiguration;
    TargetConfiguration.addChunkedFile("data/map.dat", letterPieces("CBA"));

    const TScanResult Result =
        runScan(Dir.path(), TargetConfiguration.reader(), InstalledConfiguration.reader(), true);
    const TFileToDownload* pRecord = findRecord(Result.m_Difference, "data/map.dat");
    QVERIFY(pRecord);
    // Although AB on disk holds the target's A and B, nothing is reused: the distrusted file is
    // chunked as a single piece, which matches no chunk.
    QCOMPARE(pRecord->m_NeededChunkIndices, allIndices(3));
    QVERIFY(!QFile::exists(Path));
}

void TestPackageScan::chunkedFileFromContent_data()
{
    // Files of tens of MiB, so that the chunker's 4 to 16 MiB pieces apply.
    QTest::addColumn<QString>("Change");
    QTest::addColumn<bool>("WithBlobUrl");
    QTest::newRow("unchanged") << QString("unchanged") << false;
    QTest::newRow("pieces swapped") << QString("swap") << false;
    QTest::newRow("data inserted at the front") << QString("insert") << false;
    QTest::newRow("a piece replaced") << QString("replace") << false;
    QTest::newRow("last piece replaced and file longer") << QString("longer") << false;
    QTest::newRow("no match, chunk by chunk") << QString("foreign") << false;
    QTest::newRow("no match, as one blob") << QString("foreign") << true;
    QTest::newRow("missing file") << QString("missing") << false;
}

void TestPackageScan::chunkedFileFromContent()
{
    QFETCH(QString, Change);
    QFETCH(bool, WithBlobUrl);
    // The 40 MiB content is chunked once and shared across rows. At least three pieces are needed
    // so that swap and replace leave later pieces untouched.
    static const QList<QByteArray> Pieces = chunkerPieces(randomBytes(40 * MiB, 7));
    QVERIFY(Pieces.size() >= 3);

    QByteArray Disk;
    // Each change leaves some pieces intact, in place or shifted. "foreign" shares none, and
    // "missing" leaves Disk empty and writes no file.
    if (Change == "unchanged")
        Disk = joined(Pieces);
    else if (Change == "swap")
        Disk = Pieces[1] + Pieces[0] + joined(Pieces.mid(2));
    else if (Change == "insert")
        Disk = randomBytes(MiB + 17, 8) + joined(Pieces);
    else if (Change == "replace")
        Disk = Pieces[0] + randomBytes(Pieces[1].size(), 9) + joined(Pieces.mid(2));
    else if (Change == "longer")
        Disk = joined(Pieces.mid(0, Pieces.size() - 1)) + randomBytes(Pieces.last().size() + 3 * MiB, 10);
    else if (Change == "foreign")
        Disk = randomBytes(20 * MiB, 11);

    QTemporaryDir Dir;
    const QString Path = Dir.filePath("data/world.pak");
    if (Change != "missing")
        writeFile(Path, Disk);
    TConfigurationBuilder TargetConfiguration;
    TargetConfiguration.addChunkedFile("data/world.pak", Pieces, WithBlobUrl);
    // There is no installed configuration and fast scan is off, so reuse can come only from
    // chunking the disk file. Expected needs are therefore computed from the chunker's pieces of
    // Disk.
    const TScanResult Result =
        runScan(Dir.path(), TargetConfiguration.reader(), TPackageConfigurationReader(), false);

    const TFileToDownload* pRecord = findRecord(Result.m_Difference, "data/world.pak");
    const std::vector<qint32> Needed = expectedNeeded(Pieces, chunkerPieces(Disk));
    if (Needed.size() == std::size_t(Pieces.size()))
    {
        QVERIFY(pRecord);
        QVERIFY(!QFile::exists(Path));
        QCOMPARE(pRecord->m_NeededChunkIndices, allIndices(int(pRecord->m_Chunks.size())));
        QCOMPARE(pRecord->m_Chunks.size(), WithBlobUrl ? std::size_t(1) : std::size_t(Pieces.size()));
        return;
    }
    QCOMPARE(pRecord ? pRecord->m_NeededChunkIndices : std::vector<qint32>(), Needed);
    checkFile(Path, Pieces, pRecord);
    // Unchanged content has every piece in place, so no relocation is logged.
    if (Change == "unchanged")
        QCOMPARE(TLogCapture::count("reuseable chunk on wrong position found"), 0);
    // After a swap both pieces exist on disk and are moved back, so nothing is downloaded.
    if (Change == "swap")
        QVERIFY(!pRecord);
}

void TestPackageScan::wholeFiles_data()
{
    // Columns: what stands at bin/client.exe, whether the entry lists one chunk index too, whether
    // it has a blob URL, and whether the disk file should be kept.
    QTest::addColumn<QString>("Disk");
    QTest::addColumn<bool>("AsSingleChunk");
    QTest::addColumn<bool>("WithUrl");
    QTest::addColumn<bool>("Reusable");

    QTest::newRow("matching") << QString("right") << false << true << true;
    QTest::newRow("right size, wrong hash") << QString("same size") << false << true << false;
    QTest::newRow("other size") << QString("other size") << false << true << false;
    QTest::newRow("missing") << QString("missing") << false << true << false;
    QTest::newRow("directory in its place") << QString("directory") << false << true << false;
    QTest::newRow("single chunk index, matching") << QString("right") << true << false << true;
    QTest::newRow("single chunk index, wrong, no blob URL") << QString("same size") << true << false << false;
}

void TestPackageScan::wholeFiles()
{
    QFETCH(QString, Disk);
    QFETCH(bool, AsSingleChunk);
    QFETCH(bool, WithUrl);
    QFETCH(bool, Reusable);
    const QByteArray Content = randomBytes(70000, 3);
    QTemporaryDir Dir;
    const QString Path = Dir.filePath("bin/client.exe");
    if (Disk == "right")
        writeFile(Path, Content);
    else if (Disk == "same size")
        writeFile(Path, randomBytes(Content.size(), 4));
    else if (Disk == "other size")
        writeFile(Path, Content + "x");
    else if (Disk == "directory")
        QVERIFY(QDir().mkpath(Path));
    // An empty file of an empty entry is reusable as well.
    writeFile(Dir.filePath("empty.txt"), QByteArray());

    TConfigurationBuilder Target;
    Target.addWholeFile("bin/client.exe", Content, WithUrl, AsSingleChunk);
    Target.addWholeFile("empty.txt", QByteArray());
    const TScanResult Result = runScan(Dir.path(), Target.reader(), TPackageConfigurationReader(), false);

    QVERIFY(!findRecord(Result.m_Difference, "empty.txt"));
    const TFileToDownload* pRecord = findRecord(Result.m_Difference, "bin/client.exe");
    if (Reusable)
    {
        QVERIFY(!pRecord);
        QCOMPARE(readFile(Path), Content);
        // Two reuse messages: one for client.exe and one for the empty file.
        QCOMPARE(TLogCapture::count("reuseable file found"), 2);
        return;
    }
    QVERIFY(pRecord);
    // A non-reusable whole file is always one needed chunk holding the whole content's hash. Its
    // URL lies under files/ only when the entry has a blob URL; otherwise it is the single chunk
    // entry's URL.
    QCOMPARE(pRecord->m_NeededChunkIndices, std::vector<qint32>{0});
    QCOMPARE(pRecord->m_Chunks.size(), std::size_t(1));
    QCOMPARE(pRecord->m_Chunks[0].m_UnpackedHash, shared::TSha256::hash(Content));
    QCOMPARE(pRecord->m_Chunks[0].m_Url.toString().contains("files/"), WithUrl);
    // A directory in the file's place is left standing, while a wrong file is removed.
    QVERIFY(Disk == "directory" ? QFileInfo(Path).isDir() : !QFile::exists(Path));
}

void TestPackageScan::deletionsAndEmptyTarget()
{
    QTemporaryDir Dir;
    const QByteArray A = randomBytes(100, 1), B = randomBytes(200, 2), D = randomBytes(300, 4);
    writeFile(Dir.filePath("a.txt"), A);
    writeFile(Dir.filePath("b/c.txt"), B);
    writeFile(Dir.filePath("d.txt"), D);
    TConfigurationBuilder Installed;
    Installed.addWholeFile("a.txt", A);
    Installed.addWholeFile("b/c.txt", B);
    Installed.addWholeFile("d.txt", D);

    // Entries in both configurations are never deleted, however they differ.
    TConfigurationBuilder Target;
    // b/c.txt changes content and e.txt is new, so both are downloads. a.txt and d.txt are in the
    // installed configuration only.
    Target.addWholeFile("b/c.txt", randomBytes(200, 22));
    Target.addWholeFile("e.txt", randomBytes(50, 5));
    TScanResult Result = runScan(Dir.path(), Target.reader(), Installed.reader(), true);
    // Deletions come in installed-configuration order, and each equals the installed entry itself.
    QCOMPARE(Result.m_Difference.m_FilesToDelete.size(), std::size_t(2));
    QCOMPARE(Result.m_Difference.m_FilesToDelete[0].m_LocalFile, QString("a.txt"));
    QCOMPARE(Result.m_Difference.m_FilesToDelete[1].m_LocalFile, QString("d.txt"));
    QCOMPARE(Result.m_Difference.m_FilesToDelete[0], Installed.reader().files()[0]);
    QCOMPARE(Result.m_Difference.m_FilesToDownload.size(), std::size_t(2));
    // Deleting obsolete files is left to the installation.
    QVERIFY(QFile::exists(Dir.filePath("a.txt")));

    // A valid empty configuration: nothing to download, everything installed is obsolete.
    const TPackageConfigurationReader Empty("{}", QByteArray(), QUrl("https://cdn.example.com/"), QUrl());
    QVERIFY(Empty.isValid());
    Result = runScan(Dir.path(), Empty, Installed.reader(), false);
    QVERIFY(Result.m_Difference.m_FilesToDownload.empty());
    QCOMPARE(Result.m_Difference.m_FilesToDelete.size(), std::size_t(3));
    // Deletions are only listed, so the files stay on disk.
    QVERIFY(QFile::exists(Dir.filePath("d.txt")));
}

void TestPackageScan::invalidConfigurations()
{
    QTemporaryDir Dir;
    const QByteArray A = randomBytes(100, 1);
    writeFile(Dir.filePath("a.txt"), A);
    writeFile(Dir.filePath("stale.txt"), "old");
    TConfigurationBuilder Installed;
    Installed.addWholeFile("a.txt", A);
    TConfigurationBuilder Target;
    Target.addWholeFile("stale.txt", "new content");

    // An unreadable target lists no files; taken for an empty package it would mark the whole
    // installation obsolete. It is refused and nothing on disk is touched.
    const TPackageConfigurationReader Broken("{\"files\": [", QByteArray(), QUrl("https://cdn.example.com/"),
                                             QUrl());
    QVERIFY(!Broken.isValid());
    try
    {
        // run must throw before looking at any file, with a message containing "invalid".
        runScan(Dir.path(), Broken, Installed.reader(), true);
        QFAIL("an invalid target configuration was scanned");
    }
    catch (const std::runtime_error& Error)
    {
        QVERIFY(QString(Error.what()).contains("invalid"));
    }
    QVERIFY(QFile::exists(Dir.filePath("a.txt")));
    QVERIFY(QFile::exists(Dir.filePath("stale.txt")));

    // An unreadable installed configuration means nothing is known to be installed: no deletions.
    const TScanResult Result = runScan(Dir.path(), Target.reader(), Broken, true);
    // stale.txt still differs from the target's content and is downloaded. a.txt, absent from the
    // target, is not deleted because the broken installed configuration lists nothing.
    QVERIFY(Result.m_Difference.m_FilesToDelete.empty());
    QCOMPARE(Result.m_Difference.m_FilesToDownload.size(), std::size_t(1));
}

void TestPackageScan::progressCountsEveryExistingByte()
{
    QTemporaryDir Dir;
    TConfigurationBuilder Installed, Target;
    qint64 Expected = 0;
    // Sizes are 1000 + 5000 * i. Indices with i % 4 of 0 are skipped; 1 is correct; 2 carries an
    // extra "tail"; 3 is chunked with its halves reversed in the target.
    for (int i = 0; i < 20; ++i)
    {
        const QByteArray Content = randomBytes(1000 + i * 5000, quint64(i));
        const QString Name = QString("file%1.bin").arg(i);
        if (i % 4 == 0)
            continue; // missing: counts nothing
        // Some right, some of another size, some chunked and found through the installed hashes.
        if (i % 4 == 3)
        {
            const QList<QByteArray> Pieces{Content.left(700), Content.mid(700)};
            Installed.addChunkedFile(Name, Pieces);
            // The installed list has the halves in disk order and the target reverses them, so
            // both are found through the installed hashes and moved.
            Target.addChunkedFile(Name, {Pieces[1], Pieces[0]});
            writeFile(Dir.filePath(Name), Content);
        }
        else
        {
            Target.addWholeFile(Name, Content);
            writeFile(Dir.filePath(Name), i % 4 == 1 ? Content : Content + "tail");
        }
        // The total counts what exists on disk, including the appended tails. absent.bin has no
        // file and adds nothing.
        Expected += QFileInfo(Dir.filePath(Name)).size();
    }
    Target.addWholeFile("absent.bin", "nothing here");
    const TScanResult Result = runScan(Dir.path(), Target.reader(), Installed.reader(), true);
    QVERIFY(!Result.m_Progress.empty());
    TFileSize Previous = 0;
    for (const auto& Report : Result.m_Progress)
    {
        // Every report carries the same total, done never decreases, and the last report equals
        // the total.
        QCOMPARE(Report.second, Expected);
        QVERIFY(Report.first >= Previous);
        Previous = Report.first;
    }
    QCOMPARE(Result.m_Progress.back().first, Expected);
}

void TestPackageScan::runsFromAPoolThreadOfASingleThreadPool()
{
    // The installation runs the scan on the global pool, whose threads the scan's own workers
    // need as well; with a single pool thread it must still finish, and correctly.
    QTemporaryDir Dir;
    TConfigurationBuilder Target;
    for (int i = 0; i < 12; ++i)
    {
        const QByteArray Content = randomBytes(5000 + i, quint64(i));
        Target.addWholeFile(QString("f%1").arg(i), Content);
        writeFile(Dir.filePath(QString("f%1").arg(i)), i % 2 ? Content : QByteArray("stale"));
    }
    QThreadPool* pPool = QThreadPool::globalInstance();
    const int Previous = pPool->maxThreadCount();
    // The scan itself occupies the pool's single thread. The scope guard restores the old limit
    // even when a check fails.
    pPool->setMaxThreadCount(1);
    const auto Restore = qScopeGuard([&] { pPool->setMaxThreadCount(Previous); });
    QFuture<TPackageDifference> Future =
        QtConcurrent::run(pPool,
                          [&]
                          {
                              return computeRequiredChanges(
                                  QDir(Dir.path()), std::make_shared<TLauncherFilesystemHelper>(Dir.path()),
                                  Target.reader(), TPackageConfigurationReader(), false);
                          });
    // The timeout bounds the wait, so a scan stuck waiting for pool threads fails the case. Odd
    // files have the right content and even ones read "stale", giving six downloads.
    QTRY_VERIFY_WITH_TIMEOUT(Future.isFinished(), 20000);
    QCOMPARE(Future.result().m_FilesToDownload.size(), std::size_t(6));
}

void TestPackageScan::workerExceptionKeepsItsText()
{
    QTemporaryDir Dir;
    TConfigurationBuilder Target;
    // gone.bin does not exist on disk, and the failing helper throws on its existence check.
    Target.addWholeFile("gone.bin", "content");
    try
    {
        TPackageScan Scan(QDir(Dir.path()), std::make_shared<TFailingFilesystemHelper>(Dir.path()),
                          Target.reader(), TPackageConfigurationReader(), false);
        Scan.run();
        QFAIL("the worker's exception was lost");
    }
    catch (const std::runtime_error& Error)
    {
        // The exception's exact text must reach the thread that called run.
        QCOMPARE(QString(Error.what()), "device gone: " + QDir(Dir.path()).filePath("gone.bin"));
    }
}

void TestPackageScan::relocationFailures_data()
{
    QTest::addColumn<QString>("Failure");
    QTest::newRow("write into a full file system") << QString("full disk");
    QTest::newRow("temporary file on a full file system") << QString("full temporary directory");
    QTest::newRow("temporary directory missing") << QString("missing temporary directory");
    QTest::newRow("file that may not be written") << QString("immutable file");
}

void TestPackageScan::relocationFailures()
{
    // A chunk move that fails must fail the scan: the file is no longer what it was, and
    // reporting it as complete would leave a corrupt installation behind.
    QFETCH(QString, Failure);
    QTemporaryDir Dir;
    QString Installation = Dir.filePath("installation");
    QString Temporary = Dir.filePath("temporary");
    QDir().mkpath(Installation);
    QDir().mkpath(Temporary);
    std::unique_ptr<TSmallFilesystem> pSmall;
    // A 64 KiB tmpfs is mounted at "small", and either the installation or the temporary directory
    // is pointed at it. Without mount rights the case is skipped.
    if (Failure == "full disk" || Failure == "full temporary directory")
    {
        pSmall = std::make_unique<TSmallFilesystem>(Dir.filePath("small"), 64 * KiB);
        if (!pSmall->isMounted())
            QSKIP(qPrintable("a small tmpfs cannot be mounted here (needs root and mount rights): " +
                             pSmall->error()));
        (Failure == "full disk" ? Installation : Temporary) = Dir.filePath("small");
    }
    if (Failure == "missing temporary directory")
        Temporary = Dir.filePath("nowhere");

    // Installed A B; target N A B with chunks of 8 KiB: B is saved to the temporary file, then A and
    // B move up by one chunk and the file grows by 8 KiB.
    const QByteArray A = randomBytes(8 * KiB, 1), B = randomBytes(8 * KiB, 2), N = randomBytes(8 * KiB, 3);
    const QString Path = Installation + "/data.pak";
    writeFile(Path, A + B);
    // Filling comes after A + B are written, so the package file exists but not one more page
    // fits.
    if (pSmall)
        pSmall->fill();
    if (Failure == "immutable file" && !setImmutable(Path, true))
        QSKIP("the file system does not support the immutable attribute");
    // Clearing the immutable flag at scope exit lets the temporary directory remove the file.
    const auto Restore = qScopeGuard(
        [&]
        {
            if (Failure == "immutable file")
                setImmutable(Path, false);
        });

    TConfigurationBuilder Installed, Target;
    Installed.addChunkedFile("data.pak", {A, B});
    Target.addChunkedFile("data.pak", {N, A, B});
    try
    {
        runScan(Installation, Target.reader(), Installed.reader(), true, Temporary);
        QFAIL("the failed relocation was reported as success");
    }
    catch (const std::runtime_error& Error)
    {
        const QString Text = QString::fromUtf8(Error.what());
        // Every failure is reported as "I/O error on file '...'". For a full disk or an immutable
        // file it names the package file; in the temporary-directory cases the text names that
        // directory.
        QVERIFY2(Text.startsWith("I/O error on file '"), qPrintable(Text));
        if (Failure == "full disk" || Failure == "immutable file")
            QVERIFY2(Text.startsWith("I/O error on file '" + Path + "': "), qPrintable(Text));
        else
            QVERIFY2(Text.contains(Temporary), qPrintable(Text));
        // Both full-filesystem cases carry the system's text for a full device.
        if (Failure.startsWith("full"))
            QVERIFY2(Text.contains("No space left on device"), qPrintable(Text));
    }
    // Except when the package file's own filesystem is full, the failing step comes before the
    // package file is written, so it must still hold A + B.
    if (Failure != "full disk")
        QCOMPARE(readFile(Path), A + B);
}

QTEST_GUILESS_MAIN(TestPackageScan)
#include "tst_packagescan.moc"
