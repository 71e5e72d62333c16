#pragma once

#include <QFile>
#include <QString>

namespace orvik::launcher
{

// The debug record that the chunkVerification setting keeps beside each file being written
// (its path + ".log"): one line per check, the blob's offset in decimal followed directly by the
// outcome, e.g. "1048576: check succeeded". A record that cannot be written is skipped; it must
// never stop the download it describes.
class TChunkVerificationLog
{
public:
    // Opens TargetPath + ".log" for appending.
    explicit TChunkVerificationLog(const QString& TargetPath);

    void write(quint64 Offset, const char* pText);

    static QString logPath(const QString& TargetPath) { return TargetPath + QStringLiteral(".log"); }
    // Starts a fresh record for a file opened for the first time in a run.
    static void remove(const QString& TargetPath);

private:
    QFile m_File;
};

} // namespace orvik::launcher
