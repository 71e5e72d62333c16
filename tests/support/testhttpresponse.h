#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

// What the test HTTP server answers to a request. The setters chain:
//   Server.serveData("/a", Bytes).delay(200).trickle(1024, 10);
struct TTestHttpResponse
{
    int Status = 200;
    QByteArray Body;
    // When set, the body is this file's content, read at the time of the answer (404 when it
    // cannot be read).
    QString FilePath;
    // Extra headers; Content-Length and Connection are always written by the server.
    QList<QPair<QByteArray, QByteArray>> Headers;
    // Milliseconds to wait before the status line.
    int DelayMs = 0;
    // When TrickleBytes > 0 the body goes out in pieces of that size, one every TrickleIntervalMs.
    int TrickleBytes = 0;
    int TrickleIntervalMs = 0;
    // When >= 0 the connection is closed after that many bytes of the body, while Content-Length
    // still announces the whole body.
    qint64 CutAfterBytes = -1;
    // Close the connection at once, without a status line.
    bool DropWithoutAnswer = false;
    // Answer with "Connection: close" and close after the body.
    bool CloseConnection = false;

    TTestHttpResponse& status(int Value)
    {
        Status = Value;
        return *this;
    }
    TTestHttpResponse& body(const QByteArray& Value)
    {
        Body = Value;
        return *this;
    }
    TTestHttpResponse& header(const QByteArray& Name, const QByteArray& Value)
    {
        Headers.append(qMakePair(Name, Value));
        return *this;
    }
    TTestHttpResponse& delay(int Milliseconds)
    {
        DelayMs = Milliseconds;
        return *this;
    }
    TTestHttpResponse& trickle(int Bytes, int IntervalMs)
    {
        TrickleBytes = Bytes;
        TrickleIntervalMs = IntervalMs;
        return *this;
    }
    TTestHttpResponse& cutAfter(qint64 Bytes)
    {
        CutAfterBytes = Bytes;
        return *this;
    }
    TTestHttpResponse& dropWithoutAnswer()
    {
        DropWithoutAnswer = true;
        return *this;
    }
    TTestHttpResponse& closeConnection()
    {
        CloseConnection = true;
        return *this;
    }
};
