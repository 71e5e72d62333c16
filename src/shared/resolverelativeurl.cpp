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

namespace
{

// Built from the components QUrl compares, so that URLs QUrl calls equal get equal keys however
// they were written ("file:///x" and QUrl::fromLocalFile("/x") differ as text).
uint prefixHash(const QUrl& Url)
{
    const QChar Separator(0x1F);
    return qHash(Url.scheme() + Separator + Url.userInfo(QUrl::FullyEncoded) + Separator +
                 Url.host(QUrl::FullyEncoded) + Separator + QString::number(Url.port()) + Separator +
                 Url.query(QUrl::FullyEncoded) + Separator + Url.fragment(QUrl::FullyEncoded));
}

quint64 combinedKey(uint PrefixHash, const QString& EncodedPath)
{
    return (quint64(PrefixHash) << 32) ^ quint64(qHash(EncodedPath));
}

} // namespace

TRelativeUrlResolver::TRelativeUrlResolver(const QUrl& Base)
    : m_Base(Base), m_BasePath(Base.path(QUrl::FullyDecoded)),
      m_BasePathEndsWithSlash(m_BasePath.endsWith(QLatin1Char('/'))),
      m_BasePathIsPlain(isPlainPath(m_BasePath))
{
    m_Base.setQuery(QString());
    m_PrefixHash = prefixHash(m_Base);
}

quint64 TRelativeUrlResolver::urlKey(const QUrl& Url)
{
    return combinedKey(prefixHash(Url), Url.path(QUrl::FullyEncoded));
}

QUrl TRelativeUrlResolver::resolve(const QString& Url, quint64* pKey) const
{
    if (Url.isEmpty())
    {
        if (pKey)
            *pKey = 0;
        return QUrl();
    }
    // "//host/path" is a network-path reference and takes the general route below.
    if (m_BasePathIsPlain && isPlainPath(Url) && !Url.startsWith(QLatin1String("//")))
    {
        // A plain path is its own encoded form, so the key needs no work on the URL.
        const QString Path = joinedPath(m_BasePath, m_BasePathEndsWithSlash, Url);
        QUrl Result(m_Base);
        Result.setPath(Path, QUrl::TolerantMode);
        if (pKey)
            *pKey = combinedKey(m_PrefixHash, Path);
        return Result;
    }
    const QUrl Parsed(Url, QUrl::TolerantMode);
    const QUrl Result = Parsed.isRelative() ? withPath(m_Base, joinedPath(m_BasePath, m_BasePathEndsWithSlash,
                                                                          Parsed.path(QUrl::FullyDecoded)))
                                            : Parsed;
    if (pKey)
        *pKey = urlKey(Result);
    return Result;
}

} // namespace shared
