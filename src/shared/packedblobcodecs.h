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
// One or more ZPAQ blocks as libzpaq writes them; their segments are concatenated.
std::int64_t decodeZpaq(const std::uint8_t* pInput, std::size_t InputSize, char* pOutput,
                        std::size_t Capacity);

QByteArray deflateRaw(const QByteArray& Data, int Level);
QByteArray encodeLzip(const QByteArray& Data, int Level);
// A .lzma stream: 13-byte header (properties, dictionary size, unknown size) and an end marker.
QByteArray encodeLzma(const QByteArray& Data, int Level);
// Level 0-5 picks libzpaq's method of that number; higher levels take 5.
QByteArray encodeZpaq(const QByteArray& Data, int Level);

constexpr std::size_t LzmaHeaderSize = 13;
// The shortest LZMA stream: the range coder's first five bytes.
constexpr std::size_t LzmaMinStreamSize = 5;
// What one ZPAQ block's models may ask for. The strongest method libzpaq writes stays far below;
// a larger request is a hostile or foreign stream and fails instead of taking the machine's memory
// (several chunks decode at once).
constexpr double ZpaqMaxBlockMemory = 1024.0 * 1024 * 1024;
constexpr int ZpaqDefaultMethod = 2;

} // namespace shared::packedblobcodecs
