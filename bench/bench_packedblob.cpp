// Decode speed of every packed blob codec on 256 MiB of mixed data, side by side with the
// command-line decoders of the same formats, in one run:
//   LZMA    our liblzma raw decoder      vs  xz --format=lzma -dc  (file -> /dev/null)
//   lzip    our lzlib decoder            vs  lzip -dc              (file -> /dev/null)
//   deflate our zlib raw inflate         vs  python3 zlib.decompress(data, -15, size), timed inside
//   ZPAQ    our libzpaq decoder          vs  zpaq x FILE -test -threads 1 (the same stream; one
//           thread, as one blob decodes on one worker; zpaq also checks the segment's SHA-1)
//   stored  a copy, for scale
// Figures are MiB/s of output, best of several runs, by processor time (user + system: the machine
// is shared, and processor time is what a busy neighbour disturbs least) and by wall time. Our decoders work
// memory to memory into an output allocated once at the declared size, as the downloader uses them.
//
// Usage: bench_packedblob [MiB] [runs]   (default 256 MiB, 5 runs). Encoded payloads are cached
// in $VESTRA_BENCH_CACHE (default: <temp>/vestra-bench-packedblob) because LZMA and lzip
// encoding of 256 MiB takes minutes.
#include "shared/packedblob.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <sys/resource.h>
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>

using shared::EPackedBlobCodec;

