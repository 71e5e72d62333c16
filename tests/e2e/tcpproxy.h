#pragma once

#include <QByteArray>
#include <QObject>
#include <QHash>
#include <QSet>
#include <QString>
#include <QTcpServer>
#include <QUrl>

class QTcpSocket;

// A small TCP proxy on 127.0.0.1 in front of an HTTP server, running in the test's thread. It
// reports every request line it forwards and can cut a connection in the middle of a response
// body, which a real server never does on purpose.
class TTcpProxy : public QObject
{
    Q_OBJECT
public:
    explicit TTcpProxy(quint16 UpstreamPort, QObject* pParent = nullptr);
    ~TTcpProxy() override;

    quint16 port() const { return m_Server.serverPort(); }
    QUrl url(const QString& Path = QStringLiteral("/")) const;

    // The next Times responses to requests for Path are cut off after Bytes bytes of the response
    // (headers included).
    void cutAfter(const QString& Path, qint64 Bytes, int Times = 1);
    int cutCount() const { return m_CutCount; }
    // Response bytes (headers included) passed on to the client for requests of Path.
    qint64 bytesPassed(const QString& Path) const { return m_BytesPassed.value(Path); }
    // Requests of Path that asked for a range.
    int rangeRequestCount(const QString& Path) const { return m_RangeRequests.value(Path); }
    // Responses to requests of Path are kept back, whole, until release(Path): a test decides the
    // order in which the client receives them instead of guessing it from transfer rates.
    void hold(const QString& Path) { m_Held.insert(Path); }
    void release(const QString& Path);
    // Requests of Path forwarded so far.
    int requestCount(const QString& Path) const { return m_Requests.value(Path); }

signals:
    void requestStarted(QString Path);

private:
    struct TConnection;
    void onNewConnection();
    void onClientData(TConnection* pConnection);
    void onUpstreamData(TConnection* pConnection);
    void close(TConnection* pConnection);

    QTcpServer m_Server;
    quint16 m_UpstreamPort;
    QSet<TConnection*> m_Connections;
    QString m_CutPath;
    qint64 m_CutBytes = 0;
    int m_CutsLeft = 0;
    int m_CutCount = 0;
    QHash<QString, qint64> m_BytesPassed;
    QHash<QString, int> m_RangeRequests;
    QHash<QString, int> m_Requests;
    QSet<QString> m_Held;
};
