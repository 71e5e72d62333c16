#include "launcher/launcherapplication.h"
#include "launcher/launcherlog.h"
#include "shared/firstinstancetester.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QThread>

#include <exception>
#include <memory>

using orvik::launcher::LauncherVersion;
using orvik::launcher::TLauncherApplication;

namespace
{
constexpr qint64 RelaunchInstanceWaitMs = 10000;
}

int main(int argc, char* argv[])
{
    try
    {
        // The application object comes first, so a second launcher reads its settings too.
        auto pApplication = std::make_unique<TLauncherApplication>(argc, argv);
        auto pInstanceTester =
            std::make_unique<shared::FirstInstanceTester>(QString::fromLatin1(shared::LauncherInstanceKey));
        bool First = pInstanceTester->isFirstInstance();
        // A launcher relaunched after its self-update starts while its predecessor is still ending
        // and holds the instance; it waits a little for that one to let go.
        if (!First && pApplication->commandLine().isSkipSelfUpdate())
        {
            QElapsedTimer Waited;
            Waited.start();
            while (!First && Waited.elapsed() < RelaunchInstanceWaitMs)
            {
                QThread::msleep(50);
                First = pInstanceTester->isFirstInstance();
            }
        }
        if (!First)
        {
            qInfo() << "Version: " << LauncherVersion << "already running"
                    << " Thread: " << QThread::currentThreadId();
            pInstanceTester.reset();
            pApplication.reset();
            return 0;
        }

        orvik::launcher::TLauncherLog::setup(TLauncherApplication::applicationFilePath());
        qInfo() << "Version: " << LauncherVersion << " Thread: " << QThread::currentThreadId();

        pApplication->startLoadingConfiguration();
        // A request the pool refuses at once can settle the start before the event loop runs;
        // QCoreApplication::exit has no loop to end then, so the code is taken from the object.
        const int ExitCode = pApplication->isEnding() ? pApplication->exitCode() : pApplication->exec();
        pInstanceTester.reset();
        pApplication.reset();
        return ExitCode;
    }
    catch (const std::exception& Error)
    {
        // Start-up failures (the single-instance segment, the presence marker) end here: there is
        // no window yet to show them in.
        qCritical() << "Vestra Online could not start:" << Error.what();
        return 1;
    }
}
