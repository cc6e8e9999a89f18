#include "app/DemoScript.h"
#include "app/StopSignals.h"

#include "app/DemoSync.h"
#include "app/DemoTimeline.h"
#include "app/ScriptSandbox.h"
#include "core/AssetFolder.h"
#include "core/TerminalText.h"
#include "renderer/SceneRenderer.h"
#include "scene/Scene.h"
#include "sync/SyncProtocol.h"

#include <lua.hpp>

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>

namespace KAZ {

namespace {

// Memory the error report may use beyond the limit (for a script stopped at the limit).
constexpr size_t kReportReserve = size_t(1) << 20;

// Names a script hands the engine (scene files, cameras, music).
constexpr size_t kMaxNameBytes = 4096;

// The arguments of one script-function call, read off the Lua stack before any C++ object
// with a destructor exists: a Lua error unwinds with longjmp, which must not cross such
// objects. Trivially destructible on purpose.
struct ScriptArguments {
    static constexpr int kMax = 6;
    // lua_tonumber: a non-number reads as 0.
    double numbers[kMax] = {};
    // lua_tolstring: numbers convert, anything else (or a missing argument) is null.
    const char* strings[kMax] = {};
    size_t lengths[kMax] = {};
};

// A script function's work on already-read arguments. Returns the number of results (0, or 1
// with `result` set), or -1 after putting a message into script.errorMessage.
using ScriptBody = int (*)(DemoScript& script, const ScriptArguments& arguments,
                           lua_Integer& result);

int64_t nanosecondsOf(std::chrono::steady_clock::time_point time) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

int fail(DemoScript& script, const char* function, const std::string& what) {
    script.errorMessage = std::string(function) + ": " + what;
    return -1;
}

// The scene named by argument 1, truncated toward zero; null (with the error set) when there is
// none.
DemoScene* sceneArgument(DemoScript& script, const char* function,
                         const ScriptArguments& arguments) {
    const double index = arguments.numbers[0];
    DemoScene* scene = nullptr;
    // Outside the 32-bit range (or NaN) the conversion itself would be undefined.
    if (index > -2147483649.0 && index < 2147483648.0)
        scene = script.timeline.scene(static_cast<int32_t>(index));
    if (!scene) {
        char text[64];
        std::snprintf(text, sizeof text, "%.14g", index);
        fail(script, function,
             "no scene at index " + std::string(text) + " (the demo has " +
                 std::to_string(script.timeline.sceneCount()) + " scenes)");
    }
    return scene;
}

bool stringArgument(DemoScript& script, const char* function, const ScriptArguments& arguments,
                    int position, const char* what, std::string& out) {
    const char* text = arguments.strings[position - 1];
    const size_t length = arguments.lengths[position - 1];
    const std::string argument = "argument " + std::to_string(position) + " (" + what + ")";
    if (!text)
        return fail(script, function, argument + " must be a string"), false;
    // The engine keeps names (and a name is cut at a zero byte when it opens a file, so the
    // cache would not know it): a name is short text.
    if (length > kMaxNameBytes)
        return fail(script, function,
                    argument + " is longer than " + std::to_string(kMaxNameBytes) + " bytes"),
               false;
    if (std::memchr(text, 0, length))
        return fail(script, function, argument + " holds a zero byte"), false;
    out.assign(text, length);
    return true;
}

// What the engine keeps for a script counts against the interpreter's memory limit, so a demo
// cannot grow the player's memory without bound through it.
bool keep(DemoScript& script, const char* function, size_t bytes) {
    if (script.memoryInUse + script.keptBytes + bytes <= script.limits.memoryBytes) {
        script.keptBytes += bytes;
        return true;
    }
    fail(script, function,
         "the demo keeps more than " + std::to_string(script.limits.memoryBytes >> 20) +
             " MB (scenes, keys and names count with the script's own memory)");
    return false;
}

// A key of `values` floats on one track, with the slack of a growing array.
constexpr size_t keyBytes(size_t values) {
    return 2 * sizeof(float) * (1 + values);
}

float numberArgument(const ScriptArguments& arguments, int position) {
    return static_cast<float>(arguments.numbers[position - 1]);
}

// Durations and times must be seconds a clock can reach: a NaN or an infinity would keep the
// demo from ending (and make conversions to whole frames undefined). They are kept in double
// precision (a duration of 1.1 s is 66 frames at 60 frames/s, 1.1f is more) but bounded to
// the single-precision range of the tracks' keys.
bool timeArgument(DemoScript& script, const char* function, const ScriptArguments& arguments,
                  int position, const char* what, double& out) {
    const double value = arguments.numbers[position - 1];
    out = value;
    if (std::isfinite(static_cast<float>(value)) && value >= 0.0)
        return true;
    char text[64];
    std::snprintf(text, sizeof text, "%.14g", value);
    fail(script, function,
         "argument " + std::to_string(position) + " (" + what + ") must be a finite number of " +
             "seconds, 0 or more, not " + text);
    return false;
}

// Every key function appends one key to each of its tracks; a script appending without end
// is stopped before the timeline's memory grows without bound.
bool roomForKey(DemoScript& script, const char* function, size_t keys, size_t bytes) {
    if (keys < script.limits.keysPerTrack)
        return keep(script, function, bytes);
    fail(script, function,
         "too many keys (a track holds at most " + std::to_string(script.limits.keysPerTrack) +
             ")");
    return false;
}

int createScene(DemoScript& script, const ScriptArguments&, lua_Integer& result) {
    if (script.timeline.sceneCount() >= script.limits.scenes)
        return fail(script, "CreateScene",
                    "too many scenes (a demo holds at most " +
                        std::to_string(script.limits.scenes) + ")");
    if (!keep(script, "CreateScene", sizeof(DemoScene)))
        return -1;
    result = script.timeline.createScene();
    return 1;
}

// A camera name the scene file does not have leaves the view where it was, silently: the
// player says so, and which cameras the file has.
void warnOfMissingCamera(const Scene* scene, const std::string& fileName,
                         const std::string& cameraName) {
    if (!scene)
        return;
    std::string names;
    for (const SceneCamera& camera : scene->cameras) {
        if (camera.name == cameraName)
            return;
        names += (names.empty() ? "\"" : ", \"") + camera.name + "\"";
    }
    // Every name here is the demo's own text.
    const std::string line = "kazdemo: warning: " + fileName + " has no camera \"" + cameraName +
                             "\"; " + (names.empty() ? "it has no cameras" : "it has " + names) +
                             "\n";
    writeText(stderr, line, true);
}

class LoadingClock {
public:
    explicit LoadingClock(DemoScript& script)
        : script_(script), began_(std::chrono::steady_clock::now()) {
        script_.inEngine = true;
    }
    ~LoadingClock() {
        script_.engineNanoseconds += std::chrono::duration_cast<std::chrono::nanoseconds>(
                                         std::chrono::steady_clock::now() - began_)
                                         .count();
        script_.inEngine = false;
    }
    LoadingClock(const LoadingClock&) = delete;
    LoadingClock& operator=(const LoadingClock&) = delete;

private:
    DemoScript& script_;
    std::chrono::steady_clock::time_point began_;
};

int sceneLoadScene(DemoScript& script, const ScriptArguments& arguments, lua_Integer&) {
    const char* name = "SceneLoadScene";
    std::string fileName, cameraName;
    if (!stringArgument(script, name, arguments, 2, "scene file name", fileName) ||
        !stringArgument(script, name, arguments, 3, "camera name", cameraName))
        return -1;
    DemoScene* scene = sceneArgument(script, name, arguments);
    if (!scene || !keep(script, name, fileName.size() + cameraName.size()))
        return -1;
    Scene* loaded = nullptr;
    {
        // Loading a scene file (and its textures) is the engine's work, with limits of its
        // own: its time does not count against the script's.
        LoadingClock clock(script);
        loaded = script.renderer.getScene(fileName);
    }
    warnOfMissingCamera(loaded, fileName, cameraName);
    scene->setScene(loaded, std::move(cameraName));
    scene->sceneFile = fileName;
    return 0;
}

int sceneSetTime(DemoScript& script, const ScriptArguments& arguments, lua_Integer&) {
    const char* name = "SceneSetTime";
    DemoScene* scene = sceneArgument(script, name, arguments);
    double duration = 0, start = 0, end = 0;
    if (!scene || !timeArgument(script, name, arguments, 2, "duration", duration) ||
        !timeArgument(script, name, arguments, 3, "start time", start) ||
        !timeArgument(script, name, arguments, 4, "end time", end))
        return -1;
    scene->setTimes(duration, start, end);
    return 0;
}

int sceneSetFades(DemoScript& script, const ScriptArguments& arguments, lua_Integer&) {
    const char* name = "SceneSetFades";
    DemoScene* scene = sceneArgument(script, name, arguments);
    double in = 0, out = 0;
    if (!scene || !timeArgument(script, name, arguments, 2, "fade-in length", in) ||
        !timeArgument(script, name, arguments, 3, "fade-out length", out))
        return -1;
    scene->setFades(in, out);
    return 0;
}

int sceneSetGlow(DemoScript& script, const ScriptArguments& arguments, lua_Integer&) {
    const char* name = "SceneSetGlow";
    DemoScene* scene = sceneArgument(script, name, arguments);
    double time = 0;
    if (!scene || !timeArgument(script, name, arguments, 2, "time", time) ||
        !roomForKey(script, name, scene->glowTrack1.getKeys().size(), 3 * keyBytes(1)))
        return -1;
    scene->addGlowKey(static_cast<float>(time), numberArgument(arguments, 3),
                      numberArgument(arguments, 4), numberArgument(arguments, 5));
    return 0;
}

int sceneSetFog(DemoScript& script, const ScriptArguments& arguments, lua_Integer&) {
    const char* name = "SceneSetFog";
    DemoScene* scene = sceneArgument(script, name, arguments);
    double time = 0;
    if (!scene || !timeArgument(script, name, arguments, 2, "time", time) ||
        !roomForKey(script, name, scene->fogDistanceTrack.getKeys().size(),
                    keyBytes(1) + keyBytes(3)))
        return -1;
    scene->addFogKey(static_cast<float>(time), numberArgument(arguments, 3),
                     numberArgument(arguments, 4), numberArgument(arguments, 5),
                     numberArgument(arguments, 6));
    return 0;
}

int sceneSetLightFilter(DemoScript& script, const ScriptArguments& arguments, lua_Integer&) {
    const char* name = "SceneSetLightFilter";
    DemoScene* scene = sceneArgument(script, name, arguments);
    double time = 0;
    if (!scene || !timeArgument(script, name, arguments, 2, "time", time) ||
        !roomForKey(script, name, scene->lightFilterTrack.getKeys().size(), keyBytes(3)))
        return -1;
    scene->addLightFilterKey(static_cast<float>(time), numberArgument(arguments, 3),
                             numberArgument(arguments, 4), numberArgument(arguments, 5));
    return 0;
}

int sceneSetVolumeLightIntensity(DemoScript& script, const ScriptArguments& arguments,
                                 lua_Integer&) {
    const char* name = "SceneSetVolumeLightIntensity";
    DemoScene* scene = sceneArgument(script, name, arguments);
    double time = 0;
    if (!scene || !timeArgument(script, name, arguments, 2, "time", time) ||
        !roomForKey(script, name, scene->volumeLightTrack.getKeys().size(), keyBytes(1)))
        return -1;
    scene->addVolumeLightKey(static_cast<float>(time), numberArgument(arguments, 3));
    return 0;
}

int setMusic(DemoScript& script, const ScriptArguments& arguments, lua_Integer&) {
    std::string name;
    if (!stringArgument(script, "SetMusic", arguments, 1, "music file name", name))
        return -1;
    script.musicName = std::move(name);
    return 0;
}

int setSyncTempo(DemoScript& script, const ScriptArguments& arguments, lua_Integer&) {
    const double bpm = arguments.numbers[0];
    const double rowsPerBeat = arguments.numbers[1];
    // A row must last a finite, non-zero time: rows per second enter every synced value.
    auto rate = [](double value) { return std::isfinite(value) && value > 0.0 && value <= 1e6; };
    if (!rate(bpm) || !rate(rowsPerBeat)) {
        char text[96];
        std::snprintf(text, sizeof text, "%.14g bpm and %.14g rows a beat", bpm, rowsPerBeat);
        return fail(script, "SetSyncTempo",
                    std::string("the tempo must be positive and finite, not ") + text);
    }
    script.timeline.syncBeatsPerMinute = bpm;
    script.timeline.syncRowsPerBeat = rowsPerBeat;
    return 0;
}

int sceneSync(DemoScript& script, const ScriptArguments& arguments, lua_Integer&) {
    const char* name = "SceneSync";
    std::string parameterName, trackName;
    if (!stringArgument(script, name, arguments, 2, "parameter", parameterName) ||
        !stringArgument(script, name, arguments, 3, "track name", trackName))
        return -1;
    DemoScene* scene = sceneArgument(script, name, arguments);
    if (!scene)
        return -1;
    SyncParameter parameter;
    if (!syncParameterNamed(parameterName, parameter))
        return fail(script, name,
                    "unknown parameter \"" + parameterName + "\" (expected one of " +
                        syncParameterNames() + ")");
    if (trackName.empty() || trackName.size() > kSyncMaxNameBytes)
        return fail(script, name,
                    "the track name must have 1 to " + std::to_string(kSyncMaxNameBytes) +
                        " bytes, not " + std::to_string(trackName.size()));
    // Each track costs a file and an editor column: a script binding names without end is
    // stopped.
    constexpr size_t kMaxTracks = 10000;
    if (!script.timeline.syncTracks->find(trackName) &&
        script.timeline.syncTracks->size() >= kMaxTracks)
        return fail(script, name,
                    "too many tracks (a demo binds at most " + std::to_string(kMaxTracks) + ")");
    scene->bindSyncTrack(parameter, &script.timeline.syncTracks->track(trackName));
    return 0;
}

// Runs `body` with the C++ work fenced off from the interpreter: engine errors are kept for
// DemoScript::run to rethrow, and the script error that stops the script is raised only after
// every C++ object of the call is gone.
int callBody(lua_State* state, ScriptBody body, const char* function) {
    ScriptArguments arguments;
    const int count = lua_gettop(state);
    for (int i = 0; i < ScriptArguments::kMax && i < count; ++i) {
        arguments.numbers[i] = lua_tonumber(state, i + 1);
        const int type = lua_type(state, i + 1);
        if (type == LUA_TSTRING || type == LUA_TNUMBER)
            arguments.strings[i] = lua_tolstring(state, i + 1, &arguments.lengths[i]);
    }
    DemoScript& script = DemoScript::of(state);
    lua_Integer result = 0;
    int results = -1;
    if (script.pendingException) {
        // An engine error already ended the script; a script that caught it gets no further.
        script.errorMessage = std::string(function) + ": an engine error has ended the script";
    } else {
        try {
            results = body(script, arguments, result);
        } catch (const Exception& error) {
            script.pendingException = error;
            script.errorMessage = std::string(function) + ": " + error.error;
        } catch (const std::exception& error) {
            script.errorMessage = std::string(function) + ": " + error.what();
        } catch (...) {
            // Nothing may unwind through the interpreter's C frames.
            script.errorMessage = std::string(function) + ": unknown error";
        }
    }
    if (results < 0) {
        luaL_where(state, 1);
        lua_pushstring(state, script.errorMessage.c_str());
        lua_concat(state, 2);
        return lua_error(state);
    }
    // An integer, so that the script sees 0, 1, 2 as Lua 5.0 showed its whole numbers.
    if (results > 0)
        lua_pushinteger(state, result);
    return results;
}

template <ScriptBody body, const char* name> int scriptFunction(lua_State* state) {
    return callBody(state, body, name);
}

constexpr char kCreateScene[] = "CreateScene";
constexpr char kSceneLoadScene[] = "SceneLoadScene";
constexpr char kSceneSetTime[] = "SceneSetTime";
constexpr char kSceneSetFades[] = "SceneSetFades";
constexpr char kSceneSetGlow[] = "SceneSetGlow";
constexpr char kSceneSetFog[] = "SceneSetFog";
constexpr char kSceneSetLightFilter[] = "SceneSetLightFilter";
constexpr char kSceneSetVolumeLightIntensity[] = "SceneSetVolumeLightIntensity";
constexpr char kSetMusic[] = "SetMusic";
constexpr char kSetSyncTempo[] = "SetSyncTempo";
constexpr char kSceneSync[] = "SceneSync";

struct ScriptFunction {
    const char* name;
    lua_CFunction function;
};

constexpr ScriptFunction kFunctions[] = {
    {kCreateScene, scriptFunction<createScene, kCreateScene>},
    {kSceneLoadScene, scriptFunction<sceneLoadScene, kSceneLoadScene>},
    {kSceneSetTime, scriptFunction<sceneSetTime, kSceneSetTime>},
    {kSceneSetFades, scriptFunction<sceneSetFades, kSceneSetFades>},
    {kSceneSetGlow, scriptFunction<sceneSetGlow, kSceneSetGlow>},
    {kSceneSetFog, scriptFunction<sceneSetFog, kSceneSetFog>},
    {kSceneSetLightFilter, scriptFunction<sceneSetLightFilter, kSceneSetLightFilter>},
    {kSceneSetVolumeLightIntensity,
     scriptFunction<sceneSetVolumeLightIntensity, kSceneSetVolumeLightIntensity>},
    {kSetMusic, scriptFunction<setMusic, kSetMusic>},
    {kSetSyncTempo, scriptFunction<setSyncTempo, kSetSyncTempo>},
    {kSceneSync, scriptFunction<sceneSync, kSceneSync>},
};

} // namespace

void* DemoScript::allocate(void* self, void* block, size_t oldSize, size_t newSize) {
    DemoScript& script = *static_cast<DemoScript*>(self);
    // Without a block, oldSize tells the kind of object, not a size.
    const size_t old = block ? oldSize : 0;
    if (newSize == 0) {
        std::free(block);
        script.memoryInUse -= old;
        return nullptr;
    }
    const size_t limit = script.limits.memoryBytes + (script.reporting_ ? kReportReserve : 0);
    if (newSize > old && script.memoryInUse - old + newSize + script.keptBytes > limit) {
        script.memoryRefused_ = true;
        return nullptr;
    }
    void* grown = std::realloc(block, newSize);
    if (grown)
        script.memoryInUse = script.memoryInUse - old + newSize;
    return grown;
}

void DemoScript::watchHook(lua_State* state, ::lua_Debug*) {
    DemoScript& script = DemoScript::of(state);
    const auto now = std::chrono::steady_clock::now();
    script.lastHookNanoseconds = nanosecondsOf(now);
    bool stop = !script.stopMessage_.empty();
    if (!stop && script.running_) {
        if (script.scriptSeconds(now) > script.limits.seconds) {
            char text[160];
            std::snprintf(text, sizeof text,
                          "the script ran longer than %g s and was stopped (kazdemo "
                          "--script-timeout changes the limit)",
                          script.limits.seconds);
            script.stopMessage_ = text;
            stop = true;
        } else if (script.stopRequested &&
                   now - script.lastAsked_ > std::chrono::milliseconds(50)) {
            script.lastAsked_ = now;
            bool requested = false;
            try {
                requested = script.stopRequested();
            } catch (...) {
                requested = true;
            }
            if (requested) {
                script.stoppedByRequest = true;
                script.stopMessage_ = "the script was stopped: the player was asked to quit";
                stop = true;
            }
        }
        if (stop)
            // From now on every instruction raises the error: a script catching it gets no
            // further than its next instruction.
            lua_sethook(state, watchHook, LUA_MASKCOUNT, 1);
    }
    if (stop) {
        lua_pushstring(state, script.stopMessage_.c_str());
        lua_error(state);
    }
}

DemoScript& DemoScript::of(lua_State* state) {
    return **static_cast<DemoScript**>(lua_getextraspace(state));
}

namespace {

// Every call into the interpreter is a protected one; should one not be, the interpreter would
// abort the process. It ends as an engine error instead.
int panic(lua_State* state) {
    const char* message = lua_type(state, -1) == LUA_TSTRING ? lua_tostring(state, -1) : "";
    const std::string line =
        std::string("kazdemo: engine error: the script interpreter failed outside a protected "
                    "call: ") +
        message + "\n";
    writeText(stderr, line, true);
    std::fflush(stderr);
    ::_exit(1);
}

} // namespace

int DemoScript::setUp(lua_State* state) {
    openScriptLibraries(state);
    for (const ScriptFunction& entry : kFunctions) {
        lua_pushcfunction(state, entry.function);
        lua_setglobal(state, entry.name);
    }
    return 0;
}

DemoScript::DemoScript(DemoTimeline& timeline, SceneRenderer& renderer, std::string& musicName,
                       const ScriptLimits& limits)
    : timeline(timeline), renderer(renderer), musicName(musicName), limits(limits) {
    stdoutIsTerminal = isTerminal(stdout);
    state_ = lua_newstate(allocate, this);
    if (!state_)
        throw Exception("KAZ Application (DemoScript)", "Script interpreter failed",
                        "There is not enough memory to create the script interpreter.");
    lua_atpanic(state_, panic);
    *static_cast<DemoScript**>(lua_getextraspace(state_)) = this;
    lua_pushcfunction(state_, setUp);
    if (lua_pcall(state_, 0, 0, 0) != LUA_OK) {
        const std::string message =
            lua_type(state_, -1) == LUA_TSTRING ? lua_tostring(state_, -1) : "";
        lua_close(state_);
        throw Exception("KAZ Application (DemoScript)", "Script interpreter failed", message);
    }
    lua_sethook(state_, watchHook, LUA_MASKCOUNT, 1000);
}

DemoScript::~DemoScript() {
    lua_close(state_);
}

double DemoScript::scriptSeconds(std::chrono::steady_clock::time_point now) const {
    return std::chrono::duration<double>(now - runStart_).count() - engineNanoseconds * 1e-9;
}

int DemoScript::runProtected(lua_State* state) {
    DemoScript& script = of(state);
    int status = LUA_ERRFILE;
    if (script.source_) {
        const auto* text = reinterpret_cast<const char*>(script.source_->data());
        status =
            luaL_loadbufferx(state, text, script.source_->size(), script.chunkName_.c_str(), "t");
    } else {
        lua_pushstring(state, script.sourceError_.c_str());
    }
    if (status == LUA_OK)
        status = lua_pcall(state, 0, 0, 0);
    if (status == LUA_OK)
        return 0;
    script.stoppedByError = true;
    // The engine error is reported by the player, not as a script error.
    if (script.pendingException)
        return 0;
    // The report itself may need memory the script used up.
    script.reporting_ = true;
    if (lua_type(state, -1) == LUA_TNUMBER)
        lua_tostring(state, -1);
    else if (lua_type(state, -1) != LUA_TSTRING)
        lua_pushfstring(state, "(error object is a %s value)", luaL_typename(state, -1));
    if (script.memoryRefused_ && std::strcmp(lua_tostring(state, -1), "not enough memory") == 0)
        // Lua's own message says only "not enough memory".
        lua_pushfstring(state, "%s: the script used more than %d MB and was stopped",
                        script.chunkName_.c_str() + 1,
                        static_cast<int>(script.limits.memoryBytes >> 20));
    // _ALERT looked up without metamethods, and run under the script's limits, which are still
    // in force: it is the script's code too.
    lua_rawgeti(state, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
    lua_pushliteral(state, "_ALERT");
    lua_rawget(state, -2);
    lua_remove(state, -2);
    if (lua_isfunction(state, -1)) {
        lua_pushvalue(state, -2);
        if (lua_pcall(state, 1, 0, 0) == LUA_OK)
            return 0;
        // _ALERT itself failed: its message is all that is left to show.
        if (lua_type(state, -1) != LUA_TSTRING && lua_type(state, -1) != LUA_TNUMBER)
            lua_pushliteral(state, "(_ALERT failed with an error object that is not a string)");
        else
            lua_tostring(state, -1);
    } else {
        lua_pop(state, 1);
    }
    return 1;
}

void DemoScript::run(const std::string& path) {
    lua_settop(state_, 0);
    const size_t slash = path.find_last_of('/');
    const AssetFolder folder(slash == std::string::npos ? "" : path.substr(0, slash + 1));
    const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    // The script is a file of the demo like any other: read through the confined open, at most
    // as large as the interpreter's memory.
    std::vector<uint8_t> source;
    std::string why;
    const bool read = folder.read(name, source, why, limits.memoryBytes);
    if (read && !source.empty() && source[0] == '#') {
        // A first line "#!..." is skipped, as the interpreter skips it in a file.
        source.insert(source.begin(), {'-', '-'});
    }
    source_ = read ? &source : nullptr;
    chunkName_ = "@" + path;
    sourceError_ = "cannot open " + path + ": " + why;

    runStart_ = lastAsked_ = std::chrono::steady_clock::now();
    engineNanoseconds = 0;
    running_ = true;
    stopMessage_.clear();
    stoppedByRequest = false;
    stoppedByError = false;
    memoryRefused_ = false;
    reporting_ = false;
    lastHookNanoseconds = nanosecondsOf(runStart_);
    lua_sethook(state_, watchHook, LUA_MASKCOUNT, 1000);

    // The hook cannot stop a library function that runs long (a pattern search that
    // backtracks without end): past the limit, with the hook silent for two seconds (so a
    // thread merely kept waiting by a busy machine is not taken for a stuck one), the process
    // ends, since nothing else can take the interpreter back.
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        while (!done.wait_for(lock, std::chrono::milliseconds(100), [&] { return finished; })) {
            const auto now = std::chrono::steady_clock::now();
            const double sinceHook = double(nanosecondsOf(now) - lastHookNanoseconds.load()) * 1e-9;
            if (inEngine || scriptSeconds(now) <= limits.seconds || sinceHook < 2.0)
                continue;
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%g", limits.seconds);
            const std::string line = "kazdemo: script error: " + path + " ran longer than " +
                                     seconds +
                                     " s inside a library function and cannot be stopped; the "
                                     "player ends.\n";
            writeText(stderr, line, true);
            std::fflush(stderr);
            endAtOnce(1);
        }
    });

