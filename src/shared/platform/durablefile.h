#pragma once

#include <string>

namespace shared::platform
{

// Durability of files on the system's own terms: data written through the usual file calls sits
// in the system's cache until these push it to the device. Paths are UTF-8. Both raise
// TPlatformError with the system's error number when the system refuses.

// Flushes the file's data (and what is needed to read it back, such as its size) to stable
// storage: fdatasync on Linux, FlushFileBuffers on Windows.
void syncFileData(const std::string& Path);

// Renames From over To in one step, so that a reader sees the old or the new file, and makes the
// rename itself durable: the directory is synced on Linux, the move is written through on
// Windows. Both paths must lie in the same directory.
void replaceFileDurably(const std::string& From, const std::string& To);

} // namespace shared::platform
