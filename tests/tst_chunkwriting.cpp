/*
 * Exercises the chunk writer end to end. Each test builds files out of generated pieces and turns
 * them into a chunk plan against a pending chunk store. It then hands the writer each distinct
 * content in a chosen order and checks the bytes on disk, the store's counters, the writer's debug
 * lines and the exceptions it raises. TWriterFixture ties these parts together and must be
 * planned, with plan or planOne, before any save, because saves look up chunks and contents by
 * hash in what planning recorded. Conditions a normal user cannot create, such as a full disk or a
 * file root cannot delete, come from scoped mount and attribute helpers. The tests that need them
 * skip when these cannot be set up.
 */
#include "launcher/engine/chunkplan.h"
#include "launcher/engine/chunkwriter.h"
#include "launcher/engine/filetodownload.h"
#include "launcher/engine/launcherfilesystemhelper.h"
#include "launcher/engine/pendingchunkstore.h"
#include "shared/sha256.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QTemporaryDir>
#include <QtConcurrent>
#include <QtTest>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>

using namespace orvik::launcher;

namespace
{

// Deterministic filler bytes: each byte is the top eight bits of a 32-bit state advanced by a
// fixed multiply-and-add, so equal Size and Seed always give equal bytes and failures stay
// reproducible.
QByteArray patternedBytes(int Size, quint32 Seed)
{
    QByteArray Data(Size, Qt::Uninitialized);
    quint32 State = Seed * 2654435761u + 12345u;
    for (int i = 0; i < Size; ++i)
    {
        State = State * 1664525u + 1013904223u;
        // Only the high byte is kept; quint32 arithmetic wraps on overflow, which is defined for
        // unsigned types.
        Data[i] = char(State >> 24);
    }
    return Data;
}

// Describes one piece as a stored blob whose URL is built from the hex of its content hash, so
// equal contents share a URL and the Written list can be counted per content.
TPackedBlobInfo blobFor(const QByteArray& Content)
{
    TPackedBlobInfo Blob;
    Blob.m_UnpackedHash = shared::TSha256::hash(Content);
    Blob.m_Url =
        QUrl(QStringLiteral("http://cdn.test/%1").arg(QString::fromLatin1(Blob.m_UnpackedHash.toHex())));
    Blob.m_UnpackedSize = quint64(Content.size());
    // Packed size equals unpacked size and unpacking is off, so the test bytes are the blob bytes.
    Blob.m_PackedSize = Blob.m_UnpackedSize;
    Blob.m_Unpack = false;
    return Blob;
}

// A file made of pieces; the same piece may occur several times.
struct TTestFile
{
    QString LocalFile;
    QList<QByteArray> Pieces;

    // The file's expected bytes: the pieces joined in order, repeats included.
    QByteArray content() const
    {
        QByteArray Content;
        for (const QByteArray& Piece : Pieces)
            Content += Piece;
        return Content;
    }
    // All pieces needed unless Needed says which.
    TFileToDownload toDownload(std::vector<qint32> Needed = {}, bool Executable = false) const
    {
        // One chunk entry per piece position, so a repeated piece appears several times; the hash
        // and size cover the whole content even when only some chunks are needed.
        TFileToDownload File;
        File.m_LocalFile = LocalFile;
        const QByteArray Content = content();
        File.m_UnpackedSize = quint64(Content.size());
        File.m_UnpackedHash = shared::TSha256::hash(Content);
        File.m_Executable = Executable;
        for (const QByteArray& Piece : Pieces)
            File.m_Chunks.push_back(blobFor(Piece));
        // An empty Needed, whether passed or defaulted, means every index: for 4 pieces it becomes
        // {0, 1, 2, 3}. No caller can ask for no chunks at all.
        if (Needed.empty())
            for (int i = 0; i < Pieces.size(); ++i)
                Needed.push_back(i);
        File.m_NeededChunkIndices = Needed;
        return File;
    }
};

// Pieces get distinct seeds and lengths Size, Size+7, Size+14 and so on; with Size 1000 they are
// 1000, 1007 and 1014 bytes, which the offsets in verificationLog rely on. Distinct lengths also
// keep each content, and so each hash, apart.
QList<QByteArray> distinctPieces(int Count, int Size, quint32 Seed)
{
    QList<QByteArray> Pieces;
    for (int i = 0; i < Count; ++i)
        Pieces.append(patternedBytes(Size + i * 7, Seed * 1000 + quint32(i)));
    return Pieces;
}

// Collects the writer's debug lines ("from cache to", "from temp file to") from every thread.
class TLogCapture
{
public:
    // Installs the handler before s_pInstance is set, so a message arriving in between is dropped
    // by the null check. Only one capture may live at a time, since the instance pointer is
    // static; the destructor puts back whatever handler was there before.
    TLogCapture() : m_PreviousHandler(qInstallMessageHandler(&TLogCapture::handler)) { s_pInstance = this; }
    ~TLogCapture()
    {
        qInstallMessageHandler(m_PreviousHandler);
        s_pInstance = nullptr;
    }
    // Counts lines containing Text anywhere, so a fragment such as "from cache to" matches
    // whatever path follows it in the message.
    int count(const QString& Text) const
    {
        QMutexLocker Locker(&m_Mutex);
        return int(std::count_if(m_Lines.begin(), m_Lines.end(),
                                 [&](const QString& Line) { return Line.contains(Text); }));
    }

private:
    // Runs on whichever thread logs, hence the lock. Messages are kept and not passed to the
    // previous handler, so nothing is printed while a capture is alive.
    static void handler(QtMsgType, const QMessageLogContext&, const QString& Message)
    {
        if (TLogCapture* pInstance = s_pInstance)
        {
            QMutexLocker Locker(&pInstance->m_Mutex);
            pInstance->m_Lines.append(Message);
        }
    }
    static TLogCapture* s_pInstance;
    QtMessageHandler m_PreviousHandler;
    // Mutable so that the const count can lock it.
    mutable QMutex m_Mutex;
    QStringList m_Lines;
};
TLogCapture* TLogCapture::s_pInstance = nullptr;

// A launcher file system helper that refuses to delete files with a given suffix, as Windows
// refuses to delete the executable of a running process (which it still lets one rename).
class TLockingFilesystemHelper : public TLauncherFilesystemHelper
{
public:
    // An empty LockedSuffix turns the refusal off and leaves the base helper's behaviour
    // unchanged.
    TLockingFilesystemHelper(const QString& ApplicationDirectory, QString LockedSuffix)
        : TLauncherFilesystemHelper(ApplicationDirectory), m_LockedSuffix(std::move(LockedSuffix))
    {
    }
    // Throws instead of returning false, with the "Failed to delete file " text that the "locked"
    // rows of undeletableOldContent expect. Only deletion is intercepted, so moving the file aside
    // still works.
    bool deleteFile(const QString& Path) const override
    {
        if (!m_LockedSuffix.isEmpty() && Path.endsWith(m_LockedSuffix))
            throw std::runtime_error(("Failed to delete file " + Path).toStdString());
        return TLauncherFilesystemHelper::deleteFile(Path);
    }

private:
    QString m_LockedSuffix;
};

// A writer over a plan of test files, with every content at hand by hash.
struct TWriterFixture
{
    // Members are built in declaration order, so AppDir exists before pHelper uses its path, and
    // pHelper and pStore exist before Writer takes them. Reordering the fields below would hand
    // the writer members not yet constructed.
    explicit TWriterFixture(const QString& TargetDirectory, QString LockedSuffix = QString())
        : pHelper(std::make_shared<TLockingFilesystemHelper>(AppDir.path(), std::move(LockedSuffix))),
          pStore(std::make_shared<TPendingChunkStore>()), Writer(pHelper, pStore), Target(TargetDirectory)
    {
        Writer.setTargetDirectory(QDir(TargetDirectory));
    }

