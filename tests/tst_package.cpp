/*
 * Checks how a package entry read from a JSON object exposes its name, directory, flags and list
 * of builds, and how a build is picked for a platform and architecture. It also checks how system
 * and CPU names map to the platform and architecture enums, and how relative URLs in package
 * documents are resolved. Each slot builds a TPackage or TPackageBuild from hand-written JSON
 * against a fixed base directory and compares the accessors. The URL test also checks that the
 * fast resolver and its 64-bit comparison key agree with resolveRelativeUrl. Checks that depend on
 * the machine only compare when the running platform and architecture match the build under test.
 */
#include "launcher/engine/package.h"
#include "shared/resolverelativeurl.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QSysInfo>
#include <QtTest>

using namespace orvik::launcher;

namespace
{

// Turns test JSON into the object TPackage reads; QJsonDocument yields an empty object when the
// text is not a JSON object, so a broken test string shows up as missing fields.
QJsonObject object(const QByteArray& Json)
{
    return QJsonDocument::fromJson(Json).object();
}

// Directory that every relative build url in these tests resolves against; its final separator
// puts a url such as client/package.json inside the launcher directory.
const QUrl Base("https://www.example.com/launcher/");

} // namespace

class TestPackage : public QObject
{
    Q_OBJECT

private slots:
    // Each row is a base, a relative or absolute text and the expected URL. Exactly one separator
    // is added when neither side has one, so /a plus b and /a plus /b both give /a/b, while /a/
    // plus /b keeps the doubled separator. Query and fragment are dropped from both sides, and dot
    // segments are not collapsed. A text starting with two separators stays on the base host
    // instead of naming a new host.
    void resolvesRelativeUrls_data()
    {
        QTest::addColumn<QUrl>("base");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QUrl>("expected");
        QTest::newRow("below the directory")
            << QUrl("https://h.example.com/launcher/") << "packages/client/package.json"
            << QUrl("https://h.example.com/launcher/packages/client/package.json");
        QTest::newRow("base without a final separator")
            << QUrl("https://h.example.com/a") << "b" << QUrl("https://h.example.com/a/b");
        QTest::newRow("leading separator")
            << QUrl("https://h.example.com/a") << "/b" << QUrl("https://h.example.com/a/b");
        QTest::newRow("both separators")
            << QUrl("https://h.example.com/a/") << "/b" << QUrl("https://h.example.com/a//b");
        QTest::newRow("absolute url unchanged")
            << QUrl("https://h.example.com/a/") << "http://other.example.org/x?y=1#z"
            << QUrl("http://other.example.org/x?y=1#z");
        QTest::newRow("base query cleared, url query and fragment dropped")
            << QUrl("https://h.example.com/launcher/?channel=beta") << "client/package.json?v=2#top"
            << QUrl("https://h.example.com/launcher/client/package.json");
        QTest::newRow("dot segments are kept")
            << QUrl("https://h.example.com/a/") << "../b/./c" << QUrl("https://h.example.com/a/../b/./c");
        QTest::newRow("escaped characters") << QUrl("https://h.example.com/my%20dir/") << "f%C3%BCr%20x.bin"
                                            << QUrl("https://h.example.com/my%20dir/f%C3%BCr%20x.bin");
        QTest::newRow("spaces and non-ASCII")
            << QUrl("https://h.example.com/d/") << QString::fromUtf8("a b/\xC3\xA9.bin")
            << QUrl("https://h.example.com/d/a%20b/%C3%A9.bin");
        // A percent sign not followed by two hex digits is taken literally and encoded as %25.
        QTest::newRow("percent sign in a plain base")
            << QUrl("https://h.example.com/d/") << "100%.bin" << QUrl("https://h.example.com/d/100%25.bin");
        QTest::newRow("network-path reference stays on the base host")
            << QUrl("https://h.example.com/d/") << "//evil.example.com/x"
            << QUrl("https://h.example.com/d//x");
        QTest::newRow("local file") << QUrl::fromLocalFile("/games/vestra/client/") << "data/a.bin"
                                    << QUrl::fromLocalFile("/games/vestra/client/data/a.bin");
        QTest::newRow("port and user kept")
            << QUrl("http://u@h.example.com:8080/x/") << "y" << QUrl("http://u@h.example.com:8080/x/y");
    }
    // The resolver used for the many URLs of a package document gives exactly the URLs of
    // resolveRelativeUrl, whichever of its two paths it takes.
    void resolvesRelativeUrls()
    {
        QFETCH(QUrl, base);
        QFETCH(QString, url);
        QFETCH(QUrl, expected);
        // TolerantMode lets texts with spaces, non-ASCII characters or a stray percent sign parse
        // the way QUrl takes loose input; this result is the reference the fast resolver must
        // match.
        const QUrl Resolved = shared::resolveRelativeUrl(base, QUrl(url, QUrl::TolerantMode));
        QCOMPARE(Resolved, expected);
        // Comparing the string forms as well pins down the printed text, not only QUrl equality.
        QCOMPARE(Resolved.toString(), expected.toString());
        quint64 Key = 0;
        // The resolver takes the raw text and fills Key with the comparison key of the URL it
        // returns.
        const QUrl Fast = shared::TRelativeUrlResolver(base).resolve(url, &Key);
        QCOMPARE(Fast, Resolved);
        // The key that stands in for URL comparisons is the same whichever way the URL was made.
        QCOMPARE(Key, shared::TRelativeUrlResolver::urlKey(expected));
        // Resolving the already absolute expected URL from an unrelated base must give the same
        // key, so a key depends only on the resulting URL, not on the base or on whether the text
        // was relative.
        quint64 AbsoluteKey = 0;
        shared::TRelativeUrlResolver(QUrl("http://elsewhere.example.org/x/"))
            .resolve(expected.toString(QUrl::FullyEncoded), &AbsoluteKey);
        QCOMPARE(AbsoluteKey, Key);
        QCOMPARE(Fast.toString(QUrl::FullyEncoded), Resolved.toString(QUrl::FullyEncoded));
        // For the resolver, a null text gives an empty URL.
        QVERIFY(shared::TRelativeUrlResolver(base).resolve(QString()).isEmpty());
    }

