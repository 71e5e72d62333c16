/*
 * Appends one line per check to the ".log" file beside a target, or removes that file; a log that
 * could not be opened stays silent.
 */
#include "launcher/engine/chunkverificationlog.h"

#include <QByteArray>

namespace orvik::launcher
{

TChunkVerificationLog::TChunkVerificationLog(const QString& TargetPath) : m_File(logPath(TargetPath))
{
    // When the open fails, write does nothing.
    m_File.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text);
}

void TChunkVerificationLog::write(quint64 Offset, const char* pText)
{
    if (!m_File.isOpen())
        return;
    QByteArray Line = QByteArray::number(Offset);
    Line += pText;
    Line += '\n';
    m_File.write(Line);
    // Flushed after each line, so the line is on disk even when the writer throws right after
    // writing it.
    m_File.flush();
}

void TChunkVerificationLog::remove(const QString& TargetPath)
{
    QFile::remove(logPath(TargetPath));
}

} // namespace orvik::launcher
