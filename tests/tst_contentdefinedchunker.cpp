#include "launcher/engine/contentchunkhasher.h"
#include "launcher/engine/contentdefinedchunker.h"
#include "shared/sha256.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

using orvik::launcher::TContentChunkHasher;
using orvik::launcher::TContentDefinedChunker;

namespace
{

constexpr qint64 MiB = 1024 * 1024;

// A second, deliberately naive rendering of the published cut rule: the whole input in memory, one
// byte at a time, no blocks and no buffer management. The chunker under test must agree with it to
// the byte, otherwise every installed chunk looks missing to the scan.
const quint32 ReferenceGear[256] = {
    0x5C95C078, 0x22408989, 0x2D48A214, 0x12842087, 0x530F8AFB, 0x474536B9, 0x2963B4F1, 0x44CB738B,
    0x4EA7403D, 0x4D606B6E, 0x074EC5D3, 0x3AF39D18, 0x726003CA, 0x37A62A74, 0x51A2F58E, 0x7506358E,
    0x5D4AB128, 0x4D4AE17B, 0x41E85924, 0x470C36F7, 0x4741CBE1, 0x01BB7F30, 0x617C1DE3, 0x2B0C3A1F,
    0x50C48F73, 0x21A82D37, 0x6095ACE0, 0x419167A0, 0x3CAF49B0, 0x40CEA62D, 0x66BC1C66, 0x545E1DAD,
    0x2BFA77CD, 0x6E85DA24, 0x5FB0BDC5, 0x652CFC29, 0x3A0AE1AB, 0x2837E0F3, 0x6387B70E, 0x13176012,
    0x4362C2BB, 0x66D8F4B1, 0x37FCE834, 0x2C9CD386, 0x21144296, 0x627268A8, 0x650DF537, 0x2805D579,
    0x3B21EBBD, 0x7357ED34, 0x3F58B583, 0x7150DDCA, 0x7362225E, 0x620A6070, 0x2C5EF529, 0x7B522466,
    0x768B78C0, 0x4B54E51E, 0x75FA07E5, 0x06A35FC6, 0x30B71024, 0x1C8626E1, 0x296AD578, 0x28D7BE2E,
    0x1490A05A, 0x7CEE43BD, 0x698B56E3, 0x09DC0126, 0x4ED6DF6E, 0x02C1BFC7, 0x2A59AD53, 0x29C0E434,
    0x7D6C5278, 0x507940A7, 0x5EF6BA93, 0x68B6AF1E, 0x46537276, 0x611BC766, 0x155C587D, 0x301BA847,
    0x2CC9DDA7, 0x0A438E2C, 0x0A69D514, 0x744C72D3, 0x4F326B9B, 0x7EF34286, 0x4A0EF8A7, 0x6AE06EBE,
    0x669C5372, 0x12402DCB, 0x5FEAE99D, 0x76C7F4A7, 0x6ABDB79C, 0x0DFAA038, 0x20E2282C, 0x730ED48B,
    0x069DAC2F, 0x168ECF3E, 0x2610E61F, 0x2C512C8E, 0x15FB8C06, 0x5E62BC76, 0x69555135, 0x0ADB864C,
    0x4268F914, 0x349AB3AA, 0x20EDFDB2, 0x51727981, 0x37B4B3D8, 0x5DD17522, 0x6B2CBFE4, 0x5C47CF9F,
    0x30FA1CCD, 0x23DEDB56, 0x13D1F50A, 0x64EDDEE7, 0x0820B0F7, 0x46E07308, 0x1E2D1DFD, 0x17B06C32,
    0x250036D8, 0x284DBF34, 0x68292EE0, 0x362EC87C, 0x087CB1EB, 0x76B46720, 0x104130DB, 0x71966387,
    0x482DC43F, 0x2388EF25, 0x524144E1, 0x44BD834E, 0x448E7DA3, 0x3FA6EAF9, 0x3CDA215C, 0x3A500CF3,
    0x395CB432, 0x5195129F, 0x43945F87, 0x51862CA4, 0x56EA8FF1, 0x201034DC, 0x4D328FF5, 0x7D73A909,
    0x6234D379, 0x64CFBF9C, 0x36F6589A, 0x0A2CE98A, 0x5FE4D971, 0x03BC15C5, 0x44021D33, 0x16C1932B,
    0x37503614, 0x1ACAF69D, 0x3F03B779, 0x49E61A03, 0x1F52D7EA, 0x1C6DDD5C, 0x062218CE, 0x07E7A11A,
    0x1905757A, 0x7CE00A53, 0x49F44F29, 0x4BCC70B5, 0x39FEEA55, 0x5242CEE8, 0x3CE56B85, 0x00B81672,
    0x46BEECCC, 0x3CA0AD56, 0x2396CEE8, 0x78547F40, 0x6B08089B, 0x66A56751, 0x781E7E46, 0x1E2CF856,
    0x3BC13591, 0x494A4202, 0x520494D7, 0x2D87459A, 0x757555B6, 0x42284CC1, 0x1F478507, 0x75C95DFF,
    0x35FF8DD7, 0x4E4757ED, 0x2E11F88C, 0x5E1B5048, 0x420E6699, 0x226B0695, 0x4D1679B4, 0x5A22646F,
    0x161D1131, 0x125C68D9, 0x1313E32E, 0x4AA85724, 0x21DC7EC1, 0x4FFA29FE, 0x72968382, 0x1CA8EEF3,
    0x3F3B1C28, 0x39C2FB6C, 0x6D76493F, 0x7A22A62E, 0x789B1C2A, 0x16E0CB53, 0x7DECEEEB, 0x0DC7E1C6,
    0x5C75BF3D, 0x52218333, 0x106DE4D6, 0x7DC64422, 0x65590FF4, 0x2C02EC30, 0x64A9AC67, 0x59CAB2E9,
    0x4A21D2F3, 0x0F616E57, 0x23B54EE8, 0x02730AAA, 0x2F3C634D, 0x7117FC6C, 0x01AC6F05, 0x5A9ED20C,
    0x158C4E2A, 0x42B699F0, 0x0C7C14B3, 0x02BD9641, 0x15AD56FC, 0x1C722F60, 0x7DA1AF91, 0x23E0DBCB,
    0x0E93E12B, 0x64B2791D, 0x440D2476, 0x588EA8DD, 0x4665A658, 0x7446C418, 0x1877A774, 0x5626407E,
    0x7F63BD46, 0x32D2DBD8, 0x3C790F4A, 0x772B7239, 0x6F8B2826, 0x677FF609, 0x0DC82C11, 0x23FFE354,
    0x2EAC53A6, 0x16139E09, 0x0AFD0DBC, 0x2A4D4237, 0x56A368C7, 0x234325E4, 0x2DCE9187, 0x32E8EA7E,
};

struct TReferencePiece
{
    qint64 Offset;
    qint64 Length;
};

quint32 referenceMask(quint64 AverageSize)
{
    const int Bits = int(std::lround(std::log2(double(AverageSize))));
    return (quint32(1) << (Bits - 1)) - 1;
}

// Length of the piece that starts at pData when Remaining bytes of the input are left.
qint64 referencePieceLength(const uchar* pData, qint64 Remaining, quint32 Mask)
{
    const qint64 Minimum = 4 * MiB;
    const qint64 Maximum = 16 * MiB;
    if (Remaining <= Minimum)
        return Remaining;
    const qint64 Limit = std::min(Remaining, Maximum);
    quint32 Fingerprint = 0;
    for (qint64 i = Minimum; i < Limit; ++i)
    {
        Fingerprint = (Fingerprint >> 1) + ReferenceGear[pData[i]];
        if ((Fingerprint & Mask) == 0)
            return i + 1;
    }
    return Limit;
}

std::vector<TReferencePiece> referencePieces(const QByteArray& Data, quint32 Mask = 0x3FFFFF)
{
    std::vector<TReferencePiece> Pieces;
    const uchar* pData = reinterpret_cast<const uchar*>(Data.constData());
    qint64 Offset = 0;
    while (Offset < Data.size())
    {
        const qint64 Length = referencePieceLength(pData + Offset, Data.size() - Offset, Mask);
        Pieces.push_back({Offset, Length});
        Offset += Length;
    }
    return Pieces;
}

// Deterministic bytes (splitmix64), so that a failure can be reproduced.
class TPseudoRandom
{
public:
    explicit TPseudoRandom(quint64 Seed) : m_State(Seed) {}
    quint64 next()
    {
        quint64 Z = (m_State += 0x9E3779B97F4A7C15ull);
        Z = (Z ^ (Z >> 30)) * 0xBF58476D1CE4E5B9ull;
        Z = (Z ^ (Z >> 27)) * 0x94D049BB133111EBull;
        return Z ^ (Z >> 31);
    }
    void fill(char* pData, qint64 Length)
    {
        for (qint64 i = 0; i < Length; i += 8)
        {
            const quint64 Value = next();
            std::memcpy(pData + i, &Value, size_t(std::min<qint64>(8, Length - i)));
        }
    }

private:
    quint64 m_State;
};

// A short pattern whose repetition makes the fingerprint pass through a cut state within a few dozen
// bytes, whatever its phase at the piece's minimum size: repeated, it cuts every piece right after
// the minimum.
QByteArray findEarlyCutPattern()
{
    constexpr int Period = 64;
    constexpr int Steps = 3 * Period;
    TPseudoRandom Random(7);
    QByteArray Pattern(Period, '\0');
    for (int Candidate = 0; Candidate < 10000000; ++Candidate)
    {
        Random.fill(Pattern.data(), Period);
        bool CutsInEveryPhase = true;
        for (int Phase = 0; Phase < Period && CutsInEveryPhase; ++Phase)
        {
            quint32 Fingerprint = 0;
            bool Cut = false;
            for (int Step = 0; Step < Steps && !Cut; ++Step)
            {
                Fingerprint = (Fingerprint >> 1) + ReferenceGear[uchar(Pattern[(Phase + Step) % Period])];
                Cut = (Fingerprint & 0x3FFFFF) == 0;
            }
            CutsInEveryPhase = Cut;
        }
        if (CutsInEveryPhase)
            return Pattern;
    }
    return QByteArray();
}

// A sequential device that hands out its data in reads of changing, mostly odd sizes, and can fail
// part way, as a pipe or a network stream would.
class TTrickleDevice : public QIODevice
{
public:
    explicit TTrickleDevice(const QByteArray& Data, qint64 FailAt = -1) : m_Data(Data), m_FailAt(FailAt) {}
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override
    {
        return m_Data.size() - m_Position + QIODevice::bytesAvailable();
    }

protected:
    qint64 readData(char* pData, qint64 MaxSize) override
    {
        static const qint64 Steps[] = {1, 4093, MiB + 17, 7 * MiB - 5, 65536, 3 * MiB + 1};
        if (m_FailAt >= 0 && m_Position >= m_FailAt)
        {
            setErrorString(QStringLiteral("simulated read failure"));
            return -1;
        }
        qint64 Length = std::min({MaxSize, Steps[m_Calls++ % 6], m_Data.size() - m_Position});
        if (m_FailAt >= 0)
            Length = std::min(Length, m_FailAt - m_Position);
        std::memcpy(pData, m_Data.constData() + m_Position, size_t(Length));
        m_Position += Length;
        return Length;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray m_Data;
    qint64 m_FailAt;
    qint64 m_Position = 0;
    int m_Calls = 0;
};

struct TSeenChunk
{
    qint64 Offset;
    qint64 Length;
    QByteArray Sha256;
};

} // namespace

class TestContentDefinedChunker : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_Directory;
    QByteArray m_Golden;
    QString m_GoldenPath;

