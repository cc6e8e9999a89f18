#include "app/ScriptSandbox.h"

#include "app/DemoScript.h"
#include "core/AssetFolder.h"
#include "core/TerminalText.h"
#include "renderer/SceneRenderer.h"

#include <lua.hpp>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace KAZ {

namespace {

// The io library and the file loaders of the base library as a script sees them: files are
// read, never written, and only inside the asset folder (`confine` opens one, or answers nil,
// why and whether the name is refused rather than merely missing). Reading standard input
// could wait for ever, so io.read and io.lines without a file need io.input to have named one.
// Precompiled chunks are not checked by the interpreter and a crafted one can crash it, so
// every chunk loaded is source text.
constexpr char kConfinedLibraries[] = R"LUA(
local confine, stopping = ...
local load, iotype, close = load, io.type, io.close
local stdout, stderr = io.stdout, io.stderr
local error, type, tostring, select, xpcall = error, type, tostring, select, xpcall
local concat = table.concat
local input = nil

-- A file of the asset folder for `call`; every failure is a script error naming call and path.
local function open(call, name)
  if type(name) ~= "string" then
    error(call .. ": expected a file name, got " .. type(name), 3)
  end
  local file, why = confine(name)
  if not file then error(call .. ": '" .. name .. "': " .. why, 3) end
  return file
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
local function closeAtEnd(file, first, ...)
  if first == nil then close(file) end
  return first, ...
end

local io = {stdout = stdout, stderr = stderr, type = iotype}
function io.write(...) return stdout:write(...) end
function io.open(name, mode)
  readOnly("io.open", name, mode)
  if type(name) ~= "string" then
    error("io.open: expected a file name, got " .. type(name), 2)
  end
  local file, why, refused = confine(name)
  if file then return file end
  -- A missing file is an answer, as with the library's own io.open; a refused one an error.
  if refused then error("io.open: '" .. name .. "': " .. why, 2) end
  return nil, name .. ": " .. why
end
function io.lines(name, ...)
  if name == nil then
    if not input then noInput("io.lines") end
    return input:lines(...)
  end
  local file = open("io.lines", name)
  local lines = file:lines(...)
  return function() return closeAtEnd(file, lines()) end, nil, nil, file
end
function io.input(file)
  if file == nil then return input end
  if iotype(file) == "file" then
    input = file
  else
    input = open("io.input", file)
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

function _G.print(...)
  local count = select("#", ...)
  local parts = {...}
  for i = 1, count do parts[i] = tostring(parts[i]) end
  stdout:write(concat(parts, "\t", 1, count), "\n")
end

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

-- The interpreter calls a message handler from inside the hook that stops a script, where
-- hooks are off: once the player stops the script, the stop's message passes untouched.
function _G.xpcall(f, handler, ...)
  return xpcall(f, function(message)
    if stopping() then return message end
    return handler(message)
  end, ...)
end

function _G.load(chunk, name, mode, ...) return load(chunk, name, "t", ...) end
function _G.loadfile(name, mode, ...)
  if name == nil then return nil, "loadfile: a file name is needed" end
  if type(name) ~= "string" then return nil, "loadfile: expected a file name" end
  local file, why = confine(name)
  if not file then return nil, "loadfile: '" .. name .. "': " .. why end
  local text = file:read("a")
  close(file)
  if text:sub(1, 1) == "#" then text = "--" .. text end
  -- The chunk keeps the name the script gave, for its error messages.
  local chunk, message = load(text, "@" .. name, "t", ...)
  -- A syntax error names the file and line already; a refused chunk is named here.
  if not chunk and message:sub(1, #name + 1) ~= name .. ":" then
    message = "loadfile: '" .. name .. "': " .. message
  end
  return chunk, message
end
function _G.dofile(name)
  local chunk, message = _G.loadfile(name)
  if not chunk then error(message, 0) end
  return chunk()
end
)LUA";

int closeScriptFile(lua_State* state) {
    auto* stream = static_cast<luaL_Stream*>(luaL_checkudata(state, 1, LUA_FILEHANDLE));
    const int result = std::fclose(stream->f);
    return luaL_fileresult(state, result == 0, nullptr);
}

// confine(name) -> file handle, or nil, why, refused. `name` is relative to the current
// folder, as the player runs in the demo's folder ("assets/data.txt").
int confine(lua_State* state) {
    size_t length = 0;
    const char* name = luaL_checklstring(state, 1, &length);
    DemoScript& script = DemoScript::of(state);
    // The handle first: should it fail for memory, no descriptor is left open.
    auto* stream = static_cast<luaL_Stream*>(lua_newuserdatauv(state, sizeof(luaL_Stream), 0));
    stream->f = nullptr;
    stream->closef = nullptr; // closed, for the library, until the file is open
    luaL_setmetatable(state, LUA_FILEHANDLE);
    AssetFolder::Failure failure = AssetFolder::Failure::Refused;
    {
        // No interpreter call in this block: an error would jump over the destructors.
        std::string why;
        const AssetFolder assets(script.renderer.assetFolder);
        if (std::memchr(name, 0, length)) {
            why = "the name holds a zero byte";
        } else if (auto inside = assets.nameOf(std::string(name, length), why)) {
            FileDescriptor file = assets.open(*inside, why, &failure);
            if (file) {
                stream->f = ::fdopen(file.get(), "r");
                if (stream->f)
                    file.release();
                else
                    why = std::strerror(errno);
            }
        }
        script.errorMessage = std::move(why);
    }
    if (!stream->f) {
        lua_pushnil(state);
        lua_pushstring(state, script.errorMessage.c_str());
        lua_pushboolean(state, failure == AssetFolder::Failure::Outside ||
                                   failure == AssetFolder::Failure::Refused);
        return 3;
    }
    stream->closef = closeScriptFile;
    return 1;
}

int stopping(lua_State* state) {
    lua_pushboolean(state, DemoScript::of(state).stopping());
    return 1;
}

// file:write for every file handle: standard output and standard error are shown with their
// control bytes escaped (standard output only on a terminal); the files a script opens are
// read-only, and the library's own write answers for them.
int writeMethod(lua_State* state) {
    auto* stream = static_cast<luaL_Stream*>(luaL_checkudata(state, 1, LUA_FILEHANDLE));
    const bool toOutput = stream->closef && stream->f == stdout;
    const bool toError = stream->closef && stream->f == stderr;
    if (!toOutput && !toError) {
        lua_pushvalue(state, lua_upvalueindex(1));
        lua_insert(state, 1);
        lua_call(state, lua_gettop(state) - 1, LUA_MULTRET);
        return lua_gettop(state);
    }
    const bool escape = toError || DemoScript::of(state).stdoutIsTerminal;
    const int count = lua_gettop(state);
    for (int i = 2; i <= count; ++i) {
        size_t length = 0;
        const char* text = luaL_checklstring(state, i, &length);
        writeText(stream->f, std::string_view(text, length), escape);
    }
    lua_settop(state, 1);
    return 1;
}

// The metatable of `index` on the stack can no longer be read or changed by the script.
void protectMetatable(lua_State* state) {
    lua_pushboolean(state, 0);
    lua_setfield(state, -2, "__metatable");
}

} // namespace

