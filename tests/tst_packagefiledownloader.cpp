/*
 * Tests for TPackageFileDownloader that run it against a local HTTP server and check its output on
 * disk. TDownloaderFixture builds a downloader over a download pool of its own and points it at a
 * temporary target directory. It publishes each chunk content on the test server as raw bytes, a
 * stored container or a deflate container, and records every end signal, progress report and write
 * notification. Each test publishes blobs, builds TFileToDownload lists from them, calls start,
 * and then waits for exactly one end signal. Afterwards it compares the files on disk, the
 * server's request counts and order, and the recorded progress.
 */
#include "launcher/engine/downloadrate.h"
#include "launcher/engine/filetodownload.h"
#include "launcher/engine/launcherfilesystemhelper.h"
#include "launcher/engine/packagefiledownloader.h"
#include "launcher/engine/pendingchunkstore.h"
#include "shared/downloadpool.h"
#include "shared/packedblob.h"
#include "shared/qnetworkaccessmanagerwrapper.h"
#include "shared/sha256.h"
#include "support/testhttpserver.h"
#include "support/testwait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <tuple>
#include <vector>

using namespace orvik::launcher;

namespace
{

// Returns Size bytes from a linear congruential generator seeded by Seed, so equal arguments
// always give equal bytes. Each byte is one of the sixteen letters from 'a' to 'p', taken from the
// top four bits of the state. Different seeds give different contents and therefore different
// hashes and server paths.
QByteArray patternedBytes(int Size, quint32 Seed)
{
    QByteArray Data(Size, Qt::Uninitialized);
    // Mixes the seed first, so that neighbouring seeds such as 10, 11 and 12 do not start from
    // neighbouring states.
    quint32 State = Seed * 2654435761u + 7u;
    for (int i = 0; i < Size; ++i)
    {
        // Unsigned 32-bit arithmetic wraps modulo 2^32, which is defined behaviour and is part of
        // the generator.
        State = State * 1664525u + 1013904223u;
        // Runs of equal bytes, so that deflate has something to do.
        Data[i] = char((State >> 28) + 'a');
    }
    return Data;
}

// Chooses the body that publish serves for a content: the content itself, or a packed container
// using one of two codecs.
enum class EPublish
{
    Raw,    // unpack flag false, the bytes as they are
    Stored, // packed container, stored codec
    // Compressed at level 6 by publish.
    Deflate,
};

// The four arguments of one progress signal, kept in the order the signal passes them.
struct TProgress
{
    TFileSize Downloaded, TotalToDownload, Written, TotalToWrite;
};

// A downloader over a pool of its own, pointed at a temporary installation directory, with the
// test server publishing the chunks and every signal written down.
struct TDownloaderFixture
{
    // Members are initialised in declaration order, so AppDir already exists when pHelper reads
    // its path. They are destroyed in reverse order, so the downloader goes before the pool, the
    // manager, the server and the temporary directories.
    explicit TDownloaderFixture(int MaxConcurrentDownloads = 4)
        : pHelper(std::make_shared<TLauncherFilesystemHelper>(AppDir.path())),
          pManager(std::make_shared<QNetworkAccessManager>()),
          pPool(std::make_shared<shared::TDownloadPool>(
              MaxConcurrentDownloads, std::make_shared<shared::QNetworkAccessManagerWrapper>(pManager),
              nullptr, false)),
          pDownloader(std::make_unique<TPackageFileDownloader>(pPool, pHelper))
    {
        // Must be set before start, because read resolves every local file under the same Target
        // directory.
        pDownloader->setTargetDirectory(QDir(Target.path()));
        // Every end signal adds one entry, so comparing Ends with a one-element list also catches
        // a duplicate or a second, different end.
        QObject::connect(pDownloader.get(), &TPackageFileDownloader::downloadCompleted,
                         [this] { Ends.append(QStringLiteral("completed")); });
        // The reason is recorded as its integer value, for example "failed 1".
        QObject::connect(pDownloader.get(), &TPackageFileDownloader::downloadFailed,
                         [this](EPackageDownloaderError Reason)
                         { Ends.append(QStringLiteral("failed %1").arg(int(Reason))); });
        // Each report is stored in order, which lets tests check monotonic sums and the final
        // totals.
        QObject::connect(pDownloader.get(), &TPackageFileDownloader::progress,
                         [this](TFileSize A, TFileSize B, TFileSize C, TFileSize D)
                         {
                             Progress.push_back({A, B, C, D});
                             // Samples the downloader's rate at every report and keeps the largest
                             // maximum seen over the whole run.
                             RateMaximum = std::max(RateMaximum, pDownloader->getDownloadRate().maximum());
                         });
        // Queued: the signal comes from worker threads.
        QObject::connect(
            pDownloader.get(), &TPackageFileDownloader::writeProgress, pDownloader.get(),
            [this](QUrl Url, TFileSize) { Written.append(Url.path()); }, Qt::QueuedConnection);
    }

