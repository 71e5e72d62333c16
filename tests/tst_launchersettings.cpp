/*
 * Checks how TLauncherSettings turns an INI file into typed fields and how
 * TLauncherFilesystemHelper picks that file and derives paths from it. fieldsOf maps every getter
 * to its INI key, defaults gives what a file setting nothing yields, and SectionOfKey names the
 * one section each key is read from. compareFields then checks any expected subset against the
 * actual map. Data-driven rows each write a one-key INI file into a fresh temporary directory, so
 * every conversion is checked with all other fields at their defaults. The remaining tests cover
 * the compiled-in resource, fallback when no outside file exists, the packages directory,
 * directory creation on write and reading the account group JSON file.
 */
#include "launcher/engine/launcherfilesystemhelper.h"
#include "launcher/engine/launchersettings.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

using orvik::launcher::TLauncherFilesystemHelper;
using orvik::launcher::TLauncherSettings;

namespace
{

void put(const QString& Path, const QByteArray& Data)
{
    // No parent directories are created, so callers write only directly into an existing temporary
    // directory.
    QFile File(Path);
    QVERIFY(File.open(QIODevice::WriteOnly));
    File.write(Data);
}

// Every field as a variant, keyed by its INI key, so one table can check them all.
QVariantMap fieldsOf(const TLauncherSettings& Settings)
{
    // The keys must match those of defaults() and SectionOfKey exactly: compareFields looks values
    // up by key, and an absent key gives an invalid QVariant that compares unequal.
    return {
        {"launcherConfiguration", Settings.mainConfigurationUrl()},
        {"cdnDiagnosticsTrace", Settings.cdnDiagnosticsTraceUrl()},
        {"appendNocacheToPackageUrls", Settings.appendNocacheToPackageUrls()},
        {"packages", Settings.packagesDirectory()},
        {"settingsTarget", Settings.settingsTarget()},
        {"packageFile", Settings.packageFile()},
        {"partialPackageFile", Settings.partialPackageFile()},
        {"assetFile", Settings.assetFile()},
        {"accountGroupFile", Settings.accountGroupFile()},
        {"waitNotificationTimeout", Settings.waitNotificationTimeout()},
        {"downloadErrorTimeout", Settings.downloadErrorTimeout()},
        {"clientStartTimeout", Settings.clientStartTimeout()},
        {"fastScan", Settings.fastScan()},
        {"skipVerification", Settings.skipVerification()},
        {"chunkVerification", Settings.chunkVerification()},
        {"maxCachedChunks", Settings.maxCachedChunks()},
        {"maxConcurrentDownloads", Settings.maxConcurrentDownloads()},
    };
}

// What a file that sets nothing yields.
QVariantMap defaults()
{
    // These are not the compiled-in values: here the time-outs are 0, while the compiled-in file
    // sets 500, 10000 and 30000, and invalid values fall back to the latter.
    return {
        {"launcherConfiguration", QUrl()},
        {"cdnDiagnosticsTrace", QUrl()},
        {"appendNocacheToPackageUrls", false},
        {"packages", QString()},
        {"settingsTarget", QString()},
        {"packageFile", QString()},
        {"partialPackageFile", QString()},
        {"assetFile", QString()},
        {"accountGroupFile", QString()},
        {"waitNotificationTimeout", 0},
        {"downloadErrorTimeout", 0},
        {"clientStartTimeout", 0},
        {"fastScan", true},
        {"skipVerification", true},
        {"chunkVerification", false},
        {"maxCachedChunks", 100},
        {"maxConcurrentDownloads", 10},
    };
}

// A key placed in any other section is not read, so each valueConversions row must write its key
// under the section listed here; note chunkVerification lives in DEBUG, not OPTIONS.
const QMap<QString, QString> SectionOfKey = {{"launcherConfiguration", "URLS"},
                                             {"cdnDiagnosticsTrace", "URLS"},
                                             {"appendNocacheToPackageUrls", "URLS"},
                                             {"packages", "DIRECTORIES"},
                                             {"settingsTarget", "DIRECTORIES"},
                                             {"packageFile", "FILES"},
                                             {"partialPackageFile", "FILES"},
                                             {"assetFile", "FILES"},
                                             {"accountGroupFile", "FILES"},
                                             {"waitNotificationTimeout", "TIMING"},
                                             {"downloadErrorTimeout", "TIMING"},
                                             {"clientStartTimeout", "TIMING"},
                                             {"fastScan", "OPTIONS"},
                                             {"skipVerification", "OPTIONS"},
                                             {"chunkVerification", "DEBUG"},
                                             {"maxCachedChunks", "OPTIONS"},
                                             {"maxConcurrentDownloads", "OPTIONS"}};

void compareFields(const QVariantMap& Actual, const QVariantMap& Expected)
{
    // Only keys present in Expected are checked, so a test can drop a key it checks another way;
    // the message names the key with both values as text.
    for (auto It = Expected.cbegin(); It != Expected.cend(); ++It)
        QVERIFY2(Actual.value(It.key()) == It.value(),
                 qPrintable(QStringLiteral("%1: %2 instead of %3")
                                .arg(It.key(), Actual.value(It.key()).toString(), It.value().toString())));
}

} // namespace

