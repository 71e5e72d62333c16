/*
 * Checks the publisher's main configuration document from end to end, with the launcher's own
 * TLauncherConfigurationReader as the judge of what the writer produces. initTestCase publishes
 * one launcher package and four client builds (versions 1.0 and 1.1, each for windows and linux)
 * into a single temporary store, and every later test reads that same store. writeDocument runs
 * TConfigurationWriter over the store with the given options and returns the document's bytes. The
 * data-driven test expects a TPublishError whose message names each rejected input. The last test
 * drives the tool's config subcommand and checks both the file it writes and the --output values
 * it refuses.
 */
#include "launcher/engine/launcherconfigurationreader.h"
#include "launcher/engine/package.h"
#include "publisher/configurationwriter.h"
#include "publisher/packagepublisher.h"
#include "publisher/publisherror.h"
#include "publisher/publisherstore.h"
#include "publishertestdata.h"

#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

using namespace orvik::publisher;
using namespace publishertest;
using orvik::launcher::EPackageArchitecture;
using orvik::launcher::EPackagePlatform;
using orvik::launcher::TLauncherConfigurationReader;
using orvik::launcher::TPackage;
using orvik::launcher::TPackageBuild;

// The main configuration document: written from a template and options, and read back by the
// launcher's own reader, with builds that lead to the published documents.
class TPublisherConfigTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void templateAndOptionsMakeTheConfiguration();
    void refusesWhatTheLauncherCannotUse_data();
    void refusesWhatTheLauncherCannotUse();
    void toolWritesTheDocumentIntoTheStore();

private:
    // Builds a fresh store view and writer on every call, so all tests see the same published
    // packages. When pLauncherVersion is given, it receives the launcher version the writer chose,
    // read only after document() has run.
    QByteArray writeDocument(const TConfigurationOptions& Options, QString* pLauncherVersion = nullptr);

    // Owns the store and input files for the whole test case, so what initTestCase publishes stays
    // on disk for every test function.
    QTemporaryDir m_Temp;
    QString m_Store;
};

void TPublisherConfigTest::initTestCase()
{
    // Set first because every publish below and every test afterwards reads m_Store.
    m_Store = m_Temp.filePath(QStringLiteral("store"));
    const QString Input = m_Temp.filePath(QStringLiteral("input"));
    // Launcher and client inputs share one input directory; the launcher's executable file must
    // exist there under the name given to m_Executable below.
    writeFile(Input, QStringLiteral("VestraLauncher"), "launcher");
    writeFile(Input, QStringLiteral("client"), "client");
    TPackageOptions Launcher =
        fastOptions(m_Store, Input, QStringLiteral("launcher"), QStringLiteral("0.0.12"));
    Launcher.m_Executable = QStringLiteral("VestraLauncher");
    TPackagePublisher(Launcher).publish();
    // Publishes four client builds, 1.0 and 1.1 for windows and linux. A client named without a
    // version later resolves to 1.1, which VersionOf checks as "P1.1 A1.1".
    for (const char* pVersion : {"1.0", "1.1"})
        for (const char* pOs : {"windows", "linux"})
        {
            TPackageOptions Client =
                fastOptions(m_Store, Input, QStringLiteral("client"), QLatin1String(pVersion));
            Client.m_Os = QLatin1String(pOs);
            // The glob matches no input file, yet the client builds still read back with an asset
            // version ("A1.0"), while the launcher build, published without it, reads "A?".
            Client.m_AssetGlobs = QStringList{QStringLiteral("none/**")};
            TPackagePublisher(Client).publish();
        }
}

QByteArray TPublisherConfigTest::writeDocument(const TConfigurationOptions& Options,
                                               QString* pLauncherVersion)
{
    const TPublisherStore Store(m_Store, false);
    TConfigurationWriter Writer(Options, Store);
    const QByteArray Document = Writer.document();
    if (pLauncherVersion)
        *pLauncherVersion = Writer.launcherVersion();
    return Document;
}

