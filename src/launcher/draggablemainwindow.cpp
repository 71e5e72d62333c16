#include "launcher/draggablemainwindow.h"

#include <QMouseEvent>

namespace orvik::launcher
{

TDraggableMainWindow::TDraggableMainWindow(QWidget* pParent) : QMainWindow(pParent) {}

void TDraggableMainWindow::mousePressEvent(QMouseEvent* pEvent)
{
    m_LastMousePosition = pEvent->globalPos();
    QMainWindow::mousePressEvent(pEvent);
}

void TDraggableMainWindow::mouseReleaseEvent(QMouseEvent* pEvent)
{
    m_LastMousePosition = QPoint(0, 0);
    QMainWindow::mouseReleaseEvent(pEvent);
}

void TDraggableMainWindow::mouseMoveEvent(QMouseEvent* pEvent)
{
    // A move that did not start with a press in the window (the press went to a child that kept
    // it) only records where the drag begins, so the window does not jump.
    if (!m_LastMousePosition.isNull())
        move(pos() + (pEvent->globalPos() - m_LastMousePosition));
    m_LastMousePosition = pEvent->globalPos();
    QMainWindow::mouseMoveEvent(pEvent);
}

} // namespace orvik::launcher
