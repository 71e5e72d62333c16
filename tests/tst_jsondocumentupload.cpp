/*
 * Exercises the JSON upload path against a local test HTTP server. A TJsonDocumentUploaderBase
 * hands a document to a TJsonDocumentHttpPostSender, which posts it. The uploader then reports
 * through its finished signal with a success flag and the parsed reply, and keeps the last error
 * code and message. Each test builds its own server and points the upload at a route that answers,
 * refuses, holds or returns a status, then waits on a QSignalSpy or a polling helper before
 * checking what the server recorded. TCrashReportSender is checked the same way, with TLogCapture
 * collecting log messages so tests can inspect critical entries and their context.
 */
#include "shared/crashreportsender.h"
#include "shared/jsondocumenthttppostsender.h"
#include "shared/jsondocumentuploaderbase.h"
#include "support/testhttpserver.h"
#include "support/testwait.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

using shared::TCrashReportSender;
using shared::TJsonDocumentHttpPostSender;
using shared::TJsonDocumentUploaderBase;

namespace
{

// Every message logged while it exists, with its context, for the tests of what gets logged.
struct TLogCapture
{
    // One captured message, with the file and function converted from the context's UTF-8 strings.
    struct TRecord
    {
        QtMsgType Type;
        QString File;
        int Line;
        QString Function;
        QString Message;
    };

    TLogCapture()
    {
        // The static is pointed at this instance's list before the handler is installed, so the
        // first routed message already has a target; a second live capture would repoint the
        // static and take over.
        s_pRecords = &m_Records;
        m_Previous = qInstallMessageHandler(&TLogCapture::handle);
    }
    ~TLogCapture()
    {
        // Restores whichever handler was active before, then clears the static so handle can no
        // longer reach this object's list.
        qInstallMessageHandler(m_Previous);
        s_pRecords = nullptr;
    }
    const QList<TRecord>& records() const { return m_Records; }

private:
    // Static because qInstallMessageHandler takes a plain function pointer; it reaches the live
    // capture through s_pRecords and never forwards to the previous handler, so captured messages
    // are not printed.
    static void handle(QtMsgType Type, const QMessageLogContext& Context, const QString& Message)
    {
        if (s_pRecords)
            s_pRecords->append({Type, QString::fromUtf8(Context.file), Context.line,
                                QString::fromUtf8(Context.function), Message});
    }

    static inline QList<TRecord>* s_pRecords = nullptr;
    QList<TRecord> m_Records;
    QtMessageHandler m_Previous = nullptr;
};

} // namespace

class TestJsonDocumentUpload : public QObject
{
    Q_OBJECT

private slots:
    // Registers the error enum so signals carrying QNetworkReply::NetworkError can be queued and
    // spied on.
    void initTestCase() { qRegisterMetaType<QNetworkReply::NetworkError>(); }

    // The request as the service sees it: a POST of the compact document with both headers.
    void postCarriesCompactDocument()
    {
        TTestHttpServer Server;
        Server.serveData(QStringLiteral("/survey"), QByteArrayLiteral("{\"errorCode\": 0}"),
                         "application/json");
        TJsonDocumentUploaderBase Uploader(std::make_shared<TJsonDocumentHttpPostSender>());
        QSignalSpy Finished(&Uploader, &TJsonDocumentUploaderBase::finished);
        const QJsonDocument Document(
            QJsonObject{{QStringLiteral("b"), 1}, {QStringLiteral("a"), QStringLiteral("x y")}});
        Uploader.uploadJsonDocument(Server.url(QStringLiteral("/survey")), Document);
        QVERIFY(Finished.wait(10000));

        QCOMPARE(Server.requestCount(QStringLiteral("/survey")), 1);
        const TTestHttpRequest Request = Server.requests(QStringLiteral("/survey")).first();
        QCOMPARE(Request.Method, QByteArrayLiteral("POST"));
        QCOMPARE(Request.header("Content-Type"), QByteArrayLiteral("application/json"));
        QCOMPARE(Request.header("Content-Disposition"), QByteArrayLiteral("form-data; name=\"metadata\""));
        // QJsonObject keeps keys sorted, so b listed before a still serializes as a then b;
        // compact form drops all whitespace except the space inside the string value.
        QCOMPARE(Request.Body, QByteArrayLiteral("{\"a\":\"x y\",\"b\":1}"));
    }

