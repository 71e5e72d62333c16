#pragma once

#include <QUrl>

namespace orvik::launcher
{

// A binary patch a package document may list for a file. The launcher keeps patches with their
// file but downloads whole files and chunks only, so nothing here is checked beyond its type.
struct TFilePatch
{
    QUrl m_Url;
    qint32 m_FromVersion = 0;
    qint32 m_ToVersion = 0;
    qint64 m_Size = 0;
};

bool operator==(const TFilePatch& Left, const TFilePatch& Right);

} // namespace orvik::launcher
