#include "publisher/verifycommand.h"

#include "publisher/commandoptions.h"
#include "publisher/publisherror.h"
#include "publisher/publisherstore.h"
#include "publisher/storeverifier.h"

#include <QCommandLineParser>
#include <QTextStream>

namespace orvik::publisher
{

namespace
{

// A damaged chunk of a large game file may be named by thousands of entries; a few tell the
// publisher what breaks.
constexpr int NamesShown = 3;

void printNamedBy(const TStoreVerifier::TBlobProblem& Problem, QTextStream& Out)
{
    if (Problem.m_NamedBy.isEmpty())
        Out << "  named by no document\n";
    for (auto It = Problem.m_NamedBy.constBegin(); It != Problem.m_NamedBy.constEnd(); ++It)
    {
        Out << "  named by " << It.key() << ": " << It.value().mid(0, NamesShown).join(QStringLiteral(", "));
        if (It.value().size() > NamesShown)
            Out << " and " << It.value().size() - NamesShown << " more";
        Out << '\n';
    }
}

void printReport(const TStoreVerifier::TReport& Report, QTextStream& Out)
{
    int Missing = 0;
    for (const TStoreVerifier::TBlobProblem& Problem : Report.m_BlobProblems)
    {
        if (Problem.m_Missing)
        {
            ++Missing;
            Out << "missing: " << Problem.m_Path << '\n';
        }
        else
            Out << "damaged: " << Problem.m_Path << ": " << Problem.m_Problem << '\n';
        printNamedBy(Problem, Out);
    }
    for (const QString& Problem : Report.m_DocumentProblems)
        Out << "document: " << Problem << '\n';
    Out << "checked: " << Report.m_Documents << " documents, " << Report.m_Blobs << " blobs, "
        << TCommandOptions::byteText(Report.m_PackedBytes) << '\n';
    if (Report.isSound())
    {
        Out << "store is sound\n";
        return;
    }
    Out << "store is damaged: " << int(Report.m_BlobProblems.size()) - Missing << " damaged blobs, "
        << Missing << " missing blobs, " << Report.m_DocumentProblems.size() << " document problems\n";
    if (!Report.m_BlobProblems.empty())
        Out << "publishing the builds that name them again from the same input stores them anew\n";
}

} // namespace

int TVerifyCommand::run(const QStringList& Arguments, QTextStream& Out, QTextStream& Err)
{
    const QCommandLineOption Store = TCommandOptions::option("store", "An existing store directory.", "dir");
    const QCommandLineOption Threads =
        TCommandOptions::option("threads", "Checking threads (default: one per core).", "n");
    QCommandLineParser Parser;
    Parser.addOptions({Store, Threads});
    switch (
        TCommandOptions::parse(Parser, QStringLiteral("verify"),
                               QStringLiteral("Checks a store: decodes and hashes every blob, reads every "
                                              "package and asset document, and lists the blobs that are "
                                              "damaged or missing with the documents that name them."),
                               Arguments, Out, Err))
    {
    case TCommandOptions::EOutcome::HelpShown:
        return 0;
    case TCommandOptions::EOutcome::Misused:
        return 2;
    case TCommandOptions::EOutcome::Parsed:
        break;
    }
    if (!Parser.isSet(Store))
    {
        Err << "vestra-publish verify: --store is required\nTry 'vestra-publish verify --help'.\n";
        return 2;
    }
    try
    {
        const int ThreadCount =
            Parser.isSet(Threads)
                ? TCommandOptions::parseInteger(QStringLiteral("threads"), Parser.value(Threads), 1, 256)
                : 0;
        // Holding the store's lock keeps a publish from changing it half-way through the check.
        const TPublisherStore PublisherStore(Parser.value(Store), false);
        const TStoreVerifier::TReport Report = TStoreVerifier(PublisherStore, ThreadCount).verify();
        printReport(Report, Out);
        return Report.isSound() ? 0 : 1;
    }
    catch (const TPublishError& Error)
    {
        Err << "vestra-publish verify: " << Error.message() << '\n';
        return 1;
    }
}

} // namespace orvik::publisher
