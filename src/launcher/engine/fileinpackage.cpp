#include "launcher/engine/fileinpackage.h"

#include <algorithm>

namespace orvik::launcher
{

bool TFileInPackage::isAcceptableLocalFile(QStringView LocalFile)
{
    if (LocalFile.isEmpty() || LocalFile.front() == QLatin1Char('/'))
        return false;
    int ComponentStart = 0;
    for (int i = 0; i <= LocalFile.size(); ++i)
    {
        const bool AtEnd = i == LocalFile.size();
        const ushort Code = AtEnd ? ushort('/') : LocalFile[i].unicode();
        if (Code == '/')
        {
            // Empty components (leading, doubled or trailing "/") and "."/".." are refused here;
            // a trailing dot or space in any name is refused as Windows drops it.
            if (i == ComponentStart)
                return false;
            const QChar Last = LocalFile[i - 1];
            if (Last == QLatin1Char('.') || Last == QLatin1Char(' '))
                return false;
            ComponentStart = i + 1;
            continue;
        }
        if (Code < 0x20 || Code == 0x7F)
            return false;
        switch (Code)
        {
        case '\\':
        case ':':
        case '*':
        case '?':
        case '"':
        case '<':
        case '>':
        case '|':
            return false;
        default:
            break;
        }
    }
    return true;
}

bool operator==(const TFileInPackage& Left, const TFileInPackage& Right)
{
    return Left.m_LocalFile == Right.m_LocalFile && Left.m_UnpackedSize == Right.m_UnpackedSize &&
           Left.m_UnpackedHash == Right.m_UnpackedHash && Left.m_Executable == Right.m_Executable &&
           Left.m_Patches == Right.m_Patches && Left.m_ChunkIndices == Right.m_ChunkIndices &&
           Left.m_Blob == Right.m_Blob;
}

void sortFilesInPackage(TFileInPackageVector& Files)
{
    std::stable_sort(Files.begin(), Files.end(),
                     [](const TFileInPackage& Left, const TFileInPackage& Right)
                     { return Left.m_LocalFile < Right.m_LocalFile; });
}

const TFileInPackage* findFileInPackage(const TFileInPackageVector& Files, QStringView LocalFile)
{
    const auto Found = std::lower_bound(Files.begin(), Files.end(), LocalFile,
                                        [](const TFileInPackage& Entry, QStringView Path)
                                        { return QStringView(Entry.m_LocalFile).compare(Path) < 0; });
    if (Found == Files.end() || QStringView(Found->m_LocalFile) != LocalFile)
        return nullptr;
    return &*Found;
}

} // namespace orvik::launcher
