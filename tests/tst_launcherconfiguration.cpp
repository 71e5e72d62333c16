/*
 * Qt tests for the launcher configuration reader, which parses a JSON document against a base URL
 * into a launcher package, client packages, three endpoint URLs and two flags. The tests cover an
 * empty object, every known key, keys of the wrong type falling back to defaults, and bytes that
 * are not JSON raising TLauncherConfigurationException with Qt's own parse error text. They also
 * cover size and count limits, how build URLs resolve against the document's directory, and
 * filtering to packages whose build for this platform holds a valid configuration. A last group
 * checks accountGroupKey, whose warnings a message handler collects only while each call runs.
 */
#include "launcher/engine/accountgroupkey.h"
#include "launcher/engine/launcherconfigurationexception.h"
#include "launcher/engine/launcherconfigurationreader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace orvik::launcher;

namespace
{

// Base passed to most readers; only build URLs are resolved against it, while endpoint URLs are
// taken as written.
const QUrl Base("https://www.example.com/launcher/");

// packagesWithLoadedConfiguration writes its builds as linux x86_64, so that test runs only where
// buildForThisPlatform would pick them.
bool runsOnLinuxX86_64()
{
    return TPackageBuild::runningPlatform() == EPackagePlatform::Linux &&
           TPackageBuild::runningArchitecture() == EPackageArchitecture::X86_64;
}

// Filled by captureWarnings and cleared at the start of each accountGroupKey row, so each row sees
// only its own warnings.
QStringList CapturedWarnings;

void captureWarnings(QtMsgType Type, const QMessageLogContext&, const QString& Message)
{
    // Only warnings are kept, so debug or critical output never changes the compared list.
    if (Type == QtWarningMsg)
        CapturedWarnings << Message;
}

} // namespace

class TestLauncherConfiguration : public QObject
{
    Q_OBJECT

private slots:
    void emptyObjectHasNothing()
    {
        const TLauncherConfigurationReader Reader("{}", Base);
        QVERIFY(!Reader.launcherPackage());
        QVERIFY(Reader.clientPackages().empty());
        QVERIFY(Reader.packagesWithLoadedConfiguration().empty());
        QVERIFY(!Reader.hardwareSurveyUrl().isValid());
        QVERIFY(!Reader.hintsUrl().isValid());
        QVERIFY(!Reader.funnelUrl().isValid());
        QVERIFY(!Reader.preventDefaultAutostart());
        QVERIFY(!Reader.showPackageNames());
        // The base URL is kept as given, and the raw bytes come back unchanged, even for an empty
        // object.
        QCOMPARE(Reader.baseUrl(), Base);
        QCOMPARE(Reader.rawDocument(), QByteArray("{}"));
    }

    void readsEveryKey()
    {
        const QByteArray Document =
            R"({"launcher":{"name":"Launcher","builds":[{"os":"windows","architecture":"x86_64","url":"self/package.json"}]},)"
            R"("packages":[{"name":"Regular","directoryname":"client"},{"name":"Preview","installautomatically":true}],)"
            R"("hardwaresurvey":"https://survey.example.com/upload","hints":"https://news.example.com/hints.json",)"
            R"("funnel":"https://funnel.example.com/event","preventdefaultautostart":true,"showpackagenames":true,)"
            R"("unknown":[1,2,3]})";
        const TLauncherConfigurationReader Reader(Document, Base);
        QVERIFY(Reader.launcherPackage());
        // The launcher package carries index 2147483647, apart from the client packages, which are
        // numbered 0 and 1 in array order.
        QCOMPARE(Reader.launcherPackage()->index(), 2147483647);
        QVERIFY(Reader.launcherPackage()->isLauncherPackage());
        QCOMPARE(Reader.launcherPackage()->builds()[0]->url(),
                 QUrl("https://www.example.com/launcher/self/package.json"));
        QCOMPARE(Reader.clientPackages().size(), std::size_t(2));
        QCOMPARE(Reader.clientPackages()[0]->index(), 0);
        QCOMPARE(Reader.clientPackages()[0]->name(), QStringLiteral("Regular"));
        QCOMPARE(Reader.clientPackages()[1]->index(), 1);
        QVERIFY(Reader.clientPackages()[1]->installAutomatically());
        QCOMPARE(Reader.hardwareSurveyUrl(), QUrl("https://survey.example.com/upload"));
        QCOMPARE(Reader.hintsUrl(), QUrl("https://news.example.com/hints.json"));
        QCOMPARE(Reader.funnelUrl(), QUrl("https://funnel.example.com/event"));
        QVERIFY(Reader.preventDefaultAutostart());
        QVERIFY(Reader.showPackageNames());
        // The unknown key is ignored, and the raw document still equals the input bytes exactly.
        QCOMPARE(Reader.rawDocument(), Document);
    }

