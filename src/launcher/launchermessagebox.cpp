/*
 * Shows a launcher dialog modally or, in test runs, only logs it, so an unattended run never
 * blocks in exec().
 */
#include "launcher/launchermessagebox.h"

#include <QDebug>
#include <QThread>

namespace orvik::launcher
{

bool TLauncherMessageBox::isTestLoggingEnabled()
{
    // Only the exact value "log" switches; an unset variable or any other value shows real
    // dialogs.
    return qEnvironmentVariable("VESTRA_TEST_DIALOGS") == QLatin1String("log");
}

void TLauncherMessageBox::show(QMessageBox::Icon Icon, const QString& Title, const QString& Text,
                               QMessageBox::StandardButton Button, QWidget* pParent)
{
    if (isTestLoggingEnabled())
    {
        qInfo() << "Dialog:" << Title << Text << " Thread: " << QThread::currentThreadId();
        return;
    }
    QMessageBox Box(Icon, Title, Text, Button, pParent);
    Box.exec();
}

} // namespace orvik::launcher
