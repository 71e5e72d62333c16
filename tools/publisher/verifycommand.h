#pragma once

#include <QStringList>

class QTextStream;

namespace orvik::publisher
{

// "vestra-publish verify": checks that every blob of a store decodes to what its documents
// promise, and says which blobs are damaged or missing and which documents need them.
class TVerifyCommand
{
public:
    // Returns the exit code: 0 the store is sound, 1 it is not or cannot be read (the problems on
    // Out, a failure on Err), 2 misused.
    static int run(const QStringList& Arguments, QTextStream& Out, QTextStream& Err);
};

} // namespace orvik::publisher
