/*
 * Builds the launcher window: a centred grid of package items, and the hint area, whose group box
 * also receives the logo, the About row and the social row. It forwards hint documents to the hint
 * area and removes the spacer reserved for the hint strip once the area reports every panel
 * filled. It follows the installation manager's start and finish signals and routes them to the
 * matching package item, then opens a dialog chosen by the finish reason. Default-client ticks are
 * kept to at most one, using m_DefaultPackageId as the single record of the current default.
 */
#include "launcher/launchermainwindow.h"

#include "launcher/clientpackagelayoutitem.h"
#include "launcher/engine/cloudflarecdntrace.h"
#include "launcher/engine/installationmanager.h"
#include "launcher/engine/launcherconfigurationreader.h"
#include "launcher/engine/package.h"
#include "launcher/engine/packageinstallation.h"
#include "launcher/launcherapplication.h"
#include "launcher/launcherhintarea.h"
#include "launcher/launchermessagebox.h"
#include "shared/downloadpool.h"

#include <QApplication>
#include <QDebug>
#include <QDesktopWidget>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QSpacerItem>
#include <QThread>
#include <QVBoxLayout>

namespace orvik::launcher
{

namespace
{
// Link targets for the logo, the social labels and the About text; the last two are used only as
// arguments of the About text.
const QString MakerWebSite = QStringLiteral("https://www.quellin.net/");
const QString TwitterPage = QStringLiteral("https://twitter.com/VestraOnline");
const QString DiscordInvitation = QStringLiteral("https://discord.gg/vestraonline");
const QString LgplLicencePage = QStringLiteral("https://www.gnu.org/licenses/lgpl-3.0.html");
const QString QtSourcePage = QStringLiteral("https://code.qt.io/cgit/qt/qtbase.git/");

// Non-modal dialogs do not block, but tests of the real launcher read what was shown from the log.
void logDialogForTests(const QString& Title, const QString& Text)
{
    if (TLauncherMessageBox::isTestLoggingEnabled())
        qInfo() << "Dialog:" << Title << Text << " Thread: " << QThread::currentThreadId();
}
} // namespace

TLauncherMainWindow::TLauncherMainWindow(std::vector<std::shared_ptr<TPackage>> Packages,
                                         TInstallationManager* pInstallationManager, bool ShowPackageNames,
                                         std::shared_ptr<shared::TDownloadPool> pDownloadPool,
                                         std::shared_ptr<TCloudflareCdnTrace> pCdnTrace,
                                         std::shared_ptr<TLauncherConfigurationReader> pMainConfiguration,
                                         QWidget* pParent)
    : TDraggableMainWindow(pParent), m_pMainConfiguration(std::move(pMainConfiguration)),
      m_pInstallationManager(pInstallationManager), m_pDownloadPool(std::move(pDownloadPool)),
      m_pCdnTrace(std::move(pCdnTrace))
{
    // Runs first because it sets the 450 to 600 pixel height range that fitHeightToContents later
    // bounds to.
    setUpWindow();

    auto* pCentralWidget = new QWidget(this);
    auto* pPackageRow = new QHBoxLayout;
    auto* pGrid = new QGridLayout;
    // With stretches 1, 2 and 1 the package grid takes the middle half of the row's width.
    pPackageRow->addStretch(1);
    pPackageRow->addLayout(pGrid, 2);
    pPackageRow->addStretch(1);
    addPackageItems(Packages, ShowPackageNames, pGrid);

    auto* pAboutRow = new QHBoxLayout;
    pAboutRow->addStretch(0);
    QLabel* pAboutLabel = createLinkLabel(QStringLiteral(":/images/launcher/icircle.png"),
                                          QStringLiteral("about"), QStringLiteral("About"));
    // The "about" pseudo link must not be handed to the system; it only emits linkActivated, which
    // opens the About box.
    pAboutLabel->setOpenExternalLinks(false);
    connect(pAboutLabel, &QLabel::linkActivated, this, &TLauncherMainWindow::onAboutDialogRequested);
    pAboutRow->addWidget(pAboutLabel);
    auto* pVersionLabel = new QLabel(QStringLiteral("v") + LauncherVersion, this);
    pVersionLabel->setStyleSheet(
        QStringLiteral("QLabel { font-family: \"Liberation Sans\"; font-variant: small-caps; "
                       "font-size: 11px; font-weight: bold; color: #DADABC; }"));
    pAboutRow->addWidget(pVersionLabel);

    auto* pSocialRow = new QHBoxLayout;
    pSocialRow->addStretch(0);
    pSocialRow->addWidget(createLinkLabel(QStringLiteral(":/images/launcher/Twitter.png"), TwitterPage,
                                          QStringLiteral("Follow us on Twitter")));
    pSocialRow->addWidget(createLinkLabel(QStringLiteral(":/images/launcher/Discord.png"), DiscordInvitation,
                                          QStringLiteral("Follow us on Discord")));
    pSocialRow->addStretch(0);

    m_pHintArea = new TLauncherHintArea(this, m_pDownloadPool);
    // Once the strip fills, its reserved spacer goes and the height is fitted again; sizeChanged
    // covers the single-hint view.
    connect(m_pHintArea, &TLauncherHintArea::allPanelsFilled, this, &TLauncherMainWindow::removeHintSpacer);
    connect(m_pHintArea, &TLauncherHintArea::sizeChanged, this, &TLauncherMainWindow::fitHeightToContents);

    // Reserves 700 by 84 pixels where the strip will sit, so the window does not jump when the
    // panels arrive.
    m_pHintSpacer = new QSpacerItem(700, 84, QSizePolicy::Minimum, QSizePolicy::Minimum);
    m_pCentralLayout = new QVBoxLayout;
    m_pCentralLayout->addSpacing(11);
    m_pCentralLayout->addLayout(pPackageRow);
    // Keeps an empty window tall enough to look like the filled one while the connection dialog is
    // shown.
    if (Packages.empty())
        m_pCentralLayout->addSpacing(300);
    // Spare height of a window with few packages goes here, not into the hint frame.
    m_pCentralLayout->addStretch(1);
    m_pCentralLayout->addSpacing(6);
    m_pCentralLayout->addItem(m_pHintSpacer);
    m_pCentralLayout->addWidget(m_pHintArea->groupBox(), 0, Qt::AlignHCenter);
    // A negative spacing at the end takes 14 pixels off the space below the group box.
    m_pCentralLayout->addSpacing(-14);

    // The cast requires the hint area's group box to carry a box layout; the rows below are
    // appended to it in order.
    QBoxLayout* pHintLayout = static_cast<QBoxLayout*>(m_pHintArea->groupBox()->layout());
    pHintLayout->addSpacing(8);
    auto* pLogoLabel = new QLabel(this);
    pLogoLabel->setText(QStringLiteral("<a href=\"%1\"><img src=\":/images/launcher/QuellinLogo.png\"/></a>")
                            .arg(MakerWebSite));
    pLogoLabel->setTextFormat(Qt::RichText);
    pLogoLabel->setToolTip(MakerWebSite);
    pLogoLabel->setOpenExternalLinks(true);
    pHintLayout->addWidget(pLogoLabel, 0, Qt::AlignLeft);
    // The negative spacings pull the About row up against the logo and the social row up against
    // the About row, stacking them closely.
    pHintLayout->addSpacing(-22);
    pHintLayout->addLayout(pAboutRow);
    pHintLayout->addSpacing(-34);
    pHintLayout->addLayout(pSocialRow);
    pHintLayout->addSpacing(8);

    pCentralWidget->setLayout(m_pCentralLayout);
    setCentralWidget(pCentralWidget);

    if (m_pInstallationManager)
    {
        connect(m_pInstallationManager, &TInstallationManager::installationOrUpdateStarted, this,
                &TLauncherMainWindow::onInstallationOrUpdateStarted);
        connect(m_pInstallationManager, &TInstallationManager::installationOrUpdateFinished, this,
                &TLauncherMainWindow::onInstallationOrUpdateFinished);
    }
    // Runs after the items exist; m_DefaultPackageId must hold the real default before any
    // checkbox signal is handled.
    findDefaultPackage(Packages);

    // Tall enough for the rows it shows (within 450 to 600 pixels), then centred on the screen.
    fitHeightToContents();
    if (const QScreen* pScreen = QGuiApplication::primaryScreen())
    {
        const QRect Screen = pScreen->geometry();
        // A 1920 by 1080 screen and an 800 by 500 window give the position (560, 290).
        move((Screen.width() - width()) / 2, (Screen.height() - height()) / 2);
    }

    // The dialog comes last: the window is complete before any event can reach it.
    if (Packages.empty())
        showConnectionProblem();

    TLauncherApplication::sendFunnelEvent(QStringLiteral("launcher_started"),
                                          QStringLiteral("FunnelStartedFirst"));
}

TLauncherMainWindow::~TLauncherMainWindow()
{
    // The shared objects are released in the destructor body, before the base class deletes the
    // child widgets and layouts.
    m_pCdnTrace.reset();
    m_pDownloadPool.reset();
    // This clears only the map; the items themselves belong to the grid layout.
    m_PackageItems.clear();
    m_pMainConfiguration.reset();
}

void TLauncherMainWindow::setUpWindow()
{
    setWindowTitle(QStringLiteral("Vestra Online"));
    // The fixed-size dialog hint and the missing maximize hint keep the width of 800 from being
    // changed by the window frame.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedWidth(800);
    setMinimumHeight(450);
    setMaximumHeight(600);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::MinimumExpanding);
    // The bottom 450 pixels of the image form the bottom border, unstretched in height, and the
    // part above is stretched over the remaining height.
    setStyleSheet(
        QStringLiteral("QMainWindow { border-image: url(:/images/launcher/BackgroundImage.jpg) 0 0 450 0; "
                       "border-top: 0px transparent; border-left: 0px transparent; "
                       "border-right: 0px transparent; border-bottom: 450px transparent; }"));
}

