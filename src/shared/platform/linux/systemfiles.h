#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace shared::platform::linux_impl
{

// Small readers for the kernel's text files. Everything read may be missing, empty, truncated
// or not what it claims to be; the readers then report failure instead of guessing.

// At most a few megabytes: a bigger file is not one of the kernel's.
bool readFile(const std::filesystem::path& Path, std::string& Text);
std::string trimmed(const std::string& Text);
// A whole number in the base (0x prefixes allowed in base 16), nothing else but white space.
bool parseNumber(const std::string& Text, int Base, std::uint64_t& Value);
bool readNumber(const std::filesystem::path& Path, int Base, std::uint64_t& Value);
// Entries named Prefix followed by digits only ("cpu12", "node0", "card1"), sorted.
std::vector<std::filesystem::path> numberedEntries(const std::filesystem::path& Directory,
                                                   const std::string& Prefix);

} // namespace shared::platform::linux_impl
