// kazdemo run headless on broken demos: a missing, empty or misbehaving script, scene files,
// textures, shaders and music that are missing or damaged, and an asset folder that cannot be
// read. Each run must end by itself, either with the engine's error report (exit status 1) or
// by playing on (exit status 0), and never with a crash or a sanitizer report.

#include "RunProgram.h"
#include "scene/SceneTestSupport.h"
#include "tools/SceneFileWriter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace KAZ {
namespace {

namespace fs = std::filesystem;
using Outcome = test::ProgramRun;
using testing::HasSubstr;
using testing::Not;

std::vector<uint8_t> bytes(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

// A scene whose material uses the texture "wall.tga" from the asset folder.
SceneFileData texturedScene() {
    SceneFileData scene = test::smallScene();
    scene.materials[0].properties.push_back({"diffusemap", "wall.tga"});
    return scene;
}

constexpr const char* kPlayTextured =
    "CreateScene() SceneLoadScene(0, 'textured.scn', 'Camera01')\n"
    "SceneSetTime(0, 0.2, 0, 1)\n";

class BadInputTest : public ::testing::Test {
protected:
    BadInputTest() {
        fs::create_directories(folder.file("demo/assets"));
        asset("scene.scn", SceneFileWriter::write(test::smallScene()));
        asset("textured.scn", SceneFileWriter::write(texturedScene()));
        asset("wall.tga", test::tgaBytes(4, 4));
    }

    void asset(const std::string& name, const std::vector<uint8_t>& content) {
        folder.write("demo/assets/" + name, content);
    }

    // Runs `executable` on the demo folder, headless and without sound, for at most 120 s.
    Outcome run(const std::string& executable = KAZ_DEMO_EXECUTABLE) {
        return test::runProgram(executable, {folder.file("demo")}, test::headless(), folder);
    }

    Outcome play(const std::string& script) {
        asset("demo.lua", bytes(script));
        return run();
    }

    test::TempFolder folder;
};

// No crash, no sanitizer report, and the exit status that says how the run ended.
void expectEnded(const Outcome& result, int status) {
    EXPECT_EQ(result.status, status) << result.err;
    EXPECT_THAT(result.err, Not(HasSubstr("Sanitizer")));
    EXPECT_THAT(result.err, Not(HasSubstr("runtime error:")));
}

void expectReport(const Outcome& result, const std::string& module, const std::string& error) {
    expectEnded(result, 1);
    EXPECT_THAT(result.err, HasSubstr("*** Kazmir Engine 1.5 ***"));
    EXPECT_THAT(result.err, HasSubstr(" -   Module:       " + module + "\n"));
    EXPECT_THAT(result.err, HasSubstr(" -   Error:       " + error));
}

// Without a script, or with an empty one, there is nothing to play: the demo ends after one
// frame. A missing script is reported the way the interpreter reports a file it cannot open.
TEST_F(BadInputTest, MissingAndEmptyScriptsPlayAnEmptyDemo) {
    const Outcome missing = run();
    expectEnded(missing, 0);
    EXPECT_THAT(missing.err, HasSubstr("cannot open assets/demo.lua"));

    const Outcome empty = play("");
    expectEnded(empty, 0);
    EXPECT_THAT(empty.err, Not(HasSubstr("EXCEPTION")));
}

// Every script function called with arguments of every wrong type and with scene indices out
// of range (negative, past the end, huge, not a number): each call either raises a script
// error or is ignored, and the scene set up before them still plays to its end.
TEST_F(BadInputTest, ScriptFunctionsWithWrongArgumentsAndIndicesPlayOn) {
    const Outcome result = play(R"(
local values = table.pack({}, 'text', nil, true, -1, 7, 1e300, 0/0, math.huge, -math.huge,
                          2^31, -2^63, print)
local numeric = {SceneSetTime, SceneSetFades, SceneSetGlow, SceneSetFog, SceneSetLightFilter,
                 SceneSetVolumeLightIntensity}
local calls, errors = 0, 0
local function try(f, ...)
  calls = calls + 1
  if not pcall(f, ...) then errors = errors + 1 end
end
CreateScene()
SceneLoadScene(0, 'scene.scn', 'Camera01')
for i = 1, values.n do
  local v = values[i]
  try(CreateScene, v)
  try(SetMusic, v)
  for _, f in ipairs(numeric) do
    try(f, v, v, v, v, v, v)
    try(f, v, 0, 1, 1, 1, 1)
  end
  try(SceneLoadScene, v, 'scene.scn', 'Camera01')
  -- Strings and numbers are valid file names; other values must not name one.
  if type(v) ~= 'string' and type(v) ~= 'number' then
    try(SceneLoadScene, 0, v, v)
    try(SceneLoadScene, 0, 'scene.scn', v)
  end
end
try(CreateScene, 1, 2, 3)
try(SceneLoadScene)
try(SetMusic)
SetMusic('none.ogg')
-- Scene 0 plays briefly with sane values; the scenes the bad calls created have no length.
SceneSetTime(0, 0.2, 0, 1)
SceneSetFades(0, 0.05, 0.05)
for i = 1, 20 do try(SceneSetTime, i, 0, 0, 1) end
print('calls ' .. calls .. ' errors ' .. errors)
)");
    expectEnded(result, 0);
    EXPECT_THAT(result.out, HasSubstr("calls "));
    EXPECT_THAT(result.err, Not(HasSubstr("EXCEPTION")));
}

// A scene file cut short, and textures that are damaged, are engine errors; a texture that is
// missing only leaves its material untextured.
TEST_F(BadInputTest, DamagedScenesAndTexturesAreReportedAndMissingTexturesPlayOn) {
    std::vector<uint8_t> scene = SceneFileWriter::write(test::smallScene());
    scene.resize(scene.size() / 2);
    asset("cut.scn", scene);
    const Outcome truncated = play("CreateScene() SceneLoadScene(0, 'cut.scn', 'Camera01')\n"
                                   "SceneSetTime(0, 100, 0, 1)\n");
    expectEnded(truncated, 1);
    EXPECT_THAT(truncated.err, HasSubstr("*** Kazmir Engine 1.5 ***"));
    EXPECT_THAT(truncated.err, HasSubstr("cut.scn"));

    std::vector<uint8_t> texture = test::tgaBytes(4, 4);
    texture.resize(texture.size() - 5);
    asset("wall.tga", texture);
    const Outcome corrupt = play(kPlayTextured);
    expectReport(corrupt, "KAZ Graphics (TextureObject)", "Truncated file");
    EXPECT_THAT(corrupt.err, HasSubstr("wall.tga"));

    asset("wall.tga", bytes("not a picture at all"));
    expectReport(play(kPlayTextured), "KAZ Graphics (TextureObject)", "Unknown file format");

    fs::remove(folder.file("demo/assets/wall.tga"));
    const Outcome missing = play(kPlayTextured);
    expectEnded(missing, 0);
    EXPECT_THAT(missing.err, Not(HasSubstr("EXCEPTION")));
}

// The shader set beside a copy of the program: one file removed, then one that does not
// compile. Both stop the start-up with a report naming the cause.
TEST_F(BadInputTest, MissingAndBrokenShaderFilesAreReported) {
    const fs::path shipped = fs::path(KAZ_DEMO_EXECUTABLE).parent_path() / "shaders";
    const fs::path program = folder.file("bin/kazdemo");
    fs::create_directories(program.parent_path());
    fs::copy_file(KAZ_DEMO_EXECUTABLE, program);
    fs::copy(shipped, program.parent_path() / "shaders");
    asset("demo.lua", bytes(kPlayTextured));
    ASSERT_EQ(run(program).status, 0) << "the copied program with every shader plays";

    const fs::path fog = program.parent_path() / "shaders/fog.sh";
    const std::string fogSource = test::readTextFile(fog);
    fs::remove(fog);
    const Outcome missing = run(program);
    expectReport(missing, "KAZ Renderer (SceneRenderer)", "Shader not loaded");
    EXPECT_THAT(missing.err, HasSubstr("fog.sh"));

    std::ofstream(fog, std::ios::binary) << fogSource << "\nfloat4 broken( {\n";
    const Outcome broken = run(program);
    expectReport(broken, "KAZ Renderer D3D9 (GpuProgram)", "Compile error");
}

// Music that cannot be played leaves the demo silent; it still plays to its end.
TEST_F(BadInputTest, MissingMusicAndMusicThatIsNotAudioPlaySilently) {
    asset("noise.ogg", bytes("OggS but not really an Ogg Vorbis stream"));
    for (const std::string name : {"missing.ogg", "noise.ogg", "scene.scn"}) {
        const Outcome result = play(std::string(kPlayTextured) + "SetMusic('" + name + "')\n");
        expectEnded(result, 0);
        EXPECT_THAT(result.err, HasSubstr(name)) << "the sound layer says which music it skipped";
        EXPECT_THAT(result.err, Not(HasSubstr("EXCEPTION")));
    }
}

// An asset folder that cannot be read as a folder (a plain file, a link to nowhere): the
// script cannot be opened, so the demo is empty and ends.
TEST_F(BadInputTest, AnUnreadableAssetFolderGivesAnEmptyDemo) {
    fs::remove_all(folder.file("demo/assets"));
    folder.write("demo/assets", bytes("not a folder"));
    const Outcome file = run();
    expectEnded(file, 0);
    EXPECT_THAT(file.err, HasSubstr("cannot open assets/demo.lua"));

    fs::remove(folder.file("demo/assets"));
    fs::create_symlink(folder.file("nowhere"), folder.file("demo/assets"));
    const Outcome dangling = run();
    expectEnded(dangling, 0);
    EXPECT_THAT(dangling.err, HasSubstr("cannot open assets/demo.lua"));
}

} // namespace
} // namespace KAZ
