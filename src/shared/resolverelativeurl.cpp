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

// A relative path made only of these characters decodes to itself, so it needs no parse of its
// own; anything else ('%', '?', '#', ':', spaces, non-ASCII...) goes through QUrl.
bool isPlainRelativePath(const QString& Url)
{
    if (Url.isEmpty())
        return false;
    for (const QChar Char : Url)
    {
        const ushort Code = Char.unicode();
        const bool Plain = (Code >= 'a' && Code <= 'z') || (Code >= 'A' && Code <= 'Z') ||
                           (Code >= '0' && Code <= '9') || Code == '/' || Code == '.' || Code == '-' ||
                           Code == '_' || Code == '~';
        if (!Plain)
            return false;
    }
    // "//host/path" is a network-path reference; it must take the general route.
    return !Url.startsWith(QLatin1String("//"));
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
      m_BasePathEndsWithSlash(m_BasePath.endsWith(QLatin1Char('/')))
{
}

QUrl TRelativeUrlResolver::resolve(const QString& Url) const
{
    if (Url.isEmpty())
        return QUrl();
    if (isPlainRelativePath(Url))
        return withPath(m_Base, joinedPath(m_BasePath, m_BasePathEndsWithSlash, Url));
    const QUrl Parsed(Url, QUrl::TolerantMode);
    if (!Parsed.isRelative())
        return Parsed;
    return withPath(m_Base, joinedPath(m_BasePath, m_BasePathEndsWithSlash, Parsed.path(QUrl::FullyDecoded)));
}

} // namespace shared
