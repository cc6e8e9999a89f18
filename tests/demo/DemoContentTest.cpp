// Copyright the project authors, licensed as the rest of this repository.
#include <gtest/gtest.h>

#include <lua.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/Exception.h"
#include "demo/generator/DemoAssets.h"
#include "demo/generator/DemoTracks.h"
#include "demo/generator/VecMath.h"
#include "demo/synth/Synth.h"
#include "graphics/TextureObject.h"
#include "scene/NodeAnimator.h"
#include "scene/SceneTestSupport.h"
#include "sync/SyncTrackFile.h"
#include "tools/SceneFileWriter.h"

namespace KAZ::demo {
namespace {

// The assets are generated once for all tests of this file and written to a scratch folder.
class DemoContentTest : public ::testing::Test {
protected:
    // Googletest calls this once, before the first test of the suite. The scene files have to be
    // written from the scene data and added to the textures before writeAssets runs, because the
    // tests load scenes and textures from the folder.
    static void SetUpTestSuite() {
        scenes = new std::vector<DemoSceneFile>(demoScenes());
        files = new AssetFiles(demoTextures());
        for (const DemoSceneFile& s : *scenes)
            (*files)[s.fileName] = SceneFileWriter::write(s.data);
        files->merge(demoSyncTracks());
        folder = new test::TempFolder();
        writeAssets(*files, folder->prefix());
    }
    // The pointers keep their old values here. SetUpTestSuite assigns all three again before a
    // repeated run could use them.
    static void TearDownTestSuite() {
        delete folder;
        delete files;
        delete scenes;
    }

    // Returns a reference into the shared list, valid until the suite is torn down. An unknown
    // name throws, which fails the calling test instead of leaving it with a dangling or default
    // scene.
    static const DemoSceneFile& sceneNamed(const std::string& name) {
        for (const DemoSceneFile& s : *scenes)
            if (s.fileName == name)
                return s;
        throw std::runtime_error("no scene " + name);
    }

