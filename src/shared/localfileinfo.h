#pragma once

#include <QString>
#include <QtGlobal>

namespace shared
{

// One plain file found by the directory listing of the file system helper.
class TLocalFileInfo
{
public:
    TLocalFileInfo() = default;
    TLocalFileInfo(const QString& AbsoluteFilePath, qint64 Size);
    virtual ~TLocalFileInfo();
    TLocalFileInfo(const TLocalFileInfo&) = default;
    TLocalFileInfo& operator=(const TLocalFileInfo&) = default;

    const QString& absoluteFilePath() const { return m_AbsoluteFilePath; }
    qint64 size() const { return m_Size; }

private:
    QString m_AbsoluteFilePath;
    qint64 m_Size = 0;
};

} // namespace shared
