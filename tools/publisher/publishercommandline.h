#pragma once

#include <QStringList>

class QTextStream;

namespace orvik::publisher
{

// The tool's entry: picks the command ("package", "config", "help") and runs it.
class TPublisherCommandLine
{
public:
    // Arguments as the process got them, the program first. Returns the exit code.
    static int run(const QStringList& Arguments, QTextStream& Out, QTextStream& Err);

    static QString usage();
};

} // namespace orvik::publisher