    // Needed is indexed like Files, and files beyond its end need all their chunks. Every piece is
    // remembered by hash so that save can give the writer the bytes for any chunk; equal pieces
    // collapse into one entry. Calling it again replaces the earlier plan.
    void plan(const std::vector<TTestFile>& Files, const std::vector<std::vector<qint32>>& Needed = {})
    {
        std::vector<TFileToDownload> List;
        for (std::size_t i = 0; i < Files.size(); ++i)
        {
            List.push_back(Files[i].toDownload(i < Needed.size() ? Needed[i] : std::vector<qint32>()));
            for (const QByteArray& Piece : Files[i].Pieces)
                Contents[shared::TSha256::hash(Piece)] = Piece;
        }
        // Built against the fixture's own store, the same one the writer was given, so the store's
        // counters reflect this plan.
        Plan = TChunkPlan::build(std::move(List), *pStore);
    }
    // Same as plan for a single file, plus the executable flag that plan cannot pass.
    void planOne(const TTestFile& File, std::vector<qint32> Needed = {}, bool Executable = false)
    {
        for (const QByteArray& Piece : File.Pieces)
            Contents[shared::TSha256::hash(Piece)] = Piece;
        std::vector<TFileToDownload> List{File.toDownload(std::move(Needed), Executable)};
        Plan = TChunkPlan::build(std::move(List), *pStore);
    }
    // Linear search by content hash. A piece not in the plan aborts the whole test run through
    // qFatal rather than returning.
    const TChunkToDownload& chunkOf(const QByteArray& Piece) const
    {
        const QByteArray Hash = shared::TSha256::hash(Piece);
        for (const TChunkToDownload& Chunk : Plan.m_Chunks)
            if (Chunk.m_UnpackedHash == Hash)
                return Chunk;
        qFatal("no chunk for the piece");
    }
    // In concurrentSaves this runs on several pool threads at once, so Written and WrittenBytes
    // are only touched under WrittenMutex. Contents.at throws std::out_of_range for a chunk whose
    // content was never planned.
    void save(const TChunkToDownload& Chunk)
    {
        Writer.saveDownloadedData(Chunk, Contents.at(Chunk.m_UnpackedHash),
                                  [this](const QUrl& Url, qint64 Bytes)
                                  {
                                      QMutexLocker Locker(&WrittenMutex);
                                      Written.append(Url);
                                      WrittenBytes += Bytes;
                                  });
    }
    void save(const QByteArray& Piece) { save(chunkOf(Piece)); }
    // A plain join with no cleaning of "..", so the path is read exactly where it literally points
    // under Target.
    QString path(const QString& LocalFile) const { return QDir(Target).filePath(LocalFile); }
    // A missing or unreadable file reads as "<missing>", so a comparison fails instead of matching
    // an empty expectation.
    QByteArray read(const QString& LocalFile) const
    {
        QFile File(path(LocalFile));
        return File.open(QIODevice::ReadOnly) ? File.readAll() : QByteArray("<missing>");
    }
    // Temporary files the store leaves in the target directory. QDir::Hidden is needed because
    // their names start with a dot.
    QStringList leftoverTemporaryFiles() const
    {
        return QDir(Target).entryList({QStringLiteral(".vestra-chunk-*")}, QDir::Files | QDir::Hidden);
    }
    // A file counts only when it is complete and its target handle is also closed, so a writer
    // that finishes the content but leaves the file open fails this check.
    bool allComplete() const
    {
        return std::all_of(Plan.m_Files.begin(), Plan.m_Files.end(),
                           [](const auto& pFile)
                           { return pFile->isComplete() && !pFile->m_TargetFile.isOpen(); });
    }