    void answers_data()
    {
        QTest::addColumn<int>("Kind"); // 0 route with body, 1 refused, 2 never answers, 3 status
        QTest::addColumn<int>("Status");
        QTest::addColumn<QByteArray>("Body");
        QTest::addColumn<bool>("Successful");
        QTest::addColumn<int>("ErrorCode");
        QTest::addColumn<QString>("ErrorMessage"); // "*" any non-empty text
        QTest::addColumn<bool>("HasReplyDocument");

        // Rows answered 200 with JSON: an errorCode of 0 or no errorCode counts as success, while
        // any other code fails and passes its code and message through; the reply document is
        // delivered either way.
        QTest::newRow("accepted") << 0 << 200 << QByteArray("{\"errorCode\": 0, \"errorMessage\": \"\"}")
                                  << true << 0 << QString() << true;
        QTest::newRow("empty object") << 0 << 200 << QByteArray("{}") << true << 0 << QString() << true;
        QTest::newRow("rejected") << 0 << 200 << QByteArray("{\"errorCode\": 17, \"errorMessage\": \"x\"}")
                                  << false << 17 << QStringLiteral("x") << true;
        QTest::newRow("negative code")
            << 0 << 200 << QByteArray("{\"errorCode\": -3}") << false << -3 << QString() << true;
        // Bodies that are not a JSON object, including empty, truncated and array bodies, fail
        // with code -100, a non-empty message and a null reply document.
        QTest::newRow("unparsable") << 0 << 200 << QByteArray("<html>busy</html>") << false << -100
                                    << QStringLiteral("*") << false;
        QTest::newRow("truncated") << 0 << 200 << QByteArray("{\"errorCode\": 0") << false << -100
                                   << QStringLiteral("*") << false;
        QTest::newRow("empty body") << 0 << 200 << QByteArray() << false << -100 << QStringLiteral("*")
                                    << false;
        QTest::newRow("array") << 0 << 200 << QByteArray("[]") << false << -100 << QStringLiteral("*")
                               << false;
        // Transport failures leave the error code at 0 and report only a message, even when the
        // 500 carries a JSON body that would otherwise mean success.
        QTest::newRow("server error")
            << 3 << 500 << QByteArray("{\"errorCode\": 0}") << false << 0 << QStringLiteral("*") << false;
        QTest::newRow("connection refused")
            << 1 << 0 << QByteArray() << false << 0 << QStringLiteral("*") << false;
        QTest::newRow("never answers")
            << 2 << 0 << QByteArray() << false << 0 << QStringLiteral("*") << false;
    }

    void answers()
    {
        QFETCH(int, Kind);
        QFETCH(int, Status);
        QFETCH(QByteArray, Body);
        QFETCH(bool, Successful);
        QFETCH(int, ErrorCode);
        QFETCH(QString, ErrorMessage);
        QFETCH(bool, HasReplyDocument);

        TTestHttpServer Server;
        QUrl Url = Server.url(QStringLiteral("/survey"));
        // Kind chooses how the route behaves: 0 serves the body, 3 serves it with the row's
        // status, 1 swaps the URL for one that refuses connections, and any other value holds the
        // request unanswered.
        if (Kind == 0)
            Server.serveData(QStringLiteral("/survey"), Body, "application/json");
        else if (Kind == 3)
            Server.serveStatus(QStringLiteral("/survey"), Status, Body);
        else if (Kind == 1)
            Url = TTestHttpServer::refusingUrl(QStringLiteral("/survey"));
        else
            Server.hold(QStringLiteral("/survey"));

        auto pSender = std::make_shared<TJsonDocumentHttpPostSender>();
        // A one-second transfer timeout turns the held route into a timely failure, well inside
        // the 20-second wait below.
        pSender->setTransferTimeout(1000);
        TJsonDocumentUploaderBase Uploader(pSender);
        QSignalSpy Finished(&Uploader, &TJsonDocumentUploaderBase::finished);
        Uploader.uploadJsonDocument(Url, QJsonDocument(QJsonObject{{QStringLiteral("k"), 1}}));
        QVERIFY(Finished.wait(20000));
        // Each upload emits exactly once, the timeout case included.
        QCOMPARE(Finished.count(), 1);

        QCOMPARE(Finished.first().at(0).toBool(), Successful);
        const QJsonDocument Reply = Finished.first().at(1).value<QJsonDocument>();
        QCOMPARE(!Reply.isNull(), HasReplyDocument);
        // Compared against a fresh parse of the served body, so key order and whitespace do not
        // matter.
        if (HasReplyDocument)
            QCOMPARE(Reply, QJsonDocument::fromJson(Body));
        QCOMPARE(Uploader.lastErrorCode(), ErrorCode);
        if (ErrorMessage == QLatin1String("*"))
            QVERIFY(!Uploader.lastErrorMessage().isEmpty());
        else
            QCOMPARE(Uploader.lastErrorMessage(), ErrorMessage);
        // Shows that the held request really reached the server, so the failure came from the
        // timeout and not from a missing connection.
        if (Kind == 2)
            QCOMPARE(Server.heldCount(QStringLiteral("/survey")), 1);
    }

