/*
 * Tests TDownloadPool against a local HTTP server. Each test builds a TPoolFixture, which owns a
 * QNetworkAccessManager, its wrapper and the pool, and writes every success or failed signal down
 * as one text line. The test then queues URLs and checks what the server was asked for and what
 * was reported. Order and concurrency are driven through enqueueDownload, enqueuePriorityDownload,
 * releaseDownload and setMaxConcurrentDownloads, and read back through the outstanding and active
 * counts. In automatic release a finished download frees its slot by itself; in manual release the
 * slot stays taken until releaseDownload is called. Server.hold and release keep requests in
 * flight so the counts can be read at a fixed point.
 */
#include "shared/downloadpool.h"
#include "shared/qnetworkaccessmanagerwrapper.h"
#include "shared/qnetworkreplywrapper.h"
#include "support/testhttpserver.h"
#include "support/testwait.h"

#include <QAuthenticator>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>

using shared::QNetworkAccessManagerWrapper;
using shared::TDownloadPool;

namespace
{

// A pool over a manager of its own, with every report written down in the order it came as
// "ok <path> <size>" or "fail <path> <code>".
struct TPoolFixture
{
    // Members are built in declaration order, so the wrapper gets the manager and the pool gets
    // the wrapper. Both lambdas use the pool as their context object, so Qt drops these
    // connections once pPool is reset.
    TPoolFixture(int MaxConcurrentDownloads, bool AutomaticRelease)
        : pManager(std::make_shared<QNetworkAccessManager>()),
          pManagerWrapper(std::make_shared<QNetworkAccessManagerWrapper>(pManager)),
          pPool(std::make_unique<TDownloadPool>(MaxConcurrentDownloads, pManagerWrapper, nullptr,
                                                AutomaticRelease))
    {
        QObject::connect(pPool.get(), &TDownloadPool::success, pPool.get(),
                         [this](QUrl Url, QByteArray Data)
                         {
                             // Only the path and the byte count go in, so rows compare regardless
                             // of the server's port; a 1-byte body at /a becomes "ok /a 1".
                             Reports.append(QStringLiteral("ok %1 %2").arg(Url.path()).arg(Data.size()));
                             // Bodies line up one to one with the ok entries in Reports; failures
                             // add nothing here.
                             Bodies.append(Data);
                         });
        QObject::connect(pPool.get(), &TDownloadPool::failed, pPool.get(),
                         [this](QUrl Url, QNetworkReply::NetworkError Code, QString ErrorString)
                         {
                             // The code is cast to int, so a report reads like "fail /c 203",
                             // holding the NetworkError's numeric value, not an HTTP status.
                             Reports.append(QStringLiteral("fail %1 %2").arg(Url.path()).arg(int(Code)));
                             ErrorStrings.append(ErrorString);
                         });
    }

    TDownloadPool& pool() { return *pPool; }
    bool waitForReports(int Count, int TimeoutMs = 5000)
    {
        // Pumps events until at least Count reports have arrived and returns false on timeout.
        // Extra reports also satisfy it, so tests that must see no duplicate wait a little longer
        // and then compare the whole list.
        return waitUntil([&] { return Reports.size() >= Count; }, TimeoutMs);
    }
    // Replies still alive under the manager: each finished one must be freed.
    int liveReplies() const { return pManager->findChildren<QNetworkReply*>().size(); }

    std::shared_ptr<QNetworkAccessManager> pManager;
    std::shared_ptr<QNetworkAccessManagerWrapper> pManagerWrapper;
    // Held by unique_ptr so a test can destroy the pool mid-download while the manager and the
    // records live on.
    std::unique_ptr<TDownloadPool> pPool;
    QStringList Reports;
    QList<QByteArray> Bodies;
    // One text per failure, in the same order as the fail entries in Reports.
    QStringList ErrorStrings;
};

// Builds Size bytes whose values change with position, so a cut, shifted or zero-filled body
// cannot compare equal to the original; Size 0 yields an empty array.
QByteArray patternedBytes(int Size)
{
    QByteArray Data(Size, Qt::Uninitialized);
    for (int i = 0; i < Size; ++i)
        Data[i] = char((i * 2654435761u) >> 24);
    return Data;
}

} // namespace

// Each private slot is a test case run by QTest in declaration order; a slot ending in _data
// supplies the rows for the slot of the same name.
class TestDownloadPool : public QObject
{
    Q_OBJECT
private slots:
    // Lets QNetworkReply::NetworkError be stored by QSignalSpy and read back with value<>(), as
    // managerSetup does.
    void initTestCase() { qRegisterMetaType<QNetworkReply::NetworkError>(); }

