#pragma once

#include "launcher/engine/contentdefinedchunker.h"

#include <QString>

#include <memory>

namespace orvik::launcher
{

// Cuts files into the content-defined chunker's pieces and hashes them, for one scan worker. The
// cut points come from TContentDefinedChunker::findPieceLength and the reading follows the
// chunker's own buffer layout and read size, so the pieces are exactly those of
// TContentDefinedChunker::hashContentChunks. The difference is the buffer: it is allocated on
// first use and kept for every file the worker scans. A fresh 144 MiB buffer per file costs a page
// fault for every page a read touches, which for the many mid-sized files of an installation
// costs more than hashing them.
class TPackageScanChunker
{
public:
    explicit TPackageScanChunker(const TContentDefinedChunker& Chunker) : m_Chunker(Chunker) {}

    // As TContentDefinedChunker::hashContentChunks: false, without any call, when the file cannot
    // be opened; a read error after opening throws shared::TIoError.
    bool hashContentChunks(const QString& FilePath, const TContentDefinedChunker::TChunkCallback& Callback);

private:
    const TContentDefinedChunker& m_Chunker;
    std::unique_ptr<char[]> m_pBuffer;
};

} // namespace orvik::launcher
