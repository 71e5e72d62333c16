// Throughput of the package scan and verification over a 4 GiB installation in the page cache,
// beside `openssl speed -multi 2 -evp sha256 -bytes 16384 -seconds 3` measured right before each
// figure, the peak memory of each computation, and the peak memory above the process's baseline
// of a chunked scan whose six workers all run at once, as on a machine with six cores or more.
// Two rows without a target frame the others: a chunked scan in which every piece has changed, so
// that the cut search runs over every file, and the plain read-and-hash loop that bounds any scan
// of files in the page cache on this machine.
//
//   bench_scan [data directory]        generates the installation once (default
//                                      /work/bench-data/scan), then measures
//   bench_scan --child MODE DIRECTORY  one measurement in a process of its own, so that its peak
//                                      resident memory is its own (used by the run above)
#include "launcher/engine/contentdefinedchunker.h"
#include "launcher/engine/launcherfilesystemhelper.h"
#include "launcher/engine/packageconfigurationreader.h"
#include "launcher/engine/packagescan.h"
#include "launcher/engine/packageverification.h"
#include "shared/sha256.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace orvik::launcher;

namespace
{

constexpr qint64 MiB = 1024 * 1024;
const char* const DataVersion = "scan-bench-1";

// The installation: a few large archives and many mid-sized files, 4 GiB together.
struct TFileLayout
{
    int m_Count;
    qint64 m_Size;
};
const TFileLayout Layout[] = {{6, 512 * MiB}, {32, 24 * MiB}, {64, 4 * MiB}};

double secondsSince(std::chrono::steady_clock::time_point Start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
}

void fillPseudoRandom(char* pData, std::size_t Size, quint64& State)
{
    for (std::size_t i = 0; i < Size; i += 8)
    {
        quint64 Z = (State += 0x9E3779B97F4A7C15ull);
        Z = (Z ^ (Z >> 30)) * 0xBF58476D1CE4E5B9ull;
        Z = (Z ^ (Z >> 27)) * 0x94D049BB133111EBull;
        Z ^= Z >> 31;
        std::memcpy(pData + i, &Z, std::min<std::size_t>(8, Size - i));
    }
}

QString hex(const QByteArray& Hash)
{
    return QString::fromLatin1(Hash.toHex());
}

// Writes the files and two package documents describing them: one with chunks as the publisher
// cuts them, one with whole files.
bool generate(const QString& Directory)
{
    const QString Stamp = Directory + "/stamp";
    QFile StampFile(Stamp);
    if (StampFile.open(QIODevice::ReadOnly) && StampFile.readAll() == DataVersion)
        return true;
    std::printf("generating the installation in %s (once)\n", qPrintable(Directory));
    std::fflush(stdout);
    QDir(Directory).removeRecursively();
    QDir().mkpath(Directory + "/install");

    QJsonArray Chunks, ChunkedFiles, WholeFiles;
    const TContentDefinedChunker Chunker;
    quint64 State = 12345;
    std::vector<char> Buffer;
    int Number = 0;
    for (const TFileLayout& Group : Layout)
        for (int i = 0; i < Group.m_Count; ++i, ++Number)
        {
            const QString LocalFile = QString("data/archive%1.pak").arg(Number, 3, 10, QChar('0'));
            Buffer.resize(std::size_t(Group.m_Size));
            fillPseudoRandom(Buffer.data(), Buffer.size(), State);
            const QString Path = Directory + "/install/" + LocalFile;
            QDir().mkpath(QFileInfo(Path).absolutePath());
            QFile File(Path);
            if (!File.open(QIODevice::WriteOnly) ||
                File.write(Buffer.data(), qint64(Buffer.size())) != Group.m_Size)
                return false;
            File.close();

            const QString WholeHash = hex(shared::TSha256::hash(Buffer.data(), Buffer.size()));
            QJsonArray Indices;
            Chunker.hashContentChunks(Path,
                                      [&](const TContentDefinedChunker::TChunk& Piece)
                                      {
                                          Indices.append(Chunks.size());
                                          Chunks.append(QJsonObject{{"url", "chunks/" + hex(Piece.Sha256)},
                                                                    {"unpackedsize", double(Piece.Size)},
                                                                    {"unpackedhash", hex(Piece.Sha256)}});
                                      });
            const QJsonObject Whole{{"localfile", LocalFile},
                                    {"url", "files/" + LocalFile},
                                    {"unpackedsize", double(Group.m_Size)},
                                    {"unpackedhash", WholeHash}};
            QJsonObject Chunked = Whole;
            Chunked.insert("chunks", Indices);
            WholeFiles.append(Whole);
            ChunkedFiles.append(Chunked);
        }
    const auto write = [&](const QString& Name, const QJsonObject& Document)
    {
        QFile File(Directory + "/" + Name);
        return File.open(QIODevice::WriteOnly) && File.write(QJsonDocument(Document).toJson()) > 0;
    };
    if (!write("chunked.json", QJsonObject{{"version", "1"}, {"chunks", Chunks}, {"files", ChunkedFiles}}) ||
        !write("whole.json", QJsonObject{{"version", "1"}, {"files", WholeFiles}}))
        return false;
    StampFile.close();
    return StampFile.open(QIODevice::WriteOnly | QIODevice::Truncate) && StampFile.write(DataVersion) > 0;
}

// User and system time of all threads of the process.
double cpuSeconds()
{
    rusage Usage{};
    getrusage(RUSAGE_SELF, &Usage);
    return double(Usage.ru_utime.tv_sec + Usage.ru_stime.tv_sec) +
           double(Usage.ru_utime.tv_usec + Usage.ru_stime.tv_usec) / 1e6;
}

// Changed: every chunk but the last of each file gets another hash, as after an update that
// rewrote the files: the scan cuts them all, and the last piece, still in place, keeps the file.
TPackageConfigurationReader readConfiguration(const QString& Directory, const QString& Name, bool Changed = false)
{
    QFile File(Directory + "/" + Name);
    File.open(QIODevice::ReadOnly);
    QByteArray Document = File.readAll();
    if (Changed)
    {
        QJsonObject Root = QJsonDocument::fromJson(Document).object();
        QJsonArray Chunks = Root.value("chunks").toArray();
        for (const QJsonValue& Value : Root.value("files").toArray())
        {
            const QJsonArray Indices = Value.toObject().value("chunks").toArray();
            for (int i = 0; i + 1 < Indices.size(); ++i)
            {
                QJsonObject Chunk = Chunks[Indices[i].toInt()].toObject();
                QString Hash = Chunk.value("unpackedhash").toString();
                Hash[0] = Hash[0] == QChar('0') ? QChar('1') : QChar('0');
                Chunk.insert("unpackedhash", Hash);
                Chunks[Indices[i].toInt()] = Chunk;
            }
        }
        Root.insert("chunks", Chunks);
        Document = QJsonDocument(Root).toJson();
    }
    const QUrl Base("https://cdn.example.com/bench/");
    return TPackageConfigurationReader(Document, QByteArray(), Base, Base);
}

// The machine's own limit for the same work: each file read in 1 MiB parts and hashed with
// SHA-256, on two threads, with no scan around it.
int runReadAndHash(const QString& Directory)
{
    QStringList Files;
    for (const QFileInfo& Info : QDir(Directory + "/install/data").entryInfoList(QDir::Files))
        Files << Info.filePath();
    double Best = 1e30, BestCpu = 1e30;
    std::atomic<qint64> Bytes{0};
    for (int Round = 0; Round < 3; ++Round)
    {
        std::atomic<int> NextFile{0};
        Bytes = 0;
        const double CpuStart = cpuSeconds();
        const auto Start = std::chrono::steady_clock::now();
        const auto work = [&]
        {
            std::unique_ptr<char[]> pBuffer(new char[std::size_t(MiB)]);
            shared::TSha256 Hash;
            for (int i; (i = NextFile++) < Files.size();)
            {
                QFile File(Files[i]);
                File.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
                qint64 Read;
                while ((Read = File.read(pBuffer.get(), MiB)) > 0)
                {
                    Hash.addData(pBuffer.get(), std::size_t(Read));
                    Bytes += Read;
                }
                Hash.result();
            }
        };
        QFuture<void> Other = QtConcurrent::run(work);
        work();
        Other.waitForFinished();
        Best = std::min(Best, secondsSince(Start));
        BestCpu = std::min(BestCpu, cpuSeconds() - CpuStart);
    }
    rusage Usage{};
    getrusage(RUSAGE_SELF, &Usage);
    std::printf("RESULT %lld %.6f %.6f %ld\n", static_cast<long long>(Bytes.load()), Best, BestCpu, Usage.ru_maxrss);
    return 0;
}


// Reads every file once so that the measurements find them in the page cache.
qint64 warmPageCache(const QString& Directory)
{
    qint64 Total = 0;
    std::vector<char> Buffer(std::size_t(16 * MiB));
    QDir Install(Directory + "/install/data");
    for (const QFileInfo& Info : Install.entryInfoList(QDir::Files))
    {
        QFile File(Info.filePath());
        File.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        qint64 Read;
        while ((Read = File.read(Buffer.data(), qint64(Buffer.size()))) > 0)
            Total += Read;
    }
    return Total;
}

// A value in KiB from /proc/self/status ("VmRSS", "VmHWM"), or -1.
long statusKiB(const char* pName)
{
    std::ifstream Status("/proc/self/status");
    const std::string Prefix = std::string(pName) + ":";
    std::string Line;
    while (std::getline(Status, Line))
        if (Line.compare(0, Prefix.size(), Prefix) == 0)
            return std::stol(Line.substr(Prefix.size()));
    return -1;
}

// Lets VmHWM start again from the present resident size.
bool resetPeakResidentSize()
{
    std::ofstream ClearRefs("/proc/self/clear_refs");
    ClearRefs << "5";
    ClearRefs.flush();
    return bool(ClearRefs);
}

// One measurement: the best of three runs, started from the global pool as the installation does.
// Mode "memory" is one chunked scan with a pool of six threads, so that every worker holds its
// buffers at the same time; its figure is the peak resident size above the size before the scan.
int runChild(const QString& Mode, const QString& Directory)
{
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    if (Mode == "read-hash")
        return runReadAndHash(Directory);
    const bool Memory = Mode == "memory";
    const bool Changed = Mode == "scan-changed";
    if (Memory)
        QThreadPool::globalInstance()->setMaxThreadCount(TPackageScan::WorkerCount + 1);
    const QString Install = Directory + "/install";
    auto pHelper = std::make_shared<TLauncherFilesystemHelper>(Install);
    const TPackageConfigurationReader Configuration =
        readConfiguration(Directory, Mode == "scan-whole" ? "whole.json" : "chunked.json", Changed);
    std::size_t ChunkedFiles = 0;
    for (const TFileInPackage& Entry : Configuration.files())
        ChunkedFiles += Entry.m_ChunkIndices.size() >= 2 ? 1 : 0;
    if (!Configuration.isValid())
    {
        std::printf("configuration invalid: %s\n", qPrintable(Configuration.errorText()));
        return 1;
    }
    double Best = 1e30;
    double BestCpu = 1e30;
    qint64 Bytes = 0;
    long BaselineKiB = 0;
    if (Memory)
    {
        if (!resetPeakResidentSize())
            std::printf("cannot reset the peak resident size; the figure includes the start\n");
        BaselineKiB = statusKiB("VmRSS");
    }
    for (int Round = 0; Round < (Memory ? 1 : 3); ++Round)
    {
        const double CpuStart = cpuSeconds();
        TFileSize Done = 0;
        const TProgressCallback Progress = [&](TFileSize Processed, TFileSize) { Done = Processed; };
        const auto Start = std::chrono::steady_clock::now();
        QFuture<bool> Future = QtConcurrent::run(
            [&]
            {
                if (Mode == "verify")
                    return VerifyPackage(QDir(Install), pHelper, Configuration.files(), Progress);
                // Changed files keep their last piece in place and need all the others.
                return computeRequiredChanges(QDir(Install), pHelper, Configuration,
                                              TPackageConfigurationReader(), false, Progress)
                           .m_FilesToDownload.size() == (Changed ? ChunkedFiles : 0);
            });
        // As the installation's future watcher, this thread only looks: waiting on the future
        // would let it run the computation itself, beside the pool's threads.
        while (!Future.isFinished())
            QThread::msleep(1);
        const bool Correct = Future.result();
        Best = std::min(Best, secondsSince(Start));
        BestCpu = std::min(BestCpu, cpuSeconds() - CpuStart);
        Bytes = Done;
        if (!Correct)
        {
            std::printf("unexpected result of %s\n", qPrintable(Mode));
            return 1;
        }
    }
    rusage Usage{};
    getrusage(RUSAGE_SELF, &Usage);
    const long PeakKiB = Memory ? statusKiB("VmHWM") - BaselineKiB : Usage.ru_maxrss;
    std::printf("RESULT %lld %.6f %.6f %ld\n", static_cast<long long>(Bytes), Best, BestCpu, PeakKiB);
    return 0;
}

QByteArray loadAverage()
{
    QFile File("/proc/loadavg");
    return File.open(QIODevice::ReadOnly) ? File.readAll().trimmed() : QByteArray("unknown");
}

struct TReference
{
    // What openssl prints: bytes per second of both processes together.
    double m_Speed = 0;
    // The same bytes per CPU second of its processes, times two cores.
    double m_CpuSpeed = 0;
};

double childrenCpuSeconds()
{
    rusage Usage{};
    getrusage(RUSAGE_CHILDREN, &Usage);
    return double(Usage.ru_utime.tv_sec + Usage.ru_stime.tv_sec) +
           double(Usage.ru_utime.tv_usec + Usage.ru_stime.tv_usec) / 1e6;
}

// libcrypto's SHA-256 on two processes, as `openssl speed -multi 2` reports it.
TReference opensslTwoCores()
{
    constexpr double Seconds = 3;
    TReference Reference;
    const double CpuStart = childrenCpuSeconds();
    QProcess OpenSsl;
    OpenSsl.setProcessChannelMode(QProcess::MergedChannels);
    OpenSsl.start("openssl", {"speed", "-multi", "2", "-evp", "sha256", "-bytes", "16384", "-seconds", "3"});
    if (!OpenSsl.waitForFinished(120000))
        return Reference;
    const double Cpu = childrenCpuSeconds() - CpuStart;
    for (const QByteArray& Line : OpenSsl.readAll().split('\n'))
        if (Line.startsWith("sha256"))
        {
            const QByteArray Value = Line.simplified().split(' ').last();
            if (Value.endsWith('k'))
                Reference.m_Speed = Value.chopped(1).toDouble() * 1000.0;
        }
    // With -multi the figure is the bytes of both processes over the run's three seconds.
    if (Cpu > 0)
        Reference.m_CpuSpeed = 2.0 * Reference.m_Speed * Seconds / Cpu;
    return Reference;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication Application(argc, argv);
    const QStringList Arguments = Application.arguments();
    if (Arguments.size() == 4 && Arguments[1] == "--child")
        return runChild(Arguments[2], Arguments[3]);

    const QString Directory = Arguments.size() > 1 ? Arguments[1] : QStringLiteral("/work/bench-data/scan");
    if (!generate(Directory))
    {
        std::printf("cannot generate the installation in %s\n", qPrintable(Directory));
        return 1;
    }
    const auto WarmStart = std::chrono::steady_clock::now();
    const qint64 Total = warmPageCache(Directory);
    std::printf("installation: %.2f GiB in %d files, read into the page cache in %.1f s\n",
                double(Total) / (1024.0 * MiB), 6 + 32 + 64, secondsSince(WarmStart));
    std::printf("global pool: %d threads; six workers per computation\n",
                QThreadPool::globalInstance()->maxThreadCount());

    struct TMeasurement
    {
        const char* m_pMode;
        const char* m_pTitle;
        double m_Target;
    };
    const TMeasurement Measurements[] = {
        {"verify", "VerifyPackage, 4 GiB", 0.9},
        {"scan-chunked", "computeRequiredChanges, chunked files, no fast scan", 0.8},
        {"scan-changed", "the same, every piece changed (cut search)", 0},
        {"scan-whole", "computeRequiredChanges, whole files", 0.9},
        {"read-hash", "read + SHA-256 alone, 2 threads (no engine)", 0},
    };
    // The peak resident memory of a chunked scan with all six workers at once, above the
    // process's size before the scan.
    constexpr double MemoryTargetMiB = 64;
    // Both figures fall while other programs share the two cores. The second pair divides each
    // side's bytes by the CPU time it got (times two cores): that ratio holds under load, and on an
    // idle machine both ratios agree.
    std::printf("load average: %s\n", loadAverage().constData());
    std::printf("%-52s %8s %8s %6s %9s %6s %6s %9s\n", "figure (best of 3)", "GB/s", "openssl", "ratio",
                "CPU GB/s", "ratio", "target", "peak RSS");
    int Failures = 0;
    for (const TMeasurement& Measurement : Measurements)
    {
        const TReference Reference = opensslTwoCores();
        QProcess Child;
        Child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        Child.start(Application.applicationFilePath(), {"--child", Measurement.m_pMode, Directory});
        Child.waitForFinished(-1);
        const QByteArray Output = Child.readAllStandardOutput();
        const int At = Output.indexOf("RESULT ");
        if (At < 0 || Reference.m_Speed <= 0)
        {
            std::printf("%s: failed (%s)\n", Measurement.m_pTitle, Output.constData());
            ++Failures;
            continue;
        }
        const QList<QByteArray> Fields = Output.mid(At).trimmed().split(' ');
        const double Bytes = Fields[1].toDouble();
        const double Seconds = Fields[2].toDouble();
        const double CpuSeconds = Fields[3].toDouble();
        const double PeakMiB = Fields[4].toDouble() / 1024.0;
        const double Speed = Bytes / Seconds;
        const double CpuSpeed = 2.0 * Bytes / CpuSeconds;
        const double Ratio = Speed / Reference.m_Speed;
        const double CpuRatio = Reference.m_CpuSpeed > 0 ? CpuSpeed / Reference.m_CpuSpeed : 0;
        std::printf("%-52s %8.2f %8.2f %6.2f %9.2f %6.2f %6s %5.0f MiB%s\n", Measurement.m_pTitle,
                    Speed / 1e9, Reference.m_Speed / 1e9, Ratio, CpuSpeed / 1e9, CpuRatio,
                    Measurement.m_Target > 0 ? QByteArray::number(Measurement.m_Target, 'f', 2).constData() : "-",
                    PeakMiB, std::max(Ratio, CpuRatio) < Measurement.m_Target ? "  BELOW" : "");
        std::fflush(stdout);
    }
    {
        QProcess Child;
        Child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        Child.start(Application.applicationFilePath(), {"--child", "memory", Directory});
        Child.waitForFinished(-1);
        const QByteArray Output = Child.readAllStandardOutput();
        const int At = Output.indexOf("RESULT ");
        if (At < 0)
        {
            std::printf("memory of six workers: failed (%s)\n", Output.constData());
            ++Failures;
        }
        else
        {
            const QList<QByteArray> Fields = Output.mid(At).trimmed().split(' ');
            const double AboveMiB = Fields[4].toDouble() / 1024.0;
            std::printf("%-52s %5.0f MiB above baseline, target <= %.0f MiB%s\n",
                        "chunked scan, six workers at once, peak RSS", AboveMiB, MemoryTargetMiB,
                        AboveMiB > MemoryTargetMiB ? "  ABOVE" : "");
        }
    }
    std::printf("load average: %s\n", loadAverage().constData());
    return Failures ? 1 : 0;
}
