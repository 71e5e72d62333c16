/*
 * Clicks a named package's button for unattended runs: once on the next event-loop pass after
 * attach, and again after each successful installation or update of that package that the manager
 * reports. Each press is deferred, and a guarded pointer lets it find out whether the window is
 * gone by then.
 */
#include "launcher/testbuttonpresser.h"

#include "launcher/clientpackagelayoutitem.h"
#include "launcher/engine/installationmanager.h"
#include "launcher/engine/package.h"
#include "launcher/launchermainwindow.h"
#include "shared/widgets/qcontextpushbutton.h"

#include <QDebug>
#include <QPointer>
#include <QTimer>

namespace orvik::launcher
{

namespace
{

void press(const QPointer<TLauncherMainWindow>& pWindow, const QString& PackageName)
{
    // A destroyed or hidden window gets no press, since a deferred call can run after the window
    // has closed.
    if (!pWindow || !pWindow->isVisible())
        return;
    for (const auto& Entry : pWindow->items())
    {
        TClientPackageLayoutItem* pItem = Entry.second;
        // Every item whose package has that name and whose button is visible is clicked, so
        // duplicate items each get a press.
        if (pItem && pItem->package()->name() == PackageName && pItem->button()->isVisible())
        {
            qInfo() << "Test press of the button of" << PackageName;
            pItem->button()->click();
        }
    }
}

} // namespace

void TTestButtonPresser::attach(TLauncherMainWindow* pWindow, TInstallationManager* pManager)
{
    const QString PackageName = qEnvironmentVariable("VESTRA_TEST_PRESS");
    if (PackageName.isEmpty() || !pWindow)
        return;
    const QPointer<TLauncherMainWindow> pGuardedWindow(pWindow);
    // Queued: the window is shown and its items laid out before the press.
    QTimer::singleShot(0, pWindow, [pGuardedWindow, PackageName] { press(pGuardedWindow, PackageName); });
    if (!pManager)
        return;
    QObject::connect(pManager, &TInstallationManager::installationOrUpdateFinished, pWindow,
                     [pGuardedWindow, PackageName](const TPackageInstallation& Installation)
                     {
                         if (Installation.success() && Installation.package()->name() == PackageName)
                             QTimer::singleShot(0, pGuardedWindow.data(),
                                                [pGuardedWindow, PackageName]
                                                { press(pGuardedWindow, PackageName); });
                     });
}

} // namespace orvik::launcher