    QTemporaryDir AppDir;
    std::shared_ptr<TLockingFilesystemHelper> pHelper;
    std::shared_ptr<TPendingChunkStore> pStore;
    TChunkWriter Writer;
    QString Target;
    TChunkPlan Plan;
    std::map<QByteArray, QByteArray> Contents;
    QMutex WrittenMutex;
    QList<QUrl> Written;
    qint64 WrittenBytes = 0;
};

// Runs one save and turns an exception into its message. An empty result means success, which lets
// callers concatenate the results of several saves.
QString saveError(TWriterFixture& Fixture, const QByteArray& Piece)
{
    try
    {
        Fixture.save(Piece);
    }
    catch (const std::exception& Error)
    {
        return QString::fromUtf8(Error.what());
    }
    return QString();
}

// Creates missing parent folders first, then replaces any existing content.
void writeFile(const QString& Path, const QByteArray& Content)
{
    QDir().mkpath(QFileInfo(Path).absolutePath());
    QFile File(Path);
    QVERIFY(File.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(File.write(Content), qint64(Content.size()));
}

// A tmpfs of the given size, unmounted again on destruction. Needs root.
class TScopedTmpfs
{
public:
    // Size goes through as the tmpfs size option, so "2m" becomes "size=2m". mount returns 0 only
    // on success, which needs root or mount rights; otherwise the caller skips.
    TScopedTmpfs(const QString& Path, const QByteArray& Size) : m_Path(Path)
    {
        QDir().mkpath(Path);
        m_Mounted = ::mount("tmpfs", QFile::encodeName(Path).constData(), "tmpfs", 0,
                            ("size=" + Size).constData()) == 0;
    }
    // Detaches lazily so the unmount goes through even while files in it are still open, and only
    // when this object did the mount.
    ~TScopedTmpfs()
    {
        if (m_Mounted)
            ::umount2(QFile::encodeName(m_Path).constData(), MNT_DETACH);
    }
    bool isMounted() const { return m_Mounted; }

private:
    QString m_Path;
    bool m_Mounted = false;
};

// Makes a file undeletable even for root: the immutable attribute, or else a bind mount of the
// file onto itself (a mount point cannot be unlinked or renamed). Undone on destruction.
class TScopedUndeletable
{
public:
    // The attribute is tried first because only it also refuses opening for writing; the bind
    // mount is the fallback. If both fail, m_Kind stays None and isActive reports false.
    explicit TScopedUndeletable(const QString& Path) : m_Path(Path)
    {
        if (setImmutable(true))
            m_Kind = EKind::Immutable;
        else if (::mount(QFile::encodeName(Path).constData(), QFile::encodeName(Path).constData(), nullptr,
                         MS_BIND, nullptr) == 0)
            m_Kind = EKind::BindMount;
    }
    // Undoes the guard the way it was made. The flag is cleared through the kept descriptor, which
    // still works after a move, while the bind mount is detached by path, which is why movedTo
    // must follow a rename.
    ~TScopedUndeletable()
    {
        if (m_Kind == EKind::Immutable)
            setImmutable(false);
        else if (m_Kind == EKind::BindMount)
            ::umount2(QFile::encodeName(m_Path).constData(), MNT_DETACH);
        // The descriptor can be open even in the bind-mount case, when opening succeeded but the
        // flag ioctl failed.
        if (m_Descriptor >= 0)
            ::close(m_Descriptor);
    }
    bool isActive() const { return m_Kind != EKind::None; }
    // A bind-mounted file can still be opened for writing; only the attribute refuses that.
    bool isImmutable() const { return m_Kind == EKind::Immutable; }
    // The folder holding the file was renamed.
    void movedTo(const QString& Path) { m_Path = Path; }

private:
    enum class EKind
    {
        None,
        Immutable,
        BindMount,
    };
    // Through a descriptor kept open, which still reaches the file after a rename.
    bool setImmutable(bool Immutable)
    {
        // Opens the file once and keeps the descriptor for the matching clear in the destructor;
        // read-only access is enough for the flag ioctls.
        if (m_Descriptor < 0)
            m_Descriptor = ::open(QFile::encodeName(m_Path).constData(), O_RDONLY | O_NONBLOCK);
        if (m_Descriptor < 0)
            return false;
        int Flags = 0;
        // Reads the current flags so that only the immutable bit changes.
        if (::ioctl(m_Descriptor, FS_IOC_GETFLAGS, &Flags) != 0)
            return false;
        // Setting adds FS_IMMUTABLE_FL to the existing flags, and clearing removes just that bit.
        Flags = Immutable ? (Flags | FS_IMMUTABLE_FL) : (Flags & ~FS_IMMUTABLE_FL);
        return ::ioctl(m_Descriptor, FS_IOC_SETFLAGS, &Flags) == 0;
    }
    QString m_Path;
    EKind m_Kind = EKind::None;
    int m_Descriptor = -1;
};

// The verification log sits beside the file as "<path>.log". A missing log reads as empty, which
// gives an empty line list.
QByteArray readLog(const QString& Path)
{
    QFile File(Path + QStringLiteral(".log"));
    return File.open(QIODevice::ReadOnly) ? File.readAll() : QByteArray();
}

} // namespace

// Each slot is one test, fed with rows by its _data slot. Every test makes its own temporary
// directories and fixture, so no state carries over between tests or rows.
class TestChunkWriting : public QObject
{
    Q_OBJECT
private slots:
    // Chunks of one file arriving in any order give the file; early ones wait in memory up to
    // maxCachedChunks + 1 of them, the rest in temporary files that are gone afterwards.
    void arrivalOrder_data()
    {
        QTest::addColumn<QList<int>>("Order");
        QTest::addColumn<int>("MaxCachedChunks");
        QTest::addColumn<int>("PeakInMemory");
        QTest::addColumn<int>("InTemporaryFiles");
        QTest::addColumn<int>("FromMemory");

        // Columns read: arrival order of piece indices, the memory bound, then the expected peak
        // in memory, temporary files written and writes served from memory.
        QTest::newRow("in order") << QList<int>{0, 1, 2, 3, 4} << 100 << 0 << 0 << 0;
        QTest::newRow("reverse") << QList<int>{4, 3, 2, 1, 0} << 100 << 4 << 0 << 4;
        // With bound 0, one early chunk still fits in memory: 4 waits there, while 3, 2 and 1 go
        // to disk. Piece 4 is the only one written from memory.
        QTest::newRow("reverse, no cache: first early in memory, rest on disk")
            << QList<int>{4, 3, 2, 1, 0} << 0 << 1 << 3 << 1;
        // With bound 2, chunks 7, 6 and 5 fill memory to 2 + 1 = 3, while 4, 3, 2 and 1 go to
        // temporary files. Piece 0 is written directly, and 7, 6 and 5 then come from memory.
        QTest::newRow("reverse, memory bound 2+1") << QList<int>{7, 6, 5, 4, 3, 2, 1, 0} << 2 << 3 << 4 << 3;
        // Pieces 1 and 3 wait (peak 2); 0 releases 1, and 2 releases 3. Piece 5 then waits until 4
        // arrives: three writes from memory and none from disk.
        QTest::newRow("interleaved") << QList<int>{1, 3, 0, 2, 5, 4} << 100 << 2 << 0 << 3;
        // Pieces 2 and 4 fill memory (1 + 1), and 3 and 1 go to disk; 0 releases 1 through 4, and
        // 5 is written directly. Pieces 8 and 7 wait in memory again until 6 releases them: four
        // writes from memory and two from disk.
        QTest::newRow("interleaved, bound 1+1") << QList<int>{2, 4, 3, 1, 0, 5, 8, 7, 6} << 1 << 2 << 2 << 4;
    }
    void arrivalOrder()
    {
        QFETCH(QList<int>, Order);
        QFETCH(int, MaxCachedChunks);
        QFETCH(int, PeakInMemory);
        QFETCH(int, InTemporaryFiles);
        QFETCH(int, FromMemory);

        QTemporaryDir Target;
        TWriterFixture Fixture(Target.path());
        Fixture.Writer.setMaxCachedChunks(MaxCachedChunks);
        const TTestFile File{QStringLiteral("data/blob.bin"), distinctPieces(Order.size(), 3000, 1)};
        Fixture.planOne(File);
        // The capture starts after planning, so only the saves' lines are counted.
        TLogCapture Log;

        // Saves are synchronous here, so every write has happened once the loop ends.
        for (int Index : Order)
            Fixture.save(File.Pieces[Index]);

        QCOMPARE(Fixture.read(File.LocalFile), File.content());
        QVERIFY(Fixture.allComplete());
        QCOMPARE(Fixture.Written.size(), Order.size());
        QCOMPARE(Fixture.WrittenBytes, qint64(File.content().size()));
        QCOMPARE(Fixture.pStore->peakCachedChunkCount(), PeakInMemory);
        // A bound that holds for every row, whatever the exact peak.
        QVERIFY(Fixture.pStore->peakCachedChunkCount() <= MaxCachedChunks + 1);
        QCOMPARE(Fixture.pStore->temporaryFilesWritten(), InTemporaryFiles);
        // Each chunk taken from the store logs one line, so these counts equal the number of early
        // chunks kept in each place.
        QCOMPARE(Log.count(QStringLiteral("from cache to")), FromMemory);
        QCOMPARE(Log.count(QStringLiteral("from temp file to")), InTemporaryFiles);
        // Everything kept was released with its last place.
        QCOMPARE(Fixture.pStore->entryCount(), 0);
        QCOMPARE(Fixture.pStore->cachedChunkCount(), 0);
        QCOMPARE(Fixture.pStore->temporaryFileCount(), 0);
        QCOMPARE(Fixture.leftoverTemporaryFiles(), QStringList());
    }

