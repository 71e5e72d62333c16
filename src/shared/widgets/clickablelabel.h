#pragma once

#include <QLabel>

class QMouseEvent;

namespace shared
{

// A label that reports every mouse press, for pictures and captions that act as links.
class ClickableLabel : public QLabel
{
    Q_OBJECT
public:
    explicit ClickableLabel(QWidget* pParent = nullptr);

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* pEvent) override;
};

} // namespace shared
