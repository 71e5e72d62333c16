/*
 * Runs the tool's verify subcommand against stores written by the real publisher, first sound and
 * then damaged on disk. Every test publishes into its own QTemporaryDir, so damage from one row
 * never reaches another. publish() lays down a small file, a large file stored as several chunks,
 * and a file matched by the asset glob, which gives each store both a package document and an
 * asset document. The damage test finds the blob to damage through the reader of the package
 * document, damages it, and then matches the tool's report with regular expressions built from the
 * blob and document paths.
 */
#include "launcher/engine/packageconfigurationreader.h"
#include "publisher/packagepublisher.h"
#include "publisher/publisherstore.h"
#include "publishertestdata.h"
#include "shared/filesystemhelper.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

using namespace publishertest;
using orvik::launcher::TPackageConfigurationReader;
using orvik::publisher::TPackagePublisher;
using orvik::publisher::TPublishedBuild;
using orvik::publisher::TPublisherStore;

// "vestra-publish verify" on real stores written by the publisher, damaged the ways disks and
// interrupted copies damage them.
class TPublisherVerifyTest : public QObject
{
    Q_OBJECT

private slots:
    void soundStorePasses();
    void reportsDamageAndWhoNeedsIt_data();
    void reportsDamageAndWhoNeedsIt();
    void refusesWhatIsNotAStore();

private:
    // Publishes a build with a small file, a chunked file and an asset document into Store.
    static TPublishedBuild publish(const QString& Store, const QString& Input);
    // Returns the blob's path relative to the store, which is the form the report's %1 placeholder
    // is matched against; the blob URL must be a local file.
    static QString relativeBlob(const QString& Store, const orvik::launcher::TPackedBlobInfo& Blob);
};

TPublishedBuild TPublisherVerifyTest::publish(const QString& Store, const QString& Input)
{
    writeFile(Input, QStringLiteral("a.txt"), "the client's readme");
    writeFile(Input, QStringLiteral("data/big.pak"), makeContent(1, 40 * MiB, 0.3));
    writeFile(Input, QStringLiteral("movies/intro.bik"), makeContent(2, 200 * KiB, 0));
    auto Options = fastOptions(Store, Input, QStringLiteral("client"), QStringLiteral("1.0"));
    Options.m_AssetGlobs = QStringList{QStringLiteral("movies/**")};
    return TPackagePublisher(Options).publish().m_Build;
}

QString TPublisherVerifyTest::relativeBlob(const QString& Store, const orvik::launcher::TPackedBlobInfo& Blob)
{
    return QDir(Store).relativeFilePath(Blob.m_Url.toLocalFile());
}

void TPublisherVerifyTest::soundStorePasses()
{
    QTemporaryDir Temp;
    const QString Store = Temp.filePath(QStringLiteral("store"));
    publish(Store, Temp.filePath(QStringLiteral("input")));
    // A blob no document names yet (left by an interrupted publish) is checked by its name.
    const QByteArray Orphan = "left behind";
    writeFile(Store, TPublisherStore::blobPath(sha256(Orphan), false), Orphan);

    QString Out, Err;
    // Exit code 0 means no damage was found.
    QCOMPARE(runTool({"verify", "--store", Store}, &Out, &Err), 0);
    QVERIFY2(Out.contains(QLatin1String("store is sound")), qPrintable(Out + Err));
    QVERIFY2(Out.contains(QLatin1String("checked: 2 documents")), qPrintable(Out));
    QVERIFY2(!Out.contains(QLatin1String("damaged")) && !Out.contains(QLatin1String("missing")),
             qPrintable(Out));
}

enum class EDamage
{
    // Inverts one bit in the middle of the file, keeping its size.
    FlipByte,
    // Halves the file of a blob.
    Truncate,
    // Deletes a blob's file.
    Remove,
    // Halves the package document itself instead of a blob.
    BreakDocument
};
Q_DECLARE_METATYPE(EDamage)

void TPublisherVerifyTest::reportsDamageAndWhoNeedsIt_data()
{
    QTest::addColumn<EDamage>("Damage");
    // The file whose blob is damaged ("" for the package document itself); with Chunk, its
    // second chunk.
    QTest::addColumn<QString>("LocalFile");
    QTest::addColumn<bool>("Chunk");
    // Fragments the output must contain.
    QTest::addColumn<QStringList>("Expected");

    // Placeholders: %1 is the blob path, %2 is the flip effect, %3 is the package document, and %4
    // is the asset document.
    QTest::newRow("flipped byte in a file's blob")
        << EDamage::FlipByte << "a.txt" << false
        << QStringList{"damaged: %1: %2[^\n]*\n  named by %3: a.txt\n"};
    QTest::newRow("flipped byte in a chunk")
        << EDamage::FlipByte << "data/big.pak" << true
        << QStringList{"damaged: %1: %2[^\n]*\n  named by %3: data/big.pak\n"};
    // A truncated blob is caught by its size before its content: e.g. a halved blob reports half
    // its length against the length the documents record.
    QTest::newRow("truncated blob of the asset document")
        << EDamage::Truncate << "movies/intro.bik" << false
        << QStringList{"damaged: %1: holds [0-9]+ bytes, the documents say [0-9]+\n  named by %4: "
                       "movies/intro.bik\n"};
    // A removed chunk is reported as missing, not as damaged.
    QTest::newRow("missing chunk") << EDamage::Remove << "data/big.pak" << true
                                   << QStringList{"missing: %1\n  named by %3: data/big.pak\n"};
    // A broken package document is reported once, as a document launchers refuse, and none of the
    // blobs it names is reported on its own.
    QTest::newRow("truncated package document")
        << EDamage::BreakDocument << "" << false << QStringList{"document: %3 \\+ %4: launchers refuse it"};
}

