/*
 * Writes small scenes as glTF, GLB, OBJ, Collada, 3DS and FBX into a temporary folder, converts
 * them and checks what the engine's own Scene loader makes of the result. The fixture's
 * convertAndLoad carries each successful conversion: it fills the summary, creates the host and
 * returns the loaded scene, so counts, warnings and host textures are read after it. Geometry is
 * read back from the vertex streams, and placements are read by evaluating tracks. Stored
 * rotations are the inverse of the ones being placed, so the tests invert them before comparing.
 * The last tests cover inputs that must be refused and the picture helpers on their own.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>

#include "GltfBuilder.h"
#include "anim/KeyframeTrack.h"
#include "core/Exception.h"
#include "graphics/Renderable.h"
#include "graphics/Texture.h"
#include "graphics/TextureObject.h"
#include "scene/SceneTestSupport.h"
#include "tools/ImageTools.h"
#include "tools/SceneConverter.h"
#include "tools/SceneFileDump.h"
#include "tools/ThreeDsChunks.h"

namespace KAZ {
namespace {

using test::GltfBuilder;
using test::TempFolder;
using test::TestHost;

// Absolute tolerance. The compared values stay around 10 or below, where neighbouring floats are
// about 1e-6 apart, so this leaves room for the rounding of several matrix and quaternion steps.
constexpr float kEps = 1e-4f;

// Binary mode writes the bytes unchanged, which the GLB and 3DS inputs need as much as the text
// ones. The stream is a temporary, so the file is flushed and closed before the function returns
// and the converter can open it at once.
void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The argument is copied first, so an expression with a call in it is evaluated once and not three
// times. Being a macro, it makes a failure name the line of the test that used it.
#define EXPECT_VEC3(v, ex, ey, ez)                                                                 \
    do {                                                                                           \
        const Vector3 value_ = (v);                                                                \
        EXPECT_NEAR(value_.x, (ex), kEps);                                                         \
        EXPECT_NEAR(value_.y, (ey), kEps);                                                         \
        EXPECT_NEAR(value_.z, (ez), kEps);                                                         \
    } while (0)

// Reads one vertex's element as a T, starting at vertex times stride in the stream that holds it.
// No offset within the vertex is added, so the element has to come first in its stream. T must
// have the element's exact size, and memcpy avoids assuming that the bytes are aligned for it.
template <class T> T element(const Renderable* r, const VertexElement& which, uint32_t vertex) {
    const VertexBuffer* stream = r->vertexBuffers.FindElement(which);
    T value;
    std::memcpy(&value, stream->GetData() + size_t(vertex) * stream->GetStride(), sizeof(T));
    return value;
}

// Keys for element(). The type read has to match the format: Vector3 for the two Float3 elements,
// Float2 for the texture coordinates and Float4 for the tangent.
const VertexElement kPosition{SemanticPosition, 0, ElementFloat3};
const VertexElement kNormal{SemanticNormal, 0, ElementFloat3};
const VertexElement kTexCoord{SemanticTexCoord, 0, ElementFloat2};
const VertexElement kTangent{SemanticTangent, 0, ElementFloat4};

struct Float2 {
    float u, v;
};
struct Float4 {
    float x, y, z, w;
};

// Every triangle of the sub-mesh turns clockwise around its vertex normals (seen from the
// side they point to), which the renderer's culling keeps as front faces.
void expectClockwise(const SubMesh& sub) {
    const Renderable* r = sub.renderable.get();
    const uint32_t* indices = r->GetIndices();
    // Guards the reads of i + 1 and i + 2 below. A failed ASSERT leaves this helper but not the
    // test that called it.
    ASSERT_EQ(r->GetIndexCount() % 3, 0u);
    for (uint32_t i = 0; i < r->GetIndexCount(); i += 3) {
        const Vector3 p0 = element<Vector3>(r, kPosition, indices[i]);
        const Vector3 p1 = element<Vector3>(r, kPosition, indices[i + 1]);
        const Vector3 p2 = element<Vector3>(r, kPosition, indices[i + 2]);
        const Vector3 n = element<Vector3>(r, kNormal, indices[i]);
        // For p0 (-1, -1, 0), p1 (1, 1, 0), p2 (1, -1, 0) the edges are (2, 2, 0) and (2, 0, 0),
        // their cross product is (0, 0, -4), and with the normal (0, 0, 1) the result is -4:
        // clockwise. The strict comparison also rejects a triangle without area, whose product is
        // 0.
        EXPECT_LT(dot(cross(subtract(p1, p0), subtract(p2, p0)), n), 0.0f) << "triangle " << i / 3;
    }
}

// The placement the node animator makes of a transform key: the stored rotations inverted.
Transform placement(Transform t) {
    // t is the caller's copy, so the key itself stays as stored. Position, scale and sign pass
    // through unchanged.
    t.rotation = t.rotation.inverse();
    t.stretchRotation = t.stretchRotation.inverse();
    return t;
}

// The returned reference is to one static value that the next call overwrites, so callers copy it
// into a Transform of their own. The cast is unchecked: the index must belong to a transform
// track. An index past the end throws from at().
const Transform& transformKey(const Scene& scene, uint32_t track, float time) {
    static Transform value;
    value = static_cast<TransformTrack*>(scene.tracks.at(track).get())->evaluate(time, false);
    return value;
}

// The loader's key times: running float sums of 0.1.
float keyTime(int index) {
    float t = 0.0f;
    // The additions are repeated on purpose, because index * 0.1f can round differently. Ten
    // additions give 1.0000001 and not 1, and a time that differs from the key's own would be
    // evaluated between two keys.
    for (int i = 0; i < index; ++i)
        t += 0.1f;
    return t;
}

// Googletest builds a new fixture for each test, so folder, host and summary are not shared
// between tests.
struct ConverterTest : ::testing::Test {
    // Converts `input` (a file of the folder) into out/scene.f3d and loads it the way the
    // player does, with the output folder as the asset folder.
    std::unique_ptr<Scene> convertAndLoad(const std::string& input) {
        // The conversion has to come first, since load reads the file it writes. The host is kept
        // in a member because its device was handed to the scene: the test's local scene is
        // destroyed before the fixture and so before the host. A second call in the same test
        // would replace the host under a scene that is still alive.
        summary = SceneConverter::convert(folder.file(input), folder.file("out/scene.f3d"));
        host = std::make_unique<TestHost>(folder.file("out/"));
        auto scene = std::make_unique<Scene>();
        scene->load(host->getDevice(), host.get(), folder.file("out/scene.f3d").c_str());
        return scene;
    }
    // Looks for a part of a warning, so tests need not fix its full wording or its place in the
    // list. The search is case-sensitive.
    bool warned(const std::string& part) const {
        for (const std::string& w : summary.warnings)
            if (w.find(part) != std::string::npos)
                return true;
        return false;
    }

    // Declared before the host, so it is destroyed after it and the folder object outlives the
    // host that was given its path.
    TempFolder folder;
    std::unique_ptr<TestHost> host;
    ConvertSummary summary;
};

// A textured quad in the z = 0 plane facing +z, counter-clockwise as glTF wants.
int addQuad(GltfBuilder& g, int material) {
    // The mesh has positions and texture coordinates but no normals or tangents, so the ones the
    // tests read back are generated on the way.
    const int position = g.floats({-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0}, "VEC3");
    const int uv = g.floats({0, 1, 1, 1, 1, 0, 0, 0}, "VEC2"); // glTF: v = 0 at the top
    // Both triangles share the diagonal from 0 to 2, so four vertices serve six indices.
    const int indices = g.indices({0, 1, 2, 0, 2, 3});
    // The result is the mesh's index, which the tests put into a node's "mesh" entry.
    return GltfBuilder::add(
        g.meshes, "{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(position) +
                      ",\"TEXCOORD_0\":" + std::to_string(uv) +
                      "},\"indices\":" + std::to_string(indices) +
                      ",\"material\":" + std::to_string(material) + "}]}");
}

TEST_F(ConverterTest, GltfSceneRoundTripsThroughTheLoader) {
    GltfBuilder g;
    // A 3 x 4 picture: red top half, blue bottom half.
    RgbaImage picture{3, 4, {}};
    // Pixels 0 to 5 are the two upper rows of three, 6 to 11 the two lower ones. The width of 3 is
    // no power of two, which forces the resampling checked below, while the height of 4 can stay.
    for (int i = 0; i < 12; ++i)
        picture.rgba.insert(picture.rgba.end(),
                            {uint8_t(i < 6 ? 255 : 0), 0, uint8_t(i < 6 ? 0 : 255), 255});
    g.images.push_back("{\"uri\":\"" + GltfBuilder::dataUri("image/png", encodePng(picture)) +
                       "\"}");
    g.textures.push_back("{\"source\":0}");
    // One picture serves as base colour, normal and emissive texture, to show which uses share a
    // converted file and which get their own.
    g.materials.push_back(
        "{\"name\":\"Panel\",\"pbrMetallicRoughness\":{\"baseColorFactor\":[1,0.5,0,1],"
        "\"baseColorTexture\":{\"index\":0},\"roughnessFactor\":0.5},\"alphaMode\":\"MASK\","
        "\"doubleSided\":true,\"emissiveFactor\":[0.2,0.2,0.2],"
        "\"normalTexture\":{\"index\":0},\"emissiveTexture\":{\"index\":0}}");
    const int quad = addQuad(g, 0);
    // glTF orders quaternions x, y, z, w, so this one is a turn of 90 degrees about z.
    g.nodes.push_back("{\"name\":\"Quad\",\"mesh\":" + std::to_string(quad) +
                      ",\"translation\":[1,2,3],\"rotation\":[0,0,0.7071068,0.7071068],"
                      "\"scale\":[2,2,2]}");
    g.cameras.push_back("{\"type\":\"perspective\",\"perspective\":{\"yfov\":0.8,"
                        "\"aspectRatio\":1.5,\"znear\":0.1,\"zfar\":100}}");
    g.nodes.push_back("{\"name\":\"Cam\",\"camera\":0,\"translation\":[0,0,5],"
                      "\"rotation\":[0,0.7071068,0,0.7071068]}");
    g.lights.push_back("{\"type\":\"point\",\"color\":[1,0.5,0.25],\"intensity\":2,"
                       "\"range\":7}");
    // An empty spot light takes glTF's defaults, white at intensity 1. The point light's brightest
    // channel is 1 * 2 = 2, and dividing both lights by that 2 gives (1, 0.5, 0.25) here and (0.5,
    // 0.5, 0.5) for the spot.
    g.lights.push_back("{\"type\":\"spot\",\"spot\":{}}");
    g.nodes.push_back("{\"name\":\"Lamp\",\"translation\":[0,2,1],"
                      "\"extensions\":{\"KHR_lights_punctual\":{\"light\":0}}}");
    g.nodes.push_back("{\"name\":\"Spot\",\"extensions\":{\"KHR_lights_punctual\":{\"light\":1}}}");
    g.nodes.push_back("{\"name\":\"Target\",\"translation\":[3,0,0]}");
    const int times = g.floats({0, 1, 2}, "SCALAR");
    const int moves = g.floats({0, 0, 5, 2, 0, 5, 4, 0, 5}, "VEC3");
    // Nodes are addressed by the order they were pushed in: Quad is 0 and Cam is 1, the target
    // here. A node inserted before Cam would shift the animation to another one. Without a named
    // interpolation glTF blends linearly, so x grows by 2 a second.
    g.animations.push_back("{\"channels\":[{\"sampler\":0,\"target\":{\"node\":1,\"path\":"
                           "\"translation\"}}],\"samplers\":[{\"input\":" +
                           std::to_string(times) + ",\"output\":" + std::to_string(moves) + "}]}");
    writeText(folder.file("scene.gltf"), g.json());

    auto scene = convertAndLoad("scene.gltf");
    EXPECT_EQ(summary.meshes, 1u);
    EXPECT_EQ(summary.subMeshes, 1u);
    EXPECT_EQ(summary.materials, 1u);
    EXPECT_EQ(summary.objects, 1u);
    EXPECT_EQ(summary.lights, 2u);
    EXPECT_EQ(summary.cameras, 1u);
    // Target is the one node without a mesh, camera or light, and such a node becomes a marker.
    EXPECT_EQ(summary.markers, 1u);
    EXPECT_EQ(summary.textures, 2u); // the picture filtered as colour and as normals
    EXPECT_EQ(summary.tracks, 9u);   // object 1, lights 2 x 3, camera 2
    EXPECT_TRUE(warned("\"Spot\" is a spot light: approximated by a point light"))
        << describeSummary(summary);
    EXPECT_TRUE(warned("resampled from 3 x 4 to 4 x 4"));

    // Geometry: four vertices, two clockwise triangles, the box of the quad.
    ASSERT_EQ(scene->meshes.size(), 1u);
    ASSERT_EQ(scene->meshes[0].subMeshes.size(), 1u);
    const SubMesh& quadMesh = scene->meshes[0].subMeshes[0];
    const Renderable* r = quadMesh.renderable.get();
    // The corners shared by the two triangles must stay shared: splitting them would give six
    // vertices.
    ASSERT_EQ(r->vertexBuffers.GetVertexCount(), 4u);
    ASSERT_EQ(r->GetIndexCount(), 6u);
    EXPECT_VEC3(quadMesh.boxMin, -1, -1, 0);
    EXPECT_VEC3(quadMesh.boxMax, 1, 1, 0);
    expectClockwise(quadMesh);
    // After the loader's negation the coordinates are glTF's, origin at the picture's top left;
    // the tangent follows u and the bitangent the picture's upward direction (+y here).
    for (uint32_t k = 0; k < 4; ++k) {
        // The expected coordinates are derived from each vertex's position, so the check holds
        // whatever order the conversion leaves the vertices in.
        const Vector3 p = element<Vector3>(r, kPosition, k);
        const Float2 uv = element<Float2>(r, kTexCoord, k);
        EXPECT_NEAR(uv.u, p.x > 0 ? 1.0f : 0.0f, kEps) << k;
        EXPECT_NEAR(uv.v, p.y > 0 ? 0.0f : 1.0f, kEps) << k;
        EXPECT_VEC3(element<Vector3>(r, kNormal, k), 0, 0, 1);
        const Float4 t = element<Float4>(r, kTangent, k);
        // The extra parentheses are needed: the preprocessor does not treat braces as grouping and
        // would split the initialiser at its commas into more macro arguments.
        EXPECT_VEC3((Vector3{t.x, t.y, t.z}), 1, 0, 0);
        // With w = 1 the bitangent is cross(normal, tangent) = (0, 0, 1) x (1, 0, 0) = (0, 1, 0),
        // the upward direction. As a plain sign it is compared exactly.
        EXPECT_EQ(t.w, 1.0f);
    }

    // Material and its texture, a power-of-two TGA beside the scene.
    ASSERT_EQ(scene->materials.size(), 1u);
    const SceneMaterial& m = scene->materials[0];
    // The sRGB curve leaves 0 and 1 where they are, so red and blue are unchanged. For green it
    // gives 1.055 * 0.5^(1/2.4) - 0.055 = 0.7354, which times 255 is 187.5, rounded to 188.
    EXPECT_FLOAT_EQ(m.diffuseColor[0], 1.0f);
    // glTF's factors are linear: 0.5 is shown as 188 of 255.
    EXPECT_FLOAT_EQ(m.diffuseColor[1], 188.0f / 255.0f);
    EXPECT_FLOAT_EQ(m.diffuseColor[2], 0.0f);
    // assimp computes (1 - roughness)^2 * 1000, here 0.25 * 1000.
    EXPECT_FLOAT_EQ(m.shininess, 250.0f); // glTF roughness 0.5 as assimp's shininess
    EXPECT_TRUE(m.alphaTested);
    EXPECT_TRUE(m.doubleSided);
    EXPECT_TRUE(m.emissive);
    EXPECT_FALSE(m.additive);
    EXPECT_FALSE(m.wireframe);
    EXPECT_EQ(m.diffuseMap, "scene_texture0.tga");
    // Two colour uses of the picture share one file. The normal map is filtered differently and
    // therefore must have another name.
    EXPECT_EQ(m.emissiveMap, m.diffuseMap);
    EXPECT_FALSE(m.normalMap.empty());
    EXPECT_NE(m.normalMap, m.diffuseMap);
    EXPECT_TRUE(m.specularMap.empty());
    // Names are relative to the asset folder, which need not be the scene's folder.
    ConvertSummary again;
    ConvertOptions fromParentOptions;
    fromParentOptions.assetFolder = folder.prefix();
    // The second run reports into its own summary, so the fixture's stays that of the loaded
    // scene. With the parent as asset folder the name gains the "out/" that the first run left
    // off.
    const SceneFileData fromParent = SceneConverter::build(
        folder.file("scene.gltf"), folder.file("out/scene.f3d"), fromParentOptions, again);
    const auto& properties = fromParent.materials.at(0).properties;
    EXPECT_NE(std::find(properties.begin(), properties.end(),
                        std::pair<std::string, std::string>("diffusemap", "out/" + m.diffuseMap)),
              properties.end());
    const RgbaImage tga = readImageFile(folder.file("out/" + m.diffuseMap));
    EXPECT_EQ(tga.width, 4u);
    EXPECT_EQ(tga.height, 4u);
    // pixel() packs alpha, red, green, blue from the top byte down, and row 0 is the top. Each row
    // has a single colour and the height did not change, so the corners keep their exact values.
    EXPECT_EQ(tga.pixel(0, 0), 0xFFFF0000u); // red stays on top
    EXPECT_EQ(tga.pixel(3, 3), 0xFF0000FFu);
    // Fetches the picture by the name in the material through the host's texture store, which
    // shows that the engine finds and reads the written file.
    TextureObject* texture = host->textures.get(m.diffuseMap, host->assetFolder, 0);
    ASSERT_EQ(texture->GetFrameCount(), 1u);
    EXPECT_EQ(texture->GetFirstFrame()->GetWidth(), 4);

    // The object's placement maps local (1, 0, 0) through scale 2, 90 degrees about z and
    // the translation.
    ASSERT_EQ(scene->objects.size(), 1u);
    const Transform object =
        placement(transformKey(*scene, scene->objects[0].transformTrackIndex, 0));
    // (1, 0, 0) is scaled to (2, 0, 0), turned to (0, 2, 0) and moved by (1, 2, 3) to (1, 4, 3).
    // Below, (0, 1, 0) goes through (0, 2, 0) and (-2, 0, 0) to (-1, 2, 3).
    EXPECT_VEC3(object.toWorldMatrix().transformPoint({1, 0, 0}), 1, 4, 3);
    EXPECT_VEC3(object.toWorldMatrix().transformPoint({0, 1, 0}), -1, 2, 3);

    // The camera: moving along x over two seconds at ten keys a second, turned 90 degrees
    // about y, so the loader's inverse of its rotation looks along -x with +y up.
    ASSERT_EQ(scene->cameras.size(), 1u);
    const SceneCamera& camera = scene->cameras[0];
    EXPECT_EQ(camera.name, "Cam");
    const auto* cameraTrack =
        static_cast<TransformTrack*>(scene->tracks.at(camera.transformTrackIndex).get());
    // Both ends get a key: 2 * 10 + 1.
    EXPECT_EQ(cameraTrack->getKeys().size(), 21u);
    // 1.5 lies between two keys of the source animation, where the position must be the blend x =
    // 3.
    for (float t : {0.0f, 1.0f, 1.5f}) {
        const Transform key = transformKey(*scene, camera.transformTrackIndex, t);
        EXPECT_VEC3(key.position, 2 * t, 0, 5);
        Quaternion q = key.rotation.inverse();
        // Unit length, so that rotate turns the axes without scaling them.
        q.normalise();
        EXPECT_VEC3(q.rotate({0, 0, -1}), -1, 0, 0);
        EXPECT_VEC3(q.rotate({0, 1, 0}), 0, 1, 0);
        EXPECT_VEC3(q.rotate({1, 0, 0}), 0, 0, -1);
    }
    const auto* fov = static_cast<FloatTrack*>(scene->tracks.at(camera.fovTrackIndex).get());
    EXPECT_NEAR(fov->evaluate(0, false), 0.8f, kEps);

    // The point light: position, colour (2, 1, 0.5) scaled to at most 1, radius from its range;
    // the spot light, half as bright, keeps its ratio to it.
    ASSERT_EQ(scene->lights.size(), 2u);
    const SceneLight& light = scene->lights[0];
    auto vec3At = [&](uint32_t track) {
        return static_cast<Vec3Track*>(scene->tracks.at(track).get())->evaluate(0, false);
    };
    EXPECT_VEC3(vec3At(light.positionTrackIndex), 0, 2, 1);
    EXPECT_VEC3(vec3At(light.colourTrackIndex), 1, 0.5f, 0.25f);
    EXPECT_VEC3(vec3At(scene->lights[1].colourTrackIndex), 0.5f, 0.5f, 0.5f);
    EXPECT_FLOAT_EQ(static_cast<FloatTrack*>(scene->tracks.at(light.radiusTrackIndex).get())
                        ->evaluate(0, false),
                    7.0f);

    ASSERT_EQ(scene->markers.size(), 1u);
    EXPECT_EQ(scene->markers[0].name, "Target");
    EXPECT_VEC3(scene->markers[0].transform.position, 3, 0, 0);
}

TEST_F(ConverterTest, AnimationIsSampledTenTimesASecondThroughTheHierarchy) {
    GltfBuilder g;
    g.materials.push_back("{\"name\":\"Plain\"}");
    const int quad = addQuad(g, 0);
    // "Arm" turns from 0 to 90 degrees about y in one second; "Hand" hangs one unit along
    // the arm's x and does not move by itself.
    g.nodes.push_back("{\"name\":\"Arm\",\"translation\":[0,0,-2],\"children\":[1]}");
    // The second node, index 1, which is the number in Arm's children. The animation's node 0 is
    // Arm.
    g.nodes.push_back("{\"name\":\"Hand\",\"mesh\":" + std::to_string(quad) +
                      ",\"translation\":[1,0,0]}");
    const int times = g.floats({0, 1}, "SCALAR");
    // Two quaternions in x, y, z, w order: no turn, then 90 degrees about y.
    const int turns = g.floats({0, 0, 0, 1, 0, 0.7071068f, 0, 0.7071068f}, "VEC4");
    g.animations.push_back("{\"channels\":[{\"sampler\":0,\"target\":{\"node\":0,\"path\":"
                           "\"rotation\"}}],\"samplers\":[{\"input\":" +
                           std::to_string(times) + ",\"output\":" + std::to_string(turns) + "}]}");
    // Binary glTF this time, with only "Arm" a root node.
    writeText(folder.file("arm.glb"), g.glb("[0]"));

    auto scene = convertAndLoad("arm.glb");
    ASSERT_EQ(scene->objects.size(), 1u);
    EXPECT_EQ(scene->markers.size(), 1u); // the arm itself
    const uint32_t track = scene->objects[0].transformTrackIndex;
    // The hand has no channel of its own, yet its track needs 1 * 10 + 1 keys because its parent's
    // turn moves it.
    EXPECT_EQ(static_cast<TransformTrack*>(scene->tracks.at(track).get())->getKeys().size(), 11u);
    struct Case {
        int key;
        Vector3 handAt;
        float angle; // about y, degrees
    };
    const float half = std::sqrt(0.5f);
    // A turn by a about y takes the hand's offset (1, 0, 0) to (cos a, 0, -sin a), and Arm adds
    // (0, 0, -2). At 45 degrees that is (0.7071, 0, -2.7071), at 90 degrees (0, 0, -3).
    const Case cases[] = {{0, {1, 0, -2}, 0}, {5, {half, 0, -2 - half}, 45}, {10, {0, 0, -3}, 90}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const Transform key = placement(transformKey(*scene, track, keyTime(c.key)));
        EXPECT_VEC3(key.position, c.handAt.x, c.handAt.y, c.handAt.z);
        const float radians = c.angle * 3.14159265f / 180.0f;
        // q and -q are the same rotation, so the signs are dropped. At 45 degrees y is sin(22.5
        // degrees) = 0.3827.
        EXPECT_NEAR(std::fabs(key.rotation.y), std::sin(radians / 2), kEps);
        EXPECT_NEAR(std::fabs(key.rotation.w), std::cos(radians / 2), kEps);
        // A point one unit further along the turned x axis tells the direction of the turn, which
        // the absolute values above cannot. At 90 degrees it is (0, 0, -4).
        EXPECT_VEC3(key.toWorldMatrix().transformPoint({1, 0, 0}), c.handAt.x + std::cos(radians),
                    0, c.handAt.z - std::sin(radians));
    }
}

TEST_F(ConverterTest, ObjMaterialsBecomeSubMeshesOfAMultiMaterial) {
    // A cube without normals: the +z and -z faces "red", the other four "blue", whose picture
    // is missing.
    writeText(folder.file("cube.mtl"), "newmtl red\nKd 1 0 0\nNs 50\n"
                                       "newmtl blue\nKd 0 0 1\nmap_Kd missing.png\n");
    writeText(folder.file("cube.obj"), "mtllib cube.mtl\n"
                                       "v -1 -1 -1\nv 1 -1 -1\nv 1 1 -1\nv -1 1 -1\n"
                                       "v -1 -1 1\nv 1 -1 1\nv 1 1 1\nv -1 1 1\n"
                                       "usemtl red\nf 5 6 7 8\nf 1 4 3 2\n"
                                       "usemtl blue\nf 1 2 6 5\nf 2 3 7 6\nf 3 4 8 7\nf 4 1 5 8\n");

    auto scene = convertAndLoad("cube.obj");
    ASSERT_EQ(scene->meshes.size(), 1u);
    const auto& subs = scene->meshes[0].subMeshes;
    ASSERT_EQ(subs.size(), 2u);
    // A picture that cannot be found costs a warning and not the conversion.
    EXPECT_TRUE(warned("\"missing.png\" not found")) << describeSummary(summary);

    const SceneObject& object = scene->objects.at(0);
    // The object refers to a multi-material entry, whose subEntries translate a sub-mesh's
    // materialId into the entry to use. That number indexes both materials and materialEntries.
    const MaterialEntry& multi = scene->materialEntries.at(object.materialIndex);
    ASSERT_EQ(multi.subCount, 2u);
    for (const SubMesh& sub : subs) {
        SCOPED_TRACE(sub.materialId);
        const uint32_t entry = multi.subEntries.at(sub.materialId);
        const SceneMaterial& m = scene->materials.at(entry);
        // The name decides which values to expect, so the order of the two sub-meshes does not
        // matter.
        const bool red = scene->materialEntries[entry].name == "red";
        // Each square face becomes two triangles, or six indices: two red faces give 12, four blue
        // ones 24.
        EXPECT_EQ(sub.renderable->GetIndexCount(), red ? 12u : 24u);
        EXPECT_FLOAT_EQ(m.diffuseColor[0], red ? 1.0f : 0.0f);
        EXPECT_FLOAT_EQ(m.diffuseColor[2], red ? 0.0f : 1.0f);
        // The missing picture leaves the colour alone, shown through a white picture (the
        // renderer multiplies the two); both materials share the one file.
        EXPECT_EQ(m.diffuseMap, "white.tga");
        if (red) {
            EXPECT_FLOAT_EQ(m.shininess, 50.0f);
        }
        // Both boxes are the whole cube: the two red faces lie at z = -1 and z = 1, and the four
        // blue ones run between them.
        EXPECT_VEC3(sub.boxMin, -1, -1, -1);
        EXPECT_VEC3(sub.boxMax, 1, 1, 1);
        expectClockwise(sub);
        const RgbaImage white = readImageFile(folder.file("out/white.tga"));
        EXPECT_EQ(white.width, 4u);
        EXPECT_EQ(white.pixel(1, 2), 0xFFFFFFFFu);
        // Generated normals keep the cube's edges: each points straight out of its face.
        const Renderable* r = sub.renderable.get();
        for (uint32_t k = 0; k < r->vertexBuffers.GetVertexCount(); ++k) {
            const Vector3 n = element<Vector3>(r, kNormal, k);
            const Vector3 p = element<Vector3>(r, kPosition, k);
            EXPECT_NEAR(dot(n, n), 1.0f, kEps);
            // For the corner (1, 1, 1) a face normal (0, 0, 1) gives 1. A normal smoothed over the
            // corner, (1, 1, 1) / sqrt(3), would give 1.73.
            EXPECT_NEAR(dot(n, p), 1.0f, kEps) << "normal of a face at distance 1";
            const Float4 t = element<Float4>(r, kTangent, k);
            // The cube has no texture coordinates for a tangent to follow, so just its right angle
            // to the normal is checked.
            EXPECT_NEAR(dot({t.x, t.y, t.z}, n), 0.0f, kEps);
        }
    }
}

// A Collada file with a camera turned 90 degrees about y, a point light with quadratic
// attenuation and one triangle.
TEST_F(ConverterTest, ColladaCameraLightAndTriangle) {
    writeText(folder.file("cam.dae"), R"(<?xml version="1.0" encoding="utf-8"?>
<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">
  <asset><unit name="meter" meter="1"/><up_axis>Y_UP</up_axis></asset>
  <library_cameras>
    <camera id="cam" name="cam"><optics><technique_common><perspective>
      <xfov>60</xfov><aspect_ratio>1.5</aspect_ratio><znear>0.1</znear><zfar>100</zfar>
    </perspective></technique_common></optics></camera>
  </library_cameras>
  <library_lights>
    <light id="lamp" name="lamp"><technique_common><point>
      <color>0.5 0.25 1</color><constant_attenuation>1</constant_attenuation>
      <linear_attenuation>0</linear_attenuation><quadratic_attenuation>0.01</quadratic_attenuation>
    </point></technique_common></light>
  </library_lights>
  <library_geometries>
    <geometry id="tri" name="tri"><mesh>
      <source id="tri-pos"><float_array id="tri-pos-array" count="9">0 0 0 1 0 0 0 1 0</float_array>
        <technique_common><accessor source="#tri-pos-array" count="3" stride="3">
          <param name="X" type="float"/><param name="Y" type="float"/><param name="Z" type="float"/>
        </accessor></technique_common></source>
      <vertices id="tri-vtx"><input semantic="POSITION" source="#tri-pos"/></vertices>
      <triangles count="1"><input semantic="VERTEX" source="#tri-vtx" offset="0"/><p>0 1 2</p></triangles>
    </mesh></geometry>
  </library_geometries>
  <library_visual_scenes>
    <visual_scene id="scene" name="scene">
      <node id="Camera" name="Camera"><translate>0 0 10</translate><rotate>0 1 0 90</rotate><instance_camera url="#cam"/></node>
      <node id="Lamp" name="Lamp"><translate>1 2 3</translate><instance_light url="#lamp"/></node>
      <node id="Tri" name="Tri"><instance_geometry url="#tri"/></node>
    </visual_scene>
  </library_visual_scenes>
  <scene><instance_visual_scene url="#scene"/></scene>
</COLLADA>
)");
    auto scene = convertAndLoad("cam.dae");
    ASSERT_EQ(scene->cameras.size(), 1u);
    const Transform camera = transformKey(*scene, scene->cameras[0].transformTrackIndex, 0);
    EXPECT_VEC3(camera.position, 0, 0, 10);
    Quaternion q = camera.rotation.inverse();
    q.normalise();
    EXPECT_VEC3(q.rotate({0, 0, -1}), -1, 0, 0);
    EXPECT_VEC3(q.rotate({0, 1, 0}), 0, 1, 0);
    // A horizontal field of view of 60 degrees at aspect 1.5, as the vertical angle.
    const float fov =
        static_cast<FloatTrack*>(scene->tracks.at(scene->cameras[0].fovTrackIndex).get())
            ->evaluate(0, false);
    // Half the horizontal angle is 30 degrees, with tangent 0.5774. Divided by 1.5 that is 0.3849,
    // and twice its arc tangent is 0.735 radians, about 42 degrees.
    EXPECT_NEAR(fov, 2 * std::atan(std::tan(3.14159265f / 6) / 1.5f), kEps);
    ASSERT_EQ(scene->lights.size(), 1u);
    const SceneLight& light = scene->lights[0];
    EXPECT_VEC3(static_cast<Vec3Track*>(scene->tracks.at(light.positionTrackIndex).get())
                    ->evaluate(0, false),
                1, 2, 3);
    // The brightest channel is already 1, so the colour is not scaled.
    EXPECT_VEC3(
        static_cast<Vec3Track*>(scene->tracks.at(light.colourTrackIndex).get())->evaluate(0, false),
        0.5f, 0.25f, 1);
    // 1 / (1 + 0.01 d^2) falls to 1/256 at d = sqrt(255 / 0.01) = 160, more than three times
    // the triangle's diagonal of sqrt(2): capped there.
    EXPECT_NEAR(static_cast<FloatTrack*>(scene->tracks.at(light.radiusTrackIndex).get())
                    ->evaluate(0, false),
                3 * std::sqrt(2.0f), 1e-4f);
    // The text stops after two decimals of 159.687, so the test does not depend on how many digits
    // are printed. The cap of about 4.24 comes from the triangle alone: the camera at z = 10 and
    // the lamp do not enlarge the diagonal.
    EXPECT_TRUE(warned("its radius of 159.68")) << describeSummary(summary);
    ASSERT_EQ(scene->meshes.size(), 1u);
    expectClockwise(scene->meshes[0].subMeshes.at(0));
}

TEST_F(ConverterTest, ThreeDsTriangle) {
    using test::bytesOf;
    using test::chunk3ds;
    // The vertex count as 16 bits, followed by x, y, z for each vertex.
    const std::string vertices =
        bytesOf<uint16_t>({3}) + bytesOf<float>({0, 0, 0, 2, 0, 0, 0, 2, 0});
    // One face: the count 1, the corners 0, 1, 2 and a closing flags word of 0.
    const std::string faces = bytesOf<uint16_t>({1, 0, 1, 2, 0});
    // Length 4 takes in the terminating zero, which ends the name inside the chunk. Without it the
    // reader would run on into the chunks that follow.
    const std::string object =
        std::string("tri", 4) +
        chunk3ds(0x4100, chunk3ds(0x4110, vertices) + chunk3ds(0x4120, faces));
    writeText(folder.file("tri.3ds"),
              chunk3ds(0x4D4D, chunk3ds(0x0002, bytesOf<uint32_t>({3})) +
                                   chunk3ds(0x3D3D, chunk3ds(0x4000, object))));
    auto scene = convertAndLoad("tri.3ds");
    ASSERT_EQ(scene->meshes.size(), 1u);
    const SubMesh& triangle = scene->meshes[0].subMeshes.at(0);
    EXPECT_EQ(triangle.renderable->GetIndexCount(), 3u);
    // The coordinates arrive as written, with axes neither swapped nor scaled.
    EXPECT_VEC3(triangle.boxMax, 2, 2, 0);
    expectClockwise(triangle);
}

TEST_F(ConverterTest, AsciiFbxQuad) {
    // A quad as an ASCII FBX 7.4 file, its model moved 5 along x.
    writeText(folder.file("quad.fbx"), R"(; FBX 7.4.0 project file
FBXHeaderExtension:  {
	FBXHeaderVersion: 1003
	FBXVersion: 7400
}
GlobalSettings:  {
	Version: 1000
	Properties70:  {
		P: "UpAxis", "int", "Integer", "",1
		P: "UpAxisSign", "int", "Integer", "",1
		P: "FrontAxis", "int", "Integer", "",2
		P: "FrontAxisSign", "int", "Integer", "",1
		P: "CoordAxis", "int", "Integer", "",0
		P: "CoordAxisSign", "int", "Integer", "",1
		P: "UnitScaleFactor", "double", "Number", "",1
	}
}
Objects:  {
	Geometry: 100, "Geometry::tri", "Mesh" {
		Vertices: *12 {
			a: 0,0,0,2,0,0,2,2,0,0,2,0
		}
		PolygonVertexIndex: *4 {
			a: 0,1,2,-4
		}
		GeometryVersion: 124
	}
	Model: 200, "Model::Quad", "Mesh" {
		Version: 232
		Properties70:  {
			P: "Lcl Translation", "Lcl Translation", "", "A",5,0,0
		}
	}
	Material: 300, "Material::paint", "" {
		Version: 102
		ShadingModel: "phong"
		Properties70:  {
			P: "DiffuseColor", "Color", "", "A",0,1,0
		}
	}
}
Connections:  {
	C: "OO",200,0
	C: "OO",100,200
	C: "OO",300,200
}
)");
    auto scene = convertAndLoad("quad.fbx");
    ASSERT_EQ(scene->meshes.size(), 1u);
    const SubMesh& quad = scene->meshes[0].subMeshes.at(0);
    // FBX marks a polygon's last corner by storing its bitwise complement: -4 is ~3, so the list
    // 0, 1, 2, -4 is one quad, which becomes two triangles.
    EXPECT_EQ(quad.renderable->GetIndexCount(), 6u);
    // The box is in the mesh's own space. The model's move by 5 is in the object's track, which
    // takes the corner (2, 2, 0) to (7, 2, 0) below.
    EXPECT_VEC3(quad.boxMax, 2, 2, 0);
    expectClockwise(quad);
    const Transform placed =
        placement(transformKey(*scene, scene->objects.at(0).transformTrackIndex, 0));
    EXPECT_VEC3(placed.toWorldMatrix().transformPoint({2, 2, 0}), 7, 2, 0);
}

TEST_F(ConverterTest, InputsThatCannotBeConvertedAreReported) {
    // A readable file that holds nothing but a directional light. It gets past the import and
    // fails later, with an error of its own.
    GltfBuilder lightsOnly;
    lightsOnly.lights.push_back("{\"type\":\"directional\"}");
    lightsOnly.nodes.push_back("{\"extensions\":{\"KHR_lights_punctual\":{\"light\":0}}}");
    writeText(folder.file("sun.gltf"), lightsOnly.json());
    writeText(folder.file("notes.xyz"), "these are not vertices\n");
    // Ends inside the nodes array, so the JSON cannot be parsed.
    writeText(folder.file("broken.gltf"), "{\"asset\":{\"version\":\"2.0\"},\"nodes\":[");
    const struct {
        const char* input;
        const char* error;
    } cases[] = {
        {"absent.gltf", "Cannot import"},
        {"notes.xyz", "Cannot import"},
        {"broken.gltf", "Cannot import"},
        {"sun.gltf", "Nothing to convert"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        try {
            SceneConverter::convert(folder.file(c.input), folder.file("out/x.f3d"));
            // Reached when convert returns normally, which would otherwise let the case pass
            // without a check.
            ADD_FAILURE() << "converted";
        } catch (const Exception& e) {
            EXPECT_EQ(e.module, "KAZ Tools (SceneConverter)");
            EXPECT_EQ(e.error, c.error);
            EXPECT_NE(e.description.find(c.input), std::string::npos) << e.description;
        }
    }
    // All cases share this output path, so one check shows that none of the failures left a scene
    // file behind.
    EXPECT_FALSE(std::filesystem::exists(folder.file("out/x.f3d")));
}

TEST(ImageToolsTest, PowerOfTwoSizesAndTheEnginesTgaReader) {
    // Nearest is meant by ratio, not by difference: the border between 256 and 512 is sqrt(256 *
    // 512) = 362.04, so 362 goes down and 363 goes up, although 363 is 107 above 256 and 149 below
    // 512. In the same way 3 goes to 4, as 4/3 is less than 3/2.
    const std::pair<uint32_t, uint32_t> sizes[] = {
        {1, 1}, {2, 2}, {3, 4}, {5, 4}, {6, 8}, {300, 256}, {363, 512}, {362, 256}, {5000, 4096}};
    for (const auto& [size, expected] : sizes)
        EXPECT_EQ(nearestPowerOfTwo(size), expected) << size;

    // All sixteen bytes differ, so a swapped channel or a flipped row shows up. The first pixel,
    // red 1, green 2, blue 3, alpha 4, must come back from the engine's reader as 0x04010203.
    RgbaImage image{2, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}};
    const std::vector<uint8_t> tga = encodeTga32(image);
    TextureObject::Image read;
    ASSERT_TRUE(TextureObject::DecodeTga(tga.data(), tga.size(), "t.tga", read));
    EXPECT_EQ(read.pixels, (std::vector<uint32_t>{0x04010203, 0x08050607, 0x0C090A0B, 0x100D0E0F}));
    EXPECT_EQ(decodeImage(tga, "t.tga").rgba, image.rgba);

    // 3 * 6 pixels of 4 bytes make the 72, each 90 or 0x5A. A picture of one value must keep it
    // through the filter up to the last corner, where weights that did not sum to 1 would show.
    const RgbaImage resized =
        resampleToPowerOfTwo(RgbaImage{3, 6, std::vector<uint8_t>(72, 90)}, true);
    EXPECT_EQ(resized.width, 4u);
    EXPECT_EQ(resized.height, 8u);
    EXPECT_EQ(resized.pixel(3, 7), 0x5A5A5A5Au);
}

} // namespace
} // namespace KAZ
