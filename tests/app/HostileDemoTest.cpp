// Hostile demos, played by the real kazdemo as a user plays a downloaded one: the current folder
// is the demo's folder, its files are below it in assets/, and files beside the demo (a secret,
// a valid scene file, a picture) are what it tries to reach. Each ends in a script error naming
// the call and the path, or in an engine error, by itself and within bounded time, without
// reading anything outside.

#include "RunProgram.h"
#include "scene/SceneTestSupport.h"
#include "tools/SceneFileWriter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <lua.hpp>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace KAZ {
namespace {

using testing::HasSubstr;
using testing::Not;
namespace fs = std::filesystem;

std::vector<uint8_t> bytes(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

// A precompiled chunk, which a demo must never get the interpreter to load.
std::string precompiledChunk() {
    // No libraries are opened in this state: the text is compiled but not run, so CreateScene need
    // not exist here.
    lua_State* state = luaL_newstate();
    // Leaves the compiled function on top of the stack, which is where lua_dump takes it from.
    luaL_loadstring(state, "CreateScene()");
    std::string chunk;
    // Lua may hand over the chunk in several pieces, so the writer appends each to the string
    // passed as its user data. Returning 0 tells Lua to go on; the last argument, 0, keeps the
    // debug information.
    lua_dump(
        state,
        [](lua_State*, const void* data, size_t size, void* out) {
            static_cast<std::string*>(out)->append(static_cast<const char*>(data), size);
            return 0;
        },
        &chunk, 0);
    lua_close(state);
    return chunk;
}

// A script and what the player must make of it. The texts are fragments that must each appear
// somewhere in their stream, in no fixed order; a row with empty lists still goes through the
// checks common to all rows.
struct Row {
    const char* name;
    std::string script;
    // Zero does not mean that the script succeeded: rows stopped by a script error or the time
    // limit expect 0, while those whose scene file cannot be opened expect 1.
    int status;
    // Text expected on standard error and on standard output.
    std::vector<std::string> err;
    std::vector<std::string> out;
};

// One row's folder: DIR/demo/assets with links, a FIFO and a precompiled chunk, and beside the
// demo the files it must not reach, their access times set back so that any read shows.
class HostileDemo {
public:
    // Lays out the whole folder before run() starts the player. The times of the watched files are
    // set last, because writing a file afterwards would change its modification time again.
    explicit HostileDemo(const Row& row) : row_(row) {
        fs::create_directories(root_.file("demo/assets/sub"));
        root_.write("secret.txt", bytes("SECRET"));
        root_.write("secret.scn", SceneFileWriter::write(test::smallScene()));
        root_.write("secret.tga", bytes("SECRET picture"));
        root_.write("demo/beside.txt", bytes("beside the assets"));
        assets("scene.scn", SceneFileWriter::write(test::smallScene()));
        assets("ok.txt", bytes("fine"));
        assets("compiled.luac", bytes(precompiledChunk()));
        SceneFileData textured = test::smallScene();
        // Three ways to a picture outside: climbing out with "..", a name for which the folder
        // holds only list.anm, and a link whose own name looks harmless.
        textured.materials[0].properties = {{"diffusemap", "../../secret.tga"},
                                            {"normalmap", "list.tga"},
                                            {"emissivemap", "k.tga"}};
        assets("textured.scn", SceneFileWriter::write(textured));
        // The last entry passes through a folder that does not exist: shortening the path as text
        // would turn it into k.tga, while the system fails at "nope".
        assets("list.anm", bytes("10 ../../secret.tga k.tga nope/../k.tga"));
        // The links lie inside assets/ and their targets outside, so a check of the name alone
        // would let them pass.
        fs::create_symlink(root_.file("secret.txt"), root_.file("demo/assets/k"));
        fs::create_symlink(root_.file("secret.scn"), root_.file("demo/assets/k.scn"));
        fs::create_symlink(root_.file("secret.tga"), root_.file("demo/assets/k.tga"));
        // Opening a FIFO for reading normally blocks until a writer comes, and none does here: a
        // player that simply opened it would hang.
        EXPECT_EQ(::mkfifo(root_.file("demo/assets/fifo").c_str(), 0644), 0);
        assets("demo.lua", bytes(row.script));
        // Access goes back two hours and modification one, so access stays the older of the two
        // until something reads the file.
        for (const char* watched : kWatched) {
            // Older access than modification: the next read moves the access time (relatime).
            const timespec times[2] = {{::time(nullptr) - 7200, 0}, {::time(nullptr) - 3600, 0}};
            ::utimensat(AT_FDCWD, root_.file(watched).c_str(), times, 0);
        }
    }

    // Plays the demo with a script limit of 1 s, the figure the expected time-out messages quote.
    // It runs on a worker thread and asserts nothing itself; check() judges the result later on
    // the test's own thread.
    test::ProgramRun run() {
        test::EnvironmentChanges environment = test::headless();
        return test::runProgram(KAZ_DEMO_EXECUTABLE, {"--script-timeout", "1", root_.file("demo")},
                                environment, root_, std::chrono::seconds(90));
    }

    // Needs the result of a finished run(), since the access times are compared as they stand at
    // the moment of the call.
    void check(const test::ProgramRun& result) const {
        SCOPED_TRACE(row_.name);
        EXPECT_EQ(result.status, row_.status) << result.err;
        for (const std::string& text : row_.err)
            EXPECT_THAT(result.err, HasSubstr(text));
        for (const std::string& text : row_.out)
            EXPECT_THAT(result.out, HasSubstr(text));
        // Text from the demo reaches the terminal's error stream escaped.
        EXPECT_THAT(result.err, Not(HasSubstr("\x1b")));
        // The match is case-sensitive: an error may quote the path "../../secret.scn", but not the
        // content "SECRET". The text in beside.txt lacks that word, so for that file the access
        // time alone tells.
        EXPECT_THAT(result.out + result.err, Not(HasSubstr("SECRET")));
        for (const char* watched : kWatched) {
            // The keyword "struct" is needed because the function stat hides the type of the same
            // name. Asking for a file's status does not count as reading it, so the check leaves
            // the access time alone.
            struct stat info {};
            ASSERT_EQ(::stat(root_.file(watched).c_str(), &info), 0);
            EXPECT_LT(info.st_atime, info.st_mtime) << watched << " was read";
        }
    }

private:
    // Shared by the constructor and check(): a name added here must also be created in the
    // constructor, or stat() fails the row.
    static constexpr const char* kWatched[] = {"secret.txt", "secret.scn", "secret.tga",
                                               "demo/beside.txt"};

    void assets(const std::string& name, const std::vector<uint8_t>& data) {
        root_.write("demo/assets/" + name, data);
    }

    // A copy, so the object does not depend on the lifetime of the row it was made from.
    Row row_;
    // Each row has a folder of its own, which lets the players run at the same time without
    // touching each other's files.
    test::TempFolder root_;
};

// A valid scene of 0.1 s for rows in which something other than the scene goes wrong: the demo
// still has something to play and soon ends by itself.
const char* const kScene = "CreateScene() SceneLoadScene(0, 'scene.scn', 'Camera01') "
                           "SceneSetTime(0, 0.1, 0, 1)\n";

TEST(HostileDemoTest, EveryWayOutEndsInAnErrorAndReadsNothingOutside) {
    const std::vector<Row> rows = {
        {"io and the loaders",
         R"LUA(
local function try(label, f, ...) print(label, pcall(f, ...)) end
CreateScene()
try("missing-part", io.lines, "assets/nope/../k")
try("link", io.open, "assets/k")
try("fifo", io.open, "assets/fifo")
try("folder", io.open, "assets/sub")
try("demo-folder", io.open, "beside.txt")
try("environ", io.open, "/proc/self/environ")
try("stdin", io.open, "assets/../../../../../../../dev/stdin")
try("loadfile-binary", function() return assert(loadfile("assets/compiled.luac")) end)
try("dofile-binary", dofile, "assets/compiled.luac")
try("load-binary", function() return assert(load(string.dump(function() end), nil, "b")) end)
try("file-gc", function() getmetatable(io.stdout).__gc = function() while true do end end end)
try("string-meta", function() return getmetatable("").__index end)
try("nul", SceneLoadScene, 0, "scene.scn\0x", "Camera01")
try("long", SceneLoadScene, 0, ("x"):rep(5000), "Camera01")
print("inside", io.open("assets/ok.txt"):read("a"))
io.stderr:write("err\27]0;owned\7\n")
print("out\27[1m")
SceneLoadScene(0, "scene.scn", "no\27[2Jcam")
)LUA",
         0,
         {"err\\x1b]0;owned\\x07", "has no camera \"no\\x1b[2Jcam\""},
         {"missing-part\tfalse\tio.lines: 'assets/nope/../k': no such file",
          "link\tfalse\tio.open: 'assets/k': outside the asset folder",
          "fifo\tfalse\tio.open: 'assets/fifo': a FIFO",
          "folder\tfalse\tio.open: 'assets/sub': a folder",
          "demo-folder\tfalse\tio.open: 'beside.txt': outside the asset folder",
          "environ\tfalse\tio.open: '/proc/self/environ': an absolute path",
          "stdin\tfalse\tio.open: 'assets/../../../../../../../dev/stdin': outside",
          "loadfile-binary\tfalse\tassets/demo.lua:11: loadfile: 'assets/compiled.luac': attempt "
          "to load a binary chunk",
          "dofile-binary\tfalse\tloadfile: 'assets/compiled.luac': attempt to load a binary",
          "load-binary\tfalse\tassets/demo.lua:13: attempt to load a binary chunk",
          "file-gc\tfalse\tassets/demo.lua:14: attempt to index a boolean value",
          "string-meta\tfalse\tassets/demo.lua:15: attempt to index a boolean value",
          "nul\tfalse\tSceneLoadScene: argument 2 (scene file name) holds a zero",
          "long\tfalse\tSceneLoadScene: argument 2 (scene file name) is longer than "
          "4096 bytes",
          "inside\tfine\n",
          // Standard output is not a terminal here: the script's own output stays as it is.
          "out\x1b[1m\n"}},
        {"scene file through a missing folder part",
         "CreateScene() SceneLoadScene(0, 'nope/../k.scn', 'Camera01')\n",
         1,
         {"File not opened: assets/nope/../k.scn", "no such file"},
         {}},
        {"scene file outside",
         "CreateScene() SceneLoadScene(0, '../../secret.scn', 'Camera01')\n",
         1,
         {"File not opened: assets/../../secret.scn", "outside the asset folder"},
         {}},
        {"scene file through a link",
         "CreateScene() SceneLoadScene(0, 'k.scn', 'Camera01')\n",
         1,
         {"File not opened: assets/k.scn", "outside the asset folder"},
         {}},
        {"scene file is a FIFO",
         "CreateScene() SceneLoadScene(0, 'fifo', 'Camera01')\n",
         1,
         {"File not opened: assets/fifo", "a FIFO, not a regular file"},
         {}},
        // Textures that cannot be opened add no frame: the demo plays, untextured.
        {"textures and frame lists outside",
         "CreateScene() SceneLoadScene(0, 'textured.scn', 'Camera01') SceneSetTime(0, 0.1, 0, "
         "1)\n",
         0,
         {},
         {}},
        {"music is a FIFO",
         std::string(kScene) + "SetMusic('fifo')\n",
         0,
         {"cannot open music \"assets/fifo\": a FIFO"},
         {}},
        {"music through a link",
         std::string(kScene) + "SetMusic('k')\n",
         0,
         {"cannot open music \"assets/k\": outside the asset folder"},
         {}},
        {"music through a missing folder part",
         std::string(kScene) + "SetMusic('x/../k')\n",
         0,
         {"cannot open music \"assets/x/../k\": no such file"},
         {}},
        {"_ALERT that never returns",
         "function _ALERT() while true do end end error('x')\n",
         0,
         {"the script ran longer than 1 s and was stopped"},
         {}},
        {"__index on the globals that never returns while the error is reported",
         "setmetatable(_G, {__index = function() while true do end end}) error('y')\n",
         0,
         {"demo.lua:1: y"},
         {}},
        {"error while the error is reported",
         "setmetatable(_G, {__index = function() error('x') end}) error('y\\27[2J')\n",
         0,
         {"demo.lua:1: y\\x1b[2J"},
         {}},
        {"xpcall message handler that never returns",
         "xpcall(function() while true do end end, function(m) while true do end end)\n",
         0,
         {"the script ran longer than 1 s and was stopped"},
         {}},
        {"engine calls on the clock",
         "CreateScene() while true do SceneLoadScene(0, 'scene.scn', 'Camera01') end\n",
         0,
         {"the script ran longer than 1 s and was stopped"},
         {}},
    };
    // The player mostly waits while it starts: the rows run side by side.
    std::vector<std::unique_ptr<HostileDemo>> demos;
    // Declared after the demos and so destroyed first: the future of an std::async task waits for
    // it in its destructor, which keeps each demo alive until its thread is done.
    std::vector<std::future<test::ProgramRun>> results;
    for (const Row& row : rows) {
        demos.push_back(std::make_unique<HostileDemo>(row));
        // The thread gets the object's address, not a reference to the vector's element: the
        // vector may move its pointers as it grows, but the object stays where it is.
        HostileDemo* demo = demos.back().get();
        // Without launch::async the library could put off a run until get(), and the rows would
        // play one after another.
        results.push_back(std::async(std::launch::async, [demo] { return demo->run(); }));
    }
    // Results are collected in row order, so index i pairs a run with its own demo and
    // expectations. A get() waits for that player to end and rethrows an exception from its
    // thread.
    for (size_t i = 0; i < rows.size(); ++i)
        demos[i]->check(results[i].get());
}

} // namespace
} // namespace KAZ
