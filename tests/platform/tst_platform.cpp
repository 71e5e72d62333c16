// Cross-process behaviour of the platform layer's named objects, the same on Linux and on
// Windows (run under Wine there). Each case is one CTest test: `vestra_platform_tests <case>`;
// the program also plays the child processes (`vestra_platform_tests child ...`).

#include "check.h"
#include "childprocess.h"
#include "scratchdirectory.h"

#include "shared/platform/durablefile.h"
#include "shared/platform/platformerror.h"
#include "shared/platform/presencemarker.h"
#include "shared/platform/singleinstancelock.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace platformtest;
using shared::platform::TPlatformError;
using shared::platform::TPresenceMarker;
using shared::platform::TSingleInstanceLock;

namespace
{

// Generous: a cold Wine starts a process in a second or more; all is normally done in milliseconds.
const int ResultTimeoutMs = 60000;
// A child forgotten by a crashed test ends by itself.
const int ChildLifetimeMs = 120000;

// ----- the children -----

// hold <dir> <id> <marker|-> <lock|-> <race 0|1> <spawn 0|1>: creates the marker and takes the
// lock, reports "<marker owned|present|-> <lock won|lost|->" in <id>.result, and stays until
// <dir>/stop appears. With race it first reports <id>.ready and waits for <dir>/go, so that
// all racers act at the same moment. With spawn it starts a further program that outlives it.
int holdChild(const std::vector<std::string>& Args)
{
    if (Args.size() != 6)
        return 3;
    const TScratchDirectory Directory(Args[0]);
    const std::string& Id = Args[1];
    if (Args[4] == "1")
    {
        Directory.write(Id + ".ready", "");
        if (!Directory.waitFor("go", ChildLifetimeMs))
            return 4;
    }
    std::unique_ptr<TPresenceMarker> pMarker;
    std::unique_ptr<TSingleInstanceLock> pLock;
    std::string Result;
    if (Args[2] != "-")
    {
        pMarker = std::make_unique<TPresenceMarker>(Args[2]);
        Result += pMarker->isOwned() ? "owned" : "present";
    }
    else
    {
        Result += "-";
    }
    if (Args[3] != "-")
    {
        pLock = std::make_unique<TSingleInstanceLock>(Args[3]);
        Result += pLock->tryAcquire() ? " won" : " lost";
    }
    else
    {
        Result += " -";
    }
    if (Args[5] == "1")
        TChildProcess({"child", "wait", Directory.path()}).detach();
    Directory.write(Id + ".result", Result);
    return Directory.waitForStop(ChildLifetimeMs) ? 0 : 5;
}

int runChild(const std::vector<std::string>& Args)
{
    try
    {
        if (Args.size() == 2 && Args[0] == "probe")
            return TPresenceMarker::isPresent(Args[1]) ? 0 : 1;
        if (Args.size() == 2 && Args[0] == "wait")
        {
            const TScratchDirectory Directory(Args[1]);
            Directory.write("started.ready", "");
            return Directory.waitForStop(ChildLifetimeMs) ? 0 : 5;
        }
        if (!Args.empty() && Args[0] == "hold")
            return holdChild(std::vector<std::string>(Args.begin() + 1, Args.end()));
    }
    catch (const std::exception& Error)
    {
        std::cerr << "child failed: " << Error.what() << std::endl;
        return 2;
    }
    return 3;
}

// ----- helpers of the cases -----

struct THolder
{
    std::string Marker = "-";
    std::string Lock = "-";
    bool Race = false;
    bool Spawn = false;
};

TChildProcess startHolder(const TScratchDirectory& Directory, const std::string& Id, const THolder& Holder)
{
    return TChildProcess({"child", "hold", Directory.path(), Id, Holder.Marker, Holder.Lock,
                          Holder.Race ? "1" : "0", Holder.Spawn ? "1" : "0"});
}

std::string awaitResult(const TScratchDirectory& Directory, const std::string& Id)
{
    CHECK(Directory.waitFor(Id + ".result", ResultTimeoutMs));
    return Directory.read(Id + ".result");
}

// Another process's view: 0 when it sees the marker, 1 when not.
int probeFromOtherProcess(const std::string& Name)
{
    TChildProcess Probe({"child", "probe", Name});
    CHECK(Probe.waitForExit(ResultTimeoutMs));
    return Probe.exitCode();
}

void stopAndReap(const TScratchDirectory& Directory, std::vector<TChildProcess>& Children)
{
    Directory.write("stop", "");
    for (TChildProcess& Child : Children)
    {
        CHECK(Child.waitForExit(ResultTimeoutMs));
        CHECK_EQUAL(Child.exitCode(), 0);
    }
}

// After its owner is gone a name is free again: not present, and the next creator owns it.
void checkNamesFree(const std::string& Marker, const std::string& Lock)
{
    CHECK(!TPresenceMarker::isPresent(Marker));
    CHECK_EQUAL(probeFromOtherProcess(Marker), 1);
    const TPresenceMarker Again(Marker);
    CHECK(Again.isOwned());
    TSingleInstanceLock LockAgain(Lock);
    CHECK(LockAgain.tryAcquire());
}

// ----- the cases -----

void markerSeenByOtherProcess()
{
    const std::string Name = uniqueName("seen");
    CHECK(!TPresenceMarker::isPresent(Name));
    CHECK_EQUAL(probeFromOtherProcess(Name), 1);
    {
        const TPresenceMarker Marker(Name);
        CHECK(Marker.isOwned());
        CHECK_EQUAL(Marker.name(), Name);
        CHECK(TPresenceMarker::isPresent(Name));
        CHECK_EQUAL(probeFromOtherProcess(Name), 0);
        // Only that name: a prefix or an extension of it is another name.
        CHECK_EQUAL(probeFromOtherProcess(Name + "x"), 1);
        CHECK_EQUAL(probeFromOtherProcess(Name.substr(0, Name.size() - 1)), 1);
        // Testing takes nothing away from the owner.
        CHECK(Marker.isOwned());
        CHECK(TPresenceMarker::isPresent(Name));
    }
    CHECK(!TPresenceMarker::isPresent(Name));
    CHECK_EQUAL(probeFromOtherProcess(Name), 1);
}

// A marker that exists already is reported, not owned, and not kept alive by the latecomer:
// once the real owner lets go it is gone even though the latecomer still runs.
void markerAlreadyPresentNotOwned()
{
    const TScratchDirectory Directory;
    const std::string Name = uniqueName("present");
    auto pOwner = std::make_unique<TPresenceMarker>(Name);
    CHECK(pOwner->isOwned());
    {
        const TPresenceMarker SameProcess(Name);
        CHECK(!SameProcess.isOwned());
    }
    CHECK(TPresenceMarker::isPresent(Name));

    std::vector<TChildProcess> Children;
    THolder Holder;
    Holder.Marker = Name;
    Children.push_back(startHolder(Directory, "late", Holder));
    CHECK_EQUAL(awaitResult(Directory, "late"), std::string("present -"));

    pOwner.reset();
    CHECK(Children[0].isRunning());
    CHECK(!TPresenceMarker::isPresent(Name));
    CHECK_EQUAL(probeFromOtherProcess(Name), 1);
    stopAndReap(Directory, Children);
}

void ownerEnds(bool Exit, TChildProcess::EEnding How)
{
    const TScratchDirectory Directory;
    THolder Holder;
    Holder.Marker = uniqueName("marker");
    Holder.Lock = uniqueName("lock");
    std::vector<TChildProcess> Children;
    Children.push_back(startHolder(Directory, "owner", Holder));
    CHECK_EQUAL(awaitResult(Directory, "owner"), std::string("owned won"));
    CHECK(TPresenceMarker::isPresent(Holder.Marker));
    CHECK_EQUAL(probeFromOtherProcess(Holder.Marker), 0);
    {
        TSingleInstanceLock Lock(Holder.Lock);
        CHECK(!Lock.tryAcquire());
        CHECK(!Lock.isHeld());
    }

    if (Exit)
    {
        stopAndReap(Directory, Children);
    }
    else
    {
        Children[0].end(How);
        CHECK(Children[0].waitForExit(ResultTimeoutMs));
        CHECK(Children[0].exitCode() != 0);
    }
    checkNamesFree(Holder.Marker, Holder.Lock);
}

// Several processes create the same marker and take the same lock at the same moment:
// exactly one owns the marker and exactly one holds the lock, round after round.
void raceExactlyOneWins()
{
    const int Racers = 4;
    const int Rounds = 3;
    for (int Round = 0; Round < Rounds; ++Round)
    {
        const TScratchDirectory Directory;
        THolder Holder;
        Holder.Marker = uniqueName("racemarker");
        Holder.Lock = uniqueName("racelock");
        Holder.Race = true;
        std::vector<TChildProcess> Children;
        for (int Racer = 0; Racer < Racers; ++Racer)
            Children.push_back(startHolder(Directory, std::to_string(Racer), Holder));
        for (int Racer = 0; Racer < Racers; ++Racer)
            CHECK(Directory.waitFor(std::to_string(Racer) + ".ready", ResultTimeoutMs));
        Directory.write("go", "");

        int MarkerOwners = 0;
        int LockHolders = 0;
        for (int Racer = 0; Racer < Racers; ++Racer)
        {
            const std::string Result = awaitResult(Directory, std::to_string(Racer));
            CHECK(Result == "owned won" || Result == "owned lost" || Result == "present won" ||
                  Result == "present lost");
            MarkerOwners += Result.compare(0, 5, "owned") == 0;
            LockHolders += Result.compare(Result.size() - 3, 3, "won") == 0;
        }
        CHECK_EQUAL(MarkerOwners, 1);
        CHECK_EQUAL(LockHolders, 1);
        CHECK(!TPresenceMarker(Holder.Marker).isOwned());
        CHECK(!TSingleInstanceLock(Holder.Lock).tryAcquire());

        stopAndReap(Directory, Children);
        checkNamesFree(Holder.Marker, Holder.Lock);
    }
}

// The launcher starts the game client and leaves; the client must not carry the launcher's
// marker on, whatever it inherits.
void markerNotInheritedByStartedProgram()
{
    const TScratchDirectory Directory;
    THolder Holder;
    Holder.Marker = uniqueName("inherit");
    Holder.Lock = uniqueName("inheritlock");
    Holder.Spawn = true;
    std::vector<TChildProcess> Children;
    Children.push_back(startHolder(Directory, "owner", Holder));
    CHECK_EQUAL(awaitResult(Directory, "owner"), std::string("owned won"));
    CHECK(Directory.waitFor("started.ready", ResultTimeoutMs));

    Children[0].end(TChildProcess::EEnding::Kill);
    CHECK(Children[0].waitForExit(ResultTimeoutMs));
    // The started program still runs (it waits for "stop"), yet the names are free.
    checkNamesFree(Holder.Marker, Holder.Lock);
    Directory.write("stop", "");
}

void lockWithinOneProcess()
{
    const std::string Name = uniqueName("locallock");
    TSingleInstanceLock First(Name);
    TSingleInstanceLock Second(Name);
    CHECK_EQUAL(First.name(), Name);
    CHECK(!First.isHeld());
    CHECK(First.tryAcquire());
    CHECK(First.tryAcquire()); // asking again while holding keeps it
    CHECK(First.isHeld());
    CHECK(!Second.tryAcquire());
    First.release();
    CHECK(!First.isHeld());
    CHECK(Second.tryAcquire());
    CHECK(!First.tryAcquire());
    Second.release();
    CHECK(First.tryAcquire());
}

// The system's refusal comes out with the error number in the fixed text; an empty name is a
// caller's mistake; nothing is left present.
void creationErrors()
{
    const std::string TooLong = "VestraTest-" + std::string(300, 'n');
    bool Raised = false;
    try
    {
        const TPresenceMarker Marker(TooLong);
    }
    catch (const TPlatformError& Error)
    {
        Raised = true;
        CHECK(Error.systemError() != 0);
        CHECK_EQUAL(std::string(Error.what()),
                    "Error from CreateFileMapping: " + std::to_string(Error.systemError()));
    }
    CHECK(Raised);
    CHECK(!TPresenceMarker::isPresent(TooLong));

    Raised = false;
    try
    {
        TSingleInstanceLock(TooLong).tryAcquire();
    }
    catch (const TPlatformError& Error)
    {
        Raised = Error.systemError() != 0;
    }
    CHECK(Raised);

    for (const auto& Create : std::vector<std::function<void()>>{[] { TPresenceMarker Marker(""); },
                                                                 [] { TSingleInstanceLock Lock(""); }})
    {
        Raised = false;
        try
        {
            Create();
        }
        catch (const std::invalid_argument&)
        {
            Raised = true;
        }
        CHECK(Raised);
    }
    CHECK(!TPresenceMarker::isPresent(""));
}

#ifndef _WIN32
// Another user's directory, or one that others may write to, must not hold our markers: they
// could fake or delete them. Such a runtime directory is passed over.
void unsafeRuntimeDirectoryNotUsed()
{
    const TScratchDirectory Directory;
    std::filesystem::permissions(Directory.path(), std::filesystem::perms::all);
    const std::string Saved = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
    const bool HadSaved = std::getenv("XDG_RUNTIME_DIR") != nullptr;
    ::setenv("XDG_RUNTIME_DIR", Directory.path().c_str(), 1);
    const std::string Name = uniqueName("unsafe");
    {
        const TPresenceMarker Marker(Name);
        CHECK(Marker.isOwned());
        CHECK(TPresenceMarker::isPresent(Name));
        CHECK(std::filesystem::is_empty(Directory.path()));
    }
    if (HadSaved)
        ::setenv("XDG_RUNTIME_DIR", Saved.c_str(), 1);
    else
        ::unsetenv("XDG_RUNTIME_DIR");
}
#endif

// The durable replacement leaves the new content under the target's name, the source gone; a
// refusal raises the system's error and leaves the target as it was.
void durableReplace()
{
    const TScratchDirectory Directory;
    const std::string Target = (std::filesystem::path(Directory.path()) / "marker.json").string();
    const std::string Source = (std::filesystem::path(Directory.path()) / ".marker.json.tmp").string();
    Directory.write("marker.json", "old");
    {
        std::ofstream Out(Source, std::ios::binary);
        Out << "new";
    }
    shared::platform::syncFileData(Source);
    shared::platform::replaceFileDurably(Source, Target);
    CHECK_EQUAL(Directory.read("marker.json"), std::string("new"));
    CHECK(!std::filesystem::exists(Source));

    bool Raised = false;
    try
    {
        shared::platform::replaceFileDurably(Source, Target);
    }
    catch (const TPlatformError& Error)
    {
        Raised = Error.systemError() != 0;
    }
    CHECK(Raised);
    CHECK_EQUAL(Directory.read("marker.json"), std::string("new"));

    Raised = false;
    try
    {
        shared::platform::syncFileData(Source);
    }
    catch (const TPlatformError& Error)
    {
        Raised = Error.systemError() != 0;
    }
    CHECK(Raised);
}

const std::map<std::string, std::function<void()>>& cases()
{
    static const std::map<std::string, std::function<void()>> Cases = {
        {"marker_seen_by_other_process", markerSeenByOtherProcess},
        {"marker_already_present_not_owned", markerAlreadyPresentNotOwned},
        {"owner_ends_by_exit", [] { ownerEnds(true, TChildProcess::EEnding::Kill); }},
        {"owner_ends_by_kill", [] { ownerEnds(false, TChildProcess::EEnding::Kill); }},
        {"race_exactly_one_wins", raceExactlyOneWins},
        {"marker_not_inherited_by_started_program", markerNotInheritedByStartedProgram},
        {"lock_within_one_process", lockWithinOneProcess},
        {"creation_errors", creationErrors},
        {"durable_replace", durableReplace},
#ifndef _WIN32
        {"owner_ends_by_sigterm", [] { ownerEnds(false, TChildProcess::EEnding::Terminate); }},
        {"unsafe_runtime_directory_not_used", unsafeRuntimeDirectoryNotUsed},
#endif
    };
    return Cases;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> Args(argv + 1, argv + argc);
    if (!Args.empty() && Args[0] == "child")
        return runChild(std::vector<std::string>(Args.begin() + 1, Args.end()));
    if (Args.size() == 1 && Args[0] == "list")
    {
        for (const auto& Case : cases())
            std::cout << Case.first << "\n";
        return 0;
    }
    const auto Case = Args.size() == 1 ? cases().find(Args[0]) : cases().end();
    if (Case == cases().end())
    {
        std::cerr << "usage: " << (argc > 0 ? argv[0] : "vestra_platform_tests") << " list | <case>\n";
        return 2;
    }
    try
    {
        Case->second();
    }
    catch (const std::exception& Error)
    {
        std::cerr << "FAIL " << Case->first << ": " << Error.what() << std::endl;
        return 1;
    }
    std::cout << "PASS " << Case->first << std::endl;
    return 0;
}
