/*
 * Runs the shared atomic file write and turns its std::runtime_error failures into TPublishError,
 * naming the path and the underlying message.
 */
#include "publisher/atomicfilewriter.h"

#include "publisher/publisherror.h"
#include "shared/atomicfile.h"

#include <stdexcept>

namespace orvik::publisher
{

void TAtomicFileWriter::write(const QString& Path, const QByteArray& Data)
{
    try
    {
        shared::TAtomicFile::write(Path, Data);
    }
    catch (const std::runtime_error& Error)
    {
        throw TPublishError(
            QStringLiteral("cannot write '%1': %2").arg(Path, QString::fromLocal8Bit(Error.what())));
    }
}

} // namespace orvik::publisher
