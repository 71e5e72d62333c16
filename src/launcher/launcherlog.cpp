/*
 * Sends every Qt log message of the process to one text file beside the executable. setup opens
 * the file and installs messageHandler; from then on each message passes through formatLine, which
 * adds a time stamp, the source location and the level, and is appended under a global mutex. When
 * the file failed to open, the handler still runs but discards every message, so logging never
 * fails the launcher.
 */
#include "launcher/launcherlog.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QTextStream>

#include <cstdlib>
#include <exception>
#include <memory>

namespace orvik::launcher
{

namespace
{
// Published once, before the handler is installed, and never replaced afterwards.
std::shared_ptr<QFile> g_pLogFile;
// Held only for one write and its flushes, so lines from concurrent threads never interleave.
QMutex g_LogMutex;

// A type outside the five listed yields an empty string, so the line then ends right after the
// location.
QString levelText(QtMsgType Type, const QString& Message)
{
    switch (Type)
    {
    case QtDebugMsg:
        return QStringLiteral("Debug: %1").arg(Message);
    case QtInfoMsg:
        return QStringLiteral("Info: %1").arg(Message);
    case QtWarningMsg:
        return QStringLiteral("Warning: %1").arg(Message);
    case QtCriticalMsg:
        return QStringLiteral("Critical: %1").arg(Message);
    case QtFatalMsg:
        return QStringLiteral("Fatal: %1").arg(Message);
    }
    return QString();
}
} // namespace

QString TLauncherLog::logFilePath(const QString& ExecutableFilePath)
{
    // For "/opt/app/launcher" this gives "/opt/app/launcher.log"; cleanPath also turns a native
    // backslash separator into '/'.
    const QFileInfo Executable(ExecutableFilePath);
    return QDir::cleanPath(Executable.absolutePath() + QDir::separator() + Executable.fileName() +
                           QStringLiteral(".log"));
}

QString TLauncherLog::formatLine(QtMsgType Type, const QMessageLogContext& Context, const QString& Message)
{
    // Context.file can be null, which gives a location such as "(:0)" instead of a crash.
    const QString Location =
        QStringLiteral("(%1:%2)").arg(QString::fromUtf8(Context.file ? Context.file : "")).arg(Context.line);
    const QString TimeStamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    // A multi-argument arg() substitutes once, so a "%1" inside the message stays literal.
    return QStringLiteral("%1 %2 %3").arg(TimeStamp, Location, levelText(Type, Message));
}

void TLauncherLog::messageHandler(QtMsgType Type, const QMessageLogContext& Context, const QString& Message)
{
    // A file that did not open must not be written: QIODevice would warn, and the warning would
    // come straight back into this handler.
    if (!g_pLogFile || !g_pLogFile->isOpen())
        return;
    // Formatting runs outside the lock so threads only wait for the write itself.
    const QString Line = formatLine(Type, Context, Message);
    {
        QMutexLocker Lock(&g_LogMutex);
        QTextStream Stream(g_pLogFile.get());
        Stream << Line << '\n';
        // Both flushes are needed: the stream's buffer goes into QFile, then QFile's buffer goes
        // to disk, so a line survives a following abort.
        Stream.flush();
        g_pLogFile->flush();
    }
    if (Type == QtFatalMsg)
        std::abort();
}

void TLauncherLog::setup(const QString& ExecutableFilePath)
{
    try
    {
        auto pFile = std::make_shared<QFile>(logFilePath(ExecutableFilePath));
        g_pLogFile = pFile;
        pFile->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text);
        // Installed even when open failed; messageHandler then drops every message.
        qInstallMessageHandler(&TLauncherLog::messageHandler);
    }
    catch (const std::exception& Error)
    {
        qWarning() << "couldn't setup logging. exception: " << Error.what();
    }
    catch (...)
    {
        qWarning() << "couldn't setup logging";
    }
}

} // namespace orvik::launcher