void TPublisherConfigTest::templateAndOptionsMakeTheConfiguration()
{
    const QString Template = m_Temp.filePath(QStringLiteral("template.json"));
    writeFile(
        m_Temp.path(), QStringLiteral("template.json"),
        R"({"packages": [{"name": "Vestra Online", "directoryname": "VestraOnline", "store": "client@1.0",
                                "installautomatically": true},
                               {"name": "Elsewhere", "builds": [{"os": "linux", "architecture": "x86_64",
                                 "url": "https://cdn.example.com/p.json"}]}],
                  "funnel": "https://funnel.example.com/events", "preventdefaultautostart": true})");
    TConfigurationOptions Options;
    Options.m_StorePath = m_Store;
    Options.m_TemplatePath = Template;
    Options.m_Launcher = QStringLiteral("launcher");
    // A client listed without a version; its package comes after the template's two, so it lands
    // at index 2.
    Options.m_Clients = QStringList{QStringLiteral("client")};
    Options.m_Hints = QStringLiteral("https://vestra-online.example.com/hints.json");
    Options.m_ShowPackageNames = true;
    QString LauncherVersion;
    const QByteArray Document = writeDocument(Options, &LauncherVersion);
    // Only 0.0.12 of the launcher was published, so it is the version chosen.
    QCOMPARE(LauncherVersion, QStringLiteral("0.0.12"));

    // The trailing slash makes the store directory itself the base; relative build URLs then
    // resolve inside it, whereas without the slash QUrl resolution would replace the "store"
    // segment.
    const QUrl Base = QUrl::fromLocalFile(m_Store + QLatin1Char('/'));
    const TLauncherConfigurationReader Reader(Document, Base);
    QCOMPARE(Reader.hintsUrl(), QUrl(QStringLiteral("https://vestra-online.example.com/hints.json")));
    QCOMPARE(Reader.funnelUrl(), QUrl(QStringLiteral("https://funnel.example.com/events")));
    QVERIFY(Reader.preventDefaultAutostart());
    QVERIFY(Reader.showPackageNames());
    QVERIFY(Reader.launcherPackage());
    // Three client packages: the two from the template, in template order, then the one from the
    // options.
    QCOMPARE(Reader.clientPackages().size(), std::size_t(3));

    const TPackage& Pinned = *Reader.clientPackages()[0];
    QCOMPARE(Pinned.name(), QStringLiteral("Vestra Online"));
    QCOMPARE(Pinned.directoryName(), QStringLiteral("VestraOnline"));
    QVERIFY(Pinned.installAutomatically());
    // Pinning 1.0 yields exactly its two builds, windows and linux.
    QCOMPARE(Pinned.builds().size(), std::size_t(2)); // windows and linux of 1.0
    QCOMPARE(Reader.clientPackages()[1]->name(), QStringLiteral("Elsewhere"));
    const TPackage& Latest = *Reader.clientPackages()[2];
    QCOMPARE(Latest.name(), QStringLiteral("client"));

    // Each build leads to its published documents, which read as the version named.
    const auto VersionOf = [](const TPackageBuild* pBuild)
    {
        // Builds with a remote URL, such as the template's "Elsewhere" package, have no published
        // documents here to read.
        if (!pBuild || !pBuild->url().isLocalFile())
            return QStringLiteral("no local build");
        QFile Package(pBuild->url().toLocalFile());
        QFile Assets(pBuild->assetsUrl().toLocalFile());
        // The asset document is optional: with an empty assetsUrl, only the package document has
        // to open.
        if (!Package.open(QIODevice::ReadOnly) ||
            (!pBuild->assetsUrl().isEmpty() && !Assets.open(QIODevice::ReadOnly)))
            return QStringLiteral("missing document");
        // Relative references inside both documents resolve against the build document's own
        // directory.
        const QUrl DocumentBase = pBuild->url().adjusted(QUrl::RemoveFilename);
        const orvik::launcher::TPackageConfigurationReader Configuration(
            Package.readAll(), Assets.isOpen() ? Assets.readAll() : QByteArray(), DocumentBase, DocumentBase);
        // Returning the reader's error text lets a failed comparison show why the documents did
        // not read.
        return Configuration.isValid() ? Configuration.versionText() : Configuration.errorText();
    };
    QCOMPARE(VersionOf(Pinned.buildFor(EPackagePlatform::Windows, EPackageArchitecture::X86_64)),
             QStringLiteral("P1.0 A1.0"));
    QCOMPARE(VersionOf(Latest.buildFor(EPackagePlatform::Linux, EPackageArchitecture::X86_64)),
             QStringLiteral("P1.1 A1.1"));
    // The launcher build also leads to a readable package document; its asset part reads "A?",
    // unlike the client builds.
    QCOMPARE(
        VersionOf(Reader.launcherPackage()->buildFor(EPackagePlatform::Linux, EPackageArchitecture::X86_64)),
        QStringLiteral("P0.0.12 A?"));
}

