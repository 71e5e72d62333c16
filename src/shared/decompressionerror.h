#pragma once

#include <QString>

#include <stdexcept>

namespace shared
{

// A packed blob that names a codec but whose data cannot be turned back into the original bytes.
// The downloader treats it as a corrupt download and fetches the blob again.
class TDecompressionError : public std::runtime_error
{
public:
    explicit TDecompressionError(const QString& Message);
    explicit TDecompressionError(const char* pMessage);
};

} // namespace shared