    // Serves Content under a path of its own and returns the blob that names it.
    TPackedBlobInfo publish(const QByteArray& Content, EPublish How = EPublish::Deflate)
    {
        // The path is built from the first 16 hex digits of the content hash, so the same content
        // published twice maps to the same path, and the later publish replaces the earlier body.
        const QByteArray Hash = shared::TSha256::hash(Content);
        const QString Path = QStringLiteral("/chunks/%1").arg(QString::fromLatin1(Hash.toHex().left(16)));
        QByteArray Body = Content;
        if (How == EPublish::Stored)
            Body = shared::encodePackedBlob(shared::EPackedBlobCodec::Stored, Content);
        else if (How == EPublish::Deflate)
            Body = shared::encodePackedBlob(shared::EPackedBlobCodec::Deflate, Content, 6);
        // Bodies keeps the exact bytes served, so a test can serve them again later, cut short or
        // after a failure.
        Server.serveData(Path, Body);
        Bodies[Path] = Body;

        // The packed fields describe the served body and the unpacked fields describe the content.
        // For Raw both describe the same bytes.
        TPackedBlobInfo Blob;
        Blob.m_Url = Server.url(Path);
        Blob.m_PackedSize = quint64(Body.size());
        Blob.m_PackedHash = shared::TSha256::hash(Body);
        Blob.m_UnpackedSize = quint64(Content.size());
        Blob.m_UnpackedHash = Hash;
        // Only Raw leaves the unpack flag false.
        Blob.m_Unpack = How != EPublish::Raw;
        return Blob;
    }

    // Builds a file from its blobs in order and sums their unpacked sizes. An empty Needed list
    // means every place is needed, for example {BX, BY, BX} gives indices {0, 1, 2} and a size of
    // 5000 + 3000 + 5000 = 13000.
    static TFileToDownload file(const QString& LocalFile, const std::vector<TPackedBlobInfo>& Blobs,
                                std::vector<qint32> Needed = {})
    {
        TFileToDownload File;
        File.m_LocalFile = LocalFile;
        for (const TPackedBlobInfo& Blob : Blobs)
            File.m_UnpackedSize += Blob.m_UnpackedSize;
        File.m_Chunks = Blobs;
        if (Needed.empty())
            for (std::size_t i = 0; i < Blobs.size(); ++i)
                Needed.push_back(qint32(i));
        File.m_NeededChunkIndices = Needed;
        return File;
    }

    // The file list must be set before startDownload, which works on that list.
    void start(std::vector<TFileToDownload> Files)
    {
        pDownloader->setFilesToDownload(std::move(Files));
        pDownloader->startDownload();
    }
    // waitUntil polls until Ends is non-empty or TimeoutMs passes. The result only tells whether
    // some end arrived in time.
    bool waitForEnd(int TimeoutMs = 10000)
    {
        const bool Ended = waitUntil([this] { return !Ends.isEmpty(); }, TimeoutMs);
        // Anything that would follow the end signal by mistake shows up meanwhile.
        QTest::qWait(50);
        return Ended;
    }
    // A file that cannot be opened reads as "<missing>", so a comparison fails with readable
    // output instead of matching empty content.
    QByteArray read(const QString& LocalFile) const
    {
        QFile File(QDir(Target.path()).filePath(LocalFile));
        return File.open(QIODevice::ReadOnly) ? File.readAll() : QByteArray("<missing>");
    }
    // The URL path is the key under which the server counts and lists requests.
    static QString pathOf(const TPackedBlobInfo& Blob) { return Blob.m_Url.path(); }

