// Renders the launcher's main window offscreen in the states a player meets and writes one PNG per
// state into the directory given on the command line (docs/screenshots in the repository).

#include "launcher/clientpackagelayoutitem.h"
#include "launcher/engine/cloudflarecdntrace.h"
#include "launcher/engine/launcherfilesystemhelper.h"
#include "launcher/engine/packageinstallation.h"
#include "launcher/launcherhintarea.h"
#include "launcher/launchermainwindow.h"
#include "shared/downloadpool.h"
#include "shared/qnetworkaccessmanagerwrapper.h"
#include "shared/randomhints.h"
#include "support/testhttpserver.h"
#include "support/testwait.h"
#include "support/uipackagefixture.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QGroupBox>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QPainter>
#include <QTemporaryDir>
#include <QTranslator>

#include <cstdio>

using namespace orvik::launcher;
using TSetup = TUiPackageFixture::TPackageSetup;

namespace
{
// Each window gets a fresh pool with its own network manager, and the window and its CDN trace
// share it.
std::shared_ptr<shared::TDownloadPool> makePool()
{
    return std::make_shared<shared::TDownloadPool>(
        6, std::make_shared<shared::QNetworkAccessManagerWrapper>(std::make_shared<QNetworkAccessManager>()));
}

// Encodes the image as PNG in memory, so the test HTTP server can serve it as image bytes.
QByteArray pngOf(const QImage& Image)
{
    QByteArray Data;
    QBuffer Buffer(&Data);
    Buffer.open(QIODevice::WriteOnly);
    Image.save(&Buffer, "PNG");
    return Data;
}

// A hint banner from the launcher's own pictures: part of the background with a package logo.
QByteArray hintPicture(int Variant)
{
    const QImage Background(QStringLiteral(":/images/launcher/BackgroundImage.jpg"));
    const QStringList Logos{QStringLiteral("VestraLogo_QT.png"), QStringLiteral("VestraLogo_Preview.png"),
                            QStringLiteral("VestraLogo_Beta.png")};
    // Each variant crops a 580×160 strip further down and to the right, at (40,60), (220,180) or
    // (400,300); the chosen logo is scaled into a 240×135 box at x 300.
    QImage Banner = Background.copy(QRect(40 + 180 * Variant, 60 + 120 * Variant, 580, 160))
                        .convertToFormat(QImage::Format_ARGB32);
    QPainter Painter(&Banner);
    Painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QImage Logo(QStringLiteral(":/images/launcher/") + Logos[Variant]);
    Painter.drawImage(QRect(300, 4, 240, 135), Logo);
    return pngOf(Banner);
}

// Image URLs point at the local test server, so the banners load without any outside network; each
// caption is prefixed with the shared link style.
std::vector<shared::THint> hints(const TTestHttpServer& Server)
{
    const QStringList Captions{QStringLiteral("Season 4 is live"), QStringLiteral("Double XP weekend"),
                               QStringLiteral("Beta sign-ups open")};
    std::vector<shared::THint> Hints;
    for (int Index = 0; Index < 3; ++Index)
    {
        shared::THint Hint;
        Hint.m_Category = QStringLiteral("cat%1").arg(Index + 1);
        Hint.m_ImageUrl = Server.url(QStringLiteral("/hint%1.png").arg(Index + 1)).toString();
        Hint.m_RichText = QLatin1String(shared::HintLinkStyle) + Captions[Index];
        Hint.m_Url = QStringLiteral("https://vestra-online.example/news/%1").arg(Index + 1);
        Hints.push_back(Hint);
    }
    return Hints;
}

// One package per local status; only the first is marked as the default client, and the package
// with Unknown status has no version.
std::vector<TSetup> everyStatus()
{
    return {
        {QStringLiteral("Vestra"), QStringLiteral("2.4.1"), QStringLiteral("regular"),
         QStringLiteral("second"), ELocalPackageStatus::UpToDate, true},
        {QStringLiteral("Preview"), QStringLiteral("2.5.0-rc2"), QStringLiteral("preview"),
         QStringLiteral("second"), ELocalPackageStatus::UpdateAvailable},
        {QStringLiteral("Classic"), QStringLiteral("1.9.7"), QStringLiteral("regular"),
         QStringLiteral("first"), ELocalPackageStatus::NotInstalled},
        {QStringLiteral("Beta"), QStringLiteral("2.6.0-b1"), QStringLiteral("beta"), QStringLiteral("second"),
         ELocalPackageStatus::PartiallyInstalled},
        {QStringLiteral("Test"), QString(), QStringLiteral("test"), QStringLiteral("second"),
         ELocalPackageStatus::Unknown},
    };
}

class TScreenshots
{
public:
    // Registers all replies before any window exists, so every request from a window finds its
    // path already served.
    explicit TScreenshots(QString Directory) : m_Directory(std::move(Directory))
    {
        for (int Index = 0; Index < 3; ++Index)
            m_Server.serveData(QStringLiteral("/hint%1.png").arg(Index + 1), hintPicture(Index), "image/png");
        m_Server.serveData(QStringLiteral("/cdn-cgi/trace"),
                           "fl=29f105\nh=cdn.vestra-online.example\nip=198.51.100.23\nts=1765571342.418\n"
                           "visit_scheme=https\ncolo=FRA\nhttp=http/2\nloc=DE\n",
                           "text/plain");
    }

