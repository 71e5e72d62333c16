#pragma once

#include "shared/readonlymemoryblob.h"

namespace shared
{

// A file kept packed on disk (name ending in ".lzma"): data() hands out the unpacked bytes,
// whatever codec the container names, and the raw bytes when the file is not a container that
// decodes. Only file errors throw.
class TLZMACompressedReadOnlyMemoryBlob : public TReadOnlyMemoryBlob
{
public:
    using TReadOnlyMemoryBlob::TReadOnlyMemoryBlob;

    QByteArray data() const override;
};

} // namespace shared
