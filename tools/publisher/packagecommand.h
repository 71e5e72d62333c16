#pragma once

#include <QStringList>

class QTextStream;

namespace orvik::publisher
{

// "vestra-publish package": publishes one build of a package into a store and reports what was
// stored and what clients will download.
class TPackageCommand
{
public:
    // Arguments: the options after the command's name. Returns the exit code: 0 published,
    // 1 failed (message on Err), 2 misused (usage on Err).
    static int run(const QStringList& Arguments, QTextStream& Out, QTextStream& Err);
};

} // namespace orvik::publisher
