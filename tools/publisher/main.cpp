/*
 * Starts the vestra-publish tool: it sets up a Qt core application, passes the arguments to the
 * publisher command line, and returns its exit code once both streams are flushed.
 */
#include "publisher/publishercommandline.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication Application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vestra-publish"));
    QTextStream Out(stdout);
    QTextStream Err(stderr);
    const int Code = orvik::publisher::TPublisherCommandLine::run(QCoreApplication::arguments(), Out, Err);
    Out.flush();
    Err.flush();
    return Code;
}
