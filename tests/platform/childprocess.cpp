/*
 * Starts another run of the current executable and tracks it until its exit is collected. The
 * constructor launches it, waitForExit and isRunning poll it and store its exit code, end asks it
 * to die, and the destructor kills and waits for a child still marked running. m_Running is the
 * shared state: once it is false, after a collected exit or detach, these members leave the child
 * alone.
 */
#include "childprocess.h"

#include <chrono>
#include <stdexcept>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace platformtest
{

#ifdef _WIN32

namespace
{

// Arguments here are names, numbers and paths without quotes; quoting each is enough.
std::string commandLine(const std::string& Program, const std::vector<std::string>& Arguments)
{
    std::string Line = "\"" + Program + "\"";
    for (const std::string& Argument : Arguments)
        Line += " \"" + Argument + "\"";
    return Line;
}

} // namespace

TChildProcess::TChildProcess(const std::vector<std::string>& Arguments)
{
    char Program[MAX_PATH];
    // GetModuleFileNameA returns MAX_PATH when the path was cut short, so a length equal to the
    // buffer size fails just as zero does.
    const DWORD Length = GetModuleFileNameA(nullptr, Program, MAX_PATH);
    if (Length == 0 || Length >= MAX_PATH)
        throw std::runtime_error("GetModuleFileNameA failed");
    // &Line[0] gives CreateProcessA the writable buffer its command-line parameter requires.
    std::string Line = commandLine(Program, Arguments);
    STARTUPINFOA Startup = {};
    Startup.cb = sizeof Startup;
    PROCESS_INFORMATION Info = {};
    // Handles inherited on purpose: a presence marker must not leak into a started program
    // even when that program inherits what is inheritable.
    if (!CreateProcessA(Program, &Line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &Startup, &Info))
        throw std::runtime_error("CreateProcessA failed: " + std::to_string(GetLastError()));
    CloseHandle(Info.hThread);
    m_Process = Info.hProcess;
    m_Running = true;
}

TChildProcess::~TChildProcess()
{
    if (m_Running)
    {
        // Killing and then waiting up to 10 s lets the exit be collected before the handle or pid
        // is dropped. A wait that times out is ignored.
        end(EEnding::Kill);
        waitForExit(10000);
    }
    if (m_Process)
        CloseHandle(m_Process);
}

TChildProcess::TChildProcess(TChildProcess&& Other) noexcept
    : m_Process(Other.m_Process), m_Running(Other.m_Running), m_ExitCode(Other.m_ExitCode)
{
    // The moved-from object is cleared so that its destructor neither kills the child nor closes
    // the handle.
    Other.m_Process = nullptr;
    Other.m_Running = false;
}

bool TChildProcess::waitForExit(int TimeoutMs)
{
    if (!m_Running)
        return true;
    if (WaitForSingleObject(m_Process, static_cast<DWORD>(TimeoutMs)) != WAIT_OBJECT_0)
        return false;
    DWORD Code = 0;
    GetExitCodeProcess(m_Process, &Code);
    m_ExitCode = static_cast<int>(Code);
    m_Running = false;
    return true;
}

void TChildProcess::end(EEnding)
{
    if (m_Running)
        TerminateProcess(m_Process, 137);
}

void TChildProcess::detach()
{
    if (m_Process)
        CloseHandle(m_Process);
    m_Process = nullptr;
    m_Running = false;
}

#else

TChildProcess::TChildProcess(const std::vector<std::string>& Arguments)
{
    // Everything exec needs is built before fork: the child may only make async-signal-safe calls.
    std::vector<std::string> Strings;
    Strings.push_back("/proc/self/exe");
    Strings.insert(Strings.end(), Arguments.begin(), Arguments.end());
    std::vector<char*> Argv;
    // Argv points into Strings, which must not grow afterwards or these pointers would dangle.
    for (std::string& String : Strings)
        Argv.push_back(&String[0]);
    Argv.push_back(nullptr);
    char Program[4096];
    // readlink adds no terminator, so one byte is kept free and the '\0' is written at Length.
    const ssize_t Length = ::readlink("/proc/self/exe", Program, sizeof Program - 1);
    if (Length <= 0)
        throw std::runtime_error("readlink /proc/self/exe failed");
    Program[Length] = '\0';

    const pid_t Pid = ::fork();
    if (Pid < 0)
        throw std::runtime_error("fork failed");
    // _exit(127) is reached only when execv fails. It skips the destructors copied from the
    // parent, and the parent then reads exit code 127.
    if (Pid == 0)
    {
        ::execv(Program, Argv.data());
        ::_exit(127);
    }
    m_Pid = Pid;
    m_Running = true;
}

TChildProcess::~TChildProcess()
{
    if (m_Running)
    {
        end(EEnding::Kill);
        waitForExit(10000);
    }
}

TChildProcess::TChildProcess(TChildProcess&& Other) noexcept
    : m_Pid(Other.m_Pid), m_Running(Other.m_Running), m_ExitCode(Other.m_ExitCode)
{
    Other.m_Pid = -1;
    Other.m_Running = false;
}

bool TChildProcess::waitForExit(int TimeoutMs)
{
    if (!m_Running)
        return true;
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    for (;;)
    {
        int Status = 0;
        // With WNOHANG, waitpid returns 0 while the child runs, so the loop polls every 2 ms until
        // the deadline. A TimeoutMs of 0 polls exactly once.
        const pid_t Result = ::waitpid(m_Pid, &Status, WNOHANG);
        if (Result == m_Pid)
        {
            // A normal exit with status 3 stores 3, and death by SIGTERM (15) stores 143.
            m_ExitCode = WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
            m_Running = false;
            return true;
        }
        if (Result < 0 || std::chrono::steady_clock::now() >= Deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void TChildProcess::end(EEnding How)
{
    if (m_Running)
        ::kill(m_Pid, How == EEnding::Kill ? SIGKILL : SIGTERM);
}

void TChildProcess::detach()
{
    // Not waited for: it becomes a zombie until this test program ends, which is soon.
    m_Running = false;
}

#endif

bool TChildProcess::isRunning()
{
    // waitForExit(0) polls once. If the child has ended, this call also collects it and stores its
    // exit code.
    return m_Running && !waitForExit(0);
}

} // namespace platformtest
