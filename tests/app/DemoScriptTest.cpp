/*
 * Runs short Lua scripts against the demo's script functions and checks what they leave behind. A
 * test usually hands source text to runScript, then looks at two sides of the result: the timeline
 * and music name on the C++ side, and the script's own globals through global(). Tests that need
 * limits, a quit callback or another file name write the script into folder and assign the result
 * of runDemoScript to script. Tables of cases that build scenes clear timeline.scenes before each
 * run, so that indices start at 0 again.
 */
#include "AppTestSupport.h"

#include "core/Exception.h"
#include "scene/Scene.h"

#include <lua.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace KAZ {
namespace {

using test::AppTest;
using testing::HasSubstr;

class DemoScriptTest : public AppTest {
protected:
    // A global of the script as the interpreter shows it to tostring().
    std::string global(const char* name) {
        // The interpreter outlives the run, even one that ended in an error, so globals can be
        // read after the script has stopped.
        lua_State* state = script->state();
        // The function goes on the stack before its argument, as lua_call expects. Going through
        // tostring lets a missing global read as "nil" and a boolean as "true", where lua_tostring
        // alone would return a null pointer.
        lua_getglobal(state, "tostring");
        lua_getglobal(state, name);
        lua_call(state, 1, 1);
        // Copied before the pop: the characters belong to a Lua string that may be collected once
        // it is off the stack.
        std::string value = lua_tostring(state, -1);
        lua_pop(state, 1);
        return value;
    }

    // Runs the script and returns what it wrote to standard error.
    std::string runCapturingErrors(const std::string& source) {
        // The capture has to be open before the script runs and is closed by GetCapturedStderr. An
        // exception from runScript would skip that, so this helper suits only runs that return
        // normally.
        testing::internal::CaptureStderr();
        runScript(source);
        return testing::internal::GetCapturedStderr();
    }

