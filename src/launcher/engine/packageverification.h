#pragma once

#include "launcher/engine/fileinpackage.h"
#include "launcher/engine/filesize.h"
#include "launcher/engine/launcherfilesystemhelper.h"
#include "launcher/engine/packageconfigurationreader.h"

#include <QDir>
#include <QMutex>

#include <memory>

namespace orvik::launcher
{

class TFileHasher;

// Hashes every file of a configuration and compares it with its unpacked hash (the size is not
// compared). The files are spread over six workers on Qt's global thread pool in path order;
// once one file fails, no worker starts another. One-shot.
class TPackageVerification
{
public:
    static constexpr int WorkerCount = 6;

    // Progress receives the bytes hashed so far and the sum of the files' unpacked sizes, from
    // worker threads.
    TPackageVerification(QDir InstallationDirectory,
                         std::shared_ptr<TLauncherFilesystemHelper> pFilesystemHelper,
                         TFileInPackageVector Files, TProgressCallback Progress = {});

    // True when every file matched. A file that is missing, cannot be read or differs gives
    // false. An exception of a worker is logged and passed on once all workers have stopped.
    bool run();

private:
    void workerLoop();
    const TFileInPackage* takeNextEntry();
    void verifyFile(TFileHasher& Hasher, const TFileInPackage& Entry, const QString& Path);
    void addVerified(quint64 Bytes);
    void fail();

    QDir m_InstallationDirectory;
    std::shared_ptr<TLauncherFilesystemHelper> m_pFilesystemHelper;
    TFileInPackageVector m_Files;
    TProgressCallback m_Progress;

    // Guards everything below.
    QMutex m_Mutex;
    std::size_t m_NextEntry = 0;
    bool m_AllVerified = true;
    TFileSize m_BytesVerified = 0;
    TFileSize m_BytesTotal = 0;
};

// The verification as one call, as TPackageInstallation runs it on the global thread pool.
bool VerifyPackage(QDir InstallationDirectory, std::shared_ptr<TLauncherFilesystemHelper> pFilesystemHelper,
                   TFileInPackageVector Files, TProgressCallback Progress = {});

// The same for a whole configuration. An invalid configuration lists no files, and verifying
// nothing would confirm any installation: it fails the verification instead (logged).
bool VerifyPackage(QDir InstallationDirectory, std::shared_ptr<TLauncherFilesystemHelper> pFilesystemHelper,
                   const TPackageConfigurationReader& Configuration, TProgressCallback Progress = {});

} // namespace orvik::launcher