    // Backs the filesystem helper. Target receives the downloaded files.
    QTemporaryDir AppDir;
    QTemporaryDir Target;
    TTestHttpServer Server;
    std::shared_ptr<TLauncherFilesystemHelper> pHelper;
    std::shared_ptr<QNetworkAccessManager> pManager;
    std::shared_ptr<shared::TDownloadPool> pPool;
    std::unique_ptr<TPackageFileDownloader> pDownloader;
    // The body served per path, as publish last set it.
    std::map<QString, QByteArray> Bodies;
    // One entry per end signal: "completed" or "failed <reason>".
    QStringList Ends;
    std::vector<TProgress> Progress;
    // One URL path per writeProgress signal, so a chunk written to four places appears four times.
    QStringList Written;
    quint64 RateMaximum = 0;
};

// Concatenates the pieces in order, giving the expected whole file for a list of chunk contents.
QByteArray joined(const std::vector<QByteArray>& Pieces)
{
    QByteArray Result;
    for (const QByteArray& Piece : Pieces)
        Result += Piece;
    return Result;
}

} // namespace

class TestPackageFileDownloader : public QObject
{
    Q_OBJECT
private slots:
    // Registers the error enum with the meta-type system, which queued signal delivery needs for
    // its argument types.
    void initTestCase() { qRegisterMetaType<EPackageDownloaderError>(); }

    // A content that several files and places need is downloaded once and written everywhere,
    // whatever way it is published; the last progress shows everything downloaded and written.
    void sharedChunkDownloadedOnce_data()
    {
        QTest::addColumn<int>("How");
        QTest::newRow("raw") << int(EPublish::Raw);
        QTest::newRow("stored container") << int(EPublish::Stored);
        QTest::newRow("deflate container") << int(EPublish::Deflate);
    }
    // X is needed at four places across three files: twice in a.bin, once in d/b.bin and once in
    // c.bin. The nested d/b.bin also needs its folder to be created.
    void sharedChunkDownloadedOnce()
    {
        QFETCH(int, How);
        TDownloaderFixture Fixture;
        const QByteArray X = patternedBytes(5000, 1), Y = patternedBytes(3000, 2),
                         Z = patternedBytes(4000, 3);
        const TPackedBlobInfo BX = Fixture.publish(X, EPublish(How)), BY = Fixture.publish(Y, EPublish(How)),
                              BZ = Fixture.publish(Z, EPublish(How));

        Fixture.start({TDownloaderFixture::file("a.bin", {BX, BY, BX}),
                       TDownloaderFixture::file("d/b.bin", {BZ, BX}),
                       TDownloaderFixture::file("c.bin", {BX})});
        QVERIFY(Fixture.waitForEnd());

        QCOMPARE(Fixture.Ends, QStringList{"completed"});
        QCOMPARE(Fixture.read("a.bin"), X + Y + X);
        QCOMPARE(Fixture.read("d/b.bin"), Z + X);
        QCOMPARE(Fixture.read("c.bin"), X);
        // Each distinct blob is fetched exactly once, however many places need it.
        for (const TPackedBlobInfo& Blob : {BX, BY, BZ})
            QCOMPARE(Fixture.Server.requestCount(TDownloaderFixture::pathOf(Blob)), 1);
        // The single download of X is written to all four of its places.
        QCOMPARE(Fixture.Written.count(TDownloaderFixture::pathOf(BX)), 4);

        const TProgress& Last = Fixture.Progress.back();
        // The download total counts each distinct blob's packed size once.
        QCOMPARE(Last.TotalToDownload, TFileSize(BX.m_PackedSize + BY.m_PackedSize + BZ.m_PackedSize));
        QCOMPARE(Last.Downloaded, Last.TotalToDownload);
        // The write total counts distinct contents once: 5000 + 3000 + 4000 = 12000, not the 27000
        // bytes of all five places.
        QCOMPARE(Last.TotalToWrite, TFileSize(X.size() + Y.size() + Z.size()));
        QCOMPARE(Last.Written, Last.TotalToWrite);
        QCOMPARE(Fixture.pDownloader->getBytesDownloaded(), Fixture.pDownloader->getBytesTotalToDownload());
        // Nothing is left waiting in the pending chunk store after completion.
        QCOMPARE(Fixture.pDownloader->pendingChunks().entryCount(), 0);
    }