    // Operations on a pool that may start nothing, then one slot: the server sees the queue's
    // order. "!x" asks with priority.
    void queueOrder_data()
    {
        QTest::addColumn<QStringList>("operations");
        QTest::addColumn<QStringList>("expectedOrder");
        QTest::newRow("fifo") << QStringList{"a", "b", "c"} << QStringList{"/a", "/b", "/c"};
        // Re-asking a waiting plain URL moves it to the back without adding an entry: a,b,c then a
        // gives b,c,a, three outstanding.
        QTest::newRow("asking again moves to the back")
            << QStringList{"a", "b", "c", "a"} << QStringList{"/b", "/c", "/a"};
        QTest::newRow("priority goes to the front")
            << QStringList{"a", "b", "!c"} << QStringList{"/c", "/a", "/b"};
        QTest::newRow("priority moves a waiting url to the front")
            << QStringList{"a", "b", "c", "!c"} << QStringList{"/c", "/a", "/b"};
        // A plain request for a waiting priority URL sends it to the back: !a,b gives a,b, then a
        // gives b,a.
        QTest::newRow("plain request moves a priority one back")
            << QStringList{"!a", "b", "a"} << QStringList{"/b", "/a"};
        // Each priority request goes before earlier ones: a,!b gives b,a, then !c gives c,b,a.
        QTest::newRow("priorities stack") << QStringList{"a", "!b", "!c"} << QStringList{"/c", "/b", "/a"};
    }
    void queueOrder()
    {
        QFETCH(QStringList, operations);
        QFETCH(QStringList, expectedOrder);
        // Each path is served with its own path as the body.
        TTestHttpServer Server;
        for (const QString& Path : expectedOrder)
            Server.serveData(Path, Path.toUtf8());
        // A maximum of 0 starts nothing, so the whole queue is built before any request leaves.
        TPoolFixture Fixture(0, true);
        for (const QString& Operation : operations)
        {
            if (Operation.startsWith('!'))
                Fixture.pool().enqueuePriorityDownload(Server.url("/" + Operation.mid(1)));
            else
                Fixture.pool().enqueueDownload(Server.url("/" + Operation));
        }
        // Repeated URLs collapse, so the outstanding count equals the number of distinct URLs, and
        // nothing is active while the maximum is 0.
        QCOMPARE(Fixture.pool().getNumberOfOutstandingDownloads(), expectedOrder.size());
        QCOMPARE(Fixture.pool().getNumberOfActiveDownloads(), 0);

        // Raising the maximum starts waiting downloads with no new enqueue; one slot makes the
        // server see them strictly one after another, in queue order.
        Fixture.pool().setMaxConcurrentDownloads(1);
        QVERIFY(Fixture.waitForReports(expectedOrder.size()));
        QCOMPARE(Server.requestedPaths(), expectedOrder);
        QCOMPARE(Fixture.pool().getNumberOfOutstandingDownloads(), 0);
    }

    // A package asks for all its chunks at once; queueing them must not cost time per waiting URL
    // (a search of the queue for each took 39 s for 40000 URLs). With this many URLs such a search
    // would take many minutes, against well under a second: the bound is far from both, so a
    // loaded machine does not fail the test and the fault still does.
    void manyWaitingUrlsQueueQuickly()
    {
        // Maximum 0 and manual release: nothing starts and no server is needed, so only the
        // queueing is timed.
        TPoolFixture Fixture(0, false);
        QList<QUrl> Urls;
        // The largest number is 199999 * 7919 = 1,583,792,081, still below INT_MAX, so all 200000
        // URLs are distinct.
        for (int i = 0; i < 200000; ++i)
            Urls.append(QUrl(QStringLiteral("http://cdn.example/builds/17/chunks/%1.lzma").arg(i * 7919)));
        QElapsedTimer Timer;
        Timer.start();
        for (const QUrl& Url : qAsConst(Urls))
            Fixture.pool().enqueueDownload(Url);
        // The second pass re-asks every waiting URL, which moves each one to the back; it
        // exercises the re-queue path 200000 more times and must add no entries.
        for (const QUrl& Url : qAsConst(Urls))
            Fixture.pool().enqueueDownload(Url);
        QCOMPARE(Fixture.pool().getNumberOfOutstandingDownloads(), 200000);
        // On failure QVERIFY2 prints the elapsed milliseconds against the 90 s bound.
        QVERIFY2(Timer.elapsed() < 90000, qPrintable(QString::number(Timer.elapsed())));
    }

