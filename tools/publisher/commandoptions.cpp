/*
 * Shared command-line handling for the tool's commands: parse adds a --help switch, runs Qt's
 * parser with the command shown as the program, and sorts the result into parsed, help shown or
 * misused, writing the matching text to Out or Err. The other helpers turn option text into
 * checked numbers, throwing TPublishError that names the option, and format byte counts for
 * reports.
 */
#include "publisher/commandoptions.h"

#include "publisher/publisherror.h"

#include <QRegularExpression>
#include <QTextStream>

namespace orvik::publisher
{

TCommandOptions::EOutcome TCommandOptions::parse(QCommandLineParser& Parser, const QString& Command,
                                                 const QString& Description, const QStringList& Arguments,
                                                 QTextStream& Out, QTextStream& Err)
{
    Parser.setApplicationDescription(Description);
    // With ParseAsLongOptions a single dash before a word is read as a long option, so -store dir
    // means the same as --store dir.
    Parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption Help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Shows this help."));
    Parser.addOption(Help);
    const QString Program = QStringLiteral("vestra-publish ") + Command;
    // Qt's parser takes the first element as the program name and skips it, so the command line is
    // put in front of the arguments.
    if (!Parser.parse(QStringList{Program} + Arguments))
    {
        Err << "vestra-publish " << Command << ": " << Parser.errorText() << "\n"
            << "Try 'vestra-publish " << Command << " --help'.\n";
        return EOutcome::Misused;
    }
    if (Parser.isSet(Help))
    {
        // helpText() names the program by the application's name; ours is the command line.
        QString Text = Parser.helpText();
        // \A anchors at the start of the text, so only the word right after the leading "Usage:"
        // is replaced with "vestra-publish <command>".
        Text.replace(QRegularExpression(QStringLiteral("\\AUsage: \\S+")),
                     QStringLiteral("Usage: ") + Program);
        Out << Text;
        return EOutcome::HelpShown;
    }
    // No command takes positional arguments, so the first one left over is reported as misuse.
    if (!Parser.positionalArguments().isEmpty())
    {
        Err << "vestra-publish " << Command << ": unexpected argument '"
            << Parser.positionalArguments().first() << "'\nTry 'vestra-publish " << Command << " --help'.\n";
        return EOutcome::Misused;
    }
    return EOutcome::Parsed;
}

quint64 TCommandOptions::parseByteCount(const QString& Option, const QString& Text)
{
    // Up to twelve digits, then an optional unit letter of either case, then an optional B or iB;
    // the suffix changes nothing, so "4M", "4MB" and "4MiB" all mean 4 MiB.
    static const QRegularExpression Format(QStringLiteral("\\A(\\d{1,12})\\s*([kKmMgG]?)(i?B)?\\z"));
    const QRegularExpressionMatch Match = Format.match(Text.trimmed());
    if (!Match.hasMatch())
        throw TPublishError(
            QStringLiteral("--%1: '%2' is not a byte count (such as 4194304, 512K or 4M)").arg(Option, Text));
    quint64 Value = Match.captured(1).toULongLong();
    const QString Unit = Match.captured(2).toUpper();
    // K, M and G pick a left shift: "4M" gives 4 << 20 = 4194304, "512k" gives 512 << 10 = 524288;
    // no unit leaves the value as bytes.
    const int Shift = Unit == QLatin1String("K")   ? 10
                      : Unit == QLatin1String("M") ? 20
                      : Unit == QLatin1String("G") ? 30
                                                   : 0;
    return Value << Shift;
}

int TCommandOptions::parseInteger(const QString& Option, const QString& Text, int Minimum, int Maximum)
{
    bool Ok = false;
    // Text that is not a number, or does not fit an int, leaves Ok false, so it gets the same
    // range message as an out-of-range value.
    const int Value = Text.toInt(&Ok);
    if (!Ok || Value < Minimum || Value > Maximum)
        throw TPublishError(QStringLiteral("--%1: '%2' is not a number from %3 to %4")
                                .arg(Option, Text)
                                .arg(Minimum)
                                .arg(Maximum));
    return Value;
}

QString TCommandOptions::byteText(quint64 Bytes)
{
    // Divides by 2^20 and keeps one decimal: 1572864 bytes gives "1.5 MiB (1572864 bytes)".
    return QStringLiteral("%1 MiB (%2 bytes)").arg(double(Bytes) / 1048576.0, 0, 'f', 1).arg(Bytes);
}

QCommandLineOption TCommandOptions::option(const char* pName, const char* pDescription, const char* pValue)
{
    // The three-argument constructor makes an option that takes a value shown as pValue in help;
    // the two-argument one makes a switch.
    return pValue ? QCommandLineOption(QString::fromLatin1(pName), QString::fromLatin1(pDescription),
                                       QString::fromLatin1(pValue))
                  : QCommandLineOption(QString::fromLatin1(pName), QString::fromLatin1(pDescription));
}

} // namespace orvik::publisher
