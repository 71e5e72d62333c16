#pragma once

#include "launcher/engine/chunkslot.h"

#include <QFile>
#include <QString>

#include <memory>
#include <vector>

class QTemporaryFile;

namespace orvik::launcher
{

// Moves the chunks of one file that the scan found at the wrong offset to their target offsets,
// in place, and cuts surplus bytes off the end. Bytes that a move would overwrite before they were
// moved themselves are saved to a temporary file first. Every read and write is checked: a file
// left half moved while the scan reports it complete would be corrupt without anyone knowing, so
// any failure throws shared::TIoError ("I/O error on file '%1': %2") and the scan fails with it.
class TChunkRelocation
{
public:
    // The file is opened read-write, and the temporary file created in TemporaryDirectory, only
    // when first needed.
    explicit TChunkRelocation(QString FilePath, QString TemporaryDirectory = QString());
    ~TChunkRelocation();
    TChunkRelocation(const TChunkRelocation&) = delete;
    TChunkRelocation& operator=(const TChunkRelocation&) = delete;

    // Moves every Elsewhere slot to its target, in slot order; each becomes InPlace. NotFound and
    // InPlace slots are left alone. Target ranges must not overlap (they are a file's chunks).
    void relocate(std::vector<TChunkSlot>& Slots);

    // Cuts the file to Size when it is longer; a shorter or missing file is left alone.
    void cutTo(quint64 Size);

    // Bytes copied through memory at a time.
    static constexpr qint64 CopyBlockSize = 8388608;

private:
    QFile& file();
    QFile& temporaryFile();
    void save(TChunkSlot& Slot);
    // Copies within or between files; overlapping ranges of one file are copied like memmove.
    void copy(QFile& Source, quint64 SourceOffset, QFile& Target, quint64 TargetOffset, quint64 Size);
    void readAt(QFile& File, quint64 Offset, char* pData, qint64 Length);
    void writeAt(QFile& File, quint64 Offset, const char* pData, qint64 Length);

    QString m_FilePath;
    QString m_TemporaryDirectory;
    QFile m_File;
    std::unique_ptr<QTemporaryFile> m_pTemporaryFile;
    quint64 m_TemporarySize = 0;
    std::unique_ptr<char[]> m_pBuffer;
};

} // namespace orvik::launcher
