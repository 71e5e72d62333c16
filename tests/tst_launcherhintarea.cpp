/*
 * Tests the launcher's hint area inside a real, shown main window. Hints go to the window through
 * setHints or setHint, and their pictures come from a local test HTTP server through a download
 * pool. The tests check which panels are filled, their masks, label sizes, tooltips and captions,
 * and whether the window keeps its hint spacer. Several tests hold a server path so they can act
 * while a fetch is pending: clicking, sending a second hints document, or deleting the window. The
 * last test checks that QTextBrowserWithNetwork loads document images through the same kind of
 * pool and asks for each one once.
 */
#include "launcher/clientpackagelayoutitem.h"
#include "launcher/engine/cloudflarecdntrace.h"
#include "launcher/launcherhintarea.h"
#include "launcher/launchermainwindow.h"
#include "shared/downloadpool.h"
#include "shared/qnetworkaccessmanagerwrapper.h"
#include "shared/randomhints.h"
#include "shared/widgets/clickablelabel.h"
#include "shared/widgets/qcontextpushbutton.h"
#include "shared/widgets/qtextbrowserwithnetwork.h"
#include "support/testhttpserver.h"
#include "support/uipackagefixture.h"

#include <QBuffer>
#include <QGroupBox>
#include <QImage>
#include <QNetworkAccessManager>
#include <QTextDocument>
#include <QtTest>

using namespace orvik::launcher;
using shared::THint;

namespace
{
// Each call builds a new pool over a new network access manager, so no test shares a download
// queue or cache with another.
std::shared_ptr<shared::TDownloadPool> makePool()
{
    return std::make_shared<shared::TDownloadPool>(
        6, std::make_shared<shared::QNetworkAccessManagerWrapper>(std::make_shared<QNetworkAccessManager>()));
}

// Encodes a solid-colour image as PNG bytes in memory; the default 580x160 is exactly twice the
// 290x80 picture label checked in threeCategoriesFillTheStrip.
QByteArray png(QColor Colour, QSize Size = QSize(580, 160))
{
    QImage Image(Size, QImage::Format_ARGB32);
    Image.fill(Colour);
    QByteArray Data;
    // The buffer writes straight into Data; it must be opened for writing before save, or save has
    // nowhere to write and Data stays empty.
    QBuffer Buffer(&Data);
    Buffer.open(QIODevice::WriteOnly);
    Image.save(&Buffer, "PNG");
    return Data;
}

THint hint(const QString& Category, const QUrl& Image, const QString& Caption)
{
    THint Hint;
    Hint.m_Category = Category;
    Hint.m_ImageUrl = Image.toString();
    Hint.m_RichText = QLatin1String(shared::HintLinkStyle) + Caption;
    Hint.m_Url = QStringLiteral("https://example.com/") + Category;
    return Hint;
}

// What a filled panel shows: its picture label and its caption label, in creation order.
QList<shared::ClickableLabel*> panelLabels(QWidget* pContainer)
{
    QList<shared::ClickableLabel*> Labels;
    for (auto* pLabel :
         pContainer->findChildren<shared::ClickableLabel*>(QString(), Qt::FindDirectChildrenOnly))
    {
        // isVisibleTo judges visibility relative to the container only, so hidden labels are
        // dropped even while the top-level window is not yet on screen.
        if (pLabel->isVisibleTo(pContainer))
            Labels << pLabel;
    }
    return Labels;
}

// Builds a shown window over two numbered packages; members are initialised in declaration order,
// which matters because pWindow's initialiser reads Packages and pPool.
struct TWindowFixture
{
    TWindowFixture()
        : Packages(TUiPackageFixture::numbered(2)), pPool(makePool()),
          pWindow(new TLauncherMainWindow(Packages.packages(), nullptr, false, pPool,
                                          std::make_shared<TCloudflareCdnTrace>(QUrl(), pPool),
                                          Packages.configuration()))
    {
        pWindow->show();
    }
    // pWindow is a QPointer, so after a test has already deleted the window it is null here and
    // this delete does nothing.
    ~TWindowFixture() { delete pWindow; }
    TUiPackageFixture Packages;
    std::shared_ptr<shared::TDownloadPool> pPool;
    QPointer<TLauncherMainWindow> pWindow;
};
} // namespace

