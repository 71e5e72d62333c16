/*
 * Compresses a whole QByteArray in memory into one of three formats: raw deflate (libdeflate when
 * built with it, otherwise zlib), lzip through lzlib, and the .lzma alone format through liblzma.
 * Every encoder maps the caller's level through levelOrDefault and reports failure by throwing
 * std::runtime_error or std::length_error, never by returning a partial result. Library handles
 * are owned by unique_ptr deleters, or ended explicitly before each throw, so no exit path leaks
 * them.
 */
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
#include <stdexcept>

namespace shared::packedblobcodecs
{

namespace
{

// A negative level takes Default and anything above 9 is capped: levelOrDefault(-1, 6) gives 6,
// levelOrDefault(11, 6) gives 9. The result therefore stays in 0..9, which encodeLzip relies on to
// index its ten-row table.
int levelOrDefault(int Level, int Default)
{
    if (Level < 0)
        return Default;
    return std::min(Level, 9);
}

const std::uint8_t* bytes(const QByteArray& Data)
{
    return reinterpret_cast<const std::uint8_t*>(Data.constData());
}

struct TLzEncoderCloser
{
    void operator()(LZ_Encoder* pEncoder) const { LZ_compress_close(pEncoder); }
};

struct TLzmaStreamEnder
{
    void operator()(lzma_stream* pStream) const { lzma_end(pStream); }
};

} // namespace

#ifdef VESTRA_HAVE_LIBDEFLATE
QByteArray deflateRaw(const QByteArray& Data, int Level)
{
    // libdeflate's levels go to 12; the strongest zlib level asks for its strongest, which packs
    // tighter than zlib's.
    const int DeflateLevel = levelOrDefault(Level, 9) == 9 ? 12 : levelOrDefault(Level, 9);
    // The function-pointer deleter frees the compressor on every return and throw below.
    std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)> pCompressor(
        libdeflate_alloc_compressor(DeflateLevel), libdeflate_free_compressor);
    if (!pCompressor)
        throw std::runtime_error("libdeflate_alloc_compressor failed");
    // Bound is libdeflate's worst case for this input at this level, so the single compress call
    // always has room; a bound past INT_MAX cannot be a QByteArray size.
    const std::size_t Bound = libdeflate_deflate_compress_bound(pCompressor.get(), std::size_t(Data.size()));
    if (Bound > std::size_t(INT_MAX))
        throw std::length_error("Data too large for the deflate codec");
    QByteArray Output(int(Bound), Qt::Uninitialized);
    const std::size_t Produced = libdeflate_deflate_compress(pCompressor.get(), Data.constData(),
                                                             std::size_t(Data.size()), Output.data(), Bound);
    // libdeflate returns 0 when the output did not fit; only a non-empty input makes that an
    // error, while an empty input is passed through as an empty result.
    if (Produced == 0 && !Data.isEmpty())
        throw std::runtime_error("deflate failed");
    // Trims the worst-case buffer to the bytes actually produced.
    Output.resize(int(Produced));
    return Output;
}
#else
QByteArray deflateRaw(const QByteArray& Data, int Level)
{
    z_stream Stream{};
    // Negative window bits select raw deflate with no zlib header or checksum, the same form
    // inflateRaw reads with -MAX_WBITS; memory level 8 is zlib's default.
    if (deflateInit2(&Stream, levelOrDefault(Level, 9), Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    // deflateBound gives the worst case for the parameters just set; deflateEnd has to run before
    // this throw because no guard owns Stream.
    const uLong Bound = deflateBound(&Stream, uLong(Data.size()));
    if (Bound > uLong(INT_MAX))
    {
        deflateEnd(&Stream);
        throw std::length_error("Data too large for the deflate codec");
    }
    QByteArray Output(int(Bound), Qt::Uninitialized);
    Stream.next_in = const_cast<Bytef*>(bytes(Data));
    Stream.avail_in = uInt(Data.size());
    Stream.next_out = reinterpret_cast<Bytef*>(Output.data());
    Stream.avail_out = uInt(Output.size());
    // With room for the worst case, one Z_FINISH call completes the stream; any result other than
    // Z_STREAM_END means it did not.
    const int Result = deflate(&Stream, Z_FINISH);
    // The count is taken and the stream ended before the result check, so the throw below leaves
    // nothing allocated.
    const uLong Produced = Stream.total_out;
    deflateEnd(&Stream);
    if (Result != Z_STREAM_END)
        throw std::runtime_error("deflate failed");
    Output.resize(int(Produced));
    return Output;
}
#endif

QByteArray encodeLzip(const QByteArray& Data, int Level)
{
    // The levels of the lzip tool: dictionary size and match length limit.
    static const struct
    {
        int DictionarySize;
        int MatchLenLimit;
    } Levels[10] = {{65535, 16},   {1 << 20, 5},  {3 << 19, 6},  {1 << 21, 8},   {3 << 20, 12},
                    {1 << 22, 20}, {1 << 23, 36}, {1 << 24, 68}, {3 << 23, 132}, {1 << 25, 273}};
    // The level picks a row: the default 6 gives an 8 MiB dictionary (1 << 23) and a match length
    // limit of 36.
    const auto& Setting = Levels[levelOrDefault(Level, 6)];
    // Level 0's row is kept as is; every other row shrinks to the data size but not below
    // LZ_min_dictionary_size(), so 100 bytes at level 6 get the minimum instead of 8 MiB.
    int DictionarySize = Setting.DictionarySize;
    // A dictionary beyond the data only costs memory, here and in every decoder.
    if (Setting.DictionarySize != 65535)
        DictionarySize = std::max(LZ_min_dictionary_size(), std::min(DictionarySize, Data.size()));
    // The member size limit is the largest signed 64-bit value, so all the data goes into one
    // member.
    std::unique_ptr<LZ_Encoder, TLzEncoderCloser> pEncoder(
        LZ_compress_open(DictionarySize, Setting.MatchLenLimit, 0x7FFFFFFFFFFFFFFFULL));
    if (!pEncoder || LZ_compress_errno(pEncoder.get()) != LZ_ok)
        throw std::runtime_error("LZ_compress_open failed");
    LZ_Encoder* const pLz = pEncoder.get();
    QByteArray Output;
    // Half the input plus 64 bytes is only a starting reservation; append grows the array past it
    // as needed.
    Output.reserve(Data.size() / 2 + 64);
    int InOffset = 0;
    bool bFinishSent = false;
    std::uint8_t Buffer[65536];
    // Each round feeds what the encoder takes, sends finish once all input is in, then drains what
    // is ready; an empty input sends finish in the first round. The loop ends only when lzlib
    // reports the member finished.
    while (LZ_compress_finished(pLz) != 1)
    {
        if (InOffset < Data.size())
        {
            // LZ_compress_write_size caps each write at what the encoder can take in now.
            const int Room = std::min(Data.size() - InOffset, LZ_compress_write_size(pLz));
            const int Written = LZ_compress_write(pLz, bytes(Data) + InOffset, Room);
            if (Written < 0)
                throw std::runtime_error("LZ_compress_write failed");
            InOffset += Written;
        }
        if (InOffset == Data.size() && !bFinishSent)
        {
            if (LZ_compress_finish(pLz) < 0)
                throw std::runtime_error("LZ_compress_finish failed");
            bFinishSent = true;
        }
        // Reading every round empties the encoder's output so later writes find room again.
        const int Read = LZ_compress_read(pLz, Buffer, int(sizeof Buffer));
        if (Read < 0)
            throw std::runtime_error("LZ_compress_read failed");
        Output.append(reinterpret_cast<const char*>(Buffer), Read);
    }
    return Output;
}

QByteArray encodeLzma(const QByteArray& Data, int Level)
{
    lzma_options_lzma Options{};
    // lzma_lzma_preset returns true on failure; presets run 0 to 9.
    if (lzma_lzma_preset(&Options, uint32_t(levelOrDefault(Level, 6))))
        throw std::runtime_error("lzma_lzma_preset failed");
    // The preset's dictionary is cut to the data size but kept at least LZMA_DICT_SIZE_MIN; the
    // value goes into the header, so the decoder reserves less too.
    Options.dict_size =
        std::max<uint32_t>(LZMA_DICT_SIZE_MIN, std::min<uint32_t>(Options.dict_size, uint32_t(Data.size())));
    lzma_stream Stream = LZMA_STREAM_INIT;
    // lzma_end is called on this failure path because the guard does not own Stream yet.
    if (lzma_alone_encoder(&Stream, &Options) != LZMA_OK)
    {
        lzma_end(&Stream);
        throw std::runtime_error("lzma_alone_encoder failed");
    }
    std::unique_ptr<lzma_stream, TLzmaStreamEnder> Guard(&Stream);
    // The first guess is the input plus an eighth plus 4096 bytes, capped at INT_MAX / 2: 8000
    // input bytes start with 8000 + 1000 + 4096 = 13096.
    QByteArray Output(int(std::min<qint64>(INT_MAX / 2, qint64(Data.size()) + Data.size() / 8 + 4096)),
                      Qt::Uninitialized);
    Stream.next_in = bytes(Data);
    Stream.avail_in = std::size_t(Data.size());
    for (;;)
    {
        // Output position and room are recomputed from total_out each round because a resize may
        // move Output's data.
        Stream.next_out = reinterpret_cast<std::uint8_t*>(Output.data()) + Stream.total_out;
        Stream.avail_out = std::size_t(Output.size()) - Stream.total_out;
        const lzma_ret Result = lzma_code(&Stream, LZMA_FINISH);
        if (Result == LZMA_STREAM_END)
            break;
        if (Result != LZMA_OK)
            throw std::runtime_error("lzma_code failed while encoding");
        // A full buffer doubles up to INT_MAX - 4096; a buffer already at that size that fills
        // again means the result cannot fit a QByteArray.
        if (Stream.avail_out == 0)
        {
            constexpr int Largest = INT_MAX - 4096;
            if (Output.size() >= Largest)
                throw std::length_error("Data too large for the LZMA codec");
            Output.resize(int(std::min<qint64>(Largest, qint64(Output.size()) * 2)));
        }
    }
    // total_out counts every byte written across resizes, so this trims the buffer to the stream's
    // exact length.
    Output.resize(int(Stream.total_out));
    return Output;
}

} // namespace shared::packedblobcodecs
