/*
 * Serialises a build's chunk and file lists into the launcher's JSON documents. Both documents put
 * a version, a chunks array whose positions are the indices that files refer to, and a files array
 * into one root object. The package document also adds executable, generation and variant when
 * they are non-empty, and always a parameters array. Chunks and whole-file blobs go through one
 * helper, so both carry the same blob keys.
 */
#include "publisher/packagedocumentwriter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace orvik::publisher
{

using launcher::TFileInPackage;
using launcher::TFileInPackageVector;
using launcher::TPackedBlobInfo;

namespace
{

// Gives lower-case hex of the raw hash bytes, as QByteArray::toHex produces.
QString hexText(const QByteArray& Hash)
{
    return QString::fromLatin1(Hash.toHex());
}

// Sizes are whole numbers far below 2^53, which JSON numbers hold exactly (Qt writes them without
// an exponent).
QJsonValue sizeValue(quint64 Size)
{
    return QJsonValue(qint64(Size));
}

void insertBlobKeys(QJsonObject& Object, const TPackedBlobInfo& Blob)
{
    // The URL is written fully percent-encoded.
    Object.insert(QLatin1String("url"), Blob.m_Url.toString(QUrl::FullyEncoded));
    Object.insert(QLatin1String("packedsize"), sizeValue(Blob.m_PackedSize));
    Object.insert(QLatin1String("packedhash"), hexText(Blob.m_PackedHash));
    Object.insert(QLatin1String("unpackedsize"), sizeValue(Blob.m_UnpackedSize));
    Object.insert(QLatin1String("unpackedhash"), hexText(Blob.m_UnpackedHash));
    // The launcher unpacks when the key is missing.
    if (!Blob.m_Unpack)
        Object.insert(QLatin1String("unpack"), false);
}

QJsonArray chunkArray(const std::vector<TPackedBlobInfo>& Chunks)
{
    QJsonArray Array;
    // Array position is the chunk's index, so the order of Chunks must match the indices given to
    // the files.
    for (const TPackedBlobInfo& Chunk : Chunks)
    {
        QJsonObject Object;
        insertBlobKeys(Object, Chunk);
        Array.append(Object);
    }
    return Array;
}

QJsonArray fileArray(const TFileInPackageVector& Files)
{
    QJsonArray Array;
    for (const TFileInPackage& File : Files)
    {
        QJsonObject Object;
        if (File.m_ChunkIndices.empty())
            insertBlobKeys(Object, File.m_Blob);
        else
        {
            QJsonArray Indices;
            for (const qint32 Index : File.m_ChunkIndices)
                Indices.append(Index);
            Object.insert(QLatin1String("chunks"), Indices);
        }
        // These keys are inserted after the blob keys, so for a whole file the file's own
        // unpackedsize and unpackedhash replace the blob's values.
        Object.insert(QLatin1String("localfile"), File.m_LocalFile);
        Object.insert(QLatin1String("unpackedsize"), sizeValue(File.m_UnpackedSize));
        Object.insert(QLatin1String("unpackedhash"), hexText(File.m_UnpackedHash));
        // The executable key is written only when true; otherwise it is absent.
        if (File.m_Executable)
            Object.insert(QLatin1String("executable"), true);
        Array.append(Object);
    }
    return Array;
}

} // namespace

QByteArray TPackageDocumentWriter::packageDocument(const TPackageKeys& Keys,
                                                   const std::vector<TPackedBlobInfo>& Chunks,
                                                   const TFileInPackageVector& Files)
{
    QJsonObject Root;
    Root.insert(QLatin1String("version"), Keys.m_Version);
    if (!Keys.m_Executable.isEmpty())
        Root.insert(QLatin1String("executable"), Keys.m_Executable);
    if (!Keys.m_Generation.isEmpty())
        Root.insert(QLatin1String("generation"), Keys.m_Generation);
    if (!Keys.m_Variant.isEmpty())
        Root.insert(QLatin1String("variant"), Keys.m_Variant);
    // Parameters are always present, as an empty array when none were given.
    Root.insert(QLatin1String("parameters"), QJsonArray::fromStringList(Keys.m_Parameters));
    Root.insert(QLatin1String("chunks"), chunkArray(Chunks));
    Root.insert(QLatin1String("files"), fileArray(Files));
    return QJsonDocument(Root).toJson(QJsonDocument::Compact);
}

QByteArray TPackageDocumentWriter::assetDocument(const QString& Version,
                                                 const std::vector<TPackedBlobInfo>& Chunks,
                                                 const TFileInPackageVector& Files)
{
    QJsonObject Root;
    Root.insert(QLatin1String("version"), Version);
    Root.insert(QLatin1String("chunks"), chunkArray(Chunks));
    Root.insert(QLatin1String("files"), fileArray(Files));
    return QJsonDocument(Root).toJson(QJsonDocument::Compact);
}

} // namespace orvik::publisher
