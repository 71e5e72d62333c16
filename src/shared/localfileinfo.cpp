/*
 * Holds a listed file's absolute path and size; the destructor is defined out of line.
 */
#include "shared/localfileinfo.h"

namespace shared
{

TLocalFileInfo::TLocalFileInfo(const QString& AbsoluteFilePath, qint64 Size)
    : m_AbsoluteFilePath(AbsoluteFilePath), m_Size(Size)
{
}

TLocalFileInfo::~TLocalFileInfo() = default;

} // namespace shared
