/*
 * Gives a push button its own menu, which the button owns and pops up at the pointer on a
 * context-menu request. Choosing an entry re-emits that action's text through contextTriggered.
 */
#include "shared/widgets/qcontextpushbutton.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QMenu>

namespace shared
{

QContextPushButton::QContextPushButton(QWidget* pParent) : QPushButton(pParent), m_pMenu(new QMenu(this))
{
    connect(m_pMenu, &QMenu::triggered, this, &QContextPushButton::onContextMenuActionTriggered);
}

void QContextPushButton::contextMenuEvent(QContextMenuEvent* pEvent)
{
    // With no actions the event is left unaccepted and no menu appears.
    if (m_pMenu->actions().isEmpty())
        return;
    m_pMenu->popup(pEvent->globalPos());
    pEvent->accept();
}

void QContextPushButton::onContextMenuActionTriggered(QAction* pAction)
{
    emit contextTriggered(pAction->text());
}

} // namespace shared
