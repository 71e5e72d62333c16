/*
 * Two blob descriptions are equal only when every field agrees: URL, both sizes, both hashes and
 * the unpack flag. Blobs differing only in URL are therefore unequal.
 */
#include "launcher/engine/packedblobinfo.h"

namespace orvik::launcher
{

bool operator==(const TPackedBlobInfo& Left, const TPackedBlobInfo& Right)
{
    return Left.m_Url == Right.m_Url && Left.m_PackedSize == Right.m_PackedSize &&
           Left.m_PackedHash == Right.m_PackedHash && Left.m_UnpackedSize == Right.m_UnpackedSize &&
           Left.m_UnpackedHash == Right.m_UnpackedHash && Left.m_Unpack == Right.m_Unpack;
}

} // namespace orvik::launcher
