/*
 * Follows scene files from disk into a loaded scene and checks the parts that loading derives:
 * vertex streams, boxes, key times, per-kind track lists, materials and markers. Most tests edit
 * scene data, have a helper write and load it, and inspect the result together with the call log
 * of the test host. The log shows what reached the graphics side, and how often. Problems come out
 * in two ways: an unknown header gives an empty scene without an error, while a missing file
 * raises an exception. The cache and the choice between shader and fixed-function materials are
 * tested on top of that.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "SceneTestSupport.h"
#include "anim/KeyframeTrack.h"
#include "core/Exception.h"
#include "graphics/Effect.h"
#include "graphics/Renderable.h"
#include "scene/SceneCache.h"

namespace KAZ {
namespace {

using test::loadScene;
using test::smallScene;
using test::TempFolder;
using test::TestHost;

// Each test gets a fresh folder and host, so log counts start from nothing. The host is built from
// the folder, which must therefore stay the first member.
struct LoaderTest : ::testing::Test {
    TempFolder folder;
    TestHost host{folder.prefix()};
};

// Reads one vertex's value from a stream by stepping over whole strides. T must have the size and
// layout of the stream's element, and the vertex must exist; neither is checked here.
template <class T> T element(const VertexBuffer* stream, uint32_t vertex) {
    T value;
    std::memcpy(&value, stream->GetData() + size_t(vertex) * stream->GetStride(), sizeof(T));
    return value;
}

TEST_F(LoaderTest, EmptyFileHasNoContent) {
    auto scene = loadScene(host, folder, SceneFileData{});
    EXPECT_EQ(scene->device, host.getDevice());
    EXPECT_TRUE(scene->meshes.empty());
    EXPECT_TRUE(scene->tracks.empty());
    EXPECT_TRUE(scene->materials.empty());
    EXPECT_TRUE(scene->objects.empty());
}

// Either mismatch ends loading right after the header with a normal return, so a caller has to
// look at the content to notice it.
TEST_F(LoaderTest, WrongMagicOrVersionStopsSilentlyAfterHeader) {
    SceneFileData data = smallScene();
    data.version = 161;
    auto scene = loadScene(host, folder, data);
    EXPECT_TRUE(scene->meshes.empty());
    EXPECT_TRUE(scene->tracks.empty());
    // The scene could be empty although work was done and dropped; the log shows that no
    // renderable was even requested.
    EXPECT_TRUE(host.log().starting("CreateRenderable").empty());

    data = smallScene();
    data.magic[3] = 'X';
    scene = loadScene(host, folder, data);
    EXPECT_TRUE(scene->materials.empty());
}

TEST_F(LoaderTest, SubMeshStreamsHoldTheFileVertices) {
    SceneFileData data = smallScene();
    auto& sub = data.meshes[0].subMeshes[0];
    // Unusual values on vertex 1 alone, so a wrong stride or a mixed-up stream shows in the checks
    // below.
    sub.vertices[1].normal[1] = 0.5f;
    sub.vertices[1].tangent[3] = -1.0f;
    auto scene = loadScene(host, folder, data);

    ASSERT_EQ(scene->meshes.size(), 1u);
    ASSERT_EQ(scene->meshes[0].subMeshes.size(), 2u);
    const SubMesh& loaded = scene->meshes[0].subMeshes[0];
    Renderable* r = loaded.renderable.get();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->primitiveType, PrimitiveTriangleList);
    EXPECT_EQ(r->GetIndexCount(), 3u);
    EXPECT_EQ(r->GetIndices()[2], 2u);

    const auto& streams = r->vertexBuffers.GetStreams();
    // The interleaved vertices of the file are split into one stream per attribute. The fifth,
    // colour, has no counterpart in the file.
    ASSERT_EQ(streams.size(), 5u);
    const VertexElement expected[5] = {{SemanticPosition, 0, ElementFloat3},
                                       {SemanticNormal, 0, ElementFloat3},
                                       {SemanticTexCoord, 0, ElementFloat2},
                                       {SemanticTangent, 0, ElementFloat4},
                                       {SemanticColor, 0, ElementColor}};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(streams[i]->GetElement(), expected[i]) << i;

    // Plain float groups that match the element formats above, used as the T of element().
    struct F3 {
        float x, y, z;
    };
    struct F2 {
        float u, v;
    };
    struct F4 {
        float x, y, z, w;
    };
    EXPECT_EQ(element<F3>(streams[0].get(), 2).x, 2.0f);
    EXPECT_EQ(element<F3>(streams[0].get(), 2).z, -2.0f);
    EXPECT_EQ(element<F3>(streams[1].get(), 1).y, 0.5f);
    EXPECT_EQ(element<F2>(streams[2].get(), 1).u, 0.25f);
    EXPECT_EQ(element<F2>(streams[2].get(), 1).v, -0.75f); // v is negated
    EXPECT_EQ(element<F4>(streams[3].get(), 1).w, -1.0f);
    // Since the file holds no colours, the loader gives all vertices the same one.
    for (uint32_t k = 0; k < 3; ++k)
        EXPECT_EQ(element<uint32_t>(streams[4].get(), k), 0xBF800000u);

    // One build for each of the two sub-meshes, none skipped or repeated.
    EXPECT_EQ(host.log().count("Renderable::Build(3,3)"), 2u);
}

TEST_F(LoaderTest, BoxGrowsFromTheFirstVertex) {
    SceneFileData data;
    SceneFileData::SubMesh sub;
    // All positions above zero: the box must not keep the origin.
    for (float x : {5.0f, 3.0f, 7.0f, 4.0f}) {
        SceneFileData::Vertex v;
        v.position[0] = x;
        // With x running from 3 to 7, y covers 4 to 8 and z covers -7 to -3. A box that started at
        // the origin would wrongly reach 0 on all three axes.
        v.position[1] = x + 1;
        v.position[2] = -x;
        sub.vertices.push_back(v);
    }
    sub.indices = {0, 1, 2, 3, 2, 1};
    // A sub-mesh without vertices has no first vertex to start from, so its box stays at zero.
    SceneFileData::SubMesh empty;
    data.meshes.push_back({{sub, empty}});
    auto scene = loadScene(host, folder, data);

    const SubMesh& box = scene->meshes[0].subMeshes[0];
    EXPECT_EQ(box.boxMin.x, 3.0f);
    EXPECT_EQ(box.boxMin.y, 4.0f);
    EXPECT_EQ(box.boxMin.z, -7.0f);
    EXPECT_EQ(box.boxMax.x, 7.0f);
    EXPECT_EQ(box.boxMax.y, 8.0f);
    EXPECT_EQ(box.boxMax.z, -3.0f);
    const SubMesh& none = scene->meshes[0].subMeshes[1];
    EXPECT_EQ(none.boxMin.x, 0.0f);
    EXPECT_EQ(none.boxMax.z, 0.0f);
}

// Times come from adding 0.1f again and again, not from multiplying the key number. The two differ
// through rounding, and code that searches for a key by time sees the summed values.
TEST_F(LoaderTest, KeyTimesAreFloatRunningSumsOfOneTenth) {
    SceneFileData data;
    std::vector<float> values(11);
    for (int i = 0; i < 11; ++i)
        values[i] = float(i);
    data.tracks.push_back(SceneFileData::Track::floats(values));
    auto scene = loadScene(host, folder, data);

    ASSERT_EQ(scene->floatTracks.size(), 1u);
    const auto& keys = scene->floatTracks[0]->getKeys();
    ASSERT_EQ(keys.size(), 11u);
    // Repeats the loader's additions in float, so the comparison can be exact. A double or i *
    // 0.1f would not match for all keys.
    float t = 0.0f;
    for (int i = 0; i < 11; ++i) {
        EXPECT_EQ(keys[i].time, t) << i;
        EXPECT_EQ(keys[i].value, float(i));
        t += 0.1f;
    }
    // After ten additions the rounding error shows: 1.0000001 where multiplying gives 1.
    EXPECT_EQ(keys[10].time, 1.0000001f);
    EXPECT_NE(keys[10].time, 1.0f);
}

TEST_F(LoaderTest, TracksAreListedByKindAndUnknownKindsConsumeOnlyTheirHeader) {
    SceneFileData data;
    data.tracks.push_back(SceneFileData::Track::vec3s({1, 2, 3}));
    // Placed between known tracks on purpose. If the loader tried to skip five keys, it would run
    // into the float track and misread everything after it.
    data.tracks.push_back(SceneFileData::Track::unknown(3, 5));
    data.tracks.push_back(SceneFileData::Track::floats({4}));
    data.tracks.push_back(SceneFileData::Track::transforms(test::transformKey(7, 8, 9)));
    auto scene = loadScene(host, folder, data);

    // The unknown track is not created: the three others keep file order.
    ASSERT_EQ(scene->tracks.size(), 3u);
    ASSERT_EQ(scene->vec3Tracks.size(), 1u);
    ASSERT_EQ(scene->floatTracks.size(), 1u);
    ASSERT_EQ(scene->transformTracks.size(), 1u);
    EXPECT_EQ(scene->tracks[0].get(), scene->vec3Tracks[0]);
    // The list position can differ from the file position: this track is third in the file but
    // second here, because the unknown one left no gap.
    EXPECT_EQ(scene->tracks[1].get(), scene->floatTracks[0]);
    EXPECT_EQ(scene->tracks[2].get(), scene->transformTracks[0]);
    EXPECT_EQ(scene->floatTracks[0]->getKeys()[0].value, 4.0f);
    EXPECT_EQ(scene->vec3Tracks[0]->getKeys()[0].value.z, 3.0f);
    const Transform t = scene->transformTracks[0]->getKeys()[0].value;
    EXPECT_EQ(t.position.x, 7.0f);
    EXPECT_EQ(t.rotation.w, 1.0f);
    EXPECT_EQ(t.sign, 1.0f);
}

TEST_F(LoaderTest, MaterialEntriesMarkersAndQuotes) {
    SceneFileData data;
    // The key "b" occurs twice, so three properties in the file become two in the map.
    data.materials.push_back({{}, "stone", {{"b", "1"}, {"a", "2"}, {"b", "3"}}});
    // Sub-entries must name existing entries. The four fillers after this one bring the total to
    // six, which makes 3 and 5 valid.
    data.materials.push_back({{3, 5}, "", {}});
    data.materials.push_back({{}, "x", {}});
    data.materials.push_back({{}, "y", {}});
    data.materials.push_back({{}, "z", {}});
    data.materials.push_back({{}, "w", {}});
    data.markers.push_back({"\"Dummy01\"",
                            {1, 2, 3},
                            {0.5f, 0, 0, 0.5f},
                            {{"\"key\"", "\"a b\""}, {"one", "\""}, {"plain", "x\""}}});
    data.markers.push_back({"\"", {}, {0, 0, 0, 1}, {}});
    data.markers.push_back({"Box\"", {}, {0, 0, 0, 1}, {}});
    auto scene = loadScene(host, folder, data);

    ASSERT_EQ(scene->materialEntries.size(), 6u);
    const MaterialEntry& stone = scene->materialEntries[0];
    EXPECT_EQ(stone.subCount, 0u);
    EXPECT_EQ(stone.name, "stone");
    EXPECT_EQ(stone.properties.size(), 2u);
    EXPECT_EQ(stone.properties.at("b"), "3"); // the last of a repeated key wins
    const MaterialEntry& multi = scene->materialEntries[1];
    EXPECT_EQ(multi.subCount, 2u);
    EXPECT_EQ(multi.subEntries, (std::vector<uint32_t>{3, 5}));
    EXPECT_TRUE(multi.name.empty());
    EXPECT_TRUE(multi.properties.empty());

    // The multi-material keeps the defaults and gets no set-up.
    ASSERT_EQ(scene->materials.size(), 6u);
    EXPECT_EQ(scene->materials[1].diffuseColor[0], 1.0f);
    EXPECT_EQ(scene->materials[1].shininess, 1.0f);
    EXPECT_EQ(scene->materials[1].lightingEffect, nullptr);
    // A null device and effect mark a material that was never set up.
    EXPECT_EQ(scene->materials[1].device, nullptr);
    EXPECT_NE(scene->materials[0].lightingEffect, nullptr);

    ASSERT_EQ(scene->markers.size(), 3u);
    const SceneMarker& m = scene->markers[0];
    EXPECT_EQ(m.name, "Dummy01");
    EXPECT_EQ(m.transform.position.y, 2.0f);
    // The quaternion (0.5, 0, 0, 0.5) is not of unit length and is kept as it is; normalising
    // would give about 0.707.
    EXPECT_EQ(m.transform.rotation.x, 0.5f);
    EXPECT_EQ(m.transform.scale.x, 1.0f); // not in the file: default
    EXPECT_EQ(m.transform.sign, 1.0f);
    EXPECT_EQ(m.properties.at("\"key\""), "a b"); // keys keep their quotes
    // The value was a single quote character. It counts as starting with a quote, and stripping it
    // leaves nothing.
    EXPECT_EQ(m.properties.at("one"), "");
    EXPECT_EQ(m.properties.at("plain"), "x\""); // not starting with a quote: unchanged
    EXPECT_EQ(scene->markers[1].name, "");
    // A quote at the end alone does not count, so the name keeps it.
    EXPECT_EQ(scene->markers[2].name, "Box\"");
}

// The function removes both end characters without looking at them: "xyz" becomes "y". The test
// for a leading quote is thus up to the caller. Text of two characters or fewer ends up empty.
TEST(StripQuotes, DropsFirstAndLastWhateverTheyAre) {
    const std::pair<std::string, std::string> cases[] = {
        {"\"Dummy01\"", "Dummy01"},
        {"\"a b\"", "a b"},
        {"\"", ""},
        {"\"\"", ""},
        {"\"ab", "a"},
        {"xyz", "y"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) {
        // Works on a copy, because stripQuotes changes its argument in place.
        std::string text = in;
        stripQuotes(text);
        EXPECT_EQ(text, out) << in;
    }
}

// Opening does not report the missing file. The error appears with the first read and so carries
// the input file's module name, not the scene's.
TEST_F(LoaderTest, MissingFileFailsAtFirstReadWithInputFileError) {
    Scene scene;
    const std::string path = folder.file("missing.scn");
    try {
        scene.load(host.getDevice(), &host, path.c_str());
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.module, "KAZ CORE (InputFile)");
        EXPECT_EQ(e.error, "File not opened: " + path);
        EXPECT_EQ(e.description, "Cannot Read a closed file");
    }
}

TEST_F(LoaderTest, SceneCacheLoadsEachNameOnceAndCachesNothingOnError) {
    folder.write("a.scn", SceneFileWriter::write(smallScene()));
    SceneCache cache;
    Scene* first = cache.get("a.scn", folder.prefix(), host.getDevice(), &host);
    // Taken between the two calls: if the second one loaded the file again, this number would
    // grow.
    const size_t renderables = host.log().starting("CreateRenderable").size();
    Scene* second = cache.get("a.scn", folder.prefix(), host.getDevice(), &host);
    EXPECT_EQ(first, second);
    EXPECT_EQ(host.log().starting("CreateRenderable").size(), renderables);
    EXPECT_EQ(first->meshes.size(), 1u);

    // This name was never written to the folder. The failed load must leave no entry behind, or a
    // later call would find a broken scene.
    EXPECT_THROW(cache.get("b.scn", folder.prefix(), host.getDevice(), &host), Exception);
    EXPECT_EQ(cache.size(), 1u);
    // A wrong version still caches the empty scene.
    SceneFileData old;
    // Loading ends quietly on this version, so to the cache it is a success with an empty result.
    old.version = 159;
    folder.write("c.scn", SceneFileWriter::write(old));
    Scene* empty = cache.get("c.scn", folder.prefix(), host.getDevice(), &host);
    EXPECT_TRUE(empty->meshes.empty());
    EXPECT_EQ(cache.size(), 2u);
}

// Loading with shaders on hands the material set-up to a callback of the host.
TEST_F(LoaderTest, ShaderPathMaterialsGoToTheHost) {
    // A host without a shader path refuses instead of leaving the materials unbuilt.
    host.useShaders = true;
    EXPECT_THROW(loadScene(host, folder, smallScene()), Exception);

    // With one, each standard material reaches it once, already parsed; multi-materials never.
    std::vector<std::pair<SceneMaterial*, float>> seen;
    // The colour is copied at the moment of the call, which is what shows that the properties were
    // parsed before the host saw the material.
    host.shaderSetup = [&](SceneMaterial* m) { seen.emplace_back(m, m->diffuseColor[1]); };
    auto scene = loadScene(host, folder, smallScene());
    ASSERT_EQ(seen.size(), 1u);
    // The pointer received during loading still matches afterwards, so the list must not be
    // reallocated once set-up has begun.
    EXPECT_EQ(seen[0].first, &scene->materials[0]);
    // The green part is 128, and 128 / 255 = 0.5019608.
    EXPECT_EQ(seen[0].second, 0.5019608f);
    EXPECT_EQ(scene->materials[0].lightingEffect, nullptr); // no fixed-function set-up
}

} // namespace
} // namespace KAZ
