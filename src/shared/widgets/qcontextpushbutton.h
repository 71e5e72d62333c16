#pragma once

#include <QPushButton>
#include <QString>

class QAction;
class QContextMenuEvent;
class QMenu;

namespace shared
{

// A push button with a context menu of its own; the menu opens only when it holds an action.
class QContextPushButton : public QPushButton
{
    Q_OBJECT
public:
    explicit QContextPushButton(QWidget* pParent = nullptr);

    QMenu* contextMenu() const { return m_pMenu; }

signals:
    void contextTriggered(QString actionText);

protected:
    void contextMenuEvent(QContextMenuEvent* pEvent) override;

private slots:
    void onContextMenuActionTriggered(QAction* pAction);

private:
    QMenu* m_pMenu;
};

} // namespace shared