namespace
{

struct TXorShift
{
    std::uint64_t State;
    // Each call mixes State in place with xorshift steps of 13, 7 and 17 bits and returns the new
    // State, so the seed sets the whole sequence.
    std::uint64_t next()
    {
        State ^= State << 13;
        State ^= State >> 7;
        State ^= State << 17;
        return State;
    }
};

// Deterministic mix in 1 MiB blocks: text-like, incompressible random, structured binary
// records (ids, slowly changing coordinates, flags), in the proportions 2:1:2.
QByteArray makeMixedData(int Size)
{
    static const char* const Words[] = {"the ",    "vestra ", "online ", "launcher ", "package ", "chunk ",
                                        "player ", "client ", "server ", "download ", "of ",      "and ",
                                        "update ", "verify ", "file ",   "hash ",     "size ",    "to ",
                                        "window ", "button ", "map ",    "texture ",  "sound ",   "a ",
                                        "quest ",  "dragon ", "sword ",  "shield ",   "\n",       ". "};
    // Leaving the bytes uninitialized is fine because each byte of each block is written by one of
    // the three cases below.
    QByteArray Data(Size, Qt::Uninitialized);
    // The seed is fixed, so every run produces the same data. This lets cachedContainer's check of
    // decoded bytes against Data reuse earlier encodings.
    TXorShift Random{0x9E3779B97F4A7C15ull};
    constexpr int Block = 1 << 20;
    // Index counts 1 MiB blocks. Index % 5 gives text for 0 and 3, random bytes for 1, and records
    // for 2 and 4, which is the 2:1:2 mix. The last block may be short: with Size = 2.5 MiB, the
    // third block has Length 512 KiB.
    for (int Offset = 0, Index = 0; Offset < Size; Offset += Block, ++Index)
    {
        char* pOut = Data.data() + Offset;
        const int Length = qMin(Block, Size - Offset);
        switch (Index % 5)
        {
        case 0:
        case 3:
        {
            int Written = 0;
            while (Written < Length)
            {
                // A word that would run past the block is cut to the bytes left, so the text ends
                // exactly at Length and never spills into the next block.
                const char* pWord = Words[Random.next() % 30];
                const int WordLength = qMin(int(std::strlen(pWord)), Length - Written);
                std::memcpy(pOut + Written, pWord, std::size_t(WordLength));
                Written += WordLength;
            }
            break;
        }
        case 1:
            // Writes 8 random bytes per step. When Length is not a multiple of 8, the final step
            // copies only Length - i bytes.
            for (int i = 0; i < Length; i += 8)
            {
                const std::uint64_t Value = Random.next();
                std::memcpy(pOut + i, &Value, std::size_t(qMin(8, Length - i)));
            }
            break;
        default:
        {
            // Record is declared inside the case, so it restarts from zero in each record block.
            // Within a block its fields carry over from record to record: ids rise by 1 to 3, X
            // drifts upward and Z falls by 0.5.
            struct
            {
                std::uint32_t Id;
                float X, Y, Z;
                std::uint16_t Flags;
                std::uint8_t Type;
                std::uint8_t Pad;
            } Record{};
            // When Length is not a multiple of sizeof Record, the last record of the block is cut
            // short by the qMin in the memcpy.
            for (int i = 0; i < Length; i += int(sizeof Record))
            {
                Record.Id += 1 + std::uint32_t(Random.next() % 3);
                Record.X += float(Random.next() % 100) * 0.01f;
                Record.Y = float(Record.Id % 1000);
                Record.Z -= 0.5f;
                // Flags get a new random value in about one record in four and otherwise repeat
                // the previous value.
                Record.Flags = std::uint16_t(Random.next() % 4 == 0 ? Random.next() : Record.Flags);
                Record.Type = std::uint8_t(Record.Id % 7);
                std::memcpy(pOut + i, &Record, std::size_t(qMin(int(sizeof Record), Length - i)));
            }
            break;
        }
        }
    }
    return Data;
}

// Gives the external tools the bare codec stream. It skips two bytes, then two fields whose bytes
// continue while the top bit is set (base-128 varints), and returns everything after them.
QByteArray payloadOf(const QByteArray& Container)
{
    int Offset = 2;
    for (int Field = 0; Field < 2; ++Field)
        while (Container[Offset++] & 0x80)
        {
        }
    return Container.mid(Offset);
}

QByteArray cachedContainer(const QString& CacheDir, const char* pName, EPackedBlobCodec Codec, int Level,
                           const QByteArray& Data)
{
    // The name holds codec, data size and level, for example "lzma-268435456-l6.blob" for 256 MiB
    // at level 6. A different size or level therefore never reuses another run's file.
    const QString Path =
        QStringLiteral("%1/%2-%3-l%4.blob").arg(CacheDir, QLatin1String(pName)).arg(Data.size()).arg(Level);
    QFile Cached(Path);
    if (Cached.open(QIODevice::ReadOnly))
    {
        const QByteArray Container = Cached.readAll();
        // A cached file is used only if it decodes back to exactly Data. A stale or damaged file
        // falls through to a fresh encoding, which overwrites it.
        if (shared::decodePackedBlob(Container) == Data)
            return Container;
    }
    std::printf("encoding %s level %d ...\n", pName, Level);
    std::fflush(stdout);
    QElapsedTimer Timer;
    Timer.start();
    const QByteArray Container = shared::encodePackedBlob(Codec, Data, Level);
    std::printf("  %.1f s\n", Timer.elapsed() / 1000.0);
    QFile Out(Path);
    // If the write fails, only the cache is lost; the freshly encoded container is still returned.
    if (Out.open(QIODevice::WriteOnly))
        Out.write(Container);
    return Container;
}

// Both fields start at max(), meaning "not measured". keepBest's qMin then takes the first real
// figure, and isValid looks at Wall alone.
struct TTiming
{
    double Wall = std::numeric_limits<double>::max();
    double Cpu = std::numeric_limits<double>::max();
    bool isValid() const { return Wall < std::numeric_limits<double>::max(); }
};

// Invalid as soon as one run fails.
void keepBest(TTiming& Best, const TTiming& One, bool& bFailed)
{
    // bFailed stays set once any run is invalid, so main discards the best figure even if the
    // other runs succeeded.
    bFailed = bFailed || !One.isValid();
    Best.Wall = qMin(Best.Wall, One.Wall);
    Best.Cpu = qMin(Best.Cpu, One.Cpu);
}

// CPU time of all threads of this process, used around our in-process decode.
double processCpuSeconds()
{
    timespec Now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &Now);
    return double(Now.tv_sec) + Now.tv_nsec / 1e9;
}

// Counts only children that have ended and been waited for. runTool reads it before start and
// after waitForFinished, so the difference is that tool's user and system time.
double childrenCpuSeconds()
{
    rusage Usage{};
    getrusage(RUSAGE_CHILDREN, &Usage);
    return double(Usage.ru_utime.tv_sec + Usage.ru_stime.tv_sec) +
           (Usage.ru_utime.tv_usec + Usage.ru_stime.tv_usec) / 1e6;
}

