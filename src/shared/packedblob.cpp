/*
 * Reads, decodes and writes the packed blob container. parse locates the marker and the two
 * base-128 sizes, and decodeContainer checks the sizes against the allocation bounds before
 * choosing a codec. tryDecode joins parse and decodeContainer into one result that the public
 * functions map onto their own policy: decodePackedBlob throws, and unpackPackedBlobOrKeep falls
 * back to the input. encodePackedBlob writes the same layout in reverse.
 */
#include "shared/packedblob.h"

#include "shared/decompressionerror.h"
#include "shared/packedblobcodecs.h"
#include "shared/unsupportedcodecerror.h"

#include <QDebug>

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

namespace shared
{

namespace
{

// Shared by both exceptions that decodePackedBlob throws.
const char* const DecodeFailedText = "Invalid input data could not be decompressed";

// What parse found. pData points into the caller's QByteArray and is valid only while that array
// is alive and unchanged.
struct TContainer
{
    int Codec = 0;
    std::uint64_t UnpackedSize = 0;
    std::uint64_t PackedSize = 0;
    const std::uint8_t* pData = nullptr;
    std::uint64_t Available = 0; // bytes from pData to the end of the input
};

// NotPacked means no marker was found; Malformed means a marker was found but sizes or data fail;
// UnsupportedCodec means the codec byte has no decoder.
enum class EParseResult
{
    NotPacked,
    Malformed,
    UnsupportedCodec,
    Parsed,
};

// Base-128, least significant group first. Ten bytes hold 64 bits, the tenth carrying only the
// top bit; anything longer or larger cannot be a size.
bool readSize(const std::uint8_t*& pCursor, const std::uint8_t* pEnd, std::uint64_t& Value)
{
    // Example: bytes 0xAC 0x02 give 0x2C, then 2 shifted by 7 is 256, so the value is 44 + 256 =
    // 300.
    Value = 0;
    for (int Shift = 0; Shift < 64; Shift += 7)
    {
        if (pCursor == pEnd)
            return false;
        const std::uint8_t Byte = *pCursor++;
        const std::uint64_t Group = Byte & 0x7f;
        // At shift 63 only one bit of the group fits in 64 bits, so a group above 1 would
        // overflow.
        if (Shift == 63 && Group > 1)
            return false;
        Value |= Group << Shift;
        if (!(Byte & 0x80))
            return true;
    }
    // A tenth byte that still has its continuation bit set is rejected here.
    return false;
}

EParseResult parse(const QByteArray& Data, TContainer& Container)
{
    const auto* pCursor = reinterpret_cast<const std::uint8_t*>(Data.constData());
    const std::uint8_t* const pEnd = pCursor + Data.size();
    // An input of zeros only, or an empty one, ends up at pEnd and is reported as not packed.
    while (pCursor != pEnd && *pCursor == 0)
        ++pCursor;
    if (pEnd - pCursor < 2 || pCursor[0] != std::uint8_t(PackedBlobMarker) ||
        pCursor[1] > HighestPackedBlobCodecId)
        return EParseResult::NotPacked;
    Container.Codec = pCursor[1];
    pCursor += 2;
    // The codec is already stored when a size fails, so callers can still name the codec of a
    // malformed container.
    if (!readSize(pCursor, pEnd, Container.UnpackedSize) || !readSize(pCursor, pEnd, Container.PackedSize))
        return EParseResult::Malformed;
    Container.pData = pCursor;
    Container.Available = std::uint64_t(pEnd - pCursor);
    return EParseResult::Parsed;
}

bool hasDecoder(int Codec)
{
    switch (EPackedBlobCodec(Codec))
    {
    case EPackedBlobCodec::Stored:
    case EPackedBlobCodec::Deflate:
    case EPackedBlobCodec::Lzip:
    case EPackedBlobCodec::Lzma:
    case EPackedBlobCodec::Zpaq:
    case EPackedBlobCodec::LzmaAlt:
        return true;
    default:
        return false;
    }
}

// Codecs whose result is as long as the declared size: the decoder fills a prefix and the rest
// stays zero.
bool decodeToDeclaredSize(std::int64_t (*pDecoder)(const std::uint8_t*, std::size_t, char*, std::size_t),
                          const TContainer& Container, QByteArray& Output)
{
    // The size fits in int because decodeContainer has already capped it at
    // MaxPackedBlobUnpackedSize.
    Output = QByteArray(int(Container.UnpackedSize), Qt::Uninitialized);
    const std::int64_t Produced = pDecoder(Container.pData, std::size_t(Container.PackedSize), Output.data(),
                                           std::size_t(Output.size()));
    if (Produced < 0)
        return false;
    // A decoder that produces fewer bytes than declared leaves a zero-filled tail, so the result
    // always has the declared length.
    std::memset(Output.data() + Produced, 0, std::size_t(Output.size() - Produced));
    return true;
}

bool decodeContainer(const TContainer& Container, QByteArray& Output)
{
    // Zero sizes are refused, so an empty result never decodes.
    if (Container.PackedSize == 0 || Container.UnpackedSize == 0 || Container.Codec >= 22)
        return false;
    // The packed data must lie wholly inside the input; anything after it is ignored.
    if (Container.PackedSize > Container.Available || Container.UnpackedSize > MaxPackedBlobUnpackedSize)
        return false;
    // PackedSize is below 2^31 from here on, so the products below cannot overflow.
    switch (EPackedBlobCodec(Container.Codec))
    {
    case EPackedBlobCodec::Stored:
        // The result is the PackedSize bytes themselves, and a packed size above the declared one
        // is rejected.
        if (Container.PackedSize > Container.UnpackedSize)
            return false;
        Output = QByteArray(reinterpret_cast<const char*>(Container.pData), int(Container.PackedSize));
        return true;
    case EPackedBlobCodec::Deflate:
        // Example: 100 packed bytes may declare at most 103200 unpacked bytes.
        if (Container.UnpackedSize > Container.PackedSize * DeflateMaxExpansion)
            return false;
        return decodeToDeclaredSize(&packedblobcodecs::inflateRaw, Container, Output);
    case EPackedBlobCodec::Lzip:
        if (Container.UnpackedSize > Container.PackedSize * LzmaMaxExpansion)
            return false;
        return decodeToDeclaredSize(&packedblobcodecs::decodeLzip, Container, Output);
    case EPackedBlobCodec::Zpaq:
        // A ZPAQ stream carries programs that may expand any input without bound: the declared
        // size is the only ceiling, enforced by the decoder as it writes.
        return decodeToDeclaredSize(&packedblobcodecs::decodeZpaq, Container, Output);
    case EPackedBlobCodec::Lzma:
    case EPackedBlobCodec::LzmaAlt:
    {
        if (Container.PackedSize < packedblobcodecs::LzmaHeaderSize + packedblobcodecs::LzmaMinStreamSize)
            return false;
        // Example: 100 packed bytes declaring 10,000,000 get an 819,200-byte buffer. The stream
        // stops there and the result is trimmed to what was produced.
        const std::uint64_t Capacity =
            std::min(Container.UnpackedSize, Container.PackedSize * LzmaMaxExpansion);
        Output = QByteArray(int(Capacity), Qt::Uninitialized);
        const std::int64_t Produced = packedblobcodecs::decodeLzma(
            Container.pData, std::size_t(Container.PackedSize), Output.data(), std::size_t(Output.size()));
        if (Produced < 0)
            return false;
        Output.resize(int(Produced));
        return true;
    }
    default:
        return false;
    }
}

// Only called once parse has already set the codec, so the ignored parse result does not matter.
int codecOf(const QByteArray& Data)
{
    TContainer Container;
    parse(Data, Container);
    return Container.Codec;
}

// Parsed and decoded, or the reason it was not.
EParseResult tryDecode(const QByteArray& Data, QByteArray& Output)
{
    TContainer Container;
    const EParseResult Result = parse(Data, Container);
    if (Result == EParseResult::NotPacked)
        return Result;
    // Decided by the codec byte alone: whatever else the container holds, no attempt can decode it.
    if (!hasDecoder(Container.Codec))
        return EParseResult::UnsupportedCodec;
    // Reached only with a codec that has a decoder, so Malformed and Parsed are the remaining
    // cases.
    if (Result != EParseResult::Parsed)
        return Result;
    // Only std::bad_alloc is caught and turned into Malformed; any other exception from a decoder
    // passes to the caller.
    try
    {
        if (decodeContainer(Container, Output))
            return EParseResult::Parsed;
    }
    catch (const std::bad_alloc&)
    {
        qWarning() << "decodePackedBlob: out of memory for" << Container.UnpackedSize << "bytes";
    }
    // A partial output is discarded so a failure never hands out half-decoded bytes.
    Output.clear();
    return EParseResult::Malformed;
}

} // namespace

// Only the marker and codec byte must fit; a container with broken sizes still counts as packed.
bool isPackedBlob(const QByteArray& Data)
{
    TContainer Container;
    return parse(Data, Container) != EParseResult::NotPacked;
}

QByteArray decodePackedBlob(const QByteArray& Data)
{
    QByteArray Output;
    switch (tryDecode(Data, Output))
    {
    case EParseResult::NotPacked:
        return Data;
    case EParseResult::Parsed:
        return Output;
    case EParseResult::UnsupportedCodec:
        // Distinct from the Malformed case below, so the caller can tell that retrying the
        // download cannot help.
        throw TUnsupportedCodecError(DecodeFailedText, codecOf(Data));
    case EParseResult::Malformed:
        break;
    }
    throw TDecompressionError(DecodeFailedText);
}

// Every failure, unsupported codec included, returns the input unchanged and throws nothing.
QByteArray unpackPackedBlobOrKeep(const QByteArray& Data)
{
    QByteArray Output;
    return tryDecode(Data, Output) == EParseResult::Parsed ? Output : Data;
}

void appendPackedBlobSize(QByteArray& Target, std::uint64_t Value)
{
    do
    {
        std::uint8_t Byte = Value & 0x7f;
        Value >>= 7;
        // The continuation bit marks that more groups follow; 300 becomes 0xAC 0x02, and 0 becomes
        // the single byte 0x00 because the loop body runs at least once.
        if (Value != 0)
            Byte |= 0x80;
        Target.append(char(Byte));
    } while (Value != 0);
}

QByteArray encodePackedBlob(EPackedBlobCodec Codec, const QByteArray& Data, int Level)
{
    if (Data.isEmpty())
        throw std::invalid_argument("An empty blob cannot be packed: publish it unpacked");
    if (std::uint64_t(Data.size()) > MaxPackedBlobUnpackedSize)
        throw std::length_error("Blob too large to be packed");
    QByteArray Packed;
    switch (Codec)
    {
    case EPackedBlobCodec::Stored:
        Packed = Data;
        break;
    case EPackedBlobCodec::Deflate:
        Packed = packedblobcodecs::deflateRaw(Data, Level);
        break;
    case EPackedBlobCodec::Lzip:
        Packed = packedblobcodecs::encodeLzip(Data, Level);
        break;
    case EPackedBlobCodec::Lzma:
    case EPackedBlobCodec::LzmaAlt:
        Packed = packedblobcodecs::encodeLzma(Data, Level);
        break;
    case EPackedBlobCodec::Zpaq:
        Packed = packedblobcodecs::encodeZpaq(Data, Level);
        break;
    default:
        throw std::invalid_argument("No encoder for packed blob codec " + std::to_string(int(Codec)));
    }
    QByteArray Container;
    // 22 is the marker and codec bytes plus two sizes of at most ten bytes each.
    Container.reserve(Packed.size() + 22);
    Container.append(PackedBlobMarker);
    Container.append(char(Codec));
    // The sizes go in the order parse reads them: unpacked first, then packed.
    appendPackedBlobSize(Container, std::uint64_t(Data.size()));
    appendPackedBlobSize(Container, std::uint64_t(Packed.size()));
    Container.append(Packed);
    return Container;
}

} // namespace shared
