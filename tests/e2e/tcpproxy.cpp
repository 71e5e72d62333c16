/*
 * Relays HTTP between local clients and one upstream port, one upstream socket per accepted
 * client, while it watches the request heads and can hold back or cut off responses.
 * onNewConnection pairs each client with a new upstream socket; onClientData forwards request
 * bytes and parses each finished request head, which sets the path the next response bytes are
 * counted under and may arm a cut; onUpstreamData passes response bytes on, buffers them while
 * their path is held or stops after the armed number of bytes; close tears a pair down. The cut
 * settings, the held paths and the per-path counters are shared by every connection.
 */
#include "tcpproxy.h"

#include <QTcpSocket>

#include <utility>

// One client socket with its upstream socket, plus the parsing and cutting state of the response
// now passing.
struct TTcpProxy::TConnection
{
    QTcpSocket* pClient = nullptr;
    QTcpSocket* pUpstream = nullptr;
    // Request bytes not yet ending in a blank line, kept across reads until the head is complete.
    QByteArray m_RequestBuffer;
    // Set while the response to a request to be cut is on its way: bytes still to pass.
    qint64 m_BytesBeforeCut = -1;
    // The path of the last request on the connection, whose response is passing.
    QString m_Path;
    // Response bytes kept back while the path is held.
    QByteArray m_HeldData;
    // Set by close so a second call for the same record does nothing.
    bool m_Closed = false;
};

TTcpProxy::TTcpProxy(quint16 UpstreamPort, QObject* pParent) : QObject(pParent), m_UpstreamPort(UpstreamPort)
{
    // Port 0 lets the system choose a free port; port() reads back the one chosen.
    m_Server.listen(QHostAddress::LocalHost, 0);
    connect(&m_Server, &QTcpServer::newConnection, this, &TTcpProxy::onNewConnection);
}

TTcpProxy::~TTcpProxy()
{
    // The set is emptied first and every signal to this proxy is cut before a socket is deleted,
    // so no lambda runs for a record being deleted.
    const QSet<TConnection*> Connections = std::exchange(m_Connections, {});
    for (TConnection* pConnection : Connections)
    {
        pConnection->pClient->disconnect(this);
        pConnection->pUpstream->disconnect(this);
        delete pConnection->pClient;
        delete pConnection->pUpstream;
        delete pConnection;
    }
}

QUrl TTcpProxy::url(const QString& Path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(Path));
}

// Replaces any earlier setting; each matching request head seen later uses up one of Times.
void TTcpProxy::cutAfter(const QString& Path, qint64 Bytes, int Times)
{
    m_CutPath = Path;
    m_CutBytes = Bytes;
    m_CutsLeft = Times;
}

void TTcpProxy::release(const QString& Path)
{
    // Removed first, so later upstream data for Path goes straight through instead of being
    // buffered.
    m_Held.remove(Path);
    for (TConnection* pConnection : std::as_const(m_Connections))
        if (pConnection->m_Path == Path && !pConnection->m_HeldData.isEmpty())
        {
            m_BytesPassed[Path] += pConnection->m_HeldData.size();
            pConnection->pClient->write(std::exchange(pConnection->m_HeldData, QByteArray()));
        }
}

void TTcpProxy::onNewConnection()
{
    while (QTcpSocket* pClient = m_Server.nextPendingConnection())
    {
        auto* pConnection = new TConnection;
        pConnection->pClient = pClient;
        pConnection->pUpstream = new QTcpSocket;
        m_Connections.insert(pConnection);
        // Client bytes that arrive before the upstream is connected stay unread in the client
        // socket; the connected signal runs onClientData again to forward them.
        connect(pClient, &QTcpSocket::readyRead, this, [this, pConnection] { onClientData(pConnection); });
        connect(pConnection->pUpstream, &QTcpSocket::readyRead, this,
                [this, pConnection] { onUpstreamData(pConnection); });
        connect(pConnection->pUpstream, &QTcpSocket::connected, this,
                [this, pConnection] { onClientData(pConnection); });
        connect(pClient, &QTcpSocket::disconnected, this, [this, pConnection] { close(pConnection); });
        connect(pConnection->pUpstream, &QTcpSocket::disconnected, this,
                [this, pConnection] { close(pConnection); });
        pConnection->pUpstream->connectToHost(QHostAddress::LocalHost, m_UpstreamPort);
    }
}

