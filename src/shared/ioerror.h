#pragma once

#include <QString>

#include <stdexcept>

namespace shared
{

// "I/O error on file '<file>': <reason>", the failure of every read and write of the file system
// helper and the memory blobs. Callers catch it as std::runtime_error and report its text.
class TIoError : public std::runtime_error
{
public:
    TIoError(const QString& FileName, const QString& Reason);

    static QString message(const QString& FileName, const QString& Reason);
};

} // namespace shared
