#pragma once

#include "launcher/engine/contentchunkhasher.h"
#include "launcher/engine/contentdefinedchunker.h"

#include <QString>

#include <memory>

namespace orvik::launcher
{

// Cuts files into the content-defined chunker's pieces and hashes them, for one scan worker. The
// pieces are exactly those of TContentDefinedChunker::hashContentChunks: each read is cut and
// hashed while it is still in the processor's cache, so the worker holds one read's buffer, never
// a piece. The buffer and the hashing state are made on first use and kept for every file the
// worker scans, which spares each file the page faults of a fresh buffer.
class TPackageScanChunker
{
public:
    explicit TPackageScanChunker(const TContentDefinedChunker& Chunker) : m_Chunker(Chunker) {}

    // As TContentDefinedChunker::hashContentChunks: false, without any call, when the file cannot
    // be opened; a read error after opening throws shared::TIoError.
    bool hashContentChunks(const QString& FilePath, const TContentDefinedChunker::TChunkCallback& Callback);

private:
    const TContentDefinedChunker& m_Chunker;
    std::unique_ptr<TContentChunkHasher> m_pHasher;
    std::unique_ptr<char[]> m_pBuffer;
};

} // namespace orvik::launcher