class TestLauncherHintArea : public QObject
{
    Q_OBJECT

private slots:
    void panelShapes()
    {
        TWindowFixture Fixture;
        TLauncherHintArea* pArea = Fixture.pWindow->hintArea();
        // cat1 is slanted on the right only, cat3 on the left only, cat2 on both.
        const QRegion Cat1 = pArea->panelContainer(0)->mask();
        const QRegion Cat2 = pArea->panelContainer(1)->mask();
        const QRegion Cat3 = pArea->panelContainer(2)->mask();
        // A slanted edge removes one corner probe from the mask: for cat1 the right-hand point at
        // y=78 is outside while the right-hand point at y=1 is inside, and the left-hand point at
        // y=78 stays inside.
        QVERIFY(Cat1.contains(QPoint(1, 78)) && !Cat1.contains(QPoint(274, 78)) &&
                Cat1.contains(QPoint(274, 1)));
        QVERIFY(!Cat2.contains(QPoint(1, 1)) && Cat2.contains(QPoint(1, 78)) &&
                !Cat2.contains(QPoint(274, 78)));
        QVERIFY(!Cat3.contains(QPoint(1, 1)) && Cat3.contains(QPoint(274, 78)));
    }

    // Three hints in the three known categories fill every panel, which removes the spacer and
    // shows the strip.
    void threeCategoriesFillTheStrip()
    {
        TTestHttpServer Server;
        Server.serveData("/1.png", png(Qt::red), "image/png");
        Server.serveData("/2.png", png(Qt::green), "image/png");
        Server.serveData("/3.png", png(Qt::blue), "image/png");
        TWindowFixture Fixture;
        TLauncherHintArea* pArea = Fixture.pWindow->hintArea();
        // Before any hints arrive, the window reserves the hint space with a spacer.
        QVERIFY(Fixture.pWindow->hasHintSpacer());
        Fixture.pWindow->setHints({hint("cat1", Server.url("/1.png"), "One"),
                                   hint("cat2", Server.url("/2.png"), "Two"),
                                   hint("cat3", Server.url("/3.png"), "Three")});
        // Checked straight after setHints with no wait, so the picture fetches must already be
        // finished when setHints returns.
        QVERIFY(pArea->areAllPanelsFilled());
        QVERIFY(!Fixture.pWindow->hasHintSpacer());
        QVERIFY(pArea->panelStrip()->isVisible());
        QVERIFY(pArea->groupBox()->isVisible());
        for (int Index = 0; Index < 3; ++Index)
        {
            const QList<shared::ClickableLabel*> Labels = panelLabels(pArea->panelContainer(Index));
            QCOMPARE(Labels.size(), 2);
            QVERIFY(!Labels[0]->pixmap(Qt::ReturnByValue).isNull());
            QCOMPARE(Labels[0]->size(), QSize(290, 80));
            // Panel order follows TLauncherHintArea::Categories, and the picture's tooltip is the
            // hint's link for that category.
            QCOMPARE(Labels[0]->toolTip(),
                     "https://example.com/" + TLauncherHintArea::Categories[size_t(Index)]);
            QVERIFY(Labels[1]->text().endsWith(QStringList{"One", "Two", "Three"}[Index]));
            // The hover frame around the panel carries the same slant.
            QWidget* pFrame = pArea->panelContainer(Index)->parentWidget();
            // The frame is 286x84 while the picture label is 290x80.
            QCOMPARE(pFrame->size(), QSize(286, 84));
            QVERIFY(!pFrame->mask().isEmpty());
        }
        // One request per picture.
        QCOMPARE(Server.requestCount(), 3);
    }

    // cat9 is not one of the panel categories, so only two panels fill; the strip stays hidden
    // while the group box shows, and the spacer is kept.
    void twoCategoriesLeaveTheSpacer()
    {
        TTestHttpServer Server;
        Server.serveData("/1.png", png(Qt::red), "image/png");
        TWindowFixture Fixture;
        TLauncherHintArea* pArea = Fixture.pWindow->hintArea();
        Fixture.pWindow->setHints({hint("cat1", Server.url("/1.png"), "One"),
                                   hint("cat2", Server.url("/1.png"), "Two"),
                                   hint("cat9", Server.url("/1.png"), "Nine")});
        QVERIFY(pArea->isPanelFilled(0));
        QVERIFY(pArea->isPanelFilled(1));
        QVERIFY(!pArea->isPanelFilled(2));
        QVERIFY(!pArea->panelStrip()->isVisible());
        QVERIFY(pArea->groupBox()->isVisible());
        QVERIFY(Fixture.pWindow->hasHintSpacer());
        // Both filled panels ask for the same /1.png yet two requests arrive, so each panel
        // fetches its own picture; cat9's picture is never asked for.
        QCOMPARE(Server.requestCount(), 2);
    }

