#pragma once

#include "launcher/engine/chunkslot.h"

#include <QString>

#include <vector>

namespace orvik::launcher
{

class TLauncherFilesystemHelper;

// What the scan decided to do to one file on disk, kept until the run is known to fit on the
// volume: a run refused there must leave every file as it found it. Either the file's chunks are
// moved to their places and the file cut to its size, or the file, which cannot be reused, is
// removed before it is downloaded whole.
class TFileRepair
{
public:
    // The file is removed; the downloader writes it anew.
    static TFileRepair removal(QString Path);
    // The chunks of Slots found elsewhere move to their places and the file is cut to Size.
    // Complete: no chunk is left to download, so the file goes to the disk at once.
    static TFileRepair relocation(QString Path, std::vector<TChunkSlot> Slots, quint64 Size, bool Complete);

    const QString& path() const { return m_Path; }
    bool removesFile() const { return m_Remove; }

    // Throws std::runtime_error (shared::TIoError) when a move or cut fails; a removal that fails
    // is left to the downloader, which overwrites the file or fails there.
    void apply(const TLauncherFilesystemHelper& Helper, const QString& TemporaryDirectory);

    // Applies every repair, spread over Workers threads of Qt's global pool; the first failure is
    // passed on once every worker has stopped.
    static void applyAll(std::vector<TFileRepair>& Repairs, const TLauncherFilesystemHelper& Helper,
                         const QString& TemporaryDirectory, int Workers);

private:
    QString m_Path;
    bool m_Remove = false;
    std::vector<TChunkSlot> m_Slots;
    quint64 m_Size = 0;
    bool m_Complete = false;
};

} // namespace orvik::launcher
