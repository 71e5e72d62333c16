#pragma once

#include "launcher/engine/contentdefinedchunker.h"
#include "launcher/engine/filehasher.h"
#include "launcher/engine/filerepair.h"
#include "launcher/engine/filetodownload.h"
#include "launcher/engine/launcherfilesystemhelper.h"
#include "launcher/engine/packageconfigurationreader.h"
#include "launcher/engine/packagescanchunker.h"

#include <QDir>
#include <QString>

#include <functional>
#include <memory>

namespace orvik::launcher
{

class TChunkSlotMatcher;

// Compares one file of the target configuration with what is on disk and says what is still to be
// downloaded and how the file on disk must be repaired first; it reads the file and changes
// nothing. One file is handled by one thread only.
class TPackageScanFile
{
public:
    // What every file of one scan shares; read only while the workers run.
    struct TContext
    {
        QDir m_InstallationDirectory;
        std::shared_ptr<TLauncherFilesystemHelper> m_pFilesystemHelper;
        TPackageConfigurationReader m_Target;
        // The installed configuration when fast scan may use it, otherwise an empty one.
        TPackageConfigurationReader m_Installed;
        TContentDefinedChunker m_Chunker;
        // Where relocation saves chunks; empty for the system's temporary directory.
        QString m_TemporaryDirectory;
    };
    // Told how many more bytes of the installation were examined.
    using TScannedCallback = std::function<void(quint64 Bytes)>;

    // What one worker keeps from file to file: the buffers of hashing and cutting.
    struct TWorkerTools
    {
        explicit TWorkerTools(const TContext& Context) : m_Chunker(Context.m_Chunker) {}
        TFileHasher m_Hasher;
        TPackageScanChunker m_Chunker;
    };

    TPackageScanFile(const TContext& Context, TWorkerTools& Tools, const TFileInPackage& Entry,
                     TScannedCallback Scanned);

    // The file's record; its needed chunk indices are empty when the file is complete once
    // repaired. A repair the file needs is added to Repairs. Throws std::runtime_error when the
    // file cannot be read after opening.
    TFileToDownload scan(std::vector<TFileRepair>& Repairs);

private:
    bool wholeFileMatches();
    bool feedInstalledChunks(TChunkSlotMatcher& Matcher);
    // Chunks: the target's chunks of the file, which the chunker confirms where they stand.
    void feedFileChunks(const std::vector<TPackedBlobInfo>& Chunks, TChunkSlotMatcher& Matcher);
    // The whole file is fetched again: from its blob when it has one, otherwise chunk by chunk.
    void prepareFullDownload(TFileToDownload& File, std::vector<TFileRepair>& Repairs);

    const TContext& m_Context;
    TWorkerTools& m_Tools;
    const TFileInPackage& m_Entry;
    TScannedCallback m_Scanned;
    QString m_Path;
};

} // namespace orvik::launcher
