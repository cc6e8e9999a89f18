// kazdemo --view: models of each format family show a lit picture in their first frame, with
// their own camera and lights and with the viewer's framing camera and studio lights, which
// replace a camera that sees little of the model and lights that leave it unlit; the preview's
// folder goes on every way out; no name from the file becomes script text; and the player's
// warning about a camera a scene file does not have.

#include "app/ModelViewer.h"
#include "PreviewModels.h"
#include "RunProgram.h"
#include "scene/SceneTestSupport.h"
#include "tools/SceneFileDump.h"
#include "tools/SceneFileWriter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <optional>
#include <stb_image.h>
#include <thread>

namespace KAZ {
namespace {

using testing::HasSubstr;

struct FrameLook {
    double lit = 0;   // share of pixels brighter than black
    double white = 0; // share of pixels washed out to white
};

FrameLook lookAt(const std::string& path) {
    int w = 0, h = 0, n = 0;
    uint8_t* pixels = stbi_load(path.c_str(), &w, &h, &n, 3);
    FrameLook look;
    if (!pixels) {
        ADD_FAILURE() << "no picture at " << path;
        return look;
    }
    const size_t count = size_t(w) * size_t(h);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* p = pixels + 3 * i;
        look.lit += (p[0] + p[1] + p[2]) / 3 > 20;
        look.white += p[0] > 250 && p[1] > 250 && p[2] > 250;
    }
    stbi_image_free(pixels);
    look.lit /= double(count);
    look.white /= double(count);
    return look;
}

class ModelViewerTest : public ::testing::Test {
protected:
    test::ProgramRun kazdemo(const std::vector<std::string>& arguments,
                             const test::EnvironmentChanges& more = {},
                             const std::optional<test::SignalWhen>& signal = std::nullopt) {
        test::EnvironmentChanges changes = test::headless();
        changes.insert(changes.end(), more.begin(), more.end());
        return test::runProgram(KAZ_DEMO_EXECUTABLE, arguments, changes, folder,
                                std::chrono::seconds(120), signal);
    }
    void write(const std::string& name, const std::string& text) {
        folder.write(name, std::vector<uint8_t>(text.begin(), text.end()));
    }
    // The first frame of a preview of `file` with `options`.
    FrameLook firstFrame(const std::string& file, const std::vector<std::string>& options,
                         test::ProgramRun& run) {
        const std::string frames = folder.file("frames-" + std::to_string(++captures) + "/");
        std::vector<std::string> arguments = {"--view", folder.file(file), "--capture",
                                              frames,   "--frames",        "0:1",
                                              "--size", "200x150"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        run = kazdemo(arguments);
        if (run.status != 0) {
            ADD_FAILURE() << "status " << run.status << ": " << run.err;
            return {};
        }
        return lookAt(frames + "frame_000000.png");
    }
    test::TempFolder folder;
    int captures = 0;
};

// Each format family, with its own camera and lights where it has them, with the studio rig
// and with the framing camera: the model is lit and not washed out.
TEST_F(ModelViewerTest, EachFormatFamilyShowsALitPicture) {
    struct Model {
        const char* file;
        std::string text;
        bool ownSetupKept; // its camera and lights show it well: nothing is replaced
    };
    const Model models[] = {
        {"square.gltf", test::gltfSquare(), true},
        {"cube.dae", test::colladaCube(), true},
        {"box.obj", test::objBox(), false},
        {"floor.3ds", test::threeDsFloor(), false},
    };
    const std::vector<std::vector<std::string>> choices = {
        {}, {"--lights", "studio"}, {"--camera", "frame"}};
    for (const Model& model : models) {
        write(model.file, model.text);
        for (const std::vector<std::string>& choice : choices) {
            SCOPED_TRACE(std::string(model.file) + (choice.empty() ? "" : " " + choice[0]));
            test::ProgramRun run;
            const FrameLook look = firstFrame(model.file, choice, run);
            EXPECT_GT(look.lit, 0.1) << "black, " << run.err;
            EXPECT_LT(look.white, 0.2) << "washed out";
            if (choice.empty() && model.ownSetupKept) {
                EXPECT_THAT(run.err, testing::Not(HasSubstr("instead"))) << run.err;
            }
        }
    }
    // A still model plays 4 seconds.
    const std::string frames = folder.file("still/");
    const test::ProgramRun run = kazdemo(
        {"--view", folder.file("box.obj"), "--capture", frames, "--fps", "1", "--size", "200x150"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(std::filesystem::exists(frames + "frame_000003.png")) << run.err;
    EXPECT_FALSE(std::filesystem::exists(frames + "frame_000004.png"));
}

// Files whose own camera or lights show little of the model: the viewer says why and shows it
// through the framing camera or the studio rig. The file's own choice, forced, is indeed dark.
TEST_F(ModelViewerTest, ACameraOrLightsThatShowLittleAreReplaced) {
    test::ColladaSetup farLamp;
    farLamp.lamp = "60 80 90";
    farLamp.quadratic = "0.05";
    test::ColladaSetup centimetres; // a camera in metres inside a model scaled from centimetres
    centimetres.unit = "0.01";
    centimetres.modelScale = "100";
    struct Case {
        const char* file;
        std::string text;
        const char* message;
        std::vector<std::string> filesOwn;
    };
    const Case cases[] = {
        {"dark.obj",
         test::objBox("dark"),
         "the file has no light: lit by a studio rig",
         {"--lights", "file"}},
        {"far-lamp.dae",
         test::colladaCube(farLamp),
         "lit by a studio rig instead",
         {"--lights", "file"}},
        {"past.gltf",
         test::gltfSquare(true),
         "camera \"Cam\" sees 0 % of the model",
         {"--camera", "Cam"}},
        {"inside.dae",
         test::colladaCube(centimetres),
         "camera \"Cam\" sits inside the model's bounds: shown through a camera framing it",
         {"--camera", "Cam"}},
    };
    write("box.mtl", test::kObjMaterials);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        write(c.file, c.text);
        test::ProgramRun run;
        const FrameLook look = firstFrame(c.file, {}, run);
        EXPECT_THAT(run.err, HasSubstr(c.message));
        EXPECT_GT(look.lit, 0.1) << "black, " << run.err;
        EXPECT_LT(look.white, 0.2) << "washed out";
        const FrameLook own = firstFrame(c.file, c.filesOwn, run);
        EXPECT_LT(own.lit, 0.1) << "the file's own choice shows the model: " << run.err;
    }
}

TEST_F(ModelViewerTest, UnknownCamerasAndBadChoicesAreReported) {
    write("square.gltf", test::gltfSquare());
    const test::ProgramRun unknown = kazdemo({"--view", folder.file("square.gltf"), "--camera",
                                              "Nope", "--capture", folder.file("none/")});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_THAT(unknown.err, HasSubstr("has no camera \"Nope\"; it has \"Cam\", and frame"));
    EXPECT_EQ(kazdemo({"--view", folder.file("square.gltf"), "--lights", "bright"}).status, 2);
    EXPECT_EQ(kazdemo({"--lights", "studio", folder.prefix()}).status, 2);
}

TEST_F(ModelViewerTest, UnreadableModelsAndBadOptionsAreReported) {
    write("broken.gltf", "{\"asset\":{\"version\":\"2.0\"},\"nodes\":[{\"mesh\":7}]}");
    const test::ProgramRun broken =
        kazdemo({"--view", folder.file("broken.gltf"), "--capture", folder.file("none/")});
    EXPECT_EQ(broken.status, 1);
    EXPECT_THAT(broken.err, HasSubstr("broken.gltf"));
    EXPECT_EQ(kazdemo({"--view", folder.file("missing.obj")}).status, 1);
    EXPECT_EQ(kazdemo({"--view", folder.file("broken.gltf"), folder.prefix()}).status, 2);
}

// With TMPDIR an empty folder, it is empty again after a good preview, a broken model, a signal
// during the conversion (the converter's child goes too), a second signal (which ends the
// player at once) and a signal while the preview plays.
TEST_F(ModelViewerTest, ThePreviewFolderGoesOnEveryWayOut) {
    write("box.obj", test::objBox());
    write("broken.gltf", "{\"asset\":{\"version\":\"2.0\"},\"nodes\":[{\"mesh\":7}]}");
    // Long enough to convert that the signals arrive during the conversion.
    write("grid.obj", test::objGrid(250));
    const std::string temporary = folder.file("tmp");
    std::filesystem::create_directories(temporary);
    auto entries = [&] {
        std::vector<std::string> names;
        std::error_code error;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(temporary, error))
            names.push_back(entry.path().string());
        return names;
    };
    // The preview's folder is made, its script not yet written: the conversion runs.
    auto converting = [&] {
        const std::vector<std::string> names = entries();
        return !names.empty() && std::none_of(names.begin(), names.end(), [](const auto& n) {
            return n.find("demo.lua") != std::string::npos;
        });
    };
    auto playing = [&] {
        const std::vector<std::string> names = entries();
        return std::any_of(names.begin(), names.end(),
                           [](const auto& n) { return n.find("demo.lua") != std::string::npos; });
    };
    using std::chrono::milliseconds;
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        std::optional<test::SignalWhen> signal;
        int status;
        const char* message;
    };
    const std::string file = folder.file("box.obj"), grid = folder.file("grid.obj");
    const Case cases[] = {
        {"a good preview",
         {"--view", file, "--capture", folder.file("f/"), "--frames", "0:1", "--size", "64x48"},
         std::nullopt,
         0,
         ""},
        {"a broken model", {"--view", folder.file("broken.gltf")}, std::nullopt, 1, "broken"},
        {"a signal during the conversion",
         {"--view", grid, "--capture", folder.file("g/")},
         test::SignalWhen{SIGINT, "", milliseconds(0), converting},
         130,
         ""},
        {"two signals during the conversion",
         {"--view", grid, "--capture", folder.file("g/")},
         test::SignalWhen{SIGINT, "", milliseconds(0), converting, 2},
         130,
         "stopped at once (second signal)"},
        {"a signal while playing",
         {"--view", file},
         test::SignalWhen{SIGTERM, "", milliseconds(1000), playing},
         143,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const test::ProgramRun run = kazdemo(c.arguments, {{"TMPDIR", temporary}}, c.signal);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_THAT(run.err, HasSubstr(c.message));
        if (c.signal) {
            ASSERT_GE(run.signalSeconds, 0.0);
            EXPECT_LT(run.seconds - run.signalSeconds, 4.0) << "slow to stop";
        }
        EXPECT_EQ(entries(), std::vector<std::string>{});
        // Nothing left running writes there afterwards.
        std::this_thread::sleep_for(milliseconds(300));
        EXPECT_EQ(entries(), std::vector<std::string>{});
        std::filesystem::remove_all(temporary);
        std::filesystem::create_directories(temporary);
    }
}

// A file name and a camera name that would end a comment or a long string in Lua, and run what
// follows as script, are data: the script names only fixed names.
TEST_F(ModelViewerTest, NamesFromTheFileNeverBecomeScriptText) {
    std::string model = test::gltfSquare();
    const std::string hostile = "Cam\\n]]error('camera')--]==]";
    model.replace(model.find("\"Cam\""), 5, "\"" + hostile + "\"");
    const std::string name = "a\n]]error('file')--]==]\n.gltf";
    write(name, model);
    test::ProgramRun run;
    const FrameLook look = firstFrame(name, {}, run);
    EXPECT_GT(look.lit, 0.1) << run.err;
    EXPECT_THAT(run.err, testing::Not(HasSubstr("script error")));

    PlayerOptions options;
    options.view = folder.file(name);
    options.capture = folder.file("unused/");
    const ModelViewer viewer(options);
    EXPECT_THAT(viewer.script(), testing::Not(HasSubstr("error")));
    EXPECT_THAT(viewer.script(), testing::Not(HasSubstr("]]")));
    EXPECT_THAT(viewer.script(), HasSubstr("SceneLoadScene(s, \"model.f3d\", \"view camera\")"));
}

// Live, an animated model without camera circles in a whole number of its loops: the scene lasts
// the whole turn, whose last key closes the circle; a capture plays the animation once.
TEST_F(ModelViewerTest, AnAnimatedModelIsCircledInWholeLoops) {
    write("turning.gltf", test::gltfSquare(false, true));
    PlayerOptions live;
    live.view = folder.file("turning.gltf");
    const ModelViewer viewer(live);
    EXPECT_THAT(viewer.script(), HasSubstr("SceneSetTime(s, 24.000, 0, 24.000)"));
    const SceneFileData data = readSceneFileData(viewer.folder() + "/assets/model.f3d");
    ASSERT_EQ(data.cameras.size(), 1u);
    EXPECT_EQ(data.cameras[0].name, "view camera");
    const SceneFileData::Track& orbit = data.tracks[size_t(data.cameras[0].transformTrackIndex)];
    ASSERT_EQ(orbit.keyCount, 241); // ten keys a second over 24 s
    for (int axis = 0; axis < 3; ++axis) {
        EXPECT_NEAR(orbit.values[axis], orbit.values[240 * 15 + axis], 1e-2f);
        EXPECT_GT(
            std::fabs(orbit.values[axis] - orbit.values[120 * 15 + axis]) +
                std::fabs(orbit.values[(axis + 2) % 3] - orbit.values[120 * 15 + (axis + 2) % 3]),
            1.0f)
            << "half way round, the camera stands elsewhere";
    }
    // The studio rig follows the camera round.
    ASSERT_EQ(data.lights.size(), 3u);
    EXPECT_EQ(data.tracks[data.lights[0].positionTrackIndex].keyCount, 241);

    PlayerOptions capture;
    capture.view = live.view;
    capture.capture = folder.file("unused/");
    EXPECT_THAT(ModelViewer(capture).script(), HasSubstr("SceneSetTime(s, 2.000, 0, 2.000)"));
}

// A scene file plays among the files and folders beside it (textures in subfolders too); a
// demo.lua beside it is not the preview's script and stays as it was.
TEST_F(ModelViewerTest, ASceneFileFindsFilesInSubfoldersOfItsFolder) {
    std::filesystem::create_directories(folder.file("scene/maps"));
    folder.write("scene/room.f3d", SceneFileWriter::write(test::smallScene()));
    write("scene/maps/wall.tga", "picture");
    write("scene/demo.lua", "-- the user's own");
    PlayerOptions options;
    options.view = folder.file("scene/room.f3d");
    options.capture = folder.file("unused/");
    {
        const ModelViewer viewer(options);
        EXPECT_TRUE(std::filesystem::exists(viewer.folder() + "/assets/maps/wall.tga"));
        EXPECT_EQ(test::readTextFile(viewer.folder() + "/assets/demo.lua"), viewer.script());
        const SceneFileData data = readSceneFileData(viewer.folder() + "/assets/model.f3d");
        ASSERT_FALSE(data.cameras.empty());
        EXPECT_EQ(data.cameras[0].name, "view camera");
    }
    EXPECT_EQ(test::readTextFile(folder.file("scene/demo.lua")), "-- the user's own");
    EXPECT_TRUE(std::filesystem::exists(folder.file("scene/maps/wall.tga")));
}

// A script naming a camera its scene file does not have plays on from the camera it had, and
// says which cameras the file has.
TEST_F(ModelViewerTest, AScriptNamingAMissingCameraIsWarnedOf) {
    std::filesystem::create_directories(folder.file("demo/assets"));
    folder.write("demo/assets/scene.scn", SceneFileWriter::write(test::smallScene()));
    write("demo/assets/demo.lua", "CreateScene() SceneLoadScene(0, 'scene.scn', 'Camera02')\n"
                                  "SceneSetTime(0, 0.1, 0, 0.1)\n");
    const test::ProgramRun run = kazdemo({folder.file("demo")});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.err, HasSubstr("scene.scn has no camera \"Camera02\"; it has \"Camera01\""));
}

} // namespace
} // namespace KAZ
