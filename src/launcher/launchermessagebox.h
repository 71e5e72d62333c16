#pragma once

#include <QMessageBox>
#include <QString>

namespace orvik::launcher
{

// Every dialog of the launcher goes through here. A dialog blocks its process, so automated
// tests of the real launcher set the environment variable VESTRA_TEST_DIALOGS=log: the dialog
// is then not shown, its title and text are logged as
//   Dialog: "<title>" "<text>"
// (info level) and the call returns as if the user had pressed the dialog's only button.
class TLauncherMessageBox
{
public:
    static void show(QMessageBox::Icon Icon, const QString& Title, const QString& Text,
                     QMessageBox::StandardButton Button, QWidget* pParent = nullptr);
    static bool isTestLoggingEnabled();
};

} // namespace orvik::launcher
