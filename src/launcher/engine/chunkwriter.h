#pragma once

#include "launcher/engine/chunktodownload.h"
#include "launcher/engine/installationmode.h"

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

namespace orvik::launcher
{

class TLauncherFilesystemHelper;
class TPendingChunkStore;

// The writing half of the package file downloader: puts one downloaded, unpacked and hash-checked
// chunk into every file that needs it, or keeps it in the pending-chunk store until the writer of
// a file reaches its place. Each file is written front to back in the order of its needed blobs,
// under the file's own mutex; several chunks are saved at once on worker threads.
//
// Configure it (target directory, mode, limits) before saving starts; saving only reads that
// configuration, so any number of threads may save at once.
class TChunkWriter
{
public:
    // A blob's content went into one file: its URL and unpacked size. Called on the saving thread.
    using TWriteProgress = std::function<void(const QUrl& Url, qint64 Bytes)>;

    // Takes maxCachedChunks and chunkVerification from the helper's launcher settings.
    TChunkWriter(std::shared_ptr<TLauncherFilesystemHelper> pFilesystemHelper,
                 std::shared_ptr<TPendingChunkStore> pPendingChunks);

    void setTargetDirectory(const QDir& TargetDirectory) { m_TargetDirectory = TargetDirectory; }
    void setInstallationMode(EInstallationMode Mode) { m_InstallationMode = Mode; }
    void setChunkVerification(bool ChunkVerification) { m_ChunkVerification = ChunkVerification; }
    void setMaxCachedChunks(int MaxCachedChunks);

    const QDir& targetDirectory() const { return m_TargetDirectory; }
    EInstallationMode installationMode() const { return m_InstallationMode; }
    bool chunkVerification() const { return m_ChunkVerification; }

    // Writes Data (the content of Chunk) into every target file at every place whose turn has
    // come, with the waiting contents that follow it, and keeps it when a place lies further on.
    // Throws std::runtime_error (I/O errors as shared::TIoError); the rest of the chunk's targets
    // are then not written.
    void saveDownloadedData(const TChunkToDownload& Chunk, const QByteArray& Data,
                            const TWriteProgress& WriteProgress) const;

private:
    // Returns whether the file still needs the chunk's content at a later place.
    bool writeIntoFile(TChunkedFileState& File, const TChunkToDownload& Chunk, const QByteArray& Data,
                       const TWriteProgress& WriteProgress) const;
    void prepareFile(TChunkedFileState& File, const QString& Path) const;
    void removeOldContent(const QString& Path) const;
    void openTargetFile(TChunkedFileState& File, const QString& Path) const;
    void checkEarlierBlobs(TChunkedFileState& File, std::size_t Index,
                           class TChunkVerificationLog& Log) const;
    void writeBlob(TChunkedFileState& File, std::size_t Index, const QByteArray& Content) const;
    void completeFile(TChunkedFileState& File, const QString& Path) const;

    std::shared_ptr<TLauncherFilesystemHelper> m_pFilesystemHelper;
    std::shared_ptr<TPendingChunkStore> m_pPendingChunks;
    QDir m_TargetDirectory;
    EInstallationMode m_InstallationMode = EInstallationMode::Normal;
    bool m_ChunkVerification = false;
};

} // namespace orvik::launcher