    bool ok() const { return m_Ok; }

    // Each call replaces the package fixture and the trace, so packages() and trace() refer to the
    // most recent window; main lets every window go out of scope before asking for the next.
    std::unique_ptr<TLauncherMainWindow> window(const std::vector<TSetup>& Setups, bool WithHints,
                                                const QUrl& TraceUrl = QUrl())
    {
        m_pPackages = std::make_unique<TUiPackageFixture>(Setups);
        auto pPool = makePool();
        m_pTrace = std::make_shared<TCloudflareCdnTrace>(TraceUrl, pPool);
        auto pWindow = std::make_unique<TLauncherMainWindow>(m_pPackages->packages(), nullptr, true, pPool,
                                                             m_pTrace, m_pPackages->configuration());
        pWindow->show();
        // Hints are set after show(), and settle() then lets their pictures and layout be
        // processed before any grab.
        if (WithHints)
            pWindow->setHints(hints(m_Server));
        settle();
        return pWindow;
    }

    // The crop applies to the main window's image before any dialog is drawn over it.
    void save(QWidget* pWindow, const QString& Name, QWidget* pDialog = nullptr, QRect Crop = QRect())
    {
        settle();
        QImage Image = pWindow->grab().toImage();
        if (Crop.isValid())
            Image = Image.copy(Crop);
        if (pDialog)
        {
            // Dialogs are windows of their own; they are drawn where the system would put them,
            // centred on the main window, under a plain title bar that shows their title.
            pDialog->adjustSize();
            const QImage Dialog = pDialog->grab().toImage();
            const int TitleHeight = 24;
            QPainter Painter(&Image);
            // Centres the dialog with its title bar: e.g. a 1000×700 window and a 400×200 dialog
            // give At = (300, 262), with the title bar spanning y 238 to 262.
            const QPoint At((Image.width() - Dialog.width()) / 2,
                            (Image.height() - Dialog.height() + TitleHeight) / 2);
            const QRect Title(At.x(), At.y() - TitleHeight, Dialog.width(), TitleHeight);
            // Draws a one-pixel dark frame around the title bar and the dialog together.
            Painter.fillRect(Title.united(QRect(At, Dialog.size())).adjusted(-1, -1, 1, 1),
                             QColor(20, 20, 20));
            Painter.fillRect(Title, QColor(48, 52, 60));
            Painter.setPen(QColor(230, 230, 230));
            QFont Font(QStringLiteral("Liberation Sans"));
            Font.setPixelSize(13);
            Font.setBold(true);
            Painter.setFont(Font);
            Painter.drawText(Title.adjusted(10, 0, -10, 0), Qt::AlignVCenter | Qt::AlignLeft,
                             pDialog->windowTitle());
            Painter.drawImage(At, Dialog);
        }
        const QString Path = QDir(m_Directory).filePath(Name);
        // Records the failure so that main exits with 1, while the other screenshots are still
        // written.
        if (!Image.save(Path))
        {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(Path));
            m_Ok = false;
        }
        else
            std::printf("%s %dx%d\n", qPrintable(Path), Image.width(), Image.height());
    }

    TTestHttpServer& server() { return m_Server; }
    TUiPackageFixture& packages() { return *m_pPackages; }
    const std::shared_ptr<TCloudflareCdnTrace>& trace() const { return m_pTrace; }

    // Flushes deferred deletions between two event passes, so widgets deleted during the first
    // pass are gone before the grab.
    static void settle()
    {
        // Lets layouts, deferred deletions and queued updates finish.
        QApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
    }

private:
    QString m_Directory;
    TTestHttpServer m_Server;
    std::unique_ptr<TUiPackageFixture> m_pPackages;
    std::shared_ptr<TCloudflareCdnTrace> m_pTrace;
    bool m_Ok = true;
};
} // namespace

