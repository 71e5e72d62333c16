#include "nginxserver.h"

#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUuid>

#include <signal.h>
#include <unistd.h>

namespace
{

quint16 freePort()
{
    QTcpServer Server;
    Server.listen(QHostAddress::LocalHost, 0);
    return Server.serverPort();
}

const char IdentityPath[] = "/.vestra-e2e-identity";

// The body of the identity page on Port, empty when nothing (or nothing HTTP) answers there.
QByteArray identityOn(quint16 Port)
{
    QTcpSocket Socket;
    Socket.connectToHost(QHostAddress::LocalHost, Port);
    if (!Socket.waitForConnected(200))
        return QByteArray();
    Socket.write(QByteArray("GET ") + IdentityPath + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
    QByteArray Response;
    // HTTP/1.0: the server closes the connection after the answer.
    while (Socket.state() == QAbstractSocket::ConnectedState && Socket.waitForReadyRead(1000))
        Response += Socket.readAll();
    Response += Socket.readAll();
    const int Body = Response.indexOf("\r\n\r\n");
    return Body < 0 ? QByteArray() : Response.mid(Body + 4);
}

QString nginxExecutable()
{
    QString Path = QStandardPaths::findExecutable(QStringLiteral("nginx"));
    if (Path.isEmpty())
        Path = QStandardPaths::findExecutable(QStringLiteral("nginx"), {QStringLiteral("/usr/sbin")});
    return Path;
}

} // namespace

TNginxServer::TNginxServer(const QString& Root, const QByteArray& ExtraLocations)
    : m_Root(Root), m_ExtraLocations(ExtraLocations)
{
    m_Process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
}

TNginxServer::~TNginxServer()
{
    stop();
}

bool TNginxServer::ensureInstalled(QString* pWhyNot)
{
    // Installing packages is the set-up's job, never a test's: a test that runs apt-get depends
    // on the network and on a lock that another apt-get may hold.
    if (!nginxExecutable().isEmpty())
        return true;
    *pWhyNot = QStringLiteral("nginx is not installed (scripts/install-deps.sh tests installs nginx-light)");
    return false;
}

void TNginxServer::writeConfiguration()
{
    const QString Dir = m_Directory.path();
    QByteArray Config;
    Config += "daemon off;\nmaster_process on;\nworker_processes 1;\nuser root;\n";
    Config += "pid " + (Dir + "/nginx.pid").toUtf8() + ";\n";
    Config += "error_log " + (Dir + "/error.log").toUtf8() + " warn;\n";
    Config += "events { worker_connections 512; }\n";
    Config += "http {\n";
    Config += "  types { application/json json; }\n  default_type application/octet-stream;\n";
    Config += "  log_format e2e '$uri $status $body_bytes_sent';\n";
    Config += "  access_log " + (Dir + "/access.log").toUtf8() + " e2e;\n";
    for (const char* pTemp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
        Config += QByteArray("  ") + pTemp + "_temp_path " + (Dir + "/" + pTemp).toUtf8() + ";\n";
    Config += "  sendfile on;\n  tcp_nopush on;\n  keepalive_requests 100000;\n  keepalive_timeout 60s;\n";
    Config += "  server {\n    listen 127.0.0.1:" + QByteArray::number(m_Port) + ";\n";
    Config += "    root " + m_Root.toUtf8() + ";\n";
    Config += "    location = " + QByteArray(IdentityPath) + " { access_log off; default_type text/plain; return 200 \"" +
              m_Identity + "\"; }\n";
    Config += m_ExtraLocations;
    Config += "\n  }\n}\n";
    QFile File(Dir + "/nginx.conf");
    File.open(QIODevice::WriteOnly | QIODevice::Truncate);
    File.write(Config);
}

bool TNginxServer::start(QString* pError)
{
    if (isRunning())
        return true;
    if (m_Port != 0)
        return startOnPort(pError);
    // A free port is closed again before nginx binds it, and another process may take it in
    // between; nginx then ends at once, and a fresh port is tried.
    for (int Attempt = 0; Attempt < 5; ++Attempt)
    {
        m_Port = freePort();
        if (startOnPort(pError))
            return true;
    }
    m_Port = 0;
    return false;
}

bool TNginxServer::startOnPort(QString* pError)
{
    // Each start answers with a word of its own: whatever else listens on the port (a test run in
    // parallel that took it after freePort let it go) is not taken for this nginx.
    m_Identity = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    writeConfiguration();
    const QString Dir = m_Directory.path();
    m_Process.start(nginxExecutable(), {QStringLiteral("-p"), Dir, QStringLiteral("-c"), Dir + "/nginx.conf",
                                        QStringLiteral("-e"), Dir + "/error.log"});
    if (!m_Process.waitForStarted(5000))
    {
        if (pError)
            *pError = QStringLiteral("nginx did not start: ") + m_Process.errorString();
        return false;
    }
    QElapsedTimer Timer;
    Timer.start();
    while (Timer.elapsed() < 10000)
    {
        if (identityOn(m_Port) == m_Identity)
            return true;
        // Also how QProcess learns that nginx has ended (a port taken: it exits at once); its
        // state does not change without an event loop or a wait.
        if (m_Process.waitForFinished(20) || !isRunning())
            break;
    }
    if (pError)
        *pError = QStringLiteral("nginx does not answer on port %1: %2").arg(m_Port).arg(errorLog());
    stop();
    return false;
}

void TNginxServer::stop()
{
    if (!isRunning())
        return;
    ::kill(pid_t(m_Process.processId()), SIGTERM);
    if (!m_Process.waitForFinished(10000))
    {
        ::kill(pid_t(m_Process.processId()), SIGKILL);
        m_Process.waitForFinished(5000);
    }
}

QUrl TNginxServer::url(const QString& Path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_Port).arg(Path));
}

QList<TNginxServer::TLogEntry> TNginxServer::accessLog() const
{
    QList<TLogEntry> Entries;
    QFile File(m_Directory.path() + "/access.log");
    if (!File.open(QIODevice::ReadOnly))
        return Entries;
    for (const QByteArray& Line : File.readAll().split('\n'))
    {
        const QList<QByteArray> Fields = Line.split(' ');
        if (Fields.size() != 3)
            continue;
        Entries.append({QString::fromUtf8(Fields[0]), Fields[1].toInt(), Fields[2].toLongLong()});
    }
    return Entries;
}

int TNginxServer::requestCount(const QString& Prefix) const
{
    int Count = 0;
    for (const TLogEntry& Entry : accessLog())
        Count += Entry.m_Path.startsWith(Prefix) ? 1 : 0;
    return Count;
}

qint64 TNginxServer::bodyBytes(const QString& Prefix) const
{
    qint64 Bytes = 0;
    for (const TLogEntry& Entry : accessLog())
        Bytes += Entry.m_Path.startsWith(Prefix) ? Entry.m_BodyBytes : 0;
    return Bytes;
}

QMap<QString, int> TNginxServer::requestsPerPath(const QString& Prefix) const
{
    QMap<QString, int> Counts;
    for (const TLogEntry& Entry : accessLog())
        if (Entry.m_Path.startsWith(Prefix))
            ++Counts[Entry.m_Path];
    return Counts;
}

void TNginxServer::clearAccessLog()
{
    // nginx keeps the file open and appends; emptying it in place keeps that working.
    QFile File(m_Directory.path() + "/access.log");
    if (File.exists())
        File.resize(0);
}

QString TNginxServer::errorLog() const
{
    QFile File(m_Directory.path() + "/error.log");
    return File.open(QIODevice::ReadOnly) ? QString::fromUtf8(File.readAll()) : QString();
}
