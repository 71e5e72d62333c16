// The test HTTP server's own features, where the download pool's tests do not already use them.

#include "support/testhttpserver.h"
#include "support/testwait.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

namespace
{

// Sends raw bytes on a connection of its own and collects what comes back until the server has
// closed it or Done says the answer is complete.
QByteArray exchange(const TTestHttpServer& Server, const QByteArray& Request,
                    const std::function<bool(const QByteArray&)>& Done = {})
{
    // A bare socket rather than the network manager, so the test decides the exact bytes sent,
    // including pipelined and malformed requests the manager would never produce.
    QTcpSocket Socket;
    Socket.connectToHost(QHostAddress::LocalHost, Server.port());
    // No connection within two seconds gives an empty answer, which the callers' startsWith checks
    // then report as a failure.
    if (!Socket.waitForConnected(2000))
        return QByteArray();
    Socket.write(Request);
    QByteArray Answer;
    // The condition reads as it checks, so bytes pile up while waiting; the wait ends once the
    // server has closed the socket or Done accepts what has arrived so far.
    waitUntil(
        [&]
        {
            Answer += Socket.readAll();
            return Socket.state() == QAbstractSocket::UnconnectedState || (Done && Done(Answer));
        });
    // Bytes that came in after the last check are appended, so nothing received before returning
    // is lost.
    return Answer + Socket.readAll();
}

// What fetch copies out of a finished reply; Status stays 0 when the reply carries no HTTP status,
// as on a connection failure.
struct TReply
{
    int Status = 0;
    QByteArray Body;
    QNetworkReply::NetworkError Error = QNetworkReply::NoError;
};

// Sends one request through the manager and waits up to five seconds for it to finish; any verb
// other than POST or HEAD is sent as GET.
TReply fetch(QNetworkAccessManager& Manager, const QNetworkRequest& Request, const QByteArray& Verb = "GET",
             const QByteArray& Body = QByteArray())
{
    // The unique_ptr deletes the reply when fetch returns, after its status, body and error have
    // been copied into TReply.
    std::unique_ptr<QNetworkReply> pReply(Verb == "POST"   ? Manager.post(Request, Body)
                                          : Verb == "HEAD" ? Manager.head(Request)
                                                           : Manager.get(Request));
    QSignalSpy Finished(pReply.get(), &QNetworkReply::finished);
    // The spy exists before this check, so a finished signal emitted in between is still caught; a
    // reply that has already finished needs no wait.
    if (!pReply->isFinished())
        Finished.wait(5000);
    return {pReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), pReply->readAll(),
            pReply->error()};
}

} // namespace

