/*
 * Gives each test a directory under the system temporary directory, plus file signalling through
 * it. uniqueName combines a tag, the process id, a random salt drawn once per process and a
 * counter, so parallel processes and repeated calls differ. Only a directory this object created
 * is removed, with its contents and any errors ignored; one opened by path stays. The waiting
 * methods poll every millisecond until a deadline.
 */
#include "scratchdirectory.h"

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace platformtest
{

namespace
{

unsigned long processId()
{
#ifdef _WIN32
    return GetCurrentProcessId();
#else
    return static_cast<unsigned long>(::getpid());
#endif
}

} // namespace

std::string uniqueName(const std::string& Tag)
{
    static unsigned Counter = 0;
    // Drawn on the first call only. For example, pid 4242 on the first call gives
    // VestraTest-scratch-4242-<salt>-1.
    static const unsigned long long Salt = std::random_device{}();
    std::ostringstream Name;
    Name << "VestraTest-" << Tag << "-" << processId() << "-" << Salt << "-" << ++Counter;
    return Name.str();
}

void sleepMs(int Milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(Milliseconds));
}

TScratchDirectory::TScratchDirectory()
    : m_Path(std::filesystem::temp_directory_path() / uniqueName("scratch")), m_Owned(true)
{
    std::filesystem::create_directories(m_Path);
}

TScratchDirectory::TScratchDirectory(const std::string& ExistingPath) : m_Path(ExistingPath), m_Owned(false)
{
}

TScratchDirectory::~TScratchDirectory()
{
    if (m_Owned)
    {
        std::error_code Ignored;
        std::filesystem::remove_all(m_Path, Ignored);
    }
}

bool TScratchDirectory::exists(const std::string& Name) const
{
    std::error_code Ignored;
    return std::filesystem::exists(m_Path / Name, Ignored);
}

void TScratchDirectory::write(const std::string& Name, const std::string& Text) const
{
    const std::filesystem::path Temporary = m_Path / (Name + ".tmp");
    {
        // The stream closes at the end of this block, so all the text is written before the rename
        // shows the file under its name.
        std::ofstream Out(Temporary, std::ios::binary | std::ios::trunc);
        Out << Text;
    }
    std::filesystem::rename(Temporary, m_Path / Name);
}

std::string TScratchDirectory::read(const std::string& Name) const
{
    std::ifstream In(m_Path / Name, std::ios::binary);
    std::ostringstream Text;
    // A missing file leaves nothing to copy, so the result is an empty string.
    Text << In.rdbuf();
    return Text.str();
}

bool TScratchDirectory::waitFor(const std::string& Name, int TimeoutMs) const
{
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    // The name is checked before the deadline, so a file already present gives true even with a
    // timeout of 0.
    while (!exists(Name))
    {
        if (std::chrono::steady_clock::now() >= Deadline)
            return false;
        sleepMs(1);
    }
    return true;
}

bool TScratchDirectory::waitForStop(int TimeoutMs) const
{
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    std::error_code Ignored;
    // An error while checking the directory counts as the directory being gone, which also ends
    // the wait with true.
    while (!exists("stop") && std::filesystem::exists(m_Path, Ignored))
    {
        if (std::chrono::steady_clock::now() >= Deadline)
            return false;
        sleepMs(1);
    }
    return true;
}

} // namespace platformtest
