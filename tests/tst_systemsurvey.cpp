/*
 * Checks the system survey chain from end to end. A scripted machine stands in for the platform
 * layer and records which values are read. The survey creator reads it in a fixed order, and the
 * converter turns the record into a JSON object that leaves out empty fields. The uploader posts
 * that object to a local test server with the device identifier as clientID. Other cases cover the
 * device identifier on its own, the case where no request is made without a URL, and a survey of
 * the real machine.
 */
#include "shared/deviceidentifier.h"
#include "shared/jsondocumenthttppostsender.h"
#include "support/testhttpserver.h"
#include "systemsurvey/systemsurveyasjsondocumentcreator.h"
#include "systemsurvey/systemsurveycreator.h"
#include "systemsurvey/systemsurveytojsonconverter.h"
#include "systemsurvey/systemsurveyuploader.h"
#include "systemsurvey/systemsurveyvalueretriever.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtConcurrent>
#include <QtTest>

#include <memory>

using namespace systemsurvey;

namespace
{

// A machine described by the test, that also notes the order in which it is asked.
class TFixedValueRetriever : public TSystemSurveyValueRetriever
{
public:
    // Each override first records its name with the comma operator and then returns the value the
    // test set.
    std::vector<TMonitorInfo> monitors() const override { return note("monitors"), Monitors; }
    TCpuInfo cpu() const override { return note("cpu"), Cpu; }
    TOperatingSystemInfo operatingSystem() const override { return note("os"), System; }
    quint64 mainMemory() const override { return note("memory"), 17179869184ull; }
    TProcessorCounts logicalProcessorCounts() const override { return note("counts"), Counts; }
    double clockSpeed() const override { return note("clock"), 3192.0; }
    std::vector<TGpuInfo> gpus() const override { return note("gpus"), Gpus; }

    std::vector<TMonitorInfo> Monitors;
    TCpuInfo Cpu;
    TOperatingSystemInfo System;
    TProcessorCounts Counts;
    std::vector<TGpuInfo> Gpus;
    // This is mutable because the overrides are const yet must record each call.
    mutable QStringList Asked;

private:
    void note(const char* pWhat) const { Asked.append(QString::fromLatin1(pWhat)); }
};

std::shared_ptr<TFixedValueRetriever> fixedMachine()
{
    auto pMachine = std::make_shared<TFixedValueRetriever>();
    // The fields are width, height, primary and refresh rate, matching the monitor keys checked in
    // document().
    pMachine->Monitors = {{2560, 1440, true, 143}, {1920, 1080, false, 60}};
    pMachine->Cpu.Manufacturer = QStringLiteral(" Xen HVM");
    pMachine->Cpu.BrandName = QStringLiteral("Acquiring Brand Name not supported");
    pMachine->Cpu.Is64Bit = true;
    pMachine->Cpu.HasSse = true;
    pMachine->Cpu.HasSse2 = false;
    pMachine->System = {QStringLiteral("Windows NT"), QStringLiteral("Windows 10 Version 2009"), QString()};
    // The fields map in order to NUMANumber, physicalNumber, coreNumber and logicalCoreNumber in
    // the CPU JSON.
    pMachine->Counts = {1, 1, 6, 12};
    // The fields are name, video memory, vendor id, device id and driver version.
    TGpuInfo Both{QStringLiteral("Radeon RX 580"), 4293918720ull, 0x1002, 0x67DF,
                  QStringLiteral("26.20.13031.18002")};
    // With zero ids and no driver, this GPU's object keeps only deviceString and videoMemorySize.
    TGpuInfo ManagementOnly{QStringLiteral("Basic Display"), 0, 0, 0, QString()};
    TGpuInfo Direct3DOnly{QStringLiteral("AMD Radeon RX 580 Series"), 0, 0x1002, 0x67DF,
                          QStringLiteral("1.2.3.4")};
    pMachine->Gpus = {Both, ManagementOnly, Direct3DOnly};
    return pMachine;
}

QStringList keys(const QJsonObject& Object)
{
    // QJsonObject returns keys in sorted order, so the lists compared against this are
    // alphabetical.
    return Object.keys();
}

} // namespace

class TestSystemSurvey : public QObject
{
    Q_OBJECT

private slots:
    // Registers the type so that signals carrying QNetworkReply::NetworkError can be queued or
    // spied.
    void initTestCase() { qRegisterMetaType<QNetworkReply::NetworkError>(); }