    // A success after a failure leaves no trace of the failure.
    void errorIsResetByTheNextUpload()
    {
        TTestHttpServer Server;
        Server.serveData(QStringLiteral("/bad"),
                         QByteArrayLiteral("{\"errorCode\": 5, \"errorMessage\": \"no\"}"));
        Server.serveData(QStringLiteral("/good"), QByteArrayLiteral("{}"));
        TJsonDocumentUploaderBase Uploader(std::make_shared<TJsonDocumentHttpPostSender>());
        QSignalSpy Finished(&Uploader, &TJsonDocumentUploaderBase::finished);
        Uploader.uploadJsonDocument(Server.url(QStringLiteral("/bad")), QJsonDocument(QJsonObject()));
        QVERIFY(Finished.wait(10000));
        QCOMPARE(Uploader.lastErrorCode(), 5);
        // The same uploader is reused; this second finished must clear the code 5 and message set
        // by the first.
        Uploader.uploadJsonDocument(Server.url(QStringLiteral("/good")), QJsonDocument(QJsonObject()));
        QVERIFY(Finished.wait(10000));
        QVERIFY(Finished.last().at(0).toBool());
        QCOMPARE(Uploader.lastErrorCode(), 0);
        QVERIFY(Uploader.lastErrorMessage().isEmpty());
    }

    // Without a sender nothing is posted and nothing breaks.
    void uploaderWithoutSender()
    {
        TJsonDocumentUploaderBase Uploader(nullptr);
        QSignalSpy Finished(&Uploader, &TJsonDocumentUploaderBase::finished);
        Uploader.uploadJsonDocument(QUrl(QStringLiteral("http://127.0.0.1:1/")),
                                    QJsonDocument(QJsonObject()));
        // Checked at once without waiting, so this covers only what the call emits synchronously.
        QCOMPARE(Finished.count(), 0);
    }

    // The sender goes while its post still waits for an answer: no signal into a dead object.
    void senderDestroyedWhilePosting()
    {
        TTestHttpServer Server;
        Server.hold(QStringLiteral("/survey"));
        auto pSender = std::make_shared<TJsonDocumentHttpPostSender>();
        auto pUploader = std::make_unique<TJsonDocumentUploaderBase>(pSender);
        QSignalSpy Finished(pUploader.get(), &TJsonDocumentUploaderBase::finished);
        pUploader->uploadJsonDocument(Server.url(QStringLiteral("/survey")), QJsonDocument(QJsonObject()));
        QVERIFY(Server.waitForRequests(QStringLiteral("/survey"), 1, 10000));
        // QPointer watches the sender so the test can prove it is destroyed once both shared
        // owners are gone.
        QPointer<TJsonDocumentHttpPostSender> pWatched(pSender.get());
        // Dropping the test's reference first leaves the uploader as the last owner, so resetting
        // it destroys both while the request is still held.
        pSender.reset();
        pUploader.reset();
        QVERIFY(pWatched.isNull());
        QCOMPARE(Finished.count(), 0);
        // The aborted request's connection is closed, not left waiting for the answer.
        QVERIFY(waitUntil([&] { return Server.openConnectionCount() == 0; }, 10000));
    }

    // A sender destroyed with a report under way aborts it quietly.
    void crashReportAbandoned()
    {
        TTestHttpServer Server;
        Server.hold(QStringLiteral("/crash"));
        // Capture starts before the sender exists, so anything its destruction logs is recorded.
        TLogCapture Log;
        {
            // The inner scope destroys the sender while the held request is still outstanding.
            TCrashReportSender Sender;
            QVERIFY(Sender.sendCrashReport(Server.url(QStringLiteral("/crash")), {}));
            QVERIFY(Server.waitForRequests(QStringLiteral("/crash"), 1, 10000));
        }
        // The server side sees the aborted connection close rather than linger.
        QVERIFY(waitUntil([&] { return Server.openConnectionCount() == 0; }, 10000));
        for (const TLogCapture::TRecord& Record : Log.records())
            QVERIFY2(Record.Type != QtCriticalMsg, qPrintable(Record.Message));
    }