    // Reads a full package object with index 3 and two builds. The os and architecture texts are
    // matched without regard to case. Relative build urls resolve against Base, while the absolute
    // assetsurl is kept as it is. buildFor returns a pointer into builds(), or null when no build
    // has that exact pair.
    void readsThePackageObject()
    {
        const TPackage Package(
            3,
            object(R"({"name":"Vestra Online","directoryname":"client","installautomatically":true,)"
                   R"("logolinktarget":"https://vestra.example.com/news","builds":[)"
                   R"({"os":"Windows","architecture":"X86_64","url":"client/package.json",)"
                   R"("assetsurl":"https://assets.example.com/assets.json"},)"
                   R"({"os":"linux","architecture":"i386","url":"l/package.json"}]})"),
            Base);
        QCOMPARE(Package.index(), 3);
        QVERIFY(!Package.isLauncherPackage());
        QCOMPARE(Package.name(), QStringLiteral("Vestra Online"));
        QCOMPARE(Package.directoryName(), QStringLiteral("client"));
        QVERIFY(Package.installAutomatically());
        QCOMPARE(Package.logoLinkTarget(), QUrl("https://vestra.example.com/news"));
        // A freshly read package is not the default, is not confirmed up to date and has an
        // Unknown local status; these change only through the setters.
        QVERIFY(!Package.isDefault());
        QVERIFY(!Package.isUpToDateConfirmed());
        QCOMPARE(Package.localPackageStatus(), ELocalPackageStatus::Unknown);
        QCOMPARE(Package.builds().size(), std::size_t(2));

        // Names are compared without regard to case.
        const TPackageBuild* pWindows =
            Package.buildFor(EPackagePlatform::Windows, EPackageArchitecture::X86_64);
        QVERIFY(pWindows);
        QCOMPARE(pWindows, Package.builds()[0].get());
        QCOMPARE(pWindows->url(), QUrl("https://www.example.com/launcher/client/package.json"));
        QCOMPARE(pWindows->assetsUrl(), QUrl("https://assets.example.com/assets.json"));
        // A build carries no package configuration until one is set on it.
        QVERIFY(!pWindows->packageConfiguration());
        const TPackageBuild* pLinux = Package.buildFor(EPackagePlatform::Linux, EPackageArchitecture::I386);
        QVERIFY(pLinux);
        QVERIFY(pLinux->assetsUrl().isEmpty());
        QVERIFY(!Package.buildFor(EPackagePlatform::Linux, EPackageArchitecture::X86_64));
        QVERIFY(!Package.buildFor(EPackagePlatform::MacOS, EPackageArchitecture::X86_64));
    }

