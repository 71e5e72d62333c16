/*
 * Gives the contents of a file that is checked for existence when the object is made and read
 * afresh on each data() call.
 */
#include "shared/readonlymemoryblob.h"

#include "shared/ioerror.h"

#include <QFile>

namespace shared
{

TReadOnlyMemoryBlob::TReadOnlyMemoryBlob(const QString& FilePath) : m_FilePath(FilePath)
{
    // Existence is checked only here; a file removed later makes data() throw the open error.
    if (!QFile::exists(m_FilePath))
        throw TIoError(m_FilePath, QStringLiteral("File does not exist"));
}

TReadOnlyMemoryBlob::~TReadOnlyMemoryBlob() = default;

QByteArray TReadOnlyMemoryBlob::data() const
{
    return readWholeFile();
}

QByteArray TReadOnlyMemoryBlob::readWholeFile() const
{
    QFile File(m_FilePath);
    if (!File.open(QIODevice::ReadOnly))
        throw TIoError(File.fileName(), QStringLiteral("Could not open file."));
    // The device error is checked after opening and again after readAll, so a failed read throws
    // instead of returning what was read.
    if (File.error() != QFileDevice::NoError)
        throw TIoError(File.fileName(), File.errorString());
    QByteArray Content = File.readAll();
    if (File.error() != QFileDevice::NoError)
        throw TIoError(File.fileName(), File.errorString());
    return Content;
}

} // namespace shared
