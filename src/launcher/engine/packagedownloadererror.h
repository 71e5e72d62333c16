#pragma once

#include <QMetaType>
#include <QtGlobal>

namespace orvik::launcher
{

// Why a package download ended; kept by the installation as its finish reason. The downloader sets
// only the first three; VerificationFailed comes from the installation's own check afterwards.
enum class EPackageDownloaderError : qint32
{
    NoError = 0,
    DownloadFailed = 1,
    SavingFailed = 2,
    VerificationFailed = 3,
    // The installation's volume lacks the space the run needs; found before any file is touched
    // (the installation keeps both figures).
    NotEnoughDiskSpace = 4,
};

} // namespace orvik::launcher

Q_DECLARE_METATYPE(orvik::launcher::EPackageDownloaderError)