    // Chunks are requested in the order of their first needed place, and only the needed ones;
    // the blobs already on disk stay as they are.
    void orderOfFirstUseAndNeededOnly()
    {
        // With a pool of one, requests go out strictly one after another, so the server's request
        // order equals the downloader's order.
        TDownloaderFixture Fixture(1);
        std::vector<QByteArray> A, B;
        std::vector<TPackedBlobInfo> BlobsA, BlobsB;
        for (int i = 0; i < 4; ++i)
        {
            A.push_back(patternedBytes(1000, 10 + quint32(i)));
            BlobsA.push_back(Fixture.publish(A.back()));
        }
        for (int i = 0; i < 3; ++i)
        {
            B.push_back(patternedBytes(1500, 20 + quint32(i)));
            BlobsB.push_back(Fixture.publish(B.back()));
        }
        // File a has blobs 0 and 2 on disk already; damage the others to see that they are written.
        QByteArray OldA = joined(A);
        // Overwrites A1 at 1000 to 1999 and A3 at 3000 to 3999 with '#'. Only those two blobs are
        // listed as needed.
        OldA.replace(1000, 1000, QByteArray(1000, '#'));
        OldA.replace(3000, 1000, QByteArray(1000, '#'));
        QFile OldFile(QDir(Fixture.Target.path()).filePath("a.bin"));
        QVERIFY(OldFile.open(QIODevice::WriteOnly));
        OldFile.write(OldA);
        OldFile.close();

        // Needed places: a 1000 (A1), a 3000 (A3); b 0 (B0), 1500 (B1), 3000 (B2). Equal offsets
        // keep the order of the list.
        Fixture.start(
            {TDownloaderFixture::file("a.bin", BlobsA, {1, 3}), TDownloaderFixture::file("b.bin", BlobsB)});
        // Sorted by offset: B0 at 0, A1 at 1000, B1 at 1500, then A3 and B2, both at 3000. a.bin
        // comes first in the list, so A3 goes before B2.
        const std::vector<QUrl> Expected{BlobsB[0].m_Url, BlobsA[1].m_Url, BlobsB[1].m_Url, BlobsA[3].m_Url,
                                         BlobsB[2].m_Url};
        // The order can be read right after startDownload, before any transfer finishes.
        QCOMPARE(Fixture.pDownloader->downloadOrder(), Expected);
        QVERIFY(Fixture.waitForEnd());

        QCOMPARE(Fixture.Ends, QStringList{"completed"});
        QStringList ExpectedPaths;
        for (const QUrl& Url : Expected)
            ExpectedPaths.append(Url.path());
        // An exact list, so A0 and A2 were never requested.
        QCOMPARE(Fixture.Server.requestedPaths(), ExpectedPaths);
        // A1 and A3 were repaired, and the untouched bytes of A0 and A2 are still the original
        // content.
        QCOMPARE(Fixture.read("a.bin"), joined(A));
        QCOMPARE(Fixture.read("b.bin"), joined(B));
    }

    // A chunk that never arrives intact is tried four times in all; the run then fails once,
    // after the other chunks were written.
    void persistentFailure_data()
    {
        QTest::addColumn<QString>("Kind");
        QTest::newRow("404") << "404";
        QTest::newRow("500") << "500";
        QTest::newRow("wrong bytes, raw") << "wrong raw";
        QTest::newRow("bytes that do not unpack") << "undecodable";
        QTest::newRow("container of the wrong content") << "wrong packed";
        QTest::newRow("connection cut in the body") << "cut";
    }
    // Only BadPath misbehaves, and good.bin must still be written before the run fails.
    void persistentFailure()
    {
        QFETCH(QString, Kind);
        TDownloaderFixture Fixture;
        const QByteArray Good = patternedBytes(2000, 30), Bad = patternedBytes(6000, 31);
        const TPackedBlobInfo GoodBlob = Fixture.publish(Good);
        // The "wrong raw" row needs a raw blob, so that wrong bytes are caught by the hash check
        // alone without any unpacking.
        const TPackedBlobInfo BadBlob =
            Fixture.publish(Bad, Kind == "wrong raw" ? EPublish::Raw : EPublish::Deflate);
        const QString BadPath = TDownloaderFixture::pathOf(BadBlob);
        // Replaces what the server answers at BadPath with the failure chosen by the row.
        if (Kind == "404" || Kind == "500")
            Fixture.Server.serveStatus(BadPath, Kind.toInt());
        else if (Kind == "wrong raw")
            Fixture.Server.serveData(BadPath, patternedBytes(6000, 99));
        else if (Kind == "undecodable")
            Fixture.Server.serveData(BadPath, QByteArray("\x70\x03\x10\x05garbage", 10));
        else if (Kind == "wrong packed")
            Fixture.Server.serveData(BadPath, shared::encodePackedBlob(shared::EPackedBlobCodec::Deflate,
                                                                       patternedBytes(6000, 98)));
        else
            Fixture.Server.serveData(BadPath, Fixture.Bodies[BadPath]).cutAfter(100);

        Fixture.start({TDownloaderFixture::file("good.bin", {GoodBlob}),
                       TDownloaderFixture::file("bad.bin", {BadBlob})});
        QVERIFY(Fixture.waitForEnd());

        // Reason 1, the value that all the download failures in this file end with.
        QCOMPARE(Fixture.Ends, QStringList{"failed 1"});
        // One first attempt and three retries, and no fifth request.
        QCOMPARE(Fixture.Server.requestCount(BadPath), 4);
        QCOMPARE(Fixture.read("good.bin"), Good);
        // The pool holds no active downloads after the failure.
        QCOMPARE(Fixture.pPool->getNumberOfActiveDownloads(), 0);
    }

