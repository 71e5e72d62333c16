/*
 * Checks an installation's files against their unpacked hashes on several threads. run resets the
 * shared counters, sums the sizes for the progress total and starts WorkerCount workers through
 * TWorkerGroup. Each worker pulls entries under the mutex and hashes them with its own
 * TFileHasher, kept for all the files it verifies. Hashed bytes are added to the shared count and
 * reported to Progress under the same mutex. A failed read, a differing hash or an exception
 * clears m_AllVerified through fail(), and that stops takeNextEntry from handing out more entries.
 * The VerifyPackage functions wrap construction and run into one call.
 */
#include "launcher/engine/packageverification.h"

#include "launcher/engine/filehasher.h"
#include "launcher/engine/workergroup.h"

#include <QDebug>
#include <QMutexLocker>
#include <QThread>

#include <exception>
#include <stdexcept>

namespace orvik::launcher
{

TPackageVerification::TPackageVerification(QDir InstallationDirectory,
                                           std::shared_ptr<TLauncherFilesystemHelper> pFilesystemHelper,
                                           TFileInPackageVector Files, TProgressCallback Progress)
    : m_InstallationDirectory(std::move(InstallationDirectory)),
      m_pFilesystemHelper(std::move(pFilesystemHelper)), m_Files(std::move(Files)),
      m_Progress(std::move(Progress))
{
}

bool TPackageVerification::run()
{
    qInfo() << "VerifyPackage: " << m_InstallationDirectory.absolutePath()
            << " Thread: " << QThread::currentThreadId();
    // Reset before any worker starts, so nothing of an earlier call leaks in. The total is the sum
    // of unpacked sizes: files of 10 and 30 bytes give a progress total of 40.
    m_NextEntry = 0;
    m_AllVerified = true;
    m_BytesVerified = 0;
    m_BytesTotal = 0;
    for (const TFileInPackage& Entry : m_Files)
        m_BytesTotal += TFileSize(Entry.m_UnpackedSize);

    // The lambda returns true only because run<bool> wants a result; the verdict is read from
    // m_AllVerified once the group returns.
    TWorkerGroup::run<bool>(WorkerCount,
                            [this]
                            {
                                workerLoop();
                                return true;
                            });
    // The flag was written by workers under this mutex, so it is read under it too.
    QMutexLocker Lock(&m_Mutex);
    return m_AllVerified;
}

void TPackageVerification::workerLoop()
{
    TFileHasher Hasher;
    // Declared outside the try so the catch can name the file in progress. It is cleared after
    // each file, so an exception between files is logged without a stale path.
    QString Path;
    try
    {
        while (const TFileInPackage* pEntry = takeNextEntry())
        {
            // A file reached through a link out of the installation is not the installation's.
            Path = m_pFilesystemHelper->resolveInstallationPath(m_InstallationDirectory.path(),
                                                                pEntry->m_LocalFile);
            verifyFile(Hasher, *pEntry, Path);
            Path.clear();
        }
    }
    catch (const std::exception& Exception)
    {
        if (Path.isEmpty())
            qWarning() << "verification of files crashed. exception: " << Exception.what();
        else
            qWarning() << "verification of files crashed in file: " << Path
                       << " exception: " << Exception.what();
        // Recorded before rethrowing, so the other workers take no further entries while the
        // exception travels on.
        fail();
        throw;
    }
    catch (...)
    {
        qWarning() << "verification of files crashed ";
        fail();
        throw;
    }
}

const TFileInPackage* TPackageVerification::takeNextEntry()
{
    QMutexLocker Lock(&m_Mutex);
    // Each entry is handed out once, in index order, because the index only advances under the
    // mutex. After any failure every worker gets null and stops.
    if (!m_AllVerified || m_NextEntry >= m_Files.size())
        return nullptr;
    return &m_Files[m_NextEntry++];
}

void TPackageVerification::verifyFile(TFileHasher& Hasher, const TFileInPackage& Entry, const QString& Path)
{
    // The callback may run several times per file as bytes are hashed, so progress moves during
    // large files.
    const TFileHasher::TResult Hashed = Hasher.hashFile(Path, [this](quint64 Bytes) { addVerified(Bytes); });
    if (Hashed.m_Outcome != TFileHasher::EOutcome::Hashed)
    {
        qWarning() << "verification of file " << Path << " failed: " << Hashed.m_ErrorText;
        fail();
        return;
    }
    // Only the hash decides. A file of the right content passes whatever else differs.
    if (Hashed.m_Hash != Entry.m_UnpackedHash)
    {
        qWarning() << "verification of file " << Path << " failed";
        fail();
        return;
    }
    qInfo() << "verification of file " << Path << " successfully"
            << " Thread: " << QThread::currentThreadId();
}

void TPackageVerification::addVerified(quint64 Bytes)
{
    QMutexLocker Lock(&m_Mutex);
    // Progress is called with the mutex held, so calls from different workers come one at a time
    // and see increasing counts.
    m_BytesVerified += TFileSize(Bytes);
    if (m_Progress)
        m_Progress(m_BytesVerified, m_BytesTotal);
}

void TPackageVerification::fail()
{
    QMutexLocker Lock(&m_Mutex);
    m_AllVerified = false;
}

bool VerifyPackage(QDir InstallationDirectory, std::shared_ptr<TLauncherFilesystemHelper> pFilesystemHelper,
                   TFileInPackageVector Files, TProgressCallback Progress)
{
    TPackageVerification Verification(std::move(InstallationDirectory), std::move(pFilesystemHelper),
                                      std::move(Files), std::move(Progress));
    return Verification.run();
}

bool VerifyPackage(QDir InstallationDirectory, std::shared_ptr<TLauncherFilesystemHelper> pFilesystemHelper,
                   const TPackageConfigurationReader& Configuration, TProgressCallback Progress)
{
    if (!Configuration.isValid())
    {
        qWarning() << "VerifyPackage: " << InstallationDirectory.absolutePath()
                   << " invalid package configuration: " << Configuration.errorText()
                   << " Thread: " << QThread::currentThreadId();
        return false;
    }
    return VerifyPackage(std::move(InstallationDirectory), std::move(pFilesystemHelper),
                         Configuration.files(), std::move(Progress));
}

} // namespace orvik::launcher
