/*
 * Builds the demo client's single window in a vertical layout: a title, a line telling whether
 * this process announced itself to the launcher or found another client already announced, the
 * count and list of its arguments, and a Close button.
 */
#include "democlientwindow.h"

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

TDemoClientWindow::TDemoClientWindow(const QStringList& Arguments, bool Announced, QWidget* pParent)
    : QWidget(pParent)
{
    setWindowTitle(QStringLiteral("Vestra Online (demo client)"));
    auto* pLayout = new QVBoxLayout(this);
    auto* pTitle = new QLabel(QStringLiteral("<b>Vestra Online demo client</b>"), this);
    pLayout->addWidget(pTitle);
    pLayout->addWidget(new QLabel(Announced ? QStringLiteral("Announced to the launcher.")
                                            : QStringLiteral("Another client had already announced itself."),
                                  this));
    pLayout->addWidget(new QLabel(QStringLiteral("Arguments (%1):").arg(Arguments.size()), this));
    auto* pArguments = new QListWidget(this);
    pArguments->addItems(Arguments);
    pLayout->addWidget(pArguments);
    auto* pClose = new QPushButton(QStringLiteral("Close"), this);
    // The button quits the whole application through qApp rather than closing only this window.
    connect(pClose, &QPushButton::clicked, qApp, &QApplication::quit);
    pLayout->addWidget(pClose);
    resize(420, 300);
}