    static constexpr const char* kAlertToGlobal =
        "function _ALERT(message) alerted = message end\n";
};

TEST_F(DemoScriptTest, FunctionsBuildTheTimelineAndNameTheMusic) {
    runScript("a, b, c = CreateScene(), CreateScene(), CreateScene()\n"
              "SceneLoadScene(0, 'scene.scn', 'Camera01')\n"
              "SceneLoadScene(2, 'scene.scn', 'Other')\n"
              "SceneSetTime(0, 20, 5, 15)\n"
              "SceneSetFades(0, 2, 3)\n"
              "SceneSetGlow(0, 0, 1.5, 0.05, 0.4)\n"
              "SceneSetGlow(0, 4, 2.5, 0.06, 0.5)\n"
              "SceneSetFog(0, 1, 0.1, 0.2, 0.3, 500)\n"
              "SceneSetLightFilter(0, 2, 0.7, 0.8, 0.9)\n"
              "SceneSetVolumeLightIntensity(0, 3, 0.25)\n"
              "SetMusic('first.ogg')\n"
              "SetMusic('second.ogg')\n");
    // The indices must come back as Lua integers, since a float would print as "0.0".
    EXPECT_EQ(global("a"), "0");
    EXPECT_EQ(global("b"), "1");
    EXPECT_EQ(global("c"), "2");
    // Fatal on failure, because the scene pointers below are dereferenced without a check.
    ASSERT_EQ(timeline.sceneCount(), 3);

    const DemoScene& first = *timeline.scene(0);
    EXPECT_EQ(first.duration, 20.0f);
    EXPECT_EQ(first.startTime, 5.0f);
    EXPECT_EQ(first.endTime, 15.0f);
    EXPECT_EQ(first.fadeIn, 2.0f);
    EXPECT_EQ(first.fadeOut, 3.0f);
    // One SceneSetGlow call adds a key to each of three tracks at the same time. The second call,
    // (0, 4, 2.5, 0.06, 0.5), therefore shows up as key 1 of each track: time 4 with 2.5, 0.06 and
    // 0.5.
    ASSERT_EQ(first.glowTrack1.getKeys().size(), 2u);
    EXPECT_EQ(first.glowTrack1.getKeys()[1].time, 4.0f);
    EXPECT_EQ(first.glowTrack1.getKeys()[1].value, 2.5f);
    EXPECT_EQ(first.glowTrack2.getKeys()[1].value, 0.06f);
    EXPECT_EQ(first.glowTrack3.getKeys()[1].value, 0.5f);
    // The fog arguments after the scene are time, three colour parts and distance, so 500 lands in
    // the distance track and 0.3 in z of the colour track.
    ASSERT_EQ(first.fogDistanceTrack.getKeys().size(), 1u);
    EXPECT_EQ(first.fogDistanceTrack.getKeys()[0].time, 1.0f);
    EXPECT_EQ(first.fogDistanceTrack.getKeys()[0].value, 500.0f);
    EXPECT_EQ(first.fogColorTrack.getKeys()[0].value.z, 0.3f);
    EXPECT_EQ(first.lightFilterTrack.getKeys()[0].time, 2.0f);
    EXPECT_EQ(first.lightFilterTrack.getKeys()[0].value.y, 0.8f);
    EXPECT_EQ(first.volumeLightTrack.getKeys()[0].value, 0.25f);

    // One scene file, loaded once, shared with its own camera name per scene.
    EXPECT_NE(first.loadedScene, nullptr);
    EXPECT_EQ(timeline.scene(2)->loadedScene, first.loadedScene);
    EXPECT_EQ(first.cameraName, "Camera01");
    EXPECT_EQ(timeline.scene(2)->cameraName, "Other");
    EXPECT_EQ(timeline.scene(1)->loadedScene, nullptr);
    EXPECT_EQ(timeline.scene(1)->duration, 0.0f);

    // Only one music name is held, and the last call wins.
    EXPECT_EQ(music, "second.ogg");
}

// Both scenes start with a duration of 99, a value no case expects, so a write to the wrong scene
// is seen as well as a missing one.
TEST_F(DemoScriptTest, IndicesTruncateTowardZeroAndNonNumbersReadAsZero) {
    struct Case {
        const char* call;
        int scene;
        float duration;
    };
    // 1.9 becomes 1, and -0.5 becomes 0 instead of being refused as negative. The string '1'
    // converts as Lua converts numeric strings, while a table or 'x' reads as 0, whether it stands
    // for the index or for the duration.
    const Case cases[] = {
        {"SceneSetTime(1.9, 7, 0, 1)", 1, 7.0f}, {"SceneSetTime(-0.5, 8, 0, 1)", 0, 8.0f},
        {"SceneSetTime('1', 9, 0, 1)", 1, 9.0f}, {"SceneSetTime({}, 6, 0, 1)", 0, 6.0f},
        {"SceneSetTime(1, 'x', 0, 1)", 1, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        timeline.scenes.clear();
        runScript(std::string("CreateScene() CreateScene() SceneSetTime(0, 99, 0, 0) "
                              "SceneSetTime(1, 99, 0, 0)\n") +
                  c.call + "\n");
        EXPECT_EQ(timeline.scene(c.scene)->duration, c.duration);
        // With two scenes, 1 - scene is the index of the other one, which must keep its 99.
        EXPECT_EQ(timeline.scene(1 - c.scene)->duration, 99.0f);
    }
}

// A bad scene index or a missing string stops the script with an error naming the function;
// nothing is written and the statements after it do not run.
TEST_F(DemoScriptTest, BadArgumentsRaiseAScriptErrorAndWriteNothing) {
    struct Case {
        const char* call;
        const char* message;
    };
    // Messages are matched as substrings, so a case lists only the part that matters. The 0/0 case
    // stops before the number because the printed form of NaN differs between platforms. 1e300 is
    // finite as a Lua number but beyond the range of a float, so it is refused as a time just like
    // infinity.
    const Case cases[] = {
        {"SceneSetTime(1, 5, 0, 1)", "SceneSetTime: no scene at index 1 (the demo has 1 scenes)"},
        {"SceneSetFades(-1, 1, 1)", "SceneSetFades: no scene at index -1"},
        {"SceneSetGlow(1e300, 0, 1, 1, 1)", "SceneSetGlow: no scene at index 1e+300"},
        {"SceneSetFog(0/0, 0, 1, 1, 1, 1)", "SceneSetFog: no scene at index"},
        {"SceneSetLightFilter(3, 0, 1, 1, 1)", "SceneSetLightFilter: no scene at index 3"},
        {"SceneSetVolumeLightIntensity(2, 0, 1)", "SceneSetVolumeLightIntensity: no scene"},
        {"SceneLoadScene(0, nil, 'Camera01')",
         "SceneLoadScene: argument 2 (scene file name) must be a string"},
        {"SceneLoadScene(0, 'scene.scn')",
         "SceneLoadScene: argument 3 (camera name) must be a string"},
        {"SceneLoadScene(4, 'scene.scn', 'Camera01')", "SceneLoadScene: no scene at index 4"},
        {"SetMusic()", "SetMusic: argument 1 (music file name) must be a string"},
        {"SetMusic({})", "SetMusic: argument 1 (music file name) must be a string"},
        // Durations and times a clock can never reach would keep the demo from ending.
        {"SceneSetTime(0, math.huge, 0, 1)",
         "SceneSetTime: argument 2 (duration) must be a finite number of seconds, 0 or more, "
         "not inf"},
        {"SceneSetTime(0, 0/0, 0, 1)", "SceneSetTime: argument 2 (duration) must be a finite"},
        {"SceneSetTime(0, -1, 0, 1)", "not -1"},
        {"SceneSetTime(0, 1e300, 0, 1)", "not 1e+300"},
        {"SceneSetTime(0, 1, -math.huge, 1)", "argument 3 (start time)"},
        {"SceneSetTime(0, 1, 0, 0/0)", "argument 4 (end time)"},
        {"SceneSetFades(0, math.huge, 1)", "SceneSetFades: argument 2 (fade-in length)"},
        {"SceneSetFades(0, 1, -2)", "SceneSetFades: argument 3 (fade-out length)"},
        {"SceneSetGlow(0, 0/0, 1, 1, 1)", "SceneSetGlow: argument 2 (time)"},
        {"SceneSetFog(0, -1, 1, 1, 1, 1)", "SceneSetFog: argument 2 (time)"},
        {"SceneSetLightFilter(0, math.huge, 1, 1, 1)", "SceneSetLightFilter: argument 2 (time)"},
        {"SceneSetVolumeLightIntensity(0, -0.5, 1)",
         "SceneSetVolumeLightIntensity: argument 2 (time)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        timeline.scenes.clear();
        // A name set beforehand shows that a refused SetMusic leaves the old one alone instead of
        // clearing it.
        music = "kept.ogg";
        runScript(std::string(kAlertToGlobal) + "CreateScene()\n" + c.call + "\nafter = true\n");
        EXPECT_THAT(global("alerted"), HasSubstr("demo.lua:3: "));
        EXPECT_THAT(global("alerted"), HasSubstr(c.message));
        EXPECT_EQ(global("after"), "nil");
        ASSERT_EQ(timeline.sceneCount(), 1);
        const DemoScene& scene = *timeline.scene(0);
        // The arguments have to be checked before the first write. SceneSetTime(0, 1, 0, 0/0) has
        // a good duration and a bad end time, and the duration must still be 0; SceneSetFades(0,
        // 1, -2) must likewise leave fadeIn at 0.
        EXPECT_EQ(scene.duration, 0.0f);
        EXPECT_EQ(scene.fadeIn, 0.0f);
        EXPECT_TRUE(scene.glowTrack1.getKeys().empty());
        EXPECT_TRUE(scene.fogDistanceTrack.getKeys().empty());
        EXPECT_TRUE(scene.lightFilterTrack.getKeys().empty());
        EXPECT_TRUE(scene.volumeLightTrack.getKeys().empty());
        EXPECT_EQ(scene.loadedScene, nullptr);
        EXPECT_EQ(music, "kept.ogg");
    }
}

// Errors go to _ALERT when the script defines it, else to standard error; what the script
// built before the error stays.
TEST_F(DemoScriptTest, ScriptErrorsAreReportedAndTheDemoKeepsWhatWasBuilt) {
    std::string errors = runCapturingErrors("CreateScene()\nSceneSetTime(0, 1, 0, 1)\n"
                                            "local x = nil + 1\nCreateScene()\n");
    EXPECT_THAT(errors, HasSubstr("demo.lua:3: attempt to perform arithmetic on a nil value"));
    EXPECT_EQ(timeline.sceneCount(), 1);
    EXPECT_EQ(timeline.scene(0)->duration, 1.0f);

    timeline.scenes.clear();
    errors =
        runCapturingErrors(std::string(kAlertToGlobal) + "CreateScene()\nerror('stop here')\n");
    // A working _ALERT takes the place of standard error; the message does not go to both.
    EXPECT_EQ(errors, "");
    EXPECT_THAT(global("alerted"), HasSubstr("demo.lua:3: stop here"));
    EXPECT_EQ(timeline.sceneCount(), 1);

    // A syntax error runs nothing, so no _ALERT can exist yet.
    timeline.scenes.clear();
    errors = runCapturingErrors(std::string(kAlertToGlobal) + "CreateScene()\nSetMusic('a' 'b')\n");
    EXPECT_THAT(errors, HasSubstr("demo.lua:3:"));
    EXPECT_EQ(timeline.sceneCount(), 0);

    // An _ALERT that fails itself leaves its own message on standard error.
    errors = runCapturingErrors("function _ALERT(m) error('alert broke') end\nerror('first')\n");
    EXPECT_THAT(errors, HasSubstr("alert broke"));

    // A missing script is a script error like any other.
    testing::internal::CaptureStderr();
    // A file that cannot be opened is reported and the call returns; it does not throw as a
    // missing scene file does.
    script = runDemoScript("absent.lua", timeline, renderer, music);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("cannot open"));
}

TEST_F(DemoScriptTest, OnlyTheFiveLibrariesWithoutPopenAndNoPrecompiledChunks) {
    runScript("popen = io.popen\n"
              "haveIo = io.open ~= nil and io.lines ~= nil\n"
              "haveRest = string.format ~= nil and math.floor ~= nil and table.insert ~= nil\n"
              "others = tostring(os) .. tostring(package) .. tostring(debug) ..\n"
              "         tostring(coroutine) .. tostring(utf8) .. tostring(require)\n"
              "binary, why = load(string.dump(function() return 1 end))\n"
              "text = load('return 42')()\n");
    // io.popen is absent although the rest of io is there, as haveIo shows.
    EXPECT_EQ(global("popen"), "nil");
    EXPECT_EQ(global("haveIo"), "true");
    EXPECT_EQ(global("haveRest"), "true");
    // Six missing names joined together: os, package, debug, coroutine, utf8 and require each
    // print as "nil".
    EXPECT_EQ(global("others"), "nilnilnilnilnilnil");
    // load returns nil and a message for a binary chunk instead of raising an error, so the script
    // goes on and its next line shows that source text still loads.
    EXPECT_EQ(global("binary"), "nil");
    EXPECT_THAT(global("why"), HasSubstr("binary chunk"));
    EXPECT_EQ(global("text"), "42");

    // A precompiled main script is refused with a message, not run.
    lua_State* state = script->state();
    // Compiles the call without running it and leaves the function on the stack, where lua_dump
    // looks for it. No scene is created by this.
    ASSERT_EQ(luaL_loadstring(state, "CreateScene()"), LUA_OK);
    std::string bytes;
    lua_dump(
        state,
        [](lua_State*, const void* data, size_t size, void* out) {
            // Lua may hand over the bytes in several pieces, so they are appended. The lambda
            // cannot capture, as Lua takes a plain function pointer, and the string comes in
            // through the last argument; returning 0 tells Lua to continue.
            static_cast<std::string*>(out)->append(static_cast<const char*>(data), size);
            return 0;
        },
        &bytes, 0);
    // lua_dump leaves the function on the stack.
    lua_pop(state, 1);
    folder.write("compiled.lua", test::textBytes(bytes));
    testing::internal::CaptureStderr();
    // The pointer in state belongs to the interpreter that script held until now, so it must not
    // be used below.
    script = runDemoScript("compiled.lua", timeline, renderer, music);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("binary chunk"));
    EXPECT_EQ(timeline.sceneCount(), 0);
}

// An engine error inside a script function ends the script and leaves the interpreter as the
// same KAZ::Exception; a script that catches the error cannot go on with the demo.
TEST_F(DemoScriptTest, EngineErrorInAScriptFunctionIsRethrownAfterTheInterpreterReturns) {
    const char* sources[] = {
        "CreateScene()\nSceneLoadScene(0, 'missing.scn', 'Camera01')\nSetMusic('no.ogg')\n",
        "CreateScene()\nok = pcall(SceneLoadScene, 0, 'missing.scn', 'Camera01')\n"
        "SetMusic('no.ogg')\n",
    };
    for (const char* source : sources) {
        SCOPED_TRACE(source);
        timeline.scenes.clear();
        testing::internal::CaptureStderr();
        try {
            runScript(source);
            // Not fatal, so the loop still reaches GetCapturedStderr and closes the capture before
            // the next round opens one.
            ADD_FAILURE() << "no exception";
        } catch (const Exception& error) {
            EXPECT_EQ(error.module, "KAZ CORE (InputFile)");
            EXPECT_EQ(error.error, "File not opened: " + folder.file("missing.scn"));
            EXPECT_EQ(error.description, "Cannot Read a closed file: no such file.");
        }
        // Not reported as a script error: the application's handler reports it.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        // Music is not reset between rounds, so a SetMusic that ran in either script would show
        // here.
        EXPECT_EQ(music, "");
        EXPECT_EQ(timeline.scene(0)->loadedScene, nullptr);
    }
}

// The current folder for the length of a scope.
class InFolder {
public:
    // The old folder is read in the initialiser, before the body changes it. The current folder
    // belongs to the whole process, not to this object.
    explicit InFolder(const std::string& folder) : before_(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    // Also runs when a failed ASSERT or an exception leaves the test early, so later tests find
    // the folder they expect.
    ~InFolder() { std::filesystem::current_path(before_); }
    // A copy would put the old folder back a second time, possibly in the middle of another scope.
    InFolder(const InFolder&) = delete;
    InFolder& operator=(const InFolder&) = delete;

private:
    std::filesystem::path before_;
};

// A downloaded script reads what describes the demo and nothing else: files inside the asset
// folder, never written. Every other use of io (and of dofile and loadfile) is a script error
// naming the call and the path, and creates nothing.
TEST_F(DemoScriptTest, IoOnlyReadsInsideTheAssetFolder) {
    test::TempFolder outside;
    outside.write("secret.txt", test::textBytes("secret"));
    folder.write("data.txt", test::textBytes("first\nsecond\n"));
    folder.write("lib.lua", test::textBytes("libraryValue = 7\n"));
    std::filesystem::create_directory(folder.file("sub"));
    folder.write("sub/inner.txt", test::textBytes("inner"));
    // Both links have names inside the asset folder but lead out of it, so looking at the text of
    // the path is not enough to refuse them.
    std::filesystem::create_symlink(outside.file("secret.txt"), folder.file("link.txt"));
    std::filesystem::create_directory_symlink(outside.prefix(), folder.file("linked"));
    // Paths are taken from the current folder, as the player runs in the demo's folder.
    const InFolder here(folder.prefix());
    const std::string secret = outside.file("secret.txt");
    // Climbs out of the asset folder and down into the other one by name: a prefix of /tmp/abc/
    // gives ../abc/secret.txt. When both folders share a parent this names a real file, so the
    // refusal cannot be mistaken for a missing file.
    const std::string escape =
        "../" + std::filesystem::path(outside.prefix()).parent_path().filename().string() +
        "/secret.txt";

    struct Case {
        std::string call;
        std::string message;
    };
    // The modes a+ and r+ can read but can also write, so they are refused like w. 'sub/../../x'
    // goes down one level and up two, which ends above the folder. A dofile refusal carries the
    // name loadfile. The assert around loadfile turns a returned nil and message into an error, so
    // the refusal reaches _ALERT. Without an input file, io.read and io.lines fail instead of
    // falling back to standard input.
    const std::vector<Case> refused = {
        {"io.open('made.txt', 'w')", "io.open: 'made.txt': a demo script may only read files"},
        {"io.open('data.txt', 'a+')", "io.open: 'data.txt': a demo script may only read files"},
        {"io.open('data.txt', 'r+')", "io.open: 'data.txt': a demo script may only read files"},
        {"io.open('" + outside.file("made.txt") + "', 'w')", "may only read files"},
        {"io.output('made.txt')", "io.output: 'made.txt': a demo script may only write to "
                                  "standard output"},
        {"io.open('" + secret + "')", "io.open: '" + secret + "': an absolute path"},
        {"io.lines('" + secret + "')", "io.lines: '" + secret + "': an absolute path"},
        {"io.open('" + escape + "')", "io.open: '" + escape + "': outside the asset folder"},
        {"io.open('sub/../../x')", "io.open: 'sub/../../x': outside the asset folder"},
        {"io.open('link.txt')", "io.open: 'link.txt': outside the asset folder"},
        {"io.lines('linked/secret.txt')", "io.lines: 'linked/secret.txt': outside the asset"},
        {"io.input('" + secret + "')", "io.input: '" + secret + "': an absolute path"},
        {"io.read()", "io.read: no input file"},
        {"io.lines()", "io.lines: no input file"},
        {"dofile('" + secret + "')", "loadfile: '" + secret + "': an absolute path"},
        {"assert(loadfile('../x.lua'))", "loadfile: '../x.lua': outside the asset folder"},
        {"assert(loadfile())", "loadfile: a file name is needed"},
        {"io.tmpfile()", "attempt to call a nil value (field 'tmpfile')"},
        {"io.popen('ls')", "attempt to call a nil value (field 'popen')"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.call);
        runScript(std::string(kAlertToGlobal) + c.call + "\nafter = true\n");
        EXPECT_THAT(global("alerted"), HasSubstr(c.message));
        EXPECT_EQ(global("after"), "nil");
    }
    // The refusal has to come before the file is opened, since opening with w creates it.
    EXPECT_FALSE(std::filesystem::exists(folder.file("made.txt")));
    EXPECT_FALSE(std::filesystem::exists(outside.file("made.txt")));

    testing::internal::CaptureStdout();
    // The permitted counterparts of the calls above: a '.' inside a path is accepted, io.read
    // works once io.input has named a file, and io.output without an argument gives standard
    // output. read('a') keeps the line ends, while io.lines and read('l') drop them.
    runScript(std::string(kAlertToGlobal) +
              "local f = assert(io.open('data.txt')) whole = f:read('a') f:close()\n"
              "lines = '' for l in io.lines('sub/./inner.txt') do lines = lines .. l end\n"
              "io.input('data.txt') firstLine = io.read('l')\n"
              "dofile('lib.lua')\n"
              "io.write('to standard output\\n') print('printed')\n"
              "same = io.output() == io.stdout\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "to standard output\nprinted\n");
    EXPECT_EQ(global("alerted"), "nil");
    EXPECT_EQ(global("whole"), "first\nsecond\n");
    EXPECT_EQ(global("lines"), "inner");
    EXPECT_EQ(global("firstLine"), "first");
    EXPECT_EQ(global("libraryValue"), "7");
    EXPECT_EQ(global("same"), "true");
}

// A script that runs without end, allocates without end or builds scenes and keys without end
// is stopped with a script error; what it built up to then stays.
TEST_F(DemoScriptTest, RunawayScriptsAreStoppedWithAScriptError) {
    ScriptLimits limits;
    limits.seconds = 0.3;
    // 32 << 20 is 33554432 bytes, which the message reports as 32 MB. The shift is done in size_t.
    limits.memoryBytes = size_t(32) << 20;
    limits.scenes = 5;
    limits.keysPerTrack = 3;
    struct Case {
        const char* source;
        const char* message;
    };
    // The memory loops keep about 1 MiB more in each round, so they meet the limit after some
    // thirty rounds. The one with big catches that error, holds on to the memory and then raises a
    // 2 MiB string (1 << 21); the report must still name the limit. The scene and key loops ask
    // for 10 where 5 and 3 are allowed.
    const Case cases[] = {
        {"while true do end", "the script ran longer than 0.3 s and was stopped"},
        // Catching the error does not help: the next instruction raises it again.
        {"while true do pcall(function() while true do end end) end", "ran longer than 0.3 s"},
        {"local t = {} while true do t[#t + 1] = string.rep('x', 1 << 20) .. #t end",
         "the script used more than 32 MB and was stopped"},
        // The memory stays in use while the error is reported.
        {"big = {} pcall(function() while true do big[#big + 1] = ('x'):rep(1 << 20) .. #big end "
         "end) error(('y'):rep(1 << 21))",
         "the script used more than 32 MB and was stopped"},
        {"for i = 1, 10 do CreateScene() end", "CreateScene: too many scenes (a demo holds at most "
                                               "5)"},
        {"CreateScene() for i = 1, 10 do SceneSetGlow(0, i, 1, 1, 1) end",
         "SceneSetGlow: too many keys (a track holds at most 3)"},
        {"CreateScene() for i = 1, 10 do SceneSetFog(0, i, 1, 1, 1, 1) end",
         "SceneSetFog: too many keys"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        timeline.scenes.clear();
        // runScript is given only source text, so a run with limits writes the file and calls
        // runDemoScript directly.
        folder.write("demo.lua", test::textBytes(c.source));
        testing::internal::CaptureStderr();
        script = runDemoScript("demo.lua", timeline, renderer, music, limits);
        EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr(c.message));
        EXPECT_TRUE(script->stoppedByError);
        EXPECT_LE(timeline.sceneCount(), 5);
        // The endless loops create no scene, so there may be no scene 0 to look at.
        if (timeline.sceneCount() > 0) {
            // The word "keys" in the message marks the cases that fill a track. One of the two
            // tracks then holds 3 keys and the other none, a sum of 3; the case that only creates
            // scenes must have 0.
            EXPECT_EQ(timeline.scene(0)->glowTrack1.getKeys().size() +
                          timeline.scene(0)->fogDistanceTrack.getKeys().size(),
                      std::string(c.message).find("keys") != std::string::npos ? 3u : 0u);
        }
    }

    // Finalisers run where no limit reaches them (and when the interpreter closes): a script
    // gets none, and one added to the metatable later is never called.
    folder.write("demo.lua",
                 test::textBytes("local mt = {}\n"
                                 "setmetatable({}, mt) mt.__gc = function() while true do end end\n"
                                 "collectgarbage()\n"
                                 "setmetatable({}, {__gc = function() while true do end end})\n"));
    testing::internal::CaptureStderr();
    script = runDemoScript("demo.lua", timeline, renderer, music, limits);
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                HasSubstr("demo.lua:4: setmetatable: finalisers (__gc) are not available"));
    // Closes the interpreter inside the test: a finaliser that had been accepted would run here
    // and never return.
    script.reset();
}

// While a long script runs, the player is asked now and then whether the user quit; a quit
// stops the script.
TEST_F(DemoScriptTest, AQuitRequestStopsARunningScript) {
    folder.write("demo.lua", test::textBytes("CreateScene() while true do end"));
    // The callback answers no at 1 and 2 and yes at 3, so the script must survive the first two
    // questions.
    int asked = 0;
    testing::internal::CaptureStderr();
    // Default limits, so that the request to quit is what ends the loop.
    script = runDemoScript("demo.lua", timeline, renderer, music, ScriptLimits{},
                           [&] { return ++asked == 3; });
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                HasSubstr("the script was stopped: the player was asked to quit"));
    // Exactly 3 also shows that nobody asks again after the yes; a fourth question would be
    // answered no.
    EXPECT_EQ(asked, 3);
    // A quit has its own flag, apart from stoppedByError.
    EXPECT_TRUE(script->stoppedByRequest);
    EXPECT_EQ(timeline.sceneCount(), 1);
}

} // namespace
} // namespace KAZ
