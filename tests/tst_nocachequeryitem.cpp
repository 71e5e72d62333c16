/*
 * Checks addNocacheQueryItem and the random generator behind it. For a valid URL the function
 * appends a "nocache" item with a 32-character alphanumeric value, keeping the existing query and
 * every other part. Invalid URLs are returned unchanged. reachesTheServer sends such a URL through
 * TDownloadPool to a local TTestHttpServer to see the item arrive. The generator tests check that
 * uniformInteger draws from the closed range, that instance() returns one shared object and that
 * equal seeds give equal sequences.
 */
#include "shared/downloadpool.h"
#include "shared/nocachequeryitem.h"
#include "shared/qnetworkaccessmanagerwrapper.h"
#include "shared/randomnumbergenerator.h"
#include "support/testhttpserver.h"

#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QUrlQuery>
#include <QtTest>

using shared::addNocacheQueryItem;
using shared::TRandomNumberGenerator;

namespace
{

// 32 characters from the 62 letters and digits, anchored at both ends so nothing may follow the
// value.
const QRegularExpression NocacheValue(QStringLiteral("^[A-Za-z0-9]{32}$"));

} // namespace

class TestNocacheQueryItem : public QObject
{
    Q_OBJECT
private slots:
    // The item comes last after the existing ones, which keep their encoding; everything else of
    // the URL stays as it was.
    void appendsTheItem_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("expectedQueryBefore");
        QTest::newRow("no query") << "http://cdn.example/builds/package.json"
                                  << "";
        QTest::newRow("a=1") << "http://cdn.example/package.json?a=1"
                             << "a=1&";
        QTest::newRow("empty query") << "http://cdn.example/package.json?"
                                     << "";
        // Encoded "&" and "=" inside values must stay encoded, or item boundaries would shift; the
        // valueless "flag" item stays as it is.
        QTest::newRow("encoded delimiters and spaces") << "https://cdn.example/p.json?x=a%26b%3Dc&y=%20z&flag"
                                                       << "x=a%26b%3Dc&y=%20z&flag&";
        // An existing nocache item is not replaced; a second one is added after it.
        QTest::newRow("existing nocache is kept") << "http://cdn.example/p.json?nocache=old"
                                                  << "nocache=old&";
        QTest::newRow("fragment and port") << "http://127.0.0.1:8080/a/b.json?v=2#part"
                                           << "v=2&";
        QTest::newRow("relative url") << "builds/package.json?v=1"
                                      << "v=1&";
        QTest::newRow("file url") << "file:///opt/vestra/packages/client/package.json"
                                  << "";
    }
    void appendsTheItem()
    {
        QFETCH(QString, url);
        QFETCH(QString, expectedQueryBefore);
        const QUrl Original(url);
        const QUrl Result = addNocacheQueryItem(Original);

        QVERIFY(Result.isValid());
        // FullyEncoded keeps the percent-encoding as in the input, so the prefix comparison sees
        // the original bytes.
        const QString Query = Result.query(QUrl::FullyEncoded);
        QVERIFY2(Query.startsWith(expectedQueryBefore + "nocache="), qPrintable(Query));
        // The value starts right after "nocache="; the anchored pattern then proves the item is
        // the last one.
        const QString Value = Query.mid(expectedQueryBefore.size() + int(strlen("nocache=")));
        QVERIFY2(NocacheValue.match(Value).hasMatch(), qPrintable(Value));

        QUrl WithoutQuery = Result;
        // With both queries cleared, scheme, host, port, path and fragment must compare equal.
        WithoutQuery.setQuery(QString());
        QUrl OriginalWithoutQuery = Original;
        OriginalWithoutQuery.setQuery(QString());
        QCOMPARE(WithoutQuery, OriginalWithoutQuery);
        QCOMPARE(Result.fragment(), Original.fragment());
    }

    void invalidUrlIsReturnedUnchanged_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::newRow("empty") << QUrl();
        QTest::newRow("bad host") << QUrl("http://exa mple.com/a?b=1");
    }
    void invalidUrlIsReturnedUnchanged()
    {
        QFETCH(QUrl, url);
        // Each row is first confirmed invalid, so it really takes the unchanged path.
        QVERIFY(!url.isValid());
        const QUrl Result = addNocacheQueryItem(url);
        QCOMPARE(Result.toString(), url.toString());
        // A query may remain, as "b=1" could, but it must contain no nocache item.
        QVERIFY(!Result.hasQuery() || !Result.query().contains("nocache"));
    }

    // Values differ from call to call, and over many calls every character of the alphabet shows.
    void valuesAreRandomOverTheWholeAlphabet()
    {
        QSet<QString> Values;
        QSet<QChar> Characters;
        for (int i = 0; i < 200; ++i)
        {
            const QString Value =
                QUrlQuery(addNocacheQueryItem(QUrl("http://h/p"))).queryItemValue("nocache");
            Values.insert(Value);
            for (const QChar Character : Value)
                Characters.insert(Character);
        }
        // With 32 random characters per value, any repeat among 200 values would point to a broken
        // generator.
        QCOMPARE(Values.size(), 200);
        // 200 values of 32 characters give 6400 draws, enough for all 26 + 26 + 10 = 62 characters
        // to appear.
        QCOMPARE(Characters.size(), 62);
    }

    // The item reaches the server as a query item of the request.
    void reachesTheServer()
    {
        TTestHttpServer Server;
        Server.serveData("/package.json", "{}");
        const QUrl Url = addNocacheQueryItem(Server.url("/package.json?branch=main"));
        shared::TDownloadPool Pool(2, std::make_shared<shared::QNetworkAccessManagerWrapper>(
                                          std::make_shared<QNetworkAccessManager>()));
        QSignalSpy Success(&Pool, &shared::TDownloadPool::success);
        Pool.enqueueDownload(Url);
        // Waits up to 5000 ms; the first argument of success must be the URL including its nocache
        // item.
        QVERIFY(Success.wait(5000));
        QCOMPARE(Success.first().first().toUrl(), Url);
        // Exactly one request arrives, and the server sees both the original branch item and the
        // same nocache value.
        QCOMPARE(Server.requestCount("/package.json"), 1);
        const QUrlQuery Seen = Server.requests("/package.json").first().queryItems();
        QCOMPARE(Seen.queryItemValue("branch"), QStringLiteral("main"));
        QCOMPARE(Seen.queryItemValue("nocache"), QUrlQuery(Url).queryItemValue("nocache"));
    }

    void generatorDrawsFromTheClosedRange_data()
    {
        QTest::addColumn<qint64>("min");
        QTest::addColumn<qint64>("max");
        QTest::newRow("0..1") << qint64(0) << qint64(1);
        QTest::newRow("0..61") << qint64(0) << qint64(61);
        QTest::newRow("negative") << qint64(-3) << qint64(2);
        QTest::newRow("single value") << qint64(7) << qint64(7);
        QTest::newRow("beyond 32 bits") << qint64(1) << (qint64(1) << 40);
    }
    void generatorDrawsFromTheClosedRange()
    {
        QFETCH(qint64, min);
        QFETCH(qint64, max);
        const std::shared_ptr<TRandomNumberGenerator> pGenerator = TRandomNumberGenerator::instance();
        QSet<qint64> Seen;
        for (int i = 0; i < 5000; ++i)
        {
            const qint64 Value = pGenerator->uniformInteger(min, max);
            QVERIFY(Value >= min && Value <= max);
            Seen.insert(Value);
        }
        // Small ranges are covered end to end, both bounds included.
        if (max - min < 100)
            QCOMPARE(Seen.size(), int(max - min + 1));
        else
            QVERIFY(Seen.size() > 4900);
    }

    void generatorInstanceIsProcessWideAndSeedsReproduce()
    {
        // Both calls return the same pointer, so every caller shares one generator.
        QCOMPARE(TRandomNumberGenerator::instance(), TRandomNumberGenerator::instance());
        // Seeded generators are built separately from instance(), so two of them with seed 42 must
        // produce the same 100 values.
        TRandomNumberGenerator First(42);
        TRandomNumberGenerator Second(42);
        for (int i = 0; i < 100; ++i)
            QCOMPARE(First.uniformInteger(0, 1000000), Second.uniformInteger(0, 1000000));
    }
};

QTEST_GUILESS_MAIN(TestNocacheQueryItem)
#include "tst_nocachequeryitem.moc"
