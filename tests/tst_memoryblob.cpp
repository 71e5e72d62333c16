/*
 * Checks the read-only memory blobs and the helper that chooses between them. TReadOnlyMemoryBlob
 * checks at construction that its file exists but reads it again on each data() call.
 * TLZMACompressedReadOnlyMemoryBlob decodes containers made by encodePackedBlob and hands back any
 * other bytes unchanged. TFileSystemHelper::readFileAsMemoryBlob picks one of the two from the
 * asked name and from which files exist. errorText captures the text of a thrown
 * std::runtime_error so that messages can be compared exactly.
 */
#include "shared/filesystemhelper.h"
#include "shared/ioerror.h"
#include "shared/lzmacompressedreadonlymemoryblob.h"
#include "shared/packedblob.h"
#include "shared/readonlymemoryblob.h"

#include <QTemporaryDir>
#include <QtTest>

using shared::EPackedBlobCodec;

namespace
{

void put(const QString& Path, const QByteArray& Data)
{
    QFile File(Path);
    QVERIFY(File.open(QIODevice::WriteOnly));
    File.write(Data);
}

QString errorText(const std::function<void()>& Action)
{
    try
    {
        Action();
    }
    catch (const std::runtime_error& Error)
    {
        return QString::fromUtf8(Error.what());
    }
    // A fixed text when nothing is thrown makes the comparison fail with a readable value rather
    // than an empty string.
    return QStringLiteral("(nothing thrown)");
}

bool isDecompressing(const std::shared_ptr<shared::TReadOnlyMemoryBlob>& pBlob)
{
    // A null cast result means the blob is of some other class, i.e. the plain one was chosen.
    return dynamic_cast<shared::TLZMACompressedReadOnlyMemoryBlob*>(pBlob.get()) != nullptr;
}

} // namespace

class TestMemoryBlob : public QObject
{
    Q_OBJECT

    QTemporaryDir m_Dir;

    QString path(const QString& Name) const { return m_Dir.filePath(Name); }

private slots:
    // Runs once before all tests; an invalid directory would make every path below meaningless.
    void initTestCase() { QVERIFY(m_Dir.isValid()); }

    void missingFileThrowsAtConstruction()
    {
        const QString Path = path(QStringLiteral("absent.bin"));
        QCOMPARE(errorText([&] { shared::TReadOnlyMemoryBlob Blob(Path); }),
                 QStringLiteral("I/O error on file '%1': File does not exist").arg(Path));
        // The decompressing blob also checks existence at construction and throws TIoError.
        QVERIFY_EXCEPTION_THROWN(shared::TLZMACompressedReadOnlyMemoryBlob(Path + ".lzma"), shared::TIoError);
    }

    void dataIsReadAnewOnEveryCall()
    {
        const QString Path = path(QStringLiteral("plain.bin"));
        put(Path, "first");
        shared::TReadOnlyMemoryBlob Blob(Path);
        QCOMPARE(Blob.data(), QByteArray("first"));
        // Rewriting the file after construction changes what data() returns, so nothing is cached.
        put(Path, "second");
        QCOMPARE(Blob.data(), QByteArray("second"));
        // Once the file is gone the message is "Could not open file.", not the constructor's "File
        // does not exist".
        QFile::remove(Path);
        QCOMPARE(errorText([&] { Blob.data(); }),
                 QStringLiteral("I/O error on file '%1': Could not open file.").arg(Path));
    }

    void decompressingBlob_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QByteArray>("expected");
        // 4500 bytes of repeating text, so both codecs have something to compress.
        const QByteArray Text = QByteArray("map data ").repeated(500);
        QTest::newRow("lzma container") << shared::encodePackedBlob(EPackedBlobCodec::Lzma, Text) << Text;
        QTest::newRow("deflate container")
            << shared::encodePackedBlob(EPackedBlobCodec::Deflate, Text) << Text;
        QTest::newRow("raw bytes") << QByteArray("not packed") << QByteArray("not packed");
        // An empty file gives empty data rather than an error.
        QTest::newRow("empty file") << QByteArray() << QByteArray();
        const QByteArray Broken = QByteArray::fromHex("7005ff0712345678");
        // Bytes that fail to decode are returned as read, not reported as an error.
        QTest::newRow("container that does not decode") << Broken << Broken;
    }
    void decompressingBlob()
    {
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, expected);
        const QString Path = path(QStringLiteral("blob.lzma"));
        put(Path, content);
        QCOMPARE(shared::TLZMACompressedReadOnlyMemoryBlob(Path).data(), expected);
    }

    // readFileAsMemoryBlob picks the class from the name and what lies on disk.
    void helperChoosesTheBlob_data()
    {
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QString>("asked");
        QTest::addColumn<QString>("opened");
        QTest::addColumn<bool>("decompressing");
        QTest::newRow("plain file") << QStringList{"a.bin"} << "a.bin"
                                    << "a.bin" << false;
        QTest::newRow("lzma file asked by its name") << QStringList{"b.bin.lzma"} << "b.bin.lzma"
                                                     << "b.bin.lzma" << true;
        QTest::newRow("only the lzma file exists") << QStringList{"c.bin.lzma"} << "c.bin"
                                                   << "c.bin.lzma" << true;
        QTest::newRow("both exist: the plain one") << QStringList{"d.bin", "d.bin.lzma"} << "d.bin"
                                                   << "d.bin" << false;
        // The suffix check is case-sensitive, so "e.LZMA" is opened as plain; it is also written
        // raw because endsWith below is case-sensitive as well.
        QTest::newRow("suffix is case-sensitive") << QStringList{"e.LZMA"} << "e.LZMA"
                                                  << "e.LZMA" << false;
    }
    void helperChoosesTheBlob()
    {
        QFETCH(QStringList, present);
        QFETCH(QString, asked);
        QFETCH(QString, opened);
        QFETCH(bool, decompressing);
        QTemporaryDir Dir;
        const QByteArray Content("content of the map file");
        for (const QString& Name : present)
            put(Dir.filePath(Name),
                Name.endsWith(".lzma") ? shared::encodePackedBlob(EPackedBlobCodec::Lzma, Content) : Content);
        shared::TFileSystemHelper Helper;
        const auto pBlob = Helper.readFileAsMemoryBlob(Dir.filePath(asked));
        // filePath shows which file was actually opened, e.g. "c.bin.lzma" when "c.bin" was asked
        // for but only the packed file exists.
        QCOMPARE(pBlob->filePath(), Dir.filePath(opened));
        QCOMPARE(isDecompressing(pBlob), decompressing);
        QCOMPARE(pBlob->data(), Content);
    }

    void helperOnMissingFileThrows()
    {
        shared::TFileSystemHelper Helper;
        const QString Path = path(QStringLiteral("data/map.bin"));
        // The parent "data" directory is missing too, and the helper gives the same message as the
        // blob constructor.
        QCOMPARE(errorText([&] { Helper.readFileAsMemoryBlob(Path); }),
                 QStringLiteral("I/O error on file '%1': File does not exist").arg(Path));
    }
};

QTEST_GUILESS_MAIN(TestMemoryBlob)
#include "tst_memoryblob.moc"
