/*
 * Writes downloaded chunks into their target files. saveDownloadedData locks each target file and
 * calls writeIntoFile. That method writes blobs strictly from the front of the file's list for as
 * long as their content is at hand: the chunk just received, or a content held in the pending
 * store in memory or in a temporary file. A missing content stops the file until a matching chunk
 * arrives, and a content the file still needs later is kept once in the store. A file's first
 * write prepares and opens it; its last closes it, sets execute permission when flagged and syncs
 * it to disk. With chunkVerification on, earlier blobs are read back and hashed, and the outcomes
 * are logged.
 */
#include "launcher/engine/chunkwriter.h"

#include "launcher/engine/chunkverificationlog.h"
#include "launcher/engine/launcherfilesystemhelper.h"
#include "launcher/engine/pendingchunkstore.h"
#include "shared/ioerror.h"
#include "shared/sha256.h"

#include <QDebug>
#include <QFileInfo>
#include <QMutexLocker>
#include <QThread>

#include <algorithm>
#include <limits>
#include <optional>
#include <stdexcept>

namespace orvik::launcher
{

namespace
{

enum class ESource
{
    Current,
    Memory,
    TemporaryFile,
};

// Reading back earlier blobs (chunkVerification) goes in pieces of this size, so that a blob of
// any declared size costs a bounded buffer.
constexpr qint64 CheckBlockSize = 4 * 1024 * 1024;

// Hashes the whole content in memory; used to choose the log text.
bool hasHash(const QByteArray& Content, const QByteArray& Hash)
{
    return shared::TSha256::hash(Content) == Hash;
}

} // namespace

TChunkWriter::TChunkWriter(std::shared_ptr<TLauncherFilesystemHelper> pFilesystemHelper,
                           std::shared_ptr<TPendingChunkStore> pPendingChunks)
    : m_pFilesystemHelper(std::move(pFilesystemHelper)), m_pPendingChunks(std::move(pPendingChunks))
{
    // Without settings, neither value is taken from them.
    if (const auto pSettings = m_pFilesystemHelper->launcherSettings())
    {
        m_ChunkVerification = pSettings->chunkVerification();
        m_pPendingChunks->setMaxCachedChunks(pSettings->maxCachedChunks());
    }
}

void TChunkWriter::setMaxCachedChunks(int MaxCachedChunks)
{
    m_pPendingChunks->setMaxCachedChunks(MaxCachedChunks);
}

void TChunkWriter::saveDownloadedData(const TChunkToDownload& Chunk, const QByteArray& Data,
                                      const TWriteProgress& WriteProgress) const
{
    qDebug() << "saveDownloadedData chunk " << Chunk.m_Url.toString()
             << " Thread: " << QThread::currentThreadId();
    // The content is kept at most once per call, however many of its files wait for it.
    bool Stored = false;
    // Null targets are skipped.
    for (const std::shared_ptr<TChunkedFileState>& pFile : Chunk.m_Targets)
    {
        if (!pFile)
            continue;
        QMutexLocker Locker(&pFile->m_Mutex);
        // True when this file still has a later place for this content after writing as far as it
        // could.
        const bool NeededLater = writeIntoFile(*pFile, Chunk, Data, WriteProgress);
        // Still under the file's mutex: a writer of this file that comes next finds the content.
        if (NeededLater && !Stored)
        {
            Stored = true;
            m_pPendingChunks->keep(Chunk.m_UnpackedHash, Data, m_TargetDirectory.absolutePath());
        }
    }
}

bool TChunkWriter::writeIntoFile(TChunkedFileState& File, const TChunkToDownload& Chunk,
                                 const QByteArray& Data, const TWriteProgress& WriteProgress) const
{
    // Checked at every write: a link put in place while the run goes on is refused as well.
    const QString Path =
        m_pFilesystemHelper->resolveInstallationPath(m_TargetDirectory.path(), File.m_LocalPath);
    // A local file such as "." or "sub/.." names the installation directory itself, which a
    // whole-file rewrite would otherwise delete with everything in it.
    if (QFileInfo(Path) == QFileInfo(m_TargetDirectory.absolutePath()))
        throw std::runtime_error(
            QStringLiteral("Invalid file path: '%1'").arg(File.m_LocalPath).toStdString());
    // Preparation runs on the first call for the file in this run, even when its front content is
    // not yet at hand.
    if (!File.m_Opened)
    {
        prepareFile(File, Path);
        File.m_Opened = true;
    }

    bool WroteAny = false;
    // Blobs are written only in list order; the loop stops at the first missing content even if
    // later contents are available.
    while (!File.m_BlobsLeftToWrite.empty())
    {
        const std::size_t Index = std::size_t(File.m_BlobsLeftToWrite.front());
        const TPackedBlobInfo& Blob = File.m_Blobs[Index];

        ESource Source = ESource::Current;
        QByteArray Content;
        QString TemporaryFilePath;
        // Matched by hash, not by URL: a front blob from another URL with the same content is
        // filled from this data.
        if (Blob.m_UnpackedHash == Chunk.m_UnpackedHash)
        {
            Content = Data;
        }
        else
        {
            TPendingChunkStore::TContent Pending = m_pPendingChunks->find(Blob.m_UnpackedHash);
            if (Pending.m_Storage == EPendingChunkStorage::None)
            {
                qDebug() << "saveDownloadedData chunk " << Blob.m_Url.toString() << " not found for " << Path
                         << ". => Wait for chunk"
                         << " Thread: " << QThread::currentThreadId();
                // The blob stays at the front; the file is a target of that content's chunk, whose
                // arrival resumes writing here.
                break;
            }
            Source =
                Pending.m_Storage == EPendingChunkStorage::Memory ? ESource::Memory : ESource::TemporaryFile;
            Content = std::move(Pending.m_Data);
            TemporaryFilePath = std::move(Pending.m_TemporaryFilePath);
        }

        // Opened only when something is about to be written. ReadWrite creates a missing file
        // without truncating an existing one, so blobs the scan left in place keep their bytes.
        if (!File.m_TargetFile.isOpen())
            openTargetFile(File, Path);
        std::optional<TChunkVerificationLog> Log;
        if (m_ChunkVerification)
        {
            // A log is opened for each blob and appended to; the record was cleared when the
            // target opened.
            Log.emplace(Path);
            // Runs before this blob is written and throws when an earlier blob has the wrong hash.
            checkEarlierBlobs(File, Index, *Log);
        }
        const quint64 Offset = File.blobOffset(Index);

        switch (Source)
        {
        case ESource::Current:
            // For this source and the memory source the hash result is only logged; the blob is
            // written either way.
            if (Log)
                Log->write(Offset,
                           hasHash(Content, Blob.m_UnpackedHash) ? ": write succeeded" : ": write failed");
            qDebug() << "saveDownloadedData chunk " << Chunk.m_Url.toString() << " to " << Path
                     << " offset: " << Offset << " Thread: " << QThread::currentThreadId();
            writeBlob(File, Index, Content);
            break;
        case ESource::Memory:
            if (Log)
                Log->write(Offset, hasHash(Content, Blob.m_UnpackedHash) ? ": write cache correct"
                                                                         : ": write cache invalid");
            qDebug() << "saveDownloadedData chunk " << Blob.m_Url.toString() << " from cache to " << Path
                     << " offset: " << Offset << " Thread: " << QThread::currentThreadId();
            writeBlob(File, Index, Content);
            break;
        case ESource::TemporaryFile:
        {
            QFile Temporary(TemporaryFilePath);
            if (!Temporary.open(QIODevice::ReadOnly))
                throw shared::TIoError(TemporaryFilePath, QStringLiteral("couldn't open chunk file"));
            // The temporary file is read whole into memory.
            Content = Temporary.readAll();
            Temporary.close();
            // A shorter content fails here; a longer one reaches writeBlob, which refuses any
            // length but the declared one.
            if (quint64(Content.size()) < Blob.m_UnpackedSize)
                throw shared::TIoError(TemporaryFilePath, QStringLiteral("couldn't read chunk file"));
            if (Log)
            {
                if (!hasHash(Content, Blob.m_UnpackedHash))
                {
                    Log->write(Offset, ": write tmp file invalid");
                    throw shared::TIoError(TemporaryFilePath, QStringLiteral("invalid hash"));
                }
                Log->write(Offset, ": write tmp file correct");
            }
            qDebug() << "saveDownloadedData chunk " << Blob.m_Url.toString() << " from temp file to " << Path
                     << " offset: " << Offset << " Thread: " << QThread::currentThreadId();
            writeBlob(File, Index, Content);
            break;
        }
        }

        // Every place counts, whatever the source, so that a kept content is dropped as soon as
        // the last place that needs it is written.
        m_pPendingChunks->releasePlace(Blob.m_UnpackedHash);
        // Progress counts the unpacked size of every place, including those filled from the store.
        WriteProgress(Blob.m_Url, qint64(Blob.m_UnpackedSize));
        File.frontWritten();
        WroteAny = true;
    }

    if (File.m_NumberLeft == 0)
    {
        // A later chunk may still target a file completed earlier from the store; the loop then
        // writes nothing, and the file is not closed or synced a second time.
        if (WroteAny)
            completeFile(File, Path);
        return false;
    }
    // Example: the file needs content H at positions 2 and 7, and writing stops at 3 because its
    // content is missing. Position 7 is still left with H, so the caller keeps H.
    return std::any_of(File.m_BlobsLeftToWrite.begin(), File.m_BlobsLeftToWrite.end(),
                       [&](qint32 Index)
                       { return File.m_Blobs[std::size_t(Index)].m_UnpackedHash == Chunk.m_UnpackedHash; });
}

void TChunkWriter::prepareFile(TChunkedFileState& File, const QString& Path) const
{
    // A file that needs every blob is rewritten whole. With 10 blobs and 10 needed the old file is
    // removed; with 7 needed it stays, because 3 blobs already sit in it.
    if (File.m_NumberLeft == File.blobCount())
        removeOldContent(Path);

    const QString Directory = QFileInfo(Path).absolutePath();
    try
    {
        // Failure is signalled by std::runtime_error; it is ignored only when the directory exists
        // afterwards.
        m_pFilesystemHelper->createDirectory(Directory);
    }
    catch (const std::runtime_error&)
    {
        // Another writer may have made it meanwhile.
        if (!m_pFilesystemHelper->directoryExists(Directory))
            throw;
    }
}

void TChunkWriter::removeOldContent(const QString& Path) const
{
    try
    {
        m_pFilesystemHelper->removePath(Path);
    }
    catch (const std::runtime_error& Error)
    {
        // Outside a self update the failure to remove the file propagates.
        if (m_InstallationMode != EInstallationMode::SelfUpdate)
            throw;
        // The running launcher holds its own files; they can still be renamed.
        const QString OldPath = Path + QStringLiteral(".old");
        qWarning() << "saveDownloadedData: " << Error.what() << ", moving it to " << OldPath
                   << " Thread: " << QThread::currentThreadId();
        // A leftover ".old" from before is removed first so that the rename target is free; a
        // failure here propagates.
        m_pFilesystemHelper->removePath(OldPath);
        if (!QDir().rename(Path, OldPath))
            throw std::runtime_error(
                QStringLiteral("Failed to move file %1 to %2").arg(Path, OldPath).toStdString());
    }
}

void TChunkWriter::openTargetFile(TChunkedFileState& File, const QString& Path) const
{
    // The log is cleared each time the target opens; since the file stays open until its last
    // blob, that happens once per run unless an error intervened.
    File.m_TargetFile.setFileName(Path);
    // Unbuffered: chunks are large, and Qt's buffer would only add a copy of each.
    if (!File.m_TargetFile.open(QIODevice::ReadWrite | QIODevice::Unbuffered))
    {
        qWarning() << "saveDownloadedData: cannot open " << Path << ": " << File.m_TargetFile.errorString();
        throw shared::TIoError(Path, QStringLiteral("couldn't open target file"));
    }
    if (m_ChunkVerification)
        TChunkVerificationLog::remove(Path);
}

void TChunkWriter::checkEarlierBlobs(TChunkedFileState& File, std::size_t Index,
                                     TChunkVerificationLog& Log) const
{
    QFile& Target = File.m_TargetFile;
    // Blobs before the file's position were written or checked already.
    const quint64 Position = quint64(Target.pos());
    QByteArray Buffer;
    shared::TSha256 Hash;
    // The position is where the last write or check ended. With offsets {0, 100, 150, 250},
    // position 150 and Index 3, only blob 2 is checked, and reading it moves the position to 250.
    // At position 0 every blob before Index is checked.
    for (std::size_t j = File.firstBlobEndingAfter(Position); j < Index; ++j)
    {
        const quint64 Start = File.blobOffset(j);
        const quint64 End = File.blobOffset(j + 1);
        // Offsets above the largest qint64, including sums held at the largest value, fail here
        // instead of turning negative.
        if (Start > quint64(std::numeric_limits<qint64>::max()) || !Target.seek(qint64(Start)))
            throw shared::TIoError(Target.fileName(), QStringLiteral("invalid old chunk"));
        quint64 Remaining = End - Start;
        while (Remaining > 0)
        {
            const qint64 Wanted = qint64(std::min<quint64>(Remaining, quint64(CheckBlockSize)));
            Buffer.resize(int(Wanted));
            const qint64 Read = Target.read(Buffer.data(), Wanted);
            // A read of 0 bytes means the file is shorter than its offsets say.
            if (Read <= 0)
                throw shared::TIoError(Target.fileName(), QStringLiteral("invalid old chunk"));
            Hash.addData(Buffer.constData(), std::size_t(Read));
            Remaining -= quint64(Read);
        }
        if (Hash.result() != File.m_Blobs[j].m_UnpackedHash)
        {
            Log.write(Start, ": check failed");
            throw shared::TIoError(Target.fileName(), QStringLiteral("invalid hash"));
        }
        Log.write(Start, ": check succeeded");
    }
}

void TChunkWriter::writeBlob(TChunkedFileState& File, std::size_t Index, const QByteArray& Content) const
{
    QFile& Target = File.m_TargetFile;
    const TPackedBlobInfo& Blob = File.m_Blobs[Index];
    // A content of another length than the configuration says would move every later blob.
    if (quint64(Content.size()) != Blob.m_UnpackedSize)
        throw shared::TIoError(Target.fileName(), QStringLiteral("couldn't write chunk file"));
    const quint64 Offset = File.blobOffset(Index);
    // The same limit as in checkEarlierBlobs applies.
    if (Offset > quint64(std::numeric_limits<qint64>::max()) || !Target.seek(qint64(Offset)))
        throw shared::TIoError(Target.fileName(), QStringLiteral("couldn't write chunk file"));
    // The file is unbuffered, so this is one write to the system; a short count throws below.
    const qint64 Written = Target.write(Content);
    if (Written != Content.size())
    {
        qWarning() << "saveDownloadedData: short write to " << Target.fileName() << ": "
                   << Target.errorString();
        throw shared::TIoError(Target.fileName(), QStringLiteral("couldn't write chunk file"));
    }
}

void TChunkWriter::completeFile(TChunkedFileState& File, const QString& Path) const
{
    // Errors of the final close show through error(), checked next.
    File.m_TargetFile.close();
    if (File.m_TargetFile.error() != QFileDevice::NoError)
        throw shared::TIoError(Path, File.m_TargetFile.errorString());
    if (File.m_Executable)
    {
        const QFileDevice::Permissions Execute =
            QFileDevice::ExeOwner | QFileDevice::ExeUser | QFileDevice::ExeGroup | QFileDevice::ExeOther;
        // The execute bits are added to the existing permissions; the other bits are kept.
        if (!QFile::setPermissions(Path, QFile::permissions(Path) | Execute))
            throw shared::TIoError(Path, QStringLiteral("couldn't set execute permission"));
    }
    // The marker written after the run claims this file; its data must reach the disk first.
    m_pFilesystemHelper->syncFile(Path);
}

} // namespace orvik::launcher
