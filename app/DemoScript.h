#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/Exception.h"

struct lua_State;

namespace KAZ {

class DemoTimeline;
class SceneRenderer;

// The demo script's interpreter: base, io (without io.popen), string, math and table libraries
// and the nine functions that build the timeline and name the music. The script describes the
// demo once, before the first frame; the interpreter is kept (never called again) until the
// player ends.
class DemoScript {
public:
    DemoScript(DemoTimeline& timeline, SceneRenderer& renderer, std::string& musicName);
    ~DemoScript();
    DemoScript(const DemoScript&) = delete;
    DemoScript& operator=(const DemoScript&) = delete;

    // Runs the script file at `path` once. A script error (syntax, missing file, run time)
    // stops the script: its message goes to the script's global function _ALERT when it has
    // one, else to standard error, and what the script built so far stays. A KAZ::Exception
    // raised inside a script function ends the script and is rethrown here, unchanged, once
    // the interpreter has returned.
    void run(const std::string& path);

    lua_State* state() { return state_; }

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

private:
    void openLibraries();
    void registerFunctions();
    // Hands the error message on top of the stack to _ALERT or standard error.
    void reportError();

    lua_State* state_ = nullptr;
};

// Creates the interpreter and runs the asset folder of `renderer` followed by `fileName`: the
// script fills `timeline` and names the music in `musicName`. Returns the interpreter, which
// the caller keeps for the rest of the run.
std::unique_ptr<DemoScript> runDemoScript(const std::string& fileName, DemoTimeline& timeline,
                                          SceneRenderer& renderer, std::string& musicName);

} // namespace KAZ