    // Reverse order with the default bound: every early chunk goes to memory, and each is written
    // from there once the first arrives.
    void reverseOrderWritesFromCache()
    {
        QTemporaryDir Target;
        TWriterFixture Fixture(Target.path());
        const TTestFile File{QStringLiteral("a.bin"), distinctPieces(6, 2000, 2)};
        Fixture.planOne(File);
        TLogCapture Log;
        // In reverse order, five of the six pieces arrive before their turn.
        for (int i = 5; i >= 0; --i)
            Fixture.save(File.Pieces[i]);
        // Five waits and five writes from memory hold only while the default bound keeps all five
        // early chunks in memory.
        QCOMPARE(Log.count(QStringLiteral("from cache to")), 5);
        QCOMPARE(Log.count(QStringLiteral("Wait for chunk")), 5);
        QCOMPARE(Fixture.read(File.LocalFile), File.content());
    }

    // One content needed at two places of one file and at one place of another: one chunk,
    // written three times, and kept no longer than needed.
    void sharedContent_data()
    {
        QTest::addColumn<bool>("SharedFirst");
        QTest::newRow("shared content arrives first") << true;
        QTest::newRow("shared content arrives last") << false;
    }
    void sharedContent()
    {
        QFETCH(bool, SharedFirst);
        QTemporaryDir Target;
        TWriterFixture Fixture(Target.path());
        const QList<QByteArray> P = distinctPieces(4, 1500, 3);
        const TTestFile A{QStringLiteral("a.bin"), {P[0], P[1], P[0], P[2]}};
        const TTestFile B{QStringLiteral("sub/b.bin"), {P[3], P[0]}};
        Fixture.plan({A, B});
        // Four distinct contents give four chunks, however often each one occurs.
        QCOMPARE(int(Fixture.Plan.m_Chunks.size()), 4);
        // P[0] occurs twice in A and once in B; the test expects one chunk with two targets for
        // those three places.
        QCOMPARE(int(Fixture.chunkOf(P[0]).m_Targets.size()), 2);

        // In the first order, P[0] must be kept for later places in A and B. In the second order,
        // every piece before P[0] has to wait for it.
        const QList<QByteArray> Order = SharedFirst ? QList<QByteArray>{P[0], P[1], P[2], P[3]}
                                                    : QList<QByteArray>{P[3], P[2], P[1], P[0]};
        for (const QByteArray& Piece : Order)
            Fixture.save(Piece);

        QCOMPARE(Fixture.read(A.LocalFile), A.content());
        QCOMPARE(Fixture.read(B.LocalFile), B.content());
        // The callback runs once per place written, so P[0]'s URL shows up three times, and the
        // total is 4 places in A plus 2 in B, which makes 6.
        QCOMPARE(Fixture.Written.count(Fixture.chunkOf(P[0]).m_Url), 3);
        QCOMPARE(Fixture.Written.size(), 6);
        // In both orders, P[0] must be released after its last place.
        QCOMPARE(Fixture.pStore->entryCount(), 0);
        QCOMPARE(Fixture.pStore->cachedChunkCount(), 0);
    }

