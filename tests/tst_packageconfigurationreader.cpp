/*
 * Exercises the reader that turns a package JSON document and an optional asset JSON document into
 * a sorted list of files and a combined list of chunks. Each file is either one packed blob or a
 * sequence of chunk indices. Tests build documents as raw text from member lists, so any value,
 * whether malformed or repeated, can be placed in one field of an otherwise valid document.
 * checkInvariants states what an accepted configuration must satisfy and what a rejected one must
 * look like, and every rejection is expected to log a critical message. The later slots push the
 * parser to its limits: nesting depth, document size, chunk index count, summed sizes and random
 * corruption.
 */
#include "launcher/engine/packagebuild.h"
#include "launcher/engine/packageconfigurationreader.h"
#include "launcher/engine/packagedocumentparser.h"
#include "shared/sha256.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <random>

using namespace orvik::launcher;

namespace
{

// Relative urls of the package document resolve against this directory, those of the asset
// document against AssetBase.
const QUrl PackageBase("https://cdn.example.com/vestra/client/");
const QUrl AssetBase("https://assets.example.com/vestra/assets/");

// Gives the 64 hex digits of the SHA-256 of a seed, so each test chunk or file gets a distinct
// well-formed hash; the reader stores it as 32 raw bytes.
QByteArray hexHash(const QByteArray& Seed)
{
    return shared::TSha256::hash(Seed).toHex();
}

using TMembers = QList<QPair<QByteArray, QByteArray>>;

// An object written by hand, so that tests can put any raw text in a value.
QByteArray objectText(const TMembers& Members)
{
    // Members keep their order and values are pasted in unquoted, so a value may be any JSON text,
    // or even several members joined by a comma.
    QByteArray Text = "{";
    for (int i = 0; i < Members.size(); ++i)
        Text += (i ? "," : "") + ('"' + Members[i].first + "\":") + Members[i].second;
    return Text + "}";
}

// Replaces the value of Key (adds it when missing); a null Value removes the key.
TMembers withMember(TMembers Members, const QByteArray& Key, const QByteArray& Value)
{
    // Only the first member with that key is changed; a null Value, as QByteArray() gives, removes
    // it instead of writing it.
    for (int i = 0; i < Members.size(); ++i)
        if (Members[i].first == Key)
        {
            if (Value.isNull())
                Members.removeAt(i);
            else
                Members[i].second = Value;
            return Members;
        }
    // A missing key with a null Value leaves the list unchanged.
    if (!Value.isNull())
        Members.append({Key, Value});
    return Members;
}

// Adds the quotes without escaping anything, so Text must already be valid inside a JSON string.
QByteArray quoted(const QByteArray& Text)
{
    return '"' + Text + '"';
}

// Two chunks of 100 and 50 bytes, a file published as one blob and a file made of the chunks
// in reverse order.
TMembers baseChunk(int i, int Size)
{
    // The packed size is half the unpacked one, so chunk 1 of size 50 is stored as 25 bytes. The
    // url and both hashes depend on i, which keeps the two chunks distinct in url and in content.
    return {{"url", quoted("chunks/c" + QByteArray::number(i) + ".lzma")},
            {"packedsize", QByteArray::number(Size / 2)},
            {"packedhash", quoted(hexHash("packed" + QByteArray::number(i)))},
            {"unpackedsize", QByteArray::number(Size)},
            {"unpackedhash", quoted(hexHash("chunk" + QByteArray::number(i)))}};
}

TMembers baseWholeFile()
{
    // A file stored as its own blob: 20 bytes unpacked, marked executable, with no chunk list.
    return {{"localfile", quoted("bin/client.exe")},
            {"url", quoted("files/client.exe.lzma")},
            {"packedsize", "7"},
            {"packedhash", quoted(hexHash("packedfile"))},
            {"unpackedsize", "20"},
            {"unpackedhash", quoted(hexHash("file"))},
            {"executable", "true"}};
}

TMembers baseChunkedFile()
{
    // The chunk list [1,0] sums to 50 + 100 = 150, matching unpackedsize; the file has no url, so
    // it can only be assembled from chunks.
    return {{"localfile", quoted("data/map.dat")},
            {"unpackedsize", "150"},
            {"unpackedhash", quoted(hexHash("map"))},
            {"chunks", "[1,0]"}};
}

QByteArray packageDocument(const TMembers& Chunk0, const TMembers& Chunk1, const TMembers& WholeFile,
                           const TMembers& ChunkedFile)
{
    // Chunks come before files, so chunk 0 is Chunk0 and the indices in files count from it.
    return "{\"version\":\"7\",\"chunks\":[" + objectText(Chunk0) + "," + objectText(Chunk1) +
           "],\"files\":[" + objectText(WholeFile) + "," + objectText(ChunkedFile) + "]}";
}

QByteArray basePackageDocument()
{
    // The default document: chunk 0 of 100 bytes, chunk 1 of 50 bytes, the whole file and the
    // chunked file, with version "7".
    return packageDocument(baseChunk(0, 100), baseChunk(1, 50), baseWholeFile(), baseChunkedFile());
}

// What every later stage relies on in a valid configuration.
void checkInvariants(const TPackageConfigurationReader& Reader)
{
    // A rejected reader keeps no files or chunks, has an error text and shows neither version,
    // whatever the documents said.
    if (!Reader.isValid())
    {
        QVERIFY(Reader.files().empty());
        QVERIFY(Reader.chunks().empty());
        QVERIFY(!Reader.errorText().isEmpty());
        QCOMPARE(Reader.versionText(), QStringLiteral("P? A?"));
        return;
    }
    // Every chunk in an accepted configuration has a valid url, a 32-byte hash and a nonzero size.
    for (const TPackedBlobInfo& Chunk : Reader.chunks())
    {
        QVERIFY(Chunk.m_Url.isValid());
        QCOMPARE(Chunk.m_UnpackedHash.size(), 32);
        QVERIFY(Chunk.m_UnpackedSize > 0);
    }
    const TFileInPackageVector& Files = Reader.files();
    for (std::size_t i = 0; i < Files.size(); ++i)
    {
        const TFileInPackage& File = Files[i];
        QVERIFY(TFileInPackage::isAcceptableLocalFile(File.m_LocalFile));
        QCOMPARE(File.m_UnpackedHash.size(), 32);
        // Paths must rise strictly, which also rules out duplicates in the merged list of both
        // documents.
        if (i > 0)
            QVERIFY(Files[i - 1].m_LocalFile < File.m_LocalFile);
        // A file needs either chunks or a valid blob url.
        QVERIFY(!File.m_ChunkIndices.empty() || File.m_Blob.m_Url.isValid());
        quint64 Sum = 0;
        for (const qint32 Index : File.m_ChunkIndices)
        {
            // Each index must point into the combined chunk list, and the chunk sizes must sum
            // exactly to the file's size; a file without chunks skips the sum.
            QVERIFY(Index >= 0 && std::size_t(Index) < Reader.chunks().size());
            Sum += Reader.chunks()[std::size_t(Index)].m_UnpackedSize;
        }
        QVERIFY(File.m_ChunkIndices.empty() || Sum == File.m_UnpackedSize);
    }
}

} // namespace

