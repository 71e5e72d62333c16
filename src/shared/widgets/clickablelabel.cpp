/*
 * Emits clicked on every mouse press, then lets QLabel handle the press as usual.
 */
#include "shared/widgets/clickablelabel.h"

#include <QMouseEvent>

namespace shared
{

ClickableLabel::ClickableLabel(QWidget* pParent) : QLabel(pParent) {}

void ClickableLabel::mousePressEvent(QMouseEvent* pEvent)
{
    emit clicked();
    QLabel::mousePressEvent(pEvent);
}

} // namespace shared