    // Only the needed blobs are written; the rest of the file, and bytes beyond its end, stay.
    // A file rewritten whole loses its old content first.
    void partialAndWholeRewrite_data()
    {
        QTest::addColumn<QList<int>>("Needed");
        QTest::addColumn<bool>("TailKept");
        QTest::newRow("middle blob") << QList<int>{1} << true;
        QTest::newRow("first and last blob") << QList<int>{0, 3} << true;
        QTest::newRow("whole file") << QList<int>{0, 1, 2, 3} << false;
    }
    void partialAndWholeRewrite()
    {
        QFETCH(QList<int>, Needed);
        QFETCH(bool, TailKept);
        QTemporaryDir Target;
        TWriterFixture Fixture(Target.path());
        const TTestFile File{QStringLiteral("f.bin"), distinctPieces(4, 1000, 4)};
        // The old file holds the same content with every needed piece overwritten by 'x', so only
        // the writer can restore those ranges.
        QByteArray Old = File.content();
        for (int Index : Needed)
        {
            // Pieces differ in length and seed, so indexOf finds each piece at its own place.
            const int Offset = int(Old.indexOf(File.Pieces[Index]));
            Old.replace(Offset, File.Pieces[Index].size(), QByteArray(File.Pieces[Index].size(), 'x'));
        }
        // Extra bytes past the planned size show whether the file was truncated.
        const QByteArray Tail("old tail beyond the end");
        writeFile(Fixture.path(File.LocalFile), Old + Tail);

        Fixture.planOne(File, std::vector<qint32>(Needed.begin(), Needed.end()));
        for (int Index : Needed)
            Fixture.save(File.Pieces[Index]);

        // Partial rewrites keep the tail; the whole-file row expects exactly the new content.
        QCOMPARE(Fixture.read(File.LocalFile), TailKept ? File.content() + Tail : File.content());
        QCOMPARE(Fixture.Written.size(), Needed.size());
    }

    // The execute permission comes with the last blob, not before.
    void executableFile()
    {
        QTemporaryDir Target;
        TWriterFixture Fixture(Target.path());
        const TTestFile File{QStringLiteral("bin/game"), distinctPieces(2, 500, 5)};
        Fixture.planOne(File, {}, true);
        // All three execute bits must be absent after the first blob and all present after the
        // last.
        const QFileDevice::Permissions Execute =
            QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther;

        Fixture.save(File.Pieces[0]);
        QCOMPARE(QFile::permissions(Fixture.path(File.LocalFile)) & Execute, QFileDevice::Permissions());
        Fixture.save(File.Pieces[1]);
        QCOMPARE(QFile::permissions(Fixture.path(File.LocalFile)) & Execute, Execute);
    }

    // A full disk fails the save with an I/O error, whether a blob goes into its file or an early
    // chunk into a temporary file; the file is never reported complete.
    void fullDisk_data()
    {
        QTest::addColumn<bool>("Reverse");
        QTest::newRow("writing the file") << false;
        QTest::newRow("keeping an early chunk on disk") << true;
    }
    void fullDisk()
    {
        QFETCH(bool, Reverse);
        QTemporaryDir Base;
        const QString Target = Base.filePath(QStringLiteral("small"));
        // Declared after Base, so it is unmounted before Base removes the folder; Fixture,
        // declared later still, is torn down first.
        TScopedTmpfs Tmpfs(Target, "2m");
        if (!Tmpfs.isMounted())
            QSKIP("a small tmpfs cannot be mounted here (needs root and mount rights)");

        TWriterFixture Fixture(Target);
        // Bound 0 leaves room for one chunk in memory, so in reverse order the second early chunk
        // already goes to a temporary file.
        Fixture.Writer.setMaxCachedChunks(0);
        // Four pieces of about 900 KiB, some 3.6 MiB in all, against a 2 MiB file system.
        const TTestFile File{QStringLiteral("big.bin"), distinctPieces(4, 900 * 1024, 6)};
        Fixture.planOne(File);
        // Reverse: the last piece waits in memory, the next goes to a temporary file and fills the
        // disk beside the first piece that is already there.
        writeFile(Fixture.path(QStringLiteral("filler")), QByteArray(Reverse ? 600 * 1024 : 0, 'f'));
        QList<int> Order = Reverse ? QList<int>{3, 2, 1, 0} : QList<int>{0, 1, 2, 3};

        QString Error;
        // Stops at the first failing save; later pieces are never offered.
        for (int Index : Order)
        {
            Error = saveError(Fixture, File.Pieces[Index]);
            if (!Error.isEmpty())
                break;
        }
        QVERIFY2(Error.contains(QStringLiteral("couldn't write chunk file")), qPrintable(Error));
        QVERIFY(Error.startsWith(QStringLiteral("I/O error on file '")));
        // The plan holds one file, so front() is the file under test.
        QVERIFY(!Fixture.Plan.m_Files.front()->isComplete());
    }

