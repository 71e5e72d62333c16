#pragma once

#include <QtGlobal>

namespace orvik::launcher
{

enum class EChunkSlotState : qint32
{
    // Not on disk: the chunk is downloaded.
    NotFound = 0,
    // Its bytes already sit at its target offset.
    InPlace = 1,
    // Its bytes are in the file at the source offset and must be moved to the target offset.
    Elsewhere = 2
};

// What the scan knows about one chunk of a chunked file.
struct TChunkSlot
{
    EChunkSlotState m_State = EChunkSlotState::NotFound;
    // Where the chunk's bytes are now: in the file, or in the temporary file once saved.
    quint64 m_SourceOffset = 0;
    // Where the chunk belongs in the finished file.
    quint64 m_TargetOffset = 0;
    quint64 m_Size = 0;
    // The bytes were copied to the relocation's temporary file before their place was overwritten.
    bool m_Saved = false;
};

} // namespace orvik::launcher
