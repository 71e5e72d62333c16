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
// One or more ZPAQ blocks as libzpaq writes them; their segments are concatenated. The stream's
// ZPAQL programs may spend zpaqWorkBudget(InputSize, Capacity); a stream that needs more fails.
std::int64_t decodeZpaq(const std::uint8_t* pInput, std::size_t InputSize, char* pOutput,
                        std::size_t Capacity);
// The same with a budget of the caller's; pWorkSpent, when given, receives what the programs used
// (also when the decode fails).
std::int64_t decodeZpaqWithBudget(const std::uint8_t* pInput, std::size_t InputSize, char* pOutput,
                                  std::size_t Capacity, std::uint64_t WorkBudget, std::uint64_t* pWorkSpent);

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
// The work of a ZPAQ stream's programs: one unit per ZPAQL instruction executed (compiled code
// charges a bound instead: at the start of each loop, its longest path), plus, for every
// byte decoded through a model, ZpaqWorkPerComponentBit for each bit and component of the model
// (the predictor's own work, which a stream can make large without running any instruction). A
// component's update of one bit takes about as long as three instructions.
constexpr std::uint64_t ZpaqWorkPerComponentBit = 3;
// A blob's allowance: so many units per byte of declared output and of packed input, and a fixed
// part for short blobs. libzpaq's strongest method needs up to about 900 units per byte on real
// data (bench_zpaqwork); the rest is margin. A program that never halts thus fails after about as
// long as five such decodes.
constexpr std::uint64_t ZpaqWorkPerByte = 4096;
constexpr std::uint64_t ZpaqWorkFixed = std::uint64_t(1) << 24;
std::uint64_t zpaqWorkBudget(std::size_t InputSize, std::size_t Capacity);

} // namespace shared::packedblobcodecs
