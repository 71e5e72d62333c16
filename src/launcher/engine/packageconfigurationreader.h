#pragma once

#include "launcher/engine/fileinpackage.h"
#include "launcher/engine/packedblobinfo.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QUrl>

#include <memory>
#include <vector>

namespace orvik::launcher
{

enum class EPackageGeneration : qint32
{
    Unknown = 0,
    First = 1,
    Second = 2
};

enum class EPackageVariant : qint32
{
    Unknown = 0,
    Regular = 1,
    Preview = 2,
    Beta = 3,
    Test = 4
};

// The parsed package configuration of one build: its package document and optional asset
// document, read into one list of chunks and one sorted list of files.
//
// Validity. The documents come from the network and from disk, and what is read here decides
// which files are deleted, where downloaded bytes are written and when an installation counts as
// complete. A configuration is therefore either fully usable or invalid as a whole; an invalid one
// holds its two documents and base URLs but no other data (no files, no chunks, empty versions,
// so versionText() is "P? A?"), and errorText() says why. Installing a partial file list would
// report a broken install as complete, so no entry is ever dropped on its own.
//
// A configuration is invalid when
// - a document is not JSON (logged as "JSON package configuration file could not be parsed, using
//   default package." or the same for the asset configuration file), or is larger than
//   TPackageDocumentParser::MaxDocumentSize, or lists more entries or chunk indices than
//   TPackageDocumentParser allows;
// - a size (packedsize, unpackedsize) is present but is not a whole number of bytes from 0 to 2^53
//   given as a JSON number or a string of decimal digits (negative numbers, fractions, 1e30, "12kb"
//   are refused; a missing or null size is 0);
// - a hash string does not hold exactly 64 hexadecimal digits once other characters are skipped
//   (an empty string or a value of another type means no hash);
// - a URL is a non-empty string that does not give a valid URL;
// - a chunk has no URL, no unpacked hash or an unpacked size of 0;
// - a file's local file fails TFileInPackage::isAcceptableLocalFile (empty, absolute, "..",
//   backslashes, drive letters...), it has no unpacked hash, it has neither a URL nor chunk indices,
//   a chunk index is not a whole number inside the combined chunk list, or its chunks' unpacked
//   sizes do not add up exactly to its unpacked size;
// - two files have the same local file, or one file's local file is a directory of another's;
// - one URL stands for blobs of different unpacked hash, size or unpack flag, or one unpacked hash
//   is given two different unpacked sizes (the downloader shares contents by URL and by hash);
// - all sizes of the configuration together exceed 2^62 bytes (keeps every later sum in range).
// Values the launcher only shows or passes on keep their plain defaults when mistyped: version,
// executable, generation, variant, parameters, executable and unpack flags, and patches.
//
// Copies are cheap and share the immutable data, so worker threads can each take one.
class TPackageConfigurationReader
{
public:
    // An empty, invalid configuration (nothing installed, nothing loaded).
    TPackageConfigurationReader();
    TPackageConfigurationReader(QByteArray PackageDocument, QByteArray AssetDocument, QUrl PackageBaseUrl,
                                QUrl AssetBaseUrl);

    const QUrl& packageBaseUrl() const { return m_pData->m_PackageBaseUrl; }
    const QUrl& assetBaseUrl() const { return m_pData->m_AssetBaseUrl; }
    const QString& packageVersion() const { return m_pData->m_PackageVersion; }
    const QString& assetVersion() const { return m_pData->m_AssetVersion; }
    EPackageGeneration generation() const { return m_pData->m_Generation; }
    EPackageVariant variant() const { return m_pData->m_Variant; }
    const QString& executable() const { return m_pData->m_Executable; }
    const QStringList& parameters() const { return m_pData->m_Parameters; }
    // The package document's chunks followed by the asset document's.
    const std::vector<TPackedBlobInfo>& chunks() const { return m_pData->m_Chunks; }
    const TFileInPackageVector& files() const { return m_pData->m_Files; }
    const QByteArray& packageDocument() const { return m_pData->m_PackageDocument; }
    const QByteArray& assetDocument() const { return m_pData->m_AssetDocument; }
    bool isValid() const { return m_pData->m_Valid; }
    // Why the configuration is invalid; empty when it is valid.
    const QString& errorText() const { return m_pData->m_ErrorText; }

    // "P<package version> A<asset version>", each "?" when empty. Installed and downloaded
    // configurations are compared by this text.
    QString versionText() const;

    // Binary search by local file; nullptr when no file has that path.
    const TFileInPackage* findFile(QStringView LocalFile) const;

    // For a file system that ignores letter case (Windows): two files whose paths differ only in
    // case would be one file written by two writers, so such a configuration becomes invalid.
    void rejectCaseOnlyCollisions();

private:
    struct TData
    {
        QUrl m_PackageBaseUrl;
        QUrl m_AssetBaseUrl;
        QString m_PackageVersion;
        QString m_AssetVersion;
        EPackageGeneration m_Generation = EPackageGeneration::Unknown;
        EPackageVariant m_Variant = EPackageVariant::Unknown;
        QString m_Executable;
        QStringList m_Parameters;
        std::vector<TPackedBlobInfo> m_Chunks;
        TFileInPackageVector m_Files;
        QByteArray m_PackageDocument;
        QByteArray m_AssetDocument;
        bool m_Valid = false;
        QString m_ErrorText;
    };

    static void read(TData& Data);
    static QString checkEntries(const TData& Data);
    static QString checkSharedContents(const TData& Data, const std::vector<quint64>& ChunkUrlKeys,
                                       const std::vector<quint64>& FileUrlKeys);
    static QString checkPaths(const TFileInPackageVector& Files);

    std::shared_ptr<const TData> m_pData;
};

} // namespace orvik::launcher