    // A codec without a decoder is no damaged transfer: the chunk is given up at the first attempt
    // with a log line naming the codec; the ZPAQ chunk beside it installs.
    void unsupportedCodecFailsAtOnce_data()
    {
        QTest::addColumn<int>("Codec");
        QTest::addColumn<QString>("Name");
        QTest::newRow("CSC") << 14 << "CSC (14)";
        QTest::newRow("bit-oriented LZ77") << 21 << "bit-oriented LZ77 (21)";
        QTest::newRow("unassigned 7") << 7 << "codec 7";
    }
    void unsupportedCodecFailsAtOnce()
    {
        QFETCH(int, Codec);
        QFETCH(QString, Name);
        TDownloaderFixture Fixture;
        const QByteArray Good = patternedBytes(5000, 40), Bad = patternedBytes(3000, 41);
        // Published raw only to get a path and hashes for Good. The body is then swapped for a
        // ZPAQ container and the unpack flag is turned on, so the blob's unpacked size and hash
        // still match Good.
        TPackedBlobInfo GoodBlob = Fixture.publish(Good, EPublish::Raw);
        const QString GoodPath = TDownloaderFixture::pathOf(GoodBlob);
        Fixture.Server.serveData(GoodPath, shared::encodePackedBlob(shared::EPackedBlobCodec::Zpaq, Good));
        GoodBlob.m_Unpack = true;
        const TPackedBlobInfo BadBlob = Fixture.publish(Bad);
        const QString BadPath = TDownloaderFixture::pathOf(BadBlob);
        QByteArray Body = Fixture.Bodies[BadPath];
        // Overwrites the container byte at index 1 with the row's codec number, the byte the
        // logged codec name depends on in this test.
        Body[1] = char(Codec);
        Fixture.Server.serveData(BadPath, Body);

        // The test fails unless exactly this critical message is logged. The URL and the codec
        // name are escaped, and the pattern is anchored at the start of the message.
        QTest::ignoreMessage(QtCriticalMsg,
                             QRegularExpression(QStringLiteral("^Decompress of %1 failed: packed with %2 ")
                                                    .arg(QRegularExpression::escape(BadBlob.m_Url.toString()),
                                                         QRegularExpression::escape(Name))));
        Fixture.start({TDownloaderFixture::file("good.bin", {GoodBlob}),
                       TDownloaderFixture::file("bad.bin", {BadBlob})});
        QVERIFY(Fixture.waitForEnd());

        QCOMPARE(Fixture.Ends, QStringList{"failed 1"});
        // One request only: an unknown codec is not retried.
        QCOMPARE(Fixture.Server.requestCount(BadPath), 1);
        QCOMPARE(Fixture.read("good.bin"), Good);
        QCOMPARE(Fixture.pPool->getNumberOfActiveDownloads(), 0);
    }