    QString writeFile(const QString& Name, const QByteArray& Content)
    {
        const QString Path = m_Directory.filePath(Name);
        QFile File(Path);
        if (!File.open(QIODevice::WriteOnly) || File.write(Content) != Content.size())
            return QString();
        return Path;
    }

    static std::vector<TSeenChunk> hashFile(const QString& Path, bool* pOpened = nullptr)
    {
        std::vector<TSeenChunk> Seen;
        const bool Opened = TContentDefinedChunker().hashContentChunks(
            Path,
            [&](const TContentDefinedChunker::TChunk& Chunk) {
                Seen.push_back({qint64(Chunk.Offset), qint64(Chunk.Size), Chunk.Sha256});
            });
        if (pOpened)
            *pOpened = Opened;
        return Seen;
    }

    // Compares what the chunker produced with the reference cut of Data, hashes included.
    static void compareWithReference(const std::vector<TSeenChunk>& Seen, const QByteArray& Data,
                                     quint32 Mask = 0x3FFFFF)
    {
        const std::vector<TReferencePiece> Expected = referencePieces(Data, Mask);
        QCOMPARE(Seen.size(), Expected.size());
        for (size_t i = 0; i < Expected.size(); ++i)
        {
            QCOMPARE(Seen[i].Offset, Expected[i].Offset);
            QCOMPARE(Seen[i].Length, Expected[i].Length);
            QCOMPARE(Seen[i].Sha256, shared::TSha256::hash(Data.constData() + Expected[i].Offset,
                                                           size_t(Expected[i].Length)));
        }
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_Directory.isValid());
        const QByteArray Pattern = findEarlyCutPattern();
        QVERIFY2(!Pattern.isEmpty(), "no repeating pattern that cuts early was found");

