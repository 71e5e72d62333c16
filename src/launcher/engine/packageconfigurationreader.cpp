/*
 * Parses a package document and an optional asset document into one list of chunks and files, and
 * accepts the result only when every check passes. Chunks and files of the asset document are
 * appended after the package document's, and file chunk indices are checked against this combined
 * list. read() builds everything in a local TData and moves it into the result only when entries,
 * shared contents and paths all pass; otherwise the data keeps its documents, base URLs and an
 * error text, and m_Valid is not set. The data sits behind a shared pointer to const, so
 * rejectCaseOnlyCollisions replaces it with a changed copy.
 */
#include "launcher/engine/packageconfigurationreader.h"

#include "launcher/engine/packagedocumentparser.h"

#include <QDebug>
#include <QHash>

#include <cstdint>
#include <cstring>

namespace orvik::launcher
{

namespace
{

// Totals at or below this limit leave ample room below quint64 overflow; checkEntries rejects a
// configuration whose sizes add up to more.
constexpr quint64 TotalSizeLimit = quint64(1) << 62;

// Adds without overflow: once the total passes Limit it stays at Limit + 1.
void addCapped(quint64& Total, quint64 Value, quint64 Limit)
{
    // Total > Limit is tested first, so Limit - Total never wraps. Example with Limit 100: Total
    // 90 plus 20 fails 20 > 10 and becomes 101, and every later add leaves it at 101.
    if (Total > Limit || Value > Limit - Total)
        Total = Limit + 1;
    else
        Total += Value;
}

EPackageGeneration generationFromText(const QString& Text)
{
    // Exact comparison: "First" gives Unknown.
    if (Text == QLatin1String("first"))
        return EPackageGeneration::First;
    if (Text == QLatin1String("second"))
        return EPackageGeneration::Second;
    return EPackageGeneration::Unknown;
}

EPackageVariant variantFromText(const QString& Text)
{
    if (Text == QLatin1String("regular"))
        return EPackageVariant::Regular;
    if (Text == QLatin1String("preview"))
        return EPackageVariant::Preview;
    if (Text == QLatin1String("beta"))
        return EPackageVariant::Beta;
    if (Text == QLatin1String("test"))
        return EPackageVariant::Test;
    return EPackageVariant::Unknown;
}

// An empty Target takes Source's buffer whole; otherwise the elements are moved one by one. Either
// way Source is left with moved-from items.
template <typename T> void appendMoved(std::vector<T>& Target, std::vector<T>& Source)
{
    if (Target.empty())
    {
        Target = std::move(Source);
        return;
    }
    Target.reserve(Target.size() + Source.size());
    for (T& Item : Source)
        Target.push_back(std::move(Item));
}

QString checkChunk(const TPackedBlobInfo& Chunk)
{
    // An empty result means the chunk is acceptable; the 32 bytes are the length of a SHA-256
    // digest.
    if (Chunk.m_Url.isEmpty())
        return QStringLiteral("has no url");
    if (Chunk.m_UnpackedHash.size() != 32)
        return QStringLiteral("has no unpackedhash");
    if (Chunk.m_UnpackedSize == 0)
        return QStringLiteral("has an unpackedsize of 0");
    return QString();
}

QString checkFile(const TFileInPackage& File, const std::vector<TPackedBlobInfo>& Chunks)
{
    if (!TFileInPackage::isAcceptableLocalFile(File.m_LocalFile))
        return QStringLiteral("localfile is not a plain relative path");
    if (File.m_UnpackedHash.size() != 32)
        return QStringLiteral("has no unpackedhash");
    // Without chunk indices the file needs its own blob URL; with chunks its own URL is not
    // checked.
    if (File.m_ChunkIndices.empty())
    {
        if (File.m_Blob.m_Url.isEmpty())
            return QStringLiteral("has neither a url nor chunks");
        return QString();
    }
    quint64 Sum = 0;
    for (const qint32 Index : File.m_ChunkIndices)
    {
        // Negative and too large indices are rejected before Chunks is indexed.
        if (Index < 0 || std::size_t(Index) >= Chunks.size())
            return QStringLiteral("chunk index %1 is outside the %2 chunks of the configuration")
                .arg(Index)
                .arg(Chunks.size());
        // Capping at the file's own size keeps huge chunk sizes from wrapping the sum. File size
        // 10, chunks 4, 4, 4: 4, 8, then 4 > 2 makes Sum 11, which differs from 10 and is
        // reported.
        addCapped(Sum, Chunks[std::size_t(Index)].m_UnpackedSize, File.m_UnpackedSize);
    }
    if (Sum != File.m_UnpackedSize)
        return QStringLiteral("its chunks do not add up to its unpackedsize %1").arg(File.m_UnpackedSize);
    return QString();
}

// The largest size_t is never a valid index.
constexpr std::size_t NoConflict = ~std::size_t(0);

// Finds an item that equals an earlier one by Same but differs from it by Differs, with an
// open-addressing table of positions (the configuration has up to millions of items, and node
// based hash maps spend most of their time allocating). Returns NoConflict when there is none.
template <typename TItem, typename TKey, typename TSame, typename TDiffers>
std::size_t findConflict(const std::vector<TItem>& Items, TKey Key, TSame Same, TDiffers Differs)
{
    // A power of two at least twice the item count, minimum 16, lets Mask replace a modulo and
    // keeps the table at most half full, so probing always finds a free slot. For 100 items: 16,
    // 32, 64, 128, then 256.
    std::size_t Capacity = 16;
    while (Capacity < Items.size() * 2)
        Capacity *= 2;
    // Each slot stores a position plus one in 32 bits.
    std::vector<std::uint32_t> Table(Capacity, 0); // position + 1; 0 is free
    const std::size_t Mask = Capacity - 1;
    for (std::size_t i = 0; i < Items.size(); ++i)
    {
        // Shifts and a multiplication spread the key's bits into the low bits that choose the
        // slot.
        quint64 Mixed = Key(Items[i]);
        Mixed ^= Mixed >> 29;
        Mixed *= 0xBF58476D1CE4E5B9ull;
        Mixed ^= Mixed >> 32;
        // Linear probing: a slot held by an item that is not Same moves on to the next, wrapping
        // around through Mask.
        for (std::size_t Slot = std::size_t(Mixed) & Mask;; Slot = (Slot + 1) & Mask)
        {
            if (Table[Slot] == 0)
            {
                Table[Slot] = std::uint32_t(i + 1);
                break;
            }
            const TItem& Earlier = Items[Table[Slot] - 1];
            // Only the first of several Same items is stored; later ones are compared with it and
            // not inserted, and the returned index is that of the later item.
            if (Same(Earlier, Items[i]))
            {
                if (Differs(Earlier, Items[i]))
                    return i;
                break;
            }
        }
    }
    return NoConflict;
}

} // namespace

TPackageConfigurationReader::TPackageConfigurationReader()
{
    // Every default reader shares one empty TData, created once on first use.
    static const std::shared_ptr<const TData> Empty = std::make_shared<TData>();
    m_pData = Empty;
}

TPackageConfigurationReader::TPackageConfigurationReader(QByteArray PackageDocument, QByteArray AssetDocument,
                                                         QUrl PackageBaseUrl, QUrl AssetBaseUrl)
{
    // The data is filled completely before m_pData takes it as const.
    auto pData = std::make_shared<TData>();
    pData->m_PackageBaseUrl = std::move(PackageBaseUrl);
    pData->m_AssetBaseUrl = std::move(AssetBaseUrl);
    pData->m_PackageDocument = std::move(PackageDocument);
    pData->m_AssetDocument = std::move(AssetDocument);
    read(*pData);
    m_pData = std::move(pData);
}

void TPackageConfigurationReader::read(TData& Data)
{
    // The same Budget object is passed to both parsers.
    TPackageDocumentParser::TBudget Budget;
    TPackageDocumentParser Package(TPackageDocumentParser::EDocument::Package, Data.m_PackageDocument,
                                   Data.m_PackageBaseUrl, Budget);
    const bool PackageRead = Package.parse();
    // A package syntax error ends the read before the asset document is parsed, and the error text
    // names the document it came from.
    if (Package.isSyntaxError())
    {
        qCritical("JSON package configuration file could not be parsed, using default package.");
        Data.m_ErrorText = QStringLiteral("package document: ") + Package.errorText();
        return;
    }
    TPackageDocumentParser Asset(TPackageDocumentParser::EDocument::Asset, Data.m_AssetDocument,
                                 Data.m_AssetBaseUrl, Budget);
    const bool HasAsset = !Data.m_AssetDocument.isEmpty();
    // An empty asset document is not parsed and counts as read; its parser still exists, so its
    // empty lists can be appended below.
    const bool AssetRead = !HasAsset || Asset.parse();
    if (HasAsset && Asset.isSyntaxError())
    {
        qCritical("JSON asset configuration file could not be parsed, using default package.");
        Data.m_ErrorText = QStringLiteral("asset document: ") + Asset.errorText();
        return;
    }
    if (!PackageRead || !AssetRead)
    {
        // When both documents failed, the package document's error is the one kept.
        Data.m_ErrorText = !PackageRead ? Package.errorText() : Asset.errorText();
        qCritical().noquote() << "Package configuration rejected, using default package:" << Data.m_ErrorText;
        return;
    }

    // Building into a local TData leaves Data without any parsed values when a check fails.
    TData Parsed;
    Parsed.m_PackageVersion = std::move(Package.m_Version);
    Parsed.m_AssetVersion = std::move(Asset.m_Version);
    Parsed.m_Generation = generationFromText(Package.m_Generation);
    Parsed.m_Variant = variantFromText(Package.m_Variant);
    Parsed.m_Executable = std::move(Package.m_Executable);
    Parsed.m_Parameters = std::move(Package.m_Parameters);
    Parsed.m_Chunks = std::move(Package.m_Chunks);
    appendMoved(Parsed.m_Chunks, Asset.m_Chunks);
    Parsed.m_Files = std::move(Package.m_Files);
    appendMoved(Parsed.m_Files, Asset.m_Files);
    // The URL keys run parallel to the chunk and file lists and are appended in the same order, so
    // index i still matches chunk or file i.
    std::vector<quint64> ChunkUrlKeys = std::move(Package.m_ChunkUrlKeys);
    appendMoved(ChunkUrlKeys, Asset.m_ChunkUrlKeys);
    std::vector<quint64> FileUrlKeys = std::move(Package.m_FileUrlKeys);
    appendMoved(FileUrlKeys, Asset.m_FileUrlKeys);

    // The order matters: checkEntries guarantees the 32-byte hashes checkSharedContents reads, and
    // checkPaths compares neighbours, so it needs the files sorted first.
    QString Problem = checkEntries(Parsed);
    if (Problem.isEmpty())
        Problem = checkSharedContents(Parsed, ChunkUrlKeys, FileUrlKeys);
    if (Problem.isEmpty())
    {
        // Accepted files keep this sorted order, not the order of the documents.
        sortFilesInPackage(Parsed.m_Files);
        Problem = checkPaths(Parsed.m_Files);
    }
    if (!Problem.isEmpty())
    {
        Data.m_ErrorText = Problem;
        qCritical().noquote() << "Package configuration rejected, using default package:" << Data.m_ErrorText;
        return;
    }
    Data.m_PackageVersion = std::move(Parsed.m_PackageVersion);
    Data.m_AssetVersion = std::move(Parsed.m_AssetVersion);
    Data.m_Generation = Parsed.m_Generation;
    Data.m_Variant = Parsed.m_Variant;
    Data.m_Executable = std::move(Parsed.m_Executable);
    Data.m_Parameters = std::move(Parsed.m_Parameters);
    Data.m_Chunks = std::move(Parsed.m_Chunks);
    Data.m_Files = std::move(Parsed.m_Files);
    Data.m_Valid = true;
}

void TPackageConfigurationReader::rejectCaseOnlyCollisions()
{
    if (!isValid())
        return;
    // Case-folded copies are sorted so equal names sit next to each other: "Data/a.txt" and
    // "data/A.TXT" both fold to "data/a.txt".
    std::vector<QString> Folded;
    Folded.reserve(m_pData->m_Files.size());
    for (const TFileInPackage& File : m_pData->m_Files)
        Folded.push_back(File.m_LocalFile.toCaseFolded());
    std::sort(Folded.begin(), Folded.end());
    const auto Collision = std::adjacent_find(Folded.begin(), Folded.end());
    if (Collision == Folded.end())
        return;
    // Readers sharing the old data keep it valid; only this reader gets the invalid copy, which
    // still lists the files.
    auto pData = std::make_shared<TData>(*m_pData);
    pData->m_Valid = false;
    pData->m_ErrorText =
        QStringLiteral("files differing only in letter case: '%1'").arg(Collision->left(300));
    qCritical().noquote() << "Package configuration rejected, using default package:" << pData->m_ErrorText;
    m_pData = std::move(pData);
}

// Checks every entry on its own and against the chunk list.
QString TPackageConfigurationReader::checkEntries(const TData& Data)
{
    // Packed and unpacked sizes of every chunk and file go into one capped total.
    quint64 Total = 0;
    for (std::size_t i = 0; i < Data.m_Chunks.size(); ++i)
    {
        const TPackedBlobInfo& Chunk = Data.m_Chunks[i];
        const QString Problem = checkChunk(Chunk);
        if (!Problem.isEmpty())
            return QStringLiteral("chunk %1 of the combined chunk list %2").arg(i).arg(Problem);
        addCapped(Total, Chunk.m_PackedSize, TotalSizeLimit);
        addCapped(Total, Chunk.m_UnpackedSize, TotalSizeLimit);
    }
    for (const TFileInPackage& File : Data.m_Files)
    {
        const QString Problem = checkFile(File, Data.m_Chunks);
        if (!Problem.isEmpty())
            return QStringLiteral("file '%1' %2").arg(File.m_LocalFile.left(300), Problem);
        addCapped(Total, File.m_Blob.m_PackedSize, TotalSizeLimit);
        addCapped(Total, File.m_UnpackedSize, TotalSizeLimit);
    }
    // Total exceeds the limit only after addCapped has capped it.
    if (Total > TotalSizeLimit)
        return QStringLiteral("the sizes of the configuration add up to more than 2^62 bytes");
    return QString();
}

// No two files may have the same path, and no file's path may be a directory of another.
QString TPackageConfigurationReader::checkPaths(const TFileInPackageVector& Files)
{
    for (std::size_t i = 0; i < Files.size(); ++i)
    {
        const QString& Path = Files[i].m_LocalFile;
        // Directories shared with the previous path were checked with it already, which keeps
        // this close to linear for sorted input.
        int Common = 0;
        // With sorted input a duplicate path sits right after its twin, so comparing with the
        // previous path finds it.
        if (i > 0)
        {
            const QString& Previous = Files[i - 1].m_LocalFile;
            if (Previous == Path)
                return QStringLiteral("file '%1' is listed twice").arg(Path.left(300));
            const int Shorter = qMin(Previous.size(), Path.size());
            while (Common < Shorter && Previous[Common] == Path[Common])
                ++Common;
        }
        const QStringView View(Path);
        // Slashes before Common were checked with the previous path. "a/b/c" after "a/b/x" shares
        // 4 characters, its slashes at 1 and 3 lie before that, so no directory is looked up
        // again.
        for (int Slash = View.indexOf(QLatin1Char('/'), Common); Slash >= 0;
             Slash = View.indexOf(QLatin1Char('/'), Slash + 1))
        {
            // Every directory prefix is looked up as a file: a file "a/b" next to "a/b/c" is
            // rejected.
            if (findFileInPackage(Files, View.left(Slash)))
                return QStringLiteral("file '%1' is also a directory of '%2'")
                    .arg(View.left(Slash).toString(), Path.left(300));
        }
    }
    return QString();
}

// The downloader fetches each URL once and hands its content to every blob with that URL, and it
// keeps early chunks by their unpacked hash; it also places chunks by their unpacked sizes. One
// URL standing for two contents, or one hash given two sizes, would make it write wrong bytes or
// wait for a chunk that never comes while the run still ends as complete. Runs after checkEntries,
// so every hash has 32 bytes.
QString TPackageConfigurationReader::checkSharedContents(const TData& Data,
                                                         const std::vector<quint64>& ChunkUrlKeys,
                                                         const std::vector<quint64>& FileUrlKeys)
{
    // One entry per chunk and per file: its unpacked hash and size.
    struct TContent
    {
        const QByteArray* m_pHash;
        quint64 m_Size;
    };
    // One entry per blob that has a URL, with the URL's key from the parser.
    struct TUrlBlob
    {
        quint64 m_Key;
        const TPackedBlobInfo* m_pBlob;
    };
    std::vector<TContent> Contents;
    std::vector<TUrlBlob> Blobs;
    Contents.reserve(Data.m_Chunks.size() + Data.m_Files.size());
    Blobs.reserve(Data.m_Chunks.size() + Data.m_Files.size());
    for (std::size_t i = 0; i < Data.m_Chunks.size(); ++i)
    {
        Contents.push_back({&Data.m_Chunks[i].m_UnpackedHash, Data.m_Chunks[i].m_UnpackedSize});
        Blobs.push_back({ChunkUrlKeys[i], &Data.m_Chunks[i]});
    }
    for (std::size_t i = 0; i < Data.m_Files.size(); ++i)
    {
        const TFileInPackage& File = Data.m_Files[i];
        Contents.push_back({&File.m_UnpackedHash, File.m_UnpackedSize});
        // A file fetched through chunks has no URL of its own and is left out of the URL check.
        if (!File.m_Blob.m_Url.isEmpty())
            Blobs.push_back({FileUrlKeys[i], &File.m_Blob});
    }

    // A SHA-256 digest's first eight bytes are already a well-spread hash value.
    const std::size_t SizeConflict = findConflict(
        Contents,
        [](const TContent& Content)
        {
            // memcpy reads the first eight hash bytes without depending on their alignment.
            quint64 Key = 0;
            std::memcpy(&Key, Content.m_pHash->constData(), sizeof Key);
            return Key;
        },
        [](const TContent& Left, const TContent& Right) { return *Left.m_pHash == *Right.m_pHash; },
        [](const TContent& Left, const TContent& Right) { return Left.m_Size != Right.m_Size; });
    if (SizeConflict != NoConflict)
        return QStringLiteral("unpackedhash %1 is given two different unpacked sizes")
            .arg(QString::fromLatin1(Contents[SizeConflict].m_pHash->toHex()));

    // Same needs the keys and the URLs equal, so different URLs whose keys collide only continue
    // the probe; Differs then compares hash, unpacked size and m_Unpack.
    const std::size_t UrlConflict = findConflict(
        Blobs, [](const TUrlBlob& Blob) { return Blob.m_Key; },
        [](const TUrlBlob& Left, const TUrlBlob& Right)
        { return Left.m_Key == Right.m_Key && Left.m_pBlob->m_Url == Right.m_pBlob->m_Url; },
        [](const TUrlBlob& Left, const TUrlBlob& Right)
        {
            const TPackedBlobInfo& A = *Left.m_pBlob;
            const TPackedBlobInfo& B = *Right.m_pBlob;
            return A.m_UnpackedHash != B.m_UnpackedHash || A.m_UnpackedSize != B.m_UnpackedSize ||
                   A.m_Unpack != B.m_Unpack;
        });
    if (UrlConflict != NoConflict)
        return QStringLiteral("url '%1' stands for two different contents")
            .arg(Blobs[UrlConflict].m_pBlob->m_Url.toString().left(300));
    return QString();
}

QString TPackageConfigurationReader::versionText() const
{
    const QString& Package = m_pData->m_PackageVersion;
    const QString& Asset = m_pData->m_AssetVersion;
    // A missing version shows as "?", for example "P12 A?" when the asset version is empty.
    return QStringLiteral("P%1 A%2").arg(Package.isEmpty() ? QStringLiteral("?") : Package,
                                         Asset.isEmpty() ? QStringLiteral("?") : Asset);
}

const TFileInPackage* TPackageConfigurationReader::findFile(QStringView LocalFile) const
{
    // Searches the stored file list, which read() left sorted for an accepted configuration.
    return findFileInPackage(m_pData->m_Files, LocalFile);
}

} // namespace orvik::launcher