int main(int argc, char** argv)
{
    QApplication Application(argc, argv);
    // Exactly one argument, the output directory, is accepted; anything else exits with code 2.
    if (Application.arguments().size() != 2)
    {
        std::fprintf(stderr, "usage: vestra-screenshots <output directory>\n");
        return 2;
    }
    const QString Directory = Application.arguments().at(1);
    QDir().mkpath(Directory);
    QTranslator Translator;
    // The English translation is optional and is looked for next to the executable.
    if (Translator.load(QStringLiteral("launcher.en"), QCoreApplication::applicationDirPath()))
        QCoreApplication::installTranslator(&Translator);

    TScreenshots Shots(Directory);

    // Every status, the default client ticked, and the hint strip with its three pictures.
    {
        auto pWindow = Shots.window(everyStatus(), true);
        Shots.save(pWindow.get(), QStringLiteral("window-statuses.png"));
        QGroupBox* pHints = pWindow->hintArea()->groupBox();
        // Crops to the hint group box, mapped into window coordinates and widened by 6 pixels on
        // each side.
        Shots.save(pWindow.get(), QStringLiteral("hint-strip.png"), nullptr,
                   QRect(pHints->mapTo(pWindow.get(), QPoint(0, 0)), pHints->size()).adjusted(-6, -6, 6, 6));
    }

    // One package downloading, one verifying.
    {
        std::vector<TSetup> Setups = everyStatus();
        // Keeps three packages; the third becomes UpToDate so it can show verifying, and no
        // package is marked as the default.
        Setups.resize(3);
        Setups[2].m_Status = ELocalPackageStatus::UpToDate;
        Setups[0].m_Default = false;
        auto pWindow = Shots.window(Setups, true);
        QTemporaryDir AppDirectory;
        auto pHelper = std::make_shared<TLauncherFilesystemHelper>(AppDirectory.path());
        // Both installations share a filesystem helper rooted in a temporary directory, which is
        // removed when this block ends.
        TPackageInstallation Download(Shots.packages().package(1), pHelper);
        TPackageInstallation Verify(Shots.packages().package(2), pHelper);
        pWindow->onInstallationOrUpdateStarted(Download);
        pWindow->onInstallationOrUpdateStarted(Verify);
        pWindow->item(1)->showDownloadProgress(1184300000, 2911700000, 1100000000, 4400000000, 23400000);
        pWindow->item(2)->showWorkProgress(TClientPackageLayoutItem::EWorkStage::Verifying, 2750000000,
                                           4400000000);
        Shots.save(pWindow.get(), QStringLiteral("window-progress.png"));
    }

    // "Download failed" while the CDN trace is on its way, and after it arrived.
    {
        // Holding the reply keeps the trace pending, so the first screenshot shows the dialog
        // while it is still waiting for the trace.
        Shots.server().hold(QStringLiteral("/cdn-cgi/trace"));
        auto pWindow =
            Shots.window(everyStatus(), true, Shots.server().url(QStringLiteral("/cdn-cgi/trace")));
        pWindow->showDownloadFailed(QStringLiteral("Preview"));
        Shots.save(pWindow.get(), QStringLiteral("download-failed-loading.png"), pWindow->messageBox());
        Shots.server().release(QStringLiteral("/cdn-cgi/trace"));
        // Waits up to 10000 ms for the trace to arrive or fail before the second screenshot is
        // taken.
        waitUntil([&] { return Shots.trace()->isReceived() || Shots.trace()->isFailed(); }, 10000);
        Shots.save(pWindow.get(), QStringLiteral("download-failed-trace.png"), pWindow->messageBox());
    }

    // The about box.
    {
        auto pWindow = Shots.window(everyStatus(), true);
        pWindow->onAboutDialogRequested(QStringLiteral("about"));
        Shots.save(pWindow.get(), QStringLiteral("about.png"), pWindow->modalBox());
    }

    // No package could be loaded.
    {
        // No packages and no hints give the state in which no package could be loaded.
        auto pWindow = Shots.window({}, false);
        Shots.save(pWindow.get(), QStringLiteral("no-packages.png"), pWindow->messageBox());
    }

    // Exits with 1 if any screenshot could not be written.
    return Shots.ok() ? 0 : 1;
}
