#include "publisher/storeverifier.h"

#include "launcher/engine/packageconfigurationreader.h"
#include "launcher/engine/packagedocumentparser.h"
#include "publisher/publisherstore.h"
#include "publisher/storeblobcheck.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <map>
#include <set>

namespace orvik::publisher
{

using launcher::TPackageDocumentParser;
using launcher::TPackedBlobInfo;

namespace
{

const QString PackageSuffix = QStringLiteral(".package.json");
const QString AssetSuffix = QStringLiteral(".assets.json");

// The documents of one build; either name may be empty.
struct TDocumentPair
{
    QString m_Package;
    QString m_Asset;
    // Listed in the index, so a missing document is a broken build rather than nothing.
    bool m_Indexed = false;
};

// Everything the documents promise about one blob file.
struct TBlobUse
{
    std::vector<TPackedBlobInfo> m_Promises;
    QMap<QString, QStringList> m_NamedBy;
};

void addPromise(TBlobUse& Use, const TPackedBlobInfo& Blob, const QString& Document, const QString& What)
{
    bool Known = false;
    for (const TPackedBlobInfo& Promise : Use.m_Promises)
        Known = Known || Promise == Blob;
    if (!Known)
        Use.m_Promises.push_back(Blob);
    QStringList& Names = Use.m_NamedBy[Document];
    if (!Names.contains(What))
        Names << What;
}

QString stemOf(const QString& Name)
{
    if (Name.endsWith(PackageSuffix))
        return Name.left(Name.size() - PackageSuffix.size());
    return Name.left(Name.size() - AssetSuffix.size());
}

// The builds the index lists, then every document in the root that no listed build names, paired
// by name.
std::vector<TDocumentPair> findDocuments(const TPublisherStore& Store)
{
    std::vector<TDocumentPair> Pairs;
    std::set<QString> Claimed;
    for (const TPublishedBuild& Build : Store.index().builds())
    {
        Pairs.push_back({Build.m_PackageDocument, Build.m_AssetDocument, true});
        Claimed.insert(Build.m_PackageDocument);
        Claimed.insert(Build.m_AssetDocument);
    }
    std::map<QString, TDocumentPair> Unlisted;
    const QStringList Found =
        QDir(Store.path())
            .entryList({QLatin1Char('*') + PackageSuffix, QLatin1Char('*') + AssetSuffix},
                       QDir::Files | QDir::Hidden, QDir::Name);
    for (const QString& Name : Found)
    {
        if (Claimed.count(Name))
            continue;
        TDocumentPair& Pair = Unlisted[stemOf(Name)];
        (Name.endsWith(PackageSuffix) ? Pair.m_Package : Pair.m_Asset) = Name;
    }
    for (const auto& Entry : Unlisted)
        Pairs.push_back(Entry.second);
    return Pairs;
}

// The blob's path relative to the store, or empty when the URL points elsewhere.
QString storePathOf(const TPublisherStore& Store, const QUrl& Url)
{
    if (!Url.isLocalFile())
        return QString();
    const QString Path = QDir::cleanPath(Url.toLocalFile());
    const QString Root = Store.path() + QLatin1Char('/');
    return Path.startsWith(Root) ? Path.mid(Root.size()) : QString();
}

// A blob no document names: its name says what it must hold.
bool promiseFromName(const QString& Name, TPackedBlobInfo& Blob)
{
    static const QRegularExpression Pattern(QStringLiteral("\\A([0-9a-f]{64})(\\.lzma)?\\z"));
    const QRegularExpressionMatch Match = Pattern.match(Name);
    if (!Match.hasMatch())
        return false;
    Blob.m_UnpackedHash = QByteArray::fromHex(Match.captured(1).toLatin1());
    Blob.m_Unpack = Match.capturedLength(2) > 0;
    return true;
}

// What is wrong with a blob that is present, measured against one promise; empty when nothing.
QString compare(const TStoreBlobFacts& Facts, const TPackedBlobInfo& Promise, bool SizeKnown)
{
    if (!Facts.m_ReadError.isEmpty())
        return QStringLiteral("cannot be read: %1").arg(Facts.m_ReadError);
    if (Promise.m_PackedSize != 0 && Facts.m_PackedSize != Promise.m_PackedSize)
        return QStringLiteral("holds %1 bytes, the documents say %2")
            .arg(Facts.m_PackedSize)
            .arg(Promise.m_PackedSize);
    if (!Facts.m_DecodeError.isEmpty())
        return QStringLiteral("does not decode: %1").arg(Facts.m_DecodeError);
    if (SizeKnown && Facts.m_UnpackedSize != Promise.m_UnpackedSize)
        return QStringLiteral("decodes to %1 bytes instead of %2")
            .arg(Facts.m_UnpackedSize)
            .arg(Promise.m_UnpackedSize);
    if (Facts.m_UnpackedHash != Promise.m_UnpackedHash)
        return QStringLiteral("its content's SHA-256 is %1, not %2")
            .arg(QString::fromLatin1(Facts.m_UnpackedHash.toHex()),
                 QString::fromLatin1(Promise.m_UnpackedHash.toHex()));
    // Sound content in another container still fails the launcher's check of the download.
    if (!Promise.m_PackedHash.isEmpty() && Facts.m_PackedHash != Promise.m_PackedHash)
        return QStringLiteral("its SHA-256 is not the packedhash the documents give");
    return QString();
}

} // namespace

TStoreVerifier::TStoreVerifier(const TPublisherStore& Store, int Threads) : m_Store(Store), m_Threads(Threads)
{
}

TStoreVerifier::TReport TStoreVerifier::verify() const
{
    TReport Report;
    std::map<QString, TBlobUse> Uses;
    const QUrl Base = m_Store.baseUrl();

    for (const TDocumentPair& Pair : findDocuments(m_Store))
    {
        QByteArray Documents[2];
        const QString Names[2] = {Pair.m_Package, Pair.m_Asset};
        bool Complete = true;
        for (int i = 0; i < 2; ++i)
        {
            if (Names[i].isEmpty())
                continue;
            QFile File(m_Store.absolutePath(Names[i]));
            if (!File.open(QIODevice::ReadOnly))
            {
                Report.m_DocumentProblems << QStringLiteral("%1: %2").arg(
                    Names[i], File.exists() ? File.errorString()
                                            : QStringLiteral("listed in %1 but missing")
                                                  .arg(QLatin1String(TStoreIndex::FileName)));
                Complete = false;
                continue;
            }
            Documents[i] = File.readAll();
            ++Report.m_Documents;
        }
        if (Pair.m_Package.isEmpty())
        {
            Report.m_DocumentProblems
                << QStringLiteral("%1: asset document without its package document").arg(Pair.m_Asset);
            continue;
        }
        if (!Complete)
            continue;

        // The launcher takes a build as a whole: a document it refuses installs nothing.
        const launcher::TPackageConfigurationReader Reader(Documents[0], Documents[1], Base, Base);
        if (!Reader.isValid())
            Report.m_DocumentProblems
                << QStringLiteral("%1: launchers refuse it: %2")
                       .arg(Names[1].isEmpty() ? Names[0] : Names[0] + " + " + Names[1], Reader.errorText());

        // Each document on its own, to say which one names a blob; the asset document's chunk
        // indices count on from the package document's chunks.
        TPackageDocumentParser::TBudget Budget;
        TPackageDocumentParser Package(TPackageDocumentParser::EDocument::Package, Documents[0], Base,
                                       Budget);
        TPackageDocumentParser Asset(TPackageDocumentParser::EDocument::Asset, Documents[1], Base, Budget);
        const bool Parsed[2] = {Package.parse(), !Names[1].isEmpty() && Asset.parse()};
        std::vector<std::pair<const TPackedBlobInfo*, QString>> Chunks;
        for (int i = 0; i < 2; ++i)
            if (Parsed[i])
                for (const TPackedBlobInfo& Chunk : (i ? Asset : Package).m_Chunks)
                    Chunks.emplace_back(&Chunk, Names[i]);
        std::vector<bool> ChunkUsed(Chunks.size());
        auto Use = [&](const TPackedBlobInfo& Blob, const QString& Document, const QString& What)
        {
            const QString Path = storePathOf(m_Store, Blob.m_Url);
            if (Path.isEmpty())
                Report.m_DocumentProblems << QStringLiteral("%1: %2 names %3, which is not in the store")
                                                 .arg(Document, What, Blob.m_Url.toString());
            else
                addPromise(Uses[Path], Blob, Document, What);
        };
        for (int i = 0; i < 2; ++i)
        {
            if (!Parsed[i])
                continue;
            for (const launcher::TFileInPackage& File : (i ? Asset : Package).m_Files)
            {
                if (!File.m_Blob.m_Url.isEmpty())
                    Use(File.m_Blob, Names[i], File.m_LocalFile);
                for (const qint32 Index : File.m_ChunkIndices)
                    if (Index >= 0 && std::size_t(Index) < Chunks.size())
                    {
                        Use(*Chunks[std::size_t(Index)].first, Names[i], File.m_LocalFile);
                        ChunkUsed[std::size_t(Index)] = true;
                    }
            }
        }
        for (std::size_t Index = 0; Index < Chunks.size(); ++Index)
            if (!ChunkUsed[Index] && !Chunks[Index].first->m_Url.isEmpty())
                Use(*Chunks[Index].first, Chunks[Index].second, QStringLiteral("chunk %1").arg(Index));
    }

    // Every blob the documents name, then every other blob file of the store.
    std::vector<QString> Paths;
    std::vector<TStoreBlobCheck::TRequest> Requests;
    for (const auto& Entry : Uses)
    {
        bool Decode = false;
        for (const TPackedBlobInfo& Promise : Entry.second.m_Promises)
            Decode = Decode || Promise.m_Unpack;
        Paths.push_back(Entry.first);
        Requests.push_back({m_Store.absolutePath(Entry.first), Decode});
    }
    const QStringList Stored = QDir(m_Store.absolutePath(QStringLiteral("blobs")))
                                   .entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    std::size_t Named = Paths.size();
    for (const QString& Name : Stored)
    {
        TPackedBlobInfo Promise;
        const QString Path = QStringLiteral("blobs/") + Name;
        // Temporary files of an interrupted publish are not blobs and never named by a document.
        if (Uses.count(Path) || !promiseFromName(Name, Promise))
            continue;
        Uses[Path].m_Promises.push_back(Promise);
        Paths.push_back(Path);
        Requests.push_back({m_Store.absolutePath(Path), Promise.m_Unpack});
    }

    const std::vector<TStoreBlobFacts> Facts = TStoreBlobCheck::examineAll(Requests, m_Threads);
    for (std::size_t i = 0; i < Facts.size(); ++i)
    {
        const TBlobUse& Use = Uses[Paths[i]];
        TBlobProblem Problem;
        Problem.m_Path = Paths[i];
        Problem.m_NamedBy = Use.m_NamedBy;
        if (Facts[i].m_Exists)
        {
            ++Report.m_Blobs;
            Report.m_PackedBytes += Facts[i].m_PackedSize;
            for (const TPackedBlobInfo& Promise : Use.m_Promises)
                if (Problem.m_Problem.isEmpty())
                    Problem.m_Problem = compare(Facts[i], Promise, i < Named);
            if (Problem.m_Problem.isEmpty())
                continue;
        }
        else
            Problem.m_Missing = true;
        Report.m_BlobProblems.push_back(Problem);
    }
    std::sort(Report.m_BlobProblems.begin(), Report.m_BlobProblems.end(),
              [](const TBlobProblem& Left, const TBlobProblem& Right) { return Left.m_Path < Right.m_Path; });
    return Report;
}

} // namespace orvik::publisher