class TestPackageConfigurationReader : public QObject
{
    Q_OBJECT

private slots:
    // Reads the default document with no asset document and checks each derived field: sizes,
    // hashes decoded from hex to raw bytes, urls resolved against PackageBase, and the unpack
    // flag, which defaults to true.
    void readsEveryField()
    {
        const TPackageConfigurationReader Reader(basePackageDocument(), QByteArray(), PackageBase, QUrl());
        QVERIFY2(Reader.isValid(), qPrintable(Reader.errorText()));
        QCOMPARE(Reader.chunks().size(), std::size_t(2));
        const TPackedBlobInfo& Chunk = Reader.chunks()[1];
        QCOMPARE(Chunk.m_Url, QUrl("https://cdn.example.com/vestra/client/chunks/c1.lzma"));
        // Half of the unpacked size 50, as baseChunk writes it.
        QCOMPARE(Chunk.m_PackedSize, quint64(25));
        QCOMPARE(Chunk.m_PackedHash, QByteArray::fromHex(hexHash("packed1")));
        QCOMPARE(Chunk.m_UnpackedSize, quint64(50));
        QCOMPARE(Chunk.m_UnpackedHash, shared::TSha256::hash("chunk1"));
        QVERIFY(Chunk.m_Unpack);

        QCOMPARE(Reader.files().size(), std::size_t(2));
        const TFileInPackage* pWhole = Reader.findFile(QStringLiteral("bin/client.exe"));
        QVERIFY(pWhole);
        QCOMPARE(pWhole->m_UnpackedSize, quint64(20));
        QCOMPARE(pWhole->m_UnpackedHash, shared::TSha256::hash("file"));
        QVERIFY(pWhole->m_Executable);
        QVERIFY(pWhole->m_ChunkIndices.empty());
        QCOMPARE(pWhole->m_Blob.m_Url, QUrl("https://cdn.example.com/vestra/client/files/client.exe.lzma"));
        QCOMPARE(pWhole->m_Blob.m_PackedSize, quint64(7));
        QCOMPARE(pWhole->m_Blob.m_UnpackedSize, quint64(20));
        // The blob carries the file's own unpacked size and hash as well, so a downloaded blob is
        // checked against the same values.
        QCOMPARE(pWhole->m_Blob.m_UnpackedHash, pWhole->m_UnpackedHash);

        // Indices 1 then 0: the second chunk of the list comes first in the file.
        const TFileInPackage* pMap = Reader.findFile(QStringLiteral("data/map.dat"));
        QVERIFY(pMap);
        QCOMPARE(pMap->m_ChunkIndices, (std::vector<qint32>{1, 0}));
        QVERIFY(!pMap->m_Executable);
        // A chunked file has an empty blob url.
        QVERIFY(pMap->m_Blob.m_Url.isEmpty());
        // The document text is kept byte for byte; the asset document is empty because none was
        // given.
        QCOMPARE(Reader.packageDocument(), basePackageDocument());
        QVERIFY(Reader.assetDocument().isEmpty());
        QCOMPARE(Reader.packageBaseUrl(), PackageBase);
    }

    // Rows give package and asset documents without files, plus the expected version text and the
    // expected generation and variant as ints. Only a JSON string counts as the package version,
    // while the asset version may be a string or a number; anything else shows as a question mark.
    // Generation and variant texts are compared exactly, and the empty object gives 0 for both. A
    // repeated key takes its last value, and a leading UTF-8 byte order mark is skipped.
    void readsHeaderValues_data()
    {
        QTest::addColumn<QByteArray>("package");
        QTest::addColumn<QByteArray>("asset");
        QTest::addColumn<QString>("versionText");
        QTest::addColumn<int>("generation");
        QTest::addColumn<int>("variant");

        QTest::newRow("empty object") << QByteArray("{}") << QByteArray() << "P? A?" << 0 << 0;
        QTest::newRow("string and number versions")
            << QByteArray(R"({"version":"1234"})") << QByteArray(R"({"version":56})") << "P1234 A56" << 0
            << 0;
        QTest::newRow("package version as a number is not converted")
            << QByteArray(R"({"version":1234})") << QByteArray(R"({"version":56})") << "P? A56" << 0 << 0;
        QTest::newRow("asset version as a string")
            << QByteArray(R"({"version":"3"})") << QByteArray(R"({"version":"1"})") << "P3 A1" << 0 << 0;
        QTest::newRow("asset version of another type")
            << QByteArray(R"({"version":"3"})") << QByteArray(R"({"version":[1]})") << "P3 A?" << 0 << 0;
        // A top-level array is accepted with nothing read from it, unlike the scalar refused in
        // unparsableDocumentsMakeItInvalid.
        QTest::newRow("top level array") << QByteArray("[1,2]") << QByteArray("[]") << "P? A?" << 0 << 0;
        QTest::newRow("first regular") << QByteArray(R"({"generation":"first","variant":"regular"})")
                                       << QByteArray() << "P? A?" << 1 << 1;
        QTest::newRow("second preview") << QByteArray(R"({"generation":"second","variant":"preview"})")
                                        << QByteArray() << "P? A?" << 2 << 2;
        QTest::newRow("beta") << QByteArray(R"({"variant":"beta"})") << QByteArray() << "P? A?" << 0 << 3;
        QTest::newRow("test") << QByteArray(R"({"variant":"test"})") << QByteArray() << "P? A?" << 0 << 4;
        QTest::newRow("comparisons are exact") << QByteArray(R"({"generation":"First","variant":"Regular "})")
                                               << QByteArray() << "P? A?" << 0 << 0;
        QTest::newRow("wrong types") << QByteArray(R"({"generation":1,"variant":true,"version":null})")
                                     << QByteArray() << "P? A?" << 0 << 0;
        QTest::newRow("last of repeated keys counts")
            << QByteArray(R"({"version":"1","variant":"beta","version":"2"})") << QByteArray() << "P2 A?" << 0
            << 3;
        QTest::newRow("byte order mark")
            << QByteArray("\xEF\xBB\xBF{\"version\":\"9\"}") << QByteArray() << "P9 A?" << 0 << 0;
    }
    void readsHeaderValues()
    {
        QFETCH(QByteArray, package);
        QFETCH(QByteArray, asset);
        QFETCH(QString, versionText);
        QFETCH(int, generation);
        QFETCH(int, variant);
        // AssetBase is passed even where the asset document is empty; in those rows the asset
        // version shows as a question mark.
        const TPackageConfigurationReader Reader(package, asset, PackageBase, AssetBase);
        QVERIFY2(Reader.isValid(), qPrintable(Reader.errorText()));
        QCOMPARE(Reader.versionText(), versionText);
        QCOMPARE(int(Reader.generation()), generation);
        QCOMPARE(int(Reader.variant()), variant);
        QVERIFY(Reader.files().empty());
    }

