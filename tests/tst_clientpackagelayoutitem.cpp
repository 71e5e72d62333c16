/*
 * Tests TClientPackageLayoutItem, the layout item that shows one package's logo, name, version,
 * action button, default-client checkbox and progress bar. Each item test builds the item inside a
 * shown widget through TItemHost, using a one-package TUiPackageFixture. It then changes the
 * package's local status or feeds progress reports, and checks what the widgets show. Status set
 * on the fixture package reaches the item with no call on the item, so both follow the same
 * package object. The free helpers downloadSpeedText and downloadSpeed, which produce the speed
 * text shown in the bar during a download, are tested here too.
 */
#include "launcher/clientpackagelayoutitem.h"
#include "launcher/engine/downloadrate.h"
#include "launcher/engine/launcherfilesystemhelper.h"
#include "launcher/engine/packageinstallation.h"
#include "launcher/packageprogresstext.h"
#include "shared/widgets/qcontextpushbutton.h"
#include "support/uipackagefixture.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QWidget>
#include <QtConcurrent>
#include <QtTest>

using namespace orvik::launcher;

namespace
{
// An item installed in a widget, as the main window's grid does it.
struct TItemHost
{
    // The fixture holds one package named Vestra, version 2.4.1, with the given variant,
    // generation and status; the defaults give the regular second-generation logo.
    explicit TItemHost(ELocalPackageStatus Status, const QString& Variant = QStringLiteral("regular"),
                       const QString& Generation = QStringLiteral("second"), bool ShowNames = true)
        : Fixture({{QStringLiteral("Vestra"), QStringLiteral("2.4.1"), Variant, Generation, Status}})
    {
        // setLayout hands the item to Host, so the raw pointer stays valid for as long as Host
        // lives.
        pItem = new TClientPackageLayoutItem(Fixture.package(0), ShowNames);
        Host.setLayout(pItem);
        // The host must be shown, because isVisible() is false for every child of a window that
        // was never shown.
        Host.show();
    }
    // Declared before Host, so it is destroyed after the widget and its item, and the item never
    // outlives the package it shows.
    TUiPackageFixture Fixture;
    QWidget Host;
    TClientPackageLayoutItem* pItem;
};
} // namespace