    // An old file in the way of a whole rewrite: in Normal mode the save fails, in SelfUpdate the
    // file is moved aside to ".old" when it can be renamed, and fails like Normal when not even that.
    void undeletableOldContent_data()
    {
        QTest::addColumn<int>("Mode");
        QTest::addColumn<QString>("Obstacle");
        QTest::addColumn<bool>("WholeFile");
        QTest::addColumn<QString>("ExpectedError");

        // Modes are stored as int so that they fit a data column.
        const int Normal = int(EInstallationMode::Normal);
        const int SelfUpdate = int(EInstallationMode::SelfUpdate);
        // Obstacles: "file" is a file root cannot delete, "folder" is a directory at the target
        // path holding such a file, and "locked" is a plain file that the helper refuses to delete
        // because of its ".exe" suffix.
        QTest::newRow("normal, undeletable file") << Normal << "file" << true << "Failed to delete file ";
        // A partial write deletes nothing, but an immutable file cannot be opened for writing.
        QTest::newRow("normal, undeletable file, some blobs")
            << Normal << "file" << false << "couldn't open target file";
        QTest::newRow("normal, folder holding an undeletable file")
            << Normal << "folder" << true << "Failed to delete file ";
        QTest::newRow("normal, file the system keeps")
            << Normal << "locked" << true << "Failed to delete file ";
        // In SelfUpdate a rename is enough, and the test expects the folder holding the guarded
        // file to be renamed to ".old".
        QTest::newRow("self-update, folder moved aside") << SelfUpdate << "folder" << true << "";
        QTest::newRow("self-update, running executable moved aside") << SelfUpdate << "locked" << true << "";
        // A file that is itself immutable or bind-mounted cannot be renamed either, so SelfUpdate
        // fails too.
        QTest::newRow("self-update, file that cannot even be renamed")
            << SelfUpdate << "file" << true << "Failed to move file";
    }
    void undeletableOldContent()
    {
        QFETCH(int, Mode);
        QFETCH(QString, Obstacle);
        QFETCH(bool, WholeFile);
        QFETCH(QString, ExpectedError);

        QTemporaryDir Target;
        // Only deletions of names ending in ".exe" are refused, which produces the "locked" rows.
        TWriterFixture Fixture(Target.path(), QStringLiteral(".exe"));
        Fixture.Writer.setInstallationMode(EInstallationMode(Mode));
        const TTestFile File{QStringLiteral("launcher.exe"), distinctPieces(2, 800, 7)};
        const QString Path = Fixture.path(File.LocalFile);
        const QString OldPath = Path + QStringLiteral(".old");
        // A ".old" leftover already exists, so moving the old content aside meets an occupied
        // name.
        writeFile(OldPath, "an earlier leftover");

        std::unique_ptr<TScopedUndeletable> pGuard;
        if (Obstacle == QLatin1String("folder"))
        {
            writeFile(Path + QStringLiteral("/inner.dat"), "in use");
            pGuard = std::make_unique<TScopedUndeletable>(Path + QStringLiteral("/inner.dat"));
        }
        else
        {
            writeFile(Path, "old launcher");
            if (Obstacle == QLatin1String("file"))
                pGuard = std::make_unique<TScopedUndeletable>(Path);
        }
        if (pGuard && !pGuard->isActive())
            QSKIP("neither the immutable attribute nor a bind mount is available here (needs root)");
        // A partial write only needs to open the file, and a bind mount does not stop that, so
        // this row could not fail as expected.
        if (pGuard && !WholeFile && !pGuard->isImmutable())
            QSKIP("the file system has no immutable attribute; a bind-mounted file still opens for writing");

        // The whole-file case saves piece 0 first, which is where the old content has to go; the
        // partial case saves only its one needed piece.
        Fixture.planOne(File, WholeFile ? std::vector<qint32>{0, 1} : std::vector<qint32>{1});
        const QString Error = saveError(Fixture, File.Pieces[WholeFile ? 0 : 1]);
        if (!ExpectedError.isEmpty())
        {
            QVERIFY2(Error.contains(ExpectedError), qPrintable(Error));
            QVERIFY(!Fixture.Plan.m_Files.front()->isComplete());
            return;
        }
        QVERIFY2(Error.isEmpty(), qPrintable(Error));
        Fixture.save(File.Pieces[1]);
        QCOMPARE(Fixture.read(File.LocalFile), File.content());
        if (Obstacle == QLatin1String("folder"))
        {
            QVERIFY(QFileInfo(OldPath + QStringLiteral("/inner.dat")).isFile());
            // The inner file now sits inside the moved folder, so the guard must detach its bind
            // mount there.
            pGuard->movedTo(OldPath + QStringLiteral("/inner.dat"));
        }
        else
            QCOMPARE(Fixture.read(File.LocalFile + QStringLiteral(".old")), QByteArray("old launcher"));
    }