class TestLauncherSettings : public QObject
{
    Q_OBJECT

private slots:
    void compiledInFile()
    {
        // The ":/" prefix opens a Qt resource compiled into the binary, so this test needs no file
        // on disk.
        const TLauncherSettings Settings(QStringLiteral(":/settings/launchersettings.ini"));
        QVariantMap Expected = defaults();
        Expected["appendNocacheToPackageUrls"] = false;
        Expected["packages"] = "packages";
        Expected["settingsTarget"] = "VestraOnlineClient_Data/Data/Settings";
        Expected["packageFile"] = "package.json";
        Expected["partialPackageFile"] = "partial-package.json";
        Expected["assetFile"] = "assets.json";
        Expected["accountGroupFile"] = "accountgroup.json";
        Expected["waitNotificationTimeout"] = 500;
        Expected["downloadErrorTimeout"] = 10000;
        Expected["clientStartTimeout"] = 30000;
        // The URL is checked below by scheme, path and a non-empty host rather than by full value,
        // so the test does not depend on the host.
        Expected.remove("launcherConfiguration");
        compareFields(fieldsOf(Settings), Expected);
        QCOMPARE(Settings.mainConfigurationUrl().scheme(), QStringLiteral("https"));
        QCOMPARE(Settings.mainConfigurationUrl().path(), QStringLiteral("/launcher/qlnmetadata.json"));
        QVERIFY(!Settings.mainConfigurationUrl().host().isEmpty());
    }

