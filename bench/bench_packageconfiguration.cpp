// Reads a generated package document of 200,000 files and 50,000 chunks and prints the parse
// time, the lookup time and the peak memory, beside QJsonDocument::fromJson and Python's json
// module on the same bytes.
#include "launcher/engine/packageconfigurationreader.h"
#include "shared/sha256.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>

using namespace orvik::launcher;

namespace
{

// Used both to build the document and to check the reader's counts, so changing it changes both
// sides consistently.
constexpr int FileCount = 200000;
constexpr int ChunkCount = 50000;
// Every tenth file lists this many chunk indices: 20,000 files × 5 = 100,000 references to 50,000
// chunks, so each chunk is referenced twice.
constexpr int ChunksPerChunkedFile = 5;

// On Linux ru_maxrss is in KiB, and it is the peak over the whole life of the process so far.
long peakRssKiB()
{
    rusage Usage{};
    getrusage(RUSAGE_SELF, &Usage);
    return Usage.ru_maxrss;
}

// Reads the second field of statm, the resident pages, and scales it by the page size in KiB:
// 1,000 pages of 4096 bytes give 4,000 KiB. Returns 0 if the file cannot be opened or parsed.
long currentRssKiB()
{
    long Pages = 0;
    long Resident = 0;
    if (FILE* pFile = std::fopen("/proc/self/statm", "r"))
    {
        if (std::fscanf(pFile, "%ld %ld", &Pages, &Resident) != 2)
            Resident = 0;
        std::fclose(pFile);
    }
    return Resident * (sysconf(_SC_PAGESIZE) / 1024);
}

struct TMeasurement
{
    // A value of -1 in any field means not measured; main treats a cold wall time below zero as a
    // failed parse.
    double m_ColdWallMs = -1; // first run in a fresh process: includes faulting in new memory
    double m_ColdCpuMs = -1;
    double m_WarmWallMs = -1; // second run, on memory the first one gave back
    double m_WarmCpuMs = -1;
    long m_PeakGrowthKiB = -1; // peak resident size over the size before the first run
};

// Declared here because measure uses it before its definition further down.
double threadCpuMilliseconds();

// Runs Work twice and measures both runs.
template <typename TWork> TMeasurement measure(TWork Work)
{
    TMeasurement Measured;
    // Taken before the first run, after the document has been read into memory, so the growth
    // counts only what parsing adds.
    const long Start = currentRssKiB();
    for (int Round = 0; Round < 2; ++Round)
    {
        QElapsedTimer Timer;
        Timer.start();
        const double CpuStart = threadCpuMilliseconds();
        // The parsed result is released after the clock stops: parse time is what is measured.
        std::shared_ptr<void> pResult = Work();
        const double CpuMs = threadCpuMilliseconds() - CpuStart;
        const double WallMs = double(Timer.nsecsElapsed()) / 1e6;
        // A null result means the parse or its checks failed; the all -1 measurement that is
        // returned makes the caller report the failure.
        if (!pResult)
            return TMeasurement();
        (Round == 0 ? Measured.m_ColdWallMs : Measured.m_WarmWallMs) = WallMs;
        (Round == 0 ? Measured.m_ColdCpuMs : Measured.m_WarmCpuMs) = CpuMs;
        // The peak is taken after the cold run only; the warm run reuses memory the first one
        // released and would add little.
        if (Round == 0)
            Measured.m_PeakGrowthKiB = peakRssKiB() - Start;
    }
    return Measured;
}

// Each parser is measured in a process of its own (this program started again with --parse), so
// that both start from the same clean heap, as a launcher does, and each peak is its own.
int parseInThisProcess(const QString& Parser, const QString& Path)
{
    QFile File(Path);
    if (!File.open(QIODevice::ReadOnly))
        return 1;
    const QByteArray Document = File.readAll();
    const QUrl Base("https://cdn.example.com/vestra/client/");
    TMeasurement Measured;
    // Only "reader" selects TPackageConfigurationReader; any other value measures QJsonDocument.
    if (Parser == QLatin1String("reader"))
        Measured = measure(
            [&]() -> std::shared_ptr<void>
            {
                auto pParsed =
                    std::make_shared<TPackageConfigurationReader>(Document, QByteArray(), Base, QUrl());
                // The counts are checked too, so a parse that reports itself valid but loses
                // entries counts as a failure.
                const bool Valid = pParsed->isValid() && pParsed->files().size() == std::size_t(FileCount) &&
                                   pParsed->chunks().size() == std::size_t(ChunkCount);
                return Valid ? pParsed : nullptr;
            });
    else
        Measured = measure(
            [&]() -> std::shared_ptr<void>
            {
                QJsonParseError Error;
                auto pParsed = std::make_shared<QJsonDocument>(QJsonDocument::fromJson(Document, &Error));
                return Error.error == QJsonParseError::NoError ? pParsed : nullptr;
            });
    // Prints five fields separated by spaces, in the order parseInOtherProcess reads them back.
    std::printf("%.1f %.1f %.1f %.1f %ld\n", Measured.m_ColdWallMs, Measured.m_ColdCpuMs,
                Measured.m_WarmWallMs, Measured.m_WarmCpuMs, Measured.m_PeakGrowthKiB);
    return Measured.m_ColdWallMs >= 0 ? 0 : 1;
}

TMeasurement parseInOtherProcess(const QString& Parser, const QString& Path)
{
    QProcess Process;
    // Runs this same executable in --parse mode, so each parser gets a fresh process.
    Process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--parse"), Parser, Path});
    TMeasurement Measured;
    // After a timeout of 300 s or a nonzero exit, every field stays at -1.
    if (!Process.waitForFinished(300000) || Process.exitCode() != 0)
        return Measured;
    const QList<QByteArray> Fields = Process.readAllStandardOutput().trimmed().split(' ');
    // Output with any other number of fields also leaves the measurement at -1.
    if (Fields.size() == 5)
    {
        Measured.m_ColdWallMs = Fields[0].toDouble();
        Measured.m_ColdCpuMs = Fields[1].toDouble();
        Measured.m_WarmWallMs = Fields[2].toDouble();
        Measured.m_WarmCpuMs = Fields[3].toDouble();
        Measured.m_PeakGrowthKiB = Fields[4].toLong();
    }
    return Measured;
}

QByteArray hexHash(const QByteArray& Seed)
{
    // Gives 64 hex characters that depend only on the seed, so every generated document is the
    // same.
    return shared::TSha256::hash(Seed).toHex();
}

QString localFile(int i)
{
    // The directory is i mod 500 padded to three digits and the file i padded to six: i = 1234
    // gives data/dir234/file001234.bin. Paths are unique for i below 1,000,000.
    return QStringLiteral("data/dir%1/file%2.bin")
        .arg(i % 500, 3, 10, QLatin1Char('0'))
        .arg(i, 6, 10, QLatin1Char('0'));
}

// Shaped like a real document: every tenth file is made of five chunks; the others are blobs.
QByteArray makeDocument()
{
    QByteArray Out;
    // Reserving 90 MiB up front avoids repeated reallocation and copying while the string grows.
    Out.reserve(90 << 20);
    Out += "{\"version\":\"1234\",\"executable\":\"bin/"
           "client.exe\",\"generation\":\"second\",\"variant\":\"regular\","
           "\"parameters\":[\"-windowed\"],\"chunks\":[";
    for (int i = 0; i < ChunkCount; ++i)
    {
        const QByteArray Hash = hexHash("chunk" + QByteArray::number(i));
        // Puts a comma before every entry except the first.
        Out += i ? "," : "";
        Out += "{\"url\":\"chunks/" + Hash.left(40) +
               ".lzma\",\"packedsize\":" + QByteArray::number(3000000 + i) + ",\"packedhash\":\"" +
               hexHash("packed" + QByteArray::number(i)) + "\",\"unpackedsize\":4194304,\"unpackedhash\":\"" +
               Hash + "\"}";
    }
    Out += "],\"files\":[";
    int NextChunk = 0;
    for (int i = 0; i < FileCount; ++i)
    {
        const QByteArray Hash = hexHash("file" + QByteArray::number(i));
        // Files 0, 10, 20 and so on are chunked: 20,000 of the 200,000.
        const bool Chunked = i % 10 == 0;
        Out += i ? "," : "";
        Out += "{\"localfile\":\"" + localFile(i).toUtf8() + "\",\"url\":\"files/" + Hash.left(40) +
               ".lzma\",\"packedsize\":" + QByteArray::number(1000 + i) + ",\"packedhash\":\"" +
               hexHash("fp" + QByteArray::number(i)) + "\",\"unpackedsize\":" +
               QByteArray::number(Chunked ? qint64(4194304) * ChunksPerChunkedFile : 20000 + i) +
               ",\"unpackedhash\":\"" + Hash + "\"";
        if (Chunked)
        {
            Out += ",\"chunks\":[";
            for (int c = 0; c < ChunksPerChunkedFile; ++c)
            {
                Out += c ? "," : "";
                Out += QByteArray::number(NextChunk);
                // The index wraps modulo ChunkCount, so 100,000 references run through the chunk
                // list twice.
                NextChunk = (NextChunk + 1) % ChunkCount;
            }
            Out += "]";
        }
        Out += "}";
    }
    Out += "]}";
    return Out;
}

double millisecondsSince(const QElapsedTimer& Timer)
{
    return double(Timer.nsecsElapsed()) / 1e6;
}

// The machine is shared; CPU time of this thread is printed beside the wall time because it
// suffers less from other processes.
double threadCpuMilliseconds()
{
    // CLOCK_THREAD_CPUTIME_ID counts only the calling thread's processor time.
    timespec Now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &Now);
    return double(Now.tv_sec) * 1e3 + double(Now.tv_nsec) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication Application(argc, argv);
    const QStringList Arguments = Application.arguments();
    // Exactly "--parse parser path" switches to child mode; any other arguments run the full
    // benchmark.
    if (Arguments.size() == 4 && Arguments[1] == QLatin1String("--parse"))
        return parseInThisProcess(Arguments[2], Arguments[3]);