    // chunkVerification keeps "<offset><outcome>" lines beside the file: the writes, the reused
    // blobs read back before a later write, and the contents taken from memory or disk.
    void verificationLog_data()
    {
        QTest::addColumn<QList<int>>("Needed");
        QTest::addColumn<QList<int>>("Order");
        QTest::addColumn<int>("MaxCachedChunks");
        QTest::addColumn<QStringList>("Lines");

        // Pieces are 1000, 1007 and 1014 bytes: offsets 0, 1000, 2007.
        QTest::newRow("in order") << QList<int>{0, 1, 2} << QList<int>{0, 1, 2} << 100
                                  << QStringList{"0: write succeeded", "1000: write succeeded",
                                                 "2007: write succeeded"};
        // With only piece 1 needed, piece 0 before it is read back and checked, while piece 2,
        // after the last write, is not.
        QTest::newRow("reused blobs checked") << QList<int>{1} << QList<int>{1} << 100
                                              << QStringList{"0: check succeeded", "1000: write succeeded"};
        // Piece 1 arrives early and is written from memory once 0 is there.
        QTest::newRow("from memory") << QList<int>{0, 1, 2} << QList<int>{1, 0, 2} << 100
                                     << QStringList{"0: write succeeded", "1000: write cache correct",
                                                    "2007: write succeeded"};
        // With bound 0 and order 2, 1, 0: piece 2 waits in memory and piece 1 in a temporary file.
        // After 0 arrives, both are written from where they were kept.
        QTest::newRow("from a temporary file")
            << QList<int>{0, 1, 2} << QList<int>{2, 1, 0} << 0
            << QStringList{"0: write succeeded", "1000: write tmp file correct", "2007: write cache correct"};
    }
    void verificationLog()
    {
        QFETCH(QList<int>, Needed);
        QFETCH(QList<int>, Order);
        QFETCH(int, MaxCachedChunks);
        QFETCH(QStringList, Lines);

        QTemporaryDir Target;
        TWriterFixture Fixture(Target.path());
        Fixture.Writer.setChunkVerification(true);
        Fixture.Writer.setMaxCachedChunks(MaxCachedChunks);
        const TTestFile File{QStringLiteral("v.bin"), distinctPieces(3, 1000, 8)};
        const QString Path = Fixture.path(File.LocalFile);
        // The file already holds the right content, so the check rows pass.
        writeFile(Path, File.content());
        // Holds lines from an earlier run; the exact list expected shows the writer replaces the
        // log rather than appending to it.
        writeFile(Path + QStringLiteral(".log"), "a record of an earlier run\n");

        Fixture.planOne(File, std::vector<qint32>(Needed.begin(), Needed.end()));
        for (int Index : Order)
            Fixture.save(File.Pieces[Index]);

        QCOMPARE(Fixture.read(File.LocalFile), File.content());
        // SkipEmptyParts drops the empty string after the final newline.
        QCOMPARE(QString::fromLatin1(readLog(Path)).split('\n', Qt::SkipEmptyParts), Lines);
    }

    // With chunkVerification, damage in a reused part of the file stops the write.
    void verificationFindsDamagedBlob()
    {
        QTemporaryDir Target;
        TWriterFixture Fixture(Target.path());
        Fixture.Writer.setChunkVerification(true);
        const TTestFile File{QStringLiteral("d.bin"), distinctPieces(3, 1000, 9)};
        const QString Path = Fixture.path(File.LocalFile);
        QByteArray Damaged = File.content();
        // Byte 10 lies in piece 0, which covers bytes 0 to 999.
        Damaged[10] = char(Damaged[10] ^ 0x55);
        writeFile(Path, Damaged);

        // With only piece 2 needed, pieces 0 and 1 before it are checked first, and piece 0 fails.
        Fixture.planOne(File, {2});
        const QString Error = saveError(Fixture, File.Pieces[2]);
        QVERIFY2(Error.contains(QStringLiteral("invalid hash")), qPrintable(Error));
        // Checking stops at the first failure, so piece 1 is never logged.
        QCOMPARE(QString::fromLatin1(readLog(Path)).split('\n', Qt::SkipEmptyParts),
                 QStringList{"0: check failed"});
        // Nothing was written, so the file keeps its damage.
        QCOMPARE(Fixture.read(File.LocalFile), Damaged);
    }

    // Local files stay inside the installation; one naming the installation itself is refused
    // before anything is removed.
    void pathsStayInside()
    {
        QTemporaryDir Base;
        const QString Target = Base.filePath(QStringLiteral("install"));
        writeFile(Target + QStringLiteral("/keep.dat"), "keep");
        TWriterFixture Fixture(Target);
        // The name climbs above Base, and the test expects the file to end up inside the
        // installation instead.
        const TTestFile Escaping{QStringLiteral("../../escape.bin"), distinctPieces(1, 100, 10)};
        // Resolves to the installation folder itself.
        const TTestFile Itself{QStringLiteral("sub/.."), distinctPieces(1, 100, 11)};
        Fixture.plan({Escaping, Itself});

        Fixture.save(Escaping.Pieces[0]);
        // Read relative to the target, so the file is expected at install/escape.bin.
        QCOMPARE(Fixture.read(QStringLiteral("escape.bin")), Escaping.content());
        QVERIFY(!QFile::exists(Base.filePath(QStringLiteral("escape.bin"))));

        const QString Error = saveError(Fixture, Itself.Pieces[0]);
        QVERIFY2(Error.contains(QStringLiteral("Invalid file path")), qPrintable(Error));
        // keep.dat survives, so the refusal came before anything was removed.
        QCOMPARE(Fixture.read(QStringLiteral("keep.dat")), QByteArray("keep"));
    }