    void deviceIdentifier()
    {
        QCOMPARE(shared::deviceIdentifierFor({}), QStringLiteral("d441cdcbb87bc41f82bbe35f681f0c8db72548de"));
        const QStringList Addresses = {QString(), QStringLiteral("52:54:00:12:34:56"),
                                       QStringLiteral("02:42:AC:11:00:02")};
        QCOMPARE(shared::deviceIdentifierFor(Addresses),
                 QStringLiteral("579be47abf03ce6160f6b2395c5c874914c5ca96"));
        // Another adapter, or one fewer, is another machine.
        QVERIFY(shared::deviceIdentifierFor(Addresses + QStringList{QStringLiteral("00:11:22:33:44:55")}) !=
                shared::deviceIdentifierFor(Addresses));
        QVERIFY(shared::deviceIdentifierFor(Addresses.mid(1)) == shared::deviceIdentifierFor(Addresses));
        QVERIFY(shared::deviceIdentifierFor(Addresses.mid(0, 2)) != shared::deviceIdentifierFor(Addresses));

        // Asked from several threads at once, all get the one value.
        QList<QFuture<QString>> Futures;
        for (int Thread = 0; Thread < 8; ++Thread)
            Futures.append(QtConcurrent::run([] { return shared::deviceIdentifier(); }));
        const QString Identifier = shared::deviceIdentifier();
        // The identifier is exactly 40 lowercase hex digits.
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{40}$")).match(Identifier).hasMatch());
        for (QFuture<QString>& Future : Futures)
            QCOMPARE(Future.result(), Identifier);
    }

    // Record to document: every key, and the keys that are left out when they carry nothing.
    void document()
    {
        auto pMachine = fixedMachine();
        const TSystemSurvey Survey = TSystemSurveyCreator(pMachine).createSurvey();
        // createSurvey must read the values in exactly this order.
        QCOMPARE(pMachine->Asked,
                 QStringList({"monitors", "os", "memory", "cpu", "counts", "clock", "gpus"}));
        const QJsonObject Document =
            TSystemSurveyToJsonConverter().convert(Survey, QStringLiteral("abc")).object();

        QCOMPARE(keys(Document), QStringList({"clientID", "cpu", "dataType", "gpu", "mainMemorySize",
                                              "monitors", "operatingSystem"}));
        QCOMPARE(Document.value("dataType").toInt(-1), 0);
        QCOMPARE(Document.value("clientID").toString(), QStringLiteral("abc"));
        // JSON numbers are doubles, and 17179869184 is exactly representable, so an exact
        // comparison is valid.
        QCOMPARE(Document.value("mainMemorySize").toDouble(), 17179869184.0);

        const QJsonArray Monitors = Document.value("monitors").toArray();
        QCOMPARE(Monitors.size(), 2);
        QCOMPARE(Monitors.at(0).toObject(),
                 QJsonObject({{"width", 2560}, {"height", 1440}, {"primary", true}, {"refreshRate", 143}}));
        QCOMPARE(Monitors.at(1).toObject().value("primary").toBool(true), false);

        // The survey's release is empty, so no "release" key is expected.
        QCOMPARE(Document.value("operatingSystem").toObject(),
                 QJsonObject({{"baseSystem", "Windows NT"}, {"name", "Windows 10 Version 2009"}}));

        QCOMPARE(Document.value("cpu").toObject(),
                 QJsonObject({{"manufacturer", " Xen HVM"},
                              {"brandName", "Acquiring Brand Name not supported"},
                              {"64Bit", true},
                              {"sse", true},
                              {"sse2", false},
                              {"NUMANumber", 1},
                              {"physicalNumber", 1},
                              {"coreNumber", 6},
                              {"logicalCoreNumber", 12},
                              {"clockSpeed", 3192}}));

        const QJsonArray Gpus = Document.value("gpu").toArray();
        QCOMPARE(Gpus.size(), 3);
        QCOMPARE(Gpus.at(0).toObject(), QJsonObject({{"deviceString", "Radeon RX 580"},
                                                     {"videoMemorySize", 4293918720.0},
                                                     {"vendorId", 0x1002},
                                                     {"deviceId", 0x67DF},
                                                     {"driverVersion", "26.20.13031.18002"}}));
        QCOMPARE(Gpus.at(1).toObject(),
                 QJsonObject({{"deviceString", "Basic Display"}, {"videoMemorySize", 0}}));
        // The third GPU keeps a zero memory size together with its driver version.
        QCOMPARE(Gpus.at(2).toObject().value("videoMemorySize").toDouble(-1), 0.0);
        QCOMPARE(Gpus.at(2).toObject().value("driverVersion").toString(), QStringLiteral("1.2.3.4"));

        // A release is sent when there is one; a device id without driver version is not.
        TSystemSurvey Other = Survey;
        Other.OperatingSystem.Release = QStringLiteral("22H2");
        // The device id is nonzero but the driver version is empty, so the ids are left out and
        // only the two base keys remain.
        Other.Gpus = {{QStringLiteral("X"), 1, 0, 0x1234, QString()}};
        const QJsonObject OtherDocument = TSystemSurveyToJsonConverter().convert(Other, QString()).object();
        QCOMPARE(OtherDocument.value("operatingSystem").toObject().value("release").toString(),
                 QStringLiteral("22H2"));
        QCOMPARE(keys(OtherDocument.value("gpu").toArray().at(0).toObject()),
                 QStringList({"deviceString", "videoMemorySize"}));
    }