    // A URL in flight, or (manual release) ended but not released, is not requested again.
    void activeUrlIsNotRequestedAgain_data()
    {
        QTest::addColumn<bool>("automaticRelease");
        QTest::newRow("automatic") << true;
        QTest::newRow("manual") << false;
    }
    void activeUrlIsNotRequestedAgain()
    {
        QFETCH(bool, automaticRelease);
        TTestHttpServer Server;
        Server.serveData("/a", "A");
        // Holding keeps the first request in flight, so the repeats below meet an active entry.
        Server.hold("/a");
        TPoolFixture Fixture(4, automaticRelease);
        const QUrl Url = Server.url("/a");
        Fixture.pool().enqueueDownload(Url);
        QVERIFY(Server.waitForRequests("/a", 1));
        // Neither a plain nor a priority request for an active URL is queued; the outstanding
        // count stays 1.
        Fixture.pool().enqueueDownload(Url);
        Fixture.pool().enqueuePriorityDownload(Url);
        QCOMPARE(Fixture.pool().getNumberOfOutstandingDownloads(), 1);
        Server.release("/a");
        QVERIFY(Fixture.waitForReports(1));

        // After the success, automatic release has already dropped the entry, so this asks again;
        // in manual release the ended entry still holds the URL and the request is ignored.
        Fixture.pool().enqueueDownload(Url);
        QTest::qWait(100);
        QCOMPARE(Server.requestCount("/a"), automaticRelease ? 2 : 1);
        // In manual mode the finished download still counts as active until it is released.
        QCOMPARE(Fixture.pool().getNumberOfActiveDownloads(), automaticRelease ? 0 : 1);
        if (!automaticRelease)
        {
            // Only after the release does the same URL start again, giving the second report.
            Fixture.pool().releaseDownload(Url);
            Fixture.pool().enqueueDownload(Url);
            QVERIFY(Server.waitForRequests("/a", 2));
        }
        QVERIFY(Fixture.waitForReports(2));
        QCOMPARE(Fixture.Reports, QStringList({"ok /a 1", "ok /a 1"}));
    }

    // Five URLs over two slots: automatic release starts the next one as each ends, manual release
    // only on releaseDownload. The bound holds throughout and every reply is freed.
    void releaseModes_data()
    {
        QTest::addColumn<bool>("automaticRelease");
        QTest::newRow("automatic") << true;
        QTest::newRow("manual") << false;
    }
    void releaseModes()
    {
        QFETCH(bool, automaticRelease);
        TTestHttpServer Server;
        TPoolFixture Fixture(2, automaticRelease);
        // Highest active count seen whenever a request reaches the server. It must end at exactly
        // 2, showing the bound is both reached and never exceeded.
        int MostActiveAtServer = 0;
        connect(&Server, &TTestHttpServer::requestReceived, this,
                [&](const TTestHttpRequest&) {
                    MostActiveAtServer =
                        qMax(MostActiveAtServer, Fixture.pool().getNumberOfActiveDownloads());
                });
        QList<QUrl> Urls;
        for (int i = 1; i <= 5; ++i)
        {
            const QString Path = QStringLiteral("/%1").arg(i);
            // Path /i serves i bytes, so /1 reports "ok /1 1" and /5 reports "ok /5 5".
            Server.serveData(Path, QByteArray(i, 'x'));
            Server.hold(Path);
            Urls.append(Server.url(Path));
            Fixture.pool().enqueueDownload(Urls.last());
        }
        // The count is already 2 right after the enqueues, before any event is processed.
        QCOMPARE(Fixture.pool().getNumberOfActiveDownloads(), 2);
        QVERIFY(Server.waitForRequests("/2", 1));
        QVERIFY(Server.waitForRequests("/1", 1));

        // Only /1 is let through, so the first report is certainly /1.
        QVERIFY(Server.releaseOne("/1"));
        QVERIFY(Fixture.waitForReports(1));
        QCOMPARE(Fixture.Reports.first(), QStringLiteral("ok /1 1"));
        if (automaticRelease)
            QVERIFY(Server.waitForRequests("/3", 1));
        else
        {
            // In manual mode nothing new starts: requests stay at 2, active stays at 2, and all
            // five still count as outstanding because the finished /1 keeps its entry.
            QTest::qWait(200);
            QCOMPARE(Server.requestCount(), 2);
            QCOMPARE(Fixture.pool().getNumberOfActiveDownloads(), 2);
            QCOMPARE(Fixture.pool().getNumberOfOutstandingDownloads(), 5);
            Fixture.pool().releaseDownload(Urls[0]);
            QVERIFY(Server.waitForRequests("/3", 1));
            // From here on each success releases its own URL, so the rest drain as they do in
            // automatic mode.
            connect(Fixture.pPool.get(), &TDownloadPool::success, this,
                    [&](QUrl Url, QByteArray) { Fixture.pool().releaseDownload(Url); });
        }

        Server.releaseAll();
        QVERIFY(Fixture.waitForReports(5));
        QCOMPARE(Server.requestCount(), 5);
        QCOMPARE(MostActiveAtServer, 2);
        QCOMPARE(Fixture.pool().getNumberOfOutstandingDownloads(), 0);
        // Polls, because a reply may be freed some time after its report is delivered.
        QTRY_COMPARE(Fixture.liveReplies(), 0);
    }