class TestClientPackageLayoutItem : public QObject
{
    Q_OBJECT

private slots:
    // Status is an int cast to ELocalPackageStatus, so the rows depend on 0 to 4 running from
    // unknown to up to date; an empty Action means no icon and no tooltip.
    void showsTheStatus_data()
    {
        QTest::addColumn<int>("Status");
        QTest::addColumn<QString>("Colour");
        QTest::addColumn<QString>("Action");
        QTest::addColumn<bool>("Verify");
        QTest::addColumn<QString>("Logo");
        // Only status 4 gets the plain logo; every other status, unknown included, shows the
        // _disabled file.
        QTest::newRow("unknown") << 0 << "Red"
                                 << "" << false << "VestraLogo_QT_disabled.png";
        QTest::newRow("not installed") << 1 << "Blue"
                                       << "Download" << false << "VestraLogo_QT_disabled.png";
        QTest::newRow("partially installed") << 2 << "Orange"
                                             << "Update" << false << "VestraLogo_QT_disabled.png";
        QTest::newRow("update available") << 3 << "Orange"
                                          << "Update" << false << "VestraLogo_QT_disabled.png";
        QTest::newRow("up to date") << 4 << "Green"
                                    << "Play" << true << "VestraLogo_QT.png";
    }
    void showsTheStatus()
    {
        QFETCH(int, Status);
        QFETCH(QString, Colour);
        QFETCH(QString, Action);
        QFETCH(bool, Verify);
        QFETCH(QString, Logo);
        TItemHost Host{ELocalPackageStatus(Status)};
        shared::QContextPushButton* pButton = Host.pItem->button();
        const QString Style = pButton->styleSheet();
        QVERIFY(Style.contains(":/images/launcher/Button_" + Colour + "_idle.png"));
        QVERIFY(Style.contains(":/images/launcher/Button_" + Colour + "_hover.png"));
        QVERIFY(Style.contains(":/images/launcher/Button_" + Colour + "_pressed.png"));
        QCOMPARE(Style.contains(":/images/launcher/Icon_" + Action + ".png"), !Action.isEmpty());
        // The broader check makes sure a status without an action carries no Icon_ image at all,
        // not just not the expected one.
        QCOMPARE(Style.contains("Icon_"), !Action.isEmpty());
        QCOMPARE(pButton->toolTip(), Action);
        // The button keeps 98x40 whatever its colour or icon.
        QCOMPARE(pButton->size(), QSize(98, 40));
        // The context menu holds exactly one action, Verify, for an up-to-date package and none
        // otherwise.
        QCOMPARE(pButton->contextMenu()->actions().size(), Verify ? 1 : 0);
        QCOMPARE(Host.pItem->logoPath(), ":/images/launcher/" + Logo);
        QVERIFY(QFile::exists(Host.pItem->logoPath()));
        // The default-client box is shown only for status 4.
        QCOMPARE(Host.pItem->defaultClientCheckbox()->isVisible(), Status == 4);
        QVERIFY(pButton->isVisible());
        QVERIFY(!Host.pItem->progressBar()->isVisible());
        QCOMPARE(Host.pItem->logoLabel()->toolTip(), QStringLiteral("Vestra"));
        QCOMPARE(Host.pItem->nameLabel()->text(), QStringLiteral("Vestra"));
        QCOMPARE(Host.pItem->versionLabel()->text(), QStringLiteral("2.4.1"));

        // Every status still reports the click.
        QSignalSpy Clicked(Host.pItem, &TClientPackageLayoutItem::buttonClicked);
        QTest::mouseClick(pButton, Qt::LeftButton);
        QCOMPARE(Clicked.size(), 1);
        // The signal carries the package itself, the same shared_ptr the fixture holds.
        QCOMPARE(Clicked.at(0).at(0).value<std::shared_ptr<TPackage>>(), Host.Fixture.package(0));
    }

    // The generation takes precedence over the variant: first generation gives Classic even for a
    // preview. An unknown generation and variant fall back to QT, like regular.
    void logoFollowsGenerationAndVariant_data()
    {
        QTest::addColumn<QString>("Generation");
        QTest::addColumn<QString>("Variant");
        QTest::addColumn<QString>("Word");
        QTest::newRow("first generation") << "first"
                                          << "preview"
                                          << "Classic";
        QTest::newRow("preview") << "second"
                                 << "preview"
                                 << "Preview";
        QTest::newRow("beta") << "second"
                              << "beta"
                              << "Beta";
        QTest::newRow("test") << "second"
                              << "test"
                              << "Test";
        QTest::newRow("regular") << "second"
                                 << "regular"
                                 << "QT";
        QTest::newRow("unknown") << ""
                                 << "odd"
                                 << "QT";
    }
    void logoFollowsGenerationAndVariant()
    {
        QFETCH(QString, Generation);
        QFETCH(QString, Variant);
        QFETCH(QString, Word);
        TItemHost Host{ELocalPackageStatus::UpToDate, Variant, Generation};
        QCOMPARE(Host.pItem->logoPath(), ":/images/launcher/VestraLogo_" + Word + ".png");
        QVERIFY(QFile::exists(Host.pItem->logoPath()));
        // The status change alone must switch the item to the _disabled file of the same word;
        // both files have to exist in the resources.
        Host.Fixture.package(0)->setLocalPackageStatus(ELocalPackageStatus::NotInstalled);
        QCOMPARE(Host.pItem->logoPath(), ":/images/launcher/VestraLogo_" + Word + "_disabled.png");
        QVERIFY(QFile::exists(Host.pItem->logoPath()));
    }

