/*
 * Builds the exception from either a Qt string or a C string message.
 */
#include "shared/decompressionerror.h"

namespace shared
{

TDecompressionError::TDecompressionError(const QString& Message) : std::runtime_error(Message.toStdString())
{
}

TDecompressionError::TDecompressionError(const char* pMessage) : std::runtime_error(pMessage) {}

} // namespace shared
