#pragma once

#include <QString>
#include <QUrl>

namespace shared
{

// Resolves a URL found in a configuration document against the directory of that document.
// An absolute URL (one with a scheme) is returned unchanged. A relative one is appended to the
// base path (with a "/" between them unless one side already has it), on the base's scheme and
// host; the base's query is cleared and the relative URL's query and fragment are dropped.
// Unlike QUrl::resolved, dot segments are kept as they are and a leading "/" is appended below the
// base path instead of replacing it.
QUrl resolveRelativeUrl(const QUrl& Base, const QUrl& Url);

// The same resolution for many URLs against one base, as done for every file and chunk of a
// package document, giving the same URLs: the decoded base path is computed once, and plain
// relative paths (the usual case) take a path three times faster than the general one.
class TRelativeUrlResolver
{
public:
    explicit TRelativeUrlResolver(const QUrl& Base);

    // Url is parsed in tolerant mode; an empty text gives an empty URL (nothing is resolved).
    // pKey, when given, receives a hash value of the result that is equal for equal URLs, also
    // between resolvers of different bases; comparing QUrls directly costs several times more.
    QUrl resolve(const QString& Url, quint64* pKey = nullptr) const;

    // The same hash value for any URL.
    static quint64 urlKey(const QUrl& Url);

private:
    QUrl m_Base;
    QString m_BasePath;
    bool m_BasePathEndsWithSlash = false;
    bool m_BasePathIsPlain = false;
    uint m_PrefixHash = 0; // of everything but the path of the resolved URLs
};

} // namespace shared
