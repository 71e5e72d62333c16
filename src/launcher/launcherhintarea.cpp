/*
 * Builds a group box and, inside it, a strip of fixed-size shaped panels, one per category in the
 * order of Categories, and fills them with hint pictures and captions. setHints() and setHint()
 * both go through runOrQueue(), which runs requests one at a time in arrival order, because
 * fetching a picture waits and another request can arrive meanwhile. After each wait a QPointer
 * check stops work if the area has been destroyed. showHints() fills one panel per recognised
 * hint, wraps each panel once in a hover frame, and keeps the strip visible only once every
 * category has been filled. showHint() puts a single hint in the first panel.
 */
#include "launcher/launcherhintarea.h"

#include "launcher/hintpanelshape.h"
#include "shared/hintpicturefetcher.h"
#include "shared/widgets/clickablelabel.h"
#include "shared/widgets/qtextbrowserwithnetwork.h"

#include <QDesktopServices>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPointer>
#include <QTextDocument>
#include <QVBoxLayout>

namespace orvik::launcher
{

// The order here fixes the panel order from left to right. Index 0 is the first panel: it gets the
// smaller caption padding and is the one showHint() uses.
const std::array<QString, TLauncherHintArea::CategoryCount> TLauncherHintArea::Categories = {
    QStringLiteral("cat1"), QStringLiteral("cat2"), QStringLiteral("cat3")};

namespace
{
const QString ImageDirectory = QStringLiteral(":/images/launcher/");
const QSize PanelSize(276, 80);
const QSize PictureSize(290, 80);
const QSize SingleHintPictureSize(280, 104);

// Returns -1 for a category not in the list. Both loops in showHints() skip such hints.
int categoryIndex(const QString& Category)
{
    for (int Index = 0; Index < TLauncherHintArea::CategoryCount; ++Index)
    {
        if (TLauncherHintArea::Categories[size_t(Index)] == Category)
            return Index;
    }
    return -1;
}

// PaddingLeft is in pixels, and Alpha is placed as the background's alpha. For example, (10,
// "0.7") gives a 10px indent over a 70% opaque grey band.
QString captionStyle(int PaddingLeft, const QString& Alpha)
{
    return QStringLiteral(
               "QLabel { font-family: \"Liberation Sans\"; font-variant: small-caps; font-size: 11px; "
               "font-weight: bold; color: #DADABC; padding-left: %1px; "
               "background-color: rgba(50, 50, 50, %2); }")
        .arg(PaddingLeft)
        .arg(Alpha);
}

QString textBrowserStyle()
{
    return QStringLiteral(
               "QTextBrowser { font-family: \"Liberation Sans\"; font-variant: small-caps; font-size: 11px; "
               "font-weight: bold; color: #DADABC; border: none; background: transparent; }\n"
               "QScrollBar:vertical { border-image: url(%1scrollbar-texture-vertical.png) 0; border-width: "
               "6px; "
               "width: 12px; margin: 12px 0 12px 0; }\n"
               "QScrollBar::handle:vertical { border-image: url(%1scrollbar-handle-vertical.png) 6; "
               "min-height: 12px; }\n"
               "QScrollBar::add-line:vertical { height: 12px; subcontrol-position: bottom; "
               "subcontrol-origin: margin; }\n"
               "QScrollBar::sub-line:vertical { height: 12px; subcontrol-position: top; "
               "subcontrol-origin: margin; }\n"
               "QScrollBar::up-arrow:vertical { image: url(%1scrollbar-buttonup-up.png); }\n"
               "QScrollBar::down-arrow:vertical { image: url(%1scrollbar-buttondown-up.png); }\n"
               "QScrollBar::up-arrow:vertical:pressed { image: url(%1scrollbar-buttonup-down.png); }\n"
               "QScrollBar::down-arrow:vertical:pressed { image: url(%1scrollbar-buttondown-down.png); }\n"
               "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }")
        .arg(ImageDirectory);
}

// Invalid or empty URLs are ignored, so clicking a hint that has no usable link does nothing.
void openHintUrl(const QString& Url)
{
    const QUrl Target(Url);
    if (Target.isValid() && !Target.isEmpty())
        QDesktopServices::openUrl(Target);
}
} // namespace

// Parented to the window, so the area is destroyed with it. The picture wait uses the shared
// default time limit.
TLauncherHintArea::TLauncherHintArea(QWidget* pWindow, std::shared_ptr<shared::TDownloadPool> pDownloadPool)
    : QObject(pWindow), m_pWindow(pWindow), m_pDownloadPool(std::move(pDownloadPool)),
      m_PictureTimeLimitMs(shared::DefaultHintPictureTimeLimitMs)
{
    createGroupBox();
    createPanelStrip();
}

TLauncherHintArea::~TLauncherHintArea() = default;

void TLauncherHintArea::createGroupBox()
{
    m_pGroupBox = new QGroupBox(m_pWindow);
    m_pGroupBox->setAlignment(Qt::AlignHCenter);
    m_pGroupBox->setMinimumWidth(780);
    m_pGroupBox->setMaximumWidth(790);
    m_pGroupBox->setStyleSheet(
        QStringLiteral("QGroupBox { border-image: url(%2hint-background.png) %1 %1 0 %1 repeat; "
                       "border-width: %1px; border-style: solid; border-color: transparent; "
                       "background-attachment: fixed; font-family: \"Liberation Sans\"; "
                       "font-variant: small-caps; font-size: 11px; font-weight: bold; color: #DADABC; }\n"
                       "QGroupBox::title { color: #DADABC; margin-top: 2px; background: transparent; }")
            .arg(5)
            .arg(ImageDirectory));
    // The group box owns this layout. showHints() and showHint() cast it back to QVBoxLayout, so
    // it must stay one.
    new QVBoxLayout(m_pGroupBox);
}

void TLauncherHintArea::createPanelStrip()
{
    m_pPanelStrip = new QWidget(m_pWindow);
    auto* pStripLayout = new QHBoxLayout(m_pPanelStrip);
    pStripLayout->setSpacing(0);
    pStripLayout->setContentsMargins(0, 0, 44, 0);
    // The strip stays hidden until a hint set fills every category or a single hint is shown.
    m_pPanelStrip->hide();

    for (int Index = 0; Index < CategoryCount; ++Index)
    {
        // Made with the window as parent and moved into its container below; the panel's shape
        // mask then clips it.
        auto* pBrowser = new shared::QTextBrowserWithNetwork(m_pDownloadPool, m_pWindow);
        pBrowser->setOpenExternalLinks(true);
        pBrowser->setContextMenuPolicy(Qt::NoContextMenu);
        pBrowser->setFixedSize(280, 104);
        pBrowser->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        pBrowser->viewport()->setAutoFillBackground(true);
        pBrowser->document()->setDefaultStyleSheet(
            QStringLiteral("a { text-decoration: underline; color: #c0c0c0; }"));
        pBrowser->setStyleSheet(textBrowserStyle());

        auto* pContainer = new QWidget(m_pPanelStrip);
        pContainer->setFixedSize(PanelSize);
        pContainer->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        pBrowser->setParent(pContainer);
        // Each container is cut to its category's shape at the panel size of 276x80.
        pContainer->setMask(hintPanelShape(Categories[size_t(Index)], pContainer->size()));
        pStripLayout->addWidget(pContainer);

        m_TextBrowsers[size_t(Index)] = pBrowser;
        m_PanelContainers[size_t(Index)] = pContainer;
    }
}

bool TLauncherHintArea::areAllPanelsFilled() const
{
    // A flag is only ever set to true, by fillPanel(). Once every category has had a hint, later
    // partial sets still count as all filled.
    for (bool Filled : m_PanelFilled)
    {
        if (!Filled)
            return false;
    }
    return true;
}

void TLauncherHintArea::setHints(std::vector<::shared::THint> Hints)
{
    runOrQueue([this, Hints = std::move(Hints)] { showHints(Hints); });
}

void TLauncherHintArea::setHint(::shared::THint Hint)
{
    runOrQueue([this, Hint = std::move(Hint)] { showHint(Hint); });
}

// The request is queued before the busy check. A request made while another runs, for example
// during a picture wait, is only queued, and the outer loop runs it next, in order. If a request
// destroys the area, the loop returns at once without touching members.
void TLauncherHintArea::runOrQueue(std::function<void()> Request)
{
    m_QueuedRequests.push_back(std::move(Request));
    if (m_bBusy)
        return;
    QPointer<TLauncherHintArea> Self(this);
    m_bBusy = true;
    while (!m_QueuedRequests.empty())
    {
        std::function<void()> Next = std::move(m_QueuedRequests.front());
        m_QueuedRequests.pop_front();
        Next();
        if (!Self)
            return;
    }
    m_bBusy = false;
}

void TLauncherHintArea::showHints(const std::vector<::shared::THint>& Hints)
{
    // The pictures come first, while the area still shows what it showed: the waits may take
    // seconds, and the area is then rebuilt in one go without an event in between.
    std::vector<std::pair<int, QImage>> Pictures;
    QPointer<TLauncherHintArea> Self(this);
    for (const ::shared::THint& Hint : Hints)
    {
        // Pictures are collected only for recognised categories, and the second loop skips exactly
        // the same hints, so PictureIndex stays aligned. For hints [cat2, xyz, cat1], Pictures
        // holds panel 1 then panel 0, and xyz is skipped both times.
        const int Index = categoryIndex(Hint.m_Category);
        if (Index < 0)
            continue;
        QImage Picture = shared::fetchHintPicture(QUrl(Hint.m_ImageUrl), m_PictureTimeLimitMs, this);
        if (!Self)
            return;
        Pictures.emplace_back(Index, std::move(Picture));
    }

    // Hidden during the rebuild and shown again once, after the panels are filled.
    m_pGroupBox->hide();
    auto* pGroupLayout = static_cast<QVBoxLayout*>(m_pGroupBox->layout());
    if (!Hints.empty())
    {
        // The strip is inserted only the first time; the index check stops it from being added
        // twice.
        if (pGroupLayout->indexOf(m_pPanelStrip) < 0)
            pGroupLayout->insertWidget(0, m_pPanelStrip);
        pGroupLayout->setContentsMargins(0, 0, 0, 0);
        m_pPanelStrip->show();
    }
    size_t PictureIndex = 0;
    for (const ::shared::THint& Hint : Hints)
    {
        const int Index = categoryIndex(Hint.m_Category);
        if (Index < 0)
            continue;
        fillPanel(Index, Hint, Pictures[PictureIndex++].second);
        frameWithHover(Index);
    }
    const bool AllFilled = areAllPanelsFilled();
    // For example, a first set with hints only for cat1 and cat2 leaves cat3 unfilled, so the
    // strip is hidden while the group box is still shown.
    if (!AllFilled)
        m_pPanelStrip->hide();
    m_pGroupBox->show();
    // Announced once the area is shown, so that the window measures it with the strip in place.
    if (AllFilled)
        emit allPanelsFilled();
    emit sizeChanged();
}

void TLauncherHintArea::clearPanel(QWidget* pContainer) const
{
    // A panel filled again drops what an earlier hint put there.
    for (QWidget* pChild : pContainer->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
    {
        // Hidden at once so the old hint vanishes now; deleteLater() leaves the actual deletion to
        // the event loop.
        pChild->hide();
        pChild->deleteLater();
    }
}

shared::ClickableLabel* TLauncherHintArea::createLinkedLabel(QWidget* pContainer, const QString& Url) const
{
    auto* pLabel = new shared::ClickableLabel(pContainer);
    pLabel->setToolTip(Url);
    pLabel->setCursor(Qt::PointingHandCursor);
    // The label is the connection's context, so the connection ends with the label. The lambda
    // keeps its own copy of the URL.
    connect(pLabel, &shared::ClickableLabel::clicked, pLabel, [Url] { openHintUrl(Url); });
    return pLabel;
}

void TLauncherHintArea::fillPanel(int CategoryIndex, const ::shared::THint& Hint, QImage Picture)
{
    if (!Picture.isNull())
        Picture = Picture.scaled(PictureSize, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);

    QWidget* pContainer = m_PanelContainers[size_t(CategoryIndex)];
    clearPanel(pContainer);

    shared::ClickableLabel* pPicture = createLinkedLabel(pContainer, Hint.m_Url);
    pPicture->setMinimumSize(PictureSize);
    const QSize Size = Picture.isNull() ? PictureSize : Picture.size();
    // The picture is centred, so any overflow is cut evenly on both sides. For 464x80 the x offset
    // is (276 - 464) / 2 = -94. With no picture, 290x80 gives -7.
    pPicture->setGeometry((pContainer->width() - Size.width()) / 2,
                          (pContainer->height() - Size.height()) / 2, Size.width(), Size.height());
    pPicture->setScaledContents(true);
    pPicture->setPixmap(QPixmap::fromImage(Picture));
    pPicture->setTextInteractionFlags(Qt::TextBrowserInteraction);
    pPicture->show();

    shared::ClickableLabel* pCaption = createLinkedLabel(pContainer, Hint.m_Url);
    pCaption->setText(Hint.m_RichText);
    pCaption->setTextFormat(Qt::RichText);
    // The first panel's caption is indented 10px, the others 18px.
    pCaption->setStyleSheet(captionStyle(CategoryIndex == 0 ? 10 : 18, QStringLiteral("0.7")));
    pCaption->setAlignment(Qt::AlignVCenter | Qt::AlignLeft);
    pCaption->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // The caption is the bottom 30px band of the 80px panel.
    pCaption->setGeometry(0, 50, 280, 30);
    pCaption->show();

    m_PanelFilled[size_t(CategoryIndex)] = true;
}

// The frame is made once per category. It takes the container's place in the strip at the same
// index, so panel order is kept. Its hover style shows green in the rim around the panel, and the
// mask is reapplied on every call to match the frame's size.
void TLauncherHintArea::frameWithHover(int CategoryIndex)
{
    QWidget* pContainer = m_PanelContainers[size_t(CategoryIndex)];
    QWidget*& pFrame = m_HoverFrames[size_t(CategoryIndex)];
    if (!pFrame)
    {
        pFrame = new QWidget(m_pWindow);
        pFrame->setFixedSize(286, 84);
        pFrame->setStyleSheet(QStringLiteral("QWidget:hover { background-color: #8ED838; }\n"
                                             "QWidget { background-color: transparent; }"));
        auto* pFrameLayout = new QHBoxLayout(pFrame);
        pFrameLayout->setSpacing(0);
        pFrameLayout->setContentsMargins(0, 0, 0, 0);
        auto* pStripLayout = static_cast<QHBoxLayout*>(m_pPanelStrip->layout());
        const int Position = pStripLayout->indexOf(pContainer);
        pStripLayout->removeWidget(pContainer);
        pFrameLayout->addWidget(pContainer, 0, Qt::AlignCenter);
        pStripLayout->insertWidget(Position, pFrame, 0, Qt::AlignCenter);
        pFrame->show();
        pContainer->show();
    }
    pFrame->setMask(hintPanelShape(Categories[size_t(CategoryIndex)], pFrame->size()));
}

// The single hint uses only the first panel and never sets m_PanelFilled, so it does not count
// toward allPanelsFilled().
void TLauncherHintArea::showHint(const ::shared::THint& Hint)
{
    QPointer<TLauncherHintArea> Self(this);
    QImage Picture = shared::fetchHintPicture(QUrl(Hint.m_ImageUrl), m_PictureTimeLimitMs, this);
    if (!Self)
        return;
    if (!Picture.isNull())
        Picture =
            Picture.scaled(SingleHintPictureSize, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);

    QWidget* pContainer = m_PanelContainers[0];
    clearPanel(pContainer);
    shared::ClickableLabel* pPicture = createLinkedLabel(pContainer, Hint.m_Url);
    pPicture->setMinimumSize(SingleHintPictureSize);
    // With no picture it falls back to 280x104, which centred in 276x80 sits at (-2, -12).
    const QSize Size = Picture.isNull() ? SingleHintPictureSize : Picture.size();
    pPicture->setGeometry((pContainer->width() - Size.width()) / 2,
                          (pContainer->height() - Size.height()) / 2, Size.width(), Size.height());
    pPicture->setScaledContents(true);
    pPicture->setPixmap(QPixmap::fromImage(Picture));
    pPicture->setOpenExternalLinks(true);
    const QString Url = Hint.m_Url;
    connect(pPicture, &QLabel::linkActivated, pPicture, [Url] { openHintUrl(Url); });
    pPicture->show();

    shared::ClickableLabel* pCaption = createLinkedLabel(pContainer, Hint.m_Url);
    // The hint's own caption: one fixed text for every hint would tell the player nothing.
    pCaption->setText(Hint.m_RichText);
    pCaption->setTextFormat(Qt::RichText);
    pCaption->setStyleSheet(captionStyle(10, QStringLiteral("0.5")));
    pCaption->setAlignment(Qt::AlignVCenter | Qt::AlignLeft);
    pCaption->setGeometry(0, 74, 280, 30);
    pCaption->show();

    // The panel lives in the strip, which must be shown for the single hint to be seen.
    auto* pGroupLayout = static_cast<QVBoxLayout*>(m_pGroupBox->layout());
    if (pGroupLayout->indexOf(m_pPanelStrip) < 0)
        pGroupLayout->insertWidget(0, m_pPanelStrip);
    m_pPanelStrip->show();
    // A caption that is blank after trimming, such as "  ", hides the whole group box even though
    // the strip was shown.
    m_pGroupBox->setVisible(!Hint.m_RichText.trimmed().isEmpty());
    // An empty title falls back to "Hint".
    m_pGroupBox->setTitle(Hint.m_Title.isEmpty() ? QStringLiteral("Hint") : Hint.m_Title);
    // Sent on every path that reaches here, so the window re-measures the area even when it stayed
    // hidden.
    emit sizeChanged();
}

} // namespace orvik::launcher
