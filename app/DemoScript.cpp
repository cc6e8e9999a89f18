#include "app/DemoScript.h"

#include "app/DemoSync.h"
#include "app/DemoTimeline.h"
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
#include <filesystem>
#include <mutex>
#include <thread>

namespace KAZ {

namespace {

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

DemoScript& scriptOf(lua_State* state) {
    return **static_cast<DemoScript**>(lua_getextraspace(state));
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
    if (!text) {
        fail(script, function,
             "argument " + std::to_string(position) + " (" + what + ") must be a string");
        return false;
    }
    out.assign(text, arguments.lengths[position - 1]);
    return true;
}

float numberArgument(const ScriptArguments& arguments, int position) {
    return static_cast<float>(arguments.numbers[position - 1]);
}

// Durations and times must be seconds a clock can reach: a NaN or an infinity would keep the
// demo from ending (and make conversions to whole frames undefined).
bool timeArgument(DemoScript& script, const char* function, const ScriptArguments& arguments,
                  int position, const char* what, float& out) {
    const double value = arguments.numbers[position - 1];
    out = static_cast<float>(value);
    if (std::isfinite(out) && value >= 0.0)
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
bool roomForKey(DemoScript& script, const char* function, size_t keys) {
    if (keys < script.limits.keysPerTrack)
        return true;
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
    std::fprintf(stderr, "kazdemo: warning: %s has no camera \"%s\"; %s\n", fileName.c_str(),
                 cameraName.c_str(),
                 names.empty() ? "it has no cameras" : ("it has " + names).c_str());
}

int sceneLoadScene(DemoScript& script, const ScriptArguments& arguments, lua_Integer&) {
    const char* name = "SceneLoadScene";
    std::string fileName, cameraName;
    if (!stringArgument(script, name, arguments, 2, "scene file name", fileName) ||
        !stringArgument(script, name, arguments, 3, "camera name", cameraName))
        return -1;
    DemoScene* scene = sceneArgument(script, name, arguments);
    if (!scene)
        return -1;
    Scene* loaded = script.renderer.getScene(fileName);
    warnOfMissingCamera(loaded, fileName, cameraName);
    scene->setScene(loaded, std::move(cameraName));
    scene->sceneFile = fileName;
    return 0;
}

int sceneSetTime(DemoScript& script, const ScriptArguments& arguments, lua_Integer&) {
    const char* name = "SceneSetTime";
    DemoScene* scene = sceneArgument(script, name, arguments);
    float duration = 0, start = 0, end = 0;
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
    float in = 0, out = 0;
    if (!scene || !timeArgument(script, name, arguments, 2, "fade-in length", in) ||
        !timeArgument(script, name, arguments, 3, "fade-out length", out))
        return -1;
    scene->setFades(in, out);
    return 0;
}

int sceneSetGlow(DemoScript& script, const ScriptArguments& arguments, lua_Integer&) {
    const char* name = "SceneSetGlow";
    DemoScene* scene = sceneArgument(script, name, arguments);
    float time = 0;
    if (!scene || !timeArgument(script, name, arguments, 2, "time", time) ||
        !roomForKey(script, name, scene->glowTrack1.getKeys().size()))
        return -1;
    scene->addGlowKey(time, numberArgument(arguments, 3), numberArgument(arguments, 4),
                      numberArgument(arguments, 5));
    return 0;
}

int sceneSetFog(DemoScript& script, const ScriptArguments& arguments, lua_Integer&) {
    const char* name = "SceneSetFog";
    DemoScene* scene = sceneArgument(script, name, arguments);
    float time = 0;
    if (!scene || !timeArgument(script, name, arguments, 2, "time", time) ||
        !roomForKey(script, name, scene->fogDistanceTrack.getKeys().size()))
        return -1;
    scene->addFogKey(time, numberArgument(arguments, 3), numberArgument(arguments, 4),
                     numberArgument(arguments, 5), numberArgument(arguments, 6));
    return 0;
}

int sceneSetLightFilter(DemoScript& script, const ScriptArguments& arguments, lua_Integer&) {
    const char* name = "SceneSetLightFilter";
    DemoScene* scene = sceneArgument(script, name, arguments);
    float time = 0;
    if (!scene || !timeArgument(script, name, arguments, 2, "time", time) ||
        !roomForKey(script, name, scene->lightFilterTrack.getKeys().size()))
        return -1;
    scene->addLightFilterKey(time, numberArgument(arguments, 3), numberArgument(arguments, 4),
                             numberArgument(arguments, 5));
    return 0;
}

int sceneSetVolumeLightIntensity(DemoScript& script, const ScriptArguments& arguments,
                                 lua_Integer&) {
    const char* name = "SceneSetVolumeLightIntensity";
    DemoScene* scene = sceneArgument(script, name, arguments);
    float time = 0;
    if (!scene || !timeArgument(script, name, arguments, 2, "time", time) ||
        !roomForKey(script, name, scene->volumeLightTrack.getKeys().size()))
        return -1;
    scene->addVolumeLightKey(time, numberArgument(arguments, 3));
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
    DemoScript& script = scriptOf(state);
    lua_Integer result = 0;
    int results = -1;
    // Loading a scene file is the engine's work, not the script's: its time does not count
    // against the script's limit.
    const auto began = std::chrono::steady_clock::now();
    script.inEngine = true;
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
    script.engineNanoseconds += std::chrono::duration_cast<std::chrono::nanoseconds>(
                                    std::chrono::steady_clock::now() - began)
                                    .count();
    script.inEngine = false;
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

// The io library and the file loaders of the base library as a script sees them: files are
// read, never written, and only inside the asset folder (`confine` answers the path to open,
// or nil and why). Reading standard input could wait for ever, so io.read and io.lines without
// a file need io.input to have named one. Precompiled chunks are not checked by the
// interpreter and a crafted one can crash it, so every chunk loaded is source text.
constexpr char kConfinedLibraries[] = R"LUA(
local confine = ...
local load, loadfile, open, lines, iotype, close = load, loadfile, io.open, io.lines, io.type, io.close
local stdout, stderr, write = io.stdout, io.stderr, io.write
local error, type, tostring = error, type, tostring
local input = nil

local function path(call, name)
  if type(name) ~= "string" then
    error(call .. ": expected a file name, got " .. type(name), 3)
  end
  local full, why = confine(name)
  if not full then error(call .. ": '" .. name .. "': " .. why, 3) end
  return full
end
local function readOnly(call, name, mode)
  if mode ~= nil and mode ~= "r" and mode ~= "rb" then
    error(call .. ": '" .. tostring(name) .. "': a demo script may only read files (mode '" ..
          tostring(mode) .. "')", 3)
  end
end
local function noInput(call)
  error(call .. ": no input file (io.input names one in the asset folder)", 3)
end

local io = {stdout = stdout, stderr = stderr, type = iotype, write = write}
function io.open(name, mode)
  readOnly("io.open", name, mode)
  return open(path("io.open", name), mode or "r")
end
function io.lines(name, ...)
  if name == nil then
    if not input then noInput("io.lines") end
    return input:lines(...)
  end
  return lines(path("io.lines", name), ...)
end
function io.input(file)
  if file == nil then return input end
  if iotype(file) == "file" then
    input = file
  else
    local handle, message = open(path("io.input", file), "r")
    if not handle then error(message, 2) end
    input = handle
  end
  return input
end
function io.read(...)
  if not input then noInput("io.read") end
  return input:read(...)
end
function io.output(file)
  if file == nil or file == stdout then return stdout end
  error("io.output: '" .. tostring(file) .. "': a demo script may only write to standard output", 2)
end
function io.close(file)
  if file == nil then return true end
  return close(file)
end
_G.io = io

-- Finalisers run with the interpreter's hooks off, where no time limit can reach them (and at
-- close, after the script): a script gets none. A __gc field added after setmetatable is
-- never honoured by the interpreter.
local setmetatable, rawget = setmetatable, rawget
function _G.setmetatable(t, mt)
  if type(mt) == "table" and rawget(mt, "__gc") ~= nil then
    error("setmetatable: finalisers (__gc) are not available to a demo script", 2)
  end
  return setmetatable(t, mt)
end

function _G.load(chunk, name, mode, ...) return load(chunk, name, "t", ...) end
function _G.loadfile(name, mode, ...)
  if name == nil then return nil, "loadfile: a file name is needed" end
  if type(name) ~= "string" then return nil, "loadfile: expected a file name" end
  local full, why = confine(name)
  if not full then return nil, "loadfile: '" .. name .. "': " .. why end
  -- The chunk keeps the name the script gave, for its error messages.
  local handle, message = open(full, "r")
  if not handle then return nil, message end
  local text = handle:read("a")
  handle:close()
  if text:sub(1, 1) == "#" then text = "--" .. text end
  return load(text, "@" .. name, "t", ...)
end
function _G.dofile(name)
  local chunk, message = _G.loadfile(name)
  if not chunk then error(message, 0) end
  return chunk()
end
)LUA";

// The confinement check for the script: (name) -> full path, or nil and why.
int confineForScript(lua_State* state) {
    size_t length = 0;
    const char* name = luaL_checklstring(state, 1, &length);
    DemoScript& script = scriptOf(state);
    bool allowed = false;
    {
        std::string why;
        if (std::strlen(name) != length) {
            why = "the name holds a zero byte";
        } else if (auto full =
                       confinedScriptPath(script.renderer.assetFolder, std::string(name), why)) {
            why = std::move(*full);
            allowed = true;
        }
        script.errorMessage = std::move(why);
    }
    if (!allowed)
        lua_pushnil(state);
    lua_pushstring(state, script.errorMessage.c_str());
    return allowed ? 1 : 2;
}

} // namespace

std::optional<std::string> confinedScriptPath(const std::string& assetFolder,
                                              const std::string& path, std::string& why) {
    namespace fs = std::filesystem;
    const fs::path given(path);
    if (path.empty()) {
        why = "an empty file name";
        return std::nullopt;
    }
    if (given.is_absolute()) {
        why = "an absolute path; a demo script reads only files inside its asset folder " +
              assetFolder;
        return std::nullopt;
    }
    std::error_code error;
    const fs::path root =
        fs::weakly_canonical(fs::absolute(assetFolder.empty() ? "." : assetFolder), error);
    if (error) {
        why = "the asset folder " + assetFolder + " cannot be resolved: " + error.message();
        return std::nullopt;
    }
    // Every symbolic link on the way is followed, so a link inside the folder cannot lead out.
    const fs::path full = fs::weakly_canonical(fs::absolute(given), error);
    if (error) {
        why = error.message();
        return std::nullopt;
    }
    auto r = root.begin(), f = full.begin();
    for (; r != root.end() && !r->empty(); ++r, ++f)
        if (f == full.end() || *r != *f) {
            why = "outside the asset folder " + assetFolder +
                  " (a demo script reads only files inside it)";
            return std::nullopt;
        }
    return full.string();
}

void* DemoScript::allocate(void* self, void* block, size_t oldSize, size_t newSize) {
    DemoScript& script = *static_cast<DemoScript*>(self);
    // Without a block, oldSize tells the kind of object, not a size.
    const size_t old = block ? oldSize : 0;
    if (newSize == 0) {
        std::free(block);
        script.memoryInUse -= old;
        return nullptr;
    }
    if (newSize > old && script.memoryInUse - old + newSize > script.limits.memoryBytes) {
        script.memoryRefused_ = true;
        return nullptr;
    }
    void* grown = std::realloc(block, newSize);
    if (grown)
        script.memoryInUse = script.memoryInUse - old + newSize;
    return grown;
}

void DemoScript::watchHook(lua_State* state, ::lua_Debug*) {
    DemoScript& script = scriptOf(state);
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

DemoScript::DemoScript(DemoTimeline& timeline, SceneRenderer& renderer, std::string& musicName,
                       const ScriptLimits& limits)
    : timeline(timeline), renderer(renderer), musicName(musicName), limits(limits) {
    state_ = lua_newstate(allocate, this);
    if (!state_)
        throw Exception("KAZ Application (DemoScript)", "Script interpreter failed",
                        "There is not enough memory to create the script interpreter.");
    *static_cast<DemoScript**>(lua_getextraspace(state_)) = this;
    openLibraries();
    registerFunctions();
    lua_sethook(state_, watchHook, LUA_MASKCOUNT, 1000);
}

DemoScript::~DemoScript() {
    lua_close(state_);
}

double DemoScript::scriptSeconds(std::chrono::steady_clock::time_point now) const {
    return std::chrono::duration<double>(now - runStart_).count() - engineNanoseconds * 1e-9;
}

void DemoScript::openLibraries() {
    const struct {
        const char* name;
        lua_CFunction open;
    } libraries[] = {
        {LUA_GNAME, luaopen_base},        {LUA_IOLIBNAME, luaopen_io},
        {LUA_STRLIBNAME, luaopen_string}, {LUA_MATHLIBNAME, luaopen_math},
        {LUA_TABLIBNAME, luaopen_table},
    };
    for (const auto& library : libraries) {
        luaL_requiref(state_, library.name, library.open, 1);
        lua_pop(state_, 1);
    }
    // The io library's own table (with popen, tmpfile and output) stays only in the registry's
    // list of loaded libraries, which the script cannot reach without the debug library.
    if (luaL_loadbufferx(state_, kConfinedLibraries, sizeof kConfinedLibraries - 1, "=kazdemo",
                         "t") != LUA_OK) {
        const std::string message = lua_tostring(state_, -1) ? lua_tostring(state_, -1) : "";
        lua_pop(state_, 1);
        throw Exception("KAZ Application (DemoScript)", "Script interpreter failed", message);
    }
    lua_pushcfunction(state_, confineForScript);
    if (lua_pcall(state_, 1, 0, 0) != LUA_OK) {
        const std::string message = lua_tostring(state_, -1) ? lua_tostring(state_, -1) : "";
        lua_pop(state_, 1);
        throw Exception("KAZ Application (DemoScript)", "Script interpreter failed", message);
    }
}

void DemoScript::registerFunctions() {
    for (const ScriptFunction& entry : kFunctions) {
        lua_pushcfunction(state_, entry.function);
        lua_setglobal(state_, entry.name);
    }
}

void DemoScript::reportError() {
    lua_getglobal(state_, "_ALERT");
    if (lua_isfunction(state_, -1)) {
        lua_insert(state_, -2);
        if (lua_pcall(state_, 1, 0, 0) == LUA_OK)
            return;
        // _ALERT itself failed: its message is all that is left to show.
    } else {
        lua_pop(state_, 1);
    }
    const char* message = lua_tostring(state_, -1);
    std::fprintf(stderr, "%s\n", message ? message : "(error object is not a string)");
    std::fflush(stderr);
    lua_pop(state_, 1);
}

void DemoScript::run(const std::string& path) {
    lua_settop(state_, 0);
    runStart_ = lastAsked_ = std::chrono::steady_clock::now();
    engineNanoseconds = 0;
    running_ = true;
    stopMessage_.clear();
    stoppedByRequest = false;
    memoryRefused_ = false;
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
            std::fprintf(stderr,
                         "kazdemo: script error: %s ran longer than %g s inside a library "
                         "function and cannot be stopped; the player ends.\n",
                         path.c_str(), limits.seconds);
            std::fflush(stderr);
            ::_exit(1);
        }
    });

    int status = luaL_loadfilex(state_, path.c_str(), "t");
    if (status == LUA_OK)
        status = lua_pcall(state_, 0, 0, 0);
    {
        std::lock_guard lock(mutex);
        finished = true;
    }
    done.notify_all();
    watchdog.join();
    running_ = false;
    stoppedByError = status != LUA_OK;
    const char* message = stoppedByError ? lua_tostring(state_, -1) : nullptr;
    if (memoryRefused_ && message && std::strcmp(message, "not enough memory") == 0) {
        // Lua's own message says only "not enough memory".
        lua_pushfstring(state_, "%s: the script used more than %d MB and was stopped", path.c_str(),
                        static_cast<int>(limits.memoryBytes >> 20));
        lua_replace(state_, -2);
    }
    if (stoppedByError && !pendingException)
        reportError();
    lua_settop(state_, 0);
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