void TPublisherConfigTest::refusesWhatTheLauncherCannotUse_data()
{
    // Template is the file's text (empty: no template written), Client is a package spec, Hints is
    // the hints URL, and Message is a fragment that TPublishError::message() must contain.
    QTest::addColumn<QString>("Template");
    QTest::addColumn<QString>("Client");
    QTest::addColumn<QString>("Hints");
    QTest::addColumn<QString>("Message");
    QTest::newRow("relative endpoint") << ""
                                       << ""
                                       << "hints.json"
                                       << "absolute URL";
    // Parses as a URL but has no host, so it is refused just like a relative one.
    QTest::newRow("endpoint without host") << ""
                                           << ""
                                           << "https:///x"
                                           << "absolute URL";
    // A funnel given as a number in the template is refused with the same absolute-URL message as
    // a bad hints value.
    QTest::newRow("template endpoint of another type") << R"({"funnel": 12})"
                                                       << ""
                                                       << ""
                                                       << "absolute URL";
    QTest::newRow("unknown package") << ""
                                     << "nobody"
                                     << ""
                                     << "not published";
    // Only 1.0 and 1.1 were published, so the message must name the missing version.
    QTest::newRow("unknown version") << ""
                                     << "client@9.9"
                                     << ""
                                     << "version 9.9";
    // An unterminated "{" is not parseable JSON.
    QTest::newRow("template not JSON") << "{"
                                       << ""
                                       << ""
                                       << "not a JSON object";
    QTest::newRow("template package not an object") << R"({"packages": [1]})"
                                                    << ""
                                                    << ""
                                                    << "must be an object";
}

void TPublisherConfigTest::refusesWhatTheLauncherCannotUse()
{
    QFETCH(QString, Template);
    QFETCH(QString, Client);
    QFETCH(QString, Hints);
    QFETCH(QString, Message);
    TConfigurationOptions Options;
    Options.m_StorePath = m_Store;
    // An empty row leaves m_TemplatePath unset, so the writer works from the options alone.
    if (!Template.isEmpty())
    {
        writeFile(m_Temp.path(), QStringLiteral("bad.json"), Template.toUtf8());
        Options.m_TemplatePath = m_Temp.filePath(QStringLiteral("bad.json"));
    }
    if (!Client.isEmpty())
        Options.m_Clients = QStringList{Client};
    Options.m_Hints = Hints;
    try
    {
        writeDocument(Options);
        // Reached only when the writer returns a document instead of throwing.
        QFAIL("accepted");
    }
    catch (const TPublishError& Error)
    {
        // The full message is printed when the expected fragment is missing.
        QVERIFY2(Error.message().contains(Message), qPrintable(Error.message()));
    }
}

void TPublisherConfigTest::toolWritesTheDocumentIntoTheStore()
{
    QString Out, Err;
    // The relative --output value meta.json is written into the store root, which is where the
    // file is opened below.
    QCOMPARE(runTool({"config", "--store", m_Store, "--launcher", "launcher", "--client", "client",
                      "--output", "meta.json", "--hardware-survey", "https://survey.example.com/"},
                     &Out, &Err),
             0);
    // The tool's report names the launcher version it published, 0.0.12.
    QVERIFY2(Out.contains(QStringLiteral("other than 0.0.12 will update themselves")), qPrintable(Out));
    QFile File(m_Store + QStringLiteral("/meta.json"));
    QVERIFY(File.open(QIODevice::ReadOnly));
    const TLauncherConfigurationReader Reader(File.readAll(),
                                              QUrl::fromLocalFile(m_Store + QLatin1Char('/')));
    QCOMPARE(Reader.hardwareSurveyUrl(), QUrl(QStringLiteral("https://survey.example.com/")));
    // Only one --client and no template were given, so exactly one client package appears.
    QCOMPARE(Reader.clientPackages().size(), std::size_t(1));

    // The document must sit in the root, and must not replace the store's own files.
    for (const char* pName : {"sub/meta.json", "vestra-store.json", "client-1.0-linux-x86_64.package.json"})
    {
        QCOMPARE(runTool({"config", "--store", m_Store, "--output", QLatin1String(pName)}, &Out, &Err), 1);
        QVERIFY2(Err.contains(QStringLiteral("--output")), qPrintable(Err));
    }
}

QTEST_GUILESS_MAIN(TPublisherConfigTest)
#include "tst_publisherconfig.moc"
