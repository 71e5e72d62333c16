// A stand-in for the game client in the demo: it announces itself to the launcher through the
// client presence marker, as the real client does, and shows the arguments it was started with.
//
//   vestra-democlient [--headless] [any arguments the launcher passes]
//
// With --headless it opens no window and runs until it is terminated (SIGTERM, SIGINT). When the
// environment names a file in VESTRA_DEMOCLIENT_LOG, one line with the arguments is appended to it,
// so scripts can check what the launcher passed.
#include "democlientwindow.h"
#include "shared/namedfilemapping.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QTextStream>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <memory>
#include <stdexcept>

namespace
{

std::atomic<bool> g_StopRequested{false};

void onStopSignal(int)
{
    g_StopRequested = true;
}

void logArguments(const QStringList& Arguments)
{
    const QString Path = qEnvironmentVariable("VESTRA_DEMOCLIENT_LOG");
    if (Path.isEmpty())
        return;
    QFile File(Path);
    if (File.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
        File.write((Arguments.join(QLatin1Char(' ')) + QLatin1Char('\n')).toUtf8());
}

bool hasHeadlessArgument(int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i)
        if (qstrcmp(argv[i], "--headless") == 0)
            return true;
    return false;
}

} // namespace

int main(int argc, char* argv[])
{
    const bool Headless = hasHeadlessArgument(argc, argv);
    // A headless client needs no display at all.
    std::unique_ptr<QCoreApplication> pApplication(Headless ? new QCoreApplication(argc, argv)
                                                            : new QApplication(argc, argv));
    const QStringList Arguments = QCoreApplication::arguments().mid(1);

    std::unique_ptr<shared::TNamedFileMapping> pPresence;
    try
    {
        pPresence = std::make_unique<shared::TNamedFileMapping>(shared::ClientPresenceMappingName, true);
    }
    catch (const std::runtime_error& Error)
    {
        std::fprintf(stderr, "vestra-democlient: cannot announce the client: %s\n", Error.what());
        return 1;
    }
    const bool Announced = pPresence->ownsMapping();
    QTextStream(stdout) << "vestra-democlient: " << (Announced ? "announced" : "another client is announced")
                        << "; arguments: " << Arguments.join(QLatin1Char(' ')) << '\n';
    logArguments(Arguments);

    std::signal(SIGTERM, onStopSignal);
    std::signal(SIGINT, onStopSignal);
    QTimer StopPoll;
    QObject::connect(&StopPoll, &QTimer::timeout,
                     []
                     {
                         if (g_StopRequested)
                             QCoreApplication::quit();
                     });
    StopPoll.start(100);

    std::unique_ptr<TDemoClientWindow> pWindow;
    if (!Headless)
    {
        pWindow = std::make_unique<TDemoClientWindow>(Arguments, Announced);
        pWindow->show();
    }
    return pApplication->exec();
}
