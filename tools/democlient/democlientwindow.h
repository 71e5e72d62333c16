#pragma once

#include <QStringList>
#include <QWidget>

// The demo client's only window: what the launcher passed, and a button to quit.
class TDemoClientWindow : public QWidget
{
    Q_OBJECT

public:
    TDemoClientWindow(const QStringList& Arguments, bool Announced, QWidget* pParent = nullptr);
};