    // Failures that stop before the fourth attempt cost nothing but time; download failures and
    // wrong hashes share the count.
    void transientFailures_data()
    {
        QTest::addColumn<QStringList>("Answers");
        QTest::addColumn<QString>("End");
        QTest::newRow("500 once") << QStringList{"500"} << "completed";
        QTest::newRow("cut in the body, then whole") << QStringList{"cut"} << "completed";
        QTest::newRow("three different failures") << QStringList{"cut", "wrong", "404"} << "completed";
        QTest::newRow("four failures") << QStringList{"wrong", "500", "wrong", "cut"} << "failed 1";
    }
    // The handler scripts the first responses from Answers and answers "ok" after they run out.
    // Request is captured by reference and counts every attempt.
    void transientFailures()
    {
        QFETCH(QStringList, Answers);
        QFETCH(QString, End);
        TDownloaderFixture Fixture;
        const QByteArray Content = patternedBytes(50000, 40);
        const TPackedBlobInfo Blob = Fixture.publish(Content, EPublish::Raw);
        const QByteArray Body = Content;
        int Request = 0;
        Fixture.Server.serveHandler(TDownloaderFixture::pathOf(Blob),
                                    [&](const TTestHttpRequest&)
                                    {
                                        const QString Answer =
                                            Request < Answers.size() ? Answers[Request] : "ok";
                                        ++Request;
                                        TTestHttpResponse Response;
                                        Response.Body = Body;
                                        // A 404 or 500 replaces the body with "no".
                                        if (Answer == "500" || Answer == "404")
                                            Response.status(Answer.toInt()).body("no");
                                        else if (Answer == "cut")
                                            Response.cutAfter(20000);
                                        else if (Answer == "wrong")
                                            Response.Body[100] = char(Response.Body[100] ^ 1);
                                        return Response;
                                    });

        Fixture.start({TDownloaderFixture::file("f.bin", {Blob})});
        QVERIFY(Fixture.waitForEnd());
        QCOMPARE(Fixture.Ends, QStringList{End});
        // For example, "500 once" takes 2 requests, and "four failures" gives min(5, 4) = 4, since
        // no fifth attempt is made.
        QCOMPARE(Request, std::min(Answers.size() + 1, 4));
        if (End == "completed")
            QCOMPARE(Fixture.read("f.bin"), Content);
    }

    // With the unpack flag false the bytes are written as they came, even when they look like a
    // packed container.
    void unpackFlagFalse()
    {
        TDownloaderFixture Fixture;
        // A stored container of "abc" followed by "tail", published raw. The file must hold all of
        // these bytes, not "abc" alone.
        const QByteArray LooksPacked =
            shared::encodePackedBlob(shared::EPackedBlobCodec::Stored, "abc") + "tail";
        const TPackedBlobInfo Blob = Fixture.publish(LooksPacked, EPublish::Raw);
        Fixture.start({TDownloaderFixture::file("p.bin", {Blob})});
        QVERIFY(Fixture.waitForEnd());
        QCOMPARE(Fixture.Ends, QStringList{"completed"});
        QCOMPARE(Fixture.read("p.bin"), LooksPacked);
    }

    // While a slow chunk comes in, progress ticks every 100 ms with growing sums and a positive
    // rate; the last report holds the totals.
    void progressTicks()
    {
        TDownloaderFixture Fixture;
        const QByteArray Content = patternedBytes(120000, 50);
        const TPackedBlobInfo Blob = Fixture.publish(Content, EPublish::Raw);
        // Serving slowly stretches the transfer over several progress ticks.
        Fixture.Server.serveData(TDownloaderFixture::pathOf(Blob), Content).trickle(6000, 25);
        Fixture.start({TDownloaderFixture::file("slow.bin", {Blob})});
        QVERIFY(Fixture.waitForEnd());

        QCOMPARE(Fixture.Ends, QStringList{"completed"});
        // At least three reports. The failure message gives the actual count.
        QVERIFY2(Fixture.Progress.size() >= 3, qPrintable(QString::number(Fixture.Progress.size())));
        for (std::size_t i = 1; i < Fixture.Progress.size(); ++i)
            QVERIFY(Fixture.Progress[i].Downloaded >= Fixture.Progress[i - 1].Downloaded);
        QVERIFY(Fixture.RateMaximum > 0);
        // The rate never exceeds the total number of bytes sent.
        QVERIFY(Fixture.RateMaximum <= quint64(Content.size()));
        QCOMPARE(Fixture.Progress.back().Downloaded, TFileSize(Content.size()));
        QCOMPARE(Fixture.Progress.back().Written, TFileSize(Content.size()));
    }