    // Static because googletest builds a new fixture object for each test. The tests only read
    // what these point to, so the outcome does not depend on their order.
    static std::vector<DemoSceneFile>* scenes;
    static AssetFiles* files;
    static test::TempFolder* folder;
};
std::vector<DemoSceneFile>* DemoContentTest::scenes = nullptr;
AssetFiles* DemoContentTest::files = nullptr;
test::TempFolder* DemoContentTest::folder = nullptr;

// Length in seconds of the longest track, at a tenth of a second between keys: 11 keys make 10
// steps, about 1.0. No keys or a single key give 0. Repeated addition accumulates rounding, so the
// result can differ slightly from a multiplication.
float animationLength(const SceneFileData& data) {
    int keys = 0;
    for (const auto& track : data.tracks)
        keys = std::max(keys, track.keyCount);
    float t = 0.0f;
    for (int i = 1; i < keys; ++i)
        t += 0.1f;
    return t;
}

// Gives the first match, or null when the key is absent, so a caller can tell a missing property
// from an empty one. The pointer is good only as long as the material is.
const std::string* property(const SceneFileData::Material& m, const std::string& key) {
    for (const auto& [k, v] : m.properties)
        if (k == key)
            return &v;
    return nullptr;
}

// A key takes 15 consecutive values, so key 2 starts at value 30. There is no range check: the key
// must be at least 0 and below the track's keyCount.
Transform transformKey(const SceneFileData::Track& track, int key) {
    Transform t;
    // Copies raw bytes, so the members of Transform must lie in the order of the stored values. A
    // member added there would make this read on into the next key, or past the end at the last
    // one.
    std::memcpy(static_cast<void*>(&t), &track.values[size_t(15 * key)], sizeof t);
    return t;
}

// The world matrix the player places a key at: the stored rotations are inverted first.
Matrix4 placedKey(const SceneFileData::Track& track, int key) {
    Transform t = transformKey(track, key);
    t.rotation = t.rotation.inverse();
    t.stretchRotation = t.stretchRotation.inverse();
    return t.toWorldMatrix();
}

// What the script asked for, call by call.
struct ScriptRecord {
    // One entry per CreateScene call. The zeros stand until the script sets a value, so a shot
    // that is never timed fails the check for a positive duration.
    struct Shot {
        std::string file, camera;
        float duration = 0, start = 0, end = 0, fadeIn = 0, fadeOut = 0;
        std::map<std::string, std::vector<float>> keyTimes; // effect function: key times
        std::map<std::string, std::string> synced;          // parameter: track name
    };
    // In order of creation. A shot's position here is the number the script holds as its handle.
    std::vector<Shot> shots;
    double beatsPerMinute = 0, rowsPerBeat = 0;
    std::string music;
    // Problems are gathered here while the script runs. The tests check this list first, since
    // after an error the other members may be incomplete.
    std::vector<std::string> errors;
};

// Lua takes plain function pointers, so the lambdas below can capture nothing and reach the record
// through this pointer. It is set only while runScript is at work, which means two runs must not
// overlap.
ScriptRecord* recording = nullptr;

// Turns the handle in argument 1 into a shot. An index out of range is logged and gives null, and
// the callers then skip their work. The pointer must not be kept past the next CreateScene, which
// may move the vector's elements.
ScriptRecord::Shot* shotArgument(lua_State* L, const char* function) {
    const int index = int(lua_tonumber(L, 1));
    if (index < 0 || size_t(index) >= recording->shots.size()) {
        recording->errors.push_back(std::string(function) + " names no scene");
        return nullptr;
    }
    return &recording->shots[size_t(index)];
}

// Shared by the four effect functions. The count covers only the values after the handle and the
// time: SceneSetFog passes 4, so its call must have 6 arguments. A wrong count is logged, yet the
// key time is still recorded.
int recordEffect(lua_State* L, const char* function, int values) {
    if (lua_gettop(L) != 2 + values)
        recording->errors.push_back(std::string(function) + " has " +
                                    std::to_string(lua_gettop(L)) + " arguments");
    if (ScriptRecord::Shot* shot = shotArgument(L, function))
        shot->keyTimes[function].push_back(float(lua_tonumber(L, 2)));
    return 0;
}

ScriptRecord runScript(const std::string& path) {
    ScriptRecord record;
    recording = &record;
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    // Hands back the index of the new shot, 0 for the first call. The return value 1 tells Lua
    // that one result was pushed.
    lua_register(L, "CreateScene", [](lua_State* L) {
        recording->shots.emplace_back();
        lua_pushnumber(L, double(recording->shots.size() - 1));
        return 1;
    });
    lua_register(L, "SceneLoadScene", [](lua_State* L) {
        if (ScriptRecord::Shot* shot = shotArgument(L, "SceneLoadScene")) {
            // The strings are copied into the record because the pointers from lua_tostring belong
            // to the Lua state, which is closed before the record is read.
            shot->file = lua_tostring(L, 2);
            shot->camera = lua_tostring(L, 3);
        }
        return 0;
    });
    // The duration is time on screen, while start and end are times in the scene file's animation,
    // so the two spans need not be equally long.
    lua_register(L, "SceneSetTime", [](lua_State* L) {
        if (ScriptRecord::Shot* shot = shotArgument(L, "SceneSetTime")) {
            shot->duration = float(lua_tonumber(L, 2));
            shot->start = float(lua_tonumber(L, 3));
            shot->end = float(lua_tonumber(L, 4));
        }
        return 0;
    });
    lua_register(L, "SceneSetFades", [](lua_State* L) {
        if (ScriptRecord::Shot* shot = shotArgument(L, "SceneSetFades")) {
            shot->fadeIn = float(lua_tonumber(L, 2));
            shot->fadeOut = float(lua_tonumber(L, 3));
        }
        return 0;
    });
    // The name passed on becomes the key in keyTimes, and the number is how many values follow the
    // time.
    lua_register(L, "SceneSetGlow",
                 [](lua_State* L) { return recordEffect(L, "SceneSetGlow", 3); });
    lua_register(L, "SceneSetFog", [](lua_State* L) { return recordEffect(L, "SceneSetFog", 4); });
    lua_register(L, "SceneSetLightFilter",
                 [](lua_State* L) { return recordEffect(L, "SceneSetLightFilter", 3); });
    lua_register(L, "SceneSetVolumeLightIntensity",
                 [](lua_State* L) { return recordEffect(L, "SceneSetVolumeLightIntensity", 1); });
    // Applies to the whole demo, so it takes no shot handle. If called more than once, the last
    // call counts.
    lua_register(L, "SetSyncTempo", [](lua_State* L) {
        recording->beatsPerMinute = lua_tonumber(L, 1);
        recording->rowsPerBeat = lua_tonumber(L, 2);
        return 0;
    });
    lua_register(L, "SceneSync", [](lua_State* L) {
        if (ScriptRecord::Shot* shot = shotArgument(L, "SceneSync"))
            shot->synced[lua_tostring(L, 2)] = lua_tostring(L, 3);
        return 0;
    });
    lua_register(L, "SetMusic", [](lua_State* L) {
        recording->music = lua_tostring(L, 1);
        return 0;
    });
    // On failure the message lies on top of the Lua stack. It must be copied before lua_close
    // frees it.
    if (luaL_dofile(L, path.c_str()) != LUA_OK)
        record.errors.push_back(lua_tostring(L, -1));
    lua_close(L);
    // The record is a local variable, so the global pointer must not outlive this call.
    recording = nullptr;
    return record;
}

TEST_F(DemoContentTest, ScriptPlaysTheScenesForAMinuteAndAHalfToTheMusic) {
    const ScriptRecord script = runScript(KAZ_DEMO_SCRIPT);
    // The message is evaluated only when the assertion fails, so front() is not called on an empty
    // list.
    ASSERT_TRUE(script.errors.empty()) << script.errors.front();
    EXPECT_EQ(script.music, "music.ogg");
    ASSERT_GE(script.shots.size(), 4u);
    float total = 0.0f;
    std::set<std::string> effects, files;
    for (size_t i = 0; i < script.shots.size(); ++i) {
        const ScriptRecord::Shot& shot = script.shots[i];
        SCOPED_TRACE("shot " + std::to_string(i) + ": " + shot.file + " " + shot.camera);
        const DemoSceneFile& scene = sceneNamed(shot.file);
        // The camera must be in the generator's own list as well as in the file's data: the
        // loading test below goes by the list, the player by the file.
        EXPECT_NE(std::find(scene.cameras.begin(), scene.cameras.end(), shot.camera),
                  scene.cameras.end());
        bool cameraInFile = false;
        for (const auto& c : scene.data.cameras)
            cameraInFile |= c.name == shot.camera;
        EXPECT_TRUE(cameraInFile);
        EXPECT_GT(shot.duration, 0.0f);
        // The sweep stays inside the file's animation, which would otherwise wrap around.
        EXPECT_GE(shot.start, 0.0f);
        EXPECT_GT(shot.end, shot.start);
        EXPECT_LT(shot.end, animationLength(scene.data));
        // Fades may meet but not overlap: in a shot of 10 seconds, 4 in and 6 out still pass.
        EXPECT_LE(shot.fadeIn + shot.fadeOut, shot.duration);
        // An entry exists only once a time has been pushed to it, so front() and back() are valid
        // here. Equal neighbouring times count as sorted.
        for (const auto& [function, times] : shot.keyTimes) {
            effects.insert(function);
            EXPECT_TRUE(std::is_sorted(times.begin(), times.end())) << function;
            EXPECT_EQ(times.front(), 0.0f) << function;
            EXPECT_LE(times.back(), shot.duration) << function;
        }
        files.insert(shot.file);
        total += shot.duration;
    }
    EXPECT_GE(total, 60.0f);
    EXPECT_LE(total, 120.0f);
    // The music outlasts the pictures; every effect curve and every scene file is used.
    EXPECT_GE(DemoSong::length(), total);
    EXPECT_EQ(effects.size(), 4u);
    // Comparing sizes is enough, because sceneNamed has already thrown for any file that is not in
    // the list.
    EXPECT_EQ(files.size(), scenes->size());
    EXPECT_TRUE(script.shots.front().fadeIn > 0 && script.shots.back().fadeOut > 0);
}

// The script's sync tracks: on the music's tempo, each bound track generated as a file whose
// keys fall inside the shots it drives, one of them driving two scenes.
TEST_F(DemoContentTest, SyncTracksOnTheBeatHaveTheirFiles) {
    const ScriptRecord script = runScript(KAZ_DEMO_SCRIPT);
    ASSERT_TRUE(script.errors.empty()) << script.errors.front();
    EXPECT_EQ(script.beatsPerMinute, double(DemoSong::kBeatsPerMinute));
    // For example, 120 beats a minute with 4 rows a beat make 120 / 60 * 4 = 8 rows a second.
    const double rowsPerSecond = script.beatsPerMinute / 60.0 * script.rowsPerBeat;
    std::map<std::string, int> scenesPerTrack;
    // Shots follow each other without gaps, so each one starts at the sum of the durations before
    // it.
    double shotStart = 0;
    for (const ScriptRecord::Shot& shot : script.shots) {
        for (const auto& [parameter, track] : shot.synced) {
            SCOPED_TRACE(parameter + " " + track);
            ++scenesPerTrack[track];
            const std::string name = syncTrackFileName(track);
            ASSERT_EQ(files->count(name), 1u);
            const std::vector<uint8_t>& bytes = files->at(name);
            const std::vector<SyncKey> keys = parseSyncTrackFile(bytes.data(), bytes.size(), name);
            // Rows count from the start of the demo, not of the shot. The range excludes its end,
            // so a key exactly on a cut belongs to the later shot only.
            const auto inShot = std::count_if(keys.begin(), keys.end(), [&](const SyncKey& k) {
                return k.row >= shotStart * rowsPerSecond &&
                       k.row < (shotStart + shot.duration) * rowsPerSecond;
            });
            // At least a key a bar.
            EXPECT_GE(inShot, std::lround(shot.duration / 2));
        }
        shotStart += shot.duration;
    }
    EXPECT_GE(scenesPerTrack.size(), 4u);
    EXPECT_TRUE(std::any_of(scenesPerTrack.begin(), scenesPerTrack.end(),
                            [](const auto& entry) { return entry.second >= 2; }));
}

TEST_F(DemoContentTest, EveryTextureAMaterialNamesIsGeneratedAndLoads) {
    // A set, so a texture shared by several materials is loaded and checked once.
    std::set<std::string> named;
    for (const DemoSceneFile& scene : *scenes)
        for (const auto& m : scene.data.materials)
            for (const char* key : {"diffusemap", "normalmap", "specularmap", "emissivemap"})
                if (const std::string* name = property(m, key))
                    named.insert(*name);
    test::TestHost host(folder->prefix());
    for (const std::string& name : named) {
        SCOPED_TRACE(name);
        TextureObject* texture = host.getTexture(name);
        ASSERT_GE(texture->GetFrameCount(), 1u);
        // Swapping the last three letters keeps the dot: a material naming wall.tga would need
        // wall.anm.
        if (files->count(name) == 0) {
            // Only an animated texture may be named without a picture of its own.
            ASSERT_EQ(files->count(name.substr(0, name.size() - 3) + "anm"), 1u);
            EXPECT_EQ(texture->GetFrameCount(), 16u);
            EXPECT_EQ(texture->GetFrameRate(), 12);
        }
    }
}

TEST_F(DemoContentTest, ScenesLoadAndPlaceEveryObjectLightAndCamera) {
    for (const DemoSceneFile& file : *scenes) {
        SCOPED_TRACE(file.fileName);
        // A new host for each file, so that nothing loaded for one scene can hide something
        // missing in the next.
        test::TestHost host(folder->prefix());
        Scene scene;
        scene.load(host.getDevice(), &host, folder->file(file.fileName).c_str());
        // The counts are asserted before the loops below, which index the loaded objects and
        // lights.
        ASSERT_EQ(scene.meshes.size(), file.data.meshes.size());
        ASSERT_EQ(scene.objects.size(), file.data.objects.size());
        ASSERT_EQ(scene.lights.size(), file.data.lights.size());
        EXPECT_GE(scene.lights.size(), 3u);
        for (size_t i = 0; i < scene.objects.size(); ++i)
            EXPECT_FALSE(scene.createNodeAnimator(int32_t(i))->nodes.empty());
        // The animators are not inspected; the test fails here only if creating one throws.
        for (size_t i = 0; i < scene.lights.size(); ++i)
            scene.createLightAnimator(int32_t(i));
        for (const std::string& camera : file.cameras) {
            scene.applyCamera(&host, camera, 1.0f, true);
            EXPECT_GT(host.getCamera()->GetFieldOfView(), 30.0f) << camera;
        }
    }
}

// The demo shows each feature of the engine at least once.
TEST_F(DemoContentTest, EveryFeatureIsUsed) {
    // Counts by feature name. Most conditions below add 0 or 1 as a converted bool.
    std::map<std::string, int> uses;
    for (const DemoSceneFile& scene : *scenes) {
        const SceneFileData& d = scene.data;
        for (const auto& m : d.materials) {
            // A material with sub-entries is not examined for flags and maps itself; it counts
            // towards the multi-material object below.
            if (!m.subEntries.empty())
                continue;
            // The flag has to be present with the exact text "true"; a property set to "false" is
            // no use of the feature.
            for (const char* flag : {"alphatested", "doublesided", "additive", "emissive"})
                if (const std::string* v = property(m, flag); v && *v == "true")
                    uses[flag]++;
            for (const char* map : {"normalmap", "specularmap", "emissivemap"})
                uses[map] += property(m, map) != nullptr;
            if (const std::string* diffuse = property(m, "diffusemap"))
                uses["animated texture"] +=
                    files->count(diffuse->substr(0, diffuse->size() - 3) + "anm");
        }
        for (const auto& o : d.objects) {
            // Both halves are needed: sub-entries in the material and more than one sub-mesh in
            // the mesh to spread them over.
            uses["multi-material object"] += !d.materials[o.materialIndex].subEntries.empty() &&
                                             d.meshes[o.meshIndex].subMeshes.size() > 1;
            const auto& track = d.tracks[o.transformTrackIndex];
            uses["mirrored object"] += transformKey(track, 0).sign < 0.0f;
            uses["animated object"] += track.keyCount > 1;
        }
        for (const auto& l : d.lights) {
            const auto& positions = d.tracks[l.positionTrackIndex].values;
            const auto& colours = d.tracks[l.colourTrackIndex].values;
            bool moves = false;
            // Compares each later value with the same coordinate of the first key: value 7 is a y
            // and is held against value 1. A light with a single key never enters the loop.
            for (size_t k = 3; k < positions.size(); ++k)
                moves |= positions[k] != positions[k % 3];
            uses["moving light"] += moves;
            // Looks at the first key only. A grey or white light has equal channels and does not
            // count.
            uses["coloured light"] += std::fabs(colours[0] - colours[2]) > 0.3f;
        }
        for (const auto& c : d.cameras) {
            const auto& track = d.tracks[size_t(c.transformTrackIndex)];
            uses["animated camera"] +=
                track.keyCount > 1 && transformKey(track, 0).position.x !=
                                          transformKey(track, track.keyCount - 1).position.x;
        }
    }
    // Looking up a name that was never counted creates it with 0, so an unused feature fails the
    // check under its own name.
    for (const char* feature :
         {"alphatested", "doublesided", "additive", "emissive", "normalmap", "specularmap",
          "emissivemap", "animated texture", "multi-material object", "mirrored object",
          "animated object", "moving light", "coloured light", "animated camera"})
        EXPECT_GT(uses[feature], 0) << feature;
    EXPECT_GE(scenes->size(), 3u);
}

// The gallery's second sculpture is the first one reflected through the plane x = 0, at every
// key: its world matrix is the first one's times the reflection.
TEST_F(DemoContentTest, MirroredSculptureIsTheReflectionOfItsTwin) {
    const SceneFileData& d = sceneNamed("gallery.f3d").data;
    const SceneFileData::Object* original = nullptr;
    const SceneFileData::Object* twin = nullptr;
    // The twin is recognised by the negative sign of its first key, not by a name. The original is
    // then the other object that uses the same mesh.
    for (const auto& o : d.objects) {
        const auto& track = d.tracks[o.transformTrackIndex];
        if (transformKey(track, 0).sign < 0)
            twin = &o;
    }
    ASSERT_NE(twin, nullptr);
    for (const auto& o : d.objects)
        if (&o != twin && o.meshIndex == twin->meshIndex)
            original = &o;
    ASSERT_NE(original, nullptr);
    const auto& a = d.tracks[original->transformTrackIndex];
    const auto& b = d.tracks[twin->transformTrackIndex];
    ASSERT_EQ(a.keyCount, b.keyCount);
    for (int k = 0; k < a.keyCount; k += 7) {
        // The order of the factors matters: on the right, the reflection acts on the sculpture
        // after it is placed, in world space. On the left it would flip the model along its own x
        // axis and leave it where it stands.
        const Matrix4 reflected = placedKey(a, k) * Matrix4::scaling(-1.0f, 1.0f, 1.0f);
        const Matrix4 mirrored = placedKey(b, k);
        for (int e = 0; e < 16; ++e)
            ASSERT_NEAR(mirrored.m[e], reflected.m[e], 1e-4f) << "key " << k << " element " << e;
    }
}

// Cameras never leave the architecture (the box around the scene's fixed geometry) and no
// light strays outside it either.
TEST_F(DemoContentTest, CamerasAndLightsStayInsideTheirScenes) {
    for (const DemoSceneFile& scene : *scenes) {
        SCOPED_TRACE(scene.fileName);
        const SceneFileData& d = scene.data;
        // The box starts inside out, so the first vertex sets both corners. Without any fixed
        // geometry it stays that way and inside() rejects every point.
        V3 lo{1e9f, 1e9f, 1e9f}, hi{-1e9f, -1e9f, -1e9f};
        for (const auto& o : d.objects) {
            // Objects with several keys move and are no part of the architecture. The vertices of
            // the others are taken as stored, without the object's transform, so fixed geometry is
            // expected to be modelled in world coordinates.
            if (d.tracks[o.transformTrackIndex].keyCount != 1)
                continue;
            for (const auto& sub : d.meshes[o.meshIndex].subMeshes)
                for (const auto& v : sub.vertices) {
                    lo = {std::min(lo.x, v.position[0]), std::min(lo.y, v.position[1]),
                          std::min(lo.z, v.position[2])};
                    hi = {std::max(hi.x, v.position[0]), std::max(hi.y, v.position[1]),
                          std::max(hi.z, v.position[2])};
                }
        }
        // The comparisons are strict: a point lying exactly on the box counts as outside.
        auto inside = [&](float x, float y, float z) {
            return x > lo.x && x < hi.x && y > lo.y && y < hi.y && z > lo.z && z < hi.z;
        };
        for (const auto& c : d.cameras) {
            const auto& track = d.tracks[size_t(c.transformTrackIndex)];
            for (int k = 0; k < track.keyCount; ++k) {
                const Vector3 p = transformKey(track, k).position;
                ASSERT_TRUE(inside(p.x, p.y, p.z)) << c.name << " key " << k;
            }
        }
        for (const auto& l : d.lights) {
            const auto& p = d.tracks[l.positionTrackIndex].values;
            // Three values make a key, so k / 3 is its number: value 6 starts key 2. The bound k +
            // 2 keeps the last read within the array.
            for (size_t k = 0; k + 2 < p.size(); k += 3)
                ASSERT_TRUE(inside(p[k], p[k + 1], p[k + 2])) << "light key " << k / 3;
        }
    }
}

TEST(DemoAssetsTest, UnwritableFolderIsAnEngineErrorNamingTheFile) {
    test::TempFolder folder;
    folder.write("taken", {1, 2, 3});
    // A folder inside a plain file can be neither created nor written to.
    const std::string target = folder.file("taken") + "/assets";
    try {
        // An error must leave writeAssets as an Exception. If it returns normally, FAIL records
        // that and leaves the test without reaching the catch block.
        writeAssets({{"a.tga", {1, 2}}}, target);
        FAIL() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.error, "File not written");
        EXPECT_NE(e.description.find(target + "/a.tga"), std::string::npos) << e.description;
    }
}

TEST_F(DemoContentTest, GeneratingAgainGivesTheSameBytes) {
    // The shared files were put together step by step in SetUpTestSuite, so this also checks that
    // demoAssets yields the same set in one call. Equal sizes and every name found mean that
    // neither side has extra files.
    const AssetFiles again = demoAssets();
    ASSERT_EQ(again.size(), files->size());
    for (const auto& [name, bytes] : *files) {
        ASSERT_EQ(again.count(name), 1u) << name;
        // Comparing inside EXPECT_TRUE keeps a failure from printing the bytes; the name is enough
        // to find the file.
        EXPECT_TRUE(again.at(name) == bytes) << name;
    }
}

} // namespace
} // namespace KAZ::demo
