// Speed of the chunk writer on a 256 MiB file of 8 MiB chunks (the chunker's average size), side
// by side, in one run, with tools that write or hash the same bytes:
//   writer, chunks in order, one thread                      vs  dd bs=8M of the same bytes
//   writer, chunks shuffled, saved 4 at a time on the pool    (early chunks wait in memory)
//   writer, chunks reversed, at most 4 + 1 kept in memory     (the rest wait in temporary files)
//   hash check + writer, shuffled, 4 at a time                vs  sha256sum of the file
//   one sequential unbuffered write of the whole file, for scale
// Figures are MiB/s of file content, best of several runs by wall time. Files go to the page cache
// like a download's would; each run starts from an empty directory.
//
// Usage: bench_chunkwriting [MiB] [runs]   (default 256 MiB, 3 runs)
#include "launcher/engine/chunkplan.h"
#include "launcher/engine/chunkwriter.h"
#include "launcher/engine/filetodownload.h"
#include "launcher/engine/launcherfilesystemhelper.h"
#include "launcher/engine/pendingchunkstore.h"
#include "shared/sha256.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtConcurrent>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <random>

using namespace orvik::launcher;

namespace
{

constexpr int ChunkSize = 8 * 1024 * 1024;

QByteArray randomBytes(int Size, quint64 Seed)
{
    QByteArray Data(Size, Qt::Uninitialized);
    quint64 State = Seed * 0x9E3779B97F4A7C15ull + 1;
    for (int i = 0; i + 8 <= Size; i += 8)
    {
        State ^= State << 13;
        State ^= State >> 7;
        State ^= State << 17;
        std::memcpy(Data.data() + i, &State, 8);
    }
    return Data;
}

struct TBench
{
    QList<QByteArray> Chunks;
    std::map<QByteArray, QByteArray> ByHash;
    TFileToDownload File;