    // A request that starts over lowers the downloaded sum, but the rate counts what came over
    // the network: no sample ever exceeds the bytes actually sent.
    void rateAfterRetry()
    {
        TDownloaderFixture Fixture;
        const QByteArray Content = patternedBytes(100000, 60);
        const QByteArray Other = patternedBytes(60000, 61);
        const TPackedBlobInfo Blob = Fixture.publish(Content, EPublish::Raw);
        const TPackedBlobInfo OtherBlob = Fixture.publish(Other, EPublish::Raw);
        // The other blob also arrives slowly, so progress keeps being reported while the first
        // request is cut and retried.
        Fixture.Server.serveData(TDownloaderFixture::pathOf(OtherBlob), Other).trickle(3000, 20);
        int Request = 0;
        Fixture.Server.serveHandler(TDownloaderFixture::pathOf(Blob),
                                    [&](const TTestHttpRequest&)
                                    {
                                        TTestHttpResponse Response;
                                        Response.body(Content).trickle(5000, 20);
                                        // Only the first request is cut, after 70000 of the 100000
                                        // bytes.
                                        if (Request++ == 0)
                                            Response.cutAfter(70000);
                                        return Response;
                                    });

        Fixture.start(
            {TDownloaderFixture::file("r.bin", {Blob}), TDownloaderFixture::file("o.bin", {OtherBlob})});
        QVERIFY(Fixture.waitForEnd());
        QCOMPARE(Fixture.Ends, QStringList{"completed"});
        QCOMPARE(Request, 2);

        bool SumFell = false;
        // Looks for any report whose downloaded sum is lower than the previous one.
        for (std::size_t i = 1; i < Fixture.Progress.size(); ++i)
            SumFell = SumFell || Fixture.Progress[i].Downloaded < Fixture.Progress[i - 1].Downloaded;
        QVERIFY2(SumFell, "the cut request's bytes should leave the downloaded sum");
        // Bytes actually sent: 70000 + 100000 + 60000 = 230000.
        const quint64 Sent = 70000 + quint64(Content.size()) + quint64(Other.size());
        QVERIFY2(Fixture.RateMaximum <= Sent, qPrintable(QString::number(Fixture.RateMaximum)));
        QCOMPARE(Fixture.Progress.back().Downloaded, TFileSize(Content.size() + Other.size()));
    }

    // The pool slot is held from the request until the chunk is written: never more chunks
    // between request and disk than the pool's maximum.
    void boundedBetweenRequestAndDisk()
    {
        // Ten distinct chunks of 200000 bytes each, so every write notification stands for exactly
        // one request.
        constexpr int Maximum = 2;
        TDownloaderFixture Fixture(Maximum);
        std::vector<TFileToDownload> Files;
        std::vector<QByteArray> Contents;
        for (int i = 0; i < 10; ++i)
        {
            Contents.push_back(patternedBytes(200000, 70 + quint32(i)));
            Files.push_back(TDownloaderFixture::file(QStringLiteral("f%1.bin").arg(i),
                                                     {Fixture.publish(Contents.back())}));
        }
        int WorstInFlight = 0;
        QObject::connect(&Fixture.Server, &TTestHttpServer::requestReceived,
                         [&](const TTestHttpRequest&)
                         {
                             // Requests received so far minus chunks reported written: the chunks
                             // currently between request and disk.
                             const int InFlight = Fixture.Server.requestCount() - Fixture.Written.size();
                             WorstInFlight = std::max(WorstInFlight, InFlight);
                         });
        Fixture.start(Files);
        QVERIFY(Fixture.waitForEnd());
        QCOMPARE(Fixture.Ends, QStringList{"completed"});
        // Exactly the maximum. Reaching it shows that requests run in parallel, and not going over
        // it shows the bound holds.
        QCOMPARE(WorstInFlight, Maximum);
        for (int i = 0; i < 10; ++i)
            QCOMPARE(Fixture.read(QStringLiteral("f%1.bin").arg(i)), Contents[std::size_t(i)]);
    }

