#include "shared/resolverelativeurl.h"

namespace shared
{

namespace
{

QUrl withPath(QUrl Base, const QString& Path)
{
    Base.setPath(Path, QUrl::DecodedMode);
    Base.setQuery(QString());
    return Base;
}

QString joinedPath(const QString& BasePath, bool BaseEndsWithSlash, const QString& RelativePath)
{
    const bool NeedsSeparator = !BaseEndsWithSlash && !RelativePath.startsWith(QLatin1Char('/'));
    return NeedsSeparator ? BasePath + QLatin1Char('/') + RelativePath : BasePath + RelativePath;
}

bool isUnreservedPathCharacter(ushort Code)
{
    return (Code >= 'a' && Code <= 'z') || (Code >= 'A' && Code <= 'Z') || (Code >= '0' && Code <= '9') ||
           Code == '/' || Code == '.' || Code == '-' || Code == '_' || Code == '~';
}

// A path made only of unreserved characters reads the same in every QUrl parsing mode, so it
// needs neither a separate parse of the relative URL nor the slower decoded-mode path setter.
bool isPlainPath(const QString& Path)
{
    for (const QChar Char : Path)
        if (!isUnreservedPathCharacter(Char.unicode()))
            return false;
    return true;
}

} // namespace

QUrl resolveRelativeUrl(const QUrl& Base, const QUrl& Url)
{
    if (!Url.isRelative())
        return Url;
    const QString BasePath = Base.path(QUrl::FullyDecoded);
    return withPath(Base,
                    joinedPath(BasePath, BasePath.endsWith(QLatin1Char('/')), Url.path(QUrl::FullyDecoded)));
}

TRelativeUrlResolver::TRelativeUrlResolver(const QUrl& Base)
    : m_Base(Base), m_BasePath(Base.path(QUrl::FullyDecoded)),
      m_BasePathEndsWithSlash(m_BasePath.endsWith(QLatin1Char('/'))),
      m_BasePathIsPlain(isPlainPath(m_BasePath))
{
    m_Base.setQuery(QString());
}

QUrl TRelativeUrlResolver::resolve(const QString& Url) const
{
    if (Url.isEmpty())
        return QUrl();
    // "//host/path" is a network-path reference and takes the general route below.
    if (m_BasePathIsPlain && isPlainPath(Url) && !Url.startsWith(QLatin1String("//")))
    {
        QUrl Result(m_Base);
        Result.setPath(joinedPath(m_BasePath, m_BasePathEndsWithSlash, Url), QUrl::TolerantMode);
        return Result;
    }
    const QUrl Parsed(Url, QUrl::TolerantMode);
    if (!Parsed.isRelative())
        return Parsed;
    return withPath(m_Base, joinedPath(m_BasePath, m_BasePathEndsWithSlash, Parsed.path(QUrl::FullyDecoded)));
}

} // namespace shared
