/*
 * Builds the exception text once from file name and reason, and passes it to std::runtime_error as
 * a std::string.
 */
#include "shared/ioerror.h"

namespace shared
{

TIoError::TIoError(const QString& FileName, const QString& Reason)
    : std::runtime_error(message(FileName, Reason).toStdString())
{
}

QString TIoError::message(const QString& FileName, const QString& Reason)
{
    return QStringLiteral("I/O error on file '%1': %2").arg(FileName, Reason);
}

} // namespace shared
