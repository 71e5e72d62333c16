#pragma once

#include "launcher/engine/contentchunkhasher.h"
#include "launcher/engine/contentdefinedchunker.h"
#include "launcher/engine/packedblobinfo.h"
#include "shared/sha256.h"

#include <QString>

#include <memory>
#include <vector>

class QFile;

namespace orvik::launcher
{

// Cuts files into the content-defined chunker's pieces and hashes them, for one scan worker. The
// pieces are exactly those of TContentDefinedChunker::hashContentChunks: each read is cut and
// hashed while it is still in the processor's cache, so the worker holds one read's buffer, never
// a piece. The buffer and the hashing state are made on first use and kept for every file the
// worker scans, which spares each file the page faults of a fresh buffer.
//
// Most files of an installation already hold the pieces the target configuration expects, at the
// offsets it expects them. Where a piece of the configuration begins, the chunker first hashes the
// configuration's piece as it stands on disk: when the bytes are the same, the cut search over
// them would end exactly there, so the search is skipped and only the hash is paid for. On the
// first difference the file is read again from that piece's start and cut; once a cut piece equals
// the configuration's piece at the same offset, confirming resumes with the next one. A file in
// which nothing is where the configuration expects it costs one piece's hash more than cutting.
// A configuration whose pieces the chunker would not have cut (not made by our publisher) may get
// pieces confirmed where cutting would find none: each is still the expected bytes at the expected
// offset.
class TPackageScanChunker
{
public:
    explicit TPackageScanChunker(const TContentDefinedChunker& Chunker) : m_Chunker(Chunker) {}

    // As TContentDefinedChunker::hashContentChunks: false, without any call, when the file cannot
    // be opened; a read error after opening throws shared::TIoError.
    bool hashContentChunks(const QString& FilePath, const TContentDefinedChunker::TChunkCallback& Callback);
    // The same pieces, confirming Expected (the target's pieces of the file, in file order) where
    // they stand instead of searching for their cuts.
    bool hashContentChunks(const QString& FilePath, const std::vector<TPackedBlobInfo>& Expected,
                           const TContentDefinedChunker::TChunkCallback& Callback);

    // Bytes of all files so far whose pieces were confirmed rather than cut.
    quint64 bytesConfirmed() const { return m_BytesConfirmed; }

private:
    // True when the Size bytes at the file's position hash to Hash; the position is then after
    // them. When Last, the file must also end there.
    bool confirmPiece(QFile& File, quint64 Size, const QByteArray& Hash, bool Last);

    const TContentDefinedChunker& m_Chunker;
    std::unique_ptr<TContentChunkHasher> m_pHasher;
    std::unique_ptr<shared::TSha256> m_pConfirmHash;
    std::unique_ptr<char[]> m_pBuffer;
    quint64 m_BytesConfirmed = 0;
};

} // namespace orvik::launcher
