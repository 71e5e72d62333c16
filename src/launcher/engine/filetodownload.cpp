/*
 * Computes where a piece starts in the finished file, and compares two download entries field by
 * field.
 */
#include "launcher/engine/filetodownload.h"

namespace orvik::launcher
{

quint64 TFileToDownload::targetOffset(std::size_t Index) const
{
    quint64 Offset = 0;
    // Sums the unpacked sizes in front of Index. Sizes 4, 6, 5 with Index 2 give 10; an Index past
    // the end gives the total of all pieces.
    for (std::size_t i = 0; i < Index && i < m_Chunks.size(); ++i)
        Offset += m_Chunks[i].m_UnpackedSize;
    return Offset;
}

bool operator==(const TFileToDownload& Left, const TFileToDownload& Right)
{
    return Left.m_LocalFile == Right.m_LocalFile && Left.m_UnpackedSize == Right.m_UnpackedSize &&
           Left.m_UnpackedHash == Right.m_UnpackedHash && Left.m_Executable == Right.m_Executable &&
           Left.m_Chunks == Right.m_Chunks && Left.m_NeededChunkIndices == Right.m_NeededChunkIndices;
}

} // namespace orvik::launcher