    // Runs that end without completing every file: a file that cannot be saved, a file whose
    // places name one URL for two contents (the run must not pass it off as complete), a URL that
    // cannot even be requested. Each ends once, with the right reason, the rest written.
    void unsuccessfulRuns_data()
    {
        QTest::addColumn<QString>("Kind");
        QTest::addColumn<QString>("End");
        QTest::newRow("folder blocked by a file") << "blocked"
                                                  << "failed 2";
        QTest::newRow("one URL, two contents") << "ambiguous"
                                               << "failed 2";
        QTest::newRow("empty URL") << "empty url"
                                   << "failed 1";
    }
    void unsuccessfulRuns()
    {
        QFETCH(QString, Kind);
        QFETCH(QString, End);
        TDownloaderFixture Fixture;
        const QByteArray Good = patternedBytes(3000, 80), Second = patternedBytes(2000, 81);
        const TPackedBlobInfo GoodBlob = Fixture.publish(Good);
        TPackedBlobInfo SecondBlob = Fixture.publish(Second);
        std::vector<TFileToDownload> Files{TDownloaderFixture::file("good.bin", {GoodBlob})};
        // An empty regular file named "blocker" stands where inside.bin needs a folder. The file
        // is closed when Blocker goes out of scope.
        if (Kind == "blocked")
        {
            QFile Blocker(QDir(Fixture.Target.path()).filePath("blocker"));
            QVERIFY(Blocker.open(QIODevice::WriteOnly));
            Files.push_back(TDownloaderFixture::file("blocker/inside.bin", {SecondBlob}));
        }
        else if (Kind == "ambiguous")
        {
            // SecondBlob takes GoodBlob's URL but keeps its own sizes and hashes, so one URL now
            // names two different contents.
            SecondBlob.m_Url = GoodBlob.m_Url;
            Files.push_back(TDownloaderFixture::file("two.bin", {GoodBlob, SecondBlob}));
        }
        else
        {
            SecondBlob.m_Url = QUrl();
            Files.push_back(TDownloaderFixture::file("nourl.bin", {SecondBlob}));
        }

        Fixture.start(Files);
        QVERIFY(Fixture.waitForEnd());
        QCOMPARE(Fixture.Ends, QStringList{End});
        QCOMPARE(Fixture.read("good.bin"), Good);
        // The downloader is no longer running after any of these failed ends.
        QVERIFY(!Fixture.pDownloader->isRunning());
    }

    // Nothing to download: the run still ends, once, after startDownload has returned.
    void emptyRun()
    {
        TDownloaderFixture Fixture;
        Fixture.start({});
        // Still empty right after start, so the end signal is not emitted synchronously inside
        // startDownload.
        QVERIFY(Fixture.Ends.isEmpty());
        QVERIFY(Fixture.waitForEnd());
        QCOMPARE(Fixture.Ends, QStringList{"completed"});
        QCOMPARE(Fixture.Server.requestCount(), 0);
    }

    // A downloader is prepared and started again after a failed run, and then succeeds.
    void restartAfterFailure()
    {
        TDownloaderFixture Fixture;
        const QByteArray Content = patternedBytes(4000, 90);
        const TPackedBlobInfo Blob = Fixture.publish(Content);
        const QString Path = TDownloaderFixture::pathOf(Blob);
        const QByteArray Body = Fixture.Bodies[Path];
        // Every attempt gets 503, so the first run fails after its retries.
        Fixture.Server.serveStatus(Path, 503);
        Fixture.start({TDownloaderFixture::file("again.bin", {Blob})});
        QVERIFY(Fixture.waitForEnd());
        QCOMPARE(Fixture.Ends, QStringList{"failed 1"});

        Fixture.Server.serveData(Path, Body);
        // Cleared so the second run's single end can be compared alone.
        Fixture.Ends.clear();
        // The same downloader is given a fresh file list and started again.
        Fixture.start({TDownloaderFixture::file("again.bin", {Blob})});
        QVERIFY(Fixture.waitForEnd());
        QCOMPARE(Fixture.Ends, QStringList{"completed"});
        QCOMPARE(Fixture.read("again.bin"), Content);
    }

    // Destroying a downloader in the middle of a run waits for its workers and reports nothing.
    void destroyedWhileRunning()
    {
        TDownloaderFixture Fixture(6);
        std::vector<TFileToDownload> Files;
        for (int i = 0; i < 12; ++i)
            Files.push_back(
                TDownloaderFixture::file(QStringLiteral("x%1.bin").arg(i),
                                         {Fixture.publish(patternedBytes(300000, 100 + quint32(i)))}));
        Fixture.start(Files);
        // Waits until at least one chunk is written, so that workers are in the middle of the run.
        QVERIFY(waitUntil([&] { return !Fixture.Written.isEmpty(); }));
        // Destroys the downloader. The queued writeProgress connection uses it as its context
        // object, so write notifications still queued are dropped.
        Fixture.pDownloader.reset();
        // Leaves time for any late signal to arrive. Ends must stay empty.
        QTest::qWait(100);
        QVERIFY(Fixture.Ends.isEmpty());
    }
};

// Runs the test slots with a QCoreApplication and no GUI. The moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestPackageFileDownloader)
#include "tst_packagefiledownloader.moc"
