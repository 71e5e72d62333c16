#pragma once

namespace orvik::launcher
{

class TInstallationManager;
class TLauncherMainWindow;

// Unattended runs of the real launcher (the process tests, the demo's screenshot run) cannot
// click. With the environment variable VESTRA_TEST_PRESS set to a package name, the main button of
// that package's item is clicked once the window shows it, and again after each successful run of
// that package: Download, then Play, as a player would. Without the variable nothing happens.
class TTestButtonPresser
{
public:
    static void attach(TLauncherMainWindow* pWindow, TInstallationManager* pManager);
};

} // namespace orvik::launcher
