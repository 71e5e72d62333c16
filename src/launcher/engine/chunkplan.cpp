/*
 * Turns the list of files to download into a plan. Each file's description becomes a shared
 * writing state, and files that need no blob are dropped. Each needed place is counted in the
 * pending store, and each distinct chunk URL collects the files that need its content. The chunks
 * are then sorted so that those needed earliest in some file come first.
 */
#include "launcher/engine/chunkplan.h"

#include "launcher/engine/pendingchunkstore.h"

#include <QSet>

#include <algorithm>
#include <map>
#include <utility>

namespace orvik::launcher
{

TChunkPlan TChunkPlan::build(std::vector<TFileToDownload> Files, TPendingChunkStore& PendingChunks)
{
    TChunkPlan Plan;
    // Keyed by URL, so two blobs under one URL become a single download.
    std::map<QUrl, TChunkToDownload> ChunksByUrl;
    // Per URL: earliest needed offset in any target, then order of first appearance.
    std::map<QUrl, std::pair<quint64, std::size_t>> FirstUse;

    for (TFileToDownload& File : Files)
    {
        auto pState = std::make_shared<TChunkedFileState>(
            std::move(File.m_LocalFile), File.m_UnpackedSize, std::move(File.m_UnpackedHash),
            File.m_Executable, std::move(File.m_Chunks), File.m_NeededChunkIndices);
        // A file whose needed indices were all dropped or empty is neither planned nor counted in
        // the store.
        if (pState->m_NumberLeft == 0)
            continue;
        Plan.m_Files.push_back(pState);

        QSet<QByteArray> HashesOfFile;
        for (const qint32 Index : pState->m_BlobsLeftToWrite)
        {
            const TPackedBlobInfo& Blob = pState->m_Blobs[std::size_t(Index)];
            const quint64 Offset = pState->blobOffset(std::size_t(Index));
            // Counted for every place, repeats included, matching the writer's releasePlace, which
            // is called once per place.
            PendingChunks.addNeededPlace(Blob.m_UnpackedHash);
            // The check is by hash: a second blob of the same content in this file is skipped even
            // under another URL, so the file is a target only of the chunk of its first such
            // place.
            if (HashesOfFile.contains(Blob.m_UnpackedHash))
                continue;
            HashesOfFile.insert(Blob.m_UnpackedHash);

            auto It = ChunksByUrl.find(Blob.m_Url);
            if (It == ChunksByUrl.end())
            {
                It = ChunksByUrl.emplace(Blob.m_Url, TChunkToDownload(Blob)).first;
                // The map's size before the insert is the ordinal of first appearance: 0, 1, 2 and
                // so on.
                FirstUse.emplace(Blob.m_Url, std::make_pair(Offset, FirstUse.size()));
            }
            else
            {
                // A URL first met at offset 4096 in file A and later at offset 0 in file B ends
                // with earliest offset 0; its ordinal stays the same.
                quint64& Earliest = FirstUse[Blob.m_Url].first;
                Earliest = std::min(Earliest, Offset);
            }
            std::vector<std::shared_ptr<TChunkedFileState>>& Targets = It->second.m_Targets;
            // A file's blobs are walked together, so a repeat of this file can only be the last
            // target; comparing with the back keeps it from being added twice when one URL comes
            // with two hashes.
            if (Targets.empty() || Targets.back() != pState)
                Targets.push_back(pState);
        }
    }

    Plan.m_Chunks.reserve(ChunksByUrl.size());
    for (auto& Entry : ChunksByUrl)
        Plan.m_Chunks.push_back(std::move(Entry.second));
    // Pairs compare offset first: a chunk with (0, 1) goes before one with (4096, 0).
    std::sort(Plan.m_Chunks.begin(), Plan.m_Chunks.end(),
              [&](const TChunkToDownload& Left, const TChunkToDownload& Right)
              { return FirstUse.at(Left.m_Url) < FirstUse.at(Right.m_Url); });
    return Plan;
}

} // namespace orvik::launcher