    // Parameters keep their positions: entries that are not strings become empty strings instead
    // of being dropped, so the list has four entries.
    void readsExecutableAndParameters()
    {
        const TPackageConfigurationReader Reader(
            R"({"executable":"bin/client.exe","parameters":["-windowed",5,"--lang=de",null]})", QByteArray(),
            PackageBase, QUrl());
        QVERIFY(Reader.isValid());
        QCOMPARE(Reader.executable(), QStringLiteral("bin/client.exe"));
        QCOMPARE(Reader.parameters(), (QStringList{QStringLiteral("-windowed"), QString(),
                                                   QStringLiteral("--lang=de"), QString()}));
    }

    // The asset document's chunks follow the package document's; file indices count in the
    // combined list, and relative URLs resolve against the document they appear in.
    void combinesPackageAndAssetDocuments()
    {
        // The asset chunk c7 of 30 bytes becomes combined index 2, so the indices [0,2,1] of a.bin
        // sum to 100 + 30 + 50 = 180. b.bin is a blob file whose relative url resolves against
        // AssetBase, with its unpack flag set to false.
        const QByteArray Asset = "{\"version\":12,\"chunks\":[" + objectText(baseChunk(7, 30)) +
                                 "],\"files\":[" +
                                 objectText({{"localfile", quoted("assets/a.bin")},
                                             {"unpackedsize", "180"},
                                             {"unpackedhash", quoted(hexHash("a"))},
                                             {"chunks", "[0,2,1]"}}) +
                                 "," +
                                 objectText({{"localfile", quoted("assets/b.bin")},
                                             {"url", quoted("files/a.bin.lzma")},
                                             {"unpackedsize", "3"},
                                             {"unpackedhash", quoted(hexHash("b"))},
                                             {"unpack", "false"}}) +
                                 "]}";
        const TPackageConfigurationReader Reader(basePackageDocument(), Asset, PackageBase, AssetBase);
        QVERIFY2(Reader.isValid(), qPrintable(Reader.errorText()));
        // P7 comes from the package document's string version, A12 from the asset document's
        // numeric one.
        QCOMPARE(Reader.versionText(), QStringLiteral("P7 A12"));
        QCOMPARE(Reader.chunks().size(), std::size_t(3));
        QCOMPARE(Reader.chunks()[0].m_Url, QUrl("https://cdn.example.com/vestra/client/chunks/c0.lzma"));
        QCOMPARE(Reader.chunks()[2].m_Url, QUrl("https://assets.example.com/vestra/assets/chunks/c7.lzma"));
        QCOMPARE(Reader.findFile(QStringLiteral("assets/a.bin"))->m_ChunkIndices,
                 (std::vector<qint32>{0, 2, 1}));
        const TFileInPackage* pB = Reader.findFile(QStringLiteral("assets/b.bin"));
        QCOMPARE(pB->m_Blob.m_Url, QUrl("https://assets.example.com/vestra/assets/files/a.bin.lzma"));
        QVERIFY(!pB->m_Blob.m_Unpack);
        // Two files come from each document, merged into one sorted list.
        QCOMPARE(Reader.files().size(), std::size_t(4));
        QCOMPARE(Reader.assetDocument(), Asset);
        QCOMPARE(Reader.assetBaseUrl(), AssetBase);
    }

    // Each row replaces one member of the whole file, or removes it when the value is null, and
    // gives the packed size, packed hash, unpack flag and url the reader should then hold. A size
    // may be a number or a string of digits. A number written with an exponent or ending in .0 is
    // accepted when its value is whole, up to 2^53, and a missing or null size reads as 0. Hash
    // texts ignore case and skip characters that are not hex digits.
    void readsValueForms_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<quint64>("packedSize");
        QTest::addColumn<QByteArray>("packedHash");
        QTest::addColumn<bool>("unpack");
        QTest::addColumn<QUrl>("url");

