/*
 * Defines equality of two package differences by their download and delete lists alone; repairs
 * are not compared.
 */
#include "launcher/engine/packagedifference.h"

namespace orvik::launcher
{

bool operator==(const TPackageDifference& Left, const TPackageDifference& Right)
{
    return Left.m_FilesToDownload == Right.m_FilesToDownload && Left.m_FilesToDelete == Right.m_FilesToDelete;
}

} // namespace orvik::launcher
