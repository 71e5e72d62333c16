/*
 * Builds and drives the widget block of one client package: a logo label over a framed panel
 * holding a progress bar, a main button, the optional name label, a version label and the
 * default-client checkbox. The constructor creates the widgets in a fixed order, because the bar
 * copies the button's size and the panel's layout takes all of them. The package's status signal
 * and the end of a run both redo the logo, button, labels and checkbox from the current status.
 * While a run is active the button is swapped for the bar, and scan, write, verify and download
 * reports go through showWorkProgress and showDownloadProgress into the bar's value and text and a
 * megabyte counter on the version line.
 */
#include "launcher/clientpackagelayoutitem.h"

#include "launcher/engine/package.h"
#include "launcher/engine/packagebuild.h"
#include "launcher/engine/packageconfigurationreader.h"
#include "launcher/engine/packagefiledownloader.h"
#include "launcher/engine/packageinstallation.h"
#include "launcher/packageprogresstext.h"
#include "shared/widgets/qcontextpushbutton.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPixmap>
#include <QProgressBar>

namespace orvik::launcher
{

namespace
{
// Every picture path in this file begins with this resource prefix.
const QString ImageDirectory = QStringLiteral(":/images/launcher/");

// The logo pictures are drawn at the splash screen's size; the item shows them at a third of it so
// that four items fit in a row and two rows with the hint area fit in the window's 600 pixels.
QSize logoSize()
{
    // The size comes from LauncherLogo_QT.png; a 320 x 180 picture gives 106 x 60 by integer
    // division. A picture that fails to load gives a 0 x 0 label.
    const QSize Picture = QPixmap(ImageDirectory + QStringLiteral("LauncherLogo_QT.png")).size();
    return QSize(Picture.width() / 3, Picture.height() / 3);
}

QString labelStyle()
{
    return QStringLiteral("QLabel { font-family: \"Liberation Sans\"; font-variant: small-caps; "
                          "font-size: 13px; font-weight: bold; color: #DADABC; }");
}

struct TButtonLook
{
    QString m_Colour;
    QString m_Action;
    bool m_OffersVerify = false;
};

// Maps a status to the button's colour, its action (tooltip and icon name) and whether Verify is
// offered. UpToDate and any value not listed fall out of the switch to the green Play face, the
// only one offering Verify; Unknown gives the red face with no action.
TButtonLook buttonLook(ELocalPackageStatus Status)
{
    switch (Status)
    {
    case ELocalPackageStatus::Unknown:
        return {QStringLiteral("Red"), QString(), false};
    case ELocalPackageStatus::NotInstalled:
        return {QStringLiteral("Blue"), QStringLiteral("Download"), false};
    case ELocalPackageStatus::PartiallyInstalled:
    case ELocalPackageStatus::UpdateAvailable:
        return {QStringLiteral("Orange"), QStringLiteral("Update"), false};
    case ELocalPackageStatus::UpToDate:
        break;
    }
    return {QStringLiteral("Green"), QStringLiteral("Play"), true};
}

QString buttonStyle(const TButtonLook& Look)
{
    // Button is the path prefix of the three face pictures, such as
    // :/images/launcher/Button_Green, to which _idle, _hover and _pressed are added.
    const QString Button = ImageDirectory + QStringLiteral("Button_") + Look.m_Colour;
    // Slicing is pasted straight after each url(): 4-pixel slices, edges repeated horizontally and
    // stretched vertically, with a transparent 4-pixel border for them to fill.
    const QString Slicing = QStringLiteral(" 4 4 4 4 repeat scale; border-width: 4px; "
                                           "border-style: solid; border-color: transparent;");
    // The red face has no action and so no icon.
    const QString Icon =
        Look.m_Action.isEmpty()
            ? QString()
            : QStringLiteral(" image: url(%1Icon_%2.png);").arg(ImageDirectory, Look.m_Action);
    // Only the idle rule carries the icon. The pressed rule pads the contents 1 pixel at top and
    // left and -1 at bottom and right, shifting them one pixel down and right. The three-argument
    // arg fills %1 to %3 in one pass, so a percent sign inside a path or the icon rule is not read
    // as a placeholder.
    return QStringLiteral("QPushButton { border-image: url(%1_idle.png)%2%3 }\n"
                          "QPushButton:hover { border-image: url(%1_hover.png)%2 }\n"
                          "QPushButton:pressed { border-image: url(%1_pressed.png)%2 padding-top: 1px; "
                          "padding-left: 1px; padding-bottom: -1px; padding-right: -1px; }\n"
                          "QToolTip { border: 1px solid black; background: #c0c0c0; padding: 1px; "
                          "font-family: \"Liberation Sans\"; font-variant: small-caps; font-size: 11px; "
                          "font-weight: bold; color: #3F3F3F; }")
        .arg(Button, Slicing, Icon);
}
} // namespace

TClientPackageLayoutItem::TClientPackageLayoutItem(std::shared_ptr<TPackage> pPackage, bool ShowPackageNames)
    : m_pPackage(std::move(pPackage))
{
    // The signals name the type as written here; listeners that queue or record them need it.
    qRegisterMetaType<std::shared_ptr<TPackage>>("std::shared_ptr<TPackage>");
    // The label is sized before updatePackageImageFromPackageStatus runs, because the linked form
    // writes the label's size into the img tag.
    m_pLogoLabel = new QLabel;
    m_pLogoLabel->setFixedSize(logoSize());
    updatePackageImageFromPackageStatus();

    m_pButton = new shared::QContextPushButton;
    // This size lasts only until updateButtonFromPackageStatus fixes the button at 98 x 40;
    // createProgressBar then copies that size, so the button must be created and updated before
    // the bar.
    m_pButton->setFixedSize(QPixmap(ImageDirectory + QStringLiteral("Button_Blue_idle.png")).size());
    updateButtonFromPackageStatus();
    // Each signal carries this item's package, so a listener can tell which item was used.
    connect(m_pButton, &QPushButton::clicked, this, [this] { emit buttonClicked(m_pPackage); });
    // The action's text is ignored and the verify signal is emitted for it; the only action this
    // file adds is Verify, and only for an up-to-date package.
    connect(m_pButton, &shared::QContextPushButton::contextTriggered, this,
            [this](const QString&) { emit verifyButtonClicked(m_pPackage); });

    // Order matters: createPanel puts the bar, button, labels and checkbox into the panel's
    // layout, so all of them must exist first.
    createProgressBar();
    createLabels(ShowPackageNames);
    createDefaultClientCheckbox();
    createPanel();

    addWidget(m_pLogoLabel, 0, Qt::AlignTop | Qt::AlignHCenter);
    addSpacing(6);
    addWidget(m_pPanel, 0, Qt::AlignTop | Qt::AlignHCenter);

    // Later status changes of the package redo the logo, button, labels and checkbox through
    // onLocalPackageStatusChanged.
    connect(m_pPackage.get(), &TPackage::localPackageStatusChanged, this,
            &TClientPackageLayoutItem::onLocalPackageStatusChanged);
    // The item starts idle: the bar and the button share the top of the panel, and only one of
    // them is shown at a time.
    m_pProgressBar->hide();
    m_pButton->show();
    updateDefaultClientCheckboxFromPackageStatus();
}

TClientPackageLayoutItem::~TClientPackageLayoutItem() = default;

void TClientPackageLayoutItem::createProgressBar()
{
    m_pProgressBar = new QProgressBar;
    m_pProgressBar->setFixedSize(m_pButton->size());
    // Every later value passes through setProgressValue, which keeps it within this range.
    m_pProgressBar->setRange(0, ProgressBarMaximum);
    m_pProgressBar->setValue(0);
    m_pProgressBar->setTextVisible(true);
    m_pProgressBar->setAlignment(Qt::AlignCenter);
    // The bar's background picture fills a transparent 2-pixel border; the chunk picture fills the
    // completed share.
    m_pProgressBar->setStyleSheet(
        QStringLiteral(
            "QProgressBar { border-image: url(%1ProgressBar_BG.png); font-family: \"Liberation Sans\"; "
            "font-variant: small-caps; font-size: 13px; font-weight: bold; color: #DADABC; "
            "text-align: center; border-width: 2px; border-style: solid; "
            "border-color: transparent; }\n"
            "QProgressBar::chunk { border-image: url(%1ProgressBar.png); }")
            .arg(ImageDirectory));
}

void TClientPackageLayoutItem::createLabels(bool ShowPackageNames)
{
    // The name label exists only when names are shown, so every later use checks m_pNameLabel for
    // null.
    if (ShowPackageNames)
    {
        m_pNameLabel = new QLabel;
        m_pNameLabel->setStyleSheet(labelStyle());
        m_pNameLabel->setAlignment(Qt::AlignCenter);
    }
    m_pVersionLabel = new QLabel;
    m_pVersionLabel->setStyleSheet(labelStyle());
    m_pVersionLabel->setAlignment(Qt::AlignCenter);
    updatePackageNameAndVersion();
}

void TClientPackageLayoutItem::createDefaultClientCheckbox()
{
    m_pDefaultClientCheckbox = new QCheckBox(QStringLiteral("Default Client"));
    QSizePolicy Policy = m_pDefaultClientCheckbox->sizePolicy();
    // Keeping its size while hidden stops the panel from shrinking, and the items from shifting,
    // when the box is hidden for a package that is not up to date.
    Policy.setRetainSizeWhenHidden(true);
    m_pDefaultClientCheckbox->setSizePolicy(Policy);
    m_pDefaultClientCheckbox->setStyleSheet(
        QStringLiteral(
            "QCheckBox { font-family: \"Liberation Sans\"; font-variant: small-caps; font-size: 13px; "
            "font-weight: bold; color: #DADABC; }\n"
            "QCheckBox::indicator:unchecked { image: url(%1checkbox-unchecked.png); }\n"
            "QCheckBox::indicator:checked { image: url(%1checkbox-checked.png); }")
            .arg(ImageDirectory));
    connect(m_pDefaultClientCheckbox, &QCheckBox::stateChanged, this,
            [this](int State)
            {
                // Only full ticks and clears are reported; a partially checked state emits
                // nothing. A programmatic setChecked also lands here, which is why
                // setDefaultClientChecked only sets a differing state.
                if (State == Qt::Unchecked)
                    emit defaultChanged(m_pPackage, false);
                else if (State == Qt::Checked)
                    emit defaultChanged(m_pPackage, true);
            });
}

void TClientPackageLayoutItem::createPanel()
{
    m_pPanel = new QGroupBox;
    m_pPanel->setAlignment(Qt::AlignHCenter);
    // The panel picture is a nine-slice with 16-pixel slices repeated both ways; the negative
    // padding pulls the contents 6 pixels up, 8 down and 2 to each side into that border.
    m_pPanel->setStyleSheet(
        QStringLiteral(
            "QGroupBox { border-image: url(%1clientpackage-background.png) 16 16 16 16 repeat repeat; "
            "border-width: 16px; border-style: solid; border-color: transparent; "
            "background-attachment: fixed; padding-top: -6px; padding-left: -2px; "
            "padding-bottom: -8px; padding-right: -2px; }")
            .arg(ImageDirectory));
    auto* pLayout = new QVBoxLayout(m_pPanel);
    pLayout->setSpacing(0);
    // Hidden widgets take no room in the layout, so the bar and the button, both of the button's
    // size, appear in the same place.
    pLayout->addWidget(m_pProgressBar, 0, Qt::AlignHCenter);
    pLayout->addWidget(m_pButton, 0, Qt::AlignHCenter);
    pLayout->addSpacing(6);
    if (m_pNameLabel)
        pLayout->addWidget(m_pNameLabel, 0, Qt::AlignHCenter);
    pLayout->addWidget(m_pVersionLabel, 0, Qt::AlignHCenter);
    pLayout->addWidget(m_pDefaultClientCheckbox, 0, Qt::AlignHCenter);
}

void TClientPackageLayoutItem::setDefaultClientChecked(bool Checked)
{
    if (m_pDefaultClientCheckbox->isChecked() != Checked)
        m_pDefaultClientCheckbox->setChecked(Checked);
}

bool TClientPackageLayoutItem::isDefaultClientChecked() const
{
    return m_pDefaultClientCheckbox->isChecked();
}

QString TClientPackageLayoutItem::logoWord() const
{
    // No build for this platform or no configuration gives QT. A first-generation package is
    // Classic whatever its variant; later generations name the Preview, Beta or Test variant, and
    // any other variant gives QT.
    const TPackageBuild* pBuild = m_pPackage->buildForThisPlatform();
    const TPackageConfigurationReader* pConfiguration = pBuild ? pBuild->packageConfiguration() : nullptr;
    if (!pConfiguration)
        return QStringLiteral("QT");
    if (pConfiguration->generation() == EPackageGeneration::First)
        return QStringLiteral("Classic");
    switch (pConfiguration->variant())
    {
    case EPackageVariant::Preview:
        return QStringLiteral("Preview");
    case EPackageVariant::Beta:
        return QStringLiteral("Beta");
    case EPackageVariant::Test:
        return QStringLiteral("Test");
    default:
        return QStringLiteral("QT");
    }
}

void TClientPackageLayoutItem::updatePackageImageFromPackageStatus()
{
    const bool UpToDate = m_pPackage->localPackageStatus() == ELocalPackageStatus::UpToDate;
    // A Beta package that is not up to date, for example, gets
    // :/images/launcher/VestraLogo_Beta_disabled.png.
    m_LogoPath = ImageDirectory + QStringLiteral("VestraLogo_") + logoWord() +
                 (UpToDate ? QString() : QStringLiteral("_disabled")) + QStringLiteral(".png");
    // Without a link target the picture is a style-sheet image and the text is cleared, so a link
    // set by an earlier call does not remain.
    if (m_pPackage->logoLinkTarget().isEmpty())
    {
        m_pLogoLabel->setText(QString());
        m_pLogoLabel->setStyleSheet(QStringLiteral("QLabel { image: url(%1); }").arg(m_LogoPath));
    }
    else
    {
        // With a link target the picture goes into rich text as an img inside an anchor, sized to
        // the label, and the style sheet is cleared so it is not drawn twice. The target is fully
        // encoded and HTML-escaped so that quotes or ampersands cannot break the href attribute,
        // and setOpenExternalLinks makes a click open it.
        const QSize Size = m_pLogoLabel->size();
        m_pLogoLabel->setStyleSheet(QString());
        m_pLogoLabel->setText(
            QStringLiteral("<a href=\"%1\"><img src=\"%2\" width=\"%3\" height=\"%4\"></a>")
                .arg(m_pPackage->logoLinkTarget().toString(QUrl::FullyEncoded).toHtmlEscaped(), m_LogoPath)
                .arg(Size.width())
                .arg(Size.height()));
        m_pLogoLabel->setTextFormat(Qt::RichText);
        m_pLogoLabel->setOpenExternalLinks(true);
    }
    m_pLogoLabel->setToolTip(m_pPackage->name());
}

void TClientPackageLayoutItem::updateButtonFromPackageStatus()
{
    const TButtonLook Look = buttonLook(m_pPackage->localPackageStatus());
    // The menu is cleared first so repeated updates do not stack Verify actions, and a package
    // that is no longer up to date loses it.
    m_pButton->contextMenu()->clear();
    if (Look.m_OffersVerify)
        m_pButton->contextMenu()->addAction(QStringLiteral("Verify"));
    // The red face has an empty action, so its tooltip is cleared.
    m_pButton->setToolTip(Look.m_Action);
    // Each update fixes the button at 98 x 40, whatever size the constructor took from the blue
    // picture.
    m_pButton->setFixedSize(98, 40);
    m_pButton->setStyleSheet(buttonStyle(Look));
}

void TClientPackageLayoutItem::updatePackageNameAndVersion()
{
    if (m_pNameLabel)
        m_pNameLabel->setText(m_pPackage->name());
    const TPackageBuild* pBuild = m_pPackage->buildForThisPlatform();
    const TPackageConfigurationReader* pConfiguration = pBuild ? pBuild->packageConfiguration() : nullptr;
    // No configuration leaves the line empty; a configuration without a version shows ?. This also
    // restores the version after a run, when the progress methods have used the line for the
    // megabyte counter.
    if (!pConfiguration)
        m_pVersionLabel->setText(QString());
    else if (pConfiguration->packageVersion().isEmpty())
        m_pVersionLabel->setText(QStringLiteral("?"));
    else
        m_pVersionLabel->setText(pConfiguration->packageVersion());
}

void TClientPackageLayoutItem::updateDefaultClientCheckboxFromPackageStatus()
{
    // The box shows only for an up-to-date package and keeps its space while hidden.
    m_pDefaultClientCheckbox->setVisible(m_pPackage->localPackageStatus() == ELocalPackageStatus::UpToDate);
}

void TClientPackageLayoutItem::onLocalPackageStatusChanged()
{
    // Each of the four updates reads the current status afresh and sets its own widgets.
    updatePackageImageFromPackageStatus();
    updateButtonFromPackageStatus();
    updatePackageNameAndVersion();
    updateDefaultClientCheckboxFromPackageStatus();
}

void TClientPackageLayoutItem::onInstallationOrUpdateStarted(
    const TPackageInstallation& InstallationInProgress)
{
    // The bar keeps one scale for every stage of the run, the downloaded bytes included.
    m_pProgressBar->setRange(0, ProgressBarMaximum);
    // An empty format shows no text until a stage or the download sets it.
    m_pProgressBar->setFormat(QString());
    TPackageFileDownloader* pDownloader = InstallationInProgress.downloader();
    // The bar is reset, then seeded from the downloader's counts, so a download already under way
    // shows its share at once.
    m_pProgressBar->setValue(0);
    if (pDownloader)
        setProgressValue(pDownloader->getBytesDownloaded(), pDownloader->getBytesTotalToDownload());

    // The comparison and the verification report from worker threads.
    connect(
        &InstallationInProgress, &TPackageInstallation::scanProgress, this,
        [this](TFileSize Done, TFileSize Total) { showWorkProgress(EWorkStage::Scanning, Done, Total); },
        Qt::QueuedConnection);
    connect(
        &InstallationInProgress, &TPackageInstallation::writeProgress, this,
        [this](TFileSize Done, TFileSize Total) { showWorkProgress(EWorkStage::Writing, Done, Total); },
        Qt::QueuedConnection);
    connect(
        &InstallationInProgress, &TPackageInstallation::verificationProgress, this,
        [this](TFileSize Done, TFileSize Total) { showWorkProgress(EWorkStage::Verifying, Done, Total); },
        Qt::QueuedConnection);
    // The rate is read at each report and passed through downloadSpeed to give the bytes per
    // second shown on the bar.
    if (pDownloader)
        connect(pDownloader, &TPackageFileDownloader::progress, this,
                [this, pDownloader](TFileSize Downloaded, TFileSize TotalToDownload, TFileSize Written,
                                    TFileSize TotalToWrite)
                {
                    showDownloadProgress(Downloaded, TotalToDownload, Written, TotalToWrite,
                                         downloadSpeed(pDownloader->getDownloadRate()));
                });

    // Swapping the button for the bar keeps the panel's size, since the bar copies the button's
    // size.
    m_pButton->hide();
    m_pProgressBar->show();
}

void TClientPackageLayoutItem::onInstallationOrUpdateFinished(
    const TPackageInstallation& InstallationInProgress)
{
    Q_UNUSED(InstallationInProgress);
    // The value is reset after hiding so the next run starts from zero; the updates then refresh
    // all that the run may have changed, and updatePackageNameAndVersion puts the version back in
    // place of the megabyte counter.
    m_pProgressBar->hide();
    m_pButton->show();
    m_pProgressBar->setValue(0);
    updatePackageImageFromPackageStatus();
    updateButtonFromPackageStatus();
    updatePackageNameAndVersion();
    updateDefaultClientCheckboxFromPackageStatus();
}

void TClientPackageLayoutItem::setProgressValue(TFileSize Done, TFileSize Total)
{
    // A value from progressBarValue outside 0 to ProgressBarMaximum, negative ones included, is
    // dropped and the bar keeps its last value.
    const int Value = progressBarValue(Done, Total);
    if (Value >= 0 && Value <= ProgressBarMaximum)
        m_pProgressBar->setValue(Value);
}

void TClientPackageLayoutItem::showWorkProgress(EWorkStage Stage, TFileSize Done, TFileSize Total)
{
    // Each stage replaces the bar's text with a fixed word instead of a percentage, and the
    // version line shows the megabyte counter of Done out of Total.
    switch (Stage)
    {
    case EWorkStage::Scanning:
        m_pProgressBar->setFormat(QStringLiteral("Scanning..."));
        break;
    case EWorkStage::Writing:
        m_pProgressBar->setFormat(QStringLiteral("Writing..."));
        break;
    case EWorkStage::Verifying:
        m_pProgressBar->setFormat(QStringLiteral("Verifying..."));
        break;
    }
    setProgressValue(Done, Total);
    m_pVersionLabel->setText(megabyteCounterText(Done, Total));
}

void TClientPackageLayoutItem::showDownloadProgress(TFileSize BytesDownloaded, TFileSize BytesTotalToDownload,
                                                    TFileSize BytesWritten, TFileSize BytesTotalToWrite,
                                                    quint64 BytesPerSecond)
{
    // Once all bytes are downloaded the report is shown as the writing stage with the written
    // counts; with nothing to download, 0 >= 0 takes this path at once. Both sides are compared as
    // unsigned 64-bit values.
    if (quint64(BytesDownloaded) >= quint64(BytesTotalToDownload))
    {
        showWorkProgress(EWorkStage::Writing, BytesWritten, BytesTotalToWrite);
        return;
    }
    setProgressValue(BytesDownloaded, BytesTotalToDownload);
    // While bytes are still arriving, the bar's text shows the speed and the version line counts
    // the downloaded megabytes.
    m_pProgressBar->setFormat(downloadSpeedText(BytesPerSecond));
    m_pVersionLabel->setText(megabyteCounterText(BytesDownloaded, BytesTotalToDownload));
}

} // namespace orvik::launcher