    void crashReportDocument()
    {
        TTestHttpServer Server;
        Server.serveData(QStringLiteral("/crash"), QByteArrayLiteral("ok"));
        TLogCapture Log;
        TCrashReportSender Sender;
        // A fixed UTC time with milliseconds makes the expected timestamp string exact; the second
        // entry is one second later.
        const QDateTime Time(QDate(2026, 3, 1), QTime(12, 30, 5, 250), Qt::UTC);
        QVERIFY(Sender.sendCrashReport(
            Server.url(QStringLiteral("/crash")),
            {{Time, QStringLiteral("first")}, {Time.addSecs(1), QStringLiteral("second")}}));
        // True right after a successful call, so the post runs asynchronously and the call below
        // meets a busy sender.
        QVERIFY(Sender.isSending());
        // One report at a time.
        QVERIFY(!Sender.sendCrashReport(Server.url(QStringLiteral("/crash")), {}));
        QVERIFY(waitUntil([&] { return !Sender.isSending(); }, 10000));
        QCOMPARE(Server.requestCount(QStringLiteral("/crash")), 1);
        // The report body is parsed back from what the server received, so these checks cover the
        // serialized form.
        const QJsonObject Report =
            QJsonDocument::fromJson(Server.requests(QStringLiteral("/crash")).first().Body).object();
        const QJsonArray Messages = Report.value(QStringLiteral("LogMessages")).toArray();
        QCOMPARE(Messages.size(), 2);
        QCOMPARE(Messages.at(1).toObject().value(QStringLiteral("Message")).toString(),
                 QStringLiteral("second"));
        // Timestamps go out as ISO 8601 with milliseconds and a Z suffix.
        QCOMPARE(Messages.at(0).toObject().value(QStringLiteral("Timestamp")).toString(),
                 QStringLiteral("2026-03-01T12:30:05.250Z"));
        for (const TLogCapture::TRecord& Record : Log.records())
            QVERIFY2(Record.Type != QtCriticalMsg, qPrintable(Record.Message));
        // An empty URL is refused even though no report is under way any more.
        QVERIFY(!Sender.sendCrashReport(QUrl(), {}));
    }

    // A failed upload is logged once at critical level with the fixed context, and the upload's
    // network objects are released; a server that never answers counts as failed.
    void crashReportFailureLogged_data()
    {
        QTest::addColumn<bool>("Silent");
        QTest::newRow("refused") << false;
        QTest::newRow("never answers") << true;
    }

    void crashReportFailureLogged()
    {
        QFETCH(bool, Silent);
        TTestHttpServer Server;
        Server.hold(QStringLiteral("/crash"));
        // The refused row uses refusingUrl without a path; the silent row relies on the held route
        // plus the timeout below.
        const QUrl Url = Silent ? Server.url(QStringLiteral("/crash")) : TTestHttpServer::refusingUrl();
        TLogCapture Log;
        TCrashReportSender Sender;
        Sender.setTransferTimeout(1000);
        QVERIFY(Sender.sendCrashReport(Url, {{QDateTime::currentDateTimeUtc(), QStringLiteral("m")}}));
        QVERIFY(waitUntil([&] { return !Sender.isSending(); }, 20000));
        // The network access manager is a child of the sender and must be gone after the upload
        // ends; polling allows for deferred deletion.
        QVERIFY(waitUntil([&] { return Sender.findChildren<QNetworkAccessManager*>().isEmpty(); }, 5000));

        QList<TLogCapture::TRecord> Critical;
        for (const TLogCapture::TRecord& Record : Log.records())
            if (Record.Type == QtCriticalMsg)
                Critical.append(Record);
        QCOMPARE(Critical.size(), 1);
        QVERIFY2(Critical.first().Message.startsWith(QStringLiteral("Uploading crash report failed: \"")),
                 qPrintable(Critical.first().Message));
        // These context checks hold only while the message is logged from inside that slot; moving
        // the logging call changes the expected file, line or function.
        QCOMPARE(Critical.first().File, QStringLiteral("launcher/src/shared/crashreportsender"));
        QCOMPARE(Critical.first().Line, 58);
        QCOMPARE(Critical.first().Function,
                 QStringLiteral("void shared::TCrashReportSender::onCrashReportSendingFinished(const "
                                "QNetworkReply*)"));
        // The slot is the class's only entry of its own.
        const QMetaObject* pMeta = Sender.metaObject();
        // methodOffset skips the entries inherited from QObject, so the difference counts only
        // methods the class declares itself.
        QCOMPARE(pMeta->methodCount() - pMeta->methodOffset(), 1);
        QCOMPARE(pMeta->method(pMeta->methodOffset()).methodSignature(),
                 QByteArrayLiteral("onCrashReportSendingFinished(const QNetworkReply*)"));
    }
};

// Runs the tests without a GUI application; the moc include supplies the meta-object for the test
// class defined in this file.
QTEST_GUILESS_MAIN(TestJsonDocumentUpload)
#include "tst_jsondocumentupload.moc"
