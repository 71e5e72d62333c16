/*
 * Reads HTTP/1.1 requests from one socket and writes their answers, one request at a time. Bytes
 * from readyRead collect in m_Buffer. processBuffer parses a single request from it, sets m_Busy
 * and reports the request through requestReceived, and from then on new input is only buffered.
 * answer loads the body and decides whether to close. After an optional delay, sendHead writes the
 * head and then either the whole body or starts the trickle timer that drives sendBodyPiece.
 * finishAnswer then closes, or clears m_Busy and schedules processBuffer for a request that may
 * already be waiting.
 */
#include "testhttpconnection.h"

#include <QFile>
#include <QTcpSocket>
#include <QUrl>

namespace
{

// Guards against a client (or a test fault) that sends an endless header or body.
constexpr int MaxHeaderBytes = 64 * 1024;
constexpr qint64 MaxBodyBytes = 256 * 1024 * 1024;

// Any code not listed gets the word "Status", so the status line stays well formed for unusual
// codes.
QByteArray reasonPhrase(int Status)
{
    switch (Status)
    {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 410:
        return "Gone";
    case 413:
        return "Payload Too Large";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// Decodes a chunked body starting at Offset. Returns false while it is incomplete; sets Malformed
// on nonsense. On success End is the offset after the final CRLF.
bool decodeChunked(const QByteArray& Data, int Offset, QByteArray& Body, int& End, bool& Malformed)
{
    // Body is appended chunk by chunk, so a false return leaves it partly filled; the caller drops
    // that request object and decodes again from Offset once more bytes arrive.
    int Position = Offset;
    for (;;)
    {
        const int LineEnd = Data.indexOf("\r\n", Position);
        if (LineEnd < 0)
            return false;
        // Chunk extensions after ';' are ignored; e.g. "1a;name=x" gives size 0x1a = 26.
        const QByteArray SizeText = Data.mid(Position, LineEnd - Position).split(';').first().trimmed();
        bool Ok = false;
        const qint64 Size = SizeText.toLongLong(&Ok, 16);
        // The running total counts, so a body that grows past MaxBodyBytes across many small
        // chunks is rejected as malformed instead of waiting for more.
        if (!Ok || Size < 0 || Body.size() + Size > MaxBodyBytes)
        {
            Malformed = true;
            return false;
        }
        Position = LineEnd + 2;
        if (Size == 0)
        {
            // Trailer fields, if any, end with an empty line.
            const int TrailerEnd = Data.indexOf("\r\n", Position);
            if (TrailerEnd < 0)
                return false;
            // An empty line right after the last-chunk line means there are no trailers, and End
            // points past that line.
            if (TrailerEnd == Position)
            {
                End = Position + 2;
                return true;
            }
            // Otherwise trailer fields run to the next blank line, and their contents are dropped.
            const int FieldsEnd = Data.indexOf("\r\n\r\n", Position);
            if (FieldsEnd < 0)
                return false;
            End = FieldsEnd + 4;
            return true;
        }
        // The chunk data and its CRLF must be fully buffered; e.g. size 5 at Position 10 needs
        // Data.size() >= 17.
        if (Data.size() < Position + Size + 2)
            return false;
        Body.append(Data.constData() + Position, int(Size));
        // The two bytes after the data are taken as the CRLF and skipped.
        Position += int(Size) + 2;
    }
}

} // namespace

TTestHttpConnection::TTestHttpConnection(QTcpSocket* pSocket, int Id, QObject* pParent)
    : QObject(pParent), m_pSocket(pSocket), m_Id(Id)
{
    // The connection becomes the socket's Qt parent, so deleting the connection deletes the
    // socket.
    m_pSocket->setParent(this);
    // Head and body go out in separate writes; without this, delayed acknowledgements add tens of
    // milliseconds to every answer.
    m_pSocket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    connect(m_pSocket, &QTcpSocket::readyRead, this, &TTestHttpConnection::onReadyRead);
    // The server reacts to closed by forgetting this connection and deleting it later.
    connect(m_pSocket, &QTcpSocket::disconnected, this, [this] { emit closed(this); });
    connect(&m_TrickleTimer, &QTimer::timeout, this, &TTestHttpConnection::sendBodyPiece);
}

TTestHttpConnection::~TTestHttpConnection()
{
    // Closing must not report back into a server that is tearing this connection down.
    m_pSocket->disconnect(this);
    // abort drops the connection at once and discards unwritten data.
    m_pSocket->abort();
}

void TTestHttpConnection::close()
{
    m_TrickleTimer.stop();
    m_Busy = true; // nothing more is read or answered
    m_pSocket->disconnectFromHost();
}

void TTestHttpConnection::onReadyRead()
{
    m_Buffer.append(m_pSocket->readAll());
    processBuffer();
}

void TTestHttpConnection::processBuffer()
{
    // Nothing is parsed while an answer is outstanding or once the socket is leaving the connected
    // state; finishAnswer calls back here when it is free again.
    if (m_Busy || m_pSocket->state() != QAbstractSocket::ConnectedState)
        return;
    TTestHttpRequest Request;
    switch (parseRequest(Request))
    {
    case EParse::Incomplete:
        return;
    case EParse::Malformed:
        // m_Busy stays set after the 400, so no later bytes are parsed before the connection
        // closes.
        m_Busy = true;
        m_ClientAsksToClose = true;
        answer(TTestHttpResponse().status(400), true);
        return;
    case EParse::Complete:
        m_Busy = true;
        Request.ConnectionId = m_Id;
        emit requestReceived(this, Request);
        return;
    }
}

TTestHttpConnection::EParse TTestHttpConnection::parseRequest(TTestHttpRequest& Request)
{
    // Until the blank line that ends the head arrives, the result is Incomplete; a buffer past 64
    // KiB without that line is Malformed rather than waiting forever.
    const int HeadEnd = m_Buffer.indexOf("\r\n\r\n");
    if (HeadEnd < 0)
        return m_Buffer.size() > MaxHeaderBytes ? EParse::Malformed : EParse::Incomplete;
    if (HeadEnd > MaxHeaderBytes)
        return EParse::Malformed;

    // Trimming each '\n'-separated line also removes the '\r', so both CRLF and bare LF line ends
    // are accepted.
    const QList<QByteArray> Lines = m_Buffer.left(HeadEnd).split('\n');
    const QList<QByteArray> RequestLine = Lines.first().trimmed().split(' ');
    // The request line must have exactly three space-separated parts, e.g. "GET /a.json HTTP/1.1";
    // a double space adds an empty part and fails the count.
    if (RequestLine.size() != 3 || !RequestLine[2].startsWith("HTTP/1."))
        return EParse::Malformed;
    Request.Method = RequestLine[0];
    Request.Target = RequestLine[1];
    const QUrl Target = QUrl::fromEncoded(Request.Target);
    if (!Target.isValid())
        return EParse::Malformed;
    // The path is decoded because it is the route key, while the query stays encoded.
    Request.Path = Target.path(QUrl::FullyDecoded);
    Request.Query = Target.query(QUrl::FullyEncoded);
    for (int i = 1; i < Lines.size(); ++i)
    {
        const QByteArray Line = Lines[i].trimmed();
        const int Colon = Line.indexOf(':');
        // A line without a colon, or one that starts with it, rejects the whole request.
        if (Colon <= 0)
            return EParse::Malformed;
        Request.Headers.append(
            qMakePair(Line.left(Colon).trimmed().toLower(), Line.mid(Colon + 1).trimmed()));
    }

    int End = HeadEnd + 4;
    // Chunked coding takes precedence over Content-Length; with neither header the body is empty.
    if (Request.header("transfer-encoding").toLower().contains("chunked"))
    {
        bool Malformed = false;
        if (!decodeChunked(m_Buffer, End, Request.Body, End, Malformed))
            return Malformed ? EParse::Malformed : EParse::Incomplete;
    }
    else if (!Request.header("content-length").isEmpty())
    {
        bool Ok = false;
        const qint64 Length = Request.header("content-length").toLongLong(&Ok);
        if (!Ok || Length < 0 || Length > MaxBodyBytes)
            return EParse::Malformed;
        // E.g. Content-Length 10 with only 4 bytes after the head stays Incomplete, and the whole
        // request is parsed again later.
        if (m_Buffer.size() - End < Length)
            return EParse::Incomplete;
        Request.Body = m_Buffer.mid(End, int(Length));
        End += int(Length);
    }
    // Only the consumed request is removed, so the bytes of a pipelined next request stay
    // buffered.
    m_Buffer.remove(0, End);

    const QByteArray ConnectionHeader = Request.header("connection").toLower();
    // The connection closes when the header contains "close", or for HTTP/1.0 unless it asks for
    // keep-alive.
    m_ClientAsksToClose = ConnectionHeader.contains("close") ||
                          (RequestLine[2] == "HTTP/1.0" && !ConnectionHeader.contains("keep-alive"));
    m_HeadRequest = Request.Method == "HEAD";
    return EParse::Complete;
}

void TTestHttpConnection::answer(const TTestHttpResponse& Response, bool Close)
{
    m_Response = Response;
    // A cut body always closes the connection, because Content-Length still announces the full
    // size.
    m_CloseAfterAnswer =
        Close || Response.CloseConnection || m_ClientAsksToClose || Response.CutAfterBytes >= 0;
    if (Response.DropWithoutAnswer)
    {
        close();
        return;
    }
    // The file is read now, so changes to it before this answer are served; an unreadable file
    // gives 404 with an empty body.
    if (!Response.FilePath.isEmpty())
    {
        QFile File(Response.FilePath);
        if (File.open(QIODevice::ReadOnly))
            m_Body = File.readAll();
        else
        {
            m_Response.Status = 404;
            m_Body.clear();
        }
    }
    else
        m_Body = Response.Body;
    m_BodySent = 0;
    // HEAD sends no body, even though sendHead still announces the full Content-Length.
    m_BodyLimit = m_HeadRequest ? 0 : m_Body.size();
    if (Response.CutAfterBytes >= 0)
        m_BodyLimit = qMin<qint64>(m_BodyLimit, Response.CutAfterBytes);

    // The single shot is tied to this object, so it does not fire if the connection is deleted
    // first.
    if (Response.DelayMs > 0)
        QTimer::singleShot(Response.DelayMs, this, &TTestHttpConnection::sendHead);
    else
        sendHead();
}

void TTestHttpConnection::sendHead()
{
    // Content-Length is always the full body size, even when the body is cut or a HEAD sends none.
    QByteArray Head = "HTTP/1.1 " + QByteArray::number(m_Response.Status) + ' ' +
                      reasonPhrase(m_Response.Status) +
                      "\r\nContent-Length: " + QByteArray::number(m_Body.size()) +
                      "\r\nConnection: " + (m_CloseAfterAnswer ? "close" : "keep-alive") + "\r\n";
    for (const auto& Header : qAsConst(m_Response.Headers))
        Head += Header.first + ": " + Header.second + "\r\n";
    Head += "\r\n";
    m_pSocket->write(Head);

    if (m_Response.TrickleBytes > 0 && m_BodyLimit > 0)
    {
        // A negative interval is clamped to 0, which fires on each event loop pass.
        m_TrickleTimer.start(qMax(0, m_Response.TrickleIntervalMs));
        return;
    }
    // Without trickling, the body up to the limit goes out in one write.
    m_pSocket->write(m_Body.constData(), m_BodyLimit);
    m_BodySent = m_BodyLimit;
    finishAnswer();
}

void TTestHttpConnection::sendBodyPiece()
{
    // The last piece may be shorter; e.g. limit 1000 with pieces of 300 sends 300, 300, 300 and
    // then 100.
    const qint64 Piece = qMin<qint64>(m_Response.TrickleBytes, m_BodyLimit - m_BodySent);
    m_pSocket->write(m_Body.constData() + m_BodySent, Piece);
    // Flushing pushes each piece out on its own tick instead of letting it wait in the socket
    // buffer.
    m_pSocket->flush();
    m_BodySent += Piece;
    if (m_BodySent >= m_BodyLimit)
    {
        m_TrickleTimer.stop();
        finishAnswer();
    }
}

void TTestHttpConnection::finishAnswer()
{
    m_Body.clear();
    if (m_CloseAfterAnswer)
    {
        // Written data still goes out before the connection closes.
        m_pSocket->disconnectFromHost();
        return;
    }
    m_Busy = false;
    // A pipelined request may already wait in the buffer; read it outside this call chain.
    QTimer::singleShot(0, this, &TTestHttpConnection::processBuffer);
}
