#pragma once

#include "testhttprequest.h"
#include "testhttpresponse.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTcpServer>
#include <QUrl>

#include <functional>
#include <map>

class TTestHttpConnection;

// An HTTP/1.1 server on 127.0.0.1 (a free port) inside the test process, driven by the test's own
// event loop (QTest::qWait, QSignalSpy::wait). Tests say per path what it answers:
//
//   TTestHttpServer Server;
//   Server.serveData("/a.json", Bytes);                        // 200 with the bytes
//   Server.serveStatus("/gone", 404);                          // any status
//   Server.serveData("/slow", Bytes).delay(300).trickle(512, 10);
//   Server.serveData("/cut", Bytes).cutAfter(100);             // closes in the middle of the body
//   Server.serveRedirect("/old", Server.url("/a.json"), 301);  // or another server's URL
//   Server.serveDirectory("/files/", TempDir.path());          // files below a directory
//   Server.hold("/a.json"); ... Server.releaseOne("/a.json");  // answer when the test says so
//   QUrl Url = Server.url("/a.json");
//
// Every request is recorded (method, path, query, headers, body), whether a route exists or not;
// a path without a route is answered 404. Connections are kept alive unless the client or the
// response asks to close, or setCloseConnections(true) is set.
//
// What the publisher's servers must answer, and so what tests of the launcher configure here:
// - main configuration: 200 with a non-empty document; 403 or 404 mean "down for maintenance"
//   (the launcher sees ContentAccessDenied / ContentNotFoundError), other failures or silence make
//   it fall back to its local copy;
// - package and asset documents: 200 with the document, also when the query carries "nocache";
// - files and chunks: 200 with the blob's bytes (a packed-blob container when it is packed);
// - hints document: 200 with a JSON array; hint pictures: 200 with image data;
// - funnel events: a POST with Content-Type "application/json"; any answer counts as delivered;
// - hardware survey: a POST; the answer is a JSON object with "errorCode" and "errorMessage";
// - CDN trace: 200 with lines "key=value" including fl, ts, colo and ip;
// - redirects are fine as long as they do not go from HTTPS to HTTP.
class TTestHttpServer : public QObject
{
    Q_OBJECT
public:
    using THandler = std::function<TTestHttpResponse(const TTestHttpRequest&)>;

    explicit TTestHttpServer(QObject* pParent = nullptr);
    ~TTestHttpServer() override;

    bool isListening() const { return m_Server.isListening(); }
    quint16 port() const { return m_Server.serverPort(); }
    // "http://127.0.0.1:<port>" joined with a path that may carry a query ("/a.json?x=1").
    QUrl url(const QString& PathAndQuery = QStringLiteral("/")) const;
    // A URL on a local port where nothing listens, for "connection refused".
    static QUrl refusingUrl(const QString& PathAndQuery = QStringLiteral("/"));

    // Each route replaces an earlier one for the same path. The returned response stays valid
    // while the route exists and can be adjusted in place.
    TTestHttpResponse&
    serveData(const QString& Path, const QByteArray& Data,
              const QByteArray& ContentType = QByteArrayLiteral("application/octet-stream"));
    TTestHttpResponse& serveFile(const QString& Path, const QString& FilePath);
    TTestHttpResponse& serveStatus(const QString& Path, int Status, const QByteArray& Body = QByteArray());
    // A relative target is taken on this server.
    TTestHttpResponse& serveRedirect(const QString& Path, const QUrl& Target, int Status = 302);
    // The handler decides per request, e.g. fail the first two requests and then succeed.
    void serveHandler(const QString& Path, THandler Handler);
    // Paths below the prefix ("/files/") are files below the directory; a path that leaves the
    // directory is answered 403.
    void serveDirectory(const QString& PathPrefix, const QString& Directory);
    void removeRoute(const QString& Path);
    void setCloseConnections(bool Close) { m_CloseConnections = Close; }

    // Requests to a held path are recorded but not answered until released.
    void hold(const QString& Path);
    int heldCount(const QString& Path) const;
    // Answers the oldest held request of the path; the path stays held. False when none waits.
    bool releaseOne(const QString& Path);
    // Stops holding the path and answers its held requests.
    void release(const QString& Path);
    void releaseAll();

    int requestCount(const QString& Path) const;
    int requestCount() const { return m_Requests.size(); }
    QList<TTestHttpRequest> requests(const QString& Path) const;
    const QList<TTestHttpRequest>& requests() const { return m_Requests; }
    // Paths in the order their requests arrived.
    QStringList requestedPaths() const;
    // Runs the event loop until the path has seen Count requests.
    bool waitForRequests(const QString& Path, int Count, int TimeoutMs = 5000);
    void clearRecords() { m_Requests.clear(); }

    int connectionCount() const { return m_ConnectionCount; }
    int openConnectionCount() const { return m_Connections.size(); }
    void closeAllConnections();

signals:
    void requestReceived(const TTestHttpRequest& Request);

private:
    struct TRoute
    {
        TTestHttpResponse Response;
        THandler Handler;
    };
    struct THeldRequest
    {
        QPointer<TTestHttpConnection> pConnection;
        TTestHttpRequest Request;
    };

    void onNewConnection();
    void onRequestReceived(TTestHttpConnection* pConnection, const TTestHttpRequest& Request);
    void answer(TTestHttpConnection* pConnection, const TTestHttpRequest& Request);
    TTestHttpResponse responseFor(const TTestHttpRequest& Request) const;

    QTcpServer m_Server;
    std::map<QString, TRoute> m_Routes;
    QMap<QString, QString> m_Directories;
    QSet<QString> m_HeldPaths;
    QList<THeldRequest> m_HeldRequests;
    QList<TTestHttpRequest> m_Requests;
    QSet<TTestHttpConnection*> m_Connections;
    int m_ConnectionCount = 0;
    bool m_CloseConnections = false;
};
