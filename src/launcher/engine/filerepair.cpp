/*
 * Records and carries out what the scan planned for one file. A removal deletes the file if it
 * exists. A relocation moves chunks into place, cuts the file to its size and, when complete,
 * syncs it to disk. applyAll hands repairs to worker threads through a shared atomic index, and a
 * failure stops the workers from taking further repairs.
 */
#include "launcher/engine/filerepair.h"

#include "launcher/engine/chunkrelocation.h"
#include "launcher/engine/launcherfilesystemhelper.h"
#include "launcher/engine/workergroup.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>

namespace orvik::launcher
{

TFileRepair TFileRepair::removal(QString Path)
{
    TFileRepair Repair;
    Repair.m_Path = std::move(Path);
    Repair.m_Remove = true;
    return Repair;
}

TFileRepair TFileRepair::relocation(QString Path, std::vector<TChunkSlot> Slots, quint64 Size, bool Complete)
{
    TFileRepair Repair;
    Repair.m_Path = std::move(Path);
    Repair.m_Slots = std::move(Slots);
    Repair.m_Size = Size;
    Repair.m_Complete = Complete;
    return Repair;
}

void TFileRepair::apply(const TLauncherFilesystemHelper& Helper, const QString& TemporaryDirectory)
{
    if (m_Remove)
    {
        // A file that is already gone needs no removal.
        if (!Helper.fileExists(m_Path))
            return;
        try
        {
            // Only std::runtime_error is swallowed here; any other exception still leaves apply.
            Helper.deleteFile(m_Path);
        }
        catch (const std::runtime_error&)
        {
        }
        return;
    }
    TChunkRelocation Relocation(m_Path, TemporaryDirectory);
    // Chunks move before the cut: cutting first would drop any source data lying past m_Size.
    Relocation.relocate(m_Slots);
    Relocation.cutTo(m_Size);
    // Completed by moving chunks alone, the file is never written again before the marker that
    // claims it, so its data goes to the disk here.
    if (m_Complete)
        Helper.syncFile(m_Path);
}

void TFileRepair::applyAll(std::vector<TFileRepair>& Repairs, const TLauncherFilesystemHelper& Helper,
                           const QString& TemporaryDirectory, int Workers)
{
    if (Repairs.empty())
        return;
    // Each post-increment hands out one index, so no repair is applied by two workers.
    std::atomic<std::size_t> Next{0};
    std::atomic<bool> Failed{false};
    // The thread count is Workers capped by the number of repairs and raised to at least 1. For
    // example, Workers 8 with 3 repairs gives 3 threads, and Workers 0 gives 1.
    TWorkerGroup::run<bool>(std::max(1, std::min<int>(Workers, int(Repairs.size()))),
                            [&]
                            {
                                // After a failure the others finish the file they are on and
                                // take no more.
                                for (std::size_t i = Next++; i < Repairs.size() && !Failed; i = Next++)
                                {
                                    try
                                    {
                                        Repairs[i].apply(Helper, TemporaryDirectory);
                                    }
                                    catch (...)
                                    {
                                        // The flag is set before rethrowing so that the other
                                        // workers see it at their next loop check and stop taking
                                        // indices.
                                        Failed = true;
                                        throw;
                                    }
                                }
                                return true;
                            });
}

} // namespace orvik::launcher
