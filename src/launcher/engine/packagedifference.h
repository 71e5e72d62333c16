#pragma once

#include "launcher/engine/fileinpackage.h"
#include "launcher/engine/filerepair.h"
#include "launcher/engine/filetodownload.h"

#include <QMetaType>

#include <vector>

namespace orvik::launcher
{

// What an installation or update still has to do after the scan. Travels by value from the scan's
// worker thread to the installation.
struct TPackageDifference
{
    // Every entry has at least one needed chunk index.
    std::vector<TFileToDownload> m_FilesToDownload;
    // Entries of the installed configuration that the target configuration no longer has, in the
    // installed configuration's order.
    TFileInPackageVector m_FilesToDelete;
    // Moves, cuts and removals of files on disk that the downloads rely on, done once the run is
    // known to fit; empty once done. The files to download already count their moved chunks as
    // present.
    std::vector<TFileRepair> m_Repairs;
};

bool operator==(const TPackageDifference& Left, const TPackageDifference& Right);
inline bool operator!=(const TPackageDifference& Left, const TPackageDifference& Right)
{
    return !(Left == Right);
}

} // namespace orvik::launcher

Q_DECLARE_METATYPE(orvik::launcher::TPackageDifference)
