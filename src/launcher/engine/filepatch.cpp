/*
 * Two patches are equal only when URL, both versions and size all match.
 */
#include "launcher/engine/filepatch.h"

namespace orvik::launcher
{

bool operator==(const TFilePatch& Left, const TFilePatch& Right)
{
    return Left.m_Url == Right.m_Url && Left.m_FromVersion == Right.m_FromVersion &&
           Left.m_ToVersion == Right.m_ToVersion && Left.m_Size == Right.m_Size;
}

} // namespace orvik::launcher