    explicit TBench(int MiB)
    {
        File.m_LocalFile = QStringLiteral("data/big.pak");
        for (int i = 0; i < MiB / 8; ++i)
        {
            Chunks.append(randomBytes(ChunkSize, quint64(i) + 1));
            TPackedBlobInfo Blob;
            Blob.m_UnpackedHash = shared::TSha256::hash(Chunks.back());
            Blob.m_UnpackedSize = ChunkSize;
            Blob.m_Url = QUrl(QStringLiteral("http://cdn.test/%1").arg(i));
            ByHash[Blob.m_UnpackedHash] = Chunks.back();
            File.m_Chunks.push_back(Blob);
            File.m_NeededChunkIndices.push_back(i);
            File.m_UnpackedSize += ChunkSize;
        }
    }
    qint64 bytes() const { return qint64(Chunks.size()) * ChunkSize; }
};

enum class EOrder
{
    InOrder,
    Shuffled,
    Reversed,
};

// One writer run into a fresh directory; returns seconds.
double runWriter(const TBench& Bench, EOrder Order, int Parallel, int MaxCachedChunks, bool Verify)
{
    QTemporaryDir AppDir, Target;
    auto pHelper = std::make_shared<TLauncherFilesystemHelper>(AppDir.path());
    auto pStore = std::make_shared<TPendingChunkStore>();
    TChunkWriter Writer(pHelper, pStore);
    Writer.setTargetDirectory(QDir(Target.path()));
    Writer.setMaxCachedChunks(MaxCachedChunks);
    TChunkPlan Plan = TChunkPlan::build({Bench.File}, *pStore);

    std::vector<const TChunkToDownload*> Chunks;
    for (const TChunkToDownload& Chunk : Plan.m_Chunks)
        Chunks.push_back(&Chunk);
    if (Order == EOrder::Shuffled)
        std::shuffle(Chunks.begin(), Chunks.end(), std::mt19937(7));
    else if (Order == EOrder::Reversed)
        std::reverse(Chunks.begin(), Chunks.end());

    const auto Save = [&](const TChunkToDownload* pChunk)
    {
        const QByteArray& Data = Bench.ByHash.at(pChunk->m_UnpackedHash);
        if (Verify && shared::TSha256::hash(Data) != pChunk->m_UnpackedHash)
            qFatal("hash mismatch");
        Writer.saveDownloadedData(*pChunk, Data, [](const QUrl&, qint64) {});
    };

    QElapsedTimer Timer;
    Timer.start();
    if (Parallel <= 1)
    {
        for (const TChunkToDownload* pChunk : Chunks)
            Save(pChunk);
    }
    else
    {
        // As the downloader's pool does: a bounded number of chunks in processing at once.
        QThreadPool::globalInstance()->setMaxThreadCount(std::max(Parallel, QThread::idealThreadCount()));
        QList<QFuture<void>> Running;
        for (const TChunkToDownload* pChunk : Chunks)
        {
            if (Running.size() >= Parallel)
            {
                Running.front().waitForFinished();
                Running.removeFirst();
            }
            Running.append(QtConcurrent::run([&, pChunk] { Save(pChunk); }));
        }
        for (QFuture<void>& Future : Running)
            Future.waitForFinished();
    }
    const double Seconds = double(Timer.nsecsElapsed()) / 1e9;
    if (!Plan.m_Files.front()->isComplete())
        qFatal("file not complete");
    return Seconds;
}

double runPlainWrite(const TBench& Bench)
{
    QTemporaryDir Target;
    QElapsedTimer Timer;
    Timer.start();
    QFile File(Target.filePath(QStringLiteral("big.pak")));
    if (!File.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        qFatal("cannot open");
    for (const QByteArray& Chunk : Bench.Chunks)
        if (File.write(Chunk) != Chunk.size())
            qFatal("short write");
    File.close();
    return double(Timer.nsecsElapsed()) / 1e9;
}

// Runs a tool on a source file holding the bytes; returns seconds, or -1 when it is missing.
double runTool(const QString& Program, const QStringList& Arguments)
{
    QElapsedTimer Timer;
    Timer.start();
    QProcess Process;
    Process.setStandardOutputFile(QProcess::nullDevice());
    Process.setStandardErrorFile(QProcess::nullDevice());
    Process.start(Program, Arguments);
    if (!Process.waitForFinished(-1) || Process.exitStatus() != QProcess::NormalExit ||
        Process.exitCode() != 0)
        return -1;
    return double(Timer.nsecsElapsed()) / 1e9;
}

double best(int Runs, const std::function<double()>& Run)
{
    double Best = -1;
    for (int i = 0; i < Runs; ++i)
    {
        const double Seconds = Run();
        if (Seconds >= 0 && (Best < 0 || Seconds < Best))
            Best = Seconds;
    }
    return Best;
}

void print(const char* pName, qint64 Bytes, double Seconds)
{
    if (Seconds < 0)
        std::printf("%-58s %10s\n", pName, "n/a");
    else
        std::printf("%-58s %10.0f MiB/s\n", pName, double(Bytes) / (1024.0 * 1024.0) / Seconds);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication Application(argc, argv);
    qInstallMessageHandler(
        [](QtMsgType Type, const QMessageLogContext&, const QString& Message)
        {
            if (Type >= QtWarningMsg)
                std::fprintf(stderr, "%s\n", qPrintable(Message));
        });
    const int MiB = argc > 1 ? std::max(8, std::atoi(argv[1])) : 256;
    const int Runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const TBench Bench(MiB);
    std::printf("chunk writing: %d MiB in %d chunks of 8 MiB, best of %d runs\n", MiB,
                int(Bench.Chunks.size()), Runs);

    QTemporaryDir SourceDir;
    const QString Source = SourceDir.filePath(QStringLiteral("source.pak"));
    {
        QFile File(Source);
        File.open(QIODevice::WriteOnly);
        for (const QByteArray& Chunk : Bench.Chunks)
            File.write(Chunk);
    }

    print("writer, in order, 1 thread", Bench.bytes(),
          best(Runs, [&] { return runWriter(Bench, EOrder::InOrder, 1, 100, false); }));
    print("dd bs=8M (reference)", Bench.bytes(),
          best(Runs,
               [&]
               {
                   QTemporaryDir Target;
                   return runTool(QStringLiteral("dd"), {"if=" + Source, "of=" + Target.filePath("big.pak"),
                                                         QStringLiteral("bs=8M")});
               }));
    print("plain sequential write, in process (scale)", Bench.bytes(),
          best(Runs, [&] { return runPlainWrite(Bench); }));
    print("writer, shuffled, 4 at once, all early chunks in memory", Bench.bytes(),
          best(Runs, [&] { return runWriter(Bench, EOrder::Shuffled, 4, 100, false); }));
    print("writer, reversed, 4 + 1 in memory, rest in temporary files", Bench.bytes(),
          best(Runs, [&] { return runWriter(Bench, EOrder::Reversed, 1, 4, false); }));
    print("hash check + writer, shuffled, 4 at once", Bench.bytes(),
          best(Runs, [&] { return runWriter(Bench, EOrder::Shuffled, 4, 100, true); }));
    print("sha256sum (reference, hash only)", Bench.bytes(),
          best(Runs, [&] { return runTool(QStringLiteral("sha256sum"), {Source}); }));
    return 0;
}
