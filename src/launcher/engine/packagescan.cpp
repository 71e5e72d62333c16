#include "launcher/engine/packagescan.h"

#include "launcher/engine/workergroup.h"

#include <QFileInfo>
#include <QMutexLocker>

#include <algorithm>
#include <stdexcept>

namespace orvik::launcher
{

TPackageScan::TPackageScan(QDir InstallationDirectory,
                           std::shared_ptr<TLauncherFilesystemHelper> pFilesystemHelper,
                           TPackageConfigurationReader Target, TPackageConfigurationReader Installed,
                           bool FastScan, TProgressCallback Progress)
    : m_Context{std::move(InstallationDirectory),
                std::move(pFilesystemHelper),
                std::move(Target),
                FastScan ? Installed : TPackageConfigurationReader(),
                TContentDefinedChunker(),
                QString()},
      m_InstalledForDeletion(std::move(Installed)), m_Progress(std::move(Progress))
{
}

TPackageDifference TPackageScan::run()
{
    const TPackageConfigurationReader& Target = m_Context.m_Target;
    if (!Target.isValid())
        throw std::runtime_error(QStringLiteral("The package configuration to install is invalid: %1")
                                     .arg(Target.errorText())
                                     .toStdString());

    TPackageDifference Difference;
    for (const TFileInPackage& Installed : m_InstalledForDeletion.files())
        if (!Target.findFile(Installed.m_LocalFile))
            Difference.m_FilesToDelete.push_back(Installed);

    m_WorkList.clear();
    m_WorkList.reserve(Target.files().size());
    m_BytesTotal = 0;
    for (const TFileInPackage& Entry : Target.files())
    {
        m_WorkList.push_back(&Entry);
        const QFileInfo Info(m_Context.m_pFilesystemHelper->resolvePathInsideDirectory(
            m_Context.m_InstallationDirectory.path(), Entry.m_LocalFile));
        if (Info.isFile())
            m_BytesTotal += Info.size();
    }
    // Largest first, so that no big file starts last and keeps one worker busy alone at the end.
    std::stable_sort(m_WorkList.begin(), m_WorkList.end(),
                     [](const TFileInPackage* pLeft, const TFileInPackage* pRight)
                     { return pLeft->m_UnpackedSize > pRight->m_UnpackedSize; });
    m_NextEntry = 0;
    m_Failed = false;
    m_BytesScanned = 0;

    const std::vector<std::vector<TFileToDownload>> PerWorker =
        TWorkerGroup::run<std::vector<TFileToDownload>>(WorkerCount, [this] { return workerLoop(); });
    for (const std::vector<TFileToDownload>& Files : PerWorker)
        for (const TFileToDownload& File : Files)
            if (!File.m_NeededChunkIndices.empty())
                Difference.m_FilesToDownload.push_back(File);
    return Difference;
}

std::vector<TFileToDownload> TPackageScan::workerLoop()
{
    std::vector<TFileToDownload> Files;
    TPackageScanFile::TWorkerTools Tools(m_Context);
    while (const TFileInPackage* pEntry = takeNextEntry())
    {
        try
        {
            TPackageScanFile Scan(m_Context, Tools, *pEntry, [this](quint64 Bytes) { addScanned(Bytes); });
            Files.push_back(Scan.scan());
        }
        catch (...)
        {
            // The other workers finish the file they are on and take no more.
            QMutexLocker Lock(&m_Mutex);
            m_Failed = true;
            throw;
        }
    }
    return Files;
}

const TFileInPackage* TPackageScan::takeNextEntry()
{
    QMutexLocker Lock(&m_Mutex);
    if (m_Failed || m_NextEntry >= m_WorkList.size())
        return nullptr;
    return m_WorkList[m_NextEntry++];
}

void TPackageScan::addScanned(quint64 Bytes)
{
    QMutexLocker Lock(&m_Mutex);
    m_BytesScanned += TFileSize(Bytes);
    if (m_Progress)
        m_Progress(m_BytesScanned, m_BytesTotal);
}

TPackageDifference computeRequiredChanges(QDir InstallationDirectory,
                                          std::shared_ptr<TLauncherFilesystemHelper> pFilesystemHelper,
                                          TPackageConfigurationReader Target,
                                          TPackageConfigurationReader Installed, bool FastScan,
                                          TProgressCallback Progress)
{
    TPackageScan Scan(std::move(InstallationDirectory), std::move(pFilesystemHelper), std::move(Target),
                      std::move(Installed), FastScan, std::move(Progress));
    return Scan.run();
}

} // namespace orvik::launcher
