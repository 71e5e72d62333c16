/*
 * Tests the publisher end to end. Each test builds input trees with makeContent and writeFile in
 * its own temporary directory and publishes them into a store, either through TPackagePublisher or
 * the command-line tool via runTool. The results are then read back with readBuild, as the
 * launcher reads them, and each stored blob is checked with checkBlob. Other tests cover chunk
 * reuse between versions, update-size estimates, what a failed or damaged publish leaves behind,
 * input name rules, path globs and the tool's error reporting. No state is shared between tests.
 */
#include "launcher/engine/contentdefinedchunker.h"
#include "launcher/engine/packageconfigurationreader.h"
#include "publisher/blobwriter.h"
#include "publisher/inputdirectory.h"
#include "publisher/packagepublisher.h"
#include "publisher/pathglob.h"
#include "publisher/publisherror.h"
#include "publisher/publisherstore.h"
#include "publishertestdata.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

using namespace orvik::publisher;
using namespace publishertest;
using orvik::launcher::TContentDefinedChunker;
using orvik::launcher::TFileInPackage;
using orvik::launcher::TPackageConfigurationReader;
using orvik::launcher::TPackedBlobInfo;

namespace
{

// A missing or unreadable file yields an empty array, which makes the comparisons that use it fail
// instead of throwing.
QByteArray fileContent(const QString& Path)
{
    QFile File(Path);
    return File.open(QIODevice::ReadOnly) ? File.readAll() : QByteArray();
}

// Every file below the store, relative, sorted; the lock file is the publisher's own while it runs.
QStringList storeListing(const QString& Store)
{
    QStringList Files;
    // QDir::Hidden is included so that dot files appear too; the lock file is then dropped by
    // name.
    QDirIterator It(Store, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (It.hasNext())
        Files.append(QDir(Store).relativeFilePath(It.next()));
    Files.removeAll(QStringLiteral(".vestra-store.lock"));
    Files.sort();
    return Files;
}

// The chunk list of a chunked file's entry, in file order.
std::vector<TPackedBlobInfo> chunksOf(const TPackageConfigurationReader& Reader, const TFileInPackage& File)
{
    std::vector<TPackedBlobInfo> Chunks;
    // m_ChunkIndices index into the build-wide list from Reader.chunks(), which files share.
    for (const qint32 Index : File.m_ChunkIndices)
        Chunks.push_back(Reader.chunks()[std::size_t(Index)]);
    return Chunks;
}

} // namespace

class TPublisherTest : public QObject
{
    Q_OBJECT

private slots:
    void publishedDocumentsReadBackAsPublished();
    void codecsAndIncompressibleContent_data();
    void codecsAndIncompressibleContent();
    void codecChosenPerBlob_data();
    void codecChosenPerBlob();
    void secondVersionReusesChunksAndEstimatesTheUpdate();
    void failedPublishLeavesNoDocuments();
    void damagedStoredBlobIsPackedAgain();
    void inputDirectoryRefusesWhatCannotBeInstalled();
    void pathGlobs_data();
    void pathGlobs();
    void toolReportsErrors_data();
    void toolReportsErrors();
};

void TPublisherTest::publishedDocumentsReadBackAsPublished()
{
    QTemporaryDir Temp;
    const QString Input = Temp.filePath(QStringLiteral("input"));
    const QString Store = Temp.filePath(QStringLiteral("store"));
    // This file is small enough that one draw makes it either all text or all noise.
    writeFile(Input, QStringLiteral("bin/client"), makeContent(1, 3 * KiB, 0.5));
    // Only bin/client gets ExeOwner, and the file loop below expects m_Executable to be set for
    // this file alone.
    QFile::setPermissions(Input + QStringLiteral("/bin/client"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The file is large enough to be split into at least two chunks, as the check on pBig
    // requires.
    writeFile(Input, QStringLiteral("data/big.pak"), makeContent(2, 24 * MiB, 0.5));
    // An empty file checks the special case of content that cannot be packed into a container.
    writeFile(Input, QStringLiteral("data/empty.dat"), QByteArray());
    writeFile(Input, QStringLiteral("movies/intro.bik"), makeContent(3, 9 * MiB, 0));
    writeFile(Input, QStringLiteral("movies/credits.bik"), makeContent(4, 100 * KiB, 0));
    // The space in the name checks that such names survive publishing and lookup.
    writeFile(Input, QStringLiteral("Readme file.txt"), makeContent(5, 20 * KiB, 1));

    TPackageOptions Options = fastOptions(Store, Input, QStringLiteral("client"), QStringLiteral("1.0"));
    Options.m_Executable = QStringLiteral("bin/client");
    Options.m_Parameters = QStringList{QStringLiteral("-windowed"), QStringLiteral("--lang=en")};
    Options.m_Generation = QStringLiteral("second");
    Options.m_Variant = QStringLiteral("preview");
    // The glob moves both movies files into the asset document, which the assetDocument and
    // packageDocument checks confirm.
    Options.m_AssetGlobs = QStringList{QStringLiteral("movies/**")};
    Options.m_AssetVersion = QStringLiteral("7");
    const TPublishReport Report = TPackagePublisher(Options).publish();

    const TPackageConfigurationReader Reader = readBuild(Store, Report.m_Build);
    QVERIFY2(Reader.isValid(), qPrintable(Reader.errorText()));
    // The version text combines the package version 1.0 and the asset version 7.
    QCOMPARE(Reader.versionText(), QStringLiteral("P1.0 A7"));
    QCOMPARE(Reader.executable(), QStringLiteral("bin/client"));
    QCOMPARE(Reader.parameters(), Options.m_Parameters);
    QCOMPARE(Reader.generation(), orvik::launcher::EPackageGeneration::Second);
    QCOMPARE(Reader.variant(), orvik::launcher::EPackageVariant::Preview);
    QVERIFY(Reader.assetDocument().contains("movies/intro.bik"));
    QVERIFY(!Reader.packageDocument().contains("movies/"));

    const QStringList LocalFiles{"Readme file.txt", "bin/client",         "data/big.pak",
                                 "data/empty.dat",  "movies/credits.bik", "movies/intro.bik"};
    QCOMPARE(Reader.files().size(), std::size_t(LocalFiles.size()));
    for (const QString& LocalFile : LocalFiles)
    {
        const TFileInPackage* pFile = Reader.findFile(LocalFile);
        QVERIFY2(pFile, qPrintable(LocalFile));
        const QByteArray Content = fileContent(Input + QLatin1Char('/') + LocalFile);
        QCOMPARE(pFile->m_UnpackedSize, quint64(Content.size()));
        QCOMPARE(pFile->m_UnpackedHash, sha256(Content));
        // The executable flag must be set for bin/client and clear for every other file.
        QCOMPARE(pFile->m_Executable, LocalFile == QLatin1String("bin/client"));
        // Unchunked files have their own blob, whose hash must match the file. Chunked files are
        // verified through the chunk list further down.
        if (pFile->m_ChunkIndices.empty())
        {
            QCOMPARE(pFile->m_Blob.m_UnpackedHash, pFile->m_UnpackedHash);
            const QString Problem = checkBlob(pFile->m_Blob);
            QVERIFY2(Problem.isEmpty(), qPrintable(Problem));
        }
    }
    // Empty content cannot be a container; it is published as it is.
    const TPackedBlobInfo& Empty = Reader.findFile(QStringLiteral("data/empty.dat"))->m_Blob;
    QVERIFY(!Empty.m_Unpack);
    QVERIFY(!Empty.m_Url.isEmpty());

    // The big file is made of the launcher chunker's pieces, in order, and nothing else.
    const TFileInPackage* pBig = Reader.findFile(QStringLiteral("data/big.pak"));
    QVERIFY(pBig->m_ChunkIndices.size() >= 2);
    std::vector<TContentDefinedChunker::TChunk> Pieces;
    // The launcher's chunker splits the input file again. The publisher's cut points must match it
    // piece for piece, or the launcher could not reuse the chunks.
    QVERIFY(TContentDefinedChunker().hashContentChunks(Input + QStringLiteral("/data/big.pak"),
                                                       [&](const TContentDefinedChunker::TChunk& Piece)
                                                       { Pieces.push_back(Piece); }));
    const std::vector<TPackedBlobInfo> Chunks = chunksOf(Reader, *pBig);
    QCOMPARE(Chunks.size(), Pieces.size());
    // The offsets must run without gaps: each piece starts where the previous chunk ended, and the
    // last ends at the file size.
    quint64 Offset = 0;
    for (std::size_t i = 0; i < Chunks.size(); ++i)
    {
        QCOMPARE(Pieces[i].Offset, Offset);
        QCOMPARE(Chunks[i].m_UnpackedSize, Pieces[i].Size);
        QCOMPARE(Chunks[i].m_UnpackedHash, Pieces[i].Sha256);
        Offset += Chunks[i].m_UnpackedSize;
    }
    QCOMPARE(Offset, pBig->m_UnpackedSize);

    // Every chunk is listed once and decodes to its content; asset-only chunks follow the package's.
    QSet<QByteArray> Listed;
    for (const TPackedBlobInfo& Chunk : Reader.chunks())
    {
        // A repeated unpacked hash would mean the same content was listed twice instead of being
        // shared.
        QVERIFY(!Listed.contains(Chunk.m_UnpackedHash));
        Listed.insert(Chunk.m_UnpackedHash);
        const QString Problem = checkBlob(Chunk);
        QVERIFY2(Problem.isEmpty(), qPrintable(Problem));
    }
    const TFileInPackage* pIntro = Reader.findFile(QStringLiteral("movies/intro.bik"));
    // Every asset chunk index must be at least big.pak's chunk count, which this bound uses as the
    // number of package chunks listed first.
    for (const qint32 Index : pIntro->m_ChunkIndices)
        QVERIFY(Index >= qint32(pBig->m_ChunkIndices.size()));
    // The asset document name combines the name, the version, the OS set by fastOptions and an
    // architecture.
    QCOMPARE(Report.m_Build.m_AssetDocument, QStringLiteral("client-1.0-linux-x86_64.assets.json"));
    // Nothing was published to this fresh store before, so there is no previous version to
    // estimate against.
    QVERIFY(Report.m_PreviousVersion.isEmpty());
}

void TPublisherTest::codecsAndIncompressibleContent_data()
{
    // Codecs are stored as int because the test data column needs a plain type; they are cast back
    // to the enum in the test.
    QTest::addColumn<int>("Codec");
    QTest::addColumn<bool>("Probe");
    QTest::newRow("lzma") << int(shared::EPackedBlobCodec::Lzma) << false;
    QTest::newRow("lzip") << int(shared::EPackedBlobCodec::Lzip) << false;
    QTest::newRow("deflate") << int(shared::EPackedBlobCodec::Deflate) << false;
    QTest::newRow("stored") << int(shared::EPackedBlobCodec::Stored) << false;
    QTest::newRow("zpaq") << int(shared::EPackedBlobCodec::Zpaq) << false;
    // This is the only row that turns on m_ProbeIncompressible; the other rows cover each codec
    // without it.
    QTest::newRow("lzma, incompressible probed") << int(shared::EPackedBlobCodec::Lzma) << true;
}

void TPublisherTest::codecsAndIncompressibleContent()
{
    QFETCH(int, Codec);
    QFETCH(bool, Probe);
    QTemporaryDir Temp;
    const QString Input = Temp.filePath(QStringLiteral("input"));
    const QString Store = Temp.filePath(QStringLiteral("store"));
    writeFile(Input, QStringLiteral("text.txt"), makeContent(10, 2 * MiB, 1));
    writeFile(Input, QStringLiteral("noise.bin"), makeContent(11, 2 * MiB, 0));
    TPackageOptions Options = fastOptions(Store, Input, QStringLiteral("codecs"), QStringLiteral("1"));
    // This overrides the Deflate codec from fastOptions; since fastOptions turns codec choice off,
    // text should come out in exactly this codec.
    Options.m_Codec = shared::EPackedBlobCodec(Codec);
    Options.m_ProbeIncompressible = Probe;
    const TPackageConfigurationReader Reader = readBuild(Store, TPackagePublisher(Options).publish().m_Build);
    QVERIFY2(Reader.isValid(), qPrintable(Reader.errorText()));

    const auto CodecOf = [&](const char* pLocalFile)
    {
        const TPackedBlobInfo& Blob = Reader.findFile(QString::fromLatin1(pLocalFile))->m_Blob;
        const QString Problem = checkBlob(Blob);
        if (!Problem.isEmpty())
            qWarning("%s", qPrintable(Problem));
        // The byte at index 1 of a packed blob is compared as its codec. A failed blob check
        // returns -1, so the comparison fails after the warning is printed.
        return Problem.isEmpty() ? int(quint8(fileContent(Blob.m_Url.toLocalFile()).at(1))) : -1;
    };
    QCOMPARE(CodecOf("text.txt"), Codec);
    // Noise never shrinks, so it is stored whatever the codec.
    QCOMPARE(CodecOf("noise.bin"), int(shared::EPackedBlobCodec::Stored));
}

// By default each blob takes deflate unless LZMA packs it the given share smaller; what nothing
// shrinks is stored. The mix is printed, and every blob decodes to its content.
void TPublisherTest::codecChosenPerBlob_data()
{
    // SavingPercent is the share by which LZMA must beat deflate before it is chosen.
    QTest::addColumn<int>("SavingPercent");
    QTest::addColumn<int>("TextCodec");
    // LZMA packs text smaller than deflate, so it wins when any saving will do ...
    QTest::newRow("any saving") << 0 << int(shared::EPackedBlobCodec::Lzma);
    // ... and never when it must save everything.
    QTest::newRow("all of it") << 100 << int(shared::EPackedBlobCodec::Deflate);
}

void TPublisherTest::codecChosenPerBlob()
{
    QFETCH(int, SavingPercent);
    QFETCH(int, TextCodec);
    const QByteArray Text = makeContent(10, 1 * MiB, 1);
    const QByteArray Noise = makeContent(11, 1 * MiB, 0);
    for (const QByteArray* pContent : {&Text, &Noise})
    {
        // choosePacking is called directly, without the store, so that the codec choice can be
        // checked blob by blob.
        const QByteArray Packed = TBlobWriter::choosePacking(*pContent, -1, SavingPercent);
        // Whatever codec is chosen, decoding must give back the exact input.
        QCOMPARE(shared::decodePackedBlob(Packed), *pContent);
        QCOMPARE(int(quint8(Packed.at(1))),
                 pContent == &Text ? TextCodec : int(shared::EPackedBlobCodec::Stored));
    }

    QTemporaryDir Temp;
    writeFile(Temp.filePath(QStringLiteral("input")), QStringLiteral("text.txt"), Text);
    writeFile(Temp.filePath(QStringLiteral("input")), QStringLiteral("noise.bin"), Noise);
    QString Out, Err;
    // The same choice is run through the tool's --lzma-saving option; a zero exit code is required
    // before its output is checked.
    QCOMPARE(runTool({"package", "--store", Temp.filePath("store"), "--input", Temp.filePath("input"), "--name",
                      "c", "--version", "1", "--lzma-saving", QString::number(SavingPercent)},
                     &Out, &Err),
             0);
    const QString TextName = TextCodec == int(shared::EPackedBlobCodec::Lzma) ? "lzma" : "deflate";
    // The printed mix must count one blob for the text codec and, on the next line, one stored
    // blob for the noise.
    QVERIFY2(Out.contains(QRegularExpression("codec mix: .*" + TextName + " 1 blobs")), qPrintable(Out));
    QVERIFY2(Out.contains(QRegularExpression("codec mix: .*stored 1 blobs")), qPrintable(Out));
}

void TPublisherTest::secondVersionReusesChunksAndEstimatesTheUpdate()
{
    QTemporaryDir Temp;
    const QString Input1 = Temp.filePath(QStringLiteral("v1"));
    const QString Input2 = Temp.filePath(QStringLiteral("v2"));
    const QString Store = Temp.filePath(QStringLiteral("store"));
    // The big file is 40 MiB with a 0.3 share of text, split into many chunks, most of which the
    // second version can share.
    const QByteArray Big = makeContent(20, 40 * MiB, 0.3);
    writeFile(Input1, QStringLiteral("data/big.pak"), Big);
    writeFile(Input1, QStringLiteral("a.txt"), "first");
    writeFile(Input1, QStringLiteral("b.txt"), "gone in 2.0");
    writeFile(Input1, QStringLiteral("same.txt"), "unchanged");
    // 2.0: a few bytes inserted in the middle of the big file shift everything after them.
    writeFile(Input2, QStringLiteral("data/big.pak"),
              Big.left(20 * MiB) + QByteArray(1000, 'x') + Big.mid(20 * MiB));
    writeFile(Input2, QStringLiteral("a.txt"), "second");
    writeFile(Input2, QStringLiteral("c.txt"), "new in 2.0");
    writeFile(Input2, QStringLiteral("same.txt"), "unchanged");

    const TPublishReport First = TPackagePublisher(fastOptions(Store, Input1, "client", "1.0")).publish();
    // QDir's default listing includes "." and "..", so 2 is subtracted to count only blob files.
    const int BlobsAfterFirst = QDir(Store + QStringLiteral("/blobs")).count() - 2;
    const TPublishReport Second = TPackagePublisher(fastOptions(Store, Input2, "client", "2.0")).publish();
    const TPackageConfigurationReader Old = readBuild(Store, First.m_Build);
    const TPackageConfigurationReader New = readBuild(Store, Second.m_Build);
    QVERIFY(Old.isValid() && New.isValid());

    // Old chunks are keyed by unpacked hash to find which of the new chunks already exist in the
    // store.
    QHash<QByteArray, QUrl> OldUrls;
    for (const TPackedBlobInfo& Chunk : Old.chunks())
        OldUrls.insert(Chunk.m_UnpackedHash, Chunk.m_Url);
    int SharedChunks = 0;
    quint64 Expected = 0;
    QSet<QByteArray> Counted;
    for (const TPackedBlobInfo& Chunk : New.chunks())
    {
        // A shared chunk must point at the same stored blob, not at a copy of it.
        if (OldUrls.contains(Chunk.m_UnpackedHash))
        {
            ++SharedChunks;
            QCOMPARE(Chunk.m_Url, OldUrls.value(Chunk.m_UnpackedHash));
        }
        else if (!Counted.contains(Chunk.m_UnpackedHash))
        {
            Counted.insert(Chunk.m_UnpackedHash);
            Expected += Chunk.m_PackedSize;
        }
    }
    // The insertion changes the chunk it falls into, and at most the next one before the cuts
    // fall back into step.
    QVERIFY2(SharedChunks >= int(New.chunks().size()) - 2, qPrintable(QString::number(SharedChunks)));
    // At least one chunk must change, or the insertion would not have been noticed.
    QVERIFY(SharedChunks < int(New.chunks().size()));
    // a.txt changed and c.txt is new, so both are downloaded. same.txt is reused, and removing
    // b.txt costs nothing.
    for (const char* pChanged : {"a.txt", "c.txt"})
        Expected += New.findFile(QString::fromLatin1(pChanged))->m_Blob.m_PackedSize;

    // The previous version is found in the store without being named in the options.
    QCOMPARE(Second.m_PreviousVersion, QStringLiteral("1.0"));
    QCOMPARE(Second.m_UpdateBytes, Expected);
    // With most chunks shared, the update must cost less than half of a full install.
    QVERIFY(Second.m_UpdateBytes < Second.m_InstallBytes / 2);
    // The reused count is the shared chunks plus the one blob of same.txt.
    QCOMPARE(Second.m_Package.m_Blobs.m_Reused, SharedChunks + 1); // same.txt
    // Identical content is one blob: the store grew by exactly the new blobs.
    QCOMPARE(QDir(Store + QStringLiteral("/blobs")).count() - 2,
             uint(BlobsAfterFirst + Second.m_Package.m_Blobs.m_Written));
    for (const TPackedBlobInfo& Chunk : New.chunks())
        QVERIFY(checkBlob(Chunk).isEmpty());

    // An explicit earlier version is estimated against that one; nothing to download from itself.
    TPackageOptions Again = fastOptions(Store, Input2, "client", "2.0");
    Again.m_PreviousVersion = QStringLiteral("1.0");
    const TPublishReport Republished = TPackagePublisher(Again).publish();
    // Publishing 2.0 again with the same content is reported as unchanged. With 1.0 named
    // explicitly, the update estimate is the same as before.
    QVERIFY(Republished.m_Unchanged);
    QCOMPARE(Republished.m_UpdateBytes, Expected);
    // Nothing is written, because every blob is already in the store.
    QCOMPARE(Republished.m_Package.m_Blobs.m_Written, 0);

    // 1.0 published again still estimates against what came before it: nothing.
    const TPublishReport FirstAgain =
        TPackagePublisher(fastOptions(Store, Input1, "client", "1.0")).publish();
    // Although 2.0 now exists, 1.0 is estimated only against versions before it, and there are
    // none.
    QVERIFY(FirstAgain.m_Unchanged);
    QVERIFY(FirstAgain.m_PreviousVersion.isEmpty());
}

void TPublisherTest::failedPublishLeavesNoDocuments()
{
    QTemporaryDir Temp;
    const QString Input = Temp.filePath(QStringLiteral("input"));
    const QString Store = Temp.filePath(QStringLiteral("store"));
    writeFile(Input, QStringLiteral("data/big.pak"), makeContent(30, 12 * MiB, 0.5));
    writeFile(Input, QStringLiteral("a.txt"), "one");
    TPackagePublisher(fastOptions(Store, Input, "client", "1.0")).publish();
    // The index and the 1.0 document are saved as bytes, so they can be compared with what is left
    // after the failures.
    const QByteArray Index = fileContent(Store + QStringLiteral("/vestra-store.json"));
    const QByteArray Document = fileContent(Store + QStringLiteral("/client-1.0-linux-x86_64.package.json"));

    // 2.0 fails while its blobs are written: something stands where one of them must go.
    writeFile(Input, QStringLiteral("data/more.pak"), makeContent(31, 6 * MiB, 0.5));
    const QByteArray Blocked = "content whose blob cannot be written";
    writeFile(Input, QStringLiteral("z.txt"), Blocked);
    // A directory made at z.txt's blob path makes writing that blob fail while 2.0 is being
    // published.
    QVERIFY(QDir().mkpath(Store + QLatin1Char('/') + TPublisherStore::blobPath(sha256(Blocked), true)));
    QVERIFY_EXCEPTION_THROWN(TPackagePublisher(fastOptions(Store, Input, "client", "2.0")).publish(),
                             TPublishError);
    // The index must be byte for byte as before, and no 2.0 document may exist.
    QCOMPARE(fileContent(Store + QStringLiteral("/vestra-store.json")), Index);
    QVERIFY(!QFile::exists(Store + QStringLiteral("/client-2.0-linux-x86_64.package.json")));

    // 1.0 again with other content is refused after its blobs are stored; the published
    // documents stay as they were.
    QVERIFY(QDir(Store + QLatin1Char('/') + TPublisherStore::blobPath(sha256(Blocked), true))
                .removeRecursively());
    try
    {
        // With the blocker gone, publishing 1.0 again with the changed input must be refused,
        // because that version is already published.
        TPackagePublisher(fastOptions(Store, Input, "client", "1.0")).publish();
        QFAIL("republishing 1.0 with other content was accepted");
    }
    catch (const TPublishError& Error)
    {
        QVERIFY2(Error.message().contains(QStringLiteral("already published")), qPrintable(Error.message()));
    }
    QCOMPARE(fileContent(Store + QStringLiteral("/vestra-store.json")), Index);
    // The refusal must leave the index and the 1.0 document exactly as they were.
    QCOMPARE(fileContent(Store + QStringLiteral("/client-1.0-linux-x86_64.package.json")), Document);

    // Nothing half-written is left: every file is a document of 1.0, the index or a whole blob.
    const QRegularExpression BlobName(QStringLiteral("\\Ablobs/[0-9a-f]{64}\\.lzma\\z"));
    // Blobs stored by the failed attempts may remain, but each must decode completely.
    for (const QString& File : storeListing(Store))
        if (!File.startsWith(QLatin1String("client-1.0-")) && File != QLatin1String("vestra-store.json"))
        {
            QVERIFY2(BlobName.match(File).hasMatch(), qPrintable(File));
            TPackedBlobInfo Blob;
            Blob.m_Url = QUrl::fromLocalFile(Store + QLatin1Char('/') + File);
            const QByteArray Packed = fileContent(Blob.m_Url.toLocalFile());
            const QByteArray Unpacked = shared::decodePackedBlob(Packed);
            // mid(6, 64) skips the six characters of "blobs/". Each blob's name must be the hash
            // of its unpacked content.
            QCOMPARE(QString::fromLatin1(sha256(Unpacked).toHex()), File.mid(6, 64));
        }
}

void TPublisherTest::damagedStoredBlobIsPackedAgain()
{
    QTemporaryDir Temp;
    const QString Input = Temp.filePath(QStringLiteral("input"));
    const QString Store = Temp.filePath(QStringLiteral("store"));
    const QByteArray Content = makeContent(40, 300 * KiB, 1);
    writeFile(Input, QStringLiteral("a.txt"), Content);
    writeFile(Input, QStringLiteral("b.txt"), "kept");
    const QByteArray Other = makeContent(41, 200 * KiB, 1);
    writeFile(Input, QStringLiteral("c.txt"), Other);
    // The first build stores all three blobs, so two of them can be damaged before the second
    // build.
    TPackagePublisher(fastOptions(Store, Input, "first", "1")).publish();
    // One blob cut short, one with a byte changed in place: the header and the size still look
    // sound, only decoding shows the damage.
    QFile Blob(Store + QLatin1Char('/') + TPublisherStore::blobPath(sha256(Content), true));
    // QFile::resize on a file that is not open works by path; halving the file cuts the blob
    // short.
    QVERIFY(Blob.resize(Blob.size() / 2));
    QFile Flipped(Store + QLatin1Char('/') + TPublisherStore::blobPath(sha256(Other), true));
    QVERIFY(Flipped.open(QIODevice::ReadWrite));
    QVERIFY(Flipped.seek(Flipped.size() / 2));
    char Byte = 0;
    QVERIFY(Flipped.getChar(&Byte));
    // getChar moved the position forward by one byte, so the file is seeked again to overwrite the
    // same byte.
    QVERIFY(Flipped.seek(Flipped.size() / 2));
    // XOR with 0x5a always changes the byte, since the mask is nonzero.
    QVERIFY(Flipped.putChar(char(Byte ^ 0x5a)));
    Flipped.close();

    // A second build of the same files must notice both damaged blobs and write them again, while
    // b.txt's blob stays in use.
    const TPublishReport Report = TPackagePublisher(fastOptions(Store, Input, "second", "1")).publish();
    QCOMPARE(Report.m_Package.m_Blobs.m_Written, 2);
    QCOMPARE(Report.m_Package.m_Blobs.m_Reused, 1);
    const TPackageConfigurationReader Reader = readBuild(Store, Report.m_Build);
    for (const TFileInPackage& File : Reader.files())
        QVERIFY(checkBlob(File.m_Blob).isEmpty());
}

void TPublisherTest::inputDirectoryRefusesWhatCannotBeInstalled()
{
    // The lambda returns an empty string when the directory is accepted, or the error message when
    // TInputDirectory refuses it.
    const auto Refused = [](const QStringList& Files, bool CaseInsensitive)
    {
        QTemporaryDir Temp;
        for (const QString& File : Files)
            writeFile(Temp.path(), File, "x");
        try
        {
            TInputDirectory(Temp.path(), CaseInsensitive);
            return QString();
        }
        catch (const TPublishError& Error)
        {
            return Error.message();
        }
    };
    // "Data" and "data" merge into one directory on a case-insensitive target. This is accepted
    // because no two files collide there.
    QVERIFY(Refused({"a.txt", "Data/b.txt", "data/c.txt"}, true).isEmpty());
    QVERIFY(Refused({"Data/Map.dat", "data/map.dat"}, false).isEmpty());
    // The two paths differ only in letter case, so they would become one file on a
    // case-insensitive target.
    QVERIFY(Refused({"Data/Map.dat", "data/map.dat"}, true).contains(QStringLiteral("letter case")));
    // A file named "Data" collides with the directory "data" in the same way.
    QVERIFY(Refused({"Data", "data/x"}, true).contains(QStringLiteral("letter case")));
    // The colon and the trailing dot are refused even with case folding off.
    QVERIFY(Refused({"a:b"}, false).contains(QStringLiteral("cannot be installed")));
    QVERIFY(Refused({"name."}, false).contains(QStringLiteral("cannot be installed")));

    QTemporaryDir Temp;
    writeFile(Temp.path(), QStringLiteral("real.txt"), "x");
    // A link to a missing file is enough for the whole input directory to be refused.
    QVERIFY(QFile::link(Temp.filePath(QStringLiteral("missing")), Temp.filePath(QStringLiteral("broken"))));
    QVERIFY_EXCEPTION_THROWN(TInputDirectory(Temp.path(), false), TPublishError);
}

void TPublisherTest::pathGlobs_data()
{
    QTest::addColumn<QString>("Pattern");
    QTest::addColumn<QString>("Path");
    QTest::addColumn<bool>("Matches");
    QTest::newRow("star in one directory") << "data/*.pak"
                                           << "data/a.pak" << true;
    QTest::newRow("star stops at a slash") << "data/*.pak"
                                           << "data/sub/a.pak" << false;
    QTest::newRow("double star below") << "data/**"
                                       << "data/sub/a.pak" << true;
    QTest::newRow("double star slash, no directory") << "**/*.bik"
                                                     << "intro.bik" << true;
    QTest::newRow("double star slash, deep") << "**/*.bik"
                                             << "a/b/intro.bik" << true;
    // A pattern must match the whole path, not just its beginning.
    QTest::newRow("whole path") << "*.txt"
                                << "a.txt.bak" << false;
    QTest::newRow("case matters") << "*.PAK"
                                  << "a.pak" << false;
    QTest::newRow("question mark") << "level?.map"
                                   << "level1.map" << true;
    QTest::newRow("set") << "level[12].map"
                         << "level3.map" << false;
    QTest::newRow("negated set") << "level[!12].map"
                                 << "level3.map" << true;
    // A dot in a pattern matches only a dot, not any character.
    QTest::newRow("dots are plain") << "a.b"
                                    << "axb" << false;
}

void TPublisherTest::pathGlobs()
{
    QFETCH(QString, Pattern);
    QFETCH(QString, Path);
    QFETCH(bool, Matches);
    // Each row is checked only through matches(); no store is involved.
    QCOMPARE(TPathGlob(Pattern).matches(Path), Matches);
}

void TPublisherTest::toolReportsErrors_data()
{
    // %T is a fresh temporary directory holding "input" (a file a.txt), "notastore" (a directory
    // with a file) and "file" (a plain file).
    QTest::addColumn<QStringList>("Arguments");
    QTest::addColumn<int>("ExitCode");
    QTest::addColumn<QString>("Message");
    // Package builds a valid "package" command, so each row varies a single argument.
    const auto Package = [](const QString& Store, const QString& Input)
    { return QStringList{"package", "--store", Store, "--input", Input, "--name", "c", "--version", "1"}; };
    // Exit code 1 marks failures found while running the command. Code 2 is used by the last three
    // rows, where the command line itself is refused.
    QTest::newRow("missing input") << Package("%T/newstore", "%T/missing") << 1 << "does not exist";
    QTest::newRow("input is a file") << Package("%T/newstore", "%T/file") << 1 << "is not a directory";
    QTest::newRow("store is not a store")
        << Package("%T/notastore", "%T/input") << 1 << "is not a publisher store";
    QTest::newRow("store is a file") << Package("%T/file", "%T/input") << 1 << "not a directory";
    QTest::newRow("store inside the input")
        << Package("%T/input/newstore", "%T/input") << 1 << "contain each other";
    QTest::newRow("dash in a package name")
        << QStringList{"package", "--store", "%T/newstore", "--input", "%T/input",
                       "--name",  "a-b",     "--version",   "1"}
        << 1 << "package name 'a-b'";
    QTest::newRow("bad codec") << Package("%T/newstore", "%T/input") + QStringList{"--codec", "zip"} << 1
                               << "--codec";
    QTest::newRow("bad level") << Package("%T/newstore", "%T/input") + QStringList{"--level", "12"} << 1
                               << "--level";
    QTest::newRow("bad lzma saving") << Package("%T/newstore", "%T/input") + QStringList{"--lzma-saving", "x"}
                                     << 1 << "lzma-saving";
    QTest::newRow("missing executable")
        << Package("%T/newstore", "%T/input") + QStringList{"--executable", "x.exe"} << 1 << "x.exe";
    QTest::newRow("config without a store")
        << QStringList{"config", "--store", "%T/notastore"} << 1 << "is not a publisher store";
    QTest::newRow("config store missing")
        << QStringList{"config", "--store", "%T/none"} << 1 << "does not exist";
    QTest::newRow("required option") << QStringList{"package", "--input", "%T/input"} << 2
                                     << "--store is required";
    QTest::newRow("unknown option") << QStringList{"package", "--colour"} << 2 << "colour";
    QTest::newRow("unknown command") << QStringList{"publish"} << 2 << "unknown command";
}

void TPublisherTest::toolReportsErrors()
{
    QFETCH(QStringList, Arguments);
    QFETCH(int, ExitCode);
    QFETCH(QString, Message);
    QTemporaryDir Temp;
    writeFile(Temp.filePath(QStringLiteral("input")), QStringLiteral("a.txt"), "a");
    writeFile(Temp.filePath(QStringLiteral("notastore")), QStringLiteral("other.txt"), "b");
    writeFile(Temp.path(), QStringLiteral("file"), "c");
    // %T is replaced only now, because the temporary directory exists only while this test runs.
    for (QString& Argument : Arguments)
        Argument.replace(QStringLiteral("%T"), Temp.path());
    QString Out, Err;
    QCOMPARE(runTool(Arguments, &Out, &Err), ExitCode);
    QVERIFY2(Err.contains(Message), qPrintable(Err));
    // A failing run must write nothing to standard output; the message goes to standard error.
    QVERIFY(Out.isEmpty());
    // A failed publish creates no store and leaves foreign directories as they were.
    QVERIFY(!QFileInfo::exists(Temp.filePath(QStringLiteral("newstore"))));
    QCOMPARE(QDir(Temp.filePath(QStringLiteral("notastore")))
                 .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{"other.txt"});
}

QTEST_GUILESS_MAIN(TPublisherTest)
#include "tst_publisher.moc"