    void maxConcurrentDownloadsZeroAndRaising()
    {
        TTestHttpServer Server;
        TPoolFixture Fixture(0, true);
        for (const QString Path : {"/a", "/b", "/c"})
        {
            Server.serveData(Path, "x");
            Server.hold(Path);
            Fixture.pool().enqueueDownload(Server.url(Path));
        }
        QTest::qWait(100);
        QCOMPARE(Server.requestCount(), 0);
        QCOMPARE(Fixture.pool().getNumberOfOutstandingDownloads(), 3);

        // Raising the maximum to 2 starts /a and /b at once; /c keeps waiting.
        Fixture.pool().setMaxConcurrentDownloads(2);
        QCOMPARE(Fixture.pool().getNumberOfActiveDownloads(), 2);
        // Lowering the maximum to 0 cancels nothing: the two in flight finish, but /c must not
        // start as their slots free up.
        Fixture.pool().setMaxConcurrentDownloads(0);
        Server.releaseAll();
        QVERIFY(Fixture.waitForReports(2));
        QTest::qWait(100);
        QCOMPARE(Server.requestCount(), 2);
        QCOMPARE(Fixture.pool().getNumberOfOutstandingDownloads(), 1);

        // A negative maximum starts nothing, just like 0.
        Fixture.pool().setMaxConcurrentDownloads(-1);
        QCOMPARE(Fixture.pool().getNumberOfActiveDownloads(), 0);
        // Raising the maximum to 3 starts the one URL still waiting; the maximum is stored as
        // given even though only one download is left.
        Fixture.pool().setMaxConcurrentDownloads(3);
        QCOMPARE(Fixture.pool().getMaxConcurrentDownloads(), 3);
        QCOMPARE(Fixture.pool().getNumberOfActiveDownloads(), 1);
        QVERIFY(Fixture.waitForReports(3));
        // The first two ran side by side once released, so either may report first.
        QStringList Reports = Fixture.Reports;
        // Only the first two are sorted; /c must come last because it started after both had
        // reported.
        std::sort(Reports.begin(), Reports.begin() + 2);
        QCOMPARE(Reports, QStringList({"ok /a 1", "ok /b 1", "ok /c 1"}));
    }

    // Only an active entry is released: an unknown or merely waiting URL changes nothing.
    void releasingAUrlWithoutSlotChangesNothing()
    {
        TTestHttpServer Server;
        Server.serveData("/a", "a");
        Server.serveData("/b", "b");
        // One slot with manual release: /a finishes and keeps its slot while /b waits.
        TPoolFixture Fixture(1, false);
        Fixture.pool().enqueueDownload(Server.url("/a"));
        Fixture.pool().enqueueDownload(Server.url("/b"));
        QVERIFY(Fixture.waitForReports(1));

        // Matching is on the whole URL: an unknown URL, the waiting /b and /a with a query added
        // all leave the slot taken.
        Fixture.pool().releaseDownload(Server.url("/elsewhere"));
        Fixture.pool().releaseDownload(Server.url("/b"));
        Fixture.pool().releaseDownload(Server.url("/a?x=1"));
        QTest::qWait(100);
        QCOMPARE(Server.requestCount(), 1);
        QCOMPARE(Fixture.pool().getNumberOfActiveDownloads(), 1);
        // The count of 2 is /a, ended but not released, plus /b waiting.
        QCOMPARE(Fixture.pool().getNumberOfOutstandingDownloads(), 2);

        // Releasing the exact URL frees the slot, and /b starts.
        Fixture.pool().releaseDownload(Server.url("/a"));
        QVERIFY(Fixture.waitForReports(2));
        QCOMPARE(Fixture.Reports, QStringList({"ok /a 1", "ok /b 1"}));
    }

