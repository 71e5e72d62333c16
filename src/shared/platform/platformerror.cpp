/*
 * Keeps the message in std::runtime_error and stores the system's error number beside it.
 */
#include "shared/platform/platformerror.h"

namespace shared::platform
{

TPlatformError::TPlatformError(const std::string& Message, unsigned long SystemError)
    : std::runtime_error(Message), m_SystemError(SystemError)
{
}

} // namespace shared::platform
