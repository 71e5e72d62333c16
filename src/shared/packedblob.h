#pragma once

#include <QByteArray>

#include <cstdint>

namespace shared
{

// Packed blob container: every file and chunk the launcher downloads is published in it.
//
//   [0x00 ...]  optional leading zero bytes, skipped
//   0x70        marker ("p")
//   codec       one byte, 0..23 for the container to be recognised
//   unpacked    size of the result, unsigned base-128, least significant 7 bits first (1..10 bytes)
//   packed      size of the packed data, same encoding
//   data        packed-size bytes in the codec's own format; anything after them is ignored
//
// Codecs that decode: 0 stored, 3 raw deflate, 4 lzip, 5 and 10 LZMA (13-byte .lzma header, then
// the stream), 6 ZPAQ (libzpaq's stream). 14 (CSC), 21 (bit-oriented LZ77) and the other values up
// to 23 are recognised but have no decoder: decodePackedBlob throws TUnsupportedCodecError for
// them, a TDecompressionError that tells the caller another attempt cannot help.
//
// Sizes come from the network and are not trusted. A container never makes the decoder allocate
// more than it can justify:
//  - the unpacked size must not exceed MaxPackedBlobUnpackedSize (2 GiB - 4 KiB, just below what
//    a QByteArray can hold); blobs are chunks of at most 16 MiB or whole game files;
//  - stored data is taken from the input itself, so it allocates at most the packed size;
//  - deflate emits at most 258 bytes per 2 bits of input (a length/distance pair of two 1-bit
//    codes), so an unpacked size above DeflateMaxExpansion times the packed size is impossible and
//    rejected;
//  - an LZMA-coded bit costs at least -log2(2017/2048) = 0.022 bits, and the cheapest output is a
//    273-byte rep0 match of 14 decisions: about 7100 bytes per input byte. lzip containers
//    declaring more than LzmaMaxExpansion times their packed size are rejected; for LZMA, whose
//    result is as long as the stream makes it, the output buffer is simply not made larger than
//    that bound, which changes no result. The LZMA dictionary is never made larger than the output.
//  - a ZPAQ stream runs programs of its own that may expand any input without bound: the decoder
//    fails as soon as it would write past the declared size, and refuses a block whose models
//    would take more than packedblobcodecs::ZpaqMaxBlockMemory.
// liblzma accepts only lc + lp <= 4 (as the xz tools do); other properties fail to decode.
enum class EPackedBlobCodec : std::uint8_t
{
    Stored = 0,
    Deflate = 3,
    Lzip = 4,
    Lzma = 5,
    Zpaq = 6,
    LzmaAlt = 10, // the same LZMA format under a second identifier
    Csc = 14,
    BitLz77 = 21,
};

constexpr std::uint64_t MaxPackedBlobUnpackedSize = (std::uint64_t(1) << 31) - 4096;
constexpr std::uint64_t DeflateMaxExpansion = 1032;
constexpr std::uint64_t LzmaMaxExpansion = 8192;
constexpr char PackedBlobMarker = 0x70;
constexpr int HighestPackedBlobCodecId = 23;

// True when, after leading zero bytes, the marker and a codec identifier of at most 23 follow.
bool isPackedBlob(const QByteArray& Data);

// Not packed: the input unchanged. Packed: the unpacked bytes, or TDecompressionError
// ("Invalid input data could not be decompressed") when they cannot be produced.
QByteArray decodePackedBlob(const QByteArray& Data);

// As decodePackedBlob, but a packed input that does not decode comes back unchanged.
QByteArray unpackPackedBlobOrKeep(const QByteArray& Data);

// Writes Data into a container with the given codec (Stored, Deflate, Lzip, Lzma, LzmaAlt or Zpaq;
// any other throws std::invalid_argument). Level is the codec's own scale (deflate 0-9, lzip 0-9,
// LZMA preset 0-9, ZPAQ method 0-5), -1 meaning a strong default. An empty input throws
// std::invalid_argument: a container that declares an empty result never decodes, so an empty file is
// published unpacked. Data larger than MaxPackedBlobUnpackedSize throws std::length_error.
QByteArray encodePackedBlob(EPackedBlobCodec Codec, const QByteArray& Data, int Level = -1);

// The base-128 size encoding of the container, exposed for tools and tests.
void appendPackedBlobSize(QByteArray& Target, std::uint64_t Value);

} // namespace shared
