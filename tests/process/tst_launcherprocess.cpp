/*
 * Starts the launcher as a real process whose configuration URL points at a local server that
 * accepts connections and never answers, so every launcher stays waiting after logging "load
 * configuration". The cases check the first log line's format and that only one launcher keeps
 * running: a second one exits 0 without touching the log, a killed one leaves nothing that blocks
 * the next, and of four started together exactly three end.
 */
#include "launcherprocessfixture.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <algorithm>
#include <csignal>

namespace
{
// A server that accepts and never answers keeps a launcher waiting for its configuration.
class TSilentServer : public QTcpServer
{
public:
    // Listens on a free local port. Accepted sockets are parented to the server, so they stay open
    // and unanswered until the server is destroyed.
    TSilentServer()
    {
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this,
                [this]
                {
                    while (QTcpSocket* pSocket = nextPendingConnection())
                        pSocket->setParent(this);
                });
    }
};

// Only the port varies, giving the launcher a configuration URL on the silent server.
QString waitingSettings(quint16 Port)
{
    return QStringLiteral("[URLS]\nlauncherConfiguration=http://127.0.0.1:%1/launcher/qlnmetadata.json\n"
                          "[DIRECTORIES]\npackages=packages\n"
                          "[FILES]\npackageFile=package.json\npartialPackageFile=partial-package.json\n"
                          "assetFile=assets.json\naccountGroupFile=accountgroup.json\n"
                          "[TIMING]\nwaitNotificationTimeout=60000\ndownloadErrorTimeout=600000\n"
                          "clientStartTimeout=30000\n")
        .arg(Port);
}
} // namespace

class TestLauncherProcess : public QObject
{
    Q_OBJECT
private slots:
    void firstLogLineHasTheFixedFormat()
    {
        TSilentServer Server;
        TLauncherProcessFixture Fixture(waitingSettings(Server.serverPort()));
        QVERIFY(Fixture.isValid());
        Fixture.start();
        QVERIFY(Fixture.waitForLog(QStringLiteral("load configuration")));
        const QString FirstLine = Fixture.readLog().section(QLatin1Char('\n'), 0, 0);
        // The line must hold a timestamp, "(:0) Info:", the quoted version 0.0.12 and a lowercase
        // hexadecimal thread id, with the double spaces the log writes between fields.
        const QRegularExpression Format(QStringLiteral(
            R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \(:0\) Info: Version:  "0\.0\.12"  Thread:  0x[0-9a-f]+$)"));
        QVERIFY2(Format.match(FirstLine).hasMatch(), qPrintable(FirstLine));
    }

    void secondLauncherExitsQuietly()
    {
        TSilentServer Server;
        TLauncherProcessFixture Fixture(waitingSettings(Server.serverPort()));
        QProcess* pFirst = Fixture.start();
        QVERIFY(Fixture.waitForLog(QStringLiteral("load configuration")));
        const QString LogBefore = Fixture.readLog();

        QProcess* pSecond = Fixture.start();
        QVERIFY(pSecond->waitForFinished(20000));
        QCOMPARE(pSecond->exitStatus(), QProcess::NormalExit);
        QCOMPARE(pSecond->exitCode(), 0);
        // An unchanged log shows the second launcher quit before writing anything.
        QCOMPARE(Fixture.readLog(), LogBefore);
        QCOMPARE(pFirst->state(), QProcess::Running);
    }

    // The kernel drops a killed process's lock; nothing may be left behind that keeps the next
    // launcher out.
    void launcherStartsAfterPredecessorWasKilled()
    {
        TSilentServer Server;
        TLauncherProcessFixture Fixture(waitingSettings(Server.serverPort()));
        QProcess* pFirst = Fixture.start();
        QVERIFY(Fixture.waitForLog(QStringLiteral("load configuration")));
        ::kill(pid_t(pFirst->processId()), SIGKILL);
        QVERIFY(pFirst->waitForFinished(10000));

        // Removing the old log means the wait can only be met by the new launcher's line.
        QFile::remove(Fixture.logPath());
        QProcess* pNext = Fixture.start();
        QVERIFY(Fixture.waitForLog(QStringLiteral("load configuration")));
        QCOMPARE(pNext->state(), QProcess::Running);
    }

    void exactlyOneOfSimultaneousLaunchersStays()
    {
        TSilentServer Server;
        TLauncherProcessFixture Fixture(waitingSettings(Server.serverPort()));
        std::vector<QProcess*> Processes;
        for (int i = 0; i < 4; ++i)
            Processes.push_back(Fixture.start());
        QVERIFY(Fixture.waitForLog(QStringLiteral("load configuration")));
        // The others end on their own once they find the first; wait for that, not for a time.
        const auto Ended = [&]
        {
            return int(std::count_if(Processes.begin(), Processes.end(),
                                     [](QProcess* pProcess)
                                     { return pProcess->state() == QProcess::NotRunning; }));
        };
        // Up to 60000 ms for three of the four to end on their own; each one that ended must have
        // exited with 0.
        QTRY_COMPARE_WITH_TIMEOUT(Ended(), 3, 60000);
        int Running = 0;
        for (QProcess* pProcess : Processes)
        {
            if (pProcess->state() == QProcess::Running)
                ++Running;
            else
                QCOMPARE(pProcess->exitCode(), 0);
        }
        QCOMPARE(Running, 1);
    }
};

QTEST_GUILESS_MAIN(TestLauncherProcess)
#include "tst_launcherprocess.moc"
