#pragma once

#include <QRegularExpression>
#include <QString>

namespace orvik::publisher
{

// A shell-like pattern for package paths: "*" matches within one path component, "**" across
// components ("**/" also matches no directory at all), "?" one character other than "/",
// "[abc]" and "[!abc]" one character of a set. Matching is case-sensitive and covers the whole
// path: "data/*.pak" selects data/a.pak but not data/sub/a.pak; "data/**" selects everything below
// data.
class TPathGlob
{
public:
    // Throws TPublishError for a pattern with an unclosed "[".
    explicit TPathGlob(const QString& Pattern);

    bool matches(const QString& Path) const;
    const QString& pattern() const { return m_Pattern; }

private:
    QString m_Pattern;
    QRegularExpression m_Expression;
};

} // namespace orvik::publisher
