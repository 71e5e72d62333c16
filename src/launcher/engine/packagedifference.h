#pragma once

#include "launcher/engine/fileinpackage.h"
#include "launcher/engine/filetodownload.h"

#include <QMetaType>

#include <vector>

namespace orvik::launcher
{

// What an installation or update still has to do once the scan has repaired what it could on
// disk. Travels by value from the scan's worker thread to the installation.
struct TPackageDifference
{
    // Every entry has at least one needed chunk index.
    std::vector<TFileToDownload> m_FilesToDownload;
    // Entries of the installed configuration that the target configuration no longer has, in the
    // installed configuration's order.
    TFileInPackageVector m_FilesToDelete;
};

bool operator==(const TPackageDifference& Left, const TPackageDifference& Right);
inline bool operator!=(const TPackageDifference& Left, const TPackageDifference& Right)
{
    return !(Left == Right);
}

} // namespace orvik::launcher

Q_DECLARE_METATYPE(orvik::launcher::TPackageDifference)
