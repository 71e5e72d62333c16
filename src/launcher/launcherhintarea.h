#pragma once

#include "shared/hint.h"

#include <QImage>
#include <QObject>
#include <QString>

#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

class QGroupBox;
class QWidget;

namespace shared
{
class ClickableLabel;
class QTextBrowserWithNetwork;
class TDownloadPool;
} // namespace shared

namespace orvik::launcher
{

// The hint area at the foot of the main window: a framed group box (which also holds the window's
// logo, About and social rows) with a strip of three slanted picture panels, one per category
// "cat1", "cat2", "cat3". A click on a panel opens its hint's link.
//
// Filling a panel waits for its picture in a nested event loop, during which other events run,
// another hints document among them. Such a request is queued and carried out once the running
// one has finished, so that no panel is ever filled while another fill is half done.
class TLauncherHintArea : public QObject
{
    Q_OBJECT
public:
    static constexpr int CategoryCount = 3;
    static const std::array<QString, CategoryCount> Categories;

    // The strip and the hover frames are children of pWindow.
    TLauncherHintArea(QWidget* pWindow, std::shared_ptr<shared::TDownloadPool> pDownloadPool);
    ~TLauncherHintArea() override;

    QGroupBox* groupBox() const { return m_pGroupBox; }
    QWidget* panelStrip() const { return m_pPanelStrip; }
    // The panel of a category index (0 for "cat1").
    QWidget* panelContainer(int CategoryIndex) const { return m_PanelContainers[size_t(CategoryIndex)]; }
    bool isPanelFilled(int CategoryIndex) const { return m_PanelFilled[size_t(CategoryIndex)]; }
    bool areAllPanelsFilled() const;
    // True while a panel waits for its picture.
    bool isBusy() const { return m_bBusy; }
    void setPictureTimeLimit(int Milliseconds) { m_PictureTimeLimitMs = Milliseconds; }

    void setHints(std::vector<::shared::THint> Hints);
    void setHint(::shared::THint Hint);

signals:
    // The strip shows all three panels and takes the place reserved for it.
    void allPanelsFilled();
    // The single-hint view changed the area's size.
    void sizeChanged();

private:
    void createGroupBox();
    void createPanelStrip();
    void runOrQueue(std::function<void()> Request);
    void showHints(const std::vector<::shared::THint>& Hints);
    void showHint(const ::shared::THint& Hint);
    void fillPanel(int CategoryIndex, const ::shared::THint& Hint, QImage Picture);
    void frameWithHover(int CategoryIndex);
    void clearPanel(QWidget* pContainer) const;
    shared::ClickableLabel* createLinkedLabel(QWidget* pContainer, const QString& Url) const;

    QWidget* m_pWindow;
    std::shared_ptr<shared::TDownloadPool> m_pDownloadPool;
    QGroupBox* m_pGroupBox = nullptr;
    QWidget* m_pPanelStrip = nullptr;
    std::array<shared::QTextBrowserWithNetwork*, CategoryCount> m_TextBrowsers{};
    std::array<QWidget*, CategoryCount> m_PanelContainers{};
    std::array<QWidget*, CategoryCount> m_HoverFrames{};
    std::array<bool, CategoryCount> m_PanelFilled{};
    int m_PictureTimeLimitMs;
    bool m_bBusy = false;
    std::deque<std::function<void()>> m_QueuedRequests;
};

} // namespace orvik::launcher