    const QByteArray Document = makeDocument();
    const QUrl Base("https://cdn.example.com/vestra/client/");
    std::printf("document: %d files, %d chunks, %.1f MiB\n", FileCount, ChunkCount,
                Document.size() / 1048576.0);
    QTemporaryFile File;
    // The open temporary file lives until main ends, so the children can read it by name; the
    // flush puts the bytes in the file before they start.
    if (!File.open() || File.write(Document) != Document.size() || !File.flush())
        return 1;

    const TMeasurement Reader = parseInOtherProcess(QStringLiteral("reader"), File.fileName());
    const TMeasurement Qt = parseInOtherProcess(QStringLiteral("qt"), File.fileName());
    // Both child processes must have produced a cold measurement for the run to count as valid.
    bool Valid = Reader.m_ColdWallMs >= 0 && Qt.m_ColdWallMs >= 0;
    std::printf("%-46s %9s %9s %9s %9s %10s\n", "", "cold wall", "cold cpu", "warm wall", "warm cpu",
                "peak mem");
    const auto Print = [](const char* pName, const TMeasurement& Measured)
    {
        std::printf("%-46s %6.0f ms %6.0f ms %6.0f ms %6.0f ms %6ld MiB\n", pName, Measured.m_ColdWallMs,
                    Measured.m_ColdCpuMs, Measured.m_WarmWallMs, Measured.m_WarmCpuMs,
                    Measured.m_PeakGrowthKiB / 1024);
    };
    Print("TPackageConfigurationReader (everything)", Reader);
    Print("QJsonDocument::fromJson (syntax tree only)", Qt);

