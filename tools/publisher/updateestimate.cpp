#include "publisher/updateestimate.h"

#include "launcher/engine/contentdefinedchunker.h"

#include <QSet>

namespace orvik::publisher
{

using launcher::TFileInPackage;
using launcher::TPackageConfigurationReader;
using launcher::TPackedBlobInfo;

namespace
{

// The content a launcher finds in the installed file at a path, as piece hashes: the chunks of a
// chunked entry, or the whole file, which the chunker surely leaves in one piece when it is no
// larger than the minimum chunk size. A larger whole file may be cut anywhere; counting nothing for
// it keeps the estimate an upper bound.
QSet<QByteArray> installedPieces(const TPackageConfigurationReader& Installed, const TFileInPackage* pFile)
{
    QSet<QByteArray> Pieces;
    if (!pFile)
        return Pieces;
    if (pFile->m_ChunkIndices.size() >= 2)
    {
        for (const qint32 Index : pFile->m_ChunkIndices)
            Pieces.insert(Installed.chunks()[std::size_t(Index)].m_UnpackedHash);
    }
    else if (pFile->m_UnpackedSize <= launcher::TContentDefinedChunker::MinimumSize)
        Pieces.insert(pFile->m_UnpackedHash);
    return Pieces;
}

} // namespace

TUpdateEstimate::TUpdateEstimate(const TPackageConfigurationReader& Installed,
                                 const TPackageConfigurationReader& Target)
{
    QSet<QByteArray> Downloaded;
    const auto Download = [&](const TPackedBlobInfo& Blob)
    {
        if (Downloaded.contains(Blob.m_UnpackedHash))
            return;
        Downloaded.insert(Blob.m_UnpackedHash);
        m_DownloadBytes += Blob.m_PackedSize;
        ++m_DownloadBlobs;
    };
    for (const TFileInPackage& File : Target.files())
    {
        const TFileInPackage* pInstalled =
            Installed.isValid() ? Installed.findFile(File.m_LocalFile) : nullptr;
        if (File.m_ChunkIndices.size() < 2)
        {
            if (!pInstalled || pInstalled->m_UnpackedHash != File.m_UnpackedHash)
                Download(File.m_Blob);
            continue;
        }
        const QSet<QByteArray> Pieces = installedPieces(Installed, pInstalled);
        bool AnyPresent = false;
        for (const qint32 Index : File.m_ChunkIndices)
            AnyPresent = AnyPresent || Pieces.contains(Target.chunks()[std::size_t(Index)].m_UnpackedHash);
        if (!AnyPresent && !File.m_Blob.m_Url.isEmpty())
        {
            Download(File.m_Blob);
            continue;
        }
        for (const qint32 Index : File.m_ChunkIndices)
        {
            const TPackedBlobInfo& Chunk = Target.chunks()[std::size_t(Index)];
            if (!Pieces.contains(Chunk.m_UnpackedHash))
                Download(Chunk);
        }
    }
}

} // namespace orvik::publisher