    void keysOfTheWrongTypeTakeDefaults()
    {
        const TLauncherConfigurationReader Reader(
            R"({"launcher":[1],"packages":[5,{"name":"B"}],"hints":42,"funnel":null,"hardwaresurvey":{},)"
            R"("preventdefaultautostart":"true","showpackagenames":1})",
            Base);
        // A launcher value given as an array yields no launcher package at all, whereas a
        // non-object element inside packages still yields a package.
        QVERIFY(!Reader.launcherPackage());
        // An element that is not an object is a package built from an empty object.
        QCOMPARE(Reader.clientPackages().size(), std::size_t(2));
        QVERIFY(Reader.clientPackages()[0]->name().isEmpty());
        QVERIFY(Reader.clientPackages()[0]->builds().empty());
        // The later object element keeps its position, so its index is 1, not 0.
        QCOMPARE(Reader.clientPackages()[1]->index(), 1);
        // Non-string endpoint values (number, null, object) give empty URLs, and a string "true"
        // or the number 1 leaves the boolean flags false.
        QVERIFY(Reader.hintsUrl().isEmpty());
        QVERIFY(Reader.funnelUrl().isEmpty());
        QVERIFY(Reader.hardwareSurveyUrl().isEmpty());
        QVERIFY(!Reader.preventDefaultAutostart());
        QVERIFY(!Reader.showPackageNames());
        // Endpoints are not resolved against the document's directory.
        QVERIFY(TLauncherConfigurationReader(R"({"hints":"hints.json"})", Base).hintsUrl().isRelative());
    }

    void topLevelOtherThanObjectReadsAsEmpty()
    {
        // A top-level array is valid JSON, so this does not throw; it simply yields no packages.
        const TLauncherConfigurationReader Reader(R"([{"packages":[{}]}])", Base);
        QVERIFY(Reader.clientPackages().empty());
    }