    void missingFileGivesDefaults()
    {
        QTemporaryDir Dir;
        compareFields(fieldsOf(TLauncherSettings(Dir.filePath(QStringLiteral("absent.ini")))), defaults());
        // Reading an absent file must not create it or anything else; QDir::Hidden makes hidden
        // entries count too.
        QVERIFY(QDir(Dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    }

    // Each key in a file of its own: conversions are Qt's, every other field keeps its default.
    void valueConversions_data()
    {
        // Each row names a key, the raw bytes written after "=" and the value its getter must
        // return.
        QTest::addColumn<QString>("key");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QVariant>("expected");
        QTest::newRow("url") << "launcherConfiguration"
                             << QByteArray("https://cdn.example.net/launcher/qlnmetadata.json")
                             << QVariant(QUrl("https://cdn.example.net/launcher/qlnmetadata.json"));
        QTest::newRow("url with query") << "cdnDiagnosticsTrace" << QByteArray("https://x.example/trace?a=1")
                                        << QVariant(QUrl("https://x.example/trace?a=1"));
        QTest::newRow("url empty") << "launcherConfiguration" << QByteArray("") << QVariant(QUrl());
        QTest::newRow("bool true") << "appendNocacheToPackageUrls" << QByteArray("true") << QVariant(true);
        QTest::newRow("bool TRUE") << "chunkVerification" << QByteArray("TRUE") << QVariant(true);
        QTest::newRow("bool 1") << "chunkVerification" << QByteArray("1") << QVariant(true);
        QTest::newRow("bool anything else") << "chunkVerification" << QByteArray("yes") << QVariant(true);
        QTest::newRow("bool False") << "fastScan" << QByteArray("False") << QVariant(false);
        QTest::newRow("bool 0") << "skipVerification" << QByteArray("0") << QVariant(false);
        QTest::newRow("bool empty") << "skipVerification" << QByteArray("") << QVariant(false);
        QTest::newRow("int") << "downloadErrorTimeout" << QByteArray("2500") << QVariant(2500);
        // Values the launcher cannot work with fall back to the compiled-in ones.
        QTest::newRow("int negative") << "maxCachedChunks" << QByteArray("-5") << QVariant(100);
        // 0 is kept for maxCachedChunks but replaced for maxConcurrentDownloads, which needs at
        // least one slot, as the "one slot" row shows.
        QTest::newRow("no chunk cache") << "maxCachedChunks" << QByteArray("0") << QVariant(0);
        QTest::newRow("int not a number") << "maxConcurrentDownloads" << QByteArray("ten") << QVariant(10);
        QTest::newRow("no download slot") << "maxConcurrentDownloads" << QByteArray("0") << QVariant(10);
        QTest::newRow("negative slots") << "maxConcurrentDownloads" << QByteArray("-2") << QVariant(10);
        QTest::newRow("one slot") << "maxConcurrentDownloads" << QByteArray("1") << QVariant(1);
        // 2147483647 parses as a valid int yet is replaced, so there is an upper bound as well as
        // a lower one.
        QTest::newRow("slots beyond reason")
            << "maxConcurrentDownloads" << QByteArray("2147483647") << QVariant(10);
        // Worked case: "-1" is replaced by 10000, the compiled-in value, not by 0 from defaults(),
        // so an invalid value and an unset key end up differently.
        QTest::newRow("negative time-out") << "downloadErrorTimeout" << QByteArray("-1") << QVariant(10000);
        QTest::newRow("negative start time-out")
            << "clientStartTimeout" << QByteArray("-30") << QVariant(30000);
        // An empty value converts to 0 and is kept, whereas "-30" for the same key becomes 30000,
        // so 0 is not treated as invalid here.
        QTest::newRow("int empty") << "clientStartTimeout" << QByteArray("") << QVariant(0);
        QTest::newRow("directory") << "packages" << QByteArray("games/clients") << QVariant("games/clients");
        // The bytes hold a two-byte UTF-8 character, so the value must be decoded as UTF-8 rather
        // than Latin-1.
        QTest::newRow("utf-8 directory") << "settingsTarget" << QByteArray("Spiel\xc3\xa4nde/Settings")
                                         << QVariant(QString::fromUtf8("Spiel\xc3\xa4nde/Settings"));
    }
    void valueConversions()
    {
        QFETCH(QString, key);
        QFETCH(QByteArray, value);
        QFETCH(QVariant, expected);
        QTemporaryDir Dir;
        const QString Path = Dir.filePath(QStringLiteral("launchersettings.ini"));
        // For the "int" row this writes "[TIMING]\ndownloadErrorTimeout=2500\n".
        put(Path, "[" + SectionOfKey.value(key).toUtf8() + "]\n" + key.toUtf8() + "=" + value + "\n");
        QVariantMap Expected = defaults();
        Expected[key] = expected;
        compareFields(fieldsOf(TLauncherSettings(Path)), Expected);
    }

    // The key must be read from its own section only.
    void keysInTheWrongSectionAreIgnored()
    {
        QTemporaryDir Dir;
        const QString Path = Dir.filePath(QStringLiteral("s.ini"));
        // Every key sits under a section that is not its own, e.g. chunkVerification under OPTIONS
        // instead of DEBUG, so all fields must keep their defaults.
        put(Path, "[URLS]\nfastScan=false\nmaxConcurrentDownloads=3\n[OPTIONS]\nchunkVerification=true\n");
        compareFields(fieldsOf(TLauncherSettings(Path)), defaults());
    }

    // An outside file replaces the compiled-in one as a whole: nothing falls back to it.
    void helperReadsTheOutsideFileOnly()
    {
        QTemporaryDir Dir;
        const QString Ini = Dir.filePath(QStringLiteral("launchersettings.ini"));
        const QByteArray Content("[OPTIONS]\nfastScan=false\n");
        put(Ini, Content);
        // With a launchersettings.ini in the directory the helper reads it; accountGroupFileName
        // is empty because this file sets no accountGroupFile, showing no key is taken from the
        // compiled-in file.
        const TLauncherFilesystemHelper Helper(Dir.path());
        QVariantMap Expected = defaults();
        Expected["fastScan"] = false;
        compareFields(fieldsOf(*Helper.launcherSettings()), Expected);
        QCOMPARE(Helper.accountGroupFileName(), QString());

        // The outside file is only read: its bytes are unchanged and nothing else appears in the
        // directory.
        QFile File(Ini);
        QVERIFY(File.open(QIODevice::ReadOnly));
        QCOMPARE(File.readAll(), Content);
        QCOMPARE(QDir(Dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{"launchersettings.ini"});
    }

    void helperFallsBackToTheCompiledInFile()
    {
        QTemporaryDir Dir;
        TLauncherFilesystemHelper Helper(Dir.path());
        const auto pSettings = Helper.launcherSettings();
        // Dir has no launchersettings.ini, so these values come from the compiled-in resource.
        QCOMPARE(pSettings->downloadErrorTimeout(), 10000);
        QCOMPARE(pSettings->clientStartTimeout(), 30000);
        QCOMPARE(pSettings->maxConcurrentDownloads(), 10);
        QCOMPARE(pSettings->maxCachedChunks(), 100);
        QVERIFY(pSettings->skipVerification());
        QCOMPARE(Helper.accountGroupFileName(), QStringLiteral("accountgroup.json"));
        // The target path joins settingsTarget and accountGroupFile as a relative path, while the
        // file path lies in the application directory; both use native separators.
        QCOMPARE(Helper.accountGroupTargetPath(),
                 QDir::toNativeSeparators(
                     QStringLiteral("VestraOnlineClient_Data/Data/Settings/accountgroup.json")));
        QCOMPARE(Helper.accountGroupFilePath(),
                 QDir::toNativeSeparators(Dir.filePath(QStringLiteral("accountgroup.json"))));
    }

    void defaultConstructorUsesTheExecutablesDirectory()
    {
        // Without an argument the helper takes the executable's directory and still yields a
        // settings object.
        const TLauncherFilesystemHelper Helper;
        QCOMPARE(Helper.applicationDirectory(), QCoreApplication::applicationDirPath());
        QVERIFY(Helper.launcherSettings());
    }

    void packagesDirectory_data()
    {
        QTest::addColumn<QByteArray>("setting");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << QByteArray("packages") << "packages";
        QTest::newRow("nested") << QByteArray("games/packages") << "games/packages";
        // The climbing "../" parts are dropped, so the result stays inside the application
        // directory as Dir/packages.
        QTest::newRow("climbing out") << QByteArray("../../packages") << "packages";
    }
    void packagesDirectory()
    {
        QFETCH(QByteArray, setting);
        QFETCH(QString, expected);
        QTemporaryDir Dir;
        put(Dir.filePath(QStringLiteral("launchersettings.ini")),
            "[DIRECTORIES]\npackages=" + setting + "\n");
        const TLauncherFilesystemHelper Helper(Dir.path());
        const QString Packages = Helper.packagesDirectory();
        QCOMPARE(Packages, Dir.filePath(expected));
        // The directory is created by packagesDirectory, and a second call returns the same path.
        QVERIFY(QFileInfo(Packages).isDir());
        QCOMPARE(Helper.packagesDirectory(), Packages);
    }

    void writeFileCreatingDirectories()
    {
        QTemporaryDir Dir;
        const TLauncherFilesystemHelper Helper(Dir.path());
        const QString Path = Dir.filePath(QStringLiteral("a/b/c/launchermetadata.json"));
        // a/b/c does not exist yet and must be created before the file is written.
        Helper.writeFileCreatingDirectories(Path, "{}");
        QFile File(Path);
        QVERIFY(File.open(QIODevice::ReadOnly));
        QCOMPARE(File.readAll(), QByteArray("{}"));
        // "blocker" is a regular file, so no directory of that name can be created beneath it and
        // the write must throw std::runtime_error.
        put(Dir.filePath(QStringLiteral("blocker")), "x");
        QVERIFY_EXCEPTION_THROWN(
            Helper.writeFileCreatingDirectories(Dir.filePath(QStringLiteral("blocker/x.json")), "{}"),
            std::runtime_error);
    }

    void readAccountGroupFile_data()
    {
        // Kind 2 puts a directory where the file should be, which counts as existing but cannot be
        // opened as a file.
        QTest::addColumn<int>("kind"); // 0 missing, 1 file, 2 a directory in its place
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("warning");
        QTest::addColumn<QByteArray>("expected");
        // A missing file gives this fixed object, not an empty one; an object in the file is
        // returned as written.
        QTest::newRow("missing") << 0 << QByteArray() << "" << QByteArray("{\"blub\":\"bla\"}");
        QTest::newRow("object") << 1 << QByteArray("{\"Key\": \"group-7\"}") << ""
                                << QByteArray("{\"Key\":\"group-7\"}");
        // Content that is not a JSON object logs a warning and gives {}; only the unopenable case
        // yields {"error": path}.
        QTest::newRow("array") << 1 << QByteArray("[]")
                               << "^JSON file does not contain a valid JSON object\\.$" << QByteArray("{}");
        QTest::newRow("not json") << 1 << QByteArray("{") << "^JSON parse error: \"" << QByteArray("{}");
        QTest::newRow("empty file") << 1 << QByteArray() << "^JSON parse error: \"" << QByteArray("{}");
        QTest::newRow("cannot be opened")
            << 2 << QByteArray() << "^Failed to open file: \"" << QByteArray("error");
    }
    void readAccountGroupFile()
    {
        QFETCH(int, kind);
        QFETCH(QByteArray, content);
        QFETCH(QString, warning);
        QFETCH(QByteArray, expected);
        QTemporaryDir Dir;
        const QString Path = Dir.filePath(QStringLiteral("accountgroup.json"));
        if (kind == 1)
            put(Path, content);
        if (kind == 2)
            QDir(Dir.path()).mkdir(QStringLiteral("accountgroup.json"));
        TLauncherFilesystemHelper Helper(Dir.path());
        QCOMPARE(Helper.accountGroupFileExists(), kind != 0);
        if (!warning.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(warning));
        const QJsonObject Object = Helper.readAccountGroupFile();
        // Compact serialisation drops the spaces of the input, e.g. {"Key": "group-7"} becomes
        // {"Key":"group-7"}.
        if (expected == "error")
            QCOMPARE(Object, QJsonObject({{"error", Path}}));
        else
            QCOMPARE(QJsonDocument(Object).toJson(QJsonDocument::Compact), expected);
    }
};

QTEST_GUILESS_MAIN(TestLauncherSettings)
#include "tst_launchersettings.moc"
