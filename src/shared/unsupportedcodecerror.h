#pragma once

#include "shared/decompressionerror.h"

#include <QString>

namespace shared
{

// A packed blob whose codec this build cannot decode at all. Unlike a damaged transfer, fetching
// the same bytes again cannot help, so the downloader gives up at once.
class TUnsupportedCodecError : public TDecompressionError
{
public:
    TUnsupportedCodecError(const char* pMessage, int Codec);

    int codec() const { return m_Codec; }
    // "CSC (14)", "codec 7": for log lines.
    QString codecDescription() const;

private:
    int m_Codec;
};

} // namespace shared
