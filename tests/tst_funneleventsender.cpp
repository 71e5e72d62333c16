#include "launcher/funneleventsender.h"
#include "support/testhttpserver.h"
#include "support/testwait.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QSettings>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

using orvik::launcher::TFunnelEventSender;

// The user's settings store and data folder live in a temporary home for the whole run.
class TestFunnelEventSender : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_Home;
    QObject m_NetworkParent;
    int m_DataFolders = 0;

    QString sharedFolder() const { return QFileInfo(TFunnelEventSender::sharedFilePath()).absolutePath(); }

    bool networkObjectsGone() const
    {
        return m_NetworkParent.findChildren<QNetworkAccessManager*>().isEmpty();
    }

    // Sends one event as a fresh launcher would and returns the document the server received.
    QJsonObject sendAndReceive(TTestHttpServer& Server, const QString& Step, const QString& OnceKey,
                               const QString& AccountGroupKey = QString())
    {
        const int Before = Server.requestCount(QStringLiteral("/funnel"));
        TFunnelEventSender Sender(&m_NetworkParent, QStringLiteral("FunnelUuid"));
        if (!Sender.send(Step, OnceKey, AccountGroupKey, Server.url(QStringLiteral("/funnel"))))
            return QJsonObject();
        if (!Server.waitForRequests(QStringLiteral("/funnel"), Before + 1, 10000))
            return QJsonObject();
        const TTestHttpRequest Request = Server.requests(QStringLiteral("/funnel")).last();
        if (Request.Method != "POST" || Request.header("Content-Type") != "application/json")
            return QJsonObject();
        // Qt's indented form, as the publisher's server has always received it.
        if (!Request.Body.contains("\n    \""))
            return QJsonObject();
        return QJsonDocument::fromJson(Request.Body).object();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_Home.isValid());
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_Home.filePath(QStringLiteral("data"))));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_Home.filePath(QStringLiteral("config"))));
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           m_Home.filePath(QStringLiteral("config")));
        QCoreApplication::setOrganizationName(QStringLiteral("Quellin GmbH"));
        QCoreApplication::setApplicationName(QStringLiteral("Vestra Online"));
        QVERIFY(TFunnelEventSender::sharedFilePath().startsWith(m_Home.path()));
    }

    // A fresh profile for every test: an empty store and a data folder of its own, in which the
    // product's folder exists.
    void init()
    {
        QSettings().clear();
        qputenv("XDG_DATA_HOME",
                QFile::encodeName(m_Home.filePath(QStringLiteral("data%1").arg(++m_DataFolders))));
        QVERIFY(QDir().mkpath(sharedFolder()));
    }

    // No test leaves an event in flight for the next one.
    void cleanup()
    {
        QVERIFY(waitUntil([this] { return networkObjectsGone(); }, 20000));
    }

    // First start on a fresh profile, then a second start: the same identifier, first only once
    // per step, the shared file written once.
    void firstThenSecondStart()
    {
        TTestHttpServer Server;
        Server.serveStatus(QStringLiteral("/funnel"), 204);

        const QJsonObject First =
            sendAndReceive(Server, QStringLiteral("launcher_started"), QStringLiteral("FunnelStartedFirst"),
                           QStringLiteral("group-7"));
        QCOMPARE(First.keys(), QStringList({"accountgroupkey", "first", "id", "step"}));
        QCOMPARE(First.value("step").toString(), QStringLiteral("launcher_started"));
        QCOMPARE(First.value("first").toBool(false), true);
        QCOMPARE(First.value("accountgroupkey").toString(), QStringLiteral("group-7"));
        const QString Id = First.value("id").toString();
        QCOMPARE(Id.size(), 36);
        QVERIFY(!QUuid::fromString(Id).isNull());
        QCOMPARE(QSettings().value("FunnelUuid").toString(), Id);
        QCOMPARE(QSettings().value("FunnelStartedFirst").toBool(), false);

        QFile Shared(TFunnelEventSender::sharedFilePath());
        QVERIFY(Shared.open(QIODevice::ReadOnly));
        const QByteArray SharedText = Shared.readAll();
        Shared.close();
        QCOMPARE(QJsonDocument::fromJson(SharedText).object(), QJsonObject({{"DeviceIdentifier", Id}}));
        QVERIFY(SharedText.contains('\n'));

        // The second start reads the store from disk, as another process would.
        QSettings().sync();
        QVERIFY(Shared.open(QIODevice::WriteOnly | QIODevice::Truncate));
        Shared.write("kept");
        Shared.close();
        const QJsonObject Again =
            sendAndReceive(Server, QStringLiteral("launcher_started"), QStringLiteral("FunnelStartedFirst"));
        QCOMPARE(Again.value("id").toString(), Id);
        QCOMPARE(Again.value("first").toBool(true), false);
        QCOMPARE(Again.value("accountgroupkey").toString(), QString());
        QVERIFY(Shared.open(QIODevice::ReadOnly));
        QCOMPARE(Shared.readAll(), QByteArrayLiteral("kept"));
        Shared.close();

        // Another step has its own once-only key.
        const QJsonObject Downloaded = sendAndReceive(Server, QStringLiteral("launcher_downloaded"),
                                                      QStringLiteral("FunnelFinishedDownloadingFirst"));
        QCOMPARE(Downloaded.value("first").toBool(false), true);
        QCOMPARE(Downloaded.value("id").toString(), Id);
    }

    // An identifier stored by another program of the product is sent as it is.
    void storedIdentifierSentUnchanged()
    {
        QSettings().setValue("FunnelUuid", QStringLiteral("written-by-another-program"));
        TTestHttpServer Server;
        Server.serveStatus(QStringLiteral("/funnel"), 200);
        const QJsonObject Event = sendAndReceive(Server, QStringLiteral("launcher_verified"),
                                                 QStringLiteral("FunnelFinished_VerifyingFirst"));
        QCOMPARE(Event.value("id").toString(), QStringLiteral("written-by-another-program"));
        QVERIFY(!QFile::exists(TFunnelEventSender::sharedFilePath()));
        // Each event's manager goes once its reply is in.
        QVERIFY(waitUntil([this] { return networkObjectsGone(); }, 10000));
    }

    // An empty stored identifier is replaced, as a missing one is.
    void emptyStoredIdentifierReplaced()
    {
        QSettings().setValue("FunnelUuid", QString());
        TTestHttpServer Server;
        Server.serveStatus(QStringLiteral("/funnel"), 204);
        const QJsonObject Event =
            sendAndReceive(Server, QStringLiteral("launcher_started"), QStringLiteral("FunnelStartedFirst"));
        QCOMPARE(Event.value("id").toString().size(), 36);
        QCOMPARE(QSettings().value("FunnelUuid").toString(), Event.value("id").toString());
        QVERIFY(QFile::exists(TFunnelEventSender::sharedFilePath()));
    }

    // Without the product's folder the shared file is not written and the folder not made.
    void sharedFolderMissing()
    {
        qputenv("XDG_DATA_HOME",
                QFile::encodeName(m_Home.filePath(QStringLiteral("empty%1").arg(m_DataFolders))));
        TTestHttpServer Server;
        Server.serveStatus(QStringLiteral("/funnel"), 204);
        const QJsonObject Event =
            sendAndReceive(Server, QStringLiteral("launcher_started"), QStringLiteral("FunnelStartedFirst"));
        QCOMPARE(Event.value("id").toString().size(), 36);
        QVERIFY(!QDir(sharedFolder()).exists());
    }

    // No address, no traffic and nothing stored: no identifier, the step still counts as first.
    void noAddressNoTraffic()
    {
        TTestHttpServer Server;
        TFunnelEventSender Sender(&m_NetworkParent, QStringLiteral("FunnelUuid"));
        QVERIFY(!Sender.send(QStringLiteral("launcher_started"), QStringLiteral("FunnelStartedFirst"),
                             QString(), QUrl()));
        QVERIFY(networkObjectsGone());
        QCOMPARE(Server.requestCount(), 0);
        QVERIFY(!QSettings().contains("FunnelUuid"));
        QVERIFY(!QSettings().contains("FunnelStartedFirst"));
        QVERIFY(!QFile::exists(TFunnelEventSender::sharedFilePath()));
    }

    // A server that never answers, or none at all: the event is given up and its network objects
    // are freed, long before the launcher ends.
    void unansweredEventIsReleased_data()
    {
        QTest::addColumn<bool>("Silent");
        QTest::newRow("never answers") << true;
        QTest::newRow("connection refused") << false;
    }

    void unansweredEventIsReleased()
    {
        QFETCH(bool, Silent);
        TTestHttpServer Server;
        Server.hold(QStringLiteral("/funnel"));
        const QUrl Url = Silent ? Server.url(QStringLiteral("/funnel")) : TTestHttpServer::refusingUrl();
        TFunnelEventSender Sender(&m_NetworkParent, QStringLiteral("FunnelUuid"));
        Sender.setTransferTimeout(500);
        QVERIFY(Sender.send(QStringLiteral("launcher_started"), QStringLiteral("FunnelStartedFirst"),
                            QString(), Url));
        QVERIFY(!networkObjectsGone());
        QVERIFY(waitUntil([this] { return networkObjectsGone(); }, 20000));
        if (Silent)
            QCOMPARE(Server.heldCount(QStringLiteral("/funnel")), 1);
        // The step was reported once, even if nobody heard it.
        QCOMPARE(QSettings().value("FunnelStartedFirst").toBool(), false);
    }
};

QTEST_GUILESS_MAIN(TestFunnelEventSender)
#include "tst_funneleventsender.moc"
