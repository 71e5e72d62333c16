#pragma once

#include <QCommandLineParser>
#include <QString>
#include <QStringList>

class QTextStream;

namespace orvik::publisher
{

// The parsing both commands share: option errors and --help, and option values that need more
// than Qt's parser checks.
class TCommandOptions
{
public:
    enum class EOutcome
    {
        Parsed,
        HelpShown,
        Misused
    };

    // Adds --help, parses Arguments (the options after the command's name), prints help to Out
    // or the error and a hint to Err.
    static EOutcome parse(QCommandLineParser& Parser, const QString& Command, const QString& Description,
                          const QStringList& Arguments, QTextStream& Out, QTextStream& Err);

    // An option from Latin-1 literals; with a value name it takes a value, otherwise it is a switch.
    static QCommandLineOption option(const char* pName, const char* pDescription,
                                     const char* pValue = nullptr);

    // "4194304", "4M", "4MiB", "512k", "1G": binary multiples. Throws TPublishError otherwise.
    static quint64 parseByteCount(const QString& Option, const QString& Text);
    // A whole number in [Minimum, Maximum]. Throws TPublishError otherwise.
    static int parseInteger(const QString& Option, const QString& Text, int Minimum, int Maximum);
    // "1.5 MiB (1572864 bytes)".
    static QString byteText(quint64 Bytes);
};

} // namespace orvik::publisher