    void refusesWhatIsNotJson_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("html page") << QByteArray("<html><body>Maintenance</body></html>");
        QTest::newRow("truncated") << QByteArray(R"({"packages":[{"name":"x")");
        QTest::newRow("scalar") << QByteArray("17");
        // Deeply nested input must also be refused, with the same message QJsonDocument reports
        // for it.
        QTest::newRow("a million brackets") << QByteArray(1000000, '[');
    }
    void refusesWhatIsNotJson()
    {
        QFETCH(QByteArray, document);
        QJsonParseError Error;
        // Parsing the same bytes directly gives the error string that the exception must carry in
        // both message() and what().
        QJsonDocument::fromJson(document, &Error);
        try
        {
            TLauncherConfigurationReader Reader(document, Base);
            // Reached only if construction did not throw, which fails the row.
            QFAIL("no exception");
        }
        catch (const TLauncherConfigurationException& Exception)
        {
            QCOMPARE(Exception.message(), Error.errorString());
            QCOMPARE(QString::fromUtf8(Exception.what()), Error.errorString());
        }
    }

    void refusesOversizedDocuments()
    {
        // This is one byte over MaxDocumentSize yet still a valid JSON object (spaces between
        // braces), so only the size check can reject it.
        QByteArray Large(int(TLauncherConfigurationReader::MaxDocumentSize) + 1, ' ');
        Large[0] = '{';
        Large[Large.size() - 1] = '}';
        QVERIFY_EXCEPTION_THROWN(TLauncherConfigurationReader(Large, Base), TLauncherConfigurationException);

        // One element plus MaxPackages more gives MaxPackages + 1 packages, which must throw.
        QByteArray Packages = "{\"packages\":[{}";
        for (int i = 0; i < TLauncherConfigurationReader::MaxPackages; ++i)
            Packages += ",{}";
        QVERIFY_EXCEPTION_THROWN(TLauncherConfigurationReader(Packages + "]}", Base),
                                 TLauncherConfigurationException);
        // Dropping the last ",{}" (three bytes) leaves exactly MaxPackages packages, which the
        // reader accepts.
        QVERIFY(TLauncherConfigurationReader(Packages.left(Packages.size() - 3) + "]}", Base)
                    .clientPackages()
                    .size() == std::size_t(TLauncherConfigurationReader::MaxPackages));

        // The same bound holds for builds: MaxBuildsPerPackage + 1 builds in the launcher package
        // must throw.
        QByteArray Builds = "{\"launcher\":{\"builds\":[{}";
        for (int i = 0; i < TLauncherConfigurationReader::MaxBuildsPerPackage; ++i)
            Builds += ",{}";
        QVERIFY_EXCEPTION_THROWN(TLauncherConfigurationReader(Builds + "]}}", Base),
                                 TLauncherConfigurationException);
    }

    // A document at /launcher/meta.json?x=1 has the base /launcher/?x=1; build URLs resolve below
    // /launcher/ and lose the query.
    void buildUrlsResolveAgainstTheDocumentsDirectory()
    {
        const QUrl DocumentUrl("https://cdn.example.com/launcher/meta.json?x=1");
        // RemoveFilename strips meta.json but keeps the x=1 query, as the next two checks confirm.
        const QUrl DocumentBase = DocumentUrl.adjusted(QUrl::RemoveFilename);
        QCOMPARE(DocumentBase.path(), QStringLiteral("/launcher/"));
        QCOMPARE(DocumentBase.query(), QStringLiteral("x=1"));
        const TLauncherConfigurationReader Reader(
            R"({"packages":[{"builds":[{"os":"windows","architecture":"x86_64","url":"client/package.json",)"
            R"("assetsurl":"https://assets.example.com/a.json"},{"os":"windows","architecture":"i386","url":"https://other.example.com/p.json?k=v"}]}]})",
            DocumentBase);
        const TPackage& Package = *Reader.clientPackages()[0];
        // The relative client/package.json lands under /launcher/, and the base's x=1 query is not
        // carried over.
        QCOMPARE(Package.builds()[0]->url(), QUrl("https://cdn.example.com/launcher/client/package.json"));
        // Absolute URLs, here assetsurl and the second build's url, are taken unchanged, including
        // their own k=v query.
        QCOMPARE(Package.builds()[0]->assetsUrl(), QUrl("https://assets.example.com/a.json"));
        QCOMPARE(Package.builds()[1]->url(), QUrl("https://other.example.com/p.json?k=v"));
        // The local copy's base is the launcher's directory.
        const TLauncherConfigurationReader Local(
            R"({"packages":[{"builds":[{"os":"linux","url":"c/package.json"}]}]})",
            QUrl::fromLocalFile("/opt/vestra/launchermetadata.json").adjusted(QUrl::RemoveFilename));
        QCOMPARE(Local.clientPackages()[0]->builds()[0]->url(),
                 QUrl::fromLocalFile("/opt/vestra/c/package.json"));
    }

    // Only client packages whose build for this platform holds a valid configuration are offered.
    void packagesWithLoadedConfiguration()
    {
        if (!runsOnLinuxX86_64())
            QSKIP("the fixture names a linux x86_64 build");
        const QByteArray Build = R"({"os":"linux","architecture":"x86_64","url":"p.json"})";
        const TLauncherConfigurationReader Reader(
            "{\"launcher\":{\"builds\":[" + Build + "]},\"packages\":[{\"name\":\"loaded\",\"builds\":[" +
                Build + "]},{\"name\":\"download failed\",\"builds\":[" + Build +
                "]},{\"name\":\"invalid\",\"builds\":[" + Build +
                "]},{\"name\":\"other "
                "platform\",\"builds\":[{\"os\":\"windows\",\"architecture\":\"x86_64\"}]},"
                "{\"name\":\"also loaded\",\"builds\":[" +
                Build + "]}]}",
            Base);
        const auto& Packages = Reader.clientPackages();
        // A document holding only a version counts as a valid package configuration.
        const TPackageConfigurationReader Valid(R"({"version":"1"})", QByteArray(), Base, QUrl());
        Reader.launcherPackage()->buildForThisPlatform()->setPackageConfiguration(Valid);
        Packages[0]->buildForThisPlatform()->setPackageConfiguration(Valid);
        // A file path climbing out with ../ is rejected with a critical log line; declaring that
        // line keeps it from failing the test.
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^Package configuration rejected"));
        Packages[2]->buildForThisPlatform()->setPackageConfiguration(
            TPackageConfigurationReader(R"({"files":[{"localfile":"../x"}]})", QByteArray(), Base, QUrl()));
        // Only the windows build gets a configuration, so this package has none for the running
        // platform.
        Packages[3]->builds()[0]->setPackageConfiguration(Valid);
        Packages[4]->buildForThisPlatform()->setPackageConfiguration(Valid);

        const std::vector<std::shared_ptr<TPackage>> Loaded = Reader.packagesWithLoadedConfiguration();
        // Of the five packages, only the two holding a valid configuration on their own build
        // remain. The one never given a configuration, the rejected one and the other-platform one
        // drop out.
        QCOMPARE(Loaded.size(), std::size_t(2));
        // The result holds the reader's own package objects, in document order, so the shared
        // pointers compare equal.
        QCOMPARE(Loaded[0], Packages[0]);
        QCOMPARE(Loaded[1], Packages[4]);
    }

    void accountGroupKey_data()
    {
        QTest::addColumn<QByteArray>("object");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("warning");
        QTest::newRow("key") << QByteArray(R"({"Key":"group-7"})") << "group-7" << QString();
        QTest::newRow("empty key text") << QByteArray(R"({"Key":""})") << "" << QString();
        // An empty object yields an empty key and the Empty warning.
        QTest::newRow("empty object, also from a file holding []") << QByteArray("{}") << ""
                                                                   << "AccountGroupSetting Error: Empty";
        QTest::newRow("missing file") << QByteArray(R"({"blub":"bla"})") << ""
                                      << "AccountGroupSetting Error: KeyNotExists";
        // Any object without a Key member warns KeyNotExists, whatever else it holds.
        QTest::newRow("unopenable file") << QByteArray(R"({"error":"/opt/vestra/accountgroup.json"})") << ""
                                         << "AccountGroupSetting Error: KeyNotExists";
        // A Key that is present but not a string, whether a number or null, warns KeyNoString and
        // yields an empty key.
        QTest::newRow("key of another type") << QByteArray(R"({"Key":12})") << ""
                                             << "AccountGroupSetting Error: KeyNoString";
        QTest::newRow("key null") << QByteArray(R"({"Key":null})") << ""
                                  << "AccountGroupSetting Error: KeyNoString";
        // Key lookup is case-sensitive: a lowercase key counts as missing.
        QTest::newRow("key differs in case") << QByteArray(R"({"key":"x"})") << ""
                                             << "AccountGroupSetting Error: KeyNotExists";
    }
    void accountGroupKey()
    {
        QFETCH(QByteArray, object);
        QFETCH(QString, key);
        QFETCH(QString, warning);
        CapturedWarnings.clear();
        // The previous handler is put back right after the call, so captureWarnings sees only this
        // call's output.
        const QtMessageHandler Previous = qInstallMessageHandler(captureWarnings);
        const QString Result = orvik::launcher::accountGroupKey(QJsonDocument::fromJson(object).object());
        qInstallMessageHandler(Previous);
        QCOMPARE(Result, key);
        // Exactly one warning is expected for an unusable object, and none for a string key, even
        // an empty one.
        QCOMPARE(CapturedWarnings, warning.isEmpty() ? QStringList() : QStringList{warning});
    }
};

QTEST_GUILESS_MAIN(TestLauncherConfiguration)
#include "tst_launcherconfiguration.moc"
