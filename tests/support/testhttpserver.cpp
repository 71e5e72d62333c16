/*
 * Runs the test HTTP server: accepts connections on a loopback port, wraps each socket in a
 * TTestHttpConnection and answers the requests those connections report. Every request is first
 * appended to m_Requests. It is then either parked in m_HeldRequests, when its path is held, or
 * answered at once through responseFor. responseFor prefers an exact route in m_Routes, then the
 * longest matching directory prefix in m_Directories, and otherwise answers 404.
 */
#include "testhttpserver.h"

#include "testhttpconnection.h"

#include "testwait.h"
#include <QDir>
#include <QFileInfo>
#include <QTcpSocket>

TTestHttpServer::TTestHttpServer(QObject* pParent) : QObject(pParent)
{
    connect(&m_Server, &QTcpServer::newConnection, this, &TTestHttpServer::onNewConnection);
    // Port 0 lets the system pick a free port; a failure only warns, and isListening reports it.
    if (!m_Server.listen(QHostAddress::LocalHost, 0))
        qWarning("TTestHttpServer cannot listen: %s", qPrintable(m_Server.errorString()));
}

TTestHttpServer::~TTestHttpServer()
{
    m_Server.close();
    // Connections are children; deleting them here keeps their signals from reaching a half
    // destroyed server.
    const QSet<TTestHttpConnection*> Connections = m_Connections;
    m_Connections.clear();
    qDeleteAll(Connections);
}

QUrl TTestHttpServer::url(const QString& PathAndQuery) const
{
    QUrl Base;
    Base.setScheme(QStringLiteral("http"));
    Base.setHost(QStringLiteral("127.0.0.1"));
    Base.setPort(port());
    Base.setPath(QStringLiteral("/"));
    return Base.resolved(QUrl(PathAndQuery));
}

QUrl TTestHttpServer::refusingUrl(const QString& PathAndQuery)
{
    // A port that was just free and is closed again refuses connections (another process could
    // take it in between, which a test on loopback can live with).
    QTcpServer Probe;
    // Port 0 makes the system choose a port that is free at this moment.
    Probe.listen(QHostAddress::LocalHost, 0);
    const quint16 Port = Probe.serverPort();
    Probe.close();
    QUrl Url(QStringLiteral("http://127.0.0.1/"));
    Url.setPort(Port);
    return Url.resolved(QUrl(PathAndQuery));
}

TTestHttpResponse& TTestHttpServer::serveData(const QString& Path, const QByteArray& Data,
                                              const QByteArray& ContentType)
{
    // operator[] creates the route or reuses the existing one; resetting it drops any earlier
    // handler and settings. std::map references stay valid until the entry is erased, so the
    // returned reference outlives later insertions.
    TRoute& Route = m_Routes[Path];
    Route = TRoute();
    Route.Response.Body = Data;
    Route.Response.header("Content-Type", ContentType);
    return Route.Response;
}

TTestHttpResponse& TTestHttpServer::serveFile(const QString& Path, const QString& FilePath)
{
    TRoute& Route = m_Routes[Path];
    Route = TRoute();
    Route.Response.FilePath = FilePath;
    return Route.Response;
}

TTestHttpResponse& TTestHttpServer::serveStatus(const QString& Path, int Status, const QByteArray& Body)
{
    TRoute& Route = m_Routes[Path];
    Route = TRoute();
    Route.Response.Status = Status;
    Route.Response.Body = Body;
    return Route.Response;
}

TTestHttpResponse& TTestHttpServer::serveRedirect(const QString& Path, const QUrl& Target, int Status)
{
    TRoute& Route = m_Routes[Path];
    Route = TRoute();
    Route.Response.Status = Status;
    Route.Response.header("Location", (Target.isRelative() ? url(Target.toString()) : Target).toEncoded());
    return Route.Response;
}

void TTestHttpServer::serveHandler(const QString& Path, THandler Handler)
{
    TRoute& Route = m_Routes[Path];
    Route = TRoute();
    // Once a route has a handler, responseFor calls it and ignores the route's stored response.
    Route.Handler = std::move(Handler);
}

void TTestHttpServer::serveDirectory(const QString& PathPrefix, const QString& Directory)
{
    // The absolute path is stored so that responseFor can compare the cleaned file path against
    // it.
    m_Directories.insert(PathPrefix, QDir(Directory).absolutePath());
}

void TTestHttpServer::removeRoute(const QString& Path)
{
    // Both an exact route and a directory prefix under the same key are removed.
    m_Routes.erase(Path);
    m_Directories.remove(Path);
}

void TTestHttpServer::hold(const QString& Path)
{
    m_HeldPaths.insert(Path);
}

int TTestHttpServer::heldCount(const QString& Path) const
{
    int Count = 0;
    for (const THeldRequest& Held : m_HeldRequests)
        if (Held.Request.Path == Path && Held.pConnection)
            ++Count;
    return Count;
}

