// Driver of the installation benchmark (bench_install.sh runs it beside casync):
//
//   bench_install generate <dir> <MiB> <seed>      game-like files: a few large files of mixed
//                                                 data (text, random, zero runs) and many small ones
//   bench_install mutate <from> <to> <seed>        copies a tree and changes about 5% of its bytes
//                                                 the way a patch does: a region of one large file
//                                                 replaced, one appended to, one file added and
//                                                 some small files replaced
//   bench_install install <app dir> <store URL> <package document>
//                                                 installs or updates the package "client" with the
//                                                 real engine (TInstallationManager) into
//                                                 <app dir>/packages/client and prints installed
//                                                 bytes, seconds, MB/s and the peak resident memory
//   bench_install run <command> [args...]          runs a command and prints its wall time and the
//                                                 peak resident memory of its process tree
#include "launcher/engine/installationmanager.h"
#include "launcher/engine/launcherconfigurationreader.h"
#include "launcher/engine/launcherfilesystemhelper.h"
#include "launcher/engine/packagebuild.h"
#include "launcher/engine/packageinstallation.h"
#include "shared/packedblob.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSysInfo>
#include <QThread>
#include <QtConcurrent>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <atomic>
#include <random>

using namespace orvik::launcher;

namespace
{

// Blocks of 64 to 576 KiB: text that compresses well, random bytes that do not, and zero runs.
void fillMixed(QByteArray& Data, std::mt19937_64& Random)
{
    static const char* const Words[] = {"terrain ", "texture ", "vertex ",    "shader ", "quest ", "dragon ",
                                        "sword ",   "castle ",  "npc_dialog ", "0.125 ",  "1024 ",  "\n"};
    qint64 Position = 0;
    while (Position < Data.size())
    {
        const qint64 Block = std::min<qint64>(Data.size() - Position, 65536 + qint64(Random() % (512 * 1024)));
        char* p = Data.data() + Position;
        switch (Random() % 5)
        {
        case 0:
        case 1:
            for (qint64 i = 0; i < Block; i += 8)
            {
                const quint64 Value = Random();
                memcpy(p + i, &Value, size_t(std::min<qint64>(8, Block - i)));
            }
            break;
        case 2:
        case 3:
            for (qint64 i = 0; i < Block;)
            {
                const char* pWord = Words[Random() % 12];
                const qint64 Length = std::min<qint64>(qint64(strlen(pWord)), Block - i);
                memcpy(p + i, pWord, size_t(Length));
                i += Length;
            }
            break;
        default:
            memset(p, 0, size_t(Block));
        }
        Position += Block;
    }
}

bool writeFile(const QString& Path, const QByteArray& Data, bool Append = false)
{
    QDir().mkpath(QFileInfo(Path).absolutePath());
    QFile File(Path);
    return File.open(Append ? QIODevice::Append : (QIODevice::WriteOnly | QIODevice::Truncate)) &&
           File.write(Data) == Data.size();
}

QByteArray mixed(qint64 Size, std::mt19937_64& Random)
{
    QByteArray Data(int(Size), Qt::Uninitialized);
    fillMixed(Data, Random);
    return Data;
}

int generate(const QString& Directory, qint64 MiB, quint64 Seed)
{
    std::mt19937_64 Random(Seed);
    const qint64 Total = MiB << 20;
    // Seven eighths in large files of a sixteenth to about a sixth of the whole (128 to 340 MiB of
    // 2 GiB), the rest in small files of 4 to 124 KiB.
    qint64 Large = Total / 8 * 7;
    for (int i = 0; Large > 0; ++i)
    {
        const qint64 Size = std::min<qint64>(Large, Total / 16 + qint64(Random() % quint64(Total / 10)));
        if (!writeFile(QString("%1/data/archive%2.pak").arg(Directory).arg(i, 2, 10, QChar('0')), mixed(Size, Random)))
            return 1;
        Large -= Size;
    }
    qint64 Small = Total - Total / 8 * 7;
    for (int i = 0; Small > 0; ++i)
    {
        const qint64 Size = std::min<qint64>(Small, (4 + qint64(Random() % 121)) << 10);
        if (!writeFile(QString("%1/assets/%2/file%3.asset").arg(Directory).arg(i % 64).arg(i), mixed(Size, Random)))
            return 1;
        Small -= Size;
    }
    return writeFile(Directory + "/Client.exe", mixed(4 << 20, Random)) ? 0 : 1;
}

int mutate(const QString& From, const QString& To, quint64 Seed)
{
    if (QProcess::execute("cp", {"-a", From, To}) != 0)
        return 1;
    std::mt19937_64 Random(Seed);
    qint64 Total = 0;
    for (QDirIterator Sizes(To, QDir::Files, QDirIterator::Subdirectories); Sizes.hasNext();)
        Total += (Sizes.next(), Sizes.fileInfo().size());
    QStringList Archives = QDir(To + "/data").entryList({"archive*.pak"}, QDir::Files, QDir::Name);
    if (Archives.size() < 3)
        return 1;
    // 3% of the whole in one region in the middle of the second archive (64 MiB of 2 GiB).
    {
        QFile File(To + "/data/" + Archives[1]);
        if (!File.open(QIODevice::ReadWrite))
            return 1;
        File.seek(File.size() / 2);
        File.write(mixed(Total * 3 / 100, Random));
    }
    // 0.4% appended to the third, a new archive of 0.8%.
    writeFile(To + "/data/" + Archives[2], mixed(Total * 4 / 1000, Random), true);
    writeFile(To + "/data/patch01.pak", mixed(Total * 8 / 1000, Random));
    // One small file in twenty replaced.
    QDirIterator It(To + "/assets", QDir::Files, QDirIterator::Subdirectories);
    int Index = 0;
    while (It.hasNext())
    {
        const QString Path = It.next();
        if (Index++ % 20 == 0)
            writeFile(Path, mixed(QFileInfo(Path).size(), Random));
    }
    return 0;
}

// User and system time together: beside the wall time it tells a run held up by the processor
// from one waiting for the link.
double cpuSeconds(const struct rusage& Usage)
{
    return double(Usage.ru_utime.tv_sec + Usage.ru_stime.tv_sec) +
           double(Usage.ru_utime.tv_usec + Usage.ru_stime.tv_usec) / 1e6;
}

qint64 peakResidentBytes()
{
    QFile Status("/proc/self/status");
    Status.open(QIODevice::ReadOnly);
    for (const QByteArray& Line : Status.readAll().split('\n'))
        if (Line.startsWith("VmHWM:"))
            return Line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    return -1;
}

int install(const QString& AppDirectory, const QUrl& StoreUrl, const QString& DocumentPath)
{
    QDir().mkpath(AppDirectory);
    QFile Settings(AppDirectory + "/launchersettings.ini");
    if (!Settings.exists())
    {
        Settings.open(QIODevice::WriteOnly);
        Settings.write("[DIRECTORIES]\npackages=packages\nsettingsTarget=Settings\n[FILES]\npackageFile=package.json\n"
                       "partialPackageFile=partial-package.json\nassetFile=assets.json\n"
                       "accountGroupFile=accountgroup.json\n");
        Settings.close();
    }
    auto pHelper = std::make_shared<TLauncherFilesystemHelper>(AppDirectory);
    const QJsonObject Client{{"name", "client"},
                             {"directoryname", "client"},
                             {"builds", QJsonArray{QJsonObject{{"os", "linux"},
                                                               {"architecture", QSysInfo::buildCpuArchitecture()},
                                                               {"url", StoreUrl.toString() + "unused.json"}}}}};
    auto pMain = std::make_shared<TLauncherConfigurationReader>(
        QJsonDocument(QJsonObject{{"packages", QJsonArray{Client}}}).toJson(), StoreUrl);
    QFile Document(DocumentPath);
    if (!Document.open(QIODevice::ReadOnly))
        return 1;
    const TPackageConfigurationReader Configuration(Document.readAll(), QByteArray(), StoreUrl, StoreUrl);
    if (!Configuration.isValid())
    {
        fprintf(stderr, "invalid package document: %s\n", qPrintable(Configuration.errorText()));
        return 1;
    }
    const std::shared_ptr<TPackage> pPackage = pMain->clientPackages().front();
    pPackage->buildForThisPlatform()->setPackageConfiguration(Configuration);
    qint64 InstalledBytes = 0;
    for (const TFileInPackage& File : Configuration.files())
        InstalledBytes += qint64(File.m_UnpackedSize);

    TInstallationManager Manager(pMain, pHelper);
    bool Success = false;
    int Reason = 0;
    QObject::connect(&Manager, &TInstallationManager::installationOrUpdateFinished,
                     [&](const TPackageInstallation& Installation)
                     {
                         Success = Installation.success();
                         Reason = int(Installation.finishReason());
                     });
    QObject::connect(&Manager, &TInstallationManager::allStartedUpdatesFinished, QCoreApplication::instance(),
                     &QCoreApplication::quit, Qt::QueuedConnection);
    QElapsedTimer Timer;
    Timer.start();
    Manager.installOrUpdatePackage(pPackage);
    QCoreApplication::exec();
    const double Seconds = double(Timer.nsecsElapsed()) / 1e9;
    struct rusage Usage;
    getrusage(RUSAGE_SELF, &Usage);
    printf("installed_bytes %lld seconds %.2f mb_per_s %.1f peak_rss_mib %.0f success %d reason %d cpu_s %.2f\n",
           InstalledBytes, Seconds, double(InstalledBytes) / 1e6 / Seconds,
           double(peakResidentBytes()) / 1048576.0, Success ? 1 : 0, Reason, cpuSeconds(Usage));
    return Success ? 0 : 2;
}

int run(const QStringList& Command)
{
    QElapsedTimer Timer;
    Timer.start();
    const pid_t Child = fork();
    if (Child == 0)
    {
        std::vector<QByteArray> Arguments;
        for (const QString& Argument : Command)
            Arguments.push_back(Argument.toLocal8Bit());
        std::vector<char*> Pointers;
        for (QByteArray& Argument : Arguments)
            Pointers.push_back(Argument.data());
        Pointers.push_back(nullptr);
        execvp(Pointers[0], Pointers.data());
        _exit(127);
    }
    int Status = 0;
    waitpid(Child, &Status, 0);
    const double Seconds = double(Timer.nsecsElapsed()) / 1e9;
    struct rusage Usage;
    getrusage(RUSAGE_CHILDREN, &Usage);
    printf("seconds %.2f peak_rss_mib %.0f exit %d cpu_s %.2f\n", Seconds, double(Usage.ru_maxrss) / 1024.0,
           WIFEXITED(Status) ? WEXITSTATUS(Status) : -1, cpuSeconds(Usage));
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : 1;
}

// The decode limit of a link benchmark: every blob below a store's blobs/ decoded by the engine's
// own decoder on every core, from memory, no network and no disk writes.
int decode(const QString& BlobDirectory)
{
    QStringList Paths;
    QDirIterator It(BlobDirectory, QDir::Files, QDirIterator::Subdirectories);
    while (It.hasNext())
        Paths << It.next();
    std::vector<QByteArray> Blobs;
    qint64 PackedBytes = 0;
    for (const QString& Path : Paths)
    {
        QFile File(Path);
        if (!File.open(QIODevice::ReadOnly))
            return 1;
        Blobs.push_back(File.readAll());
        PackedBytes += Blobs.back().size();
    }
    std::atomic<qint64> UnpackedBytes{0};
    QElapsedTimer Timer;
    Timer.start();
    QtConcurrent::blockingMap(Blobs, [&](const QByteArray& Blob)
                              { UnpackedBytes += shared::decodePackedBlob(Blob).size(); });
    const double Seconds = double(Timer.nsecsElapsed()) / 1e9;
    printf("blobs %zu packed_bytes %lld unpacked_bytes %lld seconds %.2f mb_per_s %.1f threads %d\n", Blobs.size(),
           PackedBytes, qint64(UnpackedBytes), Seconds, double(UnpackedBytes) / 1e6 / Seconds,
           QThread::idealThreadCount());
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication Application(argc, argv);
    const QStringList Arguments = QCoreApplication::arguments().mid(1);
    const QString Command = Arguments.value(0);
    if (Command == "generate" && Arguments.size() == 4)
        return generate(Arguments[1], Arguments[2].toLongLong(), Arguments[3].toULongLong());
    if (Command == "mutate" && Arguments.size() == 4)
        return mutate(Arguments[1], Arguments[2], Arguments[3].toULongLong());
    if (Command == "install" && Arguments.size() == 4)
        return install(Arguments[1], QUrl(Arguments[2]), Arguments[3]);
    if (Command == "decode" && Arguments.size() == 2)
        return decode(Arguments[1]);
    if (Command == "run" && Arguments.size() >= 2)
        return run(Arguments.mid(1));
    fprintf(stderr, "usage: bench_install generate|mutate|install|decode|run ... (see the source)\n");
    return 64;
}