    // The chain as the application builds it, against a server that records the body.
    void uploadToServer()
    {
        TTestHttpServer Server;
        Server.serveData(QStringLiteral("/survey"), QByteArrayLiteral("{\"errorCode\":0}"),
                         "application/json");
        // The survey creator feeds the converter, and the uploader asks this document creator for
        // the body it posts.
        auto pDocumentCreator = std::make_shared<TSystemSurveyAsJsonDocumentCreator>(
            std::make_shared<TSystemSurveyCreator>(fixedMachine()),
            std::make_shared<TSystemSurveyToJsonConverter>());
        TSystemSurveyUploader Uploader(Server.url(QStringLiteral("/survey")), pDocumentCreator,
                                       std::make_shared<shared::TJsonDocumentHttpPostSender>());
        QSignalSpy Finished(&Uploader, &shared::TJsonDocumentUploaderBase::finished);
        Uploader.uploadSurvey();
        // Waits up to ten seconds. The server's errorCode 0 reply is expected to give a true first
        // argument.
        QVERIFY(Finished.wait(10000));
        QVERIFY(Finished.first().at(0).toBool());

        const TTestHttpRequest Request = Server.requests(QStringLiteral("/survey")).first();
        QCOMPARE(Request.Method, QByteArrayLiteral("POST"));
        // The absence of newlines shows that the body is posted as compact JSON.
        QVERIFY(!Request.Body.contains('\n'));
        const QJsonObject Body = QJsonDocument::fromJson(Request.Body).object();
        // The uploader supplies the device identifier as clientID, since no client id is passed
        // here.
        QCOMPARE(Body.value("clientID").toString(), shared::deviceIdentifier());
        QCOMPARE(Body.value("cpu").toObject().value("manufacturer").toString(), QStringLiteral(" Xen HVM"));
        QCOMPARE(Body.value("gpu").toArray().size(), 3);
    }

    // Nothing is collected or posted without a valid address.
    void noAddressNoRequest()
    {
        TTestHttpServer Server;
        auto pMachine = fixedMachine();
        auto pDocumentCreator = std::make_shared<TSystemSurveyAsJsonDocumentCreator>(
            std::make_shared<TSystemSurveyCreator>(pMachine),
            std::make_shared<TSystemSurveyToJsonConverter>());
        TSystemSurveyUploader Uploader(QUrl(), pDocumentCreator,
                                       std::make_shared<shared::TJsonDocumentHttpPostSender>());
        Uploader.uploadSurvey();
        // An empty Asked list means the survey was never built, so the missing URL is caught
        // before any machine value is read.
        QVERIFY(pMachine->Asked.isEmpty());
        QCOMPARE(Server.requestCount(), 0);
    }

    // This machine, read for real: the values the platform layer gives are in the document.
    void thisMachine()
    {
        const QJsonObject Document =
            TSystemSurveyAsJsonDocumentCreator(
                std::make_shared<TSystemSurveyCreator>(std::make_shared<TSystemSurveyValueRetriever>()),
                std::make_shared<TSystemSurveyToJsonConverter>())
                .createDocument()
                .object();
        // Logs the real document in compact form so the values can be inspected in the test
        // output.
        qInfo().noquote() << QJsonDocument(Document).toJson(QJsonDocument::Compact);
        QVERIFY(Document.value("mainMemorySize").toDouble() > 0);
        const QJsonObject Cpu = Document.value("cpu").toObject();
        QVERIFY(!Cpu.value("manufacturer").toString().isEmpty());
        // Logical cores are never fewer than cores, and there is at least one core.
        QVERIFY(Cpu.value("logicalCoreNumber").toDouble() >= Cpu.value("coreNumber").toDouble());
        QVERIFY(Cpu.value("coreNumber").toDouble() >= 1);
        const QJsonObject System = Document.value("operatingSystem").toObject();
        QVERIFY(!System.value("baseSystem").toString().isEmpty());
        QVERIFY(!System.contains("release"));
        // The offscreen platform has one screen, which is the primary one.
        const QJsonArray Monitors = Document.value("monitors").toArray();
        // Reading screens needs a GUI application object, which is why this file uses QTEST_MAIN
        // while the other tests use the GUI-less main.
        QCOMPARE(Monitors.size(), QGuiApplication::screens().size());
        QVERIFY(Monitors.at(0).toObject().value("primary").toBool());
        QVERIFY(Monitors.at(0).toObject().value("width").toInt() > 0);
    }
};

QTEST_MAIN(TestSystemSurvey)
#include "tst_systemsurvey.moc"
