/*
 * Tests TCloudflareCdnTrace, which downloads a key=value trace body through a shared TDownloadPool
 * and formats four of its keys into one line. parse and formattedText are checked on raw bodies
 * with no pool. The other tests run against a local TTestHttpServer and follow isRequested,
 * isReceived and isFailed, and the diagnosticsTraceReceived signal, whose boolean is true on
 * failure. request() is expected to start at most one download and to do nothing once an answer or
 * a failure is in.
 */
#include "launcher/engine/cloudflarecdntrace.h"
#include "shared/downloadpool.h"
#include "shared/qnetworkaccessmanagerwrapper.h"
#include "support/testhttpserver.h"

#include <QNetworkAccessManager>
#include <QtTest>

using orvik::launcher::TCloudflareCdnTrace;

namespace
{
// Each test gets its own pool and network manager, so the counts of outstanding and active
// downloads start at zero.
std::shared_ptr<shared::TDownloadPool> makePool()
{
    return std::make_shared<shared::TDownloadPool>(
        6, std::make_shared<shared::QNetworkAccessManagerWrapper>(std::make_shared<QNetworkAccessManager>()));
}
} // namespace

class TestCloudflareCdnTrace : public QObject
{
    Q_OBJECT

private slots:
    // The output always lists FL, TS, COLO, IP in that order, ignores keys such as h, and leaves
    // missing ones empty. Keys ignore case but not blanks, and a trailing \r is dropped from
    // values. The last duplicate wins. fl==x still yields x, while ip=1=2 is ignored.
    void parses_data()
    {
        QTest::addColumn<QByteArray>("Body");
        QTest::addColumn<QString>("Text");
        QTest::newRow("all keys") << QByteArray("fl=123f45\nh=example\nip=192.0.2.1\nts=123.456\ncolo=FRA\n")
                                  << "FL: 123f45, TS: 123.456, COLO: FRA, IP: 192.0.2.1";
        QTest::newRow("missing keys stay empty") << QByteArray("colo=AMS\n") << "FL: , TS: , COLO: AMS, IP: ";
        QTest::newRow("blank lines") << QByteArray("\n\nip=10.0.0.1\n\n\nts=1\n")
                                     << "FL: , TS: 1, COLO: , IP: 10.0.0.1";
        QTest::newRow("CRLF is trimmed from values")
            << QByteArray("fl=1\r\nts=2\r\ncolo=LHR\r\nip=::1\r\n") << "FL: 1, TS: 2, COLO: LHR, IP: ::1";
        QTest::newRow("key case ignored")
            << QByteArray("Colo=AMS\nIP=1.2.3.4") << "FL: , TS: , COLO: AMS, IP: 1.2.3.4";
        QTest::newRow("blank in key") << QByteArray("COLO = AMS\n") << "FL: , TS: , COLO: , IP: ";
        QTest::newRow("three parts ignored") << QByteArray("ip=1=2\n") << "FL: , TS: , COLO: , IP: ";
        QTest::newRow("later line wins") << QByteArray("colo=A\ncolo=B\n") << "FL: , TS: , COLO: B, IP: ";
        QTest::newRow("empty value ignored") << QByteArray("colo=\nfl==x\n") << "FL: x, TS: , COLO: , IP: ";
        QTest::newRow("not text") << QByteArray("\xff\xfe\x00=\x01", 5) << "FL: , TS: , COLO: , IP: ";
    }
    void parses()
    {
        QFETCH(QByteArray, Body);
        QFETCH(QString, Text);
        // An empty URL and no pool are enough when only parse is used.
        TCloudflareCdnTrace Trace(QUrl(), nullptr);
        Trace.parse(Body);
        QCOMPARE(Trace.formattedText(), Text);
    }

    void fetchesOnceFromTheServer()
    {
        TTestHttpServer Server;
        Server.serveData("/cdn-cgi/trace", "fl=9\nts=5.5\ncolo=FRA\nip=127.0.0.1\n", "text/plain");
        auto pPool = makePool();
        TCloudflareCdnTrace Trace(Server.url("/cdn-cgi/trace"), pPool);
        QSignalSpy Received(&Trace, &TCloudflareCdnTrace::diagnosticsTraceReceived);
        Trace.request();
        QVERIFY(Trace.isRequested());
        // A second request while the first is in flight starts nothing; the server's count of 1
        // proves it.
        Trace.request();
        QVERIFY(Received.wait(5000));
        // false means success.
        QCOMPARE(Received.at(0).at(0).toBool(), false);
        QVERIFY(Trace.isReceived());
        QVERIFY(!Trace.isRequested());
        QCOMPARE(Trace.formattedText(), QStringLiteral("FL: 9, TS: 5.5, COLO: FRA, IP: 127.0.0.1"));
        // Received is final: no second request.
        Trace.request();
        QCOMPARE(Server.requestCount("/cdn-cgi/trace"), 1);
        QCOMPARE(Received.size(), 1);
    }

