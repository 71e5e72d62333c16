#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// The demo client announces itself through the client presence marker, as the launcher expects of
// a game client, shows what it was started with and ends cleanly when terminated.
class TDemoClientTest : public QObject
{
    Q_OBJECT

private slots:
    void announcesItselfUntilTerminated();
};

namespace
{

// A client whose named objects live in RuntimeDirectory, apart from any other test's.
std::unique_ptr<QProcess> startClient(const QString& RuntimeDirectory, const QString& Log,
                                      const QStringList& Arguments)
{
    auto pProcess = std::make_unique<QProcess>();
    QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
    Environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), RuntimeDirectory);
    Environment.insert(QStringLiteral("VESTRA_DEMOCLIENT_LOG"), Log);
    pProcess->setProcessEnvironment(Environment);
    pProcess->start(QStringLiteral(VESTRA_DEMOCLIENT_EXECUTABLE), QStringList{"--headless"} + Arguments);
    return pProcess;
}

QString firstLine(QProcess& Process)
{
    for (int i = 0; i < 100 && !Process.canReadLine(); ++i)
        Process.waitForReadyRead(100);
    return QString::fromUtf8(Process.readLine()).trimmed();
}

} // namespace

void TDemoClientTest::announcesItselfUntilTerminated()
{
    QTemporaryDir Runtime;
    const QString Log = Runtime.filePath(QStringLiteral("arguments.log"));
    auto pFirst = startClient(Runtime.path(), Log, {"-windowed", "--package-is-up-to-date"});
    QVERIFY(pFirst->waitForStarted());
    QVERIFY2(firstLine(*pFirst).contains(QStringLiteral(": announced;")),
             "the first client did not announce itself");

    // While it runs the marker is taken: a second client cannot announce itself.
    auto pSecond = startClient(Runtime.path(), Log, {});
    QVERIFY(pSecond->waitForStarted());
    QVERIFY(firstLine(*pSecond).contains(QStringLiteral("another client is announced")));
    pSecond->terminate();
    QVERIFY(pSecond->waitForFinished(5000));

    pFirst->terminate();
    QVERIFY(pFirst->waitForFinished(5000));
    QCOMPARE(pFirst->exitStatus(), QProcess::NormalExit);
    QCOMPARE(pFirst->exitCode(), 0);

    // Its marker went with it.
    auto pThird = startClient(Runtime.path(), Log, {});
    QVERIFY(pThird->waitForStarted());
    QVERIFY(firstLine(*pThird).contains(QStringLiteral(": announced;")));
    pThird->terminate();
    QVERIFY(pThird->waitForFinished(5000));

    QFile File(Log);
    QVERIFY(File.open(QIODevice::ReadOnly));
    QVERIFY(File.readLine().startsWith("--headless -windowed --package-is-up-to-date"));
}

QTEST_GUILESS_MAIN(TDemoClientTest)
#include "tst_democlient.moc"
