#pragma once

#include <QByteArray>
#include <QString>

namespace shared
{

// A file's content on demand. The file must exist when the blob is made (TIoError "File does
// not exist" otherwise); data() reads it anew on every call, so the blob holds no copy.
class TReadOnlyMemoryBlob
{
public:
    explicit TReadOnlyMemoryBlob(const QString& FilePath);
    virtual ~TReadOnlyMemoryBlob();
    TReadOnlyMemoryBlob(const TReadOnlyMemoryBlob&) = delete;
    TReadOnlyMemoryBlob& operator=(const TReadOnlyMemoryBlob&) = delete;

    // The whole file; TIoError "Could not open file." or with the device's error string.
    virtual QByteArray data() const;

    const QString& filePath() const { return m_FilePath; }

protected:
    QByteArray readWholeFile() const;

private:
    QString m_FilePath;
};

} // namespace shared
