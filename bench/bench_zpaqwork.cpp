// The work a ZPAQ stream's programs make the decoder do, and how long a hostile stream takes to fail.
//  1. Each method the publisher offers (0-5) on real data, cut into blobs: the largest work per byte
//     (units per byte of declared output plus packed input, as the budget counts them) beside the
//     budget's allowance, and the decoder's time per unit.
//  2. Streams whose programs never halt (a postprocessor and a context model that jump onto
//     themselves) and a model of 255 components over incompressible data, each declared as a
//     16 MiB blob padded to 16 MiB of packed bytes: the time per unit of work on 2^30 units, then
//     the time until the decoder gives up with the whole budget.
//
// Times are processor time of the decoding thread.
//
// Usage: bench_zpaqwork [MiB per source] [blob KiB] [path...]   (default 8 MiB in 1024 KiB blobs of
// /usr/lib/x86_64-linux-gnu; pass the demo content, made by scripts/demo/generate-content.sh, too)
#include "shared/packedblobcodecs.h"

#include <libzpaq.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace codecs = shared::packedblobcodecs;

namespace
{

// Up to Total bytes from the files under Path, a slice from each of files spread over the tree.
QByteArray sample(const QString& Path, qint64 Total)
{
    QStringList Files;
    if (QFileInfo(Path).isFile())
        Files << Path;
    QDirIterator It(Path, QDir::Files | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (It.hasNext())
        Files << It.next();
    Files.sort();
    QByteArray Data;
    const qint64 Slice = 256 * 1024;
    const int Stride = std::max<int>(1, int(Files.size() / std::max<qint64>(1, Total / Slice)));
    for (int Round = 0; Round < Stride && Data.size() < Total; ++Round)
        for (int i = Round; i < Files.size() && Data.size() < Total; i += Stride)
        {
            QFile File(Files[i]);
            if (File.open(QIODevice::ReadOnly))
                Data += File.read(std::min(Slice, Total - Data.size()));
        }
    return Data;
}

// Processor time rather than wall time: the machine is shared, and a busy neighbour stretches the
// wall clock several times over.
double threadCpuSeconds()
{
    timespec Now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &Now);
    return double(Now.tv_sec) + double(Now.tv_nsec) / 1e9;
}

struct TDecode
{
    std::int64_t Produced = -1;
    std::uint64_t Work = 0;
    double Seconds = 0;
};

TDecode decode(const QByteArray& Packed, std::size_t Capacity, std::uint64_t Budget)
{
    std::vector<char> Output(Capacity);
    TDecode Result;
    const double Start = threadCpuSeconds();
    Result.Produced = codecs::decodeZpaqWithBudget(reinterpret_cast<const std::uint8_t*>(Packed.constData()),
                                                   std::size_t(Packed.size()), Output.data(), Capacity,
                                                   Budget, &Result.Work);
    Result.Seconds = threadCpuSeconds() - Start;
    return Result;
}

class TByteArrayWriter : public libzpaq::Writer
{
public:
    explicit TByteArrayWriter(QByteArray& Target) : m_Target(Target) {}
    void put(int Byte) override { m_Target.append(char(Byte)); }

private:
    QByteArray& m_Target;
};

class TByteArrayReader : public libzpaq::Reader
{
public:
    explicit TByteArrayReader(const QByteArray& Data) : m_Data(Data) {}
    int get() override { return m_Position < m_Data.size() ? std::uint8_t(m_Data[m_Position++]) : -1; }

private:
    const QByteArray& m_Data;
    int m_Position = 0;
};

// One block made from a ZPAQL configuration by libzpaq's own compiler, Data its only segment.
QByteArray compile(const std::string& Config, const QByteArray& Data)
{
    QByteArray Out;
    TByteArrayWriter Writer(Out);
    TByteArrayReader Reader(Data);
    libzpaq::Compressor Compressor;
    Compressor.setOutput(&Writer);
    Compressor.setInput(&Reader);
    Compressor.startBlock(Config.c_str(), nullptr, nullptr);
    Compressor.startSegment();
    Compressor.postProcess();
    Compressor.compress();
    Compressor.endSegment();
    Compressor.endBlock();
    return Out;
}

QByteArray randomBytes(int Size)
{
    QByteArray Data(Size, Qt::Uninitialized);
    std::uint64_t State = 0x9e3779b97f4a7c15u;
    for (char& Byte : Data)
    {
        State ^= State << 13;
        State ^= State >> 7;
        State ^= State << 17;
        Byte = char(State >> 32);
    }
    return Data;
}

void measureLevels(const QString& Path, qint64 Total, int BlobSize)
{
    const QByteArray Data = sample(Path, Total);
    std::printf("\n%s: %.1f MiB in blobs of %d KiB\n", qPrintable(Path), Data.size() / 1048576.0,
                BlobSize / 1024);
    std::printf("%-6s %8s | %12s %12s | %10s %10s | %9s\n", "method", "ratio", "worst u/B", "mean u/B",
                "worst u/out", "budget u/B", "ns/unit");
    for (int Level = 0; Level <= 5; ++Level)
    {
        double Worst = 0, WorstPerOut = 0, Seconds = 0;
        std::uint64_t Work = 0, Bytes = 0, Packed = 0;
        for (int Offset = 0; Offset < Data.size(); Offset += BlobSize)
        {
            const QByteArray Blob = Data.mid(Offset, BlobSize);
            const QByteArray Stream = codecs::encodeZpaq(Blob, Level);
            const TDecode Result = decode(Stream, std::size_t(Blob.size()), UINT64_MAX);
            if (Result.Produced != Blob.size())
            {
                std::printf("method %d: a blob did not decode\n", Level);
                return;
            }
            const std::uint64_t Counted = std::uint64_t(Blob.size() + Stream.size());
            Worst = std::max(Worst, double(Result.Work) / Counted);
            WorstPerOut = std::max(WorstPerOut, double(Result.Work) / Blob.size());
            Work += Result.Work;
            Bytes += Counted;
            Packed += std::uint64_t(Stream.size());
            Seconds += Result.Seconds;
        }
        std::printf("%-6d %8.2f | %12.1f %12.1f | %10.1f %10llu | %9.2f\n", Level,
                    double(Data.size()) / double(Packed), Worst, double(Work) / Bytes, WorstPerOut,
                    static_cast<unsigned long long>(codecs::ZpaqWorkPerByte),
                    Work ? Seconds * 1e9 / Work : 0.0);
    }
}

void measureHostile(bool bWhole)
{
    const std::size_t Declared = 16u << 20;
    // Unmodelled block, postprocessor "do forever" (a jump onto itself) started by one data byte.
    const QByteArray PostLoop =
        QByteArray::fromHex("7a505102010800000000000000380001000000000000080104003ffe38006100000000feff");
    // One constant component; the context program, made "halt halt halt" for the encoder, becomes
    // a jump onto itself, run after the first decoded byte.
    QByteArray ModelLoop =
        compile("comp 0 0 0 0 1 0 const 128 hcomp halt halt halt post 0 end", randomBytes(4096));
    const int Halts = ModelLoop.indexOf(QByteArray::fromHex("38383800"));
    ModelLoop[Halts] = char(0x3f);
    ModelLoop[Halts + 1] = char(0xfe);
    // 255 context models of 2 MiB each over noise, all in the context of a hash of everything so
    // far: every decoded bit updates them all, each in a place of its own in a table far larger
    // than the caches. Decoded in full (it is shorter than declared): its time per unit says how
    // long the budget would last.
    std::string Wide = "comp 8 0 0 0 255 ";
    for (int i = 0; i < 255; ++i)
        Wide += std::to_string(i) + " cm 19 255 ";
    Wide += "hcomp d=0 hashd a=*d ";
    for (int i = 1; i < 255; ++i)
        Wide += "d++ *d=a ";
    Wide += "halt post 0 end";
    const QByteArray Models = compile(Wide, randomBytes(256 << 10));

    const struct
    {
        const char* pName;
        QByteArray Stream;
    } Cases[] = {{"postprocessor never halts", PostLoop},
                 {"context program never halts", ModelLoop},
                 {"255 models over noise", Models}};
    std::printf("\nhostile streams declared as %zu MiB, padded to %zu MiB packed (budget %llu units)\n",
                Declared >> 20, Declared >> 20,
                static_cast<unsigned long long>(codecs::zpaqWorkBudget(Declared, Declared)));
    for (const auto& Case : Cases)
    {
        // The whole budget once, on the loop: the others would take as long.
        if (bWhole && &Case != &Cases[0])
            break;
        QByteArray Padded = Case.Stream;
        if (std::size_t(Padded.size()) < Declared)
            Padded.append(QByteArray(int(Declared) - Padded.size(), '\0'));
        // A part of the budget gives the time per unit; the whole one, with bRunWhole, the real time.
        const std::uint64_t Budget =
            bWhole ? codecs::zpaqWorkBudget(Declared, Declared) : std::uint64_t(1) << 30;
        const TDecode Result = decode(Padded, Declared, Budget);
        const double NsPerUnit = Result.Work ? Result.Seconds * 1e9 / Result.Work : 0.0;
        std::printf("  %-28s %s after %.2f s, %llu units (%.2f ns/unit; the whole budget: %.1f s)\n",
                    Case.pName, Result.Produced < 0 ? "failed" : "decoded", Result.Seconds,
                    static_cast<unsigned long long>(Result.Work), NsPerUnit,
                    NsPerUnit * 1e-9 * double(codecs::zpaqWorkBudget(Declared, Declared)));
    }
}

} // namespace

int main(int Argc, char** ppArgv)
{
    QCoreApplication App(Argc, ppArgv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const qint64 Total = (Argc > 1 ? QByteArray(ppArgv[1]).toLongLong() : 8) << 20;
    const int BlobSize = (Argc > 2 ? QByteArray(ppArgv[2]).toInt() : 1024) * 1024;
    QStringList Paths;
    for (int i = 3; i < Argc; ++i)
        Paths << QString::fromLocal8Bit(ppArgv[i]);
    if (Paths.isEmpty())
        Paths << QStringLiteral("/usr/lib/x86_64-linux-gnu");
    for (const QString& Path : Paths)
        measureLevels(Path, Total, BlobSize);
    measureHostile(false);
    if (qEnvironmentVariableIsSet("VESTRA_BENCH_WHOLE_BUDGET"))
        measureHostile(true);
    return 0;
}