    void invalidAndRelativeUrlsFailAtOnce_data()
    {
        QTest::addColumn<QUrl>("url");
        // An empty QUrl, two relative URLs, one with a host but no scheme, and two that QUrl
        // itself rejects.
        QTest::newRow("empty") << QUrl();
        QTest::newRow("relative file") << QUrl("package.json");
        QTest::newRow("relative path") << QUrl("/builds/package.json");
        QTest::newRow("no scheme") << QUrl("//127.0.0.1/a");
        QTest::newRow("invalid host") << QUrl("http://exa mple.com/a");
        QTest::newRow("invalid port") << QUrl("http://127.0.0.1:99999/a");
    }
    void invalidAndRelativeUrlsFailAtOnce()
    {
        QFETCH(QUrl, url);
        TPoolFixture Fixture(2, true);
        Fixture.pool().enqueueDownload(url);
        // Reported synchronously, from inside the request.
        QCOMPARE(Fixture.Reports.size(), 1);
        // 302 is a NetworkError value, not an HTTP status, because Reports hold int(Code);
        // url.path() is empty for the empty row.
        QCOMPARE(Fixture.Reports.first(), QStringLiteral("fail %1 %2").arg(url.path()).arg(302));
        QCOMPARE(Fixture.ErrorStrings.first(), QStringLiteral("Invalid URL"));
        QCOMPARE(Fixture.pool().getNumberOfOutstandingDownloads(), 0);
    }

    // The priority request skips the check; the manager then fails the request, and the slot
    // is given back.
    void priorityRequestOfRelativeUrlFailsInTheManager()
    {
        TPoolFixture Fixture(1, true);
        // The priority path does not reject the relative URL, so it takes the one slot and the
        // manager's failure arrives later, hence the wait.
        Fixture.pool().enqueuePriorityDownload(QUrl("package.json"));
        QVERIFY(Fixture.waitForReports(1));
        // Only the prefix is checked, which leaves the manager's error code open; url.path() of
        // this URL is "package.json".
        QVERIFY(Fixture.Reports.first().startsWith("fail package.json"));
        QCOMPARE(Fixture.pool().getNumberOfOutstandingDownloads(), 0);
    }

