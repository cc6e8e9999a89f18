#include "app/DemoScript.h"

#include "app/DemoTimeline.h"
#include "renderer/SceneRenderer.h"

#include <lua.hpp>

#include <cmath>
#include <cstdio>
#include <exception>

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

int createScene(DemoScript& script, const ScriptArguments&, lua_Integer& result) {
    result = script.timeline.createScene();
    return 1;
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
    scene->setScene(script.renderer.getScene(fileName), std::move(cameraName));
    scene->sceneFile = fileName;
    return 0;
}

int sceneSetTime(DemoScript& script, const ScriptArguments& arguments, lua_Integer&) {
    DemoScene* scene = sceneArgument(script, "SceneSetTime", arguments);
    if (!scene)
        return -1;
    scene->setTimes(numberArgument(arguments, 2), numberArgument(arguments, 3),
                    numberArgument(arguments, 4));
    return 0;
}

int sceneSetFades(DemoScript& script, const ScriptArguments& arguments, lua_Integer&) {
    DemoScene* scene = sceneArgument(script, "SceneSetFades", arguments);
    if (!scene)
        return -1;
    scene->setFades(numberArgument(arguments, 2), numberArgument(arguments, 3));
    return 0;
}

int sceneSetGlow(DemoScript& script, const ScriptArguments& arguments, lua_Integer&) {
    DemoScene* scene = sceneArgument(script, "SceneSetGlow", arguments);
    if (!scene)
        return -1;
    scene->addGlowKey(numberArgument(arguments, 2), numberArgument(arguments, 3),
                      numberArgument(arguments, 4), numberArgument(arguments, 5));
    return 0;
}

int sceneSetFog(DemoScript& script, const ScriptArguments& arguments, lua_Integer&) {
    DemoScene* scene = sceneArgument(script, "SceneSetFog", arguments);
    if (!scene)
        return -1;
    scene->addFogKey(numberArgument(arguments, 2), numberArgument(arguments, 3),
                     numberArgument(arguments, 4), numberArgument(arguments, 5),
                     numberArgument(arguments, 6));
    return 0;
}

int sceneSetLightFilter(DemoScript& script, const ScriptArguments& arguments, lua_Integer&) {
    DemoScene* scene = sceneArgument(script, "SceneSetLightFilter", arguments);
    if (!scene)
        return -1;
    scene->addLightFilterKey(numberArgument(arguments, 2), numberArgument(arguments, 3),
                             numberArgument(arguments, 4), numberArgument(arguments, 5));
    return 0;
}

int sceneSetVolumeLightIntensity(DemoScript& script, const ScriptArguments& arguments,
                                 lua_Integer&) {
    DemoScene* scene = sceneArgument(script, "SceneSetVolumeLightIntensity", arguments);
    if (!scene)
        return -1;
    scene->addVolumeLightKey(numberArgument(arguments, 2), numberArgument(arguments, 3));
    return 0;
}

int setMusic(DemoScript& script, const ScriptArguments& arguments, lua_Integer&) {
    std::string name;
    if (!stringArgument(script, "SetMusic", arguments, 1, "music file name", name))
        return -1;
    script.musicName = std::move(name);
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
};

// Precompiled chunks are not checked by the interpreter and a crafted one can crash it; a demo
// script is content from anywhere, so every chunk it loads must be source text.
constexpr char kTextOnlyLoading[] = R"(
local load, loadfile = load, loadfile
function _G.load(chunk, name, mode, ...) return load(chunk, name, "t", ...) end
function _G.loadfile(name, mode, ...) return loadfile(name, "t", ...) end
function _G.dofile(name)
  local chunk, message = loadfile(name, "t")
  if not chunk then error(message, 0) end
  return chunk()
end
)";

} // namespace

DemoScript::DemoScript(DemoTimeline& timeline, SceneRenderer& renderer, std::string& musicName)
    : timeline(timeline), renderer(renderer), musicName(musicName) {
    state_ = luaL_newstate();
    if (!state_)
        throw Exception("KAZ Application (DemoScript)", "Script interpreter failed",
                        "There is not enough memory to create the script interpreter.");
    *static_cast<DemoScript**>(lua_getextraspace(state_)) = this;
    openLibraries();
    registerFunctions();
}

DemoScript::~DemoScript() {
    lua_close(state_);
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
    // io.popen starts shell commands; describing a demo never needs to start programs.
    lua_getglobal(state_, LUA_IOLIBNAME);
    lua_pushnil(state_);
    lua_setfield(state_, -2, "popen");
    lua_pop(state_, 1);

    if (luaL_loadbufferx(state_, kTextOnlyLoading, sizeof kTextOnlyLoading - 1, "=kazdemo", "t") !=
            LUA_OK ||
        lua_pcall(state_, 0, 0, 0) != LUA_OK) {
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
    int status = luaL_loadfilex(state_, path.c_str(), "t");
    if (status == LUA_OK)
        status = lua_pcall(state_, 0, 0, 0);
    stoppedByError = status != LUA_OK;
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
                                          SceneRenderer& renderer, std::string& musicName) {
    auto script = std::make_unique<DemoScript>(timeline, renderer, musicName);
    script->run(renderer.assetFolder + fileName);
    return script;
}

} // namespace KAZ
