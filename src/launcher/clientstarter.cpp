/*
 * Builds the command line for a client package and starts it as an independent process. command()
 * takes the executable path from the installation manager, the parameters of the package's
 * configuration for this platform, and the up-to-date flag when the package has it.
 * startDetached() refuses a command with an empty executable and otherwise hands the command to
 * QProcess. isClientRunning() looks only at whether the shared client presence mapping exists.
 */
#include "launcher/clientstarter.h"

#include "launcher/engine/installationmanager.h"
#include "launcher/engine/package.h"
#include "launcher/engine/packageconfigurationreader.h"
#include "shared/namedfilemapping.h"

#include <QDebug>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

namespace orvik::launcher
{

const char* const TClientStarter::UpToDateArgument = "--package-is-up-to-date";

// A null package gives an empty command, which startDetached then refuses. The working directory
// is the folder of the executable: "/games/x/bin/client" runs in "/games/x/bin".
TClientStarter::TCommand TClientStarter::command(const TInstallationManager& Manager,
                                                 const std::shared_ptr<TPackage>& pPackage)
{
    TCommand Command;
    if (!pPackage)
        return Command;
    Command.m_Executable = Manager.packageExecutablePath(pPackage);
    if (const TPackageConfigurationReader* pConfiguration = pPackage->packageConfigurationForThisPlatform())
        Command.m_Arguments = pConfiguration->parameters();
    // The flag is appended after the configuration's parameters, so it always comes last.
    if (pPackage->isUpToDateConfirmed())
        Command.m_Arguments.push_back(QLatin1String(UpToDateArgument));
    if (!Command.m_Executable.isEmpty())
        Command.m_WorkingDirectory = QFileInfo(Command.m_Executable).absolutePath();
    return Command;
}

bool TClientStarter::startDetached(const TCommand& Command)
{
    if (Command.m_Executable.isEmpty())
        return false;
    qInfo() << "Starting" << Command.m_Executable << Command.m_Arguments << "in" << Command.m_WorkingDirectory
            << " Thread: " << QThread::currentThreadId();
    return QProcess::startDetached(Command.m_Executable, Command.m_Arguments, Command.m_WorkingDirectory);
}

bool TClientStarter::isClientRunning()
{
    // Presence is judged by whether the named mapping exists; no handle to it is kept.
    return shared::TNamedFileMapping::exists(shared::ClientPresenceMappingName);
}

} // namespace orvik::launcher