    // The script and its error report (with _ALERT) run under the same limits, the watchdog's
    // too.
    lua_pushcfunction(state_, runProtected);
    const int status = lua_pcall(state_, 0, 1, 0);
    {
        std::lock_guard lock(mutex);
        finished = true;
    }
    done.notify_all();
    watchdog.join();
    running_ = false;
    reporting_ = false;
    source_ = nullptr;
    std::string shown;
    if (status != LUA_OK) {
        // Only the report can fail here (the script's own errors are caught inside).
        stoppedByError = true;
        shown = path + ": the script's error could not be reported (" +
                (lua_type(state_, -1) == LUA_TSTRING ? lua_tostring(state_, -1) : "no message") +
                ")";
    } else if (lua_type(state_, -1) == LUA_TSTRING) {
        shown = lua_tostring(state_, -1);
    }
    lua_settop(state_, 0);
    if (!shown.empty()) {
        writeText(stderr, shown + "\n", true);
        std::fflush(stderr);
    }
    if (pendingException) {
        const Exception error = *pendingException;
        pendingException.reset();
        throw error;
    }
}

std::unique_ptr<DemoScript> runDemoScript(const std::string& fileName, DemoTimeline& timeline,
                                          SceneRenderer& renderer, std::string& musicName,
                                          const ScriptLimits& limits,
                                          std::function<bool()> stopRequested) {
    auto script = std::make_unique<DemoScript>(timeline, renderer, musicName, limits);
    script->stopRequested = std::move(stopRequested);
    script->run(renderer.assetFolder + fileName);
    return script;
}

} // namespace KAZ
