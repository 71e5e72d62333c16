/*
 * Reads the kernel's small text files and parses their numbers, refusing anything that does not
 * fit instead of guessing.
 */
#include "shared/platform/linux/systemfiles.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>

namespace shared::platform::linux_impl
{

namespace fs = std::filesystem;

namespace
{
const std::streamsize MaximumFileSize = 8 * 1024 * 1024;
} // namespace

// A directory is refused before the stream is opened. The last short read fails yet leaves gcount
// above zero, so the loop still appends that tail. Passing 8 MiB gives false with Text partly
// filled, and only a hard stream error counts as a failure once the end is reached.
bool readFile(const fs::path& Path, std::string& Text)
{
    std::error_code Error;
    if (fs::is_directory(Path, Error))
        return false;
    std::ifstream File(Path, std::ios::binary);
    if (!File)
        return false;
    Text.clear();
    char Buffer[65536];
    while (File.read(Buffer, sizeof(Buffer)) || File.gcount() > 0)
    {
        Text.append(Buffer, static_cast<size_t>(File.gcount()));
        if (static_cast<std::streamsize>(Text.size()) > MaximumFileSize)
            return false;
    }
    return !File.bad();
}

std::string trimmed(const std::string& Text)
{
    const auto First = Text.find_first_not_of(" \t\r\n");
    if (First == std::string::npos)
        return std::string();
    // Once First is found, find_last_not_of must find a character too, so the length never
    // underflows.
    return Text.substr(First, Text.find_last_not_of(" \t\r\n") - First + 1);
}

bool parseNumber(const std::string& Text, int Base, std::uint64_t& Value)
{
    const std::string Digits = trimmed(Text);
    // Signs are refused because strtoull would accept "-1" and wrap it around.
    if (Digits.empty() || Digits[0] == '-' || Digits[0] == '+' || Digits[0] == ' ')
        return false;
    char* pEnd = nullptr;
    errno = 0;
    // errno is cleared first so that ERANGE on overflow shows; "12abc" fails on its leftover
    // characters, while "  42\n" gives 42.
    const unsigned long long Parsed = std::strtoull(Digits.c_str(), &pEnd, Base);
    if (errno != 0 || !pEnd || pEnd == Digits.c_str() || *pEnd != '\0')
        return false;
    Value = Parsed;
    return true;
}

bool readNumber(const fs::path& Path, int Base, std::uint64_t& Value)
{
    std::string Text;
    return readFile(Path, Text) && parseNumber(Text, Base, Value);
}

std::vector<fs::path> numberedEntries(const fs::path& Directory, const std::string& Prefix)
{
    std::vector<fs::path> Entries;
    std::error_code Error;
    for (fs::directory_iterator It(Directory, Error), End; !Error && It != End; It.increment(Error))
    {
        const std::string Name = It->path().filename().string();
        // Requiring more characters than the prefix demands at least one digit, so "cpu" itself is
        // skipped, and so are "cpufreq" and "cpuidle".
        if (Name.size() > Prefix.size() && Name.compare(0, Prefix.size(), Prefix) == 0 &&
            Name.find_first_not_of("0123456789", Prefix.size()) == std::string::npos)
            Entries.push_back(It->path());
    }
    // The sort compares paths as text, so "cpu10" comes before "cpu2". An iteration error ends the
    // loop and returns the entries found so far.
    std::sort(Entries.begin(), Entries.end());
    return Entries;
}

} // namespace shared::platform::linux_impl
