#pragma once

#include <filesystem>
#include <string>

namespace platformtest
{

// A fresh directory through which a test and its children exchange small files: the children
// report what they saw, the test tells them when to act ("go") and when to end ("stop").
class TScratchDirectory
{
public:
    TScratchDirectory();
    explicit TScratchDirectory(const std::string& ExistingPath);
    ~TScratchDirectory();
    TScratchDirectory(const TScratchDirectory&) = delete;
    TScratchDirectory& operator=(const TScratchDirectory&) = delete;

    std::string path() const { return m_Path.string(); }
    bool exists(const std::string& Name) const;
    // Written under a temporary name and renamed, so a reader never sees half a file.
    void write(const std::string& Name, const std::string& Text) const;
    std::string read(const std::string& Name) const;
    bool waitFor(const std::string& Name, int TimeoutMs) const;
    // For a child: true when "stop" appears or the directory is gone (its test has ended).
    bool waitForStop(int TimeoutMs) const;

private:
    std::filesystem::path m_Path;
    bool m_Owned;
};

// A name no other test process uses, so tests can run in parallel.
std::string uniqueName(const std::string& Tag);
void sleepMs(int Milliseconds);

} // namespace platformtest
