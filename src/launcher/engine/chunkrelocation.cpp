/*
 * Puts the chunks of one file that the scan found at wrong offsets at their targets, working
 * inside that same file. relocate walks the slots in order. Before a slot is written into its
 * target range, later unsaved Elsewhere slots whose bytes lie in that range are copied to the
 * temporary file. The slot is then copied from there or from the file itself. file() and
 * temporaryFile() open on first use. copy moves data through one reusable buffer with readAt and
 * writeAt, each of which throws on failure, and cutTo drops the bytes beyond the file's size.
 */
#include "launcher/engine/chunkrelocation.h"

#include "shared/ioerror.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

#include <algorithm>

namespace orvik::launcher
{

namespace
{

QString reasonOf(const QFileDevice& File, const char* pFallback)
{
    // When Qt reports no error, as with a short read or write, the fixed text still says what
    // failed.
    return File.error() != QFileDevice::NoError ? File.errorString() : QString::fromLatin1(pFallback);
}

bool overlaps(quint64 Start1, quint64 Size1, quint64 Start2, quint64 Size2)
{
    // Ranges are half-open: [0, 10) and [10, 15) do not overlap, since 10 < 10 is false.
    return Start1 < Start2 + Size2 && Start2 < Start1 + Size1;
}

} // namespace

// An empty TemporaryDirectory falls back to the system temporary path.
TChunkRelocation::TChunkRelocation(QString FilePath, QString TemporaryDirectory)
    : m_FilePath(std::move(FilePath)),
      m_TemporaryDirectory(TemporaryDirectory.isEmpty() ? QDir::tempPath() : std::move(TemporaryDirectory)),
      m_File(m_FilePath)
{
}

// The temporary file removes itself.
TChunkRelocation::~TChunkRelocation() = default;

void TChunkRelocation::relocate(std::vector<TChunkSlot>& Slots)
{
    for (std::size_t i = 0; i < Slots.size(); ++i)
    {
        TChunkSlot& Slot = Slots[i];
        // Only slots that need moving are handled; InPlace and NotFound slots cost nothing.
        if (Slot.m_State != EChunkSlotState::Elsewhere)
            continue;
        // Later chunks still waiting in the range about to be overwritten go to safety first.
        for (std::size_t j = i + 1; j < Slots.size(); ++j)
        {
            TChunkSlot& Later = Slots[j];
            // Only later slots are checked: earlier ones now sit at their own targets, which do
            // not overlap this target. Saved slots are already safe in the temporary file.
            if (Later.m_State == EChunkSlotState::Elsewhere && !Later.m_Saved &&
                overlaps(Later.m_SourceOffset, Later.m_Size, Slot.m_TargetOffset, Slot.m_Size))
                save(Later);
        }
        if (Slot.m_Saved)
            copy(temporaryFile(), Slot.m_SourceOffset, file(), Slot.m_TargetOffset, Slot.m_Size);
        else
            copy(file(), Slot.m_SourceOffset, file(), Slot.m_TargetOffset, Slot.m_Size);
        Slot.m_State = EChunkSlotState::InPlace;
        // The slot now describes bytes at its target, just as if the scan had found it in place.
        Slot.m_SourceOffset = Slot.m_TargetOffset;
        Slot.m_Saved = false;
    }
}

void TChunkRelocation::cutTo(quint64 Size)
{
    // A file that is not open is measured without opening it, so a missing file gives 0 here and
    // is left alone instead of making file() throw.
    const qint64 Current = m_File.isOpen() ? m_File.size() : QFileInfo(m_FilePath).size();
    // At 120 bytes with Size 100 the file is cut to 100; at 100 or fewer bytes nothing happens.
    if (Current <= 0 || quint64(Current) <= Size)
        return;
    QFile& File = file();
    if (!File.resize(qint64(Size)))
        throw shared::TIoError(m_FilePath, reasonOf(File, "Could not cut the file to its size."));
}

QFile& TChunkRelocation::file()
{
    if (!m_File.isOpen())
    {
        // ExistingOnly: relocation works on a file the scan has just read; one that vanished
        // meanwhile must not come back empty.
        if (!m_File.open(QIODevice::ReadWrite | QIODevice::ExistingOnly | QIODevice::Unbuffered))
            throw shared::TIoError(m_FilePath, m_File.errorString());
    }
    return m_File;
}

QFile& TChunkRelocation::temporaryFile()
{
    if (!m_pTemporaryFile)
    {
        auto pFile = std::make_unique<QTemporaryFile>(
            QDir(m_TemporaryDirectory).filePath(QStringLiteral("vestra-relocation-XXXXXX")));
        // The pointer is kept only after a successful open, so a failed attempt is tried again on
        // the next call.
        if (!pFile->open())
            throw shared::TIoError(pFile->fileTemplate(), pFile->errorString());
        m_pTemporaryFile = std::move(pFile);
    }
    return *m_pTemporaryFile;
}

void TChunkRelocation::save(TChunkSlot& Slot)
{
    QFile& Temporary = temporaryFile();
    // Saved chunks are appended one after another: sizes 10 and then 30 land at 0 and 10, and the
    // file grows to 40.
    const quint64 Offset = m_TemporarySize;
    copy(file(), Slot.m_SourceOffset, Temporary, Offset, Slot.m_Size);
    m_TemporarySize += Slot.m_Size;
    Slot.m_SourceOffset = Offset;
    Slot.m_Saved = true;
}

void TChunkRelocation::copy(QFile& Source, quint64 SourceOffset, QFile& Target, quint64 TargetOffset,
                            quint64 Size)
{
    // A zero-length copy, or a copy onto the same place in the same file, does nothing.
    if (Size == 0 || (&Source == &Target && SourceOffset == TargetOffset))
        return;
    // One buffer of CopyBlockSize is allocated on first use and reused for every copy.
    if (!m_pBuffer)
        m_pBuffer.reset(new char[std::size_t(CopyBlockSize)]);
    // A move to a higher offset within one file copies from the end, so that no block overwrites
    // bytes it has yet to read.
    const bool Backwards = &Source == &Target && TargetOffset > SourceOffset;
    quint64 Done = 0;
    while (Done < Size)
    {
        const qint64 Length = qint64(std::min<quint64>(Size - Done, quint64(CopyBlockSize)));
        // Backwards with Size 20 MiB and 8 MiB blocks, the steps are 12 MiB (8 MiB long), then 4
        // MiB (8 MiB), then 0 (4 MiB). Forwards they are 0, 8 and 16 MiB.
        const quint64 Step = Backwards ? Size - Done - quint64(Length) : Done;
        readAt(Source, SourceOffset + Step, m_pBuffer.get(), Length);
        writeAt(Target, TargetOffset + Step, m_pBuffer.get(), Length);
        Done += quint64(Length);
    }
    // The temporary file is buffered by Qt: make a failure to store it show here.
    if (!Target.flush())
        throw shared::TIoError(Target.fileName(), reasonOf(Target, "Could not write all data to disk."));
}

void TChunkRelocation::readAt(QFile& File, quint64 Offset, char* pData, qint64 Length)
{
    if (!File.seek(qint64(Offset)))
        throw shared::TIoError(File.fileName(), reasonOf(File, "Could not seek in the file."));
    qint64 Done = 0;
    // read may return fewer bytes than asked for, so it is called again until Length bytes have
    // arrived.
    while (Done < Length)
    {
        const qint64 Read = File.read(pData + Done, Length - Done);
        if (Read < 0)
            throw shared::TIoError(File.fileName(), reasonOf(File, "Could not read the file."));
        // The scan saw these bytes; a file that is shorter now has changed under it.
        if (Read == 0)
            throw shared::TIoError(File.fileName(), QStringLiteral("The file ended before a chunk to move."));
        Done += Read;
    }
}

void TChunkRelocation::writeAt(QFile& File, quint64 Offset, const char* pData, qint64 Length)
{
    if (!File.seek(qint64(Offset)))
        throw shared::TIoError(File.fileName(), reasonOf(File, "Could not seek in the file."));
    // One write call; a short count is treated as a failure, not continued.
    const qint64 Written = File.write(pData, Length);
    if (Written != Length)
        throw shared::TIoError(File.fileName(), reasonOf(File, "Could not write all data to disk."));
}

} // namespace orvik::launcher