    // Other downloads of the shared pool are not the trace.
    void ignoresOtherUrls()
    {
        TTestHttpServer Server;
        Server.serveData("/other", "colo=XXX\n");
        Server.hold("/trace");
        auto pPool = makePool();
        TCloudflareCdnTrace Trace(Server.url("/trace"), pPool);
        QSignalSpy Received(&Trace, &TCloudflareCdnTrace::diagnosticsTraceReceived);
        Trace.request();
        QSignalSpy Success(pPool.get(), &shared::TDownloadPool::success);
        pPool->enqueueDownload(Server.url("/other"));
        QVERIFY(Success.wait(5000));
        QCOMPARE(Received.size(), 0);
        QVERIFY(Trace.isRequested());
        // Releasing the held request lets the server shut down without a connection still waiting.
        Server.releaseAll();
    }

    void failsWithoutNetworkWhenTheAddressIsInvalid_data()
    {
        QTest::addColumn<QUrl>("Url");
        QTest::newRow("empty") << QUrl();
        QTest::newRow("relative") << QUrl("cdn-cgi/trace");
    }
    // An empty or relative URL fails inside request() itself: the signal has already fired and
    // nothing was queued. The failure is final like a success.
    void failsWithoutNetworkWhenTheAddressIsInvalid()
    {
        QFETCH(QUrl, Url);
        auto pPool = makePool();
        QSignalSpy Started(pPool.get(), &shared::TDownloadPool::progress);
        TCloudflareCdnTrace Trace(Url, pPool);
        QSignalSpy Received(&Trace, &TCloudflareCdnTrace::diagnosticsTraceReceived);
        Trace.request();
        QCOMPARE(Received.size(), 1);
        QCOMPARE(Received.at(0).at(0).toBool(), true);
        QVERIFY(Trace.isFailed());
        QCOMPARE(pPool->getNumberOfOutstandingDownloads(), 0);
        Trace.request();
        QCOMPARE(Received.size(), 1);
    }

    void failsOnAnHttpError()
    {
        TTestHttpServer Server;
        // An HTTP 500 counts as failure: requested is cleared and received stays false.
        Server.serveStatus("/trace", 500);
        auto pPool = makePool();
        TCloudflareCdnTrace Trace(Server.url("/trace"), pPool);
        QSignalSpy Received(&Trace, &TCloudflareCdnTrace::diagnosticsTraceReceived);
        Trace.request();
        QVERIFY(Received.wait(5000));
        QCOMPARE(Received.at(0).at(0).toBool(), true);
        QVERIFY(Trace.isFailed());
        QVERIFY(!Trace.isReceived());
        QVERIFY(!Trace.isRequested());
    }

    // A trace server that never answers: the request is abandoned after the time limit, the
    // trace counts as failed and the pool's slot is free again.
    void traceThatNeverAnswersFailsAfterTheTimeLimit()
    {
        TTestHttpServer Server;
        Server.hold("/trace");
        auto pPool = makePool();
        TCloudflareCdnTrace Trace(Server.url("/trace"), pPool);
        // A 300 ms limit keeps the test short; the expected warning text names the same value.
        Trace.setTimeLimit(300);
        QSignalSpy Received(&Trace, &TCloudflareCdnTrace::diagnosticsTraceReceived);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("did not answer within 300 ms"));
        Trace.request();
        // Waiting for the request to reach the server makes sure the limit runs on a started
        // download.
        QVERIFY(Server.waitForRequests("/trace", 1));
        QVERIFY(Received.wait(10000));
        QCOMPARE(Received.at(0).at(0).toBool(), true);
        QVERIFY(Trace.isFailed());
        // After the time limit the pool must show no active download left.
        QCOMPARE(pPool->getNumberOfActiveDownloads(), 0);
        Server.releaseAll();
    }
};

QTEST_GUILESS_MAIN(TestCloudflareCdnTrace)
#include "tst_cloudflarecdntrace.moc"
