#pragma once

#include "launcher/engine/chunkedfilestate.h"
#include "launcher/engine/packedblobinfo.h"

#include <memory>
#include <vector>

namespace orvik::launcher
{

// One distinct blob of a download run: its description followed by every file that needs its
// content and how often it has been tried again. Copies share the file states.
struct TChunkToDownload : TPackedBlobInfo
{
    TChunkToDownload() = default;
    explicit TChunkToDownload(const TPackedBlobInfo& Blob) : TPackedBlobInfo(Blob) {}

    std::vector<std::shared_ptr<TChunkedFileState>> m_Targets;
    int m_Retries = 0;
};

} // namespace orvik::launcher
