#pragma once

#include <QByteArray>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

// One nginx of a test's own on 127.0.0.1: its own configuration, pid file and logs in a temporary
// directory, serving one store directory on a free port. Started as a child process in the
// foreground and stopped by its process id, so no system service or default site is involved.
//
// Requests are counted from the access log, whose lines read "<uri> <status> <body bytes>".
class TNginxServer
{
public:
    struct TLogEntry
    {
        QString m_Path;
        int m_Status = 0;
        qint64 m_BodyBytes = 0;
    };

    // Root: the directory served at "/". ExtraLocations: nginx "location" blocks placed in the
    // server block (fault injection, rate limits).
    explicit TNginxServer(const QString& Root, const QByteArray& ExtraLocations = QByteArray());
    ~TNginxServer();
    TNginxServer(const TNginxServer&) = delete;
    TNginxServer& operator=(const TNginxServer&) = delete;

    // Installs nginx-light when no nginx is found (as root); false when there is still none.
    static bool ensureInstalled(QString* pWhyNot);

    // Starts on the port of the previous start, or a free one; true once the port accepts
    // connections. The error text says why not.
    bool start(QString* pError = nullptr);
    // SIGTERM to the master process (nginx's fast shutdown closes open connections), then waits.
    void stop();
    bool isRunning() const { return m_Process.state() != QProcess::NotRunning; }
    qint64 processId() const { return m_Process.processId(); }
    quint16 port() const { return m_Port; }
    QUrl url(const QString& Path = QStringLiteral("/")) const;
    void setExtraLocations(const QByteArray& ExtraLocations) { m_ExtraLocations = ExtraLocations; }

    QList<TLogEntry> accessLog() const;
    // Requests whose path starts with Prefix, and the body bytes sent for them.
    int requestCount(const QString& Prefix = QStringLiteral("/")) const;
    qint64 bodyBytes(const QString& Prefix = QStringLiteral("/")) const;
    // Requests per path (below the prefix).
    QMap<QString, int> requestsPerPath(const QString& Prefix = QStringLiteral("/")) const;
    // Forgets what was logged so far.
    void clearAccessLog();
    QString errorLog() const;

private:
    void writeConfiguration();
    bool startOnPort(QString* pError);

    QTemporaryDir m_Directory;
    QString m_Root;
    QByteArray m_ExtraLocations;
    quint16 m_Port = 0;
    QByteArray m_Identity;
    QProcess m_Process;
};
