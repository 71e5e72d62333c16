/*
 * Tests the packed-blob container: a 0x70 marker, a codec byte, the unpacked and packed sizes as
 * variable-length integers, then the codec's own stream. Helpers build containers by hand, re-wrap
 * encoder output with other declared sizes, and make deterministic text, random and mixed inputs.
 * The checks cover several cases: data that is not a container comes back unchanged, and every
 * supported codec round-trips. Damaged, oversized or endless input throws TDecompressionError
 * while unpackPackedBlobOrKeep keeps the input. Codecs without a decoder throw
 * TUnsupportedCodecError. Results shorter or longer than declared follow per-codec length rules.
 */
#include "shared/decompressionerror.h"
#include "shared/packedblob.h"
#include "shared/packedblobcodecs.h"
#include "shared/unsupportedcodecerror.h"

#include <QRegularExpression>
#include <QtTest>

#include <cstdint>
#include <random>

using shared::EPackedBlobCodec;

// Registers the enum so it can serve as a QTest data column.
Q_DECLARE_METATYPE(EPackedBlobCodec)

namespace
{

QByteArray hex(const char* pHex)
{
    return QByteArray::fromHex(pHex);
}

// Sizes are written seven bits at a time, lowest first, with the high bit set on every byte but
// the last: 300 gives 0x2c | 0x80 = 0xac, then 300 >> 7 = 2, so ac 02, as sizeEncoding expects.
QByteArray size(std::uint64_t Value)
{
    QByteArray Bytes;
    shared::appendPackedBlobSize(Bytes, Value);
    return Bytes;
}

// A container written by hand, sizes as declared whatever the payload holds.
QByteArray container(int Codec, std::uint64_t Unpacked, std::uint64_t Packed, const QByteArray& Payload)
{
    // Codec is truncated to one char and the payload is appended as given, so the declared sizes
    // need not match it.
    return QByteArray(1, 0x70) + char(Codec) + size(Unpacked) + size(Packed) + Payload;
}

// The codec's own stream inside a container made by the encoder.
QByteArray payloadOf(const QByteArray& Container)
{
    // Skips marker and codec, then each size field by reading bytes until one has the high bit
    // clear; this assumes encoder output with the container at offset 0 and both fields complete.
    int Offset = 2;
    for (int Field = 0; Field < 2; ++Field)
        while (Container[Offset++] & 0x80)
        {
        }
    return Container.mid(Offset);
}

QByteArray withSizes(const QByteArray& Encoded, std::uint64_t Unpacked)
{
    // Keeps the encoder's codec byte and stream, declares Unpacked instead, and sets the packed
    // size to the stream's real length.
    const QByteArray Payload = payloadOf(Encoded);
    return container(Encoded[1], Unpacked, std::uint64_t(Payload.size()), Payload);
}

QByteArray randomBytes(int Length, unsigned Seed)
{
    std::mt19937 Generator(Seed);
    QByteArray Bytes(Length, Qt::Uninitialized);
    for (char& Byte : Bytes)
        Byte = char(Generator());
    return Bytes;
}

// Twelve short words picked with a fixed seed, so the text compresses well and is identical on
// every run; the modulus matches the table's length.
QByteArray textLike(int Length)
{
    static const char* const Words[] = {"vestra ", "online ", "launcher ", "package ", "chunk ", "the ",
                                        "of ",     "\n",      "file ",     "0123 ",    "hash ",  "size "};
    std::mt19937 Generator(7);
    QByteArray Text;
    while (Text.size() < Length)
        Text += Words[Generator() % 12];
    Text.truncate(Length);
    return Text;
}

// Half text, a quarter random bytes, then zeros where every seventh byte is i >> 3 (i = 14 gives
// 1, i = 21 gives 2); for 3000 that is 1500 + 750 + 750 bytes.
QByteArray mixed(int Length)
{
    QByteArray Data = textLike(Length / 2) + randomBytes(Length / 4, 3);
    for (int i = 0; Data.size() < Length; ++i)
        Data += char(i % 7 == 0 ? i >> 3 : 0);
    return Data;
}

// Every failure must surface as TDecompressionError with the same generic text, after which
// unpackPackedBlobOrKeep returns the input itself instead of throwing.
void expectFailedDecode(const QByteArray& Input)
{
    try
    {
        shared::decodePackedBlob(Input);
        QFAIL("decodePackedBlob accepted a container that cannot decode");
    }
    catch (const shared::TDecompressionError& Error)
    {
        QCOMPARE(QString::fromUtf8(Error.what()),
                 QStringLiteral("Invalid input data could not be decompressed"));
    }
    QCOMPARE(shared::unpackPackedBlobOrKeep(Input), Input);
}

} // namespace