    // Each key has the wrong JSON type: a number for the name, the string "true" for a bool, and
    // an object where builds expects an array. Each one falls back to its empty or false default
    // instead of being converted. LauncherPackageIndex makes isLauncherPackage true.
    void defaultsForMissingAndMistypedKeys()
    {
        const TPackage Package(
            TPackage::LauncherPackageIndex,
            object(R"({"name":5,"installautomatically":"true","builds":{"os":"windows"}})"), Base);
        QVERIFY(Package.isLauncherPackage());
        QVERIFY(Package.name().isEmpty());
        QVERIFY(Package.directoryName().isEmpty());
        QVERIFY(!Package.installAutomatically());
        QVERIFY(Package.logoLinkTarget().isEmpty());
        QVERIFY(Package.builds().empty());
        // With no builds there is nothing for the running system, and so there is no configuration
        // for it either.
        QVERIFY(!Package.buildForThisPlatform());
        QVERIFY(!Package.packageConfigurationForThisPlatform());
    }

    // A build element that is not an object is a build for no system: it never matches, not even
    // on a system the launcher cannot name.
    void unknownBuildsMatchNothing()
    {
        // The plan9 entry names a known architecture but an unknown os, so it too matches neither
        // query below.
        const TPackage Package(
            0, object(R"({"builds":[7,{"os":"plan9","architecture":"x86_64","url":"p"}]})"), Base);
        QCOMPARE(Package.builds().size(), std::size_t(2));
        QCOMPARE(Package.builds()[0]->platform(), EPackagePlatform::Unknown);
        QCOMPARE(Package.builds()[0]->architecture(), EPackageArchitecture::Unknown);
        QCOMPARE(Package.builds()[0]->url(), Base); // an empty url resolves to the directory
        // Even asking for Unknown explicitly finds nothing, so an unreadable build can never be
        // chosen.
        QVERIFY(!Package.buildFor(EPackagePlatform::Unknown, EPackageArchitecture::Unknown));
        QVERIFY(!Package.buildFor(EPackagePlatform::Unknown, EPackageArchitecture::X86_64));
    }

    // The two builds differ only in the case of the os name, so both match one query; buildFor
    // returns the earlier one.
    void firstOfTwoEqualBuildsWins()
    {
        const TPackage Package(
            0,
            object(R"({"builds":[{"os":"linux","architecture":"x86_64","url":"first.json"},)"
                   R"({"os":"LINUX","architecture":"x86_64","url":"second.json"}]})"),
            Base);
        QCOMPARE(Package.buildFor(EPackagePlatform::Linux, EPackageArchitecture::X86_64)->url(),
                 QUrl("https://www.example.com/launcher/first.json"));
        // buildForThisPlatform can only be compared on a Linux x86_64 machine; elsewhere this
        // check is skipped.
        if (TPackageBuild::runningPlatform() == EPackagePlatform::Linux &&
            TPackageBuild::runningArchitecture() == EPackageArchitecture::X86_64)
            QCOMPARE(Package.buildForThisPlatform(), Package.builds()[0].get());
    }

    // Rows pair a product type and a kernel type, as QSysInfo reports them, with the expected enum
    // value as an int. The three macOS product names map to one value, and both products on a
    // Linux kernel map to another. Names are compared exactly, so capitalised names give the same
    // value as the unlisted freebsd.
    void mapsSystemNames_data()
    {
        QTest::addColumn<QString>("productType");
        QTest::addColumn<QString>("kernelType");
        QTest::addColumn<int>("platform");
        QTest::newRow("windows") << "windows"
                                 << "winnt" << 1;
        QTest::newRow("osx") << "osx"
                             << "darwin" << 2;
        QTest::newRow("darwin") << "darwin"
                                << "darwin" << 2;
        QTest::newRow("macos") << "macos"
                               << "darwin" << 2;
        QTest::newRow("debian") << "debian"
                                << "linux" << 3;
        QTest::newRow("android") << "android"
                                 << "linux" << 3;
        QTest::newRow("case matters") << "Windows"
                                      << "Linux" << 0;
        QTest::newRow("freebsd") << "freebsd"
                                 << "freebsd" << 0;
    }
    void mapsSystemNames()
    {
        QFETCH(QString, productType);
        QFETCH(QString, kernelType);
        QFETCH(int, platform);
        QCOMPARE(int(TPackageBuild::platformFromSystemNames(productType, kernelType)), platform);
    }

