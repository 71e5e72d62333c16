#pragma once

#include <QStringList>

class QTextStream;

namespace orvik::publisher
{

// "vestra-publish config": writes the main configuration document of a store.
class TConfigCommand
{
public:
    // As TPackageCommand::run.
    static int run(const QStringList& Arguments, QTextStream& Out, QTextStream& Err);
};

} // namespace orvik::publisher