void TLauncherMainWindow::addPackageItems(const std::vector<std::shared_ptr<TPackage>>& Packages,
                                          bool ShowPackageNames, QGridLayout* pGrid)
{
    // Items fill rows left to right; five packages land at (0,0), (0,1), (0,2), (0,3) and then
    // (1,0).
    int Row = 0;
    int Column = 0;
    for (const std::shared_ptr<TPackage>& pPackage : Packages)
    {
        auto* pItem = new TClientPackageLayoutItem(pPackage, ShowPackageNames);
        // Items are keyed by package index, the id used by item, setDefault and the installation
        // slots.
        m_PackageItems[pPackage->index()] = pItem;
        pItem->setDefaultClientChecked(pPackage->isDefault());
        pGrid->addLayout(pItem, Row, Column);
        connect(pItem, &TClientPackageLayoutItem::defaultChanged, this,
                &TLauncherMainWindow::onDefaultClientPackageCheckboxChanged);
        connect(pItem, &TClientPackageLayoutItem::buttonClicked, this,
                &TLauncherMainWindow::clientPackageButtonClicked);
        connect(pItem, &TClientPackageLayoutItem::verifyButtonClicked, this,
                &TLauncherMainWindow::clientPackageVerifyButtonClicked);
        if (++Column == ItemsPerRow)
        {
            Column = 0;
            ++Row;
        }
    }
}

