#pragma once

#include <QString>
#include <QtGlobal>

namespace orvik::launcher
{

// The run's log file beside the launcher executable. Worker threads log too, so every line is
// written whole under one process-wide mutex.
class TLauncherLog
{
public:
    // Truncates (or creates) "<executable path>.log" and installs the message handler. A file that
    // cannot be opened is not an error: the launcher then runs without a log.
    static void setup(const QString& ExecutableFilePath);
    static QString logFilePath(const QString& ExecutableFilePath);
    static void messageHandler(QtMsgType Type, const QMessageLogContext& Context, const QString& Message);
    static QString formatLine(QtMsgType Type, const QMessageLogContext& Context, const QString& Message);
};

} // namespace orvik::launcher