int openScriptLibraries(lua_State* state) {
    const struct {
        const char* name;
        lua_CFunction open;
    } libraries[] = {
        {LUA_GNAME, luaopen_base},        {LUA_IOLIBNAME, luaopen_io},
        {LUA_STRLIBNAME, luaopen_string}, {LUA_MATHLIBNAME, luaopen_math},
        {LUA_TABLIBNAME, luaopen_table},
    };
    for (const auto& library : libraries) {
        luaL_requiref(state, library.name, library.open, 1);
        lua_pop(state, 1);
    }

    // Every file handle's write goes through writeMethod; the handles' metatable (its __gc
    // would run where no limit reaches) and the strings' are out of the script's reach.
    luaL_getmetatable(state, LUA_FILEHANDLE);
    lua_getfield(state, -1, "__index");
    lua_getfield(state, -1, "write");
    lua_pushcclosure(state, writeMethod, 1);
    lua_setfield(state, -2, "write");
    lua_pop(state, 1);
    protectMetatable(state);
    lua_pop(state, 1);
    lua_pushliteral(state, "");
    lua_getmetatable(state, -1);
    protectMetatable(state);
    lua_pop(state, 2);

    // The io library's own table (with popen, tmpfile and output) stays only in the registry's
    // list of loaded libraries, which the script cannot reach without the debug library.
    if (luaL_loadbufferx(state, kConfinedLibraries, sizeof kConfinedLibraries - 1, "=kazdemo",
                         "t") != LUA_OK)
        return lua_error(state);
    lua_pushcfunction(state, confine);
    lua_pushcfunction(state, stopping);
    lua_call(state, 2, 0);
    return 0;
}

} // namespace KAZ
