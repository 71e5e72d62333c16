/*
 * Reads the whole file, returning the unpacked bytes of a decodable container and the raw bytes
 * otherwise.
 */
#include "shared/lzmacompressedreadonlymemoryblob.h"

#include "shared/packedblob.h"

namespace shared
{

QByteArray TLZMACompressedReadOnlyMemoryBlob::data() const
{
    return unpackPackedBlobOrKeep(readWholeFile());
}

} // namespace shared
