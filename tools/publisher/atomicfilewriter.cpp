#include "publisher/atomicfilewriter.h"

#include "publisher/publisherror.h"

#include <QSaveFile>

namespace orvik::publisher
{

void TAtomicFileWriter::write(const QString& Path, const QByteArray& Data)
{
    // QSaveFile writes to a temporary file in the same directory, syncs it and renames it over
    // the target on commit; without a commit (any failure) it removes the temporary file.
    QSaveFile File(Path);
    if (!File.open(QIODevice::WriteOnly))
        throw TPublishError(QStringLiteral("cannot write '%1': %2").arg(Path, File.errorString()));
    if (File.write(Data) != Data.size())
    {
        const QString Error = File.errorString();
        File.cancelWriting();
        throw TPublishError(QStringLiteral("cannot write '%1': %2").arg(Path, Error));
    }
    if (!File.commit())
        throw TPublishError(QStringLiteral("cannot write '%1': %2").arg(Path, File.errorString()));
}

} // namespace orvik::publisher