    void verifyIsOfferedOnlyForAnInstalledPackage()
    {
        TItemHost Host{ELocalPackageStatus::UpToDate};
        QSignalSpy Verify(Host.pItem, &TClientPackageLayoutItem::verifyButtonClicked);
        shared::QContextPushButton* pButton = Host.pItem->button();
        // A mouse context-menu event at (5, 5) in button coordinates, with the matching global
        // position, as a right click would produce.
        QContextMenuEvent Event(QContextMenuEvent::Mouse, QPoint(5, 5), pButton->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(pButton, &Event);
        // The menu may show only after the event loop runs, so the check polls for up to 5 s.
        QTRY_VERIFY_WITH_TIMEOUT(pButton->contextMenu()->isVisible(), 5000);
        QCOMPARE(pButton->contextMenu()->actions().at(0)->text(), QStringLiteral("Verify"));
        // trigger() fires the action directly, with no click on the popup.
        pButton->contextMenu()->actions().at(0)->trigger();
        QCOMPARE(Verify.size(), 1);
        // Closing the menu lets the second event start from a hidden menu.
        pButton->contextMenu()->hide();

        // Download and Update have no menu.
        Host.Fixture.package(0)->setLocalPackageStatus(ELocalPackageStatus::UpdateAvailable);
        // With no action left in the menu, the same event shows nothing and emits no second verify
        // signal.
        QApplication::sendEvent(pButton, &Event);
        QVERIFY(!pButton->contextMenu()->isVisible());
        QCOMPARE(Verify.size(), 1);
    }

    void statusChangeRefreshesTheItem()
    {
        TItemHost Host{ELocalPackageStatus::UpToDate};
        QCheckBox* pBox = Host.pItem->defaultClientCheckbox();
        QVERIFY(pBox->isVisible());
        // Taken while the box is visible, to compare after the box is hidden.
        const QSize PanelSize = Host.pItem->panel()->sizeHint();
        Host.Fixture.package(0)->setLocalPackageStatus(ELocalPackageStatus::UpdateAvailable);
        QVERIFY(Host.pItem->logoPath().endsWith("VestraLogo_QT_disabled.png"));
        QVERIFY(Host.pItem->button()->styleSheet().contains("Button_Orange_idle.png"));
        QCOMPARE(Host.pItem->button()->toolTip(), QStringLiteral("Update"));
        QVERIFY(!pBox->isVisible());
        // The hidden box keeps its space, so the panel does not jump.
        QCOMPARE(Host.pItem->panel()->sizeHint(), PanelSize);
    }

    // The box starts unchecked, so setting false emits nothing and a click emits true. A move to
    // PartiallyChecked emits nothing, while the later move to unchecked emits false as the
    // signal's second argument.
    void defaultBoxReportsOnlyRealChanges()
    {
        TItemHost Host{ELocalPackageStatus::UpToDate};
        QSignalSpy Changed(Host.pItem, &TClientPackageLayoutItem::defaultChanged);
        Host.pItem->setDefaultClientChecked(false);
        QCOMPARE(Changed.size(), 0);
        Host.pItem->defaultClientCheckbox()->click();
        QCOMPARE(Changed.size(), 1);
        QCOMPARE(Changed.at(0).at(1).toBool(), true);
        Host.pItem->defaultClientCheckbox()->setCheckState(Qt::PartiallyChecked);
        QCOMPARE(Changed.size(), 1);
        Host.pItem->setDefaultClientChecked(false);
        QCOMPARE(Changed.size(), 2);
        QCOMPARE(Changed.at(1).at(1).toBool(), false);
    }

    // Rates up to 1024 stay in B/s, and each unit starts just above a power of 1024. Yet the shown
    // number is divided by 1000 with one decimal: 1025 gives 1.025 and shows 1.0 KB/s, and 2^20 =
    // 1048576 stays in KB as 1048.6. The largest quint64 still formats without wrapping.
    void speedTexts_data()
    {
        QTest::addColumn<quint64>("Speed");
        QTest::addColumn<QString>("Text");
        QTest::newRow("zero") << quint64(0) << "0 B/s";
        QTest::newRow("1024") << quint64(1024) << "1024 B/s";
        QTest::newRow("1025") << quint64(1025) << "1.0 KB/s";
        QTest::newRow("2^20") << quint64(1048576) << "1048.6 KB/s";
        QTest::newRow("1.5 million") << quint64(1500000) << "1.5 MB/s";
        QTest::newRow("2^30") << quint64(1073741824) << "1073.7 MB/s";
        QTest::newRow("above 2^30") << quint64(2500000000ULL) << "2.5 GB/s";
        QTest::newRow("near 2^64") << quint64(18446744073709551615ULL) << "18446744073.7 GB/s";
    }
    void speedTexts()
    {
        QFETCH(quint64, Speed);
        QFETCH(QString, Text);
        QCOMPARE(downloadSpeedText(Speed), Text);
    }

    // An empty rate must report 0; after samples of 150000 and 150001 the expected speed is
    // 1500000.
    void speedFromTheDownloadRate()
    {
        TDownloadRate Rate;
        QCOMPARE(downloadSpeed(Rate), quint64(0));
        Rate.addSample(150000);
        Rate.addSample(150001);
        QCOMPARE(downloadSpeed(Rate), quint64(1500000));
    }

    // What the bar and the version label show for each kind of report.
    void progressTexts_data()
    {
        // Bar is the value out of 10000, rounded: 1 of 3 gives 3333 and 2 of 3 gives 6667. Label
        // replaces the version with done/total divided by 10^6, so 250000000 of 1000000000 shows
        // 250.0/1000.0 MB and small counts show 0.0/0.0 MB.
        QTest::addColumn<QString>("Kind");
        QTest::addColumn<QList<qint64>>("Values");
        QTest::addColumn<int>("Bar");
        QTest::addColumn<QString>("BarText");
        QTest::addColumn<QString>("Label");
        using L = QList<qint64>;
        QTest::newRow("verifying") << "verify" << L{250000000, 1000000000} << 2500 << "Verifying..."
                                   << "250.0/1000.0 MB";
        QTest::newRow("scanning") << "scan" << L{1, 3} << 3333 << "Scanning..."
                                  << "0.0/0.0 MB";
        QTest::newRow("writing") << "write" << L{2, 3} << 6667 << "Writing..."
                                 << "0.0/0.0 MB";
        // While downloading, the bar and label follow the first pair, 1500000 of 6000000 = 2500,
        // and the bar text is the fifth value as a speed.
        QTest::newRow("downloading") << "download" << L{1500000, 6000000, 0, 9000000, 1500000} << 2500
                                     << "1.5 MB/s"
                                     << "1.5/6.0 MB";
        // Once the first two values are equal, the bar and label switch to the third and fourth,
        // 4500000 of 9000000 = 5000, and the text becomes Writing...
        QTest::newRow("all downloaded, writing")
            << "download" << L{6000000, 6000000, 4500000, 9000000, 1500000} << 5000 << "Writing..."
            << "4.5/9.0 MB";
        // All zeros counts as fully downloaded, and a zero total leaves the bar at 0.
        QTest::newRow("nothing to download") << "download" << L{0, 0, 0, 0, 0} << 0 << "Writing..."
                                             << "0.0/0.0 MB";
    }
    void progressTexts()
    {
        QFETCH(QString, Kind);
        QFETCH(QList<qint64>, Values);
        QFETCH(int, Bar);
        QFETCH(QString, BarText);
        QFETCH(QString, Label);
        TItemHost Host{ELocalPackageStatus::NotInstalled};
        // Any kind other than scan or write is reported as verifying.
        if (Kind == "download")
            Host.pItem->showDownloadProgress(Values[0], Values[1], Values[2], Values[3], quint64(Values[4]));
        else
            Host.pItem->showWorkProgress(Kind == "scan"    ? TClientPackageLayoutItem::EWorkStage::Scanning
                                         : Kind == "write" ? TClientPackageLayoutItem::EWorkStage::Writing
                                                           : TClientPackageLayoutItem::EWorkStage::Verifying,
                                         Values[0], Values[1]);
        // A fixed maximum of 10000 gives the bar steps of a hundredth of a percent.
        QCOMPARE(Host.pItem->progressBar()->maximum(), 10000);
        QCOMPARE(Host.pItem->progressBar()->value(), Bar);
        QCOMPARE(Host.pItem->progressBar()->text(), BarText);
        QCOMPARE(Host.pItem->versionLabel()->text(), Label);
    }

    void zeroTotalKeepsTheBar()
    {
        TItemHost Host{ELocalPackageStatus::NotInstalled};
        Host.pItem->showWorkProgress(TClientPackageLayoutItem::EWorkStage::Verifying, 1, 4);
        // A zero total leaves the bar at the 2500 from the 1-of-4 report, while the label still
        // shows the new counts.
        Host.pItem->showWorkProgress(TClientPackageLayoutItem::EWorkStage::Verifying, 5, 0);
        QCOMPARE(Host.pItem->progressBar()->value(), 2500);
        QCOMPARE(Host.pItem->versionLabel()->text(), QStringLiteral("0.0/0.0 MB"));
    }

    // A real installation: the bar replaces the button, worker-thread reports arrive queued, and
    // the end of the run brings the button back.
    void followsAnInstallation()
    {
        // The installation is built on the fixture's package and a filesystem helper rooted in a
        // temporary directory.
        TItemHost Host{ELocalPackageStatus::NotInstalled};
        QTemporaryDir AppDir;
        auto pHelper = std::make_shared<TLauncherFilesystemHelper>(AppDir.path());
        TPackageInstallation Installation(Host.Fixture.package(0), pHelper);
        Host.pItem->onInstallationOrUpdateStarted(Installation);
        QVERIFY(Host.pItem->progressBar()->isVisible());
        QVERIFY(!Host.pItem->button()->isVisible());
        // Starting swaps the button for the bar, which shows no text until a report arrives.
        QCOMPARE(Host.pItem->progressBar()->text(), QString());

        // The signal is emitted on a pool thread; waitForFinished only ensures it was sent. The
        // item receives it through the event loop, which the polling comparison runs.
        QtConcurrent::run([&Installation] { emit Installation.verificationProgress(250000000, 1000000000); })
            .waitForFinished();
        QTRY_COMPARE_WITH_TIMEOUT(Host.pItem->progressBar()->value(), 2500, 5000);
        QCOMPARE(Host.pItem->progressBar()->text(), QStringLiteral("Verifying..."));
        QCOMPARE(Host.pItem->versionLabel()->text(), QStringLiteral("250.0/1000.0 MB"));

        // The status is set first, so the button restored on finish is already green.
        Host.Fixture.package(0)->setLocalPackageStatus(ELocalPackageStatus::UpToDate);
        Host.pItem->onInstallationOrUpdateFinished(Installation);
        QVERIFY(!Host.pItem->progressBar()->isVisible());
        QVERIFY(Host.pItem->button()->isVisible());
        QCOMPARE(Host.pItem->progressBar()->value(), 0);
        QCOMPARE(Host.pItem->versionLabel()->text(), QStringLiteral("2.4.1"));
        QVERIFY(Host.pItem->button()->styleSheet().contains("Button_Green_idle.png"));
    }
};

// QTEST_MAIN provides the application object the widgets need, unlike the guiless main of the
// other tests.
QTEST_MAIN(TestClientPackageLayoutItem)
#include "tst_clientpackagelayoutitem.moc"