    // Every failure is reported once, by its own code, and never also as a success. The manual
    // slot stays taken until released; every reply is freed.
    void errorsAreReportedOnce_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("automaticRelease");
        QTest::addColumn<int>("expectedCode");
        for (const bool Automatic : {true, false})
        {
            const char* Mode = Automatic ? "automatic" : "manual";
            // 403 and 404 mean maintenance for the main configuration; the others a fall-back.
            QTest::addRow("403 %s", Mode) << "403" << Automatic << int(QNetworkReply::ContentAccessDenied);
            QTest::addRow("404 %s", Mode) << "404" << Automatic << int(QNetworkReply::ContentNotFoundError);
            QTest::addRow("410 %s", Mode) << "410" << Automatic << int(QNetworkReply::ContentGoneError);
            QTest::addRow("500 %s", Mode) << "500" << Automatic << int(QNetworkReply::InternalServerError);
            QTest::addRow("503 %s", Mode)
                << "503" << Automatic << int(QNetworkReply::ServiceUnavailableError);
            QTest::addRow("refused %s", Mode)
                << "refused" << Automatic << int(QNetworkReply::ConnectionRefusedError);
            // A body cut after 30000 of 100000 bytes must give RemoteHostClosedError, never a
            // partial success.
            QTest::addRow("cut body %s", Mode)
                << "cut" << Automatic << int(QNetworkReply::RemoteHostClosedError);
            QTest::addRow("closed before answer %s", Mode)
                << "drop" << Automatic << int(QNetworkReply::RemoteHostClosedError);
            // A 401 with a Basic challenge and no credentials must end in
            // AuthenticationRequiredError.
            QTest::addRow("authentication %s", Mode)
                << "auth" << Automatic << int(QNetworkReply::AuthenticationRequiredError);
        }
    }
    void errorsAreReportedOnce()
    {
        QFETCH(QString, kind);
        QFETCH(bool, automaticRelease);
        QFETCH(int, expectedCode);
        TTestHttpServer Server;
        QUrl Url = Server.url("/x");
        if (kind == "refused")
            Url = TTestHttpServer::refusingUrl("/x");
        else if (kind == "cut")
            Server.serveData("/x", patternedBytes(100000)).cutAfter(30000);
        else if (kind == "drop")
            Server.serveData("/x", "x").dropWithoutAnswer();
        else if (kind == "auth")
            Server.serveStatus("/x", 401).header("WWW-Authenticate", "Basic realm=\"publisher\"");
        else
            Server.serveStatus("/x", kind.toInt(), "error page");

        TPoolFixture Fixture(2, automaticRelease);
        int Challenges = 0;
        // Counts challenges through the wrapper's forwarded signal; nothing fills in the
        // authenticator, so the request fails after one challenge.
        connect(Fixture.pManagerWrapper.get(), &QNetworkAccessManagerWrapper::authenticationRequired, this,
                [&](QNetworkReply*, QAuthenticator*) { ++Challenges; });
        Fixture.pool().enqueueDownload(Url);
        QVERIFY(Fixture.waitForReports(1));
        // The extra wait lets a late duplicate failure or a stray success show up before the whole
        // list is compared.
        QTest::qWait(150);
        QCOMPARE(Fixture.Reports, QStringList(QStringLiteral("fail /x %1").arg(expectedCode)));
        QVERIFY(!Fixture.ErrorStrings.first().isEmpty());
        QCOMPARE(Challenges, kind == "auth" ? 1 : 0);
        // Manual release keeps even a failed URL active until it is released.
        QCOMPARE(Fixture.pool().getNumberOfActiveDownloads(), automaticRelease ? 0 : 1);
        QTRY_COMPARE(Fixture.liveReplies(), 0);
        // Releasing empties the pool in both modes; in automatic mode the URL is already gone and
        // this changes nothing.
        Fixture.pool().releaseDownload(Url);
        QCOMPARE(Fixture.pool().getNumberOfOutstandingDownloads(), 0);
    }

    // What the package downloader does in manual release: on each failure release the URL and
    // ask again, up to four attempts. Each attempt must count as exactly one failure, also when the
    // retry is already in flight when the failed reply finishes.
    void retryInManualReleaseCountsEachFailureOnce_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<int>("failingAttempts");
        QTest::addColumn<QStringList>("expectedReports");
        // 203 and 2 are the int values of ContentNotFoundError and RemoteHostClosedError, the same
        // codes errorsAreReportedOnce expects for 404 and a cut body.
        const QStringList FourFailures{"fail /c 203", "fail /c 203", "fail /c 203", "fail /c 203"};
        // With 99 failing attempts the handler never succeeds, so the four-attempt limit alone
        // ends the run, after four failures.
        QTest::newRow("404 always") << "404" << 99 << FourFailures;
        // Two failures, then the third request gets the full "chunk", 5 bytes.
        QTest::newRow("404 twice") << "404" << 2 << QStringList{"fail /c 203", "fail /c 203", "ok /c 5"};
        QTest::newRow("cut always") << "cut" << 99
                                    << QStringList{"fail /c 2", "fail /c 2", "fail /c 2", "fail /c 2"};
        QTest::newRow("cut once") << "cut" << 1 << QStringList{"fail /c 2", "ok /c 5"};
    }
    void retryInManualReleaseCountsEachFailureOnce()
    {
        QFETCH(QString, failure);
        QFETCH(int, failingAttempts);
        QFETCH(QStringList, expectedReports);
        TTestHttpServer Server;
        int Attempts = 0;
        Server.serveHandler("/c",
                            [&](const TTestHttpRequest&)
                            {
                                // Attempts counts every request; once it passes failingAttempts,
                                // each request gets the whole body.
                                if (++Attempts > failingAttempts)
                                    return TTestHttpResponse().body("chunk");
                                if (failure == "cut")
                                    return TTestHttpResponse().body("chunk").cutAfter(2);
                                return TTestHttpResponse().status(404);
                            });
        TPoolFixture Fixture(2, false);
        int Failures = 0;
        // Releases first so that the re-enqueue is not ignored as an active URL, then asks again
        // until four failures. Because this is connected after the fixture's lambda, each report
        // is recorded before its retry starts.
        connect(Fixture.pPool.get(), &TDownloadPool::failed, this,
                [&](QUrl Url, QNetworkReply::NetworkError, QString)
                {
                    Fixture.pool().releaseDownload(Url);
                    if (++Failures < 4)
                        Fixture.pool().enqueueDownload(Url);
                });
        Fixture.pool().enqueueDownload(Server.url("/c"));
        QVERIFY(Fixture.waitForReports(expectedReports.size()));
        QTest::qWait(200);
        QCOMPARE(Fixture.Reports, expectedReports);
        // One request per report shows that no attempt was doubled or lost.
        QCOMPARE(Server.requestCount("/c"), expectedReports.size());
        QTRY_COMPARE(Fixture.liveReplies(), 0);
    }

    // Redirects are followed and reported under the URL that was asked for.
    void redirects_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("toOtherServer");
        QTest::newRow("301") << 301 << false;
        QTest::newRow("302") << 302 << false;
        QTest::newRow("307") << 307 << false;
        QTest::newRow("308") << 308 << false;
        QTest::newRow("302 to another server") << 302 << true;
    }
    void redirects()
    {
        QFETCH(int, status);
        QFETCH(bool, toOtherServer);
        TTestHttpServer Server;
        TTestHttpServer Other;
        // The target is either the same server or a second one, to cover redirects to another
        // host.
        TTestHttpServer& Target = toOtherServer ? Other : Server;
        Target.serveData("/new/package.json", "moved");
        Server.serveRedirect("/old/package.json", Target.url("/new/package.json"), status);
        TPoolFixture Fixture(2, true);
        QList<QUrl> SucceededUrls;
        connect(Fixture.pPool.get(), &TDownloadPool::success, this,
                [&](QUrl Url, QByteArray) { SucceededUrls.append(Url); });
        const QUrl Url = Server.url("/old/package.json");
        Fixture.pool().enqueueDownload(Url);
        QVERIFY(Fixture.waitForReports(1));
        // The success carries the /old URL that was asked for, not the redirect target.
        QCOMPARE(SucceededUrls, QList<QUrl>{Url});
        QCOMPARE(Fixture.Bodies.first(), QByteArray("moved"));
        QCOMPARE(Target.requestCount("/new/package.json"), 1);
    }

    void redirectLoopFails()
    {
        TTestHttpServer Server;
        // The two relative targets point at each other, so only the manager's redirect limit ends
        // the chain.
        Server.serveRedirect("/a", QUrl("/b"));
        Server.serveRedirect("/b", QUrl("/a"));
        TPoolFixture Fixture(2, true);
        Fixture.pool().enqueueDownload(Server.url("/a"));
        QVERIFY(Fixture.waitForReports(1));
        QCOMPARE(Fixture.Reports.first(),
                 QStringLiteral("fail /a %1").arg(int(QNetworkReply::TooManyRedirectsError)));
        QCOMPARE(Fixture.pool().getNumberOfOutstandingDownloads(), 0);
    }

    // The pool lowers no security level on redirects and hands the cache to the manager; without a
    // manager every request fails instead of holding its slot for ever.
    void managerSetup()
    {
        TPoolFixture Fixture(2, true);
        // NoLessSafeRedirectPolicy follows redirects except those from https to http.
        QCOMPARE(Fixture.pManager->redirectPolicy(), QNetworkRequest::NoLessSafeRedirectPolicy);
        // QNetworkAccessManager::setCache takes ownership, so the test never deletes this cache.
        auto* pCache = new QNetworkDiskCache;
        QTemporaryDir CacheDir;
        pCache->setCacheDirectory(CacheDir.path());
        Fixture.pool().setCache(pCache);
        QCOMPARE(Fixture.pManager->cache(), pCache);

        // A pool with no manager wrapper, built with the constructor's defaults for the other
        // arguments.
        TDownloadPool Unmanaged(2, nullptr);
        QSignalSpy Failed(&Unmanaged, &TDownloadPool::failed);
        Unmanaged.setCache(nullptr);
        Unmanaged.enqueueDownload(QUrl("http://127.0.0.1:1/a"));
        // The failure is emitted inside enqueueDownload, so the spy needs no wait; argument 1 of
        // the signal is the error code.
        QCOMPARE(Failed.size(), 1);
        QCOMPARE(Failed.first().at(1).value<QNetworkReply::NetworkError>(),
                 QNetworkReply::UnknownNetworkError);
        QCOMPARE(Unmanaged.getNumberOfOutstandingDownloads(), 0);
    }

    // Slow answers still arrive whole; a trickled body reports rising progress under its URL.
    void slowAnswers_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<int>("trickleBytes");
        // The manager reports progress at most every 100 ms, so a trickle must last a while.
        QTest::newRow("delay before headers") << 1000 << 400 << 0;
        QTest::newRow("trickled body") << 64 * 1024 << 0 << 2048;
        QTest::newRow("delayed and trickled") << 20000 << 200 << 1000;
        QTest::newRow("large body") << 8 * 1024 * 1024 << 0 << 0;
        // With an empty body, progress only has to be non-decreasing; it need not reach any size.
        QTest::newRow("empty body") << 0 << 0 << 0;
    }
    void slowAnswers()
    {
        QFETCH(int, size);
        QFETCH(int, delayMs);
        QFETCH(int, trickleBytes);
        TTestHttpServer Server;
        const QByteArray Data = patternedBytes(size);
        // The rows set how long the server waits before answering and how many bytes it sends per
        // step; 0 turns either off.
        Server.serveData("/blob", Data).delay(delayMs).trickle(trickleBytes, 20);
        TPoolFixture Fixture(1, true);
        QSignalSpy Progress(Fixture.pPool.get(), &TDownloadPool::progress);
        const QUrl Url = Server.url("/blob");
        Fixture.pool().enqueueDownload(Url);
        // The 20 s timeout leaves room for the 8 MiB body and the trickled rows.
        QVERIFY(Fixture.waitForReports(1, 20000));
        QCOMPARE(Fixture.Reports.first(), QStringLiteral("ok /blob %1").arg(size));
        QVERIFY(Fixture.Bodies.first() == Data);

        // Starts below 0, so the first report, even one of 0 bytes, passes the non-decreasing
        // check.
        qlonglong Last = -1;
        bool SawPartOfTheBody = false;
        for (const QList<QVariant>& Report : qAsConst(Progress))
        {
            QCOMPARE(Report.at(0).toUrl(), Url);
            QVERIFY(Report.at(1).toLongLong() >= Last);
            Last = Report.at(1).toLongLong();
            // Set once any report lies strictly between 0 and size, which proves progress was
            // reported during the body and not only at its end.
            SawPartOfTheBody = SawPartOfTheBody || (Last > 0 && Last < size);
        }
        // The last report must equal the whole size, for example 65536 in the trickled row.
        if (size > 0)
            QCOMPARE(Last, qlonglong(size));
        if (trickleBytes > 0)
            QVERIFY(SawPartOfTheBody);
    }

    // A pool destroyed with requests in flight abandons them: the connection is dropped and the
    // reply freed, and nothing is reported.
    void destroyingThePoolAbandonsRequests()
    {
        TTestHttpServer Server;
        Server.serveData("/a", "a");
        Server.hold("/a");
        TPoolFixture Fixture(2, true);
        Fixture.pool().enqueueDownload(Server.url("/a"));
        QVERIFY(Server.waitForRequests("/a", 1));
        // Deletes the pool while the manager lives on in the fixture; the held request must then
        // be dropped and its reply freed.
        Fixture.pPool.reset();
        QTRY_COMPARE(Fixture.liveReplies(), 0);
        // A held count of 0 shows the server saw the connection close.
        QTRY_COMPARE(Server.heldCount("/a"), 0);
        QCOMPARE(Fixture.Reports, QStringList());
    }

    // Releasing a download in flight drops its request; a new request of the URL is the one
    // reported.
    void releasingARequestInFlight()
    {
        TTestHttpServer Server;
        Server.serveHandler(
            "/a", [&](const TTestHttpRequest&)
            { return TTestHttpResponse().body(Server.requestCount("/a") == 1 ? "first" : "second"); });
        Server.hold("/a");
        TPoolFixture Fixture(1, false);
        const QUrl Url = Server.url("/a");
        Fixture.pool().enqueueDownload(Url);
        QVERIFY(Server.waitForRequests("/a", 1));
        // Releasing an unfinished active download aborts it, and the active count drops to 0 at
        // once.
        Fixture.pool().releaseDownload(Url);
        QCOMPARE(Fixture.pool().getNumberOfActiveDownloads(), 0);
        QTRY_COMPARE(Server.heldCount("/a"), 0);
        Fixture.pool().enqueueDownload(Url);
        QVERIFY(Server.waitForRequests("/a", 2));
        Server.release("/a");
        QVERIFY(Fixture.waitForReports(1));
        QTest::qWait(100);
        // A size of 6 and the body "second" show that only the new request was reported and the
        // aborted one added no failure.
        QCOMPARE(Fixture.Reports, QStringList{"ok /a 6"});
        QCOMPARE(Fixture.Bodies.first(), QByteArray("second"));
    }
};

// Runs the test object under a QCoreApplication event loop, with no GUI.
QTEST_GUILESS_MAIN(TestDownloadPool)
#include "tst_downloadpool.moc"
