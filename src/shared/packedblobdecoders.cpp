#include "shared/packedblobcodecs.h"

#include <lzlib.h>
#include <lzma.h>
#include <zlib.h>
#ifdef VESTRA_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include <algorithm>
#include <climits>
#include <memory>

namespace shared::packedblobcodecs
{

#ifdef VESTRA_HAVE_LIBDEFLATE
namespace
{

struct TDeflateDecompressorFreer
{
    void operator()(libdeflate_decompressor* pDecompressor) const { libdeflate_free_decompressor(pDecompressor); }
};

} // namespace

// libdeflate reads the same raw streams as zlib's inflate, about twice as fast: a stream that
// needs more room than the output fails (INSUFFICIENT_SPACE), one that fills less of it succeeds
// with the bytes it produced, and bytes after the end of the stream are ignored.
std::int64_t inflateRaw(const std::uint8_t* pInput, std::size_t InputSize, char* pOutput,
                        std::size_t Capacity)
{
    // One decompressor per worker thread: it holds only tables, rebuilt for every stream.
    thread_local std::unique_ptr<libdeflate_decompressor, TDeflateDecompressorFreer> pDecompressor(
        libdeflate_alloc_decompressor());
    if (!pDecompressor)
        return -1;
    std::size_t Produced = 0;
    const libdeflate_result Result =
        libdeflate_deflate_decompress(pDecompressor.get(), pInput, InputSize, pOutput, Capacity, &Produced);
    return Result == LIBDEFLATE_SUCCESS ? std::int64_t(Produced) : -1;
}
#else
std::int64_t inflateRaw(const std::uint8_t* pInput, std::size_t InputSize, char* pOutput,
                        std::size_t Capacity)
{
    // Sizes are bounded by the container check well below 4 GiB, the width of zlib's counters.
    if (InputSize > UINT_MAX || Capacity > UINT_MAX)
        return -1;
    z_stream Stream{};
    if (inflateInit2(&Stream, -MAX_WBITS) != Z_OK)
        return -1;
    Stream.next_in = const_cast<Bytef*>(pInput);
    Stream.avail_in = static_cast<uInt>(InputSize);
    Stream.next_out = reinterpret_cast<Bytef*>(pOutput);
    Stream.avail_out = static_cast<uInt>(Capacity);
    int Result = Z_OK;
    while (Result == Z_OK)
    {
        const uInt InBefore = Stream.avail_in;
        const uInt OutBefore = Stream.avail_out;
        Result = inflate(&Stream, Z_FINISH);
        // Z_BUF_ERROR: the output is full before the end of the stream, or the input ran out.
        if (Result == Z_OK && Stream.avail_in == InBefore && Stream.avail_out == OutBefore)
            Result = Z_BUF_ERROR;
    }
    const std::int64_t Produced = std::int64_t(Capacity - Stream.avail_out);
    inflateEnd(&Stream);
    return Result == Z_STREAM_END ? Produced : -1;
}
#endif

namespace
{

struct TLzDecoderCloser
{
    void operator()(LZ_Decoder* pDecoder) const { LZ_decompress_close(pDecoder); }
};

struct TLzmaStreamEnder
{
    void operator()(lzma_stream* pStream) const { lzma_end(pStream); }
};

} // namespace

std::int64_t decodeLzip(const std::uint8_t* pInput, std::size_t InputSize, char* pOutput,
                        std::size_t Capacity)
{
    std::unique_ptr<LZ_Decoder, TLzDecoderCloser> pDecoder(LZ_decompress_open());
    if (!pDecoder || LZ_decompress_errno(pDecoder.get()) != LZ_ok)
        return -1;
    LZ_Decoder* const pLz = pDecoder.get();
    std::size_t InOffset = 0;
    std::size_t OutOffset = 0;
    bool bFinishSent = false;
    // A stream that yields even one byte more than the declared size is inconsistent; the spare
    // byte lets us see that without writing past the output.
    std::uint8_t Spare[1];
    while (LZ_decompress_finished(pLz) != 1)
    {
        bool bProgress = false;
        if (InOffset < InputSize)
        {
            const int Chunk = int(std::min<std::size_t>(InputSize - InOffset, INT_MAX));
            const int Written = LZ_decompress_write(pLz, pInput + InOffset, Chunk);
            if (Written < 0)
                return -1;
            InOffset += std::size_t(Written);
            bProgress = Written > 0;
        }
        if (InOffset == InputSize && !bFinishSent)
        {
            if (LZ_decompress_finish(pLz) < 0)
                return -1;
            bFinishSent = true;
            bProgress = true;
        }
        int Read;
        if (OutOffset < Capacity)
        {
            const int Room = int(std::min<std::size_t>(Capacity - OutOffset, INT_MAX));
            Read = LZ_decompress_read(pLz, reinterpret_cast<std::uint8_t*>(pOutput) + OutOffset, Room);
            if (Read > 0)
                OutOffset += std::size_t(Read);
        }
        else
        {
            Read = LZ_decompress_read(pLz, Spare, 1);
            if (Read > 0)
                return -1;
        }
        if (Read < 0 || LZ_decompress_errno(pLz) != LZ_ok)
            return -1;
        if (!bProgress && Read == 0)
            return -1; // all input given, nothing comes out, yet the stream is not finished
    }
    return std::int64_t(OutOffset);
}

std::int64_t decodeLzma(const std::uint8_t* pInput, std::size_t InputSize, char* pOutput,
                        std::size_t Capacity)
{
    if (InputSize < LzmaHeaderSize + LzmaMinStreamSize || Capacity == 0)
        return -1;
    // (pb * 5 + lp) * 9 + lc with pb, lp <= 4 and lc <= 8: 225 and above name no valid triple.
    unsigned Properties = pInput[0];
    if (Properties >= 225)
        return -1;
    lzma_options_lzma Options{};
    if (lzma_lzma_preset(&Options, 0))
        return -1;
    Options.pb = Properties / (9 * 5);
    Properties %= 9 * 5;
    Options.lp = Properties / 9;
    Options.lc = Properties % 9;
    std::uint32_t DictionarySize = std::uint32_t(pInput[1]) | std::uint32_t(pInput[2]) << 8 |
                                   std::uint32_t(pInput[3]) << 16 | std::uint32_t(pInput[4]) << 24;
    // A dictionary larger than the whole output decodes the same stream identically; clamping it
    // keeps a tiny hostile header from reserving gigabytes.
    const std::size_t OutputBound = std::max<std::size_t>(Capacity, 4096);
    if (DictionarySize > OutputBound)
        DictionarySize = std::uint32_t(OutputBound);
    Options.dict_size = std::max<std::uint32_t>(DictionarySize, 4096);

    lzma_filter Filters[2] = {{LZMA_FILTER_LZMA1, &Options}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream Stream = LZMA_STREAM_INIT;
    if (lzma_raw_decoder(&Stream, Filters) != LZMA_OK)
    {
        lzma_end(&Stream);
        return -1;
    }
    std::unique_ptr<lzma_stream, TLzmaStreamEnder> Guard(&Stream);
    Stream.next_in = pInput + LzmaHeaderSize;
    Stream.avail_in = InputSize - LzmaHeaderSize;
    Stream.next_out = reinterpret_cast<std::uint8_t*>(pOutput);
    Stream.avail_out = Capacity;
    for (;;)
    {
        const lzma_ret Result = lzma_code(&Stream, LZMA_FINISH);
        if (Result == LZMA_STREAM_END)
            break;
        if (Result != LZMA_OK)
            return -1;
        // A stream without an end marker, or one whose marker follows exactly the declared size,
        // ends here: the result is what fits.
        if (Stream.avail_out == 0)
            break;
    }
    return std::int64_t(Capacity - Stream.avail_out);
}

} // namespace shared::packedblobcodecs
