#pragma once

#include "testhttprequest.h"
#include "testhttpresponse.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>

class QTcpSocket;

// One accepted connection of the test HTTP server. Requests are read one at a time: while an
// answer is outstanding (delayed, held or trickling) further bytes are only buffered, so a client
// that pipelines still gets its answers in order. After an answer without "Connection: close" the
// connection stays open for the next request (HTTP/1.1 keep-alive).
class TTestHttpConnection : public QObject
{
    Q_OBJECT
public:
    TTestHttpConnection(QTcpSocket* pSocket, int Id, QObject* pParent);
    ~TTestHttpConnection() override;

    int id() const { return m_Id; }
    // Answers the request last reported by requestReceived. Close forces "Connection: close".
    void answer(const TTestHttpResponse& Response, bool Close);
    void close();

signals:
    void requestReceived(TTestHttpConnection* pConnection, const TTestHttpRequest& Request);
    void closed(TTestHttpConnection* pConnection);

private:
    enum class EParse
    {
        Incomplete,
        Complete,
        Malformed
    };

    void onReadyRead();
    void processBuffer();
    EParse parseRequest(TTestHttpRequest& Request);
    void sendHead();
    void sendBodyPiece();
    void finishAnswer();

    QTcpSocket* m_pSocket;
    int m_Id;
    QByteArray m_Buffer;
    bool m_Busy = false;
    bool m_ClientAsksToClose = false;
    bool m_HeadRequest = false;
    // The answer in progress.
    TTestHttpResponse m_Response;
    QByteArray m_Body;
    qint64 m_BodyLimit = 0;
    qint64 m_BodySent = 0;
    bool m_CloseAfterAnswer = false;
    QTimer m_TrickleTimer;
};
