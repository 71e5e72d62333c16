// Any byte array given to the decoder either comes back unchanged (not packed), decodes within
// the size ceiling, or fails with TDecompressionError; the sanitizers watch every access.
// A ZPAQ stream may carry a program that never halts: libFuzzer's -timeout reports it, a known limit.
#include "shared/decompressionerror.h"
#include "shared/packedblob.h"

#include <QByteArray>
#include <QtGlobal>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Codecs without decoder log a warning for every input that names them.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t Size)
{
    // Raw data: the decoder reads straight from libFuzzer's exactly sized buffer, so any read
    // past the end is caught.
    const QByteArray Input = QByteArray::fromRawData(reinterpret_cast<const char*>(pData), int(Size));
    const bool bPacked = shared::isPackedBlob(Input);
    QByteArray Decoded;
    bool bDecoded = false;
    try
    {
        Decoded = shared::decodePackedBlob(Input);
        bDecoded = true;
    }
    catch (const shared::TDecompressionError&)
    {
        if (!bPacked)
            abort(); // not packed is never an error
    }
    if (bDecoded)
    {
        if (!bPacked && Decoded != Input)
            abort();
        if (std::uint64_t(Decoded.size()) > shared::MaxPackedBlobUnpackedSize)
            abort();
    }
    const QByteArray Kept = shared::unpackPackedBlobOrKeep(Input);
    if (Kept != (bDecoded ? Decoded : Input))
        abort();
    return 0;
}