TTiming runTool(const QString& Program, const QStringList& Arguments)
{
    QProcess Process;
    // Decoded output goes to the null device, so nothing is kept in memory. Error output is
    // forwarded so tool messages stay visible.
    Process.setStandardOutputFile(QProcess::nullDevice());
    Process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const double CpuBefore = childrenCpuSeconds();
    QElapsedTimer Timer;
    Timer.start();
    Process.start(Program, Arguments);
    // A failed wait, a crash or a non-zero exit returns the default TTiming, which keepBest counts
    // as a failed run.
    if (!Process.waitForFinished(-1) || Process.exitStatus() != QProcess::NormalExit ||
        Process.exitCode() != 0)
        return TTiming();
    TTiming Timing;
    // Unlike our decode, this wall figure includes process start, reading the file and writing to
    // the null device.
    Timing.Wall = Timer.nsecsElapsed() / 1e9;
    Timing.Cpu = childrenCpuSeconds() - CpuBefore;
    return Timing;
}

// python3 times its own inflate; process start and file reading are left out.
TTiming runPythonInflate(const QString& File, int Size)
{
    QProcess Process;
    Process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The script reads the file first, then times only zlib.decompress. It uses wbits -15 for a
    // raw deflate stream and the expected size as the initial buffer, asserts the length and
    // prints wall and CPU seconds.
    Process.start(QStringLiteral("python3"),
                  {QStringLiteral("-c"),
                   QStringLiteral("import sys, time, zlib\n"
                                  "d = open(sys.argv[1], 'rb').read()\n"
                                  "w, c = time.perf_counter(), time.process_time()\n"
                                  "o = zlib.decompress(d, -15, int(sys.argv[2]))\n"
                                  "w, c = time.perf_counter() - w, time.process_time() - c\n"
                                  "assert len(o) == int(sys.argv[2])\n"
                                  "print(w, c)\n"),
                   File, QString::number(Size)});
    if (!Process.waitForFinished(-1) || Process.exitCode() != 0)
        return TTiming();
    // Expects exactly two figures, such as "0.41 0.40"; any other output counts as a failed run.
    const QList<QByteArray> Figures = Process.readAllStandardOutput().trimmed().split(' ');
    if (Figures.size() != 2)
        return TTiming();
    TTiming Timing;
    Timing.Wall = Figures[0].toDouble();
    Timing.Cpu = Figures[1].toDouble();
    return Timing;
}

} // namespace

