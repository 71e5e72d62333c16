/*
 * Builds two deterministic, game-like file trees for two versions of a client, writes a tree to
 * disk and runs the publisher tool to package one version into a store. mixedData makes every
 * file's content from a seed, so each call with the same arguments yields the same bytes.
 * clientVersion2 starts from clientVersion1 and changes only a few entries, so the tests can
 * compare an update against a known set of differences. writeTree lays out one version as input
 * for publish, and packageDocumentName gives the name of the document publish leaves in the store.
 */
#include "e2estore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSysInfo>

#include <random>

namespace e2e
{

QByteArray mixedData(qint64 Size, quint64 Seed)
{
    // The standard fixes mt19937_64's output for a seed, so the same Seed always gives the same
    // content.
    std::mt19937_64 Random(Seed);
    QByteArray Data;
    Data.reserve(int(Size));
    static const QByteArray Words[] = {"terrain ", "texture ", "vertex ",     "shader ", "quest ", "dragon ",
                                       "sword ",   "castle ",  "npc_dialog ", "0.125 ",  "1024 ",  "\n"};
    while (Data.size() < Size)
    {
        // Each block is 64 KiB to just under 128 KiB, cut down to what is left: with Size 300 KiB
        // and 250 KiB written, the block is at most 50 KiB.
        const int Block = int(std::min<qint64>(Size - Data.size(), 65536 + qint64(Random() % 65536)));
        if (Random() % 2 == 0)
        {
            const int Start = Data.size();
            Data.resize(Start + Block);
            // Eight random bytes per step; the last step copies only what is left of the block,
            // e.g. 3 bytes for a block of 65539.
            for (int i = 0; i < Block; i += 8)
            {
                const quint64 Value = Random();
                memcpy(Data.data() + Start + i, &Value, size_t(std::min(8, Block - i)));
            }
        }
        else
        {
            const int End = Data.size() + Block;
            while (Data.size() < End)
                Data += Words[Random() % 12];
            // The last word may run past End; truncating cuts it so the block is exactly Block
            // bytes.
            Data.truncate(End);
        }
    }
    return Data;
}

TFiles clientVersion1()
{
    TFiles Files;
    Files.insert("Client.exe", mixedData(300 * 1024, 1));
    Files.insert("data/world.pak", mixedData(40 * 1024 * 1024, 2));
    Files.insert("data/sounds.pak", mixedData(10 * 1024 * 1024, 3));
    // Random bytes do not shrink: the publisher stores them as they are in their container.
    QByteArray Video(3 * 1024 * 1024, Qt::Uninitialized);
    std::mt19937_64 Random(4);
    // 3 MiB is a multiple of 8, so every eight-byte copy stays inside the array.
    for (int i = 0; i < Video.size(); i += 8)
    {
        const quint64 Value = Random();
        memcpy(Video.data() + i, &Value, 8);
    }
    Files.insert("data/video.bik", Video);
    // Names run from file00.txt to file11.txt; file03.txt, for example, holds 8500 bytes from seed
    // 103.
    for (int i = 0; i < 12; ++i)
        Files.insert(QString("data/text/file%1.txt").arg(i, 2, 10, QChar('0')),
                     mixedData(1000 + i * 2500, 100 + i));
    return Files;
}

TFiles clientVersion2()
{
    TFiles Files = clientVersion1();
    QByteArray& World = Files["data/world.pak"];
    const QByteArray Patch = mixedData(64 * 1024, 77);
    // The patch replaces as many bytes as it adds, so world.pak keeps its size and differs only in
    // the 64 KiB from 20 MiB on.
    World.replace(20 * 1024 * 1024, Patch.size(), Patch);
    Files["data/text/file03.txt"] = mixedData(7000, 999);
    Files.remove("data/text/file05.txt");
    Files.insert("data/text/new.txt", mixedData(3000, 1000));
    return Files;
}

bool writeTree(const QString& Directory, const TFiles& Files)
{
    // Returns false at the first file that cannot be opened or is written short; files before it
    // stay on disk.
    for (auto it = Files.begin(); it != Files.end(); ++it)
    {
        const QString Path = Directory + "/" + it.key();
        QDir().mkpath(QFileInfo(Path).absolutePath());
        QFile File(Path);
        if (!File.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            File.write(it.value()) != it.value().size())
            return false;
    }
    return true;
}

QString publisherExecutable()
{
#ifdef VESTRA_PUBLISH_EXECUTABLE
    return QStringLiteral(VESTRA_PUBLISH_EXECUTABLE);
#else
    return QString();
#endif
}

QString architecture()
{
    return QSysInfo::buildCpuArchitecture();
}

QString packageDocumentName(const QString& Version)
{
    // For Version "2" on an x86_64 build this gives "client-2-linux-x86_64.package.json".
    return QString("client-%1-linux-%2.package.json").arg(Version, architecture());
}

bool publish(const QString& Store, const QString& Input, const QString& Version, const QString& Codec,
             QString* pError)
{
    QProcess Publisher;
    // Merged channels make readAll return both stdout and stderr for the error text.
    Publisher.setProcessChannelMode(QProcess::MergedChannels);
    QStringList Arguments{"package",      "--store",      Store,        "--input",
                          Input,          "--name",       "client",     "--version",
                          Version,        "--os",         "linux",      "--architecture",
                          architecture(), "--executable", "Client.exe", "--codec",
                          Codec,          "--threads",    "2"};
    // Only lzma and zpaq get a --level; any other codec runs with the tool's default.
    if (Codec == QLatin1String("lzma"))
        Arguments << "--level"
                  << "0";
    if (Codec == QLatin1String("zpaq"))
        Arguments << "--level"
                  << "1";
    Publisher.start(publisherExecutable(), Arguments);
    // Waits up to ten minutes; a start failure, a crash or a non-zero exit all end up here.
    if (!Publisher.waitForFinished(600000) || Publisher.exitStatus() != QProcess::NormalExit ||
        Publisher.exitCode() != 0)
    {
        *pError = QString("vestra-publish failed: %1 %2")
                      .arg(Publisher.errorString(), QString::fromUtf8(Publisher.readAll()));
        return false;
    }
    return true;
}

} // namespace e2e
