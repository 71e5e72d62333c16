/*
 * Tests the launcher main window: its frame, the four-per-row grid of package items, the message
 * shown when there are no packages, the rule that at most one default box is ticked, forwarding of
 * item signals, the texts of the failure dialogs, the download-failed dialog that fills in CDN
 * trace diagnostics from a test server, the about box with and without a translation, and window
 * dragging. TWindowFixture builds packages, a pool, a trace object and a shown window in that
 * order. Test servers hold paths so that dialogs can be checked before and after the trace answer
 * arrives.
 */
#include "launcher/clientpackagelayoutitem.h"
#include "launcher/engine/cloudflarecdntrace.h"
#include "launcher/engine/launcherfilesystemhelper.h"
#include "launcher/engine/packageconfigurationreader.h"
#include "launcher/engine/packageinstallation.h"
#include "launcher/launchermainwindow.h"
#include "shared/downloadpool.h"
#include "shared/qnetworkaccessmanagerwrapper.h"
#include "shared/widgets/qcontextpushbutton.h"
#include "support/testhttpserver.h"
#include "support/uipackagefixture.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QMenu>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>

using namespace orvik::launcher;

namespace
{
std::shared_ptr<shared::TDownloadPool> makePool()
{
    return std::make_shared<shared::TDownloadPool>(
        6, std::make_shared<shared::QNetworkAccessManagerWrapper>(std::make_shared<QNetworkAccessManager>()));
}

// Window is a value member declared last, so it is built after the packages, pool and trace it
// takes and destroyed before them.
struct TWindowFixture
{
    // An empty TraceUrl is the no-trace-address case used by downloadFailedWithoutTraceAddress.
    explicit TWindowFixture(const std::vector<TUiPackageFixture::TPackageSetup>& Setups,
                            const QUrl& TraceUrl = QUrl())
        : Packages(Setups), pPool(makePool()), pTrace(std::make_shared<TCloudflareCdnTrace>(TraceUrl, pPool)),
          Window(Packages.packages(), nullptr, true, pPool, pTrace, Packages.configuration())
    {
        Window.show();
    }
    TUiPackageFixture Packages;
    std::shared_ptr<shared::TDownloadPool> pPool;
    std::shared_ptr<TCloudflareCdnTrace> pTrace;
    TLauncherMainWindow Window;
};

// Marks every package up to date; with the default of -1 no index matches, so no package is the
// default.
std::vector<TUiPackageFixture::TPackageSetup> installed(int Count, int Default = -1)
{
    std::vector<TUiPackageFixture::TPackageSetup> Setups = TUiPackageFixture::numbered(Count);
    for (int Index = 0; Index < Count; ++Index)
    {
        Setups[size_t(Index)].m_Status = ELocalPackageStatus::UpToDate;
        Setups[size_t(Index)].m_Default = Index == Default;
    }
    return Setups;
}

// Returns (column, row), so the expected points read x as column; (-1,-1) means the item is not in
// a grid layout.
QPoint gridPosition(TClientPackageLayoutItem* pItem)
{
    auto* pGrid = qobject_cast<QGridLayout*>(pItem->parent());
    if (!pGrid)
        return QPoint(-1, -1);
    int Row = 0, Column = 0, RowSpan = 0, ColumnSpan = 0;
    pGrid->getItemPosition(pGrid->indexOf(pItem), &Row, &Column, &RowSpan, &ColumnSpan);
    return QPoint(Column, Row);
}

// The full download-failed text for Package 0 with the given diagnostics line at its end.
QString downloadFailedText(const QString& Diagnostics)
{
    return "The installation of Package 0 failed.\n\nNot all files necessary could be downloaded. Please try "
           "again later.\n\nDiagnostic information: " +
           Diagnostics;
}
} // namespace

class TestLauncherMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void windowFrame()
    {
        TWindowFixture Fixture(installed(1));
        QCOMPARE(Fixture.Window.windowTitle(), QStringLiteral("Vestra Online"));
        QCOMPARE(Fixture.Window.width(), 800);
        QVERIFY(Fixture.Window.height() >= 450 && Fixture.Window.height() <= 600);
        QVERIFY(!(Fixture.Window.windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(Fixture.Window.messageBox() == nullptr);
    }

    void packagesAreLaidOutFourToARow()
    {
        TWindowFixture Fixture(installed(5));
        QCOMPARE(Fixture.Window.items().size(), size_t(5));
        // Columns 0 to 3 of row 0, then the fifth item wraps to column 0 of row 1.
        const QList<QPoint> Expected{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {0, 1}};
        for (int Index = 0; Index < 5; ++Index)
            QCOMPARE(gridPosition(Fixture.Window.item(Index)), Expected[Index]);
        // Four items side by side fit in the fixed width.
        const QRect Last = Fixture.Window.item(3)->geometry();
        // Item 3 ends the first row, so its right edge must stay inside the 800 pixel window.
        QVERIFY2(Last.right() < 800, qPrintable(QString::number(Last.right())));
    }

    void noPackagesShowsConnectionProblem()
    {
        // With no packages the window shows a non-modal connection-problem box instead of items.
        TWindowFixture Fixture({});
        QVERIFY(Fixture.Window.items().empty());
        QMessageBox* pBox = Fixture.Window.messageBox();
        QVERIFY(pBox);
        QVERIFY(pBox->isVisible());
        QVERIFY(!pBox->isModal());
        QCOMPARE(pBox->windowTitle(), QStringLiteral("Connection problem"));
        QCOMPARE(pBox->text(),
                 QStringLiteral("Could not connect to the update service.\n\nPlease try again later.\n"));
        QCOMPARE(pBox->icon(), QMessageBox::Critical);
    }

    void defaultComesFromThePackages()
    {
        TWindowFixture Fixture(installed(3, 1));
        QCOMPARE(Fixture.Window.defaultPackageId(), 1);
        QVERIFY(Fixture.Window.item(1)->isDefaultClientChecked());
        QVERIFY(!Fixture.Window.item(0)->isDefaultClientChecked());
    }

    // At most one box is ticked, and each click gives exactly one defaultChanged.
    void defaultBoxRule()
    {
        TWindowFixture Fixture(installed(3, 1));
        QSignalSpy Changed(&Fixture.Window, &TLauncherMainWindow::defaultChanged);
        // Ticking item 0 moves the default away from item 1 and signals package 0 with true.
        Fixture.Window.item(0)->defaultClientCheckbox()->click();
        QCOMPARE(Changed.size(), 1);
        QCOMPARE(Changed.at(0).at(0).value<std::shared_ptr<TPackage>>(), Fixture.Packages.package(0));
        QCOMPARE(Changed.at(0).at(1).toBool(), true);
        QCOMPARE(Fixture.Window.defaultPackageId(), 0);
        QVERIFY(Fixture.Window.item(0)->isDefaultClientChecked());
        QVERIFY(!Fixture.Window.item(1)->isDefaultClientChecked());

        // Clicking the ticked box again unticks it: the signal carries false and -1 means no
        // default.
        Fixture.Window.item(0)->defaultClientCheckbox()->click();
        QCOMPARE(Changed.size(), 2);
        QCOMPARE(Changed.at(1).at(1).toBool(), false);
        QCOMPARE(Fixture.Window.defaultPackageId(), -1);
        for (const auto& Entry : Fixture.Window.items())
            QVERIFY(!Entry.second->isDefaultClientChecked());

        // The application's own choice is shown without a signal.
        Fixture.Window.setDefault(Fixture.Packages.package(2), true);
        // The count is still 2: setDefault emits no defaultChanged.
        QCOMPARE(Changed.size(), 2);
        QCOMPARE(Fixture.Window.defaultPackageId(), 2);
        QVERIFY(Fixture.Window.item(2)->isDefaultClientChecked());
    }

    void itemSignalsAreForwarded()
    {
        TWindowFixture Fixture(installed(2));
        QSignalSpy Clicked(&Fixture.Window, &TLauncherMainWindow::clientPackageButtonClicked);
        QSignalSpy Verify(&Fixture.Window, &TLauncherMainWindow::clientPackageVerifyButtonClicked);
        QTest::mouseClick(Fixture.Window.item(1)->button(), Qt::LeftButton);
        // The first context-menu action on an item's button is the verify request.
        Fixture.Window.item(0)->button()->contextMenu()->actions().at(0)->trigger();
        QCOMPARE(Clicked.size(), 1);
        QCOMPARE(Clicked.at(0).at(0).value<std::shared_ptr<TPackage>>(), Fixture.Packages.package(1));
        QCOMPARE(Verify.size(), 1);
        QCOMPARE(Verify.at(0).at(0).value<std::shared_ptr<TPackage>>(), Fixture.Packages.package(0));
    }

    // Reason values go in as plain ints and are cast in the test; 99 has no text of its own and
    // falls back to the generic advice.
    void installationFailedTexts_data()
    {
        QTest::addColumn<int>("Reason");
        QTest::addColumn<QString>("Text");
        const QString Failed = QStringLiteral("The installation of Vestra failed.\n\n");
        QTest::newRow("saving") << 2
                                << Failed +
                                       "Make sure you have enough free disk space and the application isn't "
                                       "currently running, then try again.";
        QTest::newRow("verification") << 3 << Failed + "Verification of game data failed!";
        QTest::newRow("unknown reason")
            << 99 << Failed + "Please try again later. If the problem persists, verify the game files.";
    }
    void installationFailedTexts()
    {
        QFETCH(int, Reason);
        QFETCH(QString, Text);
        QCOMPARE(TLauncherMainWindow::installationFailedText(EPackageDownloaderError(Reason), "Vestra"),
                 Text);
    }

    // A run refused for lack of space says how much it needs and how much is free.
    void notEnoughDiskSpaceText()
    {
        // The C locale fixes "." as the decimal sign in the sizes.
        QLocale::setDefault(QLocale::c());
        // 3*1024*1024 + 512*1024 = 3670016 bytes, shown as 3.50 MiB; 2093056 bytes is about 1.996
        // MiB, shown as 2.00.
        QCOMPARE(TLauncherMainWindow::notEnoughDiskSpaceText("Vestra", 3 * 1024 * 1024 + 512 * 1024, 2093056),
                 QString("The installation of Vestra failed.\n\nIt needs 3.50 MiB of free disk space, but only "
                         "2.00 MiB are free on its drive. Free some space, then try again."));
        QVERIFY(TLauncherMainWindow::installationFailedText(EPackageDownloaderError::NotEnoughDiskSpace, "Vestra")
                    .contains("not enough free disk space"));
    }

    void installationFailedIsModal()
    {
        TWindowFixture Fixture(installed(1));
        Fixture.Window.showInstallationFailed("text");
        QMessageBox* pBox = Fixture.Window.modalBox();
        QVERIFY(pBox);
        QVERIFY(pBox->isVisible());
        // Either kind of modality is accepted.
        QVERIFY(pBox->isModal() || pBox->windowModality() != Qt::NonModal);
        QCOMPARE(pBox->windowTitle(), QStringLiteral("Installation failed"));
        QCOMPARE(pBox->icon(), QMessageBox::Critical);
        pBox->accept();
        // The window drops the box some time after accept, hence the polling wait.
        QTRY_VERIFY_WITH_TIMEOUT(Fixture.Window.modalBox() == nullptr, 5000);
    }

    // A run that really failed its verification ends in the modal dialog; the item is back to
    // its button.
    void failedVerificationRunShowsInstallationFailed()
    {
        TWindowFixture Fixture(installed(2));
        QTemporaryDir AppDirectory;
        auto pHelper = std::make_shared<TLauncherFilesystemHelper>(AppDirectory.path());
        TPackageInstallation Installation(Fixture.Packages.package(1), pHelper);
        // Starting the run swaps item 1's button for a progress bar.
        Fixture.Window.onInstallationOrUpdateStarted(Installation);
        QVERIFY(Fixture.Window.item(1)->progressBar()->isVisible());
        QSignalSpy Finished(&Installation, &TPackageInstallation::verificationFinished);
        // A configuration that lists nothing cannot be verified.
        Installation.startVerification(TPackageConfigurationReader(), true);
        // Verification runs without blocking, so the test waits for its signal.
        QTRY_COMPARE_WITH_TIMEOUT(Finished.size(), 1, 5000);
        QCOMPARE(Installation.finishReason(), EPackageDownloaderError::VerificationFailed);
        // The finish handler logs the reason as a number; 3 matches the verification row of
        // installationFailedTexts_data.
        QTest::ignoreMessage(QtInfoMsg,
                             QRegularExpression("onInstallationOrUpdateFinished package:  \"Package 1\" "
                                                " error reason:  3"));
        Fixture.Window.onInstallationOrUpdateFinished(Installation);
        // After the run the progress bar is hidden and the button is back.
        QVERIFY(!Fixture.Window.item(1)->progressBar()->isVisible());
        QVERIFY(Fixture.Window.item(1)->button()->isVisible());
        QMessageBox* pBox = Fixture.Window.modalBox();
        QVERIFY(pBox);
        QCOMPARE(pBox->windowTitle(), QStringLiteral("Installation failed"));
        QCOMPARE(
            pBox->text(),
            QStringLiteral("The installation of Package 1 failed.\n\nVerification of game data failed!"));
        pBox->accept();
    }

    // No trace address: the dialog says so at once, without network traffic.
    void downloadFailedWithoutTraceAddress()
    {
        TWindowFixture Fixture(installed(1));
        // With no trace address the dialog shows its fallback text at once and starts no download.
        Fixture.Window.showDownloadFailed("Package 0");
        QMessageBox* pBox = Fixture.Window.messageBox();
        QVERIFY(pBox->isVisible());
        QCOMPARE(pBox->windowTitle(), QStringLiteral("Download failed"));
        QCOMPARE(pBox->text(), downloadFailedText("Failed to obtain information."));
        QCOMPARE(Fixture.pPool->getNumberOfOutstandingDownloads(), 0);
    }

    // Opened before the trace arrives, the dialog waits and is rewritten in place; opened again,
    // it shows the stored trace at once and asks nothing more.
    void downloadFailedIsRewrittenWhenTheTraceArrives()
    {
        TTestHttpServer Server;
        // A trace body of key=value lines; the dialog later shows them as upper-case "KEY: value"
        // pairs joined by commas.
        Server.serveData("/trace", "fl=1f\nts=17.5\ncolo=FRA\nip=192.0.2.7\n", "text/plain");
        Server.hold("/trace");
        TWindowFixture Fixture(installed(1), Server.url("/trace"));
        Fixture.Window.showDownloadFailed("Package 0");
        // A second call while the trace is pending reuses the same dialog and asks for nothing
        // new, as the single request below shows.
        Fixture.Window.showDownloadFailed("Package 0");
        QMessageBox* pBox = Fixture.Window.messageBox();
        QCOMPARE(pBox->text(), downloadFailedText("Loading, please wait..."));
        // Makes sure the request has reached the server before it is released.
        QVERIFY(Server.waitForRequests("/trace", 1));
        QSignalSpy Received(Fixture.pTrace.get(), &TCloudflareCdnTrace::diagnosticsTraceReceived);
        Server.release("/trace");
        QVERIFY(Received.wait(5000));
        const QString Expected = downloadFailedText("FL: 1f, TS: 17.5, COLO: FRA, IP: 192.0.2.7");
        QCOMPARE(pBox->text(), Expected);
        pBox->hide();
        // Shown again after hiding, the dialog uses the stored trace without a new request.
        Fixture.Window.showDownloadFailed("Package 0");
        QCOMPARE(pBox->text(), Expected);
        QCOMPARE(Server.requestCount("/trace"), 1);
    }

    void downloadFailedClosedBeforeTheTraceStaysClosed()
    {
        TTestHttpServer Server;
        Server.serveData("/trace", "colo=FRA\n");
        Server.hold("/trace");
        TWindowFixture Fixture(installed(1), Server.url("/trace"));
        Fixture.Window.showDownloadFailed("Package 0");
        QMessageBox* pBox = Fixture.Window.messageBox();
        pBox->hide();
        QSignalSpy Received(Fixture.pTrace.get(), &TCloudflareCdnTrace::diagnosticsTraceReceived);
        Server.release("/trace");
        QVERIFY(Received.wait(5000));
        // The arriving trace neither reopens a hidden dialog nor rewrites its text.
        QVERIFY(!pBox->isVisible());
        QCOMPARE(pBox->text(), downloadFailedText("Loading, please wait..."));
    }

    // A trace address that never answers: the dialog does not stay at its waiting text.
    void downloadFailedWithATraceThatNeverAnswers()
    {
        TTestHttpServer Server;
        Server.hold("/trace");
        TWindowFixture Fixture(installed(1), Server.url("/trace"));
        // 300 ms keeps the wait short; the polling below allows up to 10 s for the fallback text.
        Fixture.pTrace->setTimeLimit(300);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("did not answer within"));
        Fixture.Window.showDownloadFailed("Package 0");
        QMessageBox* pBox = Fixture.Window.messageBox();
        QCOMPARE(pBox->text(), downloadFailedText("Loading, please wait..."));
        QTRY_COMPARE_WITH_TIMEOUT(pBox->text(), downloadFailedText("Failed to obtain information."), 10000);
        QVERIFY(pBox->isVisible());
        Server.releaseAll();
    }

    void aboutBoxFallsBackToTheIds()
    {
        TWindowFixture Fixture(installed(1));
        // With no translator loaded the box shows the raw translation ids.
        Fixture.Window.onAboutDialogRequested("about");
        QMessageBox* pBox = Fixture.Window.modalBox();
        QVERIFY(pBox);
        QVERIFY(pBox->isVisible());
        QCOMPARE(pBox->windowTitle(), QStringLiteral("launcher.about.title"));
        QVERIFY(pBox->text().startsWith(QStringLiteral("launcher.about.text")));
        pBox->accept();
    }

    void aboutBoxWithTheTranslation()
    {
        QTranslator Translator;
        // launcher.en.qm must lie in the test program's directory.
        QVERIFY2(Translator.load(QStringLiteral("launcher.en"), QCoreApplication::applicationDirPath()),
                 "launcher.en.qm is built beside the programs");
        QCoreApplication::installTranslator(&Translator);
        TWindowFixture Fixture(installed(1));
        Fixture.Window.onAboutDialogRequested(QString());
        QMessageBox* pBox = Fixture.Window.modalBox();
        QCOMPARE(pBox->windowTitle(), QStringLiteral("About Vestra Online Launcher"));
        QVERIFY(pBox->text().contains(QStringLiteral("Version 0.0.12")));
        QVERIFY(pBox->text().contains(QString::fromLatin1(qVersion())));
        // No "%1"-style placeholder may be left unfilled.
        QVERIFY(!pBox->text().contains(QRegularExpression("%\\d")));
        pBox->accept();
        // Removed so later tests see untranslated text again.
        QCoreApplication::removeTranslator(&Translator);
    }

    void dragging()
    {
        TWindowFixture Fixture(installed(1));
        TLauncherMainWindow& Window = Fixture.Window;
        Window.move(100, 100);
        const QPoint Start = Window.pos();
        // A drag whose press went elsewhere (a child kept it) only records where it starts.
        QMouseEvent Move1(QEvent::MouseMove, QPointF(10, 10), QPointF(500, 500), Qt::NoButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(&Window, &Move1);
        QCOMPARE(Window.pos(), Start);
        QCOMPARE(Window.lastMousePosition(), QPoint(500, 500));

        QMouseEvent Release(QEvent::MouseButtonRelease, QPointF(10, 10), QPointF(500, 500), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&Window, &Release);
        // A release resets the recorded position to (0,0).
        QCOMPARE(Window.lastMousePosition(), QPoint(0, 0));

        // A press at global (300,300) then a move to (320,310) drags the window by (20,10).
        QMouseEvent Press(QEvent::MouseButtonPress, QPointF(10, 10), QPointF(300, 300), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&Window, &Press);
        QMouseEvent Move2(QEvent::MouseMove, QPointF(30, 20), QPointF(320, 310), Qt::NoButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(&Window, &Move2);
        QCOMPARE(Window.pos(), Start + QPoint(20, 10));
        // Ends the drag so no recorded position is left behind.
        QApplication::sendEvent(&Window, &Release);
    }
};

QTEST_MAIN(TestLauncherMainWindow)
#include "tst_launchermainwindow.moc"