int main(int Argc, char** ppArgv)
{
    QCoreApplication Application(Argc, ppArgv);
    const int MiB = Argc > 1 ? QByteArray(ppArgv[1]).toInt() : 256;
    const int Runs = Argc > 2 ? QByteArray(ppArgv[2]).toInt() : 5;
    // For the default of 256 MiB, Size is 268435456 bytes.
    const int Size = MiB << 20;
    QString CacheDir = qEnvironmentVariable("VESTRA_BENCH_CACHE");
    if (CacheDir.isEmpty())
        CacheDir = QDir::tempPath() + QStringLiteral("/vestra-bench-packedblob");
    QDir().mkpath(CacheDir);

    std::printf("generating %d MiB of mixed data\n", MiB);
    const QByteArray Data = makeMixedData(Size);

    struct TCase
    {
        const char* pName;
        EPackedBlobCodec Codec;
        int Level;
        const char* pExtension;
    };
    // Stored has no extension, so it gets no reference tool and no stream file; it only times our
    // copy.
    const TCase Cases[] = {{"stored", EPackedBlobCodec::Stored, 0, nullptr},
                           {"deflate", EPackedBlobCodec::Deflate, 6, "deflate"},
                           {"lzip", EPackedBlobCodec::Lzip, 6, "lz"},
                           {"lzma", EPackedBlobCodec::Lzma, 6, "lzma"},
                           {"zpaq", EPackedBlobCodec::Zpaq, 2, "zpaq"}};

    std::printf("\n%-8s %10s %6s | %-24s %9s %9s | %9s %9s | %8s %8s\n", "codec", "packed MiB", "ratio",
                "reference", "ours cpu", "ref cpu", "ours wall", "ref wall", "cpu %", "wall %");
    std::printf("%-8s %10s %6s | %-24s %9s %9s | %9s %9s | %8s %8s\n", "", "", "", "", "MiB/s", "MiB/s",
                "MiB/s", "MiB/s", "ours/ref", "ours/ref");
    for (const TCase& Case : Cases)
    {
        const QByteArray Container = cachedContainer(CacheDir, Case.pName, Case.Codec, Case.Level, Data);
        // Full content is compared once here, so the timed runs below only need to check the size.
        if (shared::decodePackedBlob(Container) != Data)
        {
            std::printf("%s: decoded data differ from the original\n", Case.pName);
            return 1;
        }
        // Decodes memory to memory, as the downloader does. A result of the wrong size makes the
        // run invalid.
        const std::function<TTiming()> RunOurs = [&]
        {
            const double CpuBefore = processCpuSeconds();
            QElapsedTimer Timer;
            Timer.start();
            const QByteArray Decoded = shared::decodePackedBlob(Container);
            TTiming Timing;
            Timing.Wall = Timer.nsecsElapsed() / 1e9;
            Timing.Cpu = processCpuSeconds() - CpuBefore;
            return Decoded.size() == Data.size() ? Timing : TTiming();
        };

        QString Reference = QStringLiteral("(none)");
        std::function<TTiming()> RunTool;
        // For example "<cache>/lzma-268435456.lzma". "raw" is only reached for stored, where no
        // file is written.
        const QString File = QStringLiteral("%1/%2-%3.%4")
                                 .arg(CacheDir, QLatin1String(Case.pName))
                                 .arg(Size)
                                 .arg(QLatin1String(Case.pExtension ? Case.pExtension : "raw"));
        // The bare stream is written so each tool decodes the same bytes as our decoder. If the
        // open fails, the tool fails and its columns print zero.
        if (Case.pExtension)
        {
            QFile Out(File);
            if (Out.open(QIODevice::WriteOnly))
                Out.write(payloadOf(Container));
            Out.close();
            // default covers Lzma, since Stored never reaches this switch.
            switch (Case.Codec)
            {
            case EPackedBlobCodec::Deflate:
                Reference = QStringLiteral("python3 zlib.decompress");
                // The lambdas capture File and Size by reference and are called only within this
                // iteration, while both still exist.
                RunTool = [&] { return runPythonInflate(File, Size); };
                break;
            case EPackedBlobCodec::Zpaq:
                Reference = QStringLiteral("zpaq x -test -threads 1");
                RunTool = [&]
                {
                    return runTool(QStringLiteral("zpaq"),
                                   {QStringLiteral("x"), File, QStringLiteral("-test"),
                                    QStringLiteral("-threads"), QStringLiteral("1")});
                };
                break;
            case EPackedBlobCodec::Lzip:
                Reference = QStringLiteral("lzip -dc");
                RunTool = [&] { return runTool(QStringLiteral("lzip"), {QStringLiteral("-dc"), File}); };
                break;
            default:
                Reference = QStringLiteral("xz --format=lzma -dc");
                RunTool = [&] {
                    return runTool(QStringLiteral("xz"),
                                   {QStringLiteral("--format=lzma"), QStringLiteral("-dc"), File});
                };
                break;
            }
        }
        // Alternating runs see the same neighbours on a shared machine.
        TTiming Ours;
        TTiming Tool;
        bool bOursFailed = false;
        // With no tool, the reference side is marked failed from the start and prints zeros.
        bool bToolFailed = !RunTool;
        // Each round times ours and then the tool, so neither side always runs first on a quiet
        // machine.
        for (int Run = 0; Run < Runs; ++Run)
        {
            keepBest(Ours, RunOurs(), bOursFailed);
            if (RunTool)
                keepBest(Tool, RunTool(), bToolFailed);
        }
        // Only the bare stream is removed; the cached container stays for later runs.
        QFile::remove(File);
        if (bOursFailed)
            Ours = TTiming();
        if (bToolFailed)
            Tool = TTiming();
        // Converts seconds to MiB/s, returning 0 for unmeasured max() or non-positive times. For
        // example, 256 MiB in 0.5 s gives 512 MiB/s.
        const auto Speed = [MiB](double Seconds)
        { return Seconds > 0 && Seconds < 1e300 ? MiB / Seconds : 0.0; };
        // Our speed as a percentage of the reference; 0 when the reference is 0, as for stored or
        // a failed tool.
        const auto Percent = [](double Ours, double Ref) { return Ref > 0 ? 100.0 * Ours / Ref : 0.0; };
        // The ratio is original size over packed size, so 256 MiB packed into 64 MiB prints 4.00.
        std::printf("%-8s %10.1f %6.2f | %-24s %9.1f %9.1f | %9.1f %9.1f | %7.0f%% %7.0f%%\n", Case.pName,
                    Container.size() / 1048576.0, double(Data.size()) / Container.size(),
                    qPrintable(Reference), Speed(Ours.Cpu), Speed(Tool.Cpu), Speed(Ours.Wall),
                    Speed(Tool.Wall), Percent(Speed(Ours.Cpu), Speed(Tool.Cpu)),
                    Percent(Speed(Ours.Wall), Speed(Tool.Wall)));
        std::fflush(stdout);
    }
    return 0;
}
