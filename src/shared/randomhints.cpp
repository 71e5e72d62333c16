/*
 * Turns a JSON hints document into THint values and picks the one to show at a given time.
 * parseHints reads each array element field by field. It drops entries without rich text and puts
 * the link style in front of the ones it keeps. pickRandomHint prefers an emergency hint, then a
 * dated hint inside its window, then a pick among the undated ones derived from the time.
 */
#include "shared/randomhints.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace shared
{

const char* const HintLinkStyle = "<style>a { color: #c0c0c0; }</style>";

namespace
{
// A missing key or a value that is not a string gives an empty string.
QString stringValue(const QJsonObject& Object, const char* Key)
{
    const QJsonValue Value = Object.value(QLatin1String(Key));
    return Value.isString() ? Value.toString() : QString();
}

// A missing or unparsable date gives an invalid QDateTime, which isShownAt treats as no limit.
QDateTime dateValue(const QJsonObject& Object, const char* Key)
{
    const QDateTime Time = QDateTime::fromString(stringValue(Object, Key), Qt::ISODate);
    return Time.isValid() ? Time : QDateTime();
}

THint readHint(const QJsonObject& Object)
{
    THint Hint;
    Hint.m_Title = stringValue(Object, "title");
    Hint.m_RichText = stringValue(Object, "richText");
    Hint.m_ImageUrl = stringValue(Object, "imageUrl");
    Hint.m_Category = stringValue(Object, "category");
    Hint.m_Url = stringValue(Object, "url");
    Hint.m_DisplayAfter = dateValue(Object, "displayAfter");
    Hint.m_DisplayUntil = dateValue(Object, "displayUntil");
    // Presence of the key is recorded apart from its value, so a hint with "emergency": false is
    // neither an emergency nor an ordinary candidate.
    Hint.m_HasEmergency = Object.contains(QLatin1String("emergency"));
    Hint.m_Emergency = Object.value(QLatin1String("emergency")).toBool(false);
    return Hint;
}

bool isShownAt(const THint& Hint, const QDateTime& Now)
{
    // Both limits are inclusive: a hint is shown when Now equals either limit.
    if (Hint.m_DisplayAfter.isValid() && Hint.m_DisplayAfter > Now)
        return false;
    if (Hint.m_DisplayUntil.isValid() && Hint.m_DisplayUntil < Now)
        return false;
    return true;
}
} // namespace

std::vector<THint> parseHints(const QByteArray& Document)
{
    QJsonParseError Error{};
    const QJsonDocument Json = QJsonDocument::fromJson(Document, &Error);
    if (Error.error != QJsonParseError::NoError)
    {
        qWarning() << "Could not parse hints file at offset" << Error.offset << ":" << Error.errorString();
        return {};
    }
    std::vector<THint> Hints;
    // A document that is not an array gives an empty list, and a non-object element becomes an
    // empty object that is dropped for lacking rich text.
    for (const QJsonValue& Element : Json.array())
    {
        THint Hint = readHint(Element.toObject());
        if (Hint.m_RichText.isEmpty())
            continue;
        Hint.m_RichText.prepend(QLatin1String(HintLinkStyle));
        Hints.push_back(std::move(Hint));
    }
    return Hints;
}

std::optional<THint> pickRandomHint(const std::vector<THint>& Hints, const QDateTime& Now)
{
    for (const THint& Hint : Hints)
    {
        if (Hint.m_HasEmergency && Hint.m_Emergency)
            return Hint;
    }
    std::vector<const THint*> Candidates;
    for (const THint& Hint : Hints)
    {
        // Any hint carrying the emergency key is left out here, whatever its value.
        if (!Hint.m_HasEmergency && isShownAt(Hint, Now))
            Candidates.push_back(&Hint);
    }
    if (Candidates.empty())
        return std::nullopt;
    for (const THint* pHint : Candidates)
    {
        // The first dated candidate in list order wins, with no randomness.
        if (pHint->m_DisplayAfter.isValid() || pHint->m_DisplayUntil.isValid())
            return *pHint;
    }
    // With 3 candidates and Now at 1000 ms the index is 1000 % 3 = 1; at -7 ms it is (-1 + 3) % 3
    // = 2.
    const qint64 Milliseconds = Now.toMSecsSinceEpoch();
    const qint64 Count = qint64(Candidates.size());
    // A time before the epoch still gives an index inside the list.
    const qint64 Index = ((Milliseconds % Count) + Count) % Count;
    return *Candidates[size_t(Index)];
}

} // namespace shared