class TestTestHttpServer : public QObject
{
    Q_OBJECT
private slots:
    // Method, target, query, headers and body of a POST are recorded, as the funnel and survey
    // uploads need; the handler answers from the request.
    void recordsPostRequests()
    {
        TTestHttpServer Server;
        Server.serveHandler("/survey",
                            [](const TTestHttpRequest& Request)
                            {
                                // The handler answers with the body's length: the JSON sent below,
                                // {"cpu":"x86"}, is 13 bytes, hence "13" in the expected reply.
                                return TTestHttpResponse().body("{\"errorCode\":0,\"errorMessage\":\"" +
                                                                QByteArray::number(Request.Body.size()) +
                                                                "\"}");
                            });
        QNetworkAccessManager Manager;
        QNetworkRequest Request(Server.url("/survey?v=2&x=a%20b"));
        Request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        const TReply Reply = fetch(Manager, Request, "POST", "{\"cpu\":\"x86\"}");
        QCOMPARE(Reply.Status, 200);
        QCOMPARE(Reply.Body, QByteArray("{\"errorCode\":0,\"errorMessage\":\"13\"}"));

        QCOMPARE(Server.requestCount("/survey"), 1);
        const TTestHttpRequest Seen = Server.requests("/survey").first();
        QCOMPARE(Seen.Method, QByteArray("POST"));
        QCOMPARE(Seen.Target, QByteArray("/survey?v=2&x=a%20b"));
        // Query keeps the percent-encoding as sent, while queryItems decodes it, so x reads as "a
        // b".
        QCOMPARE(Seen.Query, QStringLiteral("v=2&x=a%20b"));
        QCOMPARE(Seen.queryItems().queryItemValue("x"), QStringLiteral("a b"));
        QCOMPARE(Seen.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(Seen.Body, QByteArray("{\"cpu\":\"x86\"}"));
    }

    // Requests in a row reuse one connection, unless the server is told to close each one.
    void keepAliveAndClose_data()
    {
        QTest::addColumn<bool>("closeConnections");
        QTest::newRow("keep-alive") << false;
        QTest::newRow("close") << true;
    }
    void keepAliveAndClose()
    {
        QFETCH(bool, closeConnections);
        TTestHttpServer Server;
        Server.setCloseConnections(closeConnections);
        Server.serveData("/a", "first");
        // A 100000-byte body checks that a large answer is read in full before the next request
        // goes out on the same connection.
        Server.serveData("/b", QByteArray(100000, 'b'));
        QNetworkAccessManager Manager;
        for (int Round = 0; Round < 3; ++Round)
        {
            QCOMPARE(fetch(Manager, QNetworkRequest(Server.url("/a"))).Body, QByteArray("first"));
            QCOMPARE(fetch(Manager, QNetworkRequest(Server.url("/b"))).Body.size(), 100000);
        }
        QCOMPARE(Server.requestCount(), 6);
        // With keep-alive all six requests share one connection; when the server closes each one,
        // every request needs a connection of its own.
        QCOMPARE(Server.connectionCount(), closeConnections ? 6 : 1);
        // Connection ids count from 1, so the last request's id equals the number of connections
        // opened.
        QCOMPARE(Server.requests().last().ConnectionId, closeConnections ? 6 : 1);
    }

    // Pipelined requests are answered in order, a held one holding back those behind it.
    void pipelinedRequestsKeepTheirOrder()
    {
        TTestHttpServer Server;
        // The first answer is held back by 100 ms; were answers sent as soon as ready, "two" would
        // come out ahead of "one".
        Server.serveData("/1", "one").delay(100);
        Server.serveData("/2", "two");
        Server.serveStatus("/3", 404, "three");
        // All three requests go out in one write; the last asks for Connection: close, so exchange
        // returns once the server closes after answering it.
        const QByteArray Answer =
            exchange(Server, "GET /1 HTTP/1.1\r\nHost: x\r\n\r\nGET /2 HTTP/1.1\r\nHost: x\r\n\r\n"
                             "GET /3 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        // Each body is found after the blank line that ends its headers, so the indexes give the
        // order in which the answers arrived.
        const int One = Answer.indexOf("\r\n\r\none");
        const int Two = Answer.indexOf("\r\n\r\ntwo");
        const int Three = Answer.indexOf("HTTP/1.1 404 Not Found");
        QVERIFY2(One > 0 && Two > One && Three > Two, Answer.constData());
        QVERIFY(Answer.endsWith("three"));
    }

    void chunkedRequestBody()
    {
        TTestHttpServer Server;
        Server.serveStatus("/upload", 204);
        // Chunk sizes are hex, 5 and 6, giving "hello" and " world"; the second size carries an
        // extension after a semicolon that must be skipped, and the 0 chunk ends the body.
        const QByteArray Answer =
            exchange(Server, "POST /upload HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n"
                             "Connection: close\r\n\r\n5\r\nhello\r\n6;ext=1\r\n world\r\n0\r\n\r\n");
        QVERIFY(Answer.startsWith("HTTP/1.1 204 "));
        QCOMPARE(Server.requests("/upload").first().Body, QByteArray("hello world"));
    }

    // Broken requests get 400 and a closed connection, never a crash or a hang.
    void malformedRequests_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::newRow("no version") << QByteArray("GET /a\r\n\r\n");
        QTest::newRow("header without colon") << QByteArray("GET /a HTTP/1.1\r\nHost x\r\n\r\n");
        QTest::newRow("negative length") << QByteArray("POST /a HTTP/1.1\r\nContent-Length: -4\r\n\r\n");
        QTest::newRow("bad chunk size")
            << QByteArray("POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n");
        // A header line of 70 KiB that never ends must still be answered with 400 instead of being
        // buffered without limit.
        QTest::newRow("endless header") << "GET /a HTTP/1.1\r\nX: " + QByteArray(70 * 1024, 'x');
    }
    void malformedRequests()
    {
        QFETCH(QByteArray, request);
        TTestHttpServer Server;
        Server.serveData("/a", "a");
        // No Done callback is given, so the answer is read until the server closes the connection,
        // which the test expects after the 400.
        const QByteArray Answer = exchange(Server, request);
        QVERIFY2(Answer.startsWith("HTTP/1.1 400 Bad Request"), Answer.left(100).constData());
        // Rejected requests are left out of the record.
        QCOMPARE(Server.requestCount(), 0);
    }

    // Files below a directory, with paths that try to leave it refused.
    void servesDirectoriesAndFiles_data()
    {
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("file") << QByteArray("/files/sub/chunk.bin") << 200 << QByteArray("chunk");
        QTest::newRow("encoded name") << QByteArray("/files/with%20space.txt") << 200 << QByteArray("spaced");
        QTest::newRow("missing") << QByteArray("/files/none.bin") << 404 << QByteArray();
        // A path naming the directory rather than a file is answered with 404.
        QTest::newRow("directory itself") << QByteArray("/files/sub") << 404 << QByteArray();
        QTest::newRow("dot dot") << QByteArray("/files/../secret.txt") << 403 << QByteArray();
        // Each %2e%2e is an encoded dot-dot; two of them from sub would reach the temporary root
        // where secret.txt lies, so the decoded form must be refused just like the plain one.
        QTest::newRow("encoded dot dot")
            << QByteArray("/files/sub/%2e%2e/%2e%2e/secret.txt") << 403 << QByteArray();
        QTest::newRow("single file route") << QByteArray("/single") << 200 << QByteArray("spaced");
        // A file route whose file does not exist answers 404.
        QTest::newRow("single file gone") << QByteArray("/gone") << 404 << QByteArray();
    }
    void servesDirectoriesAndFiles()
    {
        QFETCH(QByteArray, target);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QTemporaryDir Root;
        // secret.txt is written beside served, outside the directory the route exposes, so a path
        // that escaped would have something to read.
        QVERIFY(QDir(Root.path()).mkpath("served/sub"));
        const auto write = [&](const QString& Name, const QByteArray& Data)
        {
            QFile File(Root.filePath(Name));
            QVERIFY(File.open(QIODevice::WriteOnly));
            File.write(Data);
        };
        write("served/sub/chunk.bin", "chunk");
        write("served/with space.txt", "spaced");
        write("secret.txt", "secret");

        TTestHttpServer Server;
        Server.serveDirectory("/files/", Root.filePath("served"));
        Server.serveFile("/single", Root.filePath("served/with space.txt"));
        Server.serveFile("/gone", Root.filePath("served/none"));
        const QByteArray Answer =
            exchange(Server, "GET " + target + " HTTP/1.1\r\nConnection: close\r\n\r\n");
        QVERIFY2(Answer.startsWith("HTTP/1.1 " + QByteArray::number(status) + ' '), Answer.constData());
        // Rows with an empty body check only the status line.
        if (!body.isEmpty())
            QVERIFY(Answer.endsWith("\r\n\r\n" + body));
    }

    // Held requests wait for the test; releaseOne answers the oldest, release the rest.
    void holdAndRelease()
    {
        TTestHttpServer Server;
        Server.serveHandler("/h", [&](const TTestHttpRequest& Request)
                            { return TTestHttpResponse().body(Request.Query.toUtf8()); });
        // Requests to /h are kept unanswered until the test releases them.
        Server.hold("/h");
        QNetworkAccessManager Manager;
        std::vector<std::unique_ptr<QNetworkReply>> Replies;
        for (int i = 0; i < 3; ++i)
        {
            Replies.emplace_back(Manager.get(QNetworkRequest(Server.url(QStringLiteral("/h?%1").arg(i)))));
            // One at a time, so that the order of arrival is known.
            QVERIFY(Server.waitForRequests("/h", i + 1));
        }
        QCOMPARE(Server.heldCount("/h"), 3);
        // A short pause gives a wrongly answered request time to finish before checking that none
        // did.
        QTest::qWait(50);
        QVERIFY(std::none_of(Replies.begin(), Replies.end(),
                             [](const auto& pReply) { return pReply->isFinished(); }));

        // The oldest held request is the one whose query is 0, so its body must be "0".
        QVERIFY(Server.releaseOne("/h"));
        QVERIFY(waitUntil([&] { return Replies[0]->isFinished(); }));
        QCOMPARE(Replies[0]->readAll(), QByteArray("0"));
        QVERIFY(!Replies[1]->isFinished());
        QCOMPARE(Server.heldCount("/h"), 2);

        Server.release("/h");
        QVERIFY(waitUntil([&] { return Replies[1]->isFinished() && Replies[2]->isFinished(); }));
        QCOMPARE(Replies[2]->readAll(), QByteArray("2"));
        // Nothing is held any more, so releaseOne reports false; the next request is answered at
        // once, so release also ended the hold on the path.
        QVERIFY(!Server.releaseOne("/h"));
        QCOMPARE(fetch(Manager, QNetworkRequest(Server.url("/h?after"))).Body, QByteArray("after"));
    }

    // Answers that a client asked for with HEAD have no body; unknown paths get 404; headers of a
    // route are sent.
    void headUnknownPathsAndHeaders()
    {
        TTestHttpServer Server;
        // The route is given a content type and an extra header, both expected in the answer to
        // HEAD.
        Server.serveData("/doc.json", "[1,2,3]", "application/json").header("X-Trace", "abc");
        QNetworkAccessManager Manager;
        std::unique_ptr<QNetworkReply> pReply(Manager.head(QNetworkRequest(Server.url("/doc.json"))));
        QVERIFY(waitUntil([&] { return pReply->isFinished(); }));
        QCOMPARE(pReply->error(), QNetworkReply::NoError);
        // Content-Length still reports the 7 bytes of [1,2,3], although no body follows.
        QCOMPARE(pReply->header(QNetworkRequest::ContentLengthHeader).toInt(), 7);
        QCOMPARE(pReply->header(QNetworkRequest::ContentTypeHeader).toString(),
                 QStringLiteral("application/json"));
        QCOMPARE(pReply->rawHeader("X-Trace"), QByteArray("abc"));
        QVERIFY(pReply->readAll().isEmpty());

        QCOMPARE(fetch(Manager, QNetworkRequest(Server.url("/nothing/here"))).Status, 404);
        // The record lists paths in order of arrival, unknown ones included.
        QCOMPARE(Server.requestedPaths(), QStringList({"/doc.json", "/nothing/here"}));
        Server.clearRecords();
        QCOMPARE(Server.requestCount(), 0);
    }

    // Closing all connections drops a held request; the manager sends it again on a new connection
    // (it takes the close for a stale keep-alive connection), and that one is served.
    void closeAllConnections()
    {
        TTestHttpServer Server;
        Server.serveData("/a", "a");
        Server.hold("/a");
        QNetworkAccessManager Manager;
        std::unique_ptr<QNetworkReply> pReply(Manager.get(QNetworkRequest(Server.url("/a"))));
        QVERIFY(Server.waitForRequests("/a", 1));
        // The held request keeps its single connection open.
        QCOMPARE(Server.openConnectionCount(), 1);
        Server.closeAllConnections();
        // The retry is the second request seen on /a; the first held request went with its
        // connection, so one is held, on the second connection.
        QVERIFY(Server.waitForRequests("/a", 2));
        QCOMPARE(Server.connectionCount(), 2);
        QCOMPARE(Server.heldCount("/a"), 1);
        QVERIFY(!pReply->isFinished());

        Server.release("/a");
        QVERIFY(waitUntil([&] { return pReply->isFinished(); }));
        QCOMPARE(pReply->error(), QNetworkReply::NoError);
        QCOMPARE(pReply->readAll(), QByteArray("a"));
    }
};

// A core application gives the event loop that sockets and timers need, without a display.
QTEST_GUILESS_MAIN(TestTestHttpServer)
#include "tst_testhttpserver.moc"
