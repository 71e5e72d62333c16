/*
 * Compiles a shell-like path pattern into one anchored regular expression, once, so that matches()
 * is a single regex test. Pattern characters are translated one by one: wildcards become character
 * classes, bracket sets are copied with their members escaped, and every other character is
 * escaped literally.
 */
#include "publisher/pathglob.h"

#include "publisher/publisherror.h"

namespace orvik::publisher
{

TPathGlob::TPathGlob(const QString& Pattern) : m_Pattern(Pattern)
{
    QString Expression = QStringLiteral("\\A");
    for (int i = 0; i < Pattern.size(); ++i)
    {
        const QChar Char = Pattern[i];
        if (Char == QLatin1Char('*'))
        {
            if (i + 1 < Pattern.size() && Pattern[i + 1] == QLatin1Char('*'))
            {
                ++i;
                if (i + 1 < Pattern.size() && Pattern[i + 1] == QLatin1Char('/'))
                {
                    ++i;
                    Expression += QStringLiteral("(?:.*/)?");
                }
                else
                    Expression += QStringLiteral(".*");
            }
            else
                Expression += QStringLiteral("[^/]*");
        }
        else if (Char == QLatin1Char('?'))
            Expression += QStringLiteral("[^/]");
        else if (Char == QLatin1Char('['))
        {
            // The search for "]" starts after the first set character, so in "[]a]" the first "]"
            // is a member.
            const int Close = Pattern.indexOf(QLatin1Char(']'), i + 2);
            if (Close < 0)
                throw TPublishError(QStringLiteral("pattern '%1' has an unclosed '['").arg(Pattern));
            QString Set = Pattern.mid(i + 1, Close - i - 1);
            const bool Negated = Set.startsWith(QLatin1Char('!'));
            if (Negated)
                Set.remove(0, 1);
            QString Escaped;
            for (const QChar Member : Set)
                Escaped += Member == QLatin1Char('-') ? QString(Member) : QRegularExpression::escape(Member);
            // Negated sets also exclude "/", so "[!a]" never crosses a directory.
            Expression +=
                (Negated ? QStringLiteral("[^/") : QStringLiteral("[")) + Escaped + QLatin1Char(']');
            i = Close;
        }
        else
            Expression += QRegularExpression::escape(Char);
    }
    Expression += QStringLiteral("\\z");
    m_Expression.setPattern(Expression);
    // A bracket range that the regex engine rejects, such as "[z-a]", is reported here with the
    // engine's reason.
    if (!m_Expression.isValid())
        throw TPublishError(
            QStringLiteral("pattern '%1' is not valid: %2").arg(Pattern, m_Expression.errorString()));
}

bool TPathGlob::matches(const QString& Path) const
{
    return m_Expression.match(Path).hasMatch();
}

} // namespace orvik::publisher
