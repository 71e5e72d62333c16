#pragma once

#include <string>
#include <vector>

namespace platformtest
{

// Another run of this test program, started with the given arguments. A child still running
// when the object goes is killed, so a failing test leaves no process behind.
class TChildProcess
{
public:
    enum class EEnding
    {
        Kill,      // SIGKILL on Linux, TerminateProcess on Windows
        Terminate, // SIGTERM on Linux (no destructors run either), TerminateProcess on Windows
    };

    explicit TChildProcess(const std::vector<std::string>& Arguments);
    ~TChildProcess();
    TChildProcess(TChildProcess&& Other) noexcept;
    TChildProcess(const TChildProcess&) = delete;
    TChildProcess& operator=(const TChildProcess&) = delete;
    TChildProcess& operator=(TChildProcess&&) = delete;

    // True when the child ended within the time; its exit code (128 + signal for a signal) is stored.
    bool waitForExit(int TimeoutMs);
    bool isRunning();
    int exitCode() const { return m_ExitCode; }
    void end(EEnding How);
    // Leaves the child to itself: it is neither waited for nor killed.
    void detach();

private:
#ifdef _WIN32
    void* m_Process = nullptr;
#else
    int m_Pid = -1;
#endif
    bool m_Running = false;
    int m_ExitCode = -1;
};

} // namespace platformtest
