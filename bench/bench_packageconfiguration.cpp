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

using namespace orvik::launcher;

namespace
{

constexpr int FileCount = 200000;
constexpr int ChunkCount = 50000;
constexpr int ChunksPerChunkedFile = 5;

long peakRssKiB()
{
    rusage Usage{};
    getrusage(RUSAGE_SELF, &Usage);
    return Usage.ru_maxrss;
}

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

// Runs Work in a child process and returns by how much its peak resident size grew over its
// size at the start, so that each parser's peak is measured on its own.
template <typename TWork> long peakGrowthKiB(TWork Work)
{
    int Pipe[2];
    if (pipe(Pipe) != 0)
        return -1;
    const pid_t Child = fork();
    if (Child == 0)
    {
        const long Start = currentRssKiB();
        Work();
        const long Growth = peakRssKiB() - Start;
        const ssize_t Written = write(Pipe[1], &Growth, sizeof Growth);
        _exit(Written == sizeof Growth ? 0 : 1);
    }
    long Growth = -1;
    if (read(Pipe[0], &Growth, sizeof Growth) != sizeof Growth)
        Growth = -1;
    close(Pipe[0]);
    close(Pipe[1]);
    waitpid(Child, nullptr, 0);
    return Growth;
}

QByteArray hexHash(const QByteArray& Seed)
{
    return shared::TSha256::hash(Seed).toHex();
}

QString localFile(int i)
{
    return QStringLiteral("data/dir%1/file%2.bin")
        .arg(i % 500, 3, 10, QLatin1Char('0'))
        .arg(i, 6, 10, QLatin1Char('0'));
}

// Shaped like a real document: every tenth file is made of five chunks; the others are blobs.
QByteArray makeDocument()
{
    QByteArray Out;
    Out.reserve(90 << 20);
    Out += "{\"version\":\"1234\",\"executable\":\"bin/"
           "client.exe\",\"generation\":\"second\",\"variant\":\"regular\","
           "\"parameters\":[\"-windowed\"],\"chunks\":[";
    for (int i = 0; i < ChunkCount; ++i)
    {
        const QByteArray Hash = hexHash("chunk" + QByteArray::number(i));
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
    timespec Now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &Now);
    return double(Now.tv_sec) * 1e3 + double(Now.tv_nsec) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication Application(argc, argv);
    const QByteArray Document = makeDocument();
    std::printf("document: %d files, %d chunks, %.1f MiB\n", FileCount, ChunkCount,
                Document.size() / 1048576.0);

    double ParseMs = 0;
    double ParseCpuMs = 0;
    double LookupMs = 0;
    double SortedLookupMs = 0;
    double CopyMs = 0;
    {
        QElapsedTimer Timer;
        Timer.start();
        const double CpuStart = threadCpuMilliseconds();
        const TPackageConfigurationReader Reader(Document, QByteArray(),
                                                 QUrl("https://cdn.example.com/vestra/client/"), QUrl());
        ParseCpuMs = threadCpuMilliseconds() - CpuStart;
        ParseMs = millisecondsSince(Timer);
        if (!Reader.isValid() || Reader.files().size() != std::size_t(FileCount) ||
            Reader.chunks().size() != std::size_t(ChunkCount))
        {
            std::printf("reader failed: %s\n", qPrintable(Reader.errorText()));
            return 1;
        }
        std::vector<QString> Paths;
        Paths.reserve(FileCount * 2);
        for (int i = 0; i < FileCount; ++i)
        {
            Paths.push_back(localFile((i * 7919) % FileCount));
            Paths.push_back(localFile(i) + QLatin1Char('x')); // misses
        }
        Timer.restart();
        std::size_t Found = 0;
        for (const QString& Path : Paths)
            Found += Reader.findFile(Path) != nullptr;
        LookupMs = millisecondsSince(Timer);
        // The comparison with the installed configuration looks files up in path order.
        std::vector<QString> SortedPaths;
        SortedPaths.reserve(FileCount);
        for (const TFileInPackage& File : Reader.files())
            SortedPaths.push_back(File.m_LocalFile);
        Timer.restart();
        for (const QString& Path : SortedPaths)
            Found += Reader.findFile(Path) != nullptr;
        SortedLookupMs = millisecondsSince(Timer);
        if (Found != std::size_t(FileCount) * 2)
        {
            std::printf("lookup failed: %zu found\n", Found);
            return 1;
        }
        Timer.restart();
        const TPackageConfigurationReader Copy = Reader;
        const TFileInPackageVector FilesForWorker = Copy.files(); // what a verification worker receives
        CopyMs = millisecondsSince(Timer);
    }

    QElapsedTimer Timer;
    Timer.start();
    const double CpuStart = threadCpuMilliseconds();
    QJsonParseError Error;
    const QJsonDocument Json = QJsonDocument::fromJson(Document, &Error);
    const double QtCpuMs = threadCpuMilliseconds() - CpuStart;
    const double QtMs = millisecondsSince(Timer);

    std::printf(
        "TPackageConfigurationReader: %8.1f ms wall %8.1f ms cpu  (parse, check, resolve URLs, sort)\n",
        ParseMs, ParseCpuMs);
    std::printf("QJsonDocument::fromJson:     %8.1f ms wall %8.1f ms cpu  (syntax tree only)\n", QtMs,
                QtCpuMs);

    QTemporaryFile File;
    const QString Python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (!Python.isEmpty() && File.open() && File.write(Document) == Document.size() && File.flush())
    {
        QProcess Process;
        Process.start(Python, {QStringLiteral("-c"),
                               QStringLiteral("import json,sys,time\nd=open(sys.argv[1],'rb').read()\n"
                                              "t=time.perf_counter()\njson.loads(d)\n"
                                              "print('%.1f'%((time.perf_counter()-t)*1000))"),
                               File.fileName()});
        Process.waitForFinished(120000);
        std::printf("python3 json.loads:          %8s ms wall\n",
                    Process.readAllStandardOutput().trimmed().constData());
    }
    std::printf("lookups in random order: %d (half of them misses) in %.1f ms, %.0f ns each\n", FileCount * 2,
                LookupMs, LookupMs * 1e6 / (FileCount * 2));
    std::printf("lookups in path order: %d in %.1f ms, %.0f ns each\n", FileCount, SortedLookupMs,
                SortedLookupMs * 1e6 / FileCount);
    std::printf("copy of the reader plus one file vector copy: %.1f ms\n", CopyMs);
    const QUrl Base("https://cdn.example.com/vestra/client/");
    const long ReaderKiB =
        peakGrowthKiB([&] { TPackageConfigurationReader Reader(Document, QByteArray(), Base, QUrl()); });
    const long QtKiB = peakGrowthKiB([&] { QJsonDocument Parsed = QJsonDocument::fromJson(Document); });
    std::printf("peak memory over the %ld MiB process holding the document (ru_maxrss): reader +%ld MiB, "
                "QJsonDocument +%ld MiB\n",
                currentRssKiB() / 1024, ReaderKiB / 1024, QtKiB / 1024);
    return Error.error == QJsonParseError::NoError ? 0 : 1;
}