    // A picture server that never answers: the panel is shown without its picture once the time
    // limit has passed, and the link still works.
    void pictureThatNeverArrives()
    {
        TTestHttpServer Server;
        Server.hold("/slow.png");
        TWindowFixture Fixture;
        TLauncherHintArea* pArea = Fixture.pWindow->hintArea();
        // A 300 ms limit keeps the wait short, and the expected warning quotes the same number.
        pArea->setPictureTimeLimit(300);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("did not arrive within 300 ms"));
        Fixture.pWindow->setHints({hint("cat1", Server.url("/slow.png"), "Slow")});
        QVERIFY(pArea->isPanelFilled(0));
        QVERIFY(!pArea->isBusy());
        const QList<shared::ClickableLabel*> Labels = panelLabels(pArea->panelContainer(0));
        QCOMPARE(Labels.size(), 2);
        QVERIFY(Labels[0]->pixmap(Qt::ReturnByValue).isNull());
        QCOMPARE(Labels[0]->toolTip(), QStringLiteral("https://example.com/cat1"));
        QVERIFY(Labels[1]->text().endsWith("Slow"));
        // Lets the held request finish before Server goes out of scope.
        Server.releaseAll();
    }

    // Bytes that do not decode, a 404 and a file URL each leave the picture empty, but every panel
    // still counts as filled.
    void pictureThatIsNoPicture()
    {
        TTestHttpServer Server;
        Server.serveData("/bad.png", "not a picture");
        Server.serveStatus("/gone.png", 404);
        TWindowFixture Fixture;
        TLauncherHintArea* pArea = Fixture.pWindow->hintArea();
        Fixture.pWindow->setHints({hint("cat1", Server.url("/bad.png"), "Bad"),
                                   hint("cat2", Server.url("/gone.png"), "Gone"),
                                   hint("cat3", QUrl("file:///etc/passwd"), "Local")});
        QVERIFY(pArea->areAllPanelsFilled());
        for (int Index = 0; Index < 3; ++Index)
            QVERIFY(panelLabels(pArea->panelContainer(Index))[0]->pixmap(Qt::ReturnByValue).isNull());
        // Only http(s) pictures are fetched.
        QCOMPARE(Server.requestCount(), 2);
    }

    // While a panel waits for its picture the window stays usable: a click goes through once, and
    // a second hints document waits until the first is shown instead of filling a half-built panel.
    void userAndSecondDocumentDuringAPictureFetch()
    {
        TTestHttpServer Server;
        Server.serveData("/a.png", png(Qt::red), "image/png");
        Server.serveData("/b.png", png(Qt::blue), "image/png");
        Server.hold("/a.png");
        TWindowFixture Fixture;
        TLauncherHintArea* pArea = Fixture.pWindow->hintArea();
        QSignalSpy Clicked(Fixture.pWindow.data(), &TLauncherMainWindow::clientPackageButtonClicked);
        bool WasBusy = false;
        // The handler runs when the server sees /a.png, and singleShot(0) defers the work to the
        // event loop that keeps running while setHints waits for that picture.
        connect(&Server, &TTestHttpServer::requestReceived, this,
                [&](const TTestHttpRequest& Request)
                {
                    if (Request.Path != QLatin1String("/a.png"))
                        return;
                    QTimer::singleShot(
                        0, this,
                        [&]
                        {
                            // Recorded mid-fetch; checked after setHints returns.
                            WasBusy = pArea->isBusy();
                            // A click on item 1 during the fetch must be delivered as exactly one
                            // clientPackageButtonClicked.
                            QTest::mouseClick(Fixture.pWindow->item(1)->button(), Qt::LeftButton);
                            Fixture.pWindow->setHints({hint("cat1", Server.url("/b.png"), "Second")});
                            // The second document is queued, not shown inside this fetch.
                            QCOMPARE(Server.requestCount("/b.png"), 0);
                            // Releasing /a.png ends the first fetch; only then is the queued
                            // second document shown, which asks for /b.png.
                            Server.release("/a.png");
                        });
                });
        Fixture.pWindow->setHints({hint("cat1", Server.url("/a.png"), "First")});
        QVERIFY(WasBusy);
        QCOMPARE(Clicked.size(), 1);
        // The queued document was shown before the outer setHints returned, so /b.png was fetched
        // exactly once.
        QCOMPARE(Server.requestCount("/b.png"), 1);
        QVERIFY(!pArea->isBusy());
        const QList<shared::ClickableLabel*> Labels = panelLabels(pArea->panelContainer(0));
        QCOMPARE(Labels.size(), 2);
        QVERIFY(Labels[1]->text().endsWith("Second"));
        // The panel's frame sits back in the strip, so the second document filled a panel that had
        // been fully built.
        QCOMPARE(pArea->panelContainer(0)->parentWidget()->parentWidget(), pArea->panelStrip());
    }

    // The window may go away while a picture is on its way (the launcher ends meanwhile).
    void windowClosedDuringAPictureFetch()
    {
        TTestHttpServer Server;
        Server.hold("/a.png");
        TWindowFixture Fixture;
        connect(&Server, &TTestHttpServer::requestReceived, this,
                [&](const TTestHttpRequest&)
                { QTimer::singleShot(0, this, [&] { delete Fixture.pWindow; }); });
        Fixture.pWindow->setHints({hint("cat1", Server.url("/a.png"), "First")});
        // setHints returned normally even though its window is gone.
        QVERIFY(Fixture.pWindow.isNull());
        Server.releaseAll();
    }

    // setHint shows a single hint: the group box title is "Hint" unless m_Title is set, and rich
    // text made only of spaces hides the box.
    void singleHintView()
    {
        TTestHttpServer Server;
        Server.serveData("/1.png", png(Qt::red), "image/png");
        TWindowFixture Fixture;
        TLauncherHintArea* pArea = Fixture.pWindow->hintArea();
        THint Hint = hint("cat2", Server.url("/1.png"), "Caption");
        Fixture.pWindow->setHint(Hint);
        QCOMPARE(pArea->groupBox()->title(), QStringLiteral("Hint"));
        QVERIFY(pArea->groupBox()->isVisible());
        const QList<shared::ClickableLabel*> Labels = panelLabels(pArea->panelContainer(0));
        QCOMPARE(Labels.size(), 2);
        // Scaled to cover the panel, keeping its aspect.
        QCOMPARE(Labels[0]->height(), 104);
        QVERIFY(Labels[0]->width() >= 280);
        Hint.m_Title = "News";
        Hint.m_RichText = "  ";
        Fixture.pWindow->setHint(Hint);
        QCOMPARE(pArea->groupBox()->title(), QStringLiteral("News"));
        QVERIFY(!pArea->groupBox()->isVisible());
    }

    void textBrowserLoadsPicturesThroughThePool()
    {
        TTestHttpServer Server;
        Server.serveData("/pic.png", png(Qt::green, QSize(40, 20)), "image/png");
        Server.serveStatus("/missing.png", 404);
        auto pPool = makePool();
        shared::QTextBrowserWithNetwork Browser(pPool);
        QSignalSpy Success(pPool.get(), &shared::TDownloadPool::success);
        QSignalSpy Failed(pPool.get(), &shared::TDownloadPool::failed);
        // The 404 for /missing.png must raise this warning, or the test fails on an unexpected
        // message.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Download failed: .*ContentNotFoundError"));
        Browser.setHtml(QStringLiteral("<img src=\"%1\"><img src=\"%2\">")
                            .arg(Server.url("/pic.png").toString(), Server.url("/missing.png").toString()));
        Browser.show();
        // Asked for before the download finishes, loadResource returns a 32x32 placeholder image.
        const QVariant Placeholder =
            Browser.loadResource(QTextDocument::ImageResource, Server.url("/pic.png"));
        Browser.loadResource(QTextDocument::ImageResource, Server.url("/missing.png"));
        QCOMPARE(Placeholder.value<QImage>().size(), QSize(32, 32));
        // Waits up to 5 s until both downloads have ended, one way or the other.
        QTRY_COMPARE_WITH_TIMEOUT(Success.size() + Failed.size(), 2, 5000);
        // Once downloaded, loadResource hands back the served PNG bytes unchanged.
        QCOMPARE(Browser.loadResource(QTextDocument::ImageResource, Server.url("/pic.png")).toByteArray(),
                 png(Qt::green, QSize(40, 20)));
        // Each picture is asked for once, however often the document reloads.
        QCOMPARE(Server.requestCount("/pic.png"), 1);
        // After reloading, the document is at least as tall as the 20 pixel picture.
        QVERIFY(Browser.heightForWidth(1) >= 20);
    }
};

QTEST_MAIN(TestLauncherHintArea)
#include "tst_launcherhintarea.moc"
