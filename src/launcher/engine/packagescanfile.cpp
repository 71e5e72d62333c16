#include "launcher/engine/packagescanfile.h"

#include "launcher/engine/chunkslotmatcher.h"
#include "launcher/engine/filehasher.h"

#include <QDebug>
#include <QFileInfo>
#include <QThread>

#include <stdexcept>

namespace orvik::launcher
{

namespace
{

// The chunks at Indices, in index order. A valid configuration's indices are all inside its
// chunk list; anything else is refused rather than read out of bounds.
bool lookUpChunks(const std::vector<TPackedBlobInfo>& Chunks, const std::vector<qint32>& Indices,
                  std::vector<TPackedBlobInfo>& Result)
{
    Result.clear();
    Result.reserve(Indices.size());
    for (const qint32 Index : Indices)
    {
        if (Index < 0 || std::size_t(Index) >= Chunks.size())
            return false;
        Result.push_back(Chunks[std::size_t(Index)]);
    }
    return true;
}

} // namespace

TPackageScanFile::TPackageScanFile(const TContext& Context, TWorkerTools& Tools, const TFileInPackage& Entry,
                                   TScannedCallback Scanned)
    : m_Context(Context), m_Tools(Tools), m_Entry(Entry), m_Scanned(std::move(Scanned)),
      // The scan reads the file as installed and relocates chunks inside it.
      m_Path(Context.m_pFilesystemHelper->resolveInstallationPath(Context.m_InstallationDirectory.path(),
                                                                  Entry.m_LocalFile))
{
}

TFileToDownload TPackageScanFile::scan(std::vector<TFileRepair>& Repairs)
{
    TFileToDownload File;
    File.m_LocalFile = m_Entry.m_LocalFile;
    File.m_UnpackedSize = m_Entry.m_UnpackedSize;
    File.m_UnpackedHash = m_Entry.m_UnpackedHash;
    File.m_Executable = m_Entry.m_Executable;
    if (!lookUpChunks(m_Context.m_Target.chunks(), m_Entry.m_ChunkIndices, File.m_Chunks))
        throw std::runtime_error(
            QStringLiteral("Chunk index out of range in file %1").arg(m_Entry.m_LocalFile).toStdString());

    if (m_Entry.m_ChunkIndices.size() < 2)
    {
        if (wholeFileMatches())
            qInfo() << "reuseable file found " << m_Entry.m_LocalFile
                    << " Thread: " << QThread::currentThreadId();
        else
            prepareFullDownload(File, Repairs);
        return File;
    }

    TChunkSlotMatcher Matcher(File.m_Chunks, m_Path);
    if (!feedInstalledChunks(Matcher))
        feedFileChunks(File.m_Chunks, Matcher);
    if (!Matcher.anyMatch())
    {
        prepareFullDownload(File, Repairs);
        return File;
    }
    File.m_NeededChunkIndices = Matcher.neededChunkIndices();
    Repairs.push_back(TFileRepair::relocation(m_Path, std::move(Matcher.chunkSlots()), m_Entry.m_UnpackedSize,
                                              File.m_NeededChunkIndices.empty()));
    return File;
}

bool TPackageScanFile::wholeFileMatches()
{
    const QFileInfo Info(m_Path);
    const quint64 Size = Info.isFile() ? quint64(Info.size()) : 0;
    // A file of another size cannot match, so it is not read; the progress counts it all the same.
    bool Matches = false;
    if (Info.isFile() && Size == m_Entry.m_UnpackedSize)
    {
        const TFileHasher::TResult Hashed = m_Tools.m_Hasher.hashFile(m_Path);
        Matches = Hashed.m_Outcome == TFileHasher::EOutcome::Hashed && Hashed.m_Size == Size &&
                  Hashed.m_Hash == m_Entry.m_UnpackedHash;
    }
    m_Scanned(Size);
    return Matches;
}

bool TPackageScanFile::feedInstalledChunks(TChunkSlotMatcher& Matcher)
{
    const TFileInPackage* pInstalled = m_Context.m_Installed.findFile(m_Entry.m_LocalFile);
    if (!pInstalled || pInstalled->m_ChunkIndices.size() < 2)
        return false;
    std::vector<TPackedBlobInfo> Installed;
    if (!lookUpChunks(m_Context.m_Installed.chunks(), pInstalled->m_ChunkIndices, Installed))
        return false;
    // The installed configuration describes the file only while it still has the size that
    // configuration gave it; a file that went missing or was cut short is read instead, or its
    // chunks would count as present and never be downloaded.
    quint64 InstalledSize = 0;
    for (const TPackedBlobInfo& Chunk : Installed)
        InstalledSize += Chunk.m_UnpackedSize;
    const QFileInfo Info(m_Path);
    if (!Info.isFile() || quint64(Info.size()) != InstalledSize)
        return false;
    for (const TPackedBlobInfo& Chunk : Installed)
    {
        m_Scanned(Chunk.m_UnpackedSize);
        Matcher.addPiece(Chunk.m_UnpackedHash, Chunk.m_UnpackedSize);
    }
    return true;
}

void TPackageScanFile::feedFileChunks(const std::vector<TPackedBlobInfo>& Chunks, TChunkSlotMatcher& Matcher)
{
    // A file that cannot be opened feeds nothing and is downloaded whole.
    m_Tools.m_Chunker.hashContentChunks(m_Path, Chunks,
                                        [&](const TContentDefinedChunker::TChunk& Piece)
                                        {
                                            m_Scanned(Piece.Size);
                                            Matcher.addPiece(Piece.Sha256, Piece.Size);
                                        });
}

void TPackageScanFile::prepareFullDownload(TFileToDownload& File, std::vector<TFileRepair>& Repairs)
{
    if (m_Context.m_pFilesystemHelper->fileExists(m_Path))
        Repairs.push_back(TFileRepair::removal(m_Path));
    if (!m_Entry.m_Blob.m_Url.isEmpty())
        File.m_Chunks = {m_Entry.m_Blob};
    File.m_NeededChunkIndices.clear();
    for (std::size_t i = 0; i < File.m_Chunks.size(); ++i)
        File.m_NeededChunkIndices.push_back(qint32(i));
}

} // namespace orvik::launcher
