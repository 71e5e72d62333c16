#pragma once

#include <QMainWindow>
#include <QPoint>

class QMouseEvent;

namespace orvik::launcher
{

// A main window without a usable title bar of its own style: the user moves it by dragging
// anywhere in it.
class TDraggableMainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit TDraggableMainWindow(QWidget* pParent = nullptr);

    // (0, 0) while no drag is in progress.
    const QPoint& lastMousePosition() const { return m_LastMousePosition; }

protected:
    void mousePressEvent(QMouseEvent* pEvent) override;
    void mouseReleaseEvent(QMouseEvent* pEvent) override;
    void mouseMoveEvent(QMouseEvent* pEvent) override;

private:
    QPoint m_LastMousePosition;
};

} // namespace orvik::launcher
