/*
 * Runs the config command: it declares its options, lets the shared parser deal with help and
 * misuse, requires --store, then fills the configuration options, checks the output name, has the
 * configuration writer build the document from the store and writes it into the store's root
 * before printing a report. Exit codes are 0 for help or success, 2 for misuse or a missing
 * --store, and 1 when any TPublishError is thrown during the work.
 */
#include "publisher/configcommand.h"

#include "publisher/commandoptions.h"
#include "publisher/configurationwriter.h"
#include "publisher/publisherror.h"
#include "publisher/publisherstore.h"

#include <QCommandLineParser>
#include <QTextStream>

namespace orvik::publisher
{

namespace
{

// The document sits in the store's root so that the builds' URLs are plain relative paths, and
// it must not replace a file the store itself keeps there.
void checkOutputName(const QString& Name)
{
    // A leading dot also refuses "." and "..", and the suffix checks keep out names such as
    // "linux.package.json" that look like the store's per-build documents.
    if (Name.isEmpty() || Name.contains(QLatin1Char('/')) || Name.contains(QLatin1Char('\\')) ||
        Name.startsWith(QLatin1Char('.')) || Name == QLatin1String(TStoreIndex::FileName) ||
        Name.endsWith(QLatin1String(".package.json")) || Name.endsWith(QLatin1String(".assets.json")))
        throw TPublishError(
            QStringLiteral("--output: '%1' must be a plain file name in the store's root, other than "
                           "the store's own files")
                .arg(Name));
}

} // namespace

int TConfigCommand::run(const QStringList& Arguments, QTextStream& Out, QTextStream& Err)
{
    const QCommandLineOption Store = TCommandOptions::option("store", "An existing store directory.", "dir");
    const QCommandLineOption Output = TCommandOptions::option(
        "output", "File name of the document in the store's root (default qlnmetadata.json).", "name");
    const QCommandLineOption Template = TCommandOptions::option(
        "template",
        "A main configuration to start from; a package object there may say \"store\": "
        "\"<package>[@<version>]\" in place of its builds.",
        "file");
    const QCommandLineOption Launcher = TCommandOptions::option(
        "launcher", "The launcher package: <package>[@<version>] of the store.", "package");
    const QCommandLineOption Client = TCommandOptions::option(
        "client", "A client package: <package>[@<version>] of the store; repeat, in display order.",
        "package");
    const QCommandLineOption Hints =
        TCommandOptions::option("hints", "Absolute URL of the hints document.", "url");
    const QCommandLineOption Funnel =
        TCommandOptions::option("funnel", "Absolute URL funnel events are posted to.", "url");
    const QCommandLineOption Survey =
        TCommandOptions::option("hardware-survey", "Absolute URL the hardware survey is posted to.", "url");
    const QCommandLineOption Prevent = TCommandOptions::option(
        "prevent-default-autostart", "Launchers never start a client by themselves after updates.");
    const QCommandLineOption ShowNames =
        TCommandOptions::option("show-package-names", "The main window shows package names.");

    QCommandLineParser Parser;
    Parser.addOptions({Store, Output, Template, Launcher, Client, Hints, Funnel, Survey, Prevent, ShowNames});
    // Only Parsed falls through; help and misuse return before any option value is read.
    switch (TCommandOptions::parse(
        Parser, QStringLiteral("config"),
        QStringLiteral("Writes the main configuration document that launchers download "
                       "first, pointing at packages published in the store."),
        Arguments, Out, Err))
    {
    case TCommandOptions::EOutcome::HelpShown:
        return 0;
    case TCommandOptions::EOutcome::Misused:
        return 2;
    case TCommandOptions::EOutcome::Parsed:
        break;
    }
    // --store has no default; this check sits outside the try because it is a usage error with
    // exit code 2, not a failure of the work.
    if (!Parser.isSet(Store))
    {
        Err << "vestra-publish config: --store is required\nTry 'vestra-publish config --help'.\n";
        return 2;
    }

    try
    {
        TConfigurationOptions Options;
        Options.m_StorePath = Parser.value(Store);
        // Only an explicit --output replaces the default name, but checkOutputName runs on the
        // default too.
        if (Parser.isSet(Output))
            Options.m_Output = Parser.value(Output);
        checkOutputName(Options.m_Output);
        // Options not given read as empty strings or an empty list, which the writer takes as
        // leaving the template's value alone.
        Options.m_TemplatePath = Parser.value(Template);
        Options.m_Launcher = Parser.value(Launcher);
        Options.m_Clients = Parser.values(Client);
        Options.m_Hints = Parser.value(Hints);
        Options.m_Funnel = Parser.value(Funnel);
        Options.m_HardwareSurvey = Parser.value(Survey);
        Options.m_PreventDefaultAutostart = Parser.isSet(Prevent);
        Options.m_ShowPackageNames = Parser.isSet(ShowNames);

        // The store is opened before the document is built, since the writer reads the index and
        // the builds' documents from it.
        const TPublisherStore PublisherStore(Options.m_StorePath, false);
        TConfigurationWriter Writer(Options, PublisherStore);
        const QByteArray Document = Writer.document();
        // The file is written only after document() returned, so nothing is written when any check
        // in the writer throws.
        PublisherStore.writeFile(Options.m_Output, Document);
        Out << "main configuration: " << PublisherStore.absolutePath(Options.m_Output) << '\n';
        for (const QString& Line : Writer.summary())
            Out << Line << '\n';
        // Empty when no launcher package was expanded from the store, so then this line is
        // skipped.
        if (!Writer.launcherVersion().isEmpty())
            Out << "launchers of any version other than " << Writer.launcherVersion()
                << " will update themselves\n";
        return 0;
    }
    catch (const TPublishError& Error)
    {
        // Every failure during the work, an invalid output name included, ends here with its
        // message and exit code 1.
        Err << "vestra-publish config: " << Error.message() << '\n';
        return 1;
    }
}

} // namespace orvik::publisher