class TestPackedBlob : public QObject
{
    Q_OBJECT
private slots:
    void notPackedIsReturnedUnchanged_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("text") << QByteArray("abc");
        QTest::newRow("only zeros") << hex("000000");
        // The marker as the last byte, with nothing after it, does not make a container.
        QTest::newRow("marker without codec") << hex("000070");
        // A byte of 24 or 255 after the marker does not make a container, while failedDecodes
        // shows that 22 and 23 still do.
        QTest::newRow("codec 24") << hex("7018030361626300");
        QTest::newRow("codec 255") << hex("70ff0303616263");
        QTest::newRow("other first byte") << hex("00710003036162");
    }
    void notPackedIsReturnedUnchanged()
    {
        QFETCH(QByteArray, input);
        QVERIFY(!shared::isPackedBlob(input));
        // Non-containers, the empty array included, come back unchanged from both entry points.
        QCOMPARE(shared::decodePackedBlob(input), input);
        QCOMPARE(shared::unpackPackedBlobOrKeep(input), input);
    }

    void decodesHandWrittenContainers_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("expected");
        // Leading zero bytes before the marker are skipped; QByteArray::fromHex ignores the space
        // in the string.
        QTest::newRow("stored after two zero bytes") << hex("0000700003036162 63") << QByteArray("abc");
        // The packed size of 3 bounds the payload, so the trailing xyz is not part of the result.
        QTest::newRow("bytes after the packed data are ignored")
            << hex("7000030361626378797a") << QByteArray("abc");
        // Declares 5 unpacked bytes but stores 3: stored data comes back at its packed length, not
        // padded to the declared size.
        QTest::newRow("stored shorter than declared keeps packed size")
            << hex("700005036162 63") << QByteArray("abc");
        // 83 00 encodes 3 in two bytes with a needless continuation; the decoder accepts it.
        QTest::newRow("non-minimal size encoding") << hex("70008300830061 6263") << QByteArray("abc");
    }
    void decodesHandWrittenContainers()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, expected);
        QVERIFY(shared::isPackedBlob(input));
        QCOMPARE(shared::decodePackedBlob(input), expected);
        QCOMPARE(shared::unpackPackedBlobOrKeep(input), expected);
    }

    void sizeEncoding_data()
    {
        QTest::addColumn<quint64>("value");
        QTest::addColumn<QByteArray>("encoded");
        QTest::newRow("0") << quint64(0) << hex("00");
        QTest::newRow("127") << quint64(127) << hex("7f");
        QTest::newRow("128") << quint64(128) << hex("8001");
        QTest::newRow("300") << quint64(300) << hex("ac02");
        // 16 << 20 is 2^24: three empty groups with the continuation bit, then 08, since 2^24 >>
        // 21 = 8.
        QTest::newRow("16 MiB") << quint64(16 << 20) << hex("80808008");
        // Nine full groups cover 63 bits, so the last bit of 2^64-1 needs a tenth byte, 01.
        QTest::newRow("2^64-1") << ~quint64(0) << hex("ffffffffffffffffff01");
    }
    void sizeEncoding()
    {
        QFETCH(quint64, value);
        QFETCH(QByteArray, encoded);
        QCOMPARE(size(value), encoded);
    }

    void roundTrip_data()
    {
        QTest::addColumn<EPackedBlobCodec>("codec");
        QTest::addColumn<QByteArray>("data");
        const QList<QPair<const char*, QByteArray>> Inputs = {
            {"one byte", QByteArray("x")},       {"zeros 70000", QByteArray(70000, '\0')},
            {"text 64 KiB", textLike(64 << 10)}, {"random 300 KiB", randomBytes(300 << 10, 11)},
            {"mixed 1 MiB", mixed(1 << 20)},
        };
        const QList<QPair<const char*, EPackedBlobCodec>> Codecs = {
            {"stored", EPackedBlobCodec::Stored},   {"deflate", EPackedBlobCodec::Deflate},
            {"lzip", EPackedBlobCodec::Lzip},       {"lzma", EPackedBlobCodec::Lzma},
            {"lzma 10", EPackedBlobCodec::LzmaAlt}, {"zpaq", EPackedBlobCodec::Zpaq}};
        // Six codecs by five inputs make 30 rows, from barely compressible random data to heavily
        // compressible zeros.
        for (const auto& Codec : Codecs)
            for (const auto& Input : Inputs)
                QTest::addRow("%s, %s", Codec.first, Input.first) << Codec.second << Input.second;
    }
    void roundTrip()
    {
        QFETCH(EPackedBlobCodec, codec);
        QFETCH(QByteArray, data);
        const QByteArray Packed = shared::encodePackedBlob(codec, data);
        // The encoder writes marker and codec first, then the unpacked size in the same form that
        // size() produces.
        QCOMPARE(Packed.left(2), QByteArray(1, 0x70) + char(codec));
        QCOMPARE(Packed.mid(2, size(quint64(data.size())).size()), size(quint64(data.size())));
        QCOMPARE(shared::decodePackedBlob(Packed), data);
        // Three leading zero bytes do not stop unpackPackedBlobOrKeep from finding the container.
        QCOMPARE(shared::unpackPackedBlobOrKeep(QByteArray(3, '\0') + Packed), data);
    }

    void encoderRefusesWhatCannotDecode()
    {
        // The encoder throws std::invalid_argument for LZMA on empty input and for codecs such as
        // CSC and 1 that have no decoder.
        QVERIFY_EXCEPTION_THROWN(shared::encodePackedBlob(EPackedBlobCodec::Lzma, QByteArray()),
                                 std::invalid_argument);
        QVERIFY_EXCEPTION_THROWN(shared::encodePackedBlob(EPackedBlobCodec::Csc, "abc"),
                                 std::invalid_argument);
        QVERIFY_EXCEPTION_THROWN(shared::encodePackedBlob(EPackedBlobCodec(1), "abc"), std::invalid_argument);
    }

    void failedDecodes_data()
    {
        QTest::addColumn<QByteArray>("input");
        const QByteArray Text = textLike(5000);
        const QByteArray Deflate = shared::encodePackedBlob(EPackedBlobCodec::Deflate, Text);
        const QByteArray Lzip = shared::encodePackedBlob(EPackedBlobCodec::Lzip, Text);
        const QByteArray Lzma = shared::encodePackedBlob(EPackedBlobCodec::Lzma, Text);
        const QByteArray Random = randomBytes(64 << 10, 5);
        const QByteArray LzmaRandom = shared::encodePackedBlob(EPackedBlobCodec::Lzma, Random);
        // The first 13 bytes of an LZMA payload are its header, holding properties, dictionary
        // size and unpacked size, with no compressed data after them.
        const QByteArray StreamlessLzma = payloadOf(Lzma).left(13);

        QTest::newRow("marker and codec only") << hex("7000");
        QTest::newRow("unpacked size cut short") << hex("700083");
        QTest::newRow("packed size missing") << hex("700003");
        QTest::newRow("packed size cut short") << hex("70000383");
        // Ten continuation bytes and then 00 make an eleven-byte size, one byte more than 2^64-1
        // needs.
        QTest::newRow("size of eleven bytes") << hex("7000808080808080808080800003616263");
        // Nine ff bytes and then 02 set bit 64, beyond any 64-bit size.
        QTest::newRow("size above 2^64-1") << hex("7000ffffffffffffffffff020361626300");
        QTest::newRow("packed size 2^64-1") << container(0, 3, ~quint64(0), "abc");
        QTest::newRow("packed size beyond the array") << container(0, 5, 5, "abc");
        // Zero unpacked or packed sizes are refused even for stored data.
        QTest::newRow("unpacked size 0") << container(0, 0, 3, "abc");
        QTest::newRow("packed size 0") << container(0, 3, 0, "abc");
        // Stored data may be shorter than declared but not longer: three bytes against a declared
        // two fail.
        QTest::newRow("stored larger than declared") << container(0, 2, 3, "abc");
        // Codecs without a decoder still go through expectFailedDecode, so their
        // TUnsupportedCodecError is caught there as a TDecompressionError.
        QTest::newRow("codec 22") << container(22, 3, 3, "abc");
        QTest::newRow("codec 23") << hex("7017030361626300");
        for (int Codec : {1, 2, 7, 8, 9, 11, 12, 13, 15, 16, 17, 18, 19, 20})
            QTest::addRow("codec %d", Codec) << container(Codec, 3, 3, "abc");
        // 'p' is the byte 0x70, so this is the marker, codec 5 and forty random bytes in place of
        // the sizes and stream.
        QTest::newRow("garbage after the marker") << QByteArray("p\x05") + randomBytes(40, 9);

        // Sizes that would make us allocate far more than the container can hold.
        for (int Codec : {0, 3, 4, 5, 6, 10})
        {
            QTest::addRow("codec %d declaring 10^12 bytes", Codec)
                << container(Codec, 1000000000000ull, 20, randomBytes(20, 1));
            QTest::addRow("codec %d declaring 2^64-1 bytes", Codec)
                << container(Codec, ~quint64(0), 20, randomBytes(20, 1));
            QTest::addRow("codec %d declaring 2 GiB", Codec)
                << container(Codec, quint64(1) << 31, 20, randomBytes(20, 1));
        }

        QTest::newRow("deflate garbage") << container(3, 100, 5, hex("ffffffffff"));
        // Declaring one byte less than the real output fails instead of truncating; the lzip and
        // zpaq rows check the same.
        QTest::newRow("deflate needs more room") << withSizes(Deflate, quint64(Text.size() - 1));
        QTest::newRow("deflate stream cut short")
            << container(3, quint64(Text.size()), 40, payloadOf(Deflate).left(40));
        // The payload of 100000 'a' bytes is short, and 10^8 declared bytes is far more than 1032
        // times its length, the largest expansion deflate can reach.
        QTest::newRow("deflate beyond 1032 to 1") << withSizes(
            shared::encodePackedBlob(EPackedBlobCodec::Deflate, QByteArray(100000, 'a')), 100000000);
        QTest::newRow("lzip garbage") << container(4, 100, 40, randomBytes(40, 2));
        QTest::newRow("lzip needs more room") << withSizes(Lzip, quint64(Text.size() - 1));
        QTest::newRow("lzip stream cut short")
            << container(4, quint64(Text.size()), quint64(payloadOf(Lzip).size() - 8),
                         payloadOf(Lzip).left(payloadOf(Lzip).size() - 8));
        QByteArray LzipBadCrc = payloadOf(Lzip);
        // Lzip ends with a 20-byte trailer that starts with the CRC32, so flipping the low bit of
        // its first byte breaks only the checksum.
        LzipBadCrc[LzipBadCrc.size() - 20] = char(LzipBadCrc[LzipBadCrc.size() - 20] ^ 1);
        QTest::newRow("lzip wrong CRC")
            << container(4, quint64(Text.size()), quint64(LzipBadCrc.size()), LzipBadCrc);
        // 10^9 declared bytes is far more than 8192 times the length of this short payload.
        QTest::newRow("lzip beyond 8192 to 1") << withSizes(
            shared::encodePackedBlob(EPackedBlobCodec::Lzip, QByteArray(100000, 'a')), 1000000000);
        QTest::newRow("lzma header without stream") << container(5, 100, 13, StreamlessLzma);
        // Four zero bytes after the header are fewer than the five bytes the LZMA range decoder
        // starts from.
        QTest::newRow("lzma stream of 4 bytes") << container(5, 100, 17, StreamlessLzma + hex("00000000"));
        QByteArray BadProperties = payloadOf(Lzma);
        // The properties byte is (pb · 5 + lp) · 9 + lc, at most (4 · 5 + 4) · 9 + 8 = 224, so 225
        // is out of range.
        BadProperties[0] = char(225);
        QTest::newRow("lzma properties byte 225")
            << container(5, quint64(Text.size()), quint64(BadProperties.size()), BadProperties);
        BadProperties[0] = char(224); // lc 8, lp 4, pb 4: beyond what liblzma (and xz) decode
        QTest::newRow("lzma lc + lp above 4")
            << container(5, quint64(Text.size()), quint64(BadProperties.size()), BadProperties);
        QTest::newRow("lzma stream cut short")
            << container(10, quint64(Random.size()), 30000, payloadOf(LzmaRandom).left(30000));
        QByteArray LzmaBadStart = payloadOf(Lzma);
        LzmaBadStart[13] = char(0xff); // the range coder's first byte is always zero
        QTest::newRow("lzma corrupt stream")
            << container(5, quint64(Text.size()), quint64(LzmaBadStart.size()), LzmaBadStart);

        const QByteArray Zpaq = shared::encodePackedBlob(EPackedBlobCodec::Zpaq, Text);
        QTest::newRow("zpaq garbage") << container(6, 100, 40, randomBytes(40, 2));
        QTest::newRow("zpaq needs more room") << withSizes(Zpaq, quint64(Text.size() - 1));
        QTest::newRow("zpaq stream cut short")
            << container(6, quint64(Text.size()), quint64(payloadOf(Zpaq).size() - 8),
                         payloadOf(Zpaq).left(payloadOf(Zpaq).size() - 8));
        // 64 MiB of zeros in a few hundred bytes, declared as 1000: fails without producing the rest.
        QTest::newRow("zpaq far beyond the declared size") << withSizes(
            shared::encodePackedBlob(EPackedBlobCodec::Zpaq, QByteArray(64 << 20, '\0'), 1), 1000);
        // A block whose postprocessor writes zeros forever ("a=0 do out forever") for one input byte.
        const QByteArray Endless =
            hex("7a5051020108000000000000003800010000000000000a01060004393ffd38006100000000feff");
        QTest::newRow("zpaq expanding without end")
            << container(6, 1 << 20, quint64(Endless.size()), Endless);
        // The block header's hm byte (after "zPQ", level, type and the header size) asks for 4 GiB
        // of model memory: refused before anything is allocated.
        QByteArray Greedy = payloadOf(Zpaq);
        Greedy[8] = 32;
        QTest::newRow("zpaq model memory of 4 GiB")
            << container(6, quint64(Text.size()), quint64(Greedy.size()), Greedy);
        QTest::newRow("zpaq no block") << container(6, 100, 40, QByteArray(40, 'z'));
        // Programs that never halt fail once the blob's work budget is spent. The postprocessor
        // (unmodelled block, one data byte) is "jmp -2": a jump onto itself.
        const QByteArray PostLoop =
            hex("7a505102010800000000000000380001000000000000080104003ffe38006100000000feff");
        QTest::newRow("zpaq postprocessor never halts")
            << container(6, 1000, quint64(PostLoop.size()), PostLoop);
        // A model of one constant component whose context program is the same jump, run after the
        // first decoded byte.
        const QByteArray ModelLoop = hex("7a50510101"
                                         "0b00"
                                         "0000000001"
                                         "0180"
                                         "00"
                                         "3ffe00"
                                         "01000000"
                                         "80000000555555555555555555555555555555550000000000feff");
        QTest::newRow("zpaq context program never halts")
            << container(6, 1000, quint64(ModelLoop.size()), ModelLoop);
        // Found by the fuzzer: it hung the decoder for ever before the work budget.
        QTest::newRow("zpaq fuzzer's endless program") << hex(
            "700603e602376b5374a03183d38cb228b0d37a505102010e00091000140000126887ff58723800010033000000"
            "000135012e01efff2f0d040c141c370137023703370438cb8250470883580701df002f334701370242af03ef00"
            "2f1e02cf03370342d702500f03af0781370342d70350438f0558470137013f0a42d702501a1a470337010701df"
            "012f3d43ef022f3842af01df012f1542d701500f0242af018181370242d701501a1a3f1a42d701500702cf0248"
            "42af0381370242d702501a1a1a470237013fbd0701df022f390703eb27344237064337070f034701c95802aa83"
            "580f04418b501f0243ef002f081a45601109393ff341370407060f03d15007078958043701072f1442d701500f"
            "02af018181370242d701501a1a3f0942d701501a470437013fcf0701df0942d701501a470437013fcf0701df04"
            "2f2243ef072f1d0f044260390941370442d70850438f08580702023702df002f0304370138002c4c6c0c000000"
            "00feff");
    }
    void failedDecodes()
    {
        QFETCH(QByteArray, input);
        // Each row must still count as a container, so the failure comes from decoding, not from
        // the data being passed through.
        QVERIFY(shared::isPackedBlob(input));
        expectFailedDecode(input);
    }

    // Codecs without a decoder fail as a kind of their own, whatever the rest of the container
    // holds: another download of the same bytes cannot help.
    void codecsWithoutDecoderAreUnsupported_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("codec");
        QTest::addColumn<QString>("description");
        QTest::newRow("CSC") << container(14, 3, 13, randomBytes(13, 4)) << 14 << "CSC (14)";
        QTest::newRow("21") << container(21, 3, 13, randomBytes(13, 4)) << 21 << "bit-oriented LZ77 (21)";
        QTest::newRow("23") << hex("7017030361626300") << 23 << "codec 23";
        // Codec 1 is reported as unsupported even though its sizes are cut short, so the codec is
        // judged before the sizes.
        QTest::newRow("1, sizes cut short") << hex("700183") << 1 << "codec 1";
        // Zero sizes, which fail as damage for a supported codec, still leave codec 22
        // unsupported.
        QTest::newRow("22, empty") << container(22, 0, 0, {}) << 22 << "codec 22";
    }
    void codecsWithoutDecoderAreUnsupported()
    {
        QFETCH(QByteArray, input);
        QFETCH(int, codec);
        QFETCH(QString, description);
        try
        {
            shared::decodePackedBlob(input);
            QFAIL("decodePackedBlob accepted a codec it has no decoder for");
        }
        catch (const shared::TUnsupportedCodecError& Error)
        {
            // As the rows show, codecs 14 and 21 get a name followed by the number, while 1, 22
            // and 23 read "codec N".
            QCOMPARE(Error.codec(), codec);
            QCOMPARE(Error.codecDescription(), description);
            QCOMPARE(QString::fromUtf8(Error.what()),
                     QStringLiteral("Invalid input data could not be decompressed"));
        }
        QCOMPARE(shared::unpackPackedBlobOrKeep(input), input);
    }

    void supportedCodecsFailAsDamage()
    {
        // Random payloads for codecs with a decoder may decode or fail, but never as unsupported;
        // that catch comes first because the TDecompressionError handler would also take it.
        for (int Codec : {0, 3, 4, 5, 6, 10})
            try
            {
                shared::decodePackedBlob(container(Codec, 100, 40, randomBytes(40, 8)));
            }
            catch (const shared::TUnsupportedCodecError&)
            {
                QFAIL(qPrintable(QStringLiteral("codec %1 reported as unsupported").arg(Codec)));
            }
            catch (const shared::TDecompressionError&)
            {
            }
    }

    // Every ZPAQ method of the reference library, and a stream of several blocks.
    void zpaqMethodsAndBlocks()
    {
        const QByteArray Data = mixed(40000);
        // Levels 0 to 5 go to the encoder as its third argument, and each result must decode back
        // to Data.
        for (int Level = 0; Level <= 5; ++Level)
            QCOMPARE(shared::decodePackedBlob(shared::encodePackedBlob(EPackedBlobCodec::Zpaq, Data, Level)),
                     Data);
        const QByteArray Payload = payloadOf(shared::encodePackedBlob(EPackedBlobCodec::Zpaq, Data));
        // Two copies of one stream in a row decode as consecutive blocks to Data twice, with the
        // declared size doubled to 80000.
        const QByteArray Twice = Payload + Payload;
        QCOMPARE(
            shared::decodePackedBlob(container(6, quint64(2 * Data.size()), quint64(Twice.size()), Twice)),
            Data + Data);
    }

    // The budget counts every unit a stream's programs spend: exactly the work a stream needs
    // decodes, one unit less fails. libzpaq's own methods stay far below the allowance per byte.
    void zpaqWorkBudget()
    {
        namespace codecs = shared::packedblobcodecs;
        const QByteArray Data = mixed(64 * 1024);
        for (int Level = 1; Level <= 5; ++Level)
        {
            const QByteArray Payload =
                payloadOf(shared::encodePackedBlob(EPackedBlobCodec::Zpaq, Data, Level));
            const auto* pInput = reinterpret_cast<const std::uint8_t*>(Payload.constData());
            QByteArray Output(Data.size(), '\0');
            std::uint64_t Spent = 0;
            // With UINT64_MAX the decode finishes and reports the units used in Spent; the return
            // value is the number of bytes written.
            QCOMPARE(codecs::decodeZpaqWithBudget(pInput, std::size_t(Payload.size()), Output.data(),
                                                  std::size_t(Output.size()), UINT64_MAX, &Spent),
                     std::int64_t(Data.size()));
            QCOMPARE(Output, Data);
            // Each method must stay under a third of the allowance of ZpaqWorkPerByte for every
            // input and output byte.
            QVERIFY2(Spent * 3 < codecs::ZpaqWorkPerByte * std::uint64_t(Data.size() + Payload.size()),
                     qPrintable(QStringLiteral("method %1 spent %2 units").arg(Level).arg(Spent)));
            std::uint64_t SpentAgain = 0;
            // A budget of exactly Spent succeeds and spends the same amount again, so the count is
            // deterministic.
            QCOMPARE(codecs::decodeZpaqWithBudget(pInput, std::size_t(Payload.size()), Output.data(),
                                                  std::size_t(Output.size()), Spent, &SpentAgain),
                     std::int64_t(Data.size()));
            QCOMPARE(SpentAgain, Spent);
            // One unit less returns -1 and reports the whole budget, Spent - 1, as spent.
            QCOMPARE(codecs::decodeZpaqWithBudget(pInput, std::size_t(Payload.size()), Output.data(),
                                                  std::size_t(Output.size()), Spent - 1, &SpentAgain),
                     std::int64_t(-1));
            QCOMPARE(SpentAgain, Spent - 1);
        }
    }

    // LZMA results are as long as the stream makes them, up to the declared size.
    void lzmaLengthRule()
    {
        const QByteArray Data = textLike(3000);
        const QByteArray Packed = shared::encodePackedBlob(EPackedBlobCodec::Lzma, Data);
        // LZMA does not zero-fill: declaring 10^6 bytes yields the 3000 the stream holds, while
        // declaring 1000 keeps only the first 1000.
        QCOMPARE(shared::decodePackedBlob(withSizes(Packed, 1000000)), Data);
        QCOMPARE(shared::decodePackedBlob(withSizes(Packed, 1000)), Data.left(1000));

        QByteArray Payload = payloadOf(Packed);
        // Header bytes 1 to 4 hold the dictionary size.
        for (int i = 1; i <= 4; ++i)
            Payload[i] = 0; // dictionary size 0: taken as 4096
        QCOMPARE(shared::decodePackedBlob(container(5, 3000, quint64(Payload.size()), Payload)), Data);
        for (int i = 1; i <= 4; ++i)
            Payload[i] = char(0xff); // 4 GiB dictionary in a 2 KB blob
        QCOMPARE(shared::decodePackedBlob(container(10, 3000, quint64(Payload.size()), Payload)), Data);
    }

    void streamsShorterThanDeclaredAreZeroFilled_data()
    {
        QTest::addColumn<EPackedBlobCodec>("codec");
        QTest::newRow("deflate") << EPackedBlobCodec::Deflate;
        QTest::newRow("lzip") << EPackedBlobCodec::Lzip;
        QTest::newRow("zpaq") << EPackedBlobCodec::Zpaq;
    }
    void streamsShorterThanDeclaredAreZeroFilled()
    {
        QFETCH(EPackedBlobCodec, codec);
        const QByteArray Data = textLike(2000);
        const QByteArray Decoded =
            shared::decodePackedBlob(withSizes(shared::encodePackedBlob(codec, Data), 2100));
        // Deflate, lzip and zpaq pad a stream that ends early with zeros up to the declared size:
        // 2000 bytes of data and 100 zeros for 2100 declared, unlike LZMA and stored data.
        QCOMPARE(Decoded, Data + QByteArray(100, '\0'));
    }

    // Every cut of a container fails (or is not a container any more), every flipped byte either
    // decodes or fails cleanly: nothing reads past the input.
    void damagedContainersNeverCrash_data()
    {
        QTest::addColumn<EPackedBlobCodec>("codec");
        QTest::addColumn<bool>("flips");
        QTest::newRow("stored") << EPackedBlobCodec::Stored << true;
        QTest::newRow("deflate") << EPackedBlobCodec::Deflate << true;
        QTest::newRow("lzip") << EPackedBlobCodec::Lzip << true;
        QTest::newRow("lzma") << EPackedBlobCodec::Lzma << true;
        // A flipped byte may turn one of the stream's own programs into a loop that never halts:
        // the work budget ends it.
        QTest::newRow("zpaq") << EPackedBlobCodec::Zpaq << true;
    }
    void damagedContainersNeverCrash()
    {
        QFETCH(EPackedBlobCodec, codec);
        const QByteArray Data = mixed(3000);
        const QByteArray Packed = shared::encodePackedBlob(codec, Data);
        // Every prefix from marker and codec alone up to one byte short of the whole container
        // must throw.
        for (int Length = 2; Length < Packed.size(); ++Length)
        {
            // A detached copy: a cut that shares the buffer would hide reads past its end.
            const QByteArray Cut(Packed.constData(), Length);
            QVERIFY_EXCEPTION_THROWN(shared::decodePackedBlob(Cut), shared::TDecompressionError);
        }
        QFETCH(bool, flips);
        if (!flips)
            return;
        // Damage that turns the codec byte into 6, 14 or 21 logs; keep the output readable.
        const QtMessageHandler Previous =
            qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
        const auto Restore = qScopeGuard([Previous] { qInstallMessageHandler(Previous); });
        std::mt19937 Generator(42);
        // Each of 2000 rounds overwrites one to three random positions with random bytes; the
        // fixed seed makes any failure reproduce, and a written byte may equal the old one.
        for (int Round = 0; Round < 2000; ++Round)
        {
            QByteArray Damaged = Packed;
            for (int Flips = 1 + int(Generator() % 3); Flips > 0; --Flips)
                Damaged[int(Generator() % unsigned(Damaged.size()))] = char(Generator());
            try
            {
                const QByteArray Result = shared::decodePackedBlob(Damaged);
                // A damaged container may still decode, or stop being a container and come back
                // unchanged; either way the check requires the result to stay within
                // MaxPackedBlobUnpackedSize.
                QVERIFY(quint64(Result.size()) <= shared::MaxPackedBlobUnpackedSize);
            }
            catch (const shared::TDecompressionError&)
            {
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestPackedBlob)
#include "tst_packedblob.moc"