void TPublisherVerifyTest::reportsDamageAndWhoNeedsIt()
{
    QFETCH(EDamage, Damage);
    QFETCH(QString, LocalFile);
    QFETCH(bool, Chunk);
    QFETCH(QStringList, Expected);

    QTemporaryDir Temp;
    const QString Store = Temp.filePath(QStringLiteral("store"));
    const TPublishedBuild Build = publish(Store, Temp.filePath(QStringLiteral("input")));
    const TPackageConfigurationReader Reader = readBuild(Store, Build);
    QVERIFY(Reader.isValid());

    // The package document is the default target; a row naming a file replaces it with that file's
    // blob.
    QString Target = Store + QLatin1Char('/') + Build.m_PackageDocument;
    QString Blob;
    if (!LocalFile.isEmpty())
    {
        const auto* pFile = Reader.findFile(LocalFile);
        QVERIFY(pFile);
        // Guards that the row's Chunk flag matches how the file was really stored, so index 1 (the
        // second chunk) exists whenever it is used.
        QCOMPARE(pFile->m_ChunkIndices.size() > 1, Chunk);
        Blob = relativeBlob(Store,
                            Chunk ? Reader.chunks()[std::size_t(pFile->m_ChunkIndices[1])] : pFile->m_Blob);
        Target = Store + QLatin1Char('/') + Blob;
    }
    QFile File(Target);
    QVERIFY(File.open(QIODevice::ReadWrite));
    QByteArray Data = File.readAll();
    switch (Damage)
    {
    case EDamage::FlipByte:
        // XOR with 0x10 changes one byte without changing the size; e.g. 0x41 becomes 0x51, so
        // only decoding or the content hash can catch it.
        Data[Data.size() / 2] = char(Data[Data.size() / 2] ^ 0x10);
        QVERIFY(File.seek(0) && File.write(Data) == Data.size());
        break;
    case EDamage::Truncate:
    case EDamage::BreakDocument:
        // Both cases halve the file, e.g. 1000 bytes become 500.
        QVERIFY(File.resize(Data.size() / 2));
        break;
    case EDamage::Remove:
        // Closed before removal so that no open handle remains on the file.
        File.close();
        shared::TFileSystemHelper().removePath(Target);
        QVERIFY(!QFileInfo::exists(Target));
        break;
    }
    File.close();

    QString Out, Err;
    // Exit code 1 means damage was found; two threads run the check concurrently.
    QCOMPARE(runTool({"verify", "--store", Store, "--threads", "2"}, &Out, &Err), 1);
    // A flipped byte either breaks the stream or changes the content; either way it is named.
    const QString FlipEffect = QStringLiteral("(does not decode|its content's SHA-256 is)");
    for (const QString& Fragment : Expected)
    {
        // Placeholders a row leaves out must not shift the others, so each is replaced by name.
        const QString Pattern =
            QString(Fragment)
                .replace(QLatin1String("%1"), QRegularExpression::escape(Blob))
                .replace(QLatin1String("%2"), FlipEffect)
                .replace(QLatin1String("%3"), QRegularExpression::escape(Build.m_PackageDocument))
                .replace(QLatin1String("%4"), QRegularExpression::escape(Build.m_AssetDocument));
        QVERIFY2(Out.contains(QRegularExpression(Pattern)),
                 qPrintable(QStringLiteral("expected:\n%1\nout:\n%2").arg(Pattern, Out)));
    }
    QVERIFY2(Out.contains(QLatin1String("store is damaged")), qPrintable(Out));
    // Only what was damaged is reported.
    QCOMPARE(Out.count(QRegularExpression(QStringLiteral("^(damaged|missing|document): "),
                                          QRegularExpression::MultilineOption)),
             1);
}

void TPublisherVerifyTest::refusesWhatIsNotAStore()
{
    QTemporaryDir Temp;
    writeFile(Temp.path(), QStringLiteral("other/file.txt"), "not a store");
    QString Out, Err;
    // A directory without the store's own files is refused with exit code 1; running verify
    // without --store exits with 2.
    QCOMPARE(runTool({"verify", "--store", Temp.filePath("other")}, &Out, &Err), 1);
    QVERIFY2(Err.contains(QLatin1String("is not a publisher store")), qPrintable(Err));
    QCOMPARE(runTool({"verify"}, &Out, &Err), 2);
}

QTEST_GUILESS_MAIN(TPublisherVerifyTest)
#include "tst_publisherverify.moc"