        // Raw bytes of the default packedhash, expected wherever a row leaves that member alone.
        const QByteArray Hash = QByteArray::fromHex(hexHash("packedfile"));
        const QUrl Url("https://cdn.example.com/vestra/client/files/client.exe.lzma");
        QTest::newRow("size as a string") << QByteArray("packedsize") << QByteArray("\"12345678901\"")
                                          << quint64(12345678901) << Hash << true << Url;
        QTest::newRow("size with an exponent")
            << QByteArray("packedsize") << QByteArray("1.5e3") << quint64(1500) << Hash << true << Url;
        QTest::newRow("size as an integral fraction")
            << QByteArray("packedsize") << QByteArray("64.0") << quint64(64) << Hash << true << Url;
        // 9007199254740992 is 2^53, the largest size accepted; 2^53 + 1 is refused in
        // badEntriesMakeItInvalid.
        QTest::newRow("largest size") << QByteArray("packedsize") << QByteArray("9007199254740992")
                                      << quint64(9007199254740992) << Hash << true << Url;
        QTest::newRow("size null") << QByteArray("packedsize") << QByteArray("null") << quint64(0) << Hash
                                   << true << Url;
        QTest::newRow("size missing")
            << QByteArray("packedsize") << QByteArray() << quint64(0) << Hash << true << Url;
        QTest::newRow("hash in capitals")
            << QByteArray("packedhash") << quoted(hexHash("packedfile").toUpper()) << quint64(7) << Hash
            << true << Url;
        // The hash is wrapped in parentheses with " - " inserted in the middle, yet its 64 hex
        // digits read the same.
        QTest::newRow("other characters in a hash are skipped")
            << QByteArray("packedhash") << quoted("(" + hexHash("packedfile").insert(32, " - ") + ")")
            << quint64(7) << Hash << true << Url;
        // An empty or non-string packed hash reads as no hash and the file is still accepted,
        // unlike a missing unpackedhash.
        QTest::newRow("empty packed hash")
            << QByteArray("packedhash") << QByteArray("\"\"") << quint64(7) << QByteArray() << true << Url;
        QTest::newRow("packed hash of another type")
            << QByteArray("packedhash") << QByteArray("17") << quint64(7) << QByteArray() << true << Url;
        // The JSON escape stands for the first digit, so string escapes must be decoded before the
        // hex is read.
        QTest::newRow("hash with escapes")
            << QByteArray("packedhash") << quoted("\\u0030" + hexHash("x").mid(1)) << quint64(7)
            << QByteArray::fromHex("0" + hexHash("x").mid(1)) << true << Url;
        QTest::newRow("unpack false")
            << QByteArray("unpack") << QByteArray("false") << quint64(7) << Hash << false << Url;
        // The string "false" is not a boolean, so unpack keeps its default of true.
        QTest::newRow("unpack of another type keeps the default")
            << QByteArray("unpack") << QByteArray("\"false\"") << quint64(7) << Hash << true << Url;
        QTest::newRow("absolute url")
            << QByteArray("url") << quoted("http://mirror.example.org/x.lzma") << quint64(7) << Hash << true
            << QUrl("http://mirror.example.org/x.lzma");
        // The query and the fragment are dropped, and the existing escape is kept as it is.
        QTest::newRow("url with a query and an escape")
            << QByteArray("url") << quoted("files/a%20b.lzma?sig=1#f") << quint64(7) << Hash << true
            << QUrl("https://cdn.example.com/vestra/client/files/a%20b.lzma");
        // A leading "/" stays below the document's directory; the doubled "/" is kept.
        QTest::newRow("url with a leading separator")
            << QByteArray("url") << quoted("/x.lzma") << quint64(7) << Hash << true
            << QUrl("https://cdn.example.com/vestra/client//x.lzma");
    }
    void readsValueForms()
    {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, value);
        QFETCH(quint64, packedSize);
        QFETCH(QByteArray, packedHash);
        QFETCH(bool, unpack);
        QFETCH(QUrl, url);
        // Only the whole file is altered; both chunks and the chunked file stay as in the base
        // document, so everything else still validates.
        const QByteArray Document = packageDocument(
            baseChunk(0, 100), baseChunk(1, 50), withMember(baseWholeFile(), key, value), baseChunkedFile());
        const TPackageConfigurationReader Reader(Document, QByteArray(), PackageBase, QUrl());
        QVERIFY2(Reader.isValid(), qPrintable(Reader.errorText()));
        const TFileInPackage* pFile = Reader.findFile(QStringLiteral("bin/client.exe"));
        QVERIFY(pFile);
        QCOMPARE(pFile->m_Blob.m_PackedSize, packedSize);
        QCOMPARE(pFile->m_Blob.m_PackedHash, packedHash);
        QCOMPARE(pFile->m_Blob.m_Unpack, unpack);
        QCOMPARE(pFile->m_Blob.m_Url, url);
    }

    // Patches are kept per file in document order. An element that is not an object reads as a
    // default TFilePatch. The third entry also equals a default TFilePatch: its string fromversion
    // and its size of 1e300 keep their defaults, and neither rejects the file.
    void readsPatches()
    {
        const QByteArray Document =
            packageDocument(baseChunk(0, 100), baseChunk(1, 50),
                            withMember(baseWholeFile(), "patches",
                                       R"([{"url":"patches/p1","fromversion":3,"toversion":4,"size":99},)"
                                       R"(7,{"fromversion":"3","size":1e300}])"),
                            baseChunkedFile());
        const TPackageConfigurationReader Reader(Document, QByteArray(), PackageBase, QUrl());
        QVERIFY2(Reader.isValid(), qPrintable(Reader.errorText()));
        const std::vector<TFilePatch>& Patches = Reader.findFile(QStringLiteral("bin/client.exe"))->m_Patches;
        QCOMPARE(Patches.size(), std::size_t(3));
        QCOMPARE(Patches[0].m_Url, QUrl("https://cdn.example.com/vestra/client/patches/p1"));
        QCOMPARE(Patches[0].m_FromVersion, 3);
        QCOMPARE(Patches[0].m_ToVersion, 4);
        QCOMPARE(Patches[0].m_Size, qint64(99));
        QCOMPARE(Patches[1], TFilePatch());
        QCOMPARE(Patches[2], TFilePatch());
    }

    // Sorted by UTF-16 code units, so capitals come first; lookups find exact paths only.
    void sortsFilesAndFindsThem()
    {
        QByteArray Files;
        const QList<QByteArray> Paths = {"data/map.dat", "Data/Map.dat",      "b",  "a/z",
                                         "a/b/c",        "\xC3\xA9t\xC3\xA9", "a-b"};
        // The url suffix is the length of the text so far, which grows with each file, so no two
        // files share a url; each hash comes from its path, so the lookups below can tell the
        // files apart.
        for (const QByteArray& Path : Paths)
            Files += (Files.isEmpty() ? "" : ",") +
                     objectText({{"localfile", quoted(Path)},
                                 {"url", quoted("f/" + QByteArray::number(Files.size()))},
                                 {"unpackedhash", quoted(hexHash(Path))}});
        const TPackageConfigurationReader Reader("{\"files\":[" + Files + "]}", QByteArray(), PackageBase,
                                                 QUrl());
        QVERIFY2(Reader.isValid(), qPrintable(Reader.errorText()));
        QStringList Sorted;
        for (const TFileInPackage& File : Reader.files())
            Sorted << File.m_LocalFile;
        // The capital D (0x44) sorts before every lower-case letter, the hyphen (0x2D) before the
        // separator (0x2F), and the non-ASCII path after all ASCII ones.
        QCOMPARE(Sorted, (QStringList{"Data/Map.dat", "a-b", "a/b/c", "a/z", "b", "data/map.dat",
                                      QString::fromUtf8("\xC3\xA9t\xC3\xA9")}));
        for (const QByteArray& Path : Paths)
        {
            const TFileInPackage* pFile = Reader.findFile(QString::fromUtf8(Path));
            QVERIFY2(pFile, Path.constData());
            QCOMPARE(pFile->m_UnpackedHash, QByteArray::fromHex(hexHash(Path)));
        }
        // Lookups are exact and case-sensitive, so a differently cased path, a directory prefix,
        // an empty path or an absent name all give null, and a default-constructed reader finds
        // nothing.
        QVERIFY(!Reader.findFile(QStringLiteral("data/Map.dat")));
        QVERIFY(!Reader.findFile(QStringLiteral("a")));
        QVERIFY(!Reader.findFile(QString()));
        QVERIFY(!Reader.findFile(QStringLiteral("zzz")));
        QVERIFY(!TPackageConfigurationReader().findFile(QStringLiteral("b")));
    }

    // A Windows file system sees "data/map.dat" and "Data/Map.dat" as one file: a Windows build
    // refuses such a document, other builds keep it.
    void caseOnlyCollisionsInAWindowsBuild_data()
    {
        // The first path is always data/map.dat; in the refused rows SecondPath differs from it
        // only in letter case, either in the file name or in the directory name.
        QTest::addColumn<QString>("Os");
        QTest::addColumn<QByteArray>("SecondPath");
        QTest::addColumn<bool>("Valid");
        QTest::newRow("windows, case only") << "windows" << QByteArray("Data/Map.dat") << false;
        QTest::newRow("windows, folder case") << "windows" << QByteArray("DATA/map.dat") << false;
        QTest::newRow("windows, distinct") << "windows" << QByteArray("data/map2.dat") << true;
        QTest::newRow("linux, case only") << "linux" << QByteArray("Data/Map.dat") << true;
    }
    void caseOnlyCollisionsInAWindowsBuild()
    {
        QFETCH(QString, Os);
        QFETCH(QByteArray, SecondPath);
        QFETCH(bool, Valid);
        QByteArray Files;
        for (const QByteArray& Path : {QByteArray("data/map.dat"), SecondPath})
            Files += (Files.isEmpty() ? "" : ",") + objectText({{"localfile", quoted(Path)},
                                                                {"url", quoted("f/" + Path)},
                                                                {"unpackedhash", quoted(hexHash(Path))}});
        // The reader alone accepts both paths, as sortsFilesAndFindsThem shows, so the case check
        // comes with the build's os. When set on a Windows build, the configuration is stored but
        // counts as invalid, with an error mentioning letter case.
        TPackageBuild Build(QJsonObject{{"os", Os}, {"architecture", "x86_64"}, {"url", "p.json"}},
                            PackageBase);
        Build.setPackageConfiguration(
            TPackageConfigurationReader("{\"files\":[" + Files + "]}", QByteArray(), PackageBase, QUrl()));
        QCOMPARE(Build.validPackageConfiguration() != nullptr, Valid);
        if (!Valid)
            QVERIFY(Build.packageConfiguration()->errorText().contains("letter case"));
    }

    // A single name of 255 characters is accepted. The long path is 128 names of 254 x's, each
    // followed by a separator, plus 127 y's: 128 × 255 + 127 = 32767 characters, the longest
    // accepted. One more character is refused.
    void longestAcceptedPath()
    {
        QVERIFY(TFileInPackage::isAcceptableLocalFile(QString(255, QLatin1Char('x'))));
        const QString Path =
            (QString(254, QLatin1Char('x')) + QLatin1Char('/')).repeated(128) + QString(127, 'y');
        QCOMPARE(Path.size(), 32767);
        QVERIFY(TFileInPackage::isAcceptableLocalFile(Path));
        QVERIFY(!TFileInPackage::isAcceptableLocalFile(Path + QLatin1Char('y')));
    }

    // Sorting keeps equal paths in their original order, so the 'a' of size 1 lands first and 'b'
    // ends at index 2; findFileInPackage then returns the first of the equal entries.
    void findsTheFirstOfEqualPaths()
    {
        TFileInPackageVector Files(3);
        Files[0].m_LocalFile = QStringLiteral("b");
        Files[1].m_LocalFile = QStringLiteral("a");
        Files[1].m_UnpackedSize = 1;
        Files[2].m_LocalFile = QStringLiteral("a");
        Files[2].m_UnpackedSize = 2;
        sortFilesInPackage(Files);
        QCOMPARE(Files[0].m_UnpackedSize, quint64(1));
        QCOMPARE(findFileInPackage(Files, u"a"), &Files[0]);
        QCOMPARE(findFileInPackage(Files, u"b"), &Files[2]);
    }

    // A copy refers to the very same file vector, not a duplicate. Assigning a valid reader over a
    // default-constructed, invalid one replaces its whole state.
    void copiesShareTheData()
    {
        const TPackageConfigurationReader Reader(basePackageDocument(), QByteArray(), PackageBase, QUrl());
        const TPackageConfigurationReader Copy = Reader;
        QCOMPARE(&Copy.files(), &Reader.files());
        TPackageConfigurationReader Assigned;
        QVERIFY(!Assigned.isValid());
        Assigned = Copy;
        QCOMPARE(Assigned.versionText(), QStringLiteral("P7 A?"));
        QCOMPARE(Assigned.files(), Reader.files());
    }

    // Each row is a pair of documents the reader must refuse, plus the critical message it logs.
    // In the package document, an empty, truncated or scalar text, trailing text, invalid UTF-8, a
    // trailing comma or nesting too deep, even under an unknown key, gives the package message. An
    // asset document that is present but broken, even a single space, gives the asset message.
    void unparsableDocumentsMakeItInvalid_data()
    {
        QTest::addColumn<QByteArray>("package");
        QTest::addColumn<QByteArray>("asset");
        QTest::addColumn<QByteArray>("message");
        const QByteArray PackageMessage =
            "JSON package configuration file could not be parsed, using default package.";
        const QByteArray AssetMessage =
            "JSON asset configuration file could not be parsed, using default package.";
        QTest::newRow("empty package document") << QByteArray() << QByteArray() << PackageMessage;
        QTest::newRow("truncated") << basePackageDocument().left(100) << QByteArray() << PackageMessage;
        QTest::newRow("scalar at the top") << QByteArray("5") << QByteArray() << PackageMessage;
        QTest::newRow("garbage after the object") << QByteArray("{} {}") << QByteArray() << PackageMessage;
        QTest::newRow("invalid UTF-8")
            << QByteArray("{\"version\":\"\xFF\"}") << QByteArray() << PackageMessage;
        QTest::newRow("trailing comma") << QByteArray(R"({"files":[],})") << QByteArray() << PackageMessage;
        QTest::newRow("a million opening brackets")
            << QByteArray(1000000, '[') << QByteArray() << PackageMessage;
        QTest::newRow("deep nesting in an unknown key")
            << "{\"x\":" + QByteArray(5000, '[') + QByteArray(5000, ']') + "}" << QByteArray()
            << PackageMessage;
        QTest::newRow("package document fine, asset document broken")
            << basePackageDocument() << QByteArray("{\"version\":") << AssetMessage;
        QTest::newRow("asset document of white space")
            << basePackageDocument() << QByteArray(" ") << AssetMessage;
    }
    void unparsableDocumentsMakeItInvalid()
    {
        QFETCH(QByteArray, package);
        QFETCH(QByteArray, asset);
        QFETCH(QByteArray, message);
        // Registered before construction, because the reader logs while it is being built.
        QTest::ignoreMessage(QtCriticalMsg, message.constData());
        const TPackageConfigurationReader Reader(package, asset, PackageBase, AssetBase);
        QVERIFY(!Reader.isValid());
        checkInvariants(Reader);
        // The documents are kept as given: the installation markers are written from them.
        QCOMPARE(Reader.packageDocument(), package);
        QCOMPARE(Reader.assetDocument(), asset);
    }

    // Nesting that QJsonDocument accepts is read without recursion; one level more is refused.
    void nestingLimit()
    {
        const int Depth = TJsonPullReader::MaxDepth - 1; // the top-level object is one level
        const QByteArray Inside = QByteArray(Depth, '[') + QByteArray(Depth, ']');
        // The version after the deep value shows that reading goes on correctly after the deepest
        // allowed nesting.
        const QByteArray Accepted = "{\"x\":" + Inside + ",\"version\":\"1\"}";
        QCOMPARE(QJsonDocument::fromJson(Accepted).isNull(), false);
        QCOMPARE(TPackageConfigurationReader(Accepted, QByteArray(), PackageBase, QUrl()).versionText(),
                 QStringLiteral("P1 A?"));
        // One more array around Inside makes MaxDepth + 1 levels, counting the top object;
        // QJsonDocument refuses it as well, so both parsers agree on the limit.
        const QByteArray Refused = "{\"x\":[" + Inside + "]}";
        QCOMPARE(QJsonDocument::fromJson(Refused).isNull(), true);
        QTest::ignoreMessage(QtCriticalMsg,
                             "JSON package configuration file could not be parsed, using default package.");
        QVERIFY(!TPackageConfigurationReader(Refused, QByteArray(), PackageBase, QUrl()).isValid());
    }

    // Each row changes one value of an otherwise valid document.
    void badEntriesMakeItInvalid_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("error");

        // Each row names the member list to change (whole file, chunked file or chunk 0), the key,
        // the new value or null to remove it, and a part of the expected error text.
        const auto Row = [](const char* pName, const char* pTarget, const char* pKey, const QByteArray& Value,
                            const char* pError)
        {
            QTest::newRow(pName) << QString::fromLatin1(pTarget) << QByteArray(pKey) << Value
                                 << QString::fromLatin1(pError);
        };
        // Sizes.
        Row("negative size", "whole", "unpackedsize", "-1", "unpackedsize -1 is not a size");
        // A size given as a string must be plain digits: a sign, even on zero, spaces, units or an
        // empty string are refused.
        Row("negative zero as text", "whole", "packedsize", "\"-0\"", "is not a size");
        Row("huge size", "whole", "unpackedsize", "1e30", "unpackedsize 1e30 is not a size");
        // 2^53 + 1 is one past the largest accepted size, and 2^64 is past any 64-bit size.
        Row("size above 2^53", "whole", "packedsize", "9007199254740993", "is not a size");
        Row("size above 2^64", "whole", "packedsize", "18446744073709551616", "is not a size");
        Row("fractional size", "whole", "unpackedsize", "20.5", "is not a size");
        Row("size with junk", "whole", "packedsize", "\"12kb\"", "\"12kb\" is not a size");
        Row("size with a space", "whole", "packedsize", "\" 12\"", "is not a size");
        Row("size as empty text", "whole", "packedsize", "\"\"", "is not a size");
        Row("size as a boolean", "chunk", "unpackedsize", "true", "neither a number nor a string");
        Row("size as an object", "chunk", "packedsize", "{}", "neither a number nor a string");
        // Hashes.
        Row("hash with an odd number of digits", "whole", "unpackedhash", quoted(hexHash("x").left(63)),
            "63 hexadecimal digits");
        Row("short hash", "chunk", "unpackedhash", "\"abcd\"", "4 hexadecimal digits");
        Row("long hash", "whole", "packedhash", quoted(hexHash("x") + "00"), "66 hexadecimal digits");
        Row("hash without any digit", "whole", "unpackedhash", "\"xyz\"", "has no unpackedhash");
        Row("hash missing", "chunked", "unpackedhash", QByteArray(), "has no unpackedhash");
        Row("hash of another type", "chunk", "unpackedhash", "12", "has no unpackedhash");
        // Chunk indices.
        Row("negative chunk index", "chunked", "chunks", "[1,-1]",
            "chunk index 1 (-1) is not a valid position");
        Row("chunk index beyond the list", "chunked", "chunks", "[1,2]",
            "chunk index 2 is outside the 2 chunks");
        Row("fractional chunk index", "chunked", "chunks", "[0.5,1]", "is not a valid position");
        Row("chunk index as text", "chunked", "chunks", "[\"0\",1]", "is not a number");
        Row("chunk index above 32 bits", "chunked", "chunks", "[4294967296]", "is not a valid position");
        Row("chunks short of the file size", "chunked", "chunks", "[1]",
            "do not add up to its unpackedsize 150");
        Row("chunks beyond the file size", "chunked", "chunks", "[1,0,1]", "do not add up");
        Row("file smaller than its chunks", "chunked", "unpackedsize", "149", "do not add up");
        // Chunks.
        Row("chunk without url", "chunk", "url", QByteArray(), "has no url");
        Row("chunk with an unusable url", "chunk", "url", "\"http://[::1\"", "is not a valid URL");
        Row("chunk of size 0", "chunk", "unpackedsize", "0", "has an unpackedsize of 0");
        // Files.
        Row("file without url or chunks", "whole", "url", QByteArray(), "has neither a url nor chunks");
        Row("file url of another type", "whole", "url", "[]", "has neither a url nor chunks");
        // Local paths must be plain relative paths. They may contain no dot segments, leading or
        // doubled separators, backslashes, drive letters or other colons, control characters or
        // wildcards, and no name may end in a dot or space. Each name may hold at most 255
        // characters and the whole path at most 32767.
        Row("parent directory", "whole", "localfile", "\"../launcher.exe\"", "not a plain relative path");
        Row("parent directory inside", "whole", "localfile", "\"bin/../../x\"", "not a plain relative path");
        Row("current directory", "whole", "localfile", "\"./x\"", "not a plain relative path");
        Row("absolute path", "whole", "localfile", "\"/etc/passwd\"", "not a plain relative path");
        Row("backslashes", "whole", "localfile", "\"bin\\\\..\\\\..\\\\x.dll\"", "not a plain relative path");
        Row("drive letter", "whole", "localfile", "\"C:/Windows/x.dll\"", "not a plain relative path");
        Row("drive-relative", "whole", "localfile", "\"c:x.dll\"", "not a plain relative path");
        Row("stream name", "whole", "localfile", "\"bin/client.exe:evil\"", "not a plain relative path");
        Row("empty path", "whole", "localfile", "\"\"", "not a plain relative path");
        Row("missing path", "whole", "localfile", QByteArray(), "not a plain relative path");
        Row("path of another type", "whole", "localfile", "7", "not a plain relative path");
        Row("doubled separator", "whole", "localfile", "\"bin//x\"", "not a plain relative path");
        Row("trailing separator", "whole", "localfile", "\"bin/\"", "not a plain relative path");
        Row("trailing dot", "whole", "localfile", "\"bin/x.\"", "not a plain relative path");
        Row("trailing space", "whole", "localfile", "\"bin /x\"", "not a plain relative path");
        Row("control character", "whole", "localfile", "\"bin/a\\u0000b\"", "not a plain relative path");
        Row("wildcard", "whole", "localfile", "\"bin/*\"", "not a plain relative path");
        Row("name too long", "whole", "localfile", quoted("bin/" + QByteArray(256, 'x')),
            "not a plain relative path");
        // 164 names of 200 x's, each followed by a separator, give 32964 characters, above the
        // 32767 limit.
        Row("path too long", "whole", "localfile", quoted((QByteArray(200, 'x') + '/').repeated(164)),
            "not a plain relative path");
        // Two files on one path, or a file whose path is a directory of another file, cannot both
        // be written.
        Row("same path twice", "whole", "localfile", "\"data/map.dat\"", "is listed twice");
        Row("file is a directory of another", "whole", "localfile", "\"data\"",
            "'data' is also a directory of");
        // Contents the downloader shares by URL or by hash.
        Row("one url for two chunks", "chunk", "url", "\"chunks/c1.lzma\"",
            "stands for two different contents");
        Row("one url for a file and a chunk", "whole", "url", "\"chunks/c0.lzma\"",
            "stands for two different contents");
        // Chunk 0 takes chunk 1's hash but keeps its size of 100, against chunk 1's 50.
        Row("one hash with two sizes", "chunk", "unpackedhash", quoted(hexHash("chunk1")),
            "is given two different unpacked sizes");
        Row("file hash equal to a chunk of another size", "whole", "unpackedhash", quoted(hexHash("chunk1")),
            "is given two different unpacked sizes");
    }
    void badEntriesMakeItInvalid()
    {
        QFETCH(QString, target);
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, value);
        QFETCH(QString, error);
        // Copies of the three base lists; the one named by target is replaced through withMember
        // below, and the others stay valid.
        TMembers Whole = baseWholeFile();
        TMembers Chunked = baseChunkedFile();
        TMembers Chunk = baseChunk(0, 100);
        (target == QLatin1String("whole")     ? Whole
         : target == QLatin1String("chunked") ? Chunked
                                              : Chunk) =
            withMember(target == QLatin1String("whole")     ? Whole
                       : target == QLatin1String("chunked") ? Chunked
                                                            : Chunk,
                       key, value);
        // Chunk 0 is the one that may be altered; chunk 1 is always the base.
        const QByteArray Document = packageDocument(Chunk, baseChunk(1, 50), Whole, Chunked);
        // Every rejection is logged with this prefix before the error text.
        QTest::ignoreMessage(QtCriticalMsg,
                             QRegularExpression("^Package configuration rejected, using default package: "));
        const TPackageConfigurationReader Reader(Document, QByteArray(), PackageBase, QUrl());
        QVERIFY(!Reader.isValid());
        QVERIFY2(Reader.errorText().contains(error), qPrintable(Reader.errorText()));
        checkInvariants(Reader);
    }

    // A bad entry in the asset document rejects the whole configuration, and an asset file may
    // not take a path of the package document.
    void badAssetEntriesMakeItInvalid()
    {
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^Package configuration rejected"));
        // The asset file is renamed to x so that the only fault is the asset chunk's negative
        // size; the error names the asset document and the chunk's position in it.
        const TPackageConfigurationReader BadSize(
            basePackageDocument(),
            "{\"files\":[" + objectText(withMember(baseWholeFile(), "localfile", "\"x\"")) +
                "],\"chunks\":[{\"unpackedsize\":-5}]}",
            PackageBase, AssetBase);
        QVERIFY(!BadSize.isValid());
        QVERIFY2(BadSize.errorText().startsWith("asset document, chunks[0]"),
                 qPrintable(BadSize.errorText()));

        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^Package configuration rejected"));
        // The asset document lists the same path as the package document's whole file.
        const TPackageConfigurationReader SamePath(basePackageDocument(),
                                                   "{\"files\":[" + objectText(baseWholeFile()) + "]}",
                                                   PackageBase, AssetBase);
        QVERIFY(!SamePath.isValid());
        QVERIFY(SamePath.errorText().contains("listed twice"));
    }

    // Keys repeated inside an object: the last one counts, together with its own problems.
    void repeatedKeysReplaceEarlierOnes()
    {
        // The first files array holds a bad path but is replaced by the second, so the document is
        // valid with one file.
        const QByteArray Fixed =
            "{\"files\":[{\"localfile\":\"../x\"}],\"files\":[" + objectText(baseWholeFile()) + "]}";
        const TPackageConfigurationReader Reader(Fixed, QByteArray(), PackageBase, QUrl());
        QVERIFY2(Reader.isValid(), qPrintable(Reader.errorText()));
        QCOMPARE(Reader.files().size(), std::size_t(1));

        // The pasted value ends the member and repeats the key, so -1 is overridden by 20.
        const QByteArray FixedSize = packageDocument(
            baseChunk(0, 100), baseChunk(1, 50),
            withMember(baseWholeFile(), "unpackedsize", "-1,\"unpackedsize\":20"), baseChunkedFile());
        QVERIFY(TPackageConfigurationReader(FixedSize, QByteArray(), PackageBase, QUrl()).isValid());

        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^Package configuration rejected"));
        // Here the later chunk list [1,7] points past the two chunks, and the earlier valid list
        // does not save it.
        const QByteArray Broken =
            packageDocument(baseChunk(0, 100), baseChunk(1, 50), baseWholeFile(),
                            withMember(baseChunkedFile(), "chunks", "[1,0],\"chunks\":[1,7]"));
        QVERIFY(!TPackageConfigurationReader(Broken, QByteArray(), PackageBase, QUrl()).isValid());
    }

    // A file published as the very blob that is also a chunk shares it without conflict.
    void sameContentMayShareAUrl()
    {
        // The whole file takes chunk 1's url, hash and size of 50, so the shared url and hash
        // stand for one content with one size.
        TMembers Whole = withMember(baseWholeFile(), "url", "\"chunks/c1.lzma\"");
        Whole = withMember(Whole, "unpackedhash", quoted(hexHash("chunk1")));
        Whole = withMember(Whole, "unpackedsize", "50");
        const TPackageConfigurationReader Reader(
            packageDocument(baseChunk(0, 100), baseChunk(1, 50), Whole, baseChunkedFile()), QByteArray(),
            PackageBase, QUrl());
        QVERIFY2(Reader.isValid(), qPrintable(Reader.errorText()));
    }

    void elementsOfTheWrongType()
    {
        // A file element that is not an object reads as a file with an empty path, which the path
        // check refuses.
        QTest::ignoreMessage(QtCriticalMsg,
                             QRegularExpression("file '' localfile is not a plain relative path"));
        QVERIFY(
            !TPackageConfigurationReader(R"({"files":[5]})", QByteArray(), PackageBase, QUrl()).isValid());
        // A chunk element that is not an object reads as a chunk with no url; the error numbers it
        // in the combined chunk list.
        QTest::ignoreMessage(QtCriticalMsg,
                             QRegularExpression("chunk 0 of the combined chunk list has no url"));
        QVERIFY(
            !TPackageConfigurationReader(R"({"chunks":["x"]})", QByteArray(), PackageBase, QUrl()).isValid());
        // Lists of another type read as empty lists.
        const TPackageConfigurationReader Reader(R"({"files":{},"chunks":7,"parameters":"x"})", QByteArray(),
                                                 PackageBase, QUrl());
        QVERIFY(Reader.isValid());
        QVERIFY(Reader.files().empty() && Reader.chunks().empty() && Reader.parameters().isEmpty());
    }

    // Many files of the biggest size overflow no sum later on.
    void sizesAddingUpBeyondRange()
    {
        QByteArray Files;
        // 600 files of 2^53 bytes total about 5.4 × 10^18, above 2^62 = 512 × 2^53. All of them
        // share url u and hash h with one size, so only the total is at fault.
        for (int i = 0; i < 600; ++i)
            Files += (i ? "," : "") + objectText({{"localfile", quoted("f" + QByteArray::number(i))},
                                                  {"url", "\"u\""},
                                                  {"unpackedsize", "9007199254740992"},
                                                  {"unpackedhash", quoted(hexHash("h"))}});
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("add up to more than 2\\^62 bytes"));
        QVERIFY(!TPackageConfigurationReader("{\"files\":[" + Files + "]}", QByteArray(), PackageBase, QUrl())
                     .isValid());
    }

    void limitsOfTheDocument()
    {
        // One chunk index more than allowed, across the two documents.
        const int Half = int(TPackageDocumentParser::MaxChunkIndices / 2);
        // Builds a document with one file of Count bytes made of Count copies of index 0, its
        // single 1-byte chunk, so the sizes always add up and only the count matters.
        const auto FileWithIndices = [](int Count)
        {
            QByteArray Indices;
            Indices.reserve(Count * 2);
            for (int i = 0; i < Count; ++i)
                Indices += i ? ",0" : "0";
            return "{\"files\":[{\"localfile\":\"a\",\"unpackedsize\":" + QByteArray::number(Count) +
                   ",\"unpackedhash\":\"" + hexHash("a") + "\",\"chunks\":[" + Indices +
                   "]}],\"chunks\":[{\"url\":\"c\",\"unpackedsize\":1,\"unpackedhash\":\"" + hexHash("c") +
                   "\"}]}";
        };
        QByteArray Asset = FileWithIndices(Half + 1);
        // The asset file is renamed to b so that it does not collide with the package file a.
        Asset.replace("\"a\"", "\"b\"");
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("more than 1048576 chunk indices"));
        QVERIFY(!TPackageConfigurationReader(FileWithIndices(Half), Asset, PackageBase, AssetBase).isValid());
        QVERIFY(TPackageConfigurationReader(FileWithIndices(Half), QByteArray(), PackageBase, AssetBase)
                    .isValid());

        // A document one byte over MaxDocumentSize, valid JSON apart from its size, is refused for
        // its size alone.
        QByteArray Huge(int(TPackageDocumentParser::MaxDocumentSize) + 1, ' ');
        Huge[0] = '{';
        Huge[Huge.size() - 1] = '}';
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("larger than 268435456 bytes"));
        QVERIFY(!TPackageConfigurationReader(Huge, QByteArray(), PackageBase, QUrl()).isValid());
    }

    // Every prefix of a valid document and many random corruptions of it: nothing crashes, and
    // whatever is accepted satisfies what the scan and the downloader rely on.
    void damagedDocumentsNeverYieldBrokenConfigurations()
    {
        // The asset chunk of 150 bytes becomes combined index 2, so file m with chunks [2] is
        // valid against any intact package document.
        const QByteArray Asset =
            "{\"chunks\":[" + objectText(baseChunk(5, 150)) + "],\"files\":[" +
            objectText(withMember(withMember(baseChunkedFile(), "localfile", "\"m\""), "chunks", "[2]")) +
            "]}";
        const QByteArray Package = basePackageDocument();
        // Silences the many rejection messages; the previous handler is put back at the end.
        QtMessageHandler Previous =
            qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
        int Valid = 0;
        // Every proper prefix, including the empty one, is incomplete JSON and must be refused.
        for (int Length = 0; Length < Package.size(); ++Length)
        {
            const TPackageConfigurationReader Reader(Package.left(Length), Asset, PackageBase, AssetBase);
            QVERIFY(!Reader.isValid());
        }
        // A constant seed, so the same corruptions run every time and a failure repeats.
        std::mt19937 Random(12345);
        // Characters chosen to hit JSON structure, numbers, escapes, a few non-ASCII bytes and the
        // letters of true, false and null.
        const QByteArray Alphabet = "{}[]\",:0123456789-+.eE \\/u\x80\xC3\xFF"
                                    "abcdeftrunl";
        for (int Round = 0; Round < 3000; ++Round)
        {
            QByteArray Damaged = Package;
            // One to three edits per round, each of which replaces a byte, removes 1 to 8 bytes or
            // inserts a byte.
            const int Changes = 1 + int(Random() % 3);
            for (int c = 0; c < Changes; ++c)
            {
                const int Position = int(Random() % unsigned(Damaged.size()));
                switch (Random() % 3)
                {
                case 0:
                    Damaged[Position] = Alphabet[int(Random() % unsigned(Alphabet.size()))];
                    break;
                case 1:
                    Damaged.remove(Position, 1 + int(Random() % 8));
                    break;
                default:
                    Damaged.insert(Position, Alphabet[int(Random() % unsigned(Alphabet.size()))]);
                }
            }
            const TPackageConfigurationReader Reader(Damaged, Asset, PackageBase, AssetBase);
            // Whether accepted or refused, the result must satisfy checkInvariants.
            checkInvariants(Reader);
            Valid += Reader.isValid();
            // What QJsonDocument refuses is never taken as a configuration.
            if (QJsonDocument::fromJson(Damaged).isNull())
                QVERIFY(!Reader.isValid());
        }
        qInstallMessageHandler(Previous);
        QVERIFY(Valid > 0); // some corruptions only change a version or a flag
    }
};

// Runs the slots under a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(TestPackageConfigurationReader)
#include "tst_packageconfigurationreader.moc"
