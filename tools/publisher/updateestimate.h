#pragma once

#include "launcher/engine/packageconfigurationreader.h"

namespace orvik::publisher
{

// What a launcher downloads to bring an installation of one configuration to another, following
// the launcher's comparison: a whole file is kept when the file at its path has its hash; a
// chunked file keeps the chunks that the file at its path already holds, and is downloaded
// completely when it holds none of them; each distinct blob is downloaded once. It assumes the
// installed files are intact.
class TUpdateEstimate
{
public:
    // Installed: the configuration installed now (an empty, invalid one for a new installation).
    TUpdateEstimate(const launcher::TPackageConfigurationReader& Installed,
                    const launcher::TPackageConfigurationReader& Target);

    quint64 downloadBytes() const { return m_DownloadBytes; }
    int downloadBlobs() const { return m_DownloadBlobs; }

private:
    quint64 m_DownloadBytes = 0;
    int m_DownloadBlobs = 0;
};

} // namespace orvik::publisher
