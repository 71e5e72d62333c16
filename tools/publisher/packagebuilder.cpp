/*
 * Builds one package from an input directory. Each file is read, hashed and handed to the blob
 * writer, either whole or, above the chunk threshold, as content-defined pieces. After the writer
 * has finished, each distinct chunk hash gets an index, the file entries are assembled, and the
 * package document and the optional asset document are written. The documents are then parsed back
 * with the launcher's reader, and the build is rejected unless they are valid and list as many
 * files as were read. TReadFile records carry each file's results from the reading pass to the
 * listing passes.
 */
#include "publisher/packagebuilder.h"

#include "launcher/engine/contentdefinedchunker.h"
#include "publisher/inputdirectory.h"
#include "publisher/packagedocumentwriter.h"
#include "publisher/pathglob.h"
#include "publisher/publisherror.h"
#include "publisher/publisherstore.h"
#include "shared/sha256.h"

#include <QFile>
#include <QHash>

#include <vector>

namespace orvik::publisher
{

using launcher::TFileInPackage;
using launcher::TFileInPackageVector;
using launcher::TPackedBlobInfo;

namespace
{

// One file as read: its content's hash and the hashes of its pieces when it was cut.
struct TReadFile
{
    // Points into the TInputDirectory that build() owns, which outlives every TReadFile.
    const TInputDirectory::TFile* m_pInput = nullptr;
    bool m_Asset = false;
    quint64 m_Size = 0;
    QByteArray m_Hash;
    std::vector<QByteArray> m_PieceHashes; // two or more when the file is published in chunks
};

// Both the open and the read are checked, and either failure becomes a TPublishError naming the
// path and Qt's error text.
QByteArray readWholeFile(const QString& Path)
{
    QFile File(Path);
    if (!File.open(QIODevice::ReadOnly))
        throw TPublishError(QStringLiteral("cannot read '%1': %2").arg(Path, File.errorString()));
    QByteArray Data = File.readAll();
    if (File.error() != QFileDevice::NoError)
        throw TPublishError(QStringLiteral("cannot read '%1': %2").arg(Path, File.errorString()));
    return Data;
}

// Gives each piece to the writer under its own hash and also folds it into the whole-file hash, so
// one pass over the file yields its size, hash and piece list.
void readInChunks(const launcher::TContentDefinedChunker& Chunker, TBlobWriter& Writer, TReadFile& File)
{
    shared::TSha256 FileHash;
    bool Opened = false;
    try
    {
        // The chunker returns false when it cannot open the file. The pieces arrive in file order,
        // which keeps FileHash equal to the hash of the whole content.
        Opened = Chunker.splitIntoContentChunks(
            File.m_pInput->m_AbsolutePath,
            [&](const char* pPiece, std::size_t Length)
            {
                const QByteArray Hash = shared::TSha256::hash(pPiece, Length);
                FileHash.addData(pPiece, Length);
                File.m_Size += Length;
                File.m_PieceHashes.push_back(Hash);
                // The bytes are passed as a function that returns a copy of the piece, so they are
                // copied only if the writer calls it.
                Writer.provide(Hash, Length, [&] { return QByteArray(pPiece, int(Length)); });
            });
    }
    catch (const TPublishError&)
    {
        // A TPublishError passes through unchanged, and any other std::exception is rewrapped, so
        // callers only need to catch TPublishError.
        throw;
    }
    catch (const std::exception& Error)
    {
        throw TPublishError(QString::fromUtf8(Error.what()));
    }
    if (!Opened)
    {
        // The file is opened again only to get Qt's error text for the message.
        QFile Probe(File.m_pInput->m_AbsolutePath);
        Probe.open(QIODevice::ReadOnly);
        throw TPublishError(
            QStringLiteral("cannot read '%1': %2").arg(File.m_pInput->m_AbsolutePath, Probe.errorString()));
    }
    File.m_Hash = FileHash.result();
    // A file the chunker leaves whole is published as a whole file: the launcher downloads the
    // blob of an entry with fewer than two chunks.
    if (File.m_PieceHashes.size() < 2)
        File.m_PieceHashes.clear();
}

} // namespace

TPackageBuilder::TPackageBuilder(const TPackageOptions& Options, const TPublisherStore& Store)
    : m_Options(Options), m_Store(Store)
{
}

TBuiltPackage TPackageBuilder::build()
{
    // Every target other than linux, in any letter case, counts as case-insensitive. For example,
    // windows and macos both turn paths that differ only in case into an error.
    const bool CaseInsensitiveTarget =
        m_Options.m_Os.compare(QLatin1String("linux"), Qt::CaseInsensitive) != 0;
    const TInputDirectory Input(m_Options.m_InputDirectory, CaseInsensitiveTarget);
    // A named executable must be one of the listed files. An empty name skips the check.
    if (!m_Options.m_Executable.isEmpty() && !Input.find(m_Options.m_Executable))
        throw TPublishError(QStringLiteral("the executable '%1' is not a file of '%2'")
                                .arg(m_Options.m_Executable, Input.path()));
    std::vector<TPathGlob> AssetGlobs;
    for (const QString& Pattern : m_Options.m_AssetGlobs)
        AssetGlobs.emplace_back(Pattern);

    const launcher::TContentDefinedChunker Chunker;
    TBlobWriter Writer(m_Store, m_Options.m_Codec, m_Options.m_Level, m_Options.m_Threads,
                       m_Options.m_ProbeIncompressible);
    if (m_Options.m_ChooseCodec)
        Writer.setCodecChoice(m_Options.m_LzmaSavingPercent);
    std::vector<TReadFile> Files;
    Files.reserve(Input.files().size());
    for (const TInputDirectory::TFile& InputFile : Input.files())
    {
        TReadFile File;
        File.m_pInput = &InputFile;
        for (const TPathGlob& Glob : AssetGlobs)
            File.m_Asset = File.m_Asset || Glob.matches(InputFile.m_LocalFile);
        QByteArray Data;
        // The comparison is strict. With a threshold of 1000, a 1000-byte file is read whole and a
        // 1001-byte file is chunked.
        if (InputFile.m_Size > m_Options.m_ChunkThreshold)
            readInChunks(Chunker, Writer, File);
        else
        {
            Data = readWholeFile(InputFile.m_AbsolutePath);
            File.m_Size = quint64(Data.size());
            File.m_Hash = shared::TSha256::hash(Data);
        }
        // A whole file's blob is its content. A file the chunker left in one piece has already
        // provided it under the same hash; the read below is only a fall-back.
        if (File.m_PieceHashes.empty())
            Writer.provide(File.m_Hash, File.m_Size,
                           [&] { return Data.isNull() ? readWholeFile(InputFile.m_AbsolutePath) : Data; });
        Files.push_back(std::move(File));
    }
    // Every Writer.blob lookup below comes after this wait.
    Writer.waitForDone();

    // Each distinct chunk is listed once: those of package files in the package document, those
    // only asset files use in the asset document, whose indices continue the package's.
    QHash<QByteArray, qint32> ChunkIndices;
    std::vector<TPackedBlobInfo> PackageChunks, AssetChunks;
    for (const bool Asset : {false, true})
        for (const TReadFile& File : Files)
            if (File.m_Asset == Asset)
                for (const QByteArray& Hash : File.m_PieceHashes)
                    if (!ChunkIndices.contains(Hash))
                    {
                        // Example: a package file with pieces A and B and an asset file with
                        // pieces B and C give A index 0, B index 1 and C index 2. B stays in the
                        // package list, so the asset document lists only C, as index 2.
                        ChunkIndices.insert(Hash, qint32(PackageChunks.size() + AssetChunks.size()));
                        (Asset ? AssetChunks : PackageChunks).push_back(Writer.blob(Hash));
                    }

    TBuiltPackage Built;
    TFileInPackageVector PackageFiles, AssetFiles;
    for (const TReadFile& File : Files)
    {
        TFileInPackage Entry;
        Entry.m_LocalFile = File.m_pInput->m_LocalFile;
        Entry.m_UnpackedSize = File.m_Size;
        Entry.m_UnpackedHash = File.m_Hash;
        // A file is marked executable when its owner may execute it or when it is the executable
        // named in the options.
        Entry.m_Executable = File.m_pInput->m_Executable || Entry.m_LocalFile == m_Options.m_Executable;
        for (const QByteArray& Hash : File.m_PieceHashes)
            Entry.m_ChunkIndices.push_back(ChunkIndices.value(Hash));
        // Whole files carry their own blob. Chunked files carry only chunk indices and are counted
        // as chunked.
        if (File.m_PieceHashes.empty())
            Entry.m_Blob = Writer.blob(File.m_Hash);
        else
            ++Built.m_ChunkedFiles;
        ++Built.m_Files;
        Built.m_Bytes += File.m_Size;
        (File.m_Asset ? AssetFiles : PackageFiles).push_back(std::move(Entry));
    }
    // This count covers the distinct chunks of both documents together.
    Built.m_Chunks = int(ChunkIndices.size());
    Built.m_Blobs = Writer.statistics();

    TPackageDocumentWriter::TPackageKeys Keys;
    Keys.m_Version = m_Options.m_Version;
    Keys.m_Executable = m_Options.m_Executable;
    Keys.m_Generation = m_Options.m_Generation;
    Keys.m_Variant = m_Options.m_Variant;
    Keys.m_Parameters = m_Options.m_Parameters;
    Built.m_PackageDocument = TPackageDocumentWriter::packageDocument(Keys, PackageChunks, PackageFiles);
    // An asset document is written whenever globs were given, even when no file matched them. Its
    // chunk and file lists are then empty.
    if (!AssetGlobs.empty())
        Built.m_AssetDocument = TPackageDocumentWriter::assetDocument(
            m_Options.m_AssetVersion.isEmpty() ? m_Options.m_Version : m_Options.m_AssetVersion, AssetChunks,
            AssetFiles);

    // What the launcher will read is checked with the launcher's own reader before anything
    // points at it.
    Built.m_Configuration = launcher::TPackageConfigurationReader(
        Built.m_PackageDocument, Built.m_AssetDocument, m_Store.baseUrl(), m_Store.baseUrl());
    if (!Built.m_Configuration.isValid())
        throw TPublishError(
            QStringLiteral("the documents of %1 %2 do not read back as a valid package "
                           "configuration: %3")
                .arg(m_Options.m_Name, m_Options.m_Version, Built.m_Configuration.errorText()));
    // m_Files counts the entries of both documents. A different count from the reader fails the
    // build even when the reader reports the configuration as valid.
    if (Built.m_Configuration.files().size() != std::size_t(Built.m_Files))
        throw TPublishError(QStringLiteral("the documents of %1 %2 read back with %3 files instead of %4")
                                .arg(m_Options.m_Name, m_Options.m_Version)
                                .arg(Built.m_Configuration.files().size())
                                .arg(Built.m_Files));
    return Built;
}

} // namespace orvik::publisher