QLabel* TLauncherMainWindow::createLinkLabel(const QString& ImagePath, const QString& Link,
                                             const QString& ToolTip)
{
    auto* pLabel = new QLabel(this);
    pLabel->setText(QStringLiteral("<a href=\"") + Link + QStringLiteral("\"><img src=\"") + ImagePath +
                    QStringLiteral("\"/></a>"));
    pLabel->setTextFormat(Qt::RichText);
    pLabel->setToolTip(ToolTip);
    pLabel->setOpenExternalLinks(true);
    return pLabel;
}

void TLauncherMainWindow::findDefaultPackage(const std::vector<std::shared_ptr<TPackage>>& Packages)
{
    // The manager's package order decides which default wins; the first package marked default is
    // taken, and -1 means none.
    const std::vector<std::shared_ptr<TPackage>>& Ordered =
        m_pInstallationManager ? m_pInstallationManager->packages() : Packages;
    m_DefaultPackageId = -1;
    for (const std::shared_ptr<TPackage>& pPackage : Ordered)
    {
        if (pPackage->isDefault())
        {
            m_DefaultPackageId = pPackage->index();
            return;
        }
    }
}

TClientPackageLayoutItem* TLauncherMainWindow::item(qint32 PackageId) const
{
    const auto Found = m_PackageItems.find(PackageId);
    return Found == m_PackageItems.end() ? nullptr : Found->second;
}

bool TLauncherMainWindow::hasHintSpacer() const
{
    return m_pHintSpacer != nullptr;
}

void TLauncherMainWindow::removeHintSpacer()
{
    // Makes a second allPanelsFilled harmless.
    if (!m_pHintSpacer)
        return;
    m_pCentralLayout->removeItem(m_pHintSpacer);
    delete m_pHintSpacer;
    m_pHintSpacer = nullptr;
    fitHeightToContents();
}

void TLauncherMainWindow::fitHeightToContents()
{
    // Not adjustSize(): that also caps a window at two thirds of the screen, which on a small
    // screen would squeeze the package rows into each other.
    resize(width(), qBound(minimumHeight(), sizeHint().height(), maximumHeight()));
}

// ---- hints ----

void TLauncherMainWindow::setHint(::shared::THint Hint)
{
    // Both setters only forward; queuing of overlapping hint requests is done by the hint area.
    m_pHintArea->setHint(std::move(Hint));
}

void TLauncherMainWindow::setHints(std::vector<::shared::THint> Hints)
{
    m_pHintArea->setHints(std::move(Hints));
}

