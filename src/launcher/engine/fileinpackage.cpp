#include "launcher/engine/fileinpackage.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace orvik::launcher
{

bool TFileInPackage::isAcceptableLocalFile(QStringView LocalFile)
{
    // No file system the launcher writes to holds longer names or paths.
    constexpr int MaxComponentLength = 255;
    constexpr int MaxPathLength = 32767;
    if (LocalFile.isEmpty() || LocalFile.size() > MaxPathLength || LocalFile.front() == QLatin1Char('/'))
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
            if (i == ComponentStart || i - ComponentStart > MaxComponentLength)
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
    const auto Less = [](const TFileInPackage& Left, const TFileInPackage& Right)
    { return Left.m_LocalFile < Right.m_LocalFile; };
    if (std::is_sorted(Files.begin(), Files.end(), Less))
        return;
    // The paths are copied into one buffer and sorted as (offset, length) keys: the comparisons
    // then stay inside a few MiB instead of chasing every entry and its string through the heap,
    // and each entry is moved once at the end.
    struct TKey
    {
        std::uint32_t m_Offset;
        std::uint32_t m_Length;
        std::uint32_t m_Index;
    };
    std::size_t Total = 0;
    for (const TFileInPackage& File : Files)
        Total += std::size_t(File.m_LocalFile.size());
    std::vector<char16_t> Text;
    Text.reserve(Total);
    std::vector<TKey> Keys;
    Keys.reserve(Files.size());
    for (std::size_t i = 0; i < Files.size(); ++i)
    {
        const QString& Path = Files[i].m_LocalFile;
        Keys.push_back({std::uint32_t(Text.size()), std::uint32_t(Path.size()), std::uint32_t(i)});
        Text.insert(Text.end(), reinterpret_cast<const char16_t*>(Path.utf16()),
                    reinterpret_cast<const char16_t*>(Path.utf16()) + Path.size());
    }
    const char16_t* pText = Text.data();
    std::stable_sort(Keys.begin(), Keys.end(),
                     [pText](const TKey& Left, const TKey& Right)
                     {
                         return std::u16string_view(pText + Left.m_Offset, Left.m_Length) <
                                std::u16string_view(pText + Right.m_Offset, Right.m_Length);
                     });
    // Put the entries in place by following the cycles of the permutation: no second vector of
    // a few hundred thousand entries is needed at the peak of the reading.
    std::vector<std::uint32_t> Source(Keys.size());
    for (std::size_t i = 0; i < Keys.size(); ++i)
        Source[i] = Keys[i].m_Index;
    for (std::size_t Start = 0; Start < Source.size(); ++Start)
    {
        if (Source[Start] == Start)
            continue;
        TFileInPackage Held = std::move(Files[Start]);
        std::size_t Position = Start;
        while (Source[Position] != Start)
        {
            const std::size_t From = Source[Position];
            Files[Position] = std::move(Files[From]);
            Source[Position] = std::uint32_t(Position);
            Position = From;
        }
        Files[Position] = std::move(Held);
        Source[Position] = std::uint32_t(Position);
    }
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
