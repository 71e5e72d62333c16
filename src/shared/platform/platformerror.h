#pragma once

#include <stdexcept>
#include <string>

namespace shared::platform
{

// A refusal of the operating system, carrying its own error number (errno on Linux,
// GetLastError() on Windows) so that callers can translate it into their own error codes.
class TPlatformError : public std::runtime_error
{
public:
    TPlatformError(const std::string& Message, unsigned long SystemError);

    unsigned long systemError() const noexcept { return m_SystemError; }

private:
    unsigned long m_SystemError;
};

} // namespace shared::platform