bool TTestHttpServer::releaseOne(const QString& Path)
{
    for (int i = 0; i < m_HeldRequests.size(); ++i)
    {
        if (m_HeldRequests[i].Request.Path != Path)
            continue;
        // Taking the entry out before answering keeps it from being answered twice; after removing
        // a dead one, --i revisits the index the list shifted into.
        const THeldRequest Held = m_HeldRequests.takeAt(i);
        if (!Held.pConnection)
        {
            // The client gave up on this one; try the next.
            --i;
            continue;
        }
        answer(Held.pConnection, Held.Request);
        return true;
    }
    return false;
}

void TTestHttpServer::release(const QString& Path)
{
    m_HeldPaths.remove(Path);
    // The loop ends when no request of the path is waiting any more.
    while (releaseOne(Path))
    {
    }
}

void TTestHttpServer::releaseAll()
{
    // The set is copied because release removes each path from m_HeldPaths.
    const QSet<QString> Paths = m_HeldPaths;
    for (const QString& Path : Paths)
        release(Path);
}

int TTestHttpServer::requestCount(const QString& Path) const
{
    int Count = 0;
    for (const TTestHttpRequest& Request : m_Requests)
        if (Request.Path == Path)
            ++Count;
    return Count;
}

QList<TTestHttpRequest> TTestHttpServer::requests(const QString& Path) const
{
    QList<TTestHttpRequest> Result;
    for (const TTestHttpRequest& Request : m_Requests)
        if (Request.Path == Path)
            Result.append(Request);
    return Result;
}

QStringList TTestHttpServer::requestedPaths() const
{
    QStringList Paths;
    for (const TTestHttpRequest& Request : m_Requests)
        Paths.append(Request.Path);
    return Paths;
}

bool TTestHttpServer::waitForRequests(const QString& Path, int Count, int TimeoutMs)
{
    return waitUntil([&] { return requestCount(Path) >= Count; }, TimeoutMs);
}

void TTestHttpServer::closeAllConnections()
{
    // close may emit disconnected immediately, and its handler removes the connection from
    // m_Connections, so a copy is iterated.
    const QSet<TTestHttpConnection*> Connections = m_Connections;
    for (TTestHttpConnection* pConnection : Connections)
        pConnection->close();
}

void TTestHttpServer::onNewConnection()
{
    // All pending sockets are taken; the pre-increment numbers connections from 1.
    while (QTcpSocket* pSocket = m_Server.nextPendingConnection())
    {
        auto* pConnection = new TTestHttpConnection(pSocket, ++m_ConnectionCount, this);
        m_Connections.insert(pConnection);
        connect(pConnection, &TTestHttpConnection::requestReceived, this,
                &TTestHttpServer::onRequestReceived);
        connect(pConnection, &TTestHttpConnection::closed, this,
                [this](TTestHttpConnection* pClosed)
                {
                    m_Connections.remove(pClosed);
                    // deleteLater is used because the signal comes from inside the connection
                    // being removed.
                    pClosed->deleteLater();
                });
    }
}

void TTestHttpServer::onRequestReceived(TTestHttpConnection* pConnection, const TTestHttpRequest& Request)
{
    // The request is recorded before the hold check, so held requests already count for
    // requestCount and waitForRequests.
    m_Requests.append(Request);
    emit requestReceived(Request);
    if (m_HeldPaths.contains(Request.Path))
        m_HeldRequests.append({pConnection, Request});
    else
        answer(pConnection, Request);
}

void TTestHttpServer::answer(TTestHttpConnection* pConnection, const TTestHttpRequest& Request)
{
    // setCloseConnections(true) makes every answer close its connection.
    pConnection->answer(responseFor(Request), m_CloseConnections);
}

TTestHttpResponse TTestHttpServer::responseFor(const TTestHttpRequest& Request) const
{
    const auto It = m_Routes.find(Request.Path);
    if (It != m_Routes.end())
        return It->second.Handler ? It->second.Handler(Request) : It->second.Response;

    // The longest matching directory prefix wins.
    QString Prefix;
    for (auto Dir = m_Directories.cbegin(); Dir != m_Directories.cend(); ++Dir)
        if (Request.Path.startsWith(Dir.key()) && Dir.key().size() > Prefix.size())
            Prefix = Dir.key();
    if (!Prefix.isEmpty())
    {
        const QString Root = m_Directories.value(Prefix);
        const QString Relative = Request.Path.mid(Prefix.size());
        // cleanPath resolves ".."; e.g. root /tmp/d with relative "../x" gives /tmp/x, which fails
        // the prefix check and gets 403.
        const QString FilePath = QDir::cleanPath(Root + QLatin1Char('/') + Relative);
        if (!FilePath.startsWith(Root + QLatin1Char('/')))
            return TTestHttpResponse().status(403);
        // Directories and missing files both get 404.
        if (!QFileInfo(FilePath).isFile())
            return TTestHttpResponse().status(404);
        TTestHttpResponse Response;
        Response.FilePath = FilePath;
        return Response;
    }
    return TTestHttpResponse().status(404);
}
