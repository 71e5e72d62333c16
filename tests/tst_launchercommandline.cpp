/*
 * Data-driven Qt tests for the launcher's command-line parser. parsesOptions hands parse() each
 * argument list behind a program name, then checks every flag getter, the patch path and whether a
 * patch was requested. precedence parses in the same way and checks which EReadyAction readyAction
 * returns for the parsed flags, a forced-patch flag and whether the default package is up to date.
 * Each row builds a fresh parser, so no state carries over between rows.
 */
#include "launcher/launchercommandline.h"

#include <QtTest>

using orvik::launcher::TLauncherCommandLine;
using EReadyAction = TLauncherCommandLine::EReadyAction;

// Registered so the enum can serve as a QTest data column and be compared by QTEST in precedence.
Q_DECLARE_METATYPE(EReadyAction)

class TestLauncherCommandLine : public QObject
{
    Q_OBJECT
private slots:
    void parsesOptions_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("firstLaunch");
        QTest::addColumn<bool>("skipSelfUpdate");
        QTest::addColumn<bool>("showUi");
        QTest::addColumn<QString>("patch");
        QTest::addColumn<bool>("patchRequested");
        QTest::newRow("none") << QStringList{} << false << false << false << QString() << false;
        QTest::newRow("short forms") << QStringList{"-l", "-s", "-u"} << true << true << true << QString() << false;
        QTest::newRow("long forms") << QStringList{"--first-launch", "--skip-selfupdate", "--show-ui"} << true
                                    << true << true << QString() << false;
        QTest::newRow("patch") << QStringList{"-p", "C:/Games/Vestra/client.exe"} << false << false << false
                               << "C:/Games/Vestra/client.exe" << true;
        QTest::newRow("patch with equals") << QStringList{"--patch=x/y.exe"} << false << false << false << "x/y.exe"
                                           << true;
        // An empty --patch= value yields no path and no patch request, so an empty value counts
        // the same as giving no option.
        QTest::newRow("empty patch") << QStringList{"--patch="} << false << false << false << QString() << false;
        // A bare --patch at the end of the list, with no value after it, is dropped in the same
        // way.
        QTest::newRow("patch missing value") << QStringList{"--patch"} << false << false << false << QString()
                                             << false;
        // Unknown options and bare words are skipped without error, and a valid -u placed after
        // them still takes effect.
        QTest::newRow("unknown options ignored") << QStringList{"--help", "--bogus", "-x", "word", "-u"} << false
                                                 << false << true << QString() << false;
    }
    void parsesOptions()
    {
        QFETCH(QStringList, arguments);
        TLauncherCommandLine CommandLine;
        // The first element stands in the program-name slot, as argv[0] would, so the rows list
        // only real options.
        CommandLine.parse(QStringList{"VestraLauncher"} + arguments);
        QTEST(CommandLine.isFirstLaunch(), "firstLaunch");
        QTEST(CommandLine.isSkipSelfUpdate(), "skipSelfUpdate");
        QTEST(CommandLine.isShowUi(), "showUi");
        QTEST(CommandLine.patchExecutable(), "patch");
        QTEST(CommandLine.isPatchRequested(), "patchRequested");
    }

    void precedence_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("forcedPatch");
        QTest::addColumn<bool>("defaultUpToDate");
        QTest::addColumn<EReadyAction>("action");
        QTest::newRow("no options, default up to date") << QStringList{} << false << true
                                                        << EReadyAction::StartDefaultPackage;
        QTest::newRow("no options, default not ready") << QStringList{} << false << false
                                                       << EReadyAction::ShowMainWindow;
        QTest::newRow("show-ui keeps the window") << QStringList{"-u"} << false << true
                                                  << EReadyAction::ShowMainWindow;
        // Taken together, the rows prove this order: first launch beats patch, patch beats
        // show-ui, and with none of these the default package starts only when it is up to date.
        QTest::newRow("first-launch wins over patch and show-ui")
            << QStringList{"-l", "-p", "a.exe", "-u"} << true << true << EReadyAction::FirstLaunch;
        QTest::newRow("patch wins over show-ui") << QStringList{"-u", "-p", "a.exe"} << false << true
                                                 << EReadyAction::Patch;
        // forcedPatch alone selects Patch even though no -p was given.
        QTest::newRow("forced patch file without option") << QStringList{} << true << true << EReadyAction::Patch;
        // The empty patch value is not a request, so the choice falls through to starting the
        // default package.
        QTest::newRow("empty patch is no request") << QStringList{"--patch="} << false << true
                                                   << EReadyAction::StartDefaultPackage;
    }
    void precedence()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, forcedPatch);
        QFETCH(bool, defaultUpToDate);
        TLauncherCommandLine CommandLine;
        CommandLine.parse(QStringList{"VestraLauncher"} + arguments);
        QTEST(CommandLine.readyAction(forcedPatch, defaultUpToDate), "action");
    }
};

QTEST_GUILESS_MAIN(TestLauncherCommandLine)
#include "tst_launchercommandline.moc"
