// The path guard never hands out a path outside its directory. Input: the directory, a newline,
// the relative path.
#include "shared/filesystemhelper.h"

#include <QDir>
#include <QString>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t Size)
{
    const QByteArray Input(reinterpret_cast<const char*>(pData), int(Size));
    const int Newline = Input.indexOf('\n');
    QString Directory = QStringLiteral("/games/client");
    QString Relative = QString::fromUtf8(Input);
    if (Newline >= 0)
    {
        // Absolute, so that the current directory plays no part.
        Directory = QLatin1Char('/') + QString::fromUtf8(Input.left(Newline));
        Relative = QString::fromUtf8(Input.mid(Newline + 1));
    }
    static const shared::TFileSystemHelper Helper;
    const QString Result = Helper.resolvePathInsideDirectory(Directory, Relative);
    const QString Base = QDir::cleanPath(QDir(Directory).absolutePath());
    const QString Prefix = Base.endsWith(QLatin1Char('/')) ? Base : Base + QLatin1Char('/');
    if (Result != Base && !Result.startsWith(Prefix))
        abort();
    // Cleaning keeps ".." that climb above the root, in the directory too ("/../a"); below the
    // directory there must be none.
    if (Result != Base && Result.mid(Prefix.size()).split(QLatin1Char('/')).contains(QStringLiteral("..")))
        abort();
    if (QDir::cleanPath(Result) != Result)
        abort();
    return 0;
}