void TTcpProxy::onClientData(TConnection* pConnection)
{
    if (pConnection->m_Closed || pConnection->pUpstream->state() != QAbstractSocket::ConnectedState)
        return;
    const QByteArray Data = pConnection->pClient->readAll();
    pConnection->pUpstream->write(Data);
    // GET requests carry no body: each request ends at its blank line.
    pConnection->m_RequestBuffer += Data;
    int End;
    // One read may carry several pipelined heads or part of one; a part stays in the buffer for
    // the next read.
    while ((End = pConnection->m_RequestBuffer.indexOf("\r\n\r\n")) >= 0)
    {
        const QByteArray Head = pConnection->m_RequestBuffer.left(End);
        pConnection->m_RequestBuffer.remove(0, End + 4);
        // "GET /blobs/x?y HTTP/1.1" splits into three fields, of which the second is the path.
        const QList<QByteArray> RequestLine = Head.left(Head.indexOf("\r\n")).split(' ');
        const QString Path = RequestLine.size() >= 2 ? QString::fromUtf8(RequestLine[1]) : QString();
        // The query is dropped before comparing, so "/blobs/x?y" matches a cut set for "/blobs/x".
        if (m_CutsLeft > 0 && Path.section('?', 0, 0) == m_CutPath)
        {
            --m_CutsLeft;
            pConnection->m_BytesBeforeCut = m_CutBytes;
        }
        pConnection->m_Path = Path.section('?', 0, 0);
        // Lower-casing matches a Range header whatever its case; the leading CRLF keeps the
        // request line itself from matching.
        if (Head.toLower().contains("\r\nrange:"))
            ++m_RangeRequests[pConnection->m_Path];
        ++m_Requests[pConnection->m_Path];
        emit requestStarted(Path);
    }
}

void TTcpProxy::onUpstreamData(TConnection* pConnection)
{
    if (pConnection->m_Closed)
        return;
    QByteArray Data = pConnection->pUpstream->readAll();
    // A held response is only buffered; the cut budget is not touched until it is released.
    if (m_Held.contains(pConnection->m_Path))
    {
        pConnection->m_HeldData += Data;
        return;
    }
    if (pConnection->m_BytesBeforeCut >= 0)
    {
        // With 300000 bytes to pass and 250000 already sent, 50000 are left; a read of 65536
        // passes those 50000 and closes. A read that exactly reaches the budget also cuts.
        if (Data.size() >= pConnection->m_BytesBeforeCut)
        {
            pConnection->pClient->write(Data.left(int(pConnection->m_BytesBeforeCut)));
            m_BytesPassed[pConnection->m_Path] += pConnection->m_BytesBeforeCut;
            // Pushes the partial response out now, before close starts shutting the client side.
            pConnection->pClient->flush();
            ++m_CutCount;
            close(pConnection);
            return;
        }
        pConnection->m_BytesBeforeCut -= Data.size();
    }
    m_BytesPassed[pConnection->m_Path] += Data.size();
    pConnection->pClient->write(Data);
}

void TTcpProxy::close(TConnection* pConnection)
{
    if (pConnection->m_Closed)
        return;
    pConnection->m_Closed = true;
    // The sockets outlive the record until the event loop deletes them; nothing of theirs may
    // reach it any more.
    pConnection->pClient->disconnect(this);
    pConnection->pUpstream->disconnect(this);
    // Whatever the upstream still sent is passed on before the client side closes; a held
    // response too, since the test can no longer release it.
    if (!pConnection->m_HeldData.isEmpty())
    {
        m_BytesPassed[pConnection->m_Path] += pConnection->m_HeldData.size();
        pConnection->pClient->write(pConnection->m_HeldData);
    }
    // Only for an uncut connection: after a cut, what the upstream still had is dropped so the
    // client gets exactly the cut length.
    if (pConnection->pUpstream->bytesAvailable() > 0 && pConnection->m_BytesBeforeCut < 0)
    {
        const QByteArray Rest = pConnection->pUpstream->readAll();
        m_BytesPassed[pConnection->m_Path] += Rest.size();
        pConnection->pClient->write(Rest);
    }
    pConnection->pClient->disconnectFromHost();
    // The client side closes gracefully so the written bytes still go out; the upstream is dropped
    // at once.
    pConnection->pUpstream->abort();
    m_Connections.remove(pConnection);
    pConnection->pClient->deleteLater();
    pConnection->pUpstream->deleteLater();
    // The record is already out of m_Connections, so the destructor will not delete it again.
    delete pConnection;
}