    const QString Python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    // The Python line runs only if python3 is on the PATH; its timer covers json.loads alone, not
    // the file read.
    if (!Python.isEmpty())
    {
        QProcess Process;
        Process.start(Python, {QStringLiteral("-c"),
                               QStringLiteral("import json,sys,time\nd=open(sys.argv[1],'rb').read()\n"
                                              "t=time.perf_counter()\njson.loads(d)\n"
                                              "print('%.0f'%((time.perf_counter()-t)*1000))"),
                               File.fileName()});
        Process.waitForFinished(120000);
        std::printf("%-46s %6s ms\n", "python3 json.loads",
                    Process.readAllStandardOutput().trimmed().constData());
    }

    // Lookups and copies on one reader.
    const TPackageConfigurationReader Parsed(Document, QByteArray(), Base, QUrl());
    std::vector<QString> Paths;
    Paths.reserve(FileCount * 2);
    for (int i = 0; i < FileCount; ++i)
    {
        // 7919 shares no factor with 200,000, so i * 7919 mod FileCount reaches every index
        // exactly once in scattered order; the largest product, about 1.58e9, still fits in an
        // int.
        Paths.push_back(localFile((i * 7919) % FileCount));
        // Every generated path ends in .bin, so the added x never matches and each of these
        // lookups misses.
        Paths.push_back(localFile(i) + QLatin1Char('x')); // misses
    }
    QElapsedTimer Timer;
    Timer.start();
    std::size_t Found = 0;
    for (const QString& Path : Paths)
        Found += Parsed.findFile(Path) != nullptr;
    const double RandomMs = millisecondsSince(Timer);
    // The comparison with the installed configuration looks files up in path order.
    std::vector<QString> SortedPaths;
    SortedPaths.reserve(FileCount);
    // Collects the paths in the order files() returns them, one per file, so every lookup in this
    // pass is a hit.
    for (const TFileInPackage& Entry : Parsed.files())
        SortedPaths.push_back(Entry.m_LocalFile);
    Timer.restart();
    for (const QString& Path : SortedPaths)
        Found += Parsed.findFile(Path) != nullptr;
    const double SortedMs = millisecondsSince(Timer);
    Timer.restart();
    // Times one reader copy and one file-list copy together, the work of handing the list to a
    // worker.
    const TPackageConfigurationReader Copy = Parsed;
    const TFileInPackageVector FilesForWorker = Copy.files(); // what a verification worker receives
    const double CopyMs = millisecondsSince(Timer);
    // Expects FileCount hits from the random pass and FileCount from the second pass; the misses
    // add none.
    Valid = Valid && Found == std::size_t(FileCount) * 2 && FilesForWorker.size() == std::size_t(FileCount);

    std::printf("lookups in random order: %d (half of them misses) in %.1f ms, %.0f ns each\n", FileCount * 2,
                RandomMs, RandomMs * 1e6 / (FileCount * 2));
    std::printf("lookups in path order: %d in %.1f ms, %.0f ns each\n", FileCount, SortedMs,
                SortedMs * 1e6 / FileCount);
    std::printf("copy of the reader plus one copy of its file list: %.1f ms\n", CopyMs);
    if (!Valid)
        std::printf("FAILED: a parser or a lookup went wrong\n");
    return Valid ? 0 : 1;
}
