/*
 * Appends a random cache-busting query item to a valid URL.
 */
#include "shared/nocachequeryitem.h"

#include "shared/randomnumbergenerator.h"

#include <QUrlQuery>

namespace shared
{

QUrl addNocacheQueryItem(QUrl Url)
{
    if (!Url.isValid())
        return Url;

    static const char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // sizeof counts the terminating NUL, so 62 letters and digits remain and indexes run from 0 to
    // 61.
    constexpr int AlphabetSize = int(sizeof(Alphabet)) - 1;
    constexpr int ValueLength = 32;

    const std::shared_ptr<TRandomNumberGenerator> pGenerator = TRandomNumberGenerator::instance();
    QString Value;
    Value.reserve(ValueLength);
    for (int i = 0; i < ValueLength; ++i)
        Value.append(QLatin1Char(Alphabet[pGenerator->uniformInteger(0, AlphabetSize - 1)]));

    QUrlQuery Query(Url);
    // addQueryItem appends even when the URL already has a nocache item, so the new value follows
    // any older one.
    Query.addQueryItem(QStringLiteral("nocache"), Value);
    Url.setQuery(Query);
    return Url;
}

} // namespace shared
