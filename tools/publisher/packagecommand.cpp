/*
 * Implements the package command: it declares the options, parses them with the shared
 * command-option helpers, copies the given values into TPackageOptions and runs TPackagePublisher.
 * The report is printed on Out as a few lines: what was published, the file and chunk counts, the
 * blobs stored and reused with their codec mix, the build's document entries, and the download
 * estimates for a new installation and for an update. Exit codes follow one rule: 0 after
 * publishing or showing help, 2 for misuse or a missing required option, 1 for a TPublishError.
 */
#include "publisher/packagecommand.h"

#include "publisher/commandoptions.h"
#include "publisher/packagepublisher.h"
#include "publisher/publisherror.h"

#include <QCommandLineParser>
#include <QTextStream>

namespace orvik::publisher
{

namespace
{

// Names must match exactly, in lower case. run never passes auto, and any other name throws, which
// ends the command with exit code 1.
shared::EPackedBlobCodec codecFromName(const QString& Name)
{
    using shared::EPackedBlobCodec;
    if (Name == QLatin1String("lzma"))
        return EPackedBlobCodec::Lzma;
    if (Name == QLatin1String("lzip"))
        return EPackedBlobCodec::Lzip;
    if (Name == QLatin1String("deflate"))
        return EPackedBlobCodec::Deflate;
    if (Name == QLatin1String("stored"))
        return EPackedBlobCodec::Stored;
    if (Name == QLatin1String("zpaq"))
        return EPackedBlobCodec::Zpaq;
    throw TPublishError(
        QStringLiteral("--codec: '%1' is not one of lzma, lzip, deflate, stored, zpaq").arg(Name));
}

// "codec mix: deflate 120 blobs, 1.2 GB; lzma 30 blobs, 200 MB; stored 4 blobs, 20 MB"
void printCodecMix(const TBlobWriter::TStatistics& Blobs, QTextStream& Out)
{
    // No codec line is printed when the writer recorded no blobs by codec.
    if (Blobs.m_BlobsByCodec.isEmpty())
        return;
    // The keys are the codec numbers the writer counts under. A number not in this map prints as
    // "codec N", for example "codec 7".
    static const QMap<int, QString> Names{{0, "stored"}, {3, "deflate"}, {4, "lzip"}, {5, "lzma"}, {6, "zpaq"}, {10, "lzma"}};
    QStringList Parts;
    // Packed bytes are looked up under the same codec key. A key absent from that map prints as
    // zero bytes, through value()'s default.
    for (auto It = Blobs.m_BlobsByCodec.constBegin(); It != Blobs.m_BlobsByCodec.constEnd(); ++It)
        Parts << QStringLiteral("%1 %2 blobs, %3")
                     .arg(Names.value(It.key(), QStringLiteral("codec %1").arg(It.key())))
                     .arg(It.value())
                     .arg(TCommandOptions::byteText(Blobs.m_PackedBytesByCodec.value(It.key())));
    Out << "codec mix: " << Parts.join(QStringLiteral("; ")) << '\n';
}

void printReport(const TPublishReport& Report, QTextStream& Out)
{
    const TPublishedBuild& Build = Report.m_Build;
    const TBuiltPackage& Package = Report.m_Package;
    // ", unchanged" is appended only when the publisher reports that the build was unchanged.
    Out << "published: " << Build.m_Package << ' ' << Build.m_Version << " (" << Build.m_Os << ' '
        << Build.m_Architecture << ')' << (Report.m_Unchanged ? ", unchanged" : "") << '\n';
    Out << "files: " << Package.m_Files << ", " << TCommandOptions::byteText(Package.m_Bytes) << "; "
        << Package.m_ChunkedFiles << " in " << Package.m_Chunks << " chunks\n";
    Out << "blobs stored: " << Package.m_Blobs.m_Written << ", "
        << TCommandOptions::byteText(Package.m_Blobs.m_WrittenPackedBytes) << "\n";
    printCodecMix(Package.m_Blobs, Out);
    Out << "blobs reused: " << Package.m_Blobs.m_Reused << ", "
        << TCommandOptions::byteText(Package.m_Blobs.m_ReusedPackedBytes) << "\n";
    Out << "package document: " << Build.m_PackageDocument << '\n';
    if (!Build.m_AssetDocument.isEmpty())
        Out << "asset document: " << Build.m_AssetDocument << '\n';
    Out << "new installation downloads: " << TCommandOptions::byteText(Report.m_InstallBytes) << " in "
        << Report.m_InstallBlobs << " blobs\n";
    // The update line takes one of three forms: no earlier version; an earlier version whose
    // estimate failed, with the reason; or the estimated bytes and blobs.
    if (Report.m_PreviousVersion.isEmpty())
        Out << "update downloads: no earlier version of this build\n";
    else if (!Report.m_PreviousProblem.isEmpty())
        Out << "update from " << Report.m_PreviousVersion << " downloads: unknown, "
            << Report.m_PreviousProblem << '\n';
    else
        Out << "update from " << Report.m_PreviousVersion
            << " downloads: " << TCommandOptions::byteText(Report.m_UpdateBytes) << " in "
            << Report.m_UpdateBlobs << " blobs\n";
}

} // namespace

int TPackageCommand::run(const QStringList& Arguments, QTextStream& Out, QTextStream& Err)
{
    // Probe and Force are declared without a value name and are only tested for presence. Every
    // other option takes a value.
    const QCommandLineOption Store = TCommandOptions::option(
        "store", "Store directory; created when it does not exist or is empty.", "dir");
    const QCommandLineOption Input =
        TCommandOptions::option("input", "Directory of the game files to publish.", "dir");
    const QCommandLineOption Name =
        TCommandOptions::option("name", "Package name (letters, digits, . _ +).", "name");
    const QCommandLineOption Version =
        TCommandOptions::option("version", "Package version; launchers compare it as text.", "version");
    const QCommandLineOption Os = TCommandOptions::option("os", "windows (default), macos or linux.", "os");
    const QCommandLineOption Architecture =
        TCommandOptions::option("architecture", "x86_64 (default) or i386.", "arch");
    const QCommandLineOption Executable = TCommandOptions::option(
        "executable", "The client executable, a path below the input directory.", "path");
    const QCommandLineOption Parameter = TCommandOptions::option(
        "parameter", "A start parameter of the client; repeat for more (--parameter=-x for dashes).", "arg");
    const QCommandLineOption Generation =
        TCommandOptions::option("generation", "first or second.", "generation");
    const QCommandLineOption Variant =
        TCommandOptions::option("variant", "regular, preview, beta or test.", "variant");
    const QCommandLineOption Assets = TCommandOptions::option(
        "assets", "Files matching this pattern go into an asset document (* ? [..] **); repeatable.", "glob");
    const QCommandLineOption AssetsVersion = TCommandOptions::option(
        "assets-version", "Version of the asset document (default: the package version).", "version");
    const QCommandLineOption Codec = TCommandOptions::option(
        "codec",
        "auto (default: per blob, deflate unless LZMA packs it --lzma-saving smaller), lzma, lzip, "
        "deflate, stored or zpaq; blobs that do not shrink are stored.",
        "codec");
    const QCommandLineOption LzmaSaving = TCommandOptions::option(
        "lzma-saving",
        "With --codec auto, the share of deflate's size (percent, default 10) LZMA must save for a "
        "blob to be packed with LZMA, whose unpacking is many times slower.",
        "percent");
    const QCommandLineOption Probe = TCommandOptions::option(
        "fast-incompressible",
        "Store chunks whose samples do not compress without packing them: much faster on "
        "compressed media, may miss repeats further apart than 32 KiB.");
    const QCommandLineOption Level =
        TCommandOptions::option("level", "Compression level 0-9 (default: 6, deflate 9).", "n");
    const QCommandLineOption Threshold = TCommandOptions::option(
        "chunk-threshold", "Files larger than this are cut into chunks (default 4M).", "bytes");
    const QCommandLineOption Threads =
        TCommandOptions::option("threads", "Packing threads (default: one per core).", "n");
    const QCommandLineOption Previous = TCommandOptions::option(
        "previous", "Version clients update from, for the estimate (default: the last published).",
        "version");
    const QCommandLineOption Force =
        TCommandOptions::option("force", "Replace a published build of the same version.");

    QCommandLineParser Parser;
    // The help lists options in the order they are added here, so --lzma-saving comes last even
    // though it is declared after --codec.
    Parser.addOptions({Store, Input, Name, Version, Os, Architecture, Executable, Parameter, Generation,
                       Variant, Assets, AssetsVersion, Codec, Probe, Level, Threshold, Threads, Previous,
                       Force, LzmaSaving});
    // parse shows the help or the usage itself. Only the Parsed outcome goes on to publishing.
    switch (
        TCommandOptions::parse(Parser, QStringLiteral("package"),
                               QStringLiteral("Publishes one build of a package: packs its files into the "
                                              "store's blobs and writes its package document (and asset "
                                              "document)."),
                               Arguments, Out, Err))
    {
    case TCommandOptions::EOutcome::HelpShown:
        return 0;
    case TCommandOptions::EOutcome::Misused:
        return 2;
    case TCommandOptions::EOutcome::Parsed:
        break;
    }
    // QCommandLineParser has no notion of required options, so these four are checked here. The
    // first one missing is reported, with exit code 2.
    for (const QCommandLineOption* pRequired : {&Store, &Input, &Name, &Version})
        if (!Parser.isSet(*pRequired))
        {
            Err << "vestra-publish package: --" << pRequired->names().first() << " is required\n"
                << "Try 'vestra-publish package --help'.\n";
            return 2;
        }

    try
    {
        TPackageOptions Options;
        Options.m_StorePath = Parser.value(Store);
        Options.m_InputDirectory = Parser.value(Input);
        Options.m_Name = Parser.value(Name);
        Options.m_Version = Parser.value(Version);
        Options.m_AssetVersion = Parser.value(AssetsVersion);
        // Os and architecture are overwritten only when given, so otherwise TPackageOptions'
        // defaults of windows and x86_64 stay.
        if (Parser.isSet(Os))
            Options.m_Os = Parser.value(Os);
        if (Parser.isSet(Architecture))
            Options.m_Architecture = Parser.value(Architecture);
        Options.m_Executable = Parser.value(Executable);
        Options.m_Parameters = Parser.values(Parameter);
        Options.m_Generation = Parser.value(Generation);
        Options.m_Variant = Parser.value(Variant);
        Options.m_AssetGlobs = Parser.values(Assets);
        // With auto or no --codec, m_ChooseCodec stays true and the writer picks a codec per blob.
        // Naming a codec turns the choice off, and build then never calls setCodecChoice, so
        // --lzma-saving has no effect.
        if (Parser.isSet(Codec) && Parser.value(Codec) != QLatin1String("auto"))
        {
            Options.m_Codec = codecFromName(Parser.value(Codec));
            Options.m_ChooseCodec = false;
        }
        // Accepted ranges: 0-100 percent for the saving, 0-9 for the level and 1-256 for threads.
        // When these are unset, the level stays -1 and the thread count stays
        // QThread::idealThreadCount().
        if (Parser.isSet(LzmaSaving))
            Options.m_LzmaSavingPercent =
                TCommandOptions::parseInteger(QStringLiteral("lzma-saving"), Parser.value(LzmaSaving), 0, 100);
        if (Parser.isSet(Level))
            Options.m_Level =
                TCommandOptions::parseInteger(QStringLiteral("level"), Parser.value(Level), 0, 9);
        // The threshold is read as a byte count, and build chunks only files strictly larger than
        // it.
        if (Parser.isSet(Threshold))
            Options.m_ChunkThreshold =
                TCommandOptions::parseByteCount(QStringLiteral("chunk-threshold"), Parser.value(Threshold));
        if (Parser.isSet(Threads))
            Options.m_Threads =
                TCommandOptions::parseInteger(QStringLiteral("threads"), Parser.value(Threads), 1, 256);
        // Presence alone sets these two flags.
        Options.m_ProbeIncompressible = Parser.isSet(Probe);
        Options.m_PreviousVersion = Parser.value(Previous);
        Options.m_Force = Parser.isSet(Force);

        // Publishing runs inside the try, so a TPublishError from it ends with its message on Err
        // and exit code 1.
        TPackagePublisher Publisher(Options);
        printReport(Publisher.publish(), Out);
        return 0;
    }
    catch (const TPublishError& Error)
    {
        Err << "vestra-publish package: " << Error.message() << '\n';
        return 1;
    }
}

} // namespace orvik::publisher
