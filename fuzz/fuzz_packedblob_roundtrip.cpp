// Whatever the encoder packs, the decoder gives back. The first byte picks codec and level.
#include "shared/packedblob.h"

#include <QByteArray>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t Size)
{
    if (Size < 2)
        return 0;
    static const shared::EPackedBlobCodec Codecs[] = {
        shared::EPackedBlobCodec::Stored, shared::EPackedBlobCodec::Deflate, shared::EPackedBlobCodec::Lzip,
        shared::EPackedBlobCodec::Lzma,   shared::EPackedBlobCodec::LzmaAlt, shared::EPackedBlobCodec::Zpaq};
    const shared::EPackedBlobCodec Codec = Codecs[pData[0] % 6];
    // ZPAQ's strongest methods spend seconds on a few kilobytes; 0 to 3 cover every stream layout.
    const int Level = Codec == shared::EPackedBlobCodec::Zpaq ? (pData[0] / 6) % 4 : (pData[0] / 6) % 10;
    const QByteArray Data(reinterpret_cast<const char*>(pData + 1), int(Size - 1));
    const QByteArray Packed = shared::encodePackedBlob(Codec, Data, Level);
    if (shared::decodePackedBlob(Packed) != Data)
        abort();
    // Trailing bytes after the packed data never matter.
    if (shared::decodePackedBlob(Packed + Data) != Data)
        abort();
    return 0;
}
