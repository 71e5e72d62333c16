#pragma once

#include <QString>
#include <QStringList>

#include <memory>

namespace orvik::launcher
{

class TInstallationManager;
class TPackage;

// How a client package is started: its executable inside the installation directory, the start
// parameters of its package configuration in order, and "--package-is-up-to-date" when a
// verification of it finished in this run. The client runs on its own; the launcher only learns
// that it is up through the client presence marker.
class TClientStarter
{
public:
    struct TCommand
    {
        // Empty when the package names no executable: nothing is started then.
        QString m_Executable;
        QStringList m_Arguments;
        QString m_WorkingDirectory;
    };

    static TCommand command(const TInstallationManager& Manager, const std::shared_ptr<TPackage>& pPackage);
    // Starts the command as an independent process; false when it could not be started.
    static bool startDetached(const TCommand& Command);
    // True while a game client announces itself through the client presence marker.
    static bool isClientRunning();

    static const char* const UpToDateArgument;
};

} // namespace orvik::launcher