        // Regions chosen to exercise every way a piece can end: content-defined cuts in random data,
        // maximum-size cuts in long zero runs, cuts right after the minimum in the repeating
        // pattern, a second block read (the first covers 128 MiB) and a short last piece.
        TPseudoRandom Random(20240611);
        auto appendRandom = [&](qint64 Length)
        {
            const qint64 Start = m_Golden.size();
            m_Golden.resize(int(Start + Length));
            Random.fill(m_Golden.data() + Start, Length);
        };
        auto appendPattern = [&](qint64 Length)
        {
            for (qint64 i = 0; i < Length; i += Pattern.size())
                m_Golden.append(Pattern.constData(), int(std::min<qint64>(Pattern.size(), Length - i)));
        };
        m_Golden.reserve(int(190 * MiB));
        appendPattern(20 * MiB);
        appendRandom(40 * MiB);
        m_Golden.append(int(40 * MiB), '\0');
        appendRandom(30 * MiB + 333);
        appendPattern(16 * MiB);
        appendRandom(20 * MiB);
        m_Golden.append(int(17 * MiB), '\0');
        appendRandom(3 * MiB + 12345);
        m_GoldenPath = writeFile(QStringLiteral("golden.bin"), m_Golden);
        QVERIFY(!m_GoldenPath.isEmpty());
    }

    // The golden vector: a file cut by the chunker must give exactly the reference's pieces.
    void goldenFileMatchesReference()
    {
        const std::vector<TSeenChunk> Seen = hashFile(m_GoldenPath);
        compareWithReference(Seen, m_Golden);

        // The data must really have produced every kind of ending, or the comparison proves little.
        int Early = 0, Maximal = 0, ByContent = 0;
        for (size_t i = 0; i + 1 < Seen.size(); ++i)
        {
            QVERIFY(Seen[i].Length > 4 * MiB);
            QVERIFY(Seen[i].Length <= 16 * MiB);
            if (Seen[i].Length < 4 * MiB + 4096)
                ++Early;
            else if (Seen[i].Length == 16 * MiB)
                ++Maximal;
            else
                ++ByContent;
        }
        QVERIFY2(Early >= 6, qPrintable(QString::number(Early)));
        QVERIFY2(Maximal >= 2, qPrintable(QString::number(Maximal)));
        QVERIFY2(ByContent >= 6, qPrintable(QString::number(ByContent)));
        QCOMPARE(Seen.back().Offset + Seen.back().Length, qint64(m_Golden.size()));
    }

    // The raw callback hands out the bytes themselves, in order, covering the file exactly.
    void piecesPointAtTheFileBytes()
    {
        qint64 Offset = 0;
        bool Same = true;
        const bool Opened = TContentDefinedChunker().splitIntoContentChunks(
            m_GoldenPath,
            [&](const char* pPiece, size_t Length)
            {
                Same = Same && Offset + qint64(Length) <= m_Golden.size() &&
                       std::memcmp(pPiece, m_Golden.constData() + Offset, Length) == 0;
                Offset += qint64(Length);
            });
        QVERIFY(Opened);
        QVERIFY(Same);
        QCOMPARE(Offset, qint64(m_Golden.size()));
    }

    // How the source delivers its bytes must not move a cut: a stream that trickles data in odd
    // amounts is cut exactly like the file.
    void streamInSmallReadsMatchesReference()
    {
        TTrickleDevice Device(m_Golden);
        QVERIFY(Device.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
        std::vector<TSeenChunk> Seen;
        QVERIFY(TContentDefinedChunker().hashContentChunks(
            Device,
            [&](const TContentDefinedChunker::TChunk& Chunk) {
                Seen.push_back({qint64(Chunk.Offset), qint64(Chunk.Size), Chunk.Sha256});
            }));
        compareWithReference(Seen, m_Golden);
    }

    // Hashing as the bytes pass keeps the search's fingerprint and the piece's hash across parts:
    // parts that split the minimum, a cut or a block of the search anywhere give the same pieces.
    // One hasher serves input after input, also after one abandoned half way.
    void partsOfAnySizeMatchReference()
    {
        static const qint64 Parts[] = {1, 7, 4093, 65536 + 3, MiB + 17, 5 * MiB - 1, 3, 8, 9};
        TContentDefinedChunker Chunker;
        TContentChunkHasher Hasher(Chunker);
        std::vector<TSeenChunk> Seen;
        const auto Collect = [&](const TContentDefinedChunker::TChunk& Chunk) {
            Seen.push_back({qint64(Chunk.Offset), qint64(Chunk.Size), Chunk.Sha256});
        };

        // Random bytes, past the minimum but short of a cut: the search has begun.
        Hasher.addData(m_Golden.constData() + 20 * MiB, size_t(4 * MiB + 4096), Collect);
        Hasher.reset();
        QVERIFY(Seen.empty());
        for (int Input = 0; Input < 2; ++Input)
        {
            Seen.clear();
            qint64 Offset = 0;
            for (int Part = Input; Offset < m_Golden.size(); ++Part)
            {
                const qint64 Length = std::min(Parts[Part % 9], m_Golden.size() - Offset);
                Hasher.addData(m_Golden.constData() + Offset, size_t(Length), Collect);
                Offset += Length;
            }
            Hasher.finish(Collect);
            compareWithReference(Seen, m_Golden);
        }
    }

    // A pipe often has nothing to read yet while its writer is still busy: that is no end of input.
    void pipeFromAnotherProcessMatchesReference()
    {
        const QString Cat = QStandardPaths::findExecutable(QStringLiteral("cat"));
        if (Cat.isEmpty())
            QSKIP("no cat to pipe from");
        QProcess Process;
        Process.start(Cat, {m_GoldenPath}, QIODevice::ReadOnly);
        QVERIFY(Process.waitForStarted());
        std::vector<TSeenChunk> Seen;
        QVERIFY(TContentDefinedChunker().hashContentChunks(
            Process,
            [&](const TContentDefinedChunker::TChunk& Chunk) {
                Seen.push_back({qint64(Chunk.Offset), qint64(Chunk.Size), Chunk.Sha256});
            }));
        // The chunker read to the end, so the writer is done or about to be.
        if (Process.state() != QProcess::NotRunning)
            QVERIFY(Process.waitForFinished());
        QCOMPARE(Process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(Process.exitCode(), 0);
        compareWithReference(Seen, m_Golden);
    }

    // Inputs whose length sits on the size limits and on the block boundaries of the reading.
    void lengthsAroundTheLimits_data()
    {
        QTest::addColumn<qint64>("length");
        QTest::newRow("4 MiB + 1") << 4 * MiB + 1;
        QTest::newRow("8 MiB - 1") << 8 * MiB - 1;
        QTest::newRow("16 MiB") << 16 * MiB;
        QTest::newRow("16 MiB + 1") << 16 * MiB + 1;
        QTest::newRow("20 MiB + 4 MiB + 1") << 24 * MiB + 1;
        QTest::newRow("128 MiB") << 128 * MiB;
        QTest::newRow("144 MiB - 1") << 144 * MiB - 1;
        QTest::newRow("144 MiB") << 144 * MiB;
        QTest::newRow("144 MiB + 1") << 144 * MiB + 1;
    }
    void lengthsAroundTheLimits()
    {
        QFETCH(qint64, length);
        // The golden data from an offset that puts random bytes, then a zero run, then random bytes
        // into the input.
        const QByteArray Data = QByteArray::fromRawData(m_Golden.constData() + 21 * MiB, int(length));
        QBuffer Buffer;
        Buffer.setData(Data.constData(), Data.size());
        QVERIFY(Buffer.open(QIODevice::ReadOnly));
        std::vector<TSeenChunk> Seen;
        QVERIFY(TContentDefinedChunker().hashContentChunks(
            Buffer,
            [&](const TContentDefinedChunker::TChunk& Chunk) {
                Seen.push_back({qint64(Chunk.Offset), qint64(Chunk.Size), Chunk.Sha256});
            }));
        compareWithReference(Seen, Data);
    }

    // A cut placed at chosen lengths of a piece (on the first bytes examined, around powers of two,
    // at the last bytes before the limit) is found there and nowhere else.
    void cutAtChosenLength_data()
    {
        QTest::addColumn<qint64>("available");
        QTest::addColumn<qint64>("length");
        QTest::newRow("third byte examined") << 16 * MiB << 4 * MiB + 3;
        QTest::newRow("fourth byte examined") << 16 * MiB << 4 * MiB + 4;
        for (int Power = 2; Power <= 23; ++Power)
            for (int Delta = -1; Delta <= 1; ++Delta)
                QTest::addRow("min + 2^%d %+d", Power, Delta)
                    << 16 * MiB << 4 * MiB + (qint64(1) << Power) + Delta;
        QTest::newRow("last byte before the maximum") << 16 * MiB << 16 * MiB;
        QTest::newRow("next to last byte") << 16 * MiB << 16 * MiB - 1;
        QTest::newRow("last byte of a short input") << 9 * MiB + 5 << 9 * MiB + 5;
        QTest::newRow("inside a short input") << 9 * MiB + 5 << 7 * MiB + 4097;
    }
    void cutAtChosenLength()
    {
        QFETCH(qint64, available);
        QFETCH(qint64, length);
        std::vector<uchar> Data(size_t(available), 0);
        uchar* pData = Data.data();
        TPseudoRandom(quint64(length)).fill(reinterpret_cast<char*>(pData), available);
        const quint32 Mask = 0x3FFFFF;
        const qint64 Last = length - 1;
        const qint64 First = std::max<qint64>(4 * MiB, Last - 2);

        bool Planted = false;
        for (int Attempt = 0; Attempt < 64 && !Planted; ++Attempt)
        {
            // Not every fingerprint can be brought to a cut by three bytes: then vary the byte in
            // front of them and try again.
            if (Attempt > 0 && First > 4 * MiB)
                ++pData[First - 1];
            // Remove the natural cuts in front of the planted bytes by changing the byte that made
            // each.
            for (;;)
            {
                const qint64 Natural = referencePieceLength(pData, available, Mask);
                if (Natural > First)
                    break;
                ++pData[Natural - 1];
            }
            // Then search the last (up to) three bytes that make the fingerprint cut at the chosen
            // byte and not before.
            quint32 Before = 0;
            for (qint64 i = 4 * MiB; i < First; ++i)
                Before = (Before >> 1) + ReferenceGear[pData[i]];
            const int Free = int(Last - First + 1);
            for (quint32 Candidate = 0; Candidate < (quint32(1) << (8 * Free)) && !Planted; ++Candidate)
            {
                quint32 Fingerprint = Before;
                for (int k = 0; k < Free; ++k)
                {
                    Fingerprint = (Fingerprint >> 1) + ReferenceGear[(Candidate >> (8 * k)) & 0xFF];
                    if ((Fingerprint & Mask) == 0)
                    {
                        if (k == Free - 1)
                        {
                            for (int j = 0; j < Free; ++j)
                                pData[First + j] = uchar(Candidate >> (8 * j));
                            Planted = true;
                        }
                        break;
                    }
                }
            }
        }
        QVERIFY2(Planted, "no byte sequence completes a cut here");
        QCOMPARE(referencePieceLength(pData, available, Mask), length);
        QCOMPARE(qint64(TContentDefinedChunker().findPieceLength(pData, size_t(available))), length);
    }

    // 20 MiB of zero bytes: the fingerprint settles at B92B80EF and never cuts, so the pieces are
    // the maximum and then the rest.
    void zeroFileIsCutAtTheMaximum()
    {
        const QByteArray Zeros(int(20 * MiB), '\0');
        const QString Path = writeFile(QStringLiteral("zeros.bin"), Zeros);
        QVERIFY(!Path.isEmpty());
        const std::vector<TSeenChunk> Seen = hashFile(Path);
        QCOMPARE(Seen.size(), size_t(2));
        QCOMPARE(Seen[0].Offset, qint64(0));
        QCOMPARE(Seen[0].Length, 16 * MiB);
        QCOMPARE(Seen[0].Sha256, shared::TSha256::hash(Zeros.constData(), size_t(16 * MiB)));
        QCOMPARE(Seen[1].Offset, 16 * MiB);
        QCOMPARE(Seen[1].Length, 4 * MiB);
        QCOMPARE(Seen[1].Sha256, shared::TSha256::hash(Zeros.constData(), size_t(4 * MiB)));
    }

    // Files up to the minimum size are one piece; an empty file has none.
    void shortFilesAreOnePiece_data()
    {
        QTest::addColumn<qint64>("length");
        QTest::newRow("empty") << qint64(0);
        QTest::newRow("one byte") << qint64(1);
        QTest::newRow("4 MiB - 1") << 4 * MiB - 1;
        QTest::newRow("4 MiB") << 4 * MiB;
    }
    void shortFilesAreOnePiece()
    {
        QFETCH(qint64, length);
        const QByteArray Content = m_Golden.mid(int(30 * MiB), int(length));
        const QString Path = writeFile(QStringLiteral("short.bin"), Content);
        QVERIFY(!Path.isEmpty());
        bool Opened = false;
        const std::vector<TSeenChunk> Seen = hashFile(Path, &Opened);
        QVERIFY(Opened);
        if (length == 0)
        {
            QVERIFY(Seen.empty());
            return;
        }
        QCOMPARE(Seen.size(), size_t(1));
        QCOMPARE(Seen[0].Offset, qint64(0));
        QCOMPARE(Seen[0].Length, length);
        QCOMPARE(Seen[0].Sha256, shared::TSha256::hash(Content));
    }

    // Nothing to open: no piece, no callback, and the caller can tell.
    void unopenablePathsYieldNothing_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("missing file") << QStringLiteral("does-not-exist.bin");
        QTest::newRow("directory") << QStringLiteral("a-directory");
    }
    void unopenablePathsYieldNothing()
    {
        QFETCH(QString, name);
        QVERIFY(QDir(m_Directory.path()).mkpath(QStringLiteral("a-directory")));
        int Calls = 0;
        TContentDefinedChunker Chunker;
        QVERIFY(!Chunker.splitIntoContentChunks(m_Directory.filePath(name),
                                                [&](const char*, size_t) { ++Calls; }));
        QVERIFY(!Chunker.hashContentChunks(m_Directory.filePath(name),
                                           [&](const TContentDefinedChunker::TChunk&) { ++Calls; }));
        QCOMPARE(Calls, 0);
    }

    // A read that fails after some pieces must not pass for the end of the input: the caller would
    // take a truncated piece list for the whole file.
    void readFailureIsAnError()
    {
        TTrickleDevice Device(m_Golden, 150 * MiB);
        QVERIFY(Device.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
        qint64 Covered = 0;
        try
        {
            TContentDefinedChunker().splitIntoContentChunks(Device, [&](const char*, size_t Length)
                                                            { Covered += qint64(Length); });
            QFAIL("no exception");
        }
        catch (const std::runtime_error& Error)
        {
            QVERIFY2(QString::fromUtf8(Error.what()).contains(QStringLiteral("simulated read failure")),
                     Error.what());
        }
        // The first block was cut up to the point where another read was needed.
        QVERIFY(Covered > 100 * MiB && Covered < 150 * MiB);
    }

    // Another average size changes the mask only; the reference with that mask must agree.
    void otherAverageSizes_data()
    {
        QTest::addColumn<quint64>("average");
        QTest::newRow("2^20") << (quint64(1) << 20);
        QTest::newRow("1.5 * 2^20 rounds to 2^21") << (quint64(3) << 19);
        QTest::newRow("2^8") << quint64(256);
        QTest::newRow("2^28") << (quint64(1) << 28);
    }
    void otherAverageSizes()
    {
        QFETCH(quint64, average);
        const QByteArray Data = QByteArray::fromRawData(m_Golden.constData() + 10 * MiB, int(64 * MiB));
        QBuffer Buffer;
        Buffer.setData(Data.constData(), Data.size());
        QVERIFY(Buffer.open(QIODevice::ReadOnly));
        std::vector<TSeenChunk> Seen;
        QVERIFY(TContentDefinedChunker(average).hashContentChunks(
            Buffer,
            [&](const TContentDefinedChunker::TChunk& Chunk) {
                Seen.push_back({qint64(Chunk.Offset), qint64(Chunk.Size), Chunk.Sha256});
            }));
        compareWithReference(Seen, Data, referenceMask(average));
    }

    // The average size is checked by its rounded number of bits.
    void averageSizeLimits_data()
    {
        QTest::addColumn<quint64>("average");
        QTest::addColumn<QString>("error");
        const QString TooSmall = QStringLiteral("average must be at least 8 bits");
        const QString TooLarge = QStringLiteral("average must be at most 28 bits");
        QTest::newRow("zero") << quint64(0) << TooSmall;
        QTest::newRow("2^7") << quint64(128) << TooSmall;
        QTest::newRow("181 rounds to 7 bits") << quint64(181) << TooSmall;
        QTest::newRow("182 rounds to 8 bits") << quint64(182) << QString();
        QTest::newRow("default") << quint64(8388608) << QString();
        QTest::newRow("2^28 * 1.41 rounds to 28 bits") << quint64(378493992) << QString();
        QTest::newRow("2^28 * 1.42 rounds to 29 bits") << quint64(381178347) << TooLarge;
        QTest::newRow("2^40") << (quint64(1) << 40) << TooLarge;
        QTest::newRow("largest") << ~quint64(0) << TooLarge;
    }
    void averageSizeLimits()
    {
        QFETCH(quint64, average);
        QFETCH(QString, error);
        try
        {
            TContentDefinedChunker Chunker(average);
            QVERIFY2(error.isEmpty(), "accepted");
        }
        catch (const std::invalid_argument& Exception)
        {
            QCOMPARE(QString::fromUtf8(Exception.what()), error);
        }
    }
};

QTEST_GUILESS_MAIN(TestContentDefinedChunker)
#include "tst_contentdefinedchunker.moc"
