/*
 * Sends the tool's first argument to the package, config or verify command, and handles help and
 * unknown input. run() passes every argument after the command name to the chosen command and
 * returns that command's exit code.
 */
#include "publisher/publishercommandline.h"

#include "publisher/configcommand.h"
#include "publisher/packagecommand.h"
#include "publisher/verifycommand.h"

#include <QTextStream>

namespace orvik::publisher
{

QString TPublisherCommandLine::usage()
{
    // Printed for "help", "--help" and "-h", and also when no command is given.
    return QStringLiteral(
        "Usage: vestra-publish <command> [options]\n"
        "\n"
        "Publishes game clients and the launcher for the Vestra Online launcher into a store: a directory\n"
        "that any HTTP server can serve.\n"
        "\n"
        "Commands:\n"
        "  package   Publish one build of a package (a directory of files) into the store.\n"
        "  config    Write the main configuration document that points launchers at the packages.\n"
        "  verify    Check that every blob of the store decodes to what its documents promise.\n"
        "  help      Show this text; 'vestra-publish <command> --help' shows a command's options.\n"
        "\n"
        "Example:\n"
        "  vestra-publish package --store cdn --input client-1.1 --name client --version 1.1 \\\n"
        "      --os windows --executable VestraOnline.exe --assets 'Data/Movies/**'\n"
        "  vestra-publish config --store cdn --launcher launcher --client client \\\n"
        "      --hints https://vestra-online.net/hints.json\n");
}

int TPublisherCommandLine::run(const QStringList& Arguments, QTextStream& Out, QTextStream& Err)
{
    // value(1) gives an empty string when no command was given, which leads to the usage on Err
    // below.
    const QString Command = Arguments.value(1);
    const QStringList Rest = Arguments.mid(2);
    if (Command == QLatin1String("package"))
        return TPackageCommand::run(Rest, Out, Err);
    if (Command == QLatin1String("config"))
        return TConfigCommand::run(Rest, Out, Err);
    if (Command == QLatin1String("verify"))
        return TVerifyCommand::run(Rest, Out, Err);
    if (Command == QLatin1String("help") || Command == QLatin1String("--help") ||
        Command == QLatin1String("-h"))
    {
        // Help that was asked for goes to Out with exit code 0; a missing or unknown command goes
        // to Err with exit code 2.
        Out << usage();
        return 0;
    }
    if (Command.isEmpty())
        Err << usage();
    else
        Err << "vestra-publish: unknown command '" << Command << "'\nTry 'vestra-publish help'.\n";
    return 2;
}

} // namespace orvik::publisher
