#pragma once

#include <QByteArray>

#include <cstddef>
#include <cstdint>

// The codec libraries behind the packed blob container. Internal to packedblob.cpp, the tools and
// the benchmark; everybody else goes through decodePackedBlob and encodePackedBlob.
namespace shared::packedblobcodecs
{

// Every decoder fills pOutput[0, Capacity) in place and returns the bytes it produced, or -1 when
// the stream is corrupt, truncated or would produce more than Capacity (LZMA excepted: it stops
// when the output is full). Nothing is read outside the input or written outside the output.
std::int64_t inflateRaw(const std::uint8_t* pInput, std::size_t InputSize, char* pOutput,
                        std::size_t Capacity);
std::int64_t decodeLzip(const std::uint8_t* pInput, std::size_t InputSize, char* pOutput,
                        std::size_t Capacity);
// Input starts with the 13-byte .lzma header.
std::int64_t decodeLzma(const std::uint8_t* pInput, std::size_t InputSize, char* pOutput,
                        std::size_t Capacity);

QByteArray deflateRaw(const QByteArray& Data, int Level);
QByteArray encodeLzip(const QByteArray& Data, int Level);
// A .lzma stream: 13-byte header (properties, dictionary size, unknown size) and an end marker.
QByteArray encodeLzma(const QByteArray& Data, int Level);

constexpr std::size_t LzmaHeaderSize = 13;
// The shortest LZMA stream: the range coder's first five bytes.
constexpr std::size_t LzmaMinStreamSize = 5;

} // namespace shared::packedblobcodecs
