/*
 * Keeps the numeric codec of a blob that could not be decoded and turns it into text for log
 * lines.
 */
#include "shared/unsupportedcodecerror.h"

#include "shared/packedblob.h"

namespace shared
{

TUnsupportedCodecError::TUnsupportedCodecError(const char* pMessage, int Codec)
    : TDecompressionError(pMessage), m_Codec(Codec)
{
}

QString TUnsupportedCodecError::codecDescription() const
{
    // The int is cast to the codec enumeration; any value without a named case falls to the plain
    // "codec N" form.
    switch (EPackedBlobCodec(m_Codec))
    {
    case EPackedBlobCodec::Csc:
        return QStringLiteral("CSC (%1)").arg(m_Codec);
    case EPackedBlobCodec::BitLz77:
        return QStringLiteral("bit-oriented LZ77 (%1)").arg(m_Codec);
    default:
        return QStringLiteral("codec %1").arg(m_Codec);
    }
}

} // namespace shared
