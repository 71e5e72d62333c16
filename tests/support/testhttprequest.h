#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrlQuery>

// One request as the test HTTP server received it.
struct TTestHttpRequest
{
    QByteArray Method;
    // The request target as sent, e.g. "/dir/a%20b.json?x=1".
    QByteArray Target;
    // Percent-decoded path of the target, the key under which routes and counts are kept.
    QString Path;
    // The query as sent (still encoded), without '?'; empty when there was none.
    QString Query;
    // Header names in lower case, in the order received.
    QList<QPair<QByteArray, QByteArray>> Headers;
    // The body of a POST or PUT, with a chunked transfer coding already removed.
    QByteArray Body;
    // Accepted connections are numbered from 1; requests of one keep-alive connection share it.
    int ConnectionId = 0;

    // The value of the first header of that name (any case), or an empty array.
    QByteArray header(const QByteArray& Name) const
    {
        const QByteArray Wanted = Name.toLower();
        for (const auto& Header : Headers)
            if (Header.first == Wanted)
                return Header.second;
        return QByteArray();
    }

    QUrlQuery queryItems() const { return QUrlQuery(Query); }
};
