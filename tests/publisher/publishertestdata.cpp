/*
 * Provides the fixtures shared by the publisher tests. makeContent produces repeatable file
 * content, and writeFile and fastOptions set up an input tree and packaging options. readBuild
 * loads a published build's documents through the launcher's reader, and checkBlob checks one
 * stored blob against its listed sizes and hashes. runTool runs the command-line tool as a child
 * process and returns its exit code and output. The functions share no state, and each call opens
 * and closes its own files.
 */
#include "publishertestdata.h"

#include "shared/decompressionerror.h"
#include "shared/packedblob.h"
#include "shared/sha256.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace publishertest
{

// The same Seed, Size and Text always give the same bytes. One generator draw per block decides
// between text and noise, and further draws fill the block.
QByteArray makeContent(quint64 Seed, int Size, double Text)
{
    static const char* const Words[] = {"vestra ",  "online ", "dragon ", "quest ", "sword ", "map ",
                                        "texture ", "sound ",  "the ",    "of ",    "\n",     "player "};
    QByteArray Data(Size, Qt::Uninitialized);
    // Seed 0 starts the state at 1 rather than 0, which the shift-and-xor steps below would keep
    // at 0 forever.
    quint64 State = Seed * 0x9E3779B97F4A7C15ull + 1;
    // Each call is one xorshift step on State, which persists between calls through the reference
    // capture.
    const auto Next = [&State]
    {
        State ^= State << 13;
        State ^= State >> 7;
        State ^= State << 17;
        return State;
    };
    constexpr int Block = 64 * KiB;
    // A 3 KiB request is a single block with one text-or-noise draw, while 24 MiB is 384 blocks of
    // 64 KiB.
    for (int Start = 0; Start < Size; Start += Block)
    {
        const int End = std::min(Size, Start + Block);
        // The draw lies in 0..999, so Text 0 never gives text and Text 1 always does. With Text
        // 0.5, a block is text when the draw is below 500.
        if (double(Next() % 1000) < Text * 1000)
        {
            int i = Start;
            // Each pass picks a random word and copies it until the word or the block ends, so the
            // last word of a block may be cut short.
            while (i < End)
                for (const char* p = Words[Next() % 12]; *p && i < End; ++p)
                    Data[i++] = *p;
        }
        else
            for (int i = Start; i < End; ++i)
                Data[i] = char(Next() >> 56);
    }
    return Data;
}

void writeFile(const QString& Directory, const QString& LocalFile, const QByteArray& Data)
{
    const QString Path = Directory + QLatin1Char('/') + LocalFile;
    // mkpath creates every missing parent of the file and also succeeds when they already exist.
    QDir().mkpath(QFileInfo(Path).absolutePath());
    QFile File(Path);
    // Failing to open the file or a short write stops the whole test process through qFatal,
    // because no error is returned to the caller.
    if (!File.open(QIODevice::WriteOnly) || File.write(Data) != Data.size())
        qFatal("cannot write %s", qPrintable(Path));
}

orvik::publisher::TPackageOptions fastOptions(const QString& Store, const QString& Input, const QString& Name,
                                              const QString& Version)
{
    orvik::publisher::TPackageOptions Options;
    Options.m_StorePath = Store;
    Options.m_InputDirectory = Input;
    Options.m_Name = Name;
    Options.m_Version = Version;
    Options.m_Os = QStringLiteral("linux");
    Options.m_Codec = shared::EPackedBlobCodec::Deflate;
    Options.m_Level = 1;
    // With m_ChooseCodec off, the codec set in m_Codec is the one used for packing.
    // codecsAndIncompressibleContent relies on this when it overrides m_Codec.
    Options.m_ChooseCodec = false;
    return Options;
}

orvik::launcher::TPackageConfigurationReader readBuild(const QString& Store,
                                                       const orvik::publisher::TPublishedBuild& Build)
{
    const auto Read = [&](const QString& Name)
    {
        // A build without one of its documents yields an empty byte array, and so does a missing
        // or unreadable file. Either way, the reader is left to report the problem.
        if (Name.isEmpty())
            return QByteArray();
        QFile File(Store + QLatin1Char('/') + Name);
        return File.open(QIODevice::ReadOnly) ? File.readAll() : QByteArray();
    };
    // The trailing slash makes the store directory the base for resolving relative blob names;
    // without it, URL resolution would replace the last path segment. The same base serves both
    // documents.
    const QUrl Base = QUrl::fromLocalFile(QDir(Store).absolutePath() + QLatin1Char('/'));
    return orvik::launcher::TPackageConfigurationReader(Read(Build.m_PackageDocument),
                                                        Read(Build.m_AssetDocument), Base, Base);
}

QString checkBlob(const orvik::launcher::TPackedBlobInfo& Blob)
{
    QFile File(Blob.m_Url.toLocalFile());
    // A URL that is not a local file is refused no matter what the open attempt did.
    if (!Blob.m_Url.isLocalFile() || !File.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot open %1").arg(Blob.m_Url.toString());
    const QByteArray Packed = File.readAll();
    // The packed bytes are checked first, so a file cut short or altered is reported here before
    // any decoding is tried.
    if (quint64(Packed.size()) != Blob.m_PackedSize || sha256(Packed) != Blob.m_PackedHash)
        return QStringLiteral("%1: packed size or hash differs").arg(Blob.m_Url.toString());
    // When m_Unpack is false the file is published as it is, so its unpacked size and hash must
    // equal the packed ones.
    QByteArray Unpacked = Packed;
    if (Blob.m_Unpack)
    {
        if (!shared::isPackedBlob(Packed))
            return QStringLiteral("%1: not a packed blob").arg(Blob.m_Url.toString());
        try
        {
            // Only TDecompressionError becomes a message; any other exception passes out of this
            // function.
            Unpacked = shared::decodePackedBlob(Packed);
        }
        catch (const shared::TDecompressionError&)
        {
            return QStringLiteral("%1: does not decode").arg(Blob.m_Url.toString());
        }
    }
    if (quint64(Unpacked.size()) != Blob.m_UnpackedSize || sha256(Unpacked) != Blob.m_UnpackedHash)
        return QStringLiteral("%1: unpacked size or hash differs").arg(Blob.m_Url.toString());
    return QString();
}

QByteArray sha256(const QByteArray& Data)
{
    return shared::TSha256::hash(Data);
}

int runTool(const QStringList& Arguments, QString* pOut, QString* pErr)
{
    QProcess Process;
    Process.start(QStringLiteral(VESTRA_PUBLISH_EXECUTABLE), Arguments);
    // A run that lasts longer than 120 seconds returns -1 without reading any output.
    if (!Process.waitForFinished(120000))
        return -1;
    if (pOut)
        *pOut = QString::fromUtf8(Process.readAllStandardOutput());
    if (pErr)
        *pErr = QString::fromUtf8(Process.readAllStandardError());
    // A crash also returns -1, so the caller cannot tell a crash from a timeout.
    return Process.exitStatus() == QProcess::NormalExit ? Process.exitCode() : -1;
}

} // namespace publishertest
