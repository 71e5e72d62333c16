#pragma once

#include <QString>
#include <QStringList>

namespace shared
{

// A stable fingerprint of this machine: SHA-1 over a fixed salt and the hardware addresses of all
// network interfaces in the order the system lists them, as 40 lowercase hexadecimal digits.
// Computed on the first call only (which may come from any thread) and kept for the process.
// Only the hardware survey sends it.
QString deviceIdentifier();

// The same digest over the given addresses (Qt's colon-separated form, empty for interfaces
// without one).
QString deviceIdentifierFor(const QStringList& HardwareAddresses);

} // namespace shared