    // Many chunks of files that share contents, saved at once on the global pool in shuffled
    // orders with a small memory bound: every file comes out right and nothing is left kept.
    void concurrentSaves()
    {
        // Four rounds with different seeds vary both the sharing and the arrival order.
        for (unsigned Round = 0; Round < 4; ++Round)
        {
            QTemporaryDir Target;
            TWriterFixture Fixture(Target.path());
            Fixture.Writer.setMaxCachedChunks(2);
            // 24 pieces of 700 to 861 bytes.
            const QList<QByteArray> P = distinctPieces(24, 700, 12 + Round);
            std::vector<TTestFile> Files;
            // Seeded per round, so a failing round replays the same picks and shuffle.
            std::mt19937 Random(Round);
            for (int f = 0; f < 6; ++f)
            {
                TTestFile File{QStringLiteral("dir%1/file%2.bin").arg(f % 2).arg(f), {}};
                // Drawn with replacement, so a piece can repeat within a file and across files.
                for (int i = 0; i < 14; ++i)
                    File.Pieces.append(P[int(Random() % quint32(P.size()))]);
                Files.push_back(File);
            }
            Fixture.plan(Files);
            // Pointers into Plan.m_Chunks stay valid because the plan is not changed while the
            // saves run.
            std::vector<const TChunkToDownload*> Chunks;
            for (const TChunkToDownload& Chunk : Fixture.Plan.m_Chunks)
                Chunks.push_back(&Chunk);
            std::shuffle(Chunks.begin(), Chunks.end(), Random);

            QList<QFuture<void>> Futures;
            for (const TChunkToDownload* pChunk : Chunks)
                Futures.append(QtConcurrent::run([&Fixture, pChunk] { Fixture.save(*pChunk); }));
            for (QFuture<void>& Future : Futures)
                Future.waitForFinished();

            for (const TTestFile& File : Files)
                QCOMPARE(Fixture.read(File.LocalFile), File.content());
            QVERIFY(Fixture.allComplete());
            // Bound 2 allows at most 2 + 1 chunks in memory, even with saves running at once.
            QVERIFY(Fixture.pStore->peakCachedChunkCount() <= 3);
            QCOMPARE(Fixture.pStore->entryCount(), 0);
            QCOMPARE(Fixture.leftoverTemporaryFiles(), QStringList());
        }
    }

    // A folder (or the file) on the way that is a link out of the installation, or to nowhere,
    // fails the save before anything is created or written through it; a link that stays inside,
    // and an installation directory that is itself a link, are used as they are.
    void linkOutOfTheInstallation_data()
    {
        QTest::addColumn<QString>("Link");       // below the installation
        QTest::addColumn<QString>("LinkTarget"); // "out:" in the sentinel directory, "in:" below the installation
        QTest::addColumn<QString>("LocalFile");
        QTest::addColumn<bool>("Refused");
        // "out:" rows point into the sentinel folder beside the installation, and "in:real" points
        // at a folder inside it. The empty Link row makes the writer's target path itself a link.
        QTest::newRow("linked parent folder") << "data" << "out:" << "data/big.bin" << true;
        QTest::newRow("linked folder higher up") << "a/b" << "out:" << "a/b/new/big.bin" << true;
        QTest::newRow("the file itself") << "big.bin" << "out:kept.bin" << "big.bin" << true;
        QTest::newRow("link to nowhere") << "gone" << "out:missing" << "gone/big.bin" << true;
        QTest::newRow("link inside") << "data" << "in:real" << "data/big.bin" << false;
        QTest::newRow("linked installation directory") << "" << "" << "big.bin" << false;
    }
    void linkOutOfTheInstallation()
    {
        QFETCH(QString, Link);
        QFETCH(QString, LinkTarget);
        QFETCH(QString, LocalFile);
        QFETCH(bool, Refused);
        QTemporaryDir Root;
        const QString Sentinel = Root.filePath(QStringLiteral("sentinel"));
        const QString Installation = Root.filePath(QStringLiteral("installation"));
        writeFile(Sentinel + QStringLiteral("/kept.bin"), "must stay");
        // "a" must exist for the link "a/b", and "real" for "in:real".
        QVERIFY(QDir().mkpath(Installation + QStringLiteral("/a")));
        QVERIFY(QDir().mkpath(Installation + QStringLiteral("/real")));
        QString Target = Installation;
        // For the empty Link, the writer is given a link to the installation, and the test expects
        // it to be used as is.
        if (Link.isEmpty())
        {
            Target = Root.filePath(QStringLiteral("linked-installation"));
            QVERIFY(QFile::link(Installation, Target));
        }
        else
        {
            // "out:" is four characters and "in:" three; an empty remainder links to the sentinel
            // folder itself.
            const QString To = LinkTarget.startsWith(QLatin1String("out:"))
                                   ? QDir(Sentinel).filePath(LinkTarget.mid(4))
                                   : QDir(Installation).filePath(LinkTarget.mid(3));
            QVERIFY(QFile::link(QDir::cleanPath(To), Installation + QLatin1Char('/') + Link));
        }
        // Lists every entry under Root outside the installation and its linked alias, with sizes,
        // sorted. An unchanged list shows nothing was created or grown through a link.
        const auto sentinelEntries = [&]
        {
            QStringList Entries;
            QDirIterator It(Root.path(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                            QDirIterator::Subdirectories);
            while (It.hasNext())
            {
                const QString Path = It.next();
                if (!Path.startsWith(Installation) && !Path.startsWith(Root.filePath("linked-installation")))
                    Entries << Path + QLatin1Char(' ') + QString::number(It.fileInfo().size());
            }
            Entries.sort();
            return Entries;
        };
        const QStringList Before = sentinelEntries();

        TWriterFixture Fixture(Target);
        const TTestFile File{LocalFile, distinctPieces(2, 4000, 9)};
        Fixture.planOne(File);
        // Both saves are tried even when the first fails, and their messages are joined; an empty
        // result means both succeeded.
        const QString Error = saveError(Fixture, File.Pieces[0]) + saveError(Fixture, File.Pieces[1]);
        if (Refused)
        {
            QVERIFY2(Error.contains(QLatin1String("which leads out of the installation")), qPrintable(Error));
            QVERIFY(!Fixture.Plan.m_Files.front()->isComplete());
        }
        else
        {
            QVERIFY2(Error.isEmpty(), qPrintable(Error));
            QCOMPARE(Fixture.read(LocalFile), File.content());
        }
        // Same entries and sizes as before the saves.
        QCOMPARE(sentinelEntries(), Before);
        QFile Kept(Sentinel + QStringLiteral("/kept.bin"));
        QVERIFY(Kept.open(QIODevice::ReadOnly));
        QCOMPARE(Kept.readAll(), QByteArray("must stay"));
    }
};

// Runs every slot under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestChunkWriting)
#include "tst_chunkwriting.moc"