    // architectureFromBuildCpu compares exactly, so only lower-case CPU names are known.
    // platformFromText and architectureFromText ignore case but accept only the full names, not
    // short forms or aliases such as win or amd64. The running architecture is the one
    // QSysInfo::buildCpuArchitecture names.
    void mapsNames()
    {
        QCOMPARE(TPackageBuild::architectureFromBuildCpu("x86_64"), EPackageArchitecture::X86_64);
        QCOMPARE(TPackageBuild::architectureFromBuildCpu("i386"), EPackageArchitecture::I386);
        QCOMPARE(TPackageBuild::architectureFromBuildCpu("X86_64"), EPackageArchitecture::Unknown);
        QCOMPARE(TPackageBuild::architectureFromBuildCpu("arm64"), EPackageArchitecture::Unknown);
        QCOMPARE(TPackageBuild::platformFromText("MacOS"), EPackagePlatform::MacOS);
        QCOMPARE(TPackageBuild::platformFromText("WINDOWS"), EPackagePlatform::Windows);
        QCOMPARE(TPackageBuild::platformFromText("win"), EPackagePlatform::Unknown);
        QCOMPARE(TPackageBuild::architectureFromText("I386"), EPackageArchitecture::I386);
        QCOMPARE(TPackageBuild::architectureFromText("amd64"), EPackageArchitecture::Unknown);
        QCOMPARE(TPackageBuild::runningArchitecture(),
                 TPackageBuild::architectureFromBuildCpu(QSysInfo::buildCpuArchitecture()));
    }

    // Setting the status the package already has emits nothing, and a second change to
    // NotInstalled adds nothing, so listeners see one signal per real change. The two flags at the
    // end are checked only through their getters.
    void statusChangeSignalsOnlyRealChanges()
    {
        // An empty object gives a package with no builds; only the status and the flags matter
        // here.
        TPackage Package(0, QJsonObject(), Base);
        QSignalSpy Spy(&Package, &TPackage::localPackageStatusChanged);
        Package.setLocalPackageStatus(ELocalPackageStatus::Unknown);
        QCOMPARE(Spy.count(), 0);
        Package.setLocalPackageStatus(ELocalPackageStatus::NotInstalled);
        Package.setLocalPackageStatus(ELocalPackageStatus::NotInstalled);
        QCOMPARE(Spy.count(), 1);
        Package.setLocalPackageStatus(ELocalPackageStatus::UpToDate);
        QCOMPARE(Spy.count(), 2);
        QCOMPARE(Package.localPackageStatus(), ELocalPackageStatus::UpToDate);
        Package.setUpToDateConfirmed(true);
        Package.setDefault(true);
        QVERIFY(Package.isUpToDateConfirmed() && Package.isDefault());
    }

    // An invalid configuration is kept in the build, but nothing treats it as loaded.
    void onlyValidConfigurationsCountAsLoaded()
    {
        TPackage Package(
            0,
            object(
                R"({"builds":[{"os":"linux","architecture":"x86_64","url":"a"},{"os":"windows","architecture":"x86_64","url":"b"}]})"),
            Base);
        TPackageBuild* pBuild = Package.builds()[0].get();
        // The unparsable document logs a critical message; ignoreMessage keeps that message from
        // failing the test.
        QTest::ignoreMessage(QtCriticalMsg,
                             "JSON package configuration file could not be parsed, using default package.");
        // The reader for the broken document is still stored in the build, but it reports isValid
        // false, so validPackageConfiguration and the per-platform lookup both return null.
        pBuild->setPackageConfiguration(TPackageConfigurationReader("{", QByteArray(), Base, QUrl()));
        QVERIFY(pBuild->packageConfiguration());
        QVERIFY(!pBuild->packageConfiguration()->isValid());
        QVERIFY(!pBuild->validPackageConfiguration());
        QVERIFY(!Package.packageConfigurationForThisPlatform());

        pBuild->setPackageConfiguration(
            TPackageConfigurationReader(R"({"version":"5"})", QByteArray(), Base, QUrl()));
        // A document with only a string version is valid; the version text shows the package
        // version and a question mark for the missing asset version.
        QCOMPARE(pBuild->validPackageConfiguration()->versionText(), QStringLiteral("P5 A?"));
        if (TPackageBuild::runningPlatform() == EPackagePlatform::Linux &&
            TPackageBuild::runningArchitecture() == EPackageArchitecture::X86_64)
            QCOMPARE(Package.packageConfigurationForThisPlatform(), pBuild->validPackageConfiguration());
        // Clearing removes the stored reader entirely, whether it was valid or not.
        pBuild->clearPackageConfiguration();
        QVERIFY(!pBuild->packageConfiguration());
    }
};

// Runs the slots under a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(TestPackage)
#include "tst_package.moc"