// ---- default client ----

void TLauncherMainWindow::onDefaultClientPackageCheckboxChanged(std::shared_ptr<TPackage> pPackage,
                                                                bool IsDefault)
{
    // The programmatic changes of setDefault come back here; they match the state already set.
    const bool IsCurrentDefault = pPackage->index() == m_DefaultPackageId;
    // Only a real change is applied and re-emitted, which stops the signal loop with setDefault.
    if (IsDefault == IsCurrentDefault)
        return;
    setDefault(pPackage, IsDefault);
    emit defaultChanged(pPackage, IsDefault);
}

void TLauncherMainWindow::setDefault(std::shared_ptr<TPackage> pPackage, bool IsDefault)
{
    // The id is stored before the loop so that each checkbox change the loop triggers comes back
    // to onDefaultClientPackageCheckboxChanged as a match and is ignored.
    m_DefaultPackageId = IsDefault ? pPackage->index() : -1;
    for (const auto& [Id, pItem] : m_PackageItems)
    {
        // Only the chosen item takes IsDefault; every other ticked box is cleared, so at most one
        // stays ticked.
        if (Id == pPackage->index())
            pItem->setDefaultClientChecked(IsDefault);
        else if (pItem->isDefaultClientChecked())
            pItem->setDefaultClientChecked(false);
    }
}

// ---- installations ----

void TLauncherMainWindow::onInstallationOrUpdateStarted(const TPackageInstallation& InstallationInProgress)
{
    // Installations of packages the window shows no item for are skipped.
    if (TClientPackageLayoutItem* pItem = item(InstallationInProgress.package()->index()))
        pItem->onInstallationOrUpdateStarted(InstallationInProgress);
}

void TLauncherMainWindow::onInstallationOrUpdateFinished(const TPackageInstallation& InstallationInProgress)
{
    const QString PackageName = InstallationInProgress.package()->name();
    const EPackageDownloaderError Reason = InstallationInProgress.finishReason();
    qInfo() << "onInstallationOrUpdateFinished package: " << PackageName << " error reason: " << int(Reason)
            << " Thread: " << QThread::currentThreadId();
    if (TClientPackageLayoutItem* pItem = item(InstallationInProgress.package()->index()))
        pItem->onInstallationOrUpdateFinished(InstallationInProgress);

    // NoError opens no dialog; DownloadFailed gets its own dialog with CDN diagnostics, every
    // other reason the generic text.
    if (Reason == EPackageDownloaderError::NoError)
        return;
    if (Reason == EPackageDownloaderError::DownloadFailed)
        showDownloadFailed(PackageName);
    else
        showInstallationFailed(installationFailedText(Reason, PackageName));
}

QString TLauncherMainWindow::installationFailedText(EPackageDownloaderError FinishReason,
                                                    const QString& PackageName)
{
    // Each text starts with this sentence; NoError and any unlisted reason fall through to the
    // generic advice.
    const QString Failed = QStringLiteral("The installation of %1 failed.\n\n").arg(PackageName);
    switch (FinishReason)
    {
    case EPackageDownloaderError::SavingFailed:
        return Failed + QStringLiteral("Make sure you have enough free disk space and the application isn't "
                                       "currently running, then try again.");
    case EPackageDownloaderError::VerificationFailed:
        return Failed + QStringLiteral("Verification of game data failed!");
    case EPackageDownloaderError::DownloadFailed:
        return Failed +
               QStringLiteral("Not all files necessary could be downloaded. Please try again later.");
    case EPackageDownloaderError::NoError:
        break;
    }
    return Failed + QStringLiteral("Please try again later. If the problem persists, verify the game files.");
}

void TLauncherMainWindow::showInstallationFailed(const QString& Text)
{
    const QString Title = QStringLiteral("Installation failed");
    logDialogForTests(Title, Text);
    // Window-modal without a nested event loop: nothing re-enters the window while it is open.
    auto* pBox = new QMessageBox(QMessageBox::Critical, Title, Text, QMessageBox::Ok, this);
    // The box deletes itself on close, and the QPointer m_pModalBox then reads null.
    pBox->setAttribute(Qt::WA_DeleteOnClose);
    m_pModalBox = pBox;
    pBox->open();
}

// ---- shared message box ----

QMessageBox* TLauncherMainWindow::sharedMessageBox()
{
    // Created once and reused, so a later connection or download message replaces the text of the
    // one shown before.
    if (!m_pMessageBox)
    {
        m_pMessageBox = new QMessageBox(this);
        m_pMessageBox->setModal(false);
        m_pMessageBox->setStandardButtons(QMessageBox::Ok);
    }
    return m_pMessageBox;
}

