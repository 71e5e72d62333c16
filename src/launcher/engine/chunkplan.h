#pragma once

#include "launcher/engine/chunkedfilestate.h"
#include "launcher/engine/chunktodownload.h"
#include "launcher/engine/filetodownload.h"

#include <memory>
#include <vector>

namespace orvik::launcher
{

class TPendingChunkStore;

// What one download run has to do: a writing state per file that needs blobs, and the distinct
// chunks to download, each with the files that need its content.
struct TChunkPlan
{
    // Files with at least one needed blob, in list order.
    std::vector<std::shared_ptr<TChunkedFileState>> m_Files;
    // One chunk per distinct URL, in the order writers need them: by the smallest offset at which
    // a target file first needs its content, then by first appearance in the list.
    std::vector<TChunkToDownload> m_Chunks;

    // Counts every needed place of every content in PendingChunks (which must be empty), so that
    // a content kept for later is dropped once its last place is written. A file becomes a target
    // of the chunk of its first place of a content; its later places of the same content are
    // filled by its writer from that one.
    static TChunkPlan build(std::vector<TFileToDownload> Files, TPendingChunkStore& PendingChunks);
};

} // namespace orvik::launcher
