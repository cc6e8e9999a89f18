#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/Exception.h"

struct lua_State;
struct lua_Debug;

namespace KAZ {

class DemoTimeline;
class SceneRenderer;

// What a demo script may use. A demo is content from anywhere: a script that runs too long,
// allocates without end or builds an endless list of scenes is stopped with a script error.
struct ScriptLimits {
    // Wall time of the script run, including time spent in library functions and in the
    // engine's script functions, except the loading of scene files and their textures.
    double seconds = 10.0;
    // Memory of the interpreter, and what the engine keeps for the script (scenes, keys,
    // names).
    size_t memoryBytes = size_t(256) << 20;
    int32_t scenes = 10000;
    // Keys of one track of one scene.
    size_t keysPerTrack = 100000;
};

// The demo script's interpreter: base, io, string, math and table libraries (confined: see
// openScriptLibraries) and the functions that build the timeline, bind sync tracks and name the
// music. The script describes the demo once, before the first frame; the interpreter is kept
// (never called again) until the player ends. Every call into the interpreter is a protected one; every piece
// of the script's code (its _ALERT and message handlers too) runs under the same time limit.
class DemoScript {
public:
    DemoScript(DemoTimeline& timeline, SceneRenderer& renderer, std::string& musicName,
               const ScriptLimits& limits = {});
    ~DemoScript();
    DemoScript(const DemoScript&) = delete;
    DemoScript& operator=(const DemoScript&) = delete;

    // Runs the script file at `path` (a folder and a file name: the file is opened inside that
    // folder as a demo's asset) once. A script error (syntax, missing file, run time) stops the
    // script: its message goes to the script's global function _ALERT when it has one, else to
    // standard error (its control bytes escaped), and what the script built so far stays. A
    // KAZ::Exception raised inside a script function ends the script and is rethrown here,
    // unchanged, once the interpreter has returned.
    void run(const std::string& path);

    lua_State* state() { return state_; }
    static DemoScript& of(lua_State* state);
    // Whether the script has been stopped (time limit, memory, a quit): every further
    // instruction fails.
    bool stopping() const { return !stopMessage_.empty(); }

    // Asked now and then while the script runs (about every 50 ms): true stops the script
    // with a script error, for a user who quits while a long script runs. May pump the
    // window's events.
    std::function<bool()> stopRequested;

    // Used by the script functions.
    DemoTimeline& timeline;
    SceneRenderer& renderer;
    std::string& musicName;
    // The engine error that a script function raised, until run rethrows it.
    std::optional<Exception> pendingException;
    // The message of the script error a script function is about to raise.
    std::string errorMessage;
    // Set when a script error stopped the last run.
    bool stoppedByError = false;
    // Set when the last run was stopped through stopRequested.
    bool stoppedByRequest = false;
    const ScriptLimits limits;
    // The interpreter's memory in use, and what the engine keeps for the script, in bytes.
    size_t memoryInUse = 0;
    size_t keptBytes = 0;
    // Whether standard output is a terminal (the script's output is then escaped).
    bool stdoutIsTerminal = false;
    // Time the script spent loading scene files, which does not count against limits.seconds;
    // and whether it is loading one now.
    std::atomic<int64_t> engineNanoseconds{0};
    std::atomic<bool> inEngine{false};
    // When the instruction hook last ran (steady clock, nanoseconds): a script silent for long
    // is inside one library function.
    std::atomic<int64_t> lastHookNanoseconds{0};

private:
    static void* allocate(void* self, void* block, size_t oldSize, size_t newSize);
    static void watchHook(lua_State* state, ::lua_Debug* debug);
    static int setUp(lua_State* state);
    // Loads and runs the script, then reports its error; inside a protected call.
    static int runProtected(lua_State* state);
    // Seconds of the current run, the engine's time left out.
    double scriptSeconds(std::chrono::steady_clock::time_point now) const;

    lua_State* state_ = nullptr;
    // The run under way: when it began, and when stopRequested was last asked.
    std::chrono::steady_clock::time_point runStart_;
    std::chrono::steady_clock::time_point lastAsked_;
    bool running_ = false;
    // Once set, every further instruction of the script raises this error again, so a script
    // that catches it with pcall cannot go on.
    std::string stopMessage_;
    bool memoryRefused_ = false;
    // While the error is reported the interpreter may go a little past its memory limit, so
    // that a script stopped at the limit still gets its message.
    bool reporting_ = false;
    // The script of the run under way, its name for messages, or why it could not be read.
    const std::vector<uint8_t>* source_ = nullptr;
    std::string chunkName_;
    std::string sourceError_;
};

// Creates the interpreter and runs the asset folder of `renderer` followed by `fileName`: the
// script fills `timeline` and names the music in `musicName`. Returns the interpreter, which
// the caller keeps for the rest of the run.
std::unique_ptr<DemoScript> runDemoScript(const std::string& fileName, DemoTimeline& timeline,
                                          SceneRenderer& renderer, std::string& musicName,
                                          const ScriptLimits& limits = {},
                                          std::function<bool()> stopRequested = {});

} // namespace KAZ