void TLauncherMainWindow::showConnectionProblem()
{
    const QString Title = QStringLiteral("Connection problem");
    const QString Text =
        QStringLiteral("Could not connect to the update service.\n\nPlease try again later.\n");
    logDialogForTests(Title, Text);
    // Shown with show(), not exec(), so the constructor returns without waiting for the user.
    QMessageBox* pBox = sharedMessageBox();
    pBox->setIcon(QMessageBox::Critical);
    pBox->setWindowTitle(Title);
    pBox->setText(Text);
    pBox->show();
}

QString TLauncherMainWindow::downloadFailedText(const QString& PackageName) const
{
    QString Diagnostics;
    // A missing or failed trace gives the failure text, a received one its formatted result, and a
    // pending one a waiting note.
    if (!m_pCdnTrace || m_pCdnTrace->isFailed())
        Diagnostics = QStringLiteral("Failed to obtain information.");
    else if (m_pCdnTrace->isReceived())
        Diagnostics = m_pCdnTrace->formattedText();
    else
        Diagnostics = QStringLiteral("Loading, please wait...");
    return QStringLiteral(
               "The installation of %1 failed.\n\nNot all files necessary could be downloaded. Please try "
               "again later.\n\nDiagnostic information: %2")
        .arg(PackageName, Diagnostics);
}

void TLauncherMainWindow::showDownloadFailed(const QString& PackageName)
{
    QMessageBox* pBox = sharedMessageBox();
    const QString Title = QStringLiteral("Download failed");
    pBox->setIcon(QMessageBox::Critical);
    pBox->setWindowTitle(Title);
    // Only a trace that is neither received nor failed needs a request and a later update of the
    // text.
    if (m_pCdnTrace && !m_pCdnTrace->isReceived() && !m_pCdnTrace->isFailed())
    {
        // The lambda may run after the window is gone; the QPointer then reads null and nothing is
        // touched.
        QPointer<TLauncherMainWindow> Self(this);
        TCloudflareCdnTrace* pTrace = m_pCdnTrace.get();
        connect(pTrace, &TCloudflareCdnTrace::diagnosticsTraceReceived, this,
                [Self, pTrace, PackageName](bool)
                {
                    // The first handler to run removes every one a repeated dialog connected.
                    if (Self)
                        QObject::disconnect(pTrace, &TCloudflareCdnTrace::diagnosticsTraceReceived,
                                            Self.data(), nullptr);
                    // The text is updated only while the shared box is still open.
                    if (!Self || !Self->m_pMessageBox || !Self->m_pMessageBox->isVisible())
                        return;
                    Self->m_pMessageBox->setText(Self->downloadFailedText(PackageName));
                    logDialogForTests(Self->m_pMessageBox->windowTitle(), Self->m_pMessageBox->text());
                });
        // An invalid trace address fails inside this call and so rewrites the text set below; the
        // text is set first for that reason.
        pBox->setText(downloadFailedText(PackageName));
        pBox->show();
        // The answer arrives later through diagnosticsTraceReceived, which runs the lambda above.
        pTrace->request();
    }
    else
    {
        pBox->setText(downloadFailedText(PackageName));
        pBox->show();
    }
    // Logs the text as shown at this moment, which for a pending trace is still the waiting note.
    logDialogForTests(Title, pBox->text());
}

// ---- about ----

void TLauncherMainWindow::onAboutDialogRequested(QString Link)
{
    // Any activated link of the About label opens the About box; the link text itself is ignored.
    Q_UNUSED(Link);
    const QString Title = qtTrId("launcher.about.title");
    // The translated text takes six arguments: the launcher version, the Qt version built against,
    // the Qt version running, and three links.
    const QString Text =
        qtTrId("launcher.about.text")
            .arg(LauncherVersion, QStringLiteral(QT_VERSION_STR), QString::fromLatin1(qVersion()),
                 MakerWebSite, LgplLicencePage, QtSourcePage);
    logDialogForTests(Title, Text);
    auto* pBox = new QMessageBox(QMessageBox::NoIcon, Title, Text, QMessageBox::Ok, this);
    pBox->setTextFormat(Qt::RichText);
    // Rich text with browser interaction lets the reader select the text and follow its links.
    pBox->setTextInteractionFlags(Qt::TextBrowserInteraction);
    pBox->setIconPixmap(QPixmap(QStringLiteral(":/images/launcher/icircle.png")));
    pBox->setAttribute(Qt::WA_DeleteOnClose);
    m_pModalBox = pBox;
    pBox->open();
}

} // namespace orvik::launcher
