// What real files bring: scales the renderer cannot invert, lights other than point lights,
// cameras of every importer, textures from other machines, several animations.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sys/stat.h>

#include "GltfBuilder.h"
#include "anim/KeyframeTrack.h"
#include "core/Exception.h"
#include "scene/SceneTestSupport.h"
#include "tools/ImageTools.h"
#include "tools/SceneConverter.h"
#include "tools/ThreeDsCameras.h"
#include "tools/ThreeDsChunks.h"

namespace KAZ {
namespace {

using test::bytesOf;
using test::chunk3ds;
using test::GltfBuilder;
using test::TempFolder;
using test::TestHost;

void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

Vector3 sub(const Vector3& a, const Vector3& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
float dot3(const Vector3& a, const Vector3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

#define EXPECT_VEC3_NEAR(v, ex, ey, ez, tolerance)                                                 \
    do {                                                                                           \
        const Vector3 value_ = (v);                                                                \
        EXPECT_NEAR(value_.x, (ex), (tolerance));                                                  \
        EXPECT_NEAR(value_.y, (ey), (tolerance));                                                  \
        EXPECT_NEAR(value_.z, (ez), (tolerance));                                                  \
    } while (0)

struct ConverterContentTest : ::testing::Test {
    std::unique_ptr<Scene> convertAndLoad(const std::string& input,
                                          const ConvertOptions& options = {}) {
        try {
            summary =
                SceneConverter::convert(folder.file(input), folder.file("out/scene.f3d"), options);
        } catch (const Exception& e) {
            ADD_FAILURE() << e.error << ": " << e.description;
            throw;
        }
        host.reset(); // one recording device at a time
        host = std::make_unique<TestHost>(folder.file("out/"));
        auto scene = std::make_unique<Scene>();
        try {
            scene->load(host->getDevice(), host.get(), folder.file("out/scene.f3d").c_str());
        } catch (const Exception& e) {
            ADD_FAILURE() << e.error << ": " << e.description;
            throw;
        }
        return scene;
    }
    bool warned(const std::string& part) const {
        for (const std::string& w : summary.warnings)
            if (w.find(part) != std::string::npos)
                return true;
        return false;
    }
    std::string warnings() const { return describeSummary(summary) + joined(); }
    std::string joined() const {
        std::string all;
        for (const std::string& w : summary.warnings)
            all += w + "\n";
        return all;
    }

    TempFolder folder;
    std::unique_ptr<TestHost> host;
    ConvertSummary summary;
};

// The placement the node animator makes of a transform key: the stored rotations inverted.
Matrix4 placementAt(const Scene& scene, uint32_t track, float time) {
    Transform t = static_cast<TransformTrack*>(scene.tracks.at(track).get())->evaluate(time, false);
    t.rotation = t.rotation.inverse();
    t.stretchRotation = t.stretchRotation.inverse();
    return t.toWorldMatrix();
}

Vector3 vec3At(const Scene& scene, uint32_t track, float time = 0) {
    return static_cast<Vec3Track*>(scene.tracks.at(track).get())->evaluate(time, false);
}
float floatAt(const Scene& scene, uint32_t track) {
    return static_cast<FloatTrack*>(scene.tracks.at(track).get())->evaluate(0, false);
}

// Where a scene camera is and where it looks, as the player places it.
struct View {
    Vector3 eye, look, up;
};
View viewOf(const Scene& scene, const SceneCamera& camera) {
    const Transform t =
        static_cast<TransformTrack*>(scene.tracks.at(camera.transformTrackIndex).get())
            ->evaluate(0, false);
    Quaternion q = t.rotation.inverse();
    q.normalise();
    // The player looks against its frame's forward vector (the view matrix puts forward on +z,
    // the projection keeps -z).
    const Vector3 forward = q.rotate({0, 0, 1});
    return {t.position, {-forward.x, -forward.y, -forward.z}, q.rotate({0, 1, 0})};
}

const char* kColladaHead = R"(<?xml version="1.0" encoding="utf-8"?>
<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">
  <asset><unit name="meter" meter="1"/><up_axis>Y_UP</up_axis></asset>
  <library_lights>
    <light id="lamp" name="lamp"><technique_common><point>
      <color>1 1 1</color><constant_attenuation>1</constant_attenuation>
      <quadratic_attenuation>0.0001</quadratic_attenuation>
    </point></technique_common></light>
  </library_lights>
  <library_geometries>
    <geometry id="tri" name="tri"><mesh>
      <source id="tri-pos"><float_array id="tri-pos-array" count="9">0 0 0 100 0 0 0 100 0</float_array>
        <technique_common><accessor source="#tri-pos-array" count="3" stride="3">
          <param name="X" type="float"/><param name="Y" type="float"/><param name="Z" type="float"/>
        </accessor></technique_common></source>
      <vertices id="tri-vtx"><input semantic="POSITION" source="#tri-pos"/></vertices>
      <triangles count="1"><input semantic="VERTEX" source="#tri-vtx" offset="0"/><p>0 1 2</p></triangles>
    </mesh></geometry>
  </library_geometries>
)";

// A root node scaling by 0.01 (centimetres): the object placement's determinant, 1e-6, is far
// below what the renderer inverts. The stretch goes into the vertices; --scale and --fit scale
// the whole scene, lights and all.
TEST_F(ConverterContentTest, ScalesTheRendererCannotInvertAreBakedAndTheSceneCanBeScaled) {
    writeText(folder.file("cm.dae"), std::string(kColladaHead) + R"(
  <library_visual_scenes>
    <visual_scene id="scene" name="scene">
      <node id="Root" name="Root"><scale>0.01 0.01 0.01</scale>
        <node id="Tri" name="Tri"><translate>100 0 0</translate><instance_geometry url="#tri"/></node>
        <node id="Lamp" name="Lamp"><translate>0 0 300</translate><instance_light url="#lamp"/></node>
      </node>
    </visual_scene>
  </library_visual_scenes>
  <scene><instance_visual_scene url="#scene"/></scene>
</COLLADA>
)");
    struct Case {
        float scale, fit;
        float expectedScale; // of the file's own units in the scene
    };
    for (const Case c : {Case{1, 0, 0.01f}, Case{3, 0, 0.03f}, Case{0, 10, 0.1f}}) {
        ConvertOptions options;
        if (c.scale > 0)
            options.scale = c.scale;
        options.fitSize = c.fit;
        auto scene = convertAndLoad("cm.dae", options);
        SCOPED_TRACE(c.expectedScale);
        ASSERT_EQ(scene->objects.size(), 1u);
        const Matrix4 world = placementAt(*scene, scene->objects[0].transformTrackIndex, 0);
        const float det = world.determinant();
        EXPECT_GT(std::fabs(det), 0.01f) << "the renderer could not invert it";
        Matrix4 inverse = world;
        EXPECT_TRUE(inverse.invert());
        // The triangle's corner (100, 100, 0) of the file, moved by 100 along x, in the world.
        const SubMesh& sub = scene->meshes.at(0).subMeshes.at(0);
        const Vector3 corner = world.transformPoint({sub.boxMax.x, sub.boxMax.y, 0});
        EXPECT_VEC3_NEAR(corner, 200 * c.expectedScale, 100 * c.expectedScale, 0, 1e-4f);
        ASSERT_EQ(scene->lights.size(), 1u);
        EXPECT_VEC3_NEAR(vec3At(*scene, scene->lights[0].positionTrackIndex), 0, 0,
                         300 * c.expectedScale, 1e-4f);
        // One unit across is too small for the player's near plane; three and ten are not.
        EXPECT_EQ(warned("units across: the player's camera cannot come closer"),
                  c.expectedScale < 0.02f)
            << warnings();
    }
    ConvertOptions bad;
    bad.scale = -1;
    EXPECT_THROW(SceneConverter::convert(folder.file("cm.dae"), folder.file("out/x.f3d"), bad),
                 Exception);
}

// A glTF quad in the z = 0 plane, 4 x 2 units, centred on (1, 0, 0).
int addQuad(GltfBuilder& g, int material = -1) {
    const int position = g.floats({-1, -1, 0, 3, -1, 0, 3, 1, 0, -1, 1, 0}, "VEC3");
    const int indices = g.indices({0, 1, 2, 0, 2, 3});
    return GltfBuilder::add(
        g.meshes,
        "{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(position) +
            "},\"indices\":" + std::to_string(indices) +
            (material >= 0 ? ",\"material\":" + std::to_string(material) : std::string()) + "}]}");
}

// A directional light becomes a point light outside the scene that reaches all of it, shining
// from where the light came from; a file without lights or cameras gets a framing camera and a
// light at it when asked.
TEST_F(ConverterContentTest, DirectionalLightsAndAddedLightsAndCamerasLightTheWholeModel) {
    GltfBuilder g;
    const int quad = addQuad(g);
    g.nodes.push_back("{\"name\":\"Quad\",\"mesh\":" + std::to_string(quad) + "}");
    g.lights.push_back("{\"type\":\"directional\",\"color\":[1,1,1],\"intensity\":3}");
    // Pointing down -z (glTF's default) from the viewer's side.
    g.nodes.push_back("{\"name\":\"Sun\",\"extensions\":{\"KHR_lights_punctual\":{\"light\":0}}}");
    writeText(folder.file("sun.gltf"), g.json());
    auto scene = convertAndLoad("sun.gltf");
    ASSERT_EQ(scene->lights.size(), 1u) << warnings();
    EXPECT_TRUE(warned("\"Sun\" is a directional light: approximated")) << warnings();
    const Vector3 p = vec3At(*scene, scene->lights[0].positionTrackIndex);
    EXPECT_NEAR(p.x, 1, 1e-4f);
    EXPECT_NEAR(p.y, 0, 1e-4f);
    EXPECT_GT(p.z, 2.0f); // in front of the quad, where the light came from
    const float radius = floatAt(*scene, scene->lights[0].radiusTrackIndex);
    for (const Vector3 corner : {Vector3{-1, -1, 0}, Vector3{3, 1, 0}})
        EXPECT_LT(std::sqrt(dot3(sub(corner, p), sub(corner, p))), radius);
    EXPECT_VEC3_NEAR(vec3At(*scene, scene->lights[0].colourTrackIndex), 1, 1, 1, 1e-6f);

    GltfBuilder bare;
    bare.nodes.push_back("{\"name\":\"Quad\",\"mesh\":" + std::to_string(addQuad(bare)) + "}");
    writeText(folder.file("bare.gltf"), bare.json());
    ConvertOptions add;
    add.addCamera = add.addLight = true;
    scene = convertAndLoad("bare.gltf", add);
    ASSERT_EQ(scene->cameras.size(), 1u);
    ASSERT_EQ(scene->lights.size(), 1u);
    EXPECT_TRUE(warned("added \"Camera\", framing the whole model")) << warnings();
    const View view = viewOf(*scene, scene->cameras[0]);
    const float fov = floatAt(*scene, scene->cameras[0].fovTrackIndex);
    const float tanY = std::tan(fov / 2), tanX = tanY * 1.333f;
    Vector3 right = {view.look.y * view.up.z - view.look.z * view.up.y,
                     view.look.z * view.up.x - view.look.x * view.up.z,
                     view.look.x * view.up.y - view.look.y * view.up.x};
    for (const Vector3 corner :
         {Vector3{-1, -1, 0}, Vector3{3, -1, 0}, Vector3{3, 1, 0}, Vector3{-1, 1, 0}}) {
        const Vector3 d = sub(corner, view.eye);
        const float depth = dot3(d, view.look);
        EXPECT_GT(depth, 1.0f);
        EXPECT_LE(std::fabs(dot3(d, right)), depth * tanX);
        EXPECT_LE(std::fabs(dot3(d, view.up)), depth * tanY);
    }
    // The light sits at the camera and reaches the far corner.
    EXPECT_VEC3_NEAR(vec3At(*scene, scene->lights[0].positionTrackIndex), view.eye.x, view.eye.y,
                     view.eye.z, 1e-4f);
    EXPECT_GT(floatAt(*scene, scene->lights[0].radiusTrackIndex),
              std::sqrt(dot3(sub({-1, -1, 0}, view.eye), sub({-1, -1, 0}, view.eye))));
}

const char* kAseTriangle = R"(*3DSMAX_ASCIIEXPORT	200
*SCENE {
	*SCENE_FIRSTFRAME 0
	*SCENE_LASTFRAME 100
	*SCENE_FRAMESPEED 30
	*SCENE_TICKSPERFRAME 160
}
*GEOMOBJECT {
	*NODE_NAME "Tri"
	*NODE_TM {
		*NODE_NAME "Tri"
		*TM_ROW0 1 0 0
		*TM_ROW1 0 1 0
		*TM_ROW2 0 0 1
		*TM_ROW3 0 0 0
	}
	*MESH {
		*TIMEVALUE 0
		*MESH_NUMVERTEX 3
		*MESH_NUMFACES 1
		*MESH_VERTEX_LIST {
			*MESH_VERTEX 0 0 0 0
			*MESH_VERTEX 1 1 0 0
			*MESH_VERTEX 2 0 1 0
		}
		*MESH_FACE_LIST {
			*MESH_FACE 0: A: 0 B: 1 C: 2 AB: 1 BC: 1 CA: 1 *MESH_SMOOTHING 1 *MESH_MTLID 0
		}
	}
}
)";

// Every importer's cameras where they were and looking where they looked: the position, the
// view direction and up in the engine's world (+Y up; 3DS and ASE files are +Z up and turned).
TEST_F(ConverterContentTest, CamerasOfEveryImporterLookWhereTheyLooked) {
    struct Case {
        const char* file;
        std::string text;
        Vector3 eye, look, up;
    };
    GltfBuilder mirrored;
    mirrored.nodes.push_back("{\"name\":\"Quad\",\"mesh\":" + std::to_string(addQuad(mirrored)) +
                             "}");
    mirrored.cameras.push_back("{\"type\":\"perspective\",\"perspective\":{\"yfov\":0.8,"
                               "\"znear\":1,\"zfar\":10000}}");
    // A camera 5 in front of the quad under a parent mirrored along x: it still looks at it.
    mirrored.nodes.push_back("{\"name\":\"Mirror\",\"scale\":[-1,1,1],\"children\":[2]}");
    mirrored.nodes.push_back("{\"name\":\"Cam\",\"camera\":0,\"translation\":[2,0,5]}");
    const std::string mirroredText = mirrored.glb("[0,1]");

    const std::string triangle =
        std::string("tri", 4) +
        chunk3ds(0x4100, chunk3ds(0x4110, bytesOf<uint16_t>({3}) +
                                              bytesOf<float>({0, 0, 0, 2, 0, 0, 0, 2, 0})) +
                             chunk3ds(0x4120, bytesOf<uint16_t>({1, 0, 1, 2, 0})));
    // Camera at (10, 0, 3) of the file looking at its target (0, 0, 3), lens 50 mm.
    const std::string camera3ds =
        std::string("cam", 4) + chunk3ds(0x4700, bytesOf<float>({10, 0, 3, 0, 0, 3, 0, 50}));
    const std::string threeDs = chunk3ds(
        0x4D4D, chunk3ds(0x0002, bytesOf<uint32_t>({3})) +
                    chunk3ds(0x3D3D, chunk3ds(0x4000, triangle) + chunk3ds(0x4000, camera3ds)));

    // An ASE camera at (10, 0, 0) whose local -Z points to -x: it looks at the origin.
    const std::string ase = std::string(kAseTriangle) + R"(*CAMERAOBJECT {
	*NODE_NAME "Cam"
	*CAMERA_TYPE Free
	*NODE_TM {
		*NODE_NAME "Cam"
		*TM_ROW0 0 0 -1
		*TM_ROW1 0 1 0
		*TM_ROW2 1 0 0
		*TM_ROW3 10 0 0
	}
	*CAMERA_SETTINGS {
		*TIMEVALUE 0
		*CAMERA_NEAR 1
		*CAMERA_FAR 10000
		*CAMERA_FOV 0.7854
	}
}
)";
    // An ASE target camera at (0, -10, 0) of the file, its -Z along the file's +Y, aiming at a
    // target at (10, 0, 0): it looks at the target, half-way between.
    const std::string aseTarget = std::string(kAseTriangle) + R"(*CAMERAOBJECT {
	*NODE_NAME "Cam"
	*CAMERA_TYPE Target
	*NODE_TM {
		*NODE_NAME "Cam"
		*TM_ROW0 1 0 0
		*TM_ROW1 0 0 1
		*TM_ROW2 0 -1 0
		*TM_ROW3 0 -10 0
	}
	*NODE_TM {
		*NODE_NAME "Cam.Target"
		*TM_ROW0 1 0 0
		*TM_ROW1 0 1 0
		*TM_ROW2 0 0 1
		*TM_ROW3 10 0 0
	}
	*CAMERA_SETTINGS {
		*TIMEVALUE 0
		*CAMERA_NEAR 1
		*CAMERA_FAR 10000
		*CAMERA_FOV 0.7854
	}
}
)";
    const float half = std::sqrt(0.5f);
    const Case cases[] = {
        {"mirrored.glb", mirroredText, {-2, 0, 5}, {0, 0, -1}, {0, 1, 0}},
        {"cam.3ds", threeDs, {10, 3, 0}, {-1, 0, 0}, {0, 1, 0}},
        {"cam.ase", ase, {10, 0, 0}, {-1, 0, 0}, {0, 0, -1}},
        {"target.ase", aseTarget, {0, 0, 10}, {half, 0, -half}, {0, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        writeText(folder.file(c.file), c.text);
        auto scene = convertAndLoad(c.file);
        ASSERT_EQ(scene->cameras.size(), 1u);
        const View view = viewOf(*scene, scene->cameras[0]);
        EXPECT_VEC3_NEAR(view.eye, c.eye.x, c.eye.y, c.eye.z, 1e-4f);
        EXPECT_VEC3_NEAR(view.look, c.look.x, c.look.y, c.look.z, 1e-4f);
        EXPECT_VEC3_NEAR(view.up, c.up.x, c.up.y, c.up.z, 1e-4f);
    }
    // Planes the player does not keep are named.
    writeText(folder.file("near.glb"), mirroredText);
    GltfBuilder close;
    close.nodes.push_back("{\"name\":\"Quad\",\"mesh\":" + std::to_string(addQuad(close)) + "}");
    close.cameras.push_back("{\"type\":\"perspective\",\"perspective\":{\"yfov\":0.8,"
                            "\"znear\":0.1,\"zfar\":100}}");
    close.nodes.push_back("{\"name\":\"Cam\",\"camera\":0,\"translation\":[0,0,5]}");
    writeText(folder.file("close.gltf"), close.json());
    convertAndLoad("close.gltf");
    EXPECT_TRUE(warned("camera \"Cam\": its near and far planes (0.1, 100) are dropped"))
        << warnings();
}

// The camera chunks and the key frames of their targets and rolls, as 3DS files hold them
// (assimp loses both for a camera with key frames). Lengths running past the file end the reading.
TEST_F(ConverterContentTest, ThreeDsCameraTargetsAndTheirKeyFrames) {
    const std::string camera =
        std::string("cam", 4) + chunk3ds(0x4700, bytesOf<float>({10, 0, 3, 0, 0, 3, 0, 50}));
    // Two keys: frame 0 at (0, 0, 3), frame 20 (with a tension value, flag bit 0) at (0, 8, 3).
    const std::string track = bytesOf<uint16_t>({0, 0, 0, 0, 0}) + bytesOf<uint32_t>({2}) +
                              bytesOf<uint32_t>({0}) + bytesOf<uint16_t>({0}) +
                              bytesOf<float>({0, 0, 3}) + bytesOf<uint32_t>({20}) +
                              bytesOf<uint16_t>({1}) + bytesOf<float>({0.5f, 0, 8, 3});
    const std::string target =
        chunk3ds(0xB010, std::string("cam", 4) + bytesOf<uint16_t>({0, 0, 0})) +
        chunk3ds(0xB020, track);
    // The camera's roll: 0 degrees at frame 0, 90 at frame 20.
    const std::string rollTrack = bytesOf<uint16_t>({0, 0, 0, 0, 0}) + bytesOf<uint32_t>({2}) +
                                  bytesOf<uint32_t>({0}) + bytesOf<uint16_t>({0}) +
                                  bytesOf<float>({0}) + bytesOf<uint32_t>({20}) +
                                  bytesOf<uint16_t>({0}) + bytesOf<float>({90});
    const std::string cameraNode =
        chunk3ds(0xB010, std::string("cam", 4) + bytesOf<uint16_t>({0, 0, 0})) +
        chunk3ds(0xB024, rollTrack);
    const std::string file = chunk3ds(
        0x4D4D, chunk3ds(0x3D3D, chunk3ds(0x4000, camera)) +
                    chunk3ds(0xB000, chunk3ds(0xB003, cameraNode) + chunk3ds(0xB004, target)));
    writeText(folder.file("keys.3ds"), file);
    const auto cameras = readThreeDsCameras(folder.file("keys.3ds"));
    ASSERT_EQ(cameras.count("cam"), 1u);
    const ThreeDsCamera& cam = cameras.at("cam");
    EXPECT_VEC3_NEAR(cam.position, 10, 0, 3, 0);
    ASSERT_EQ(cam.targetKeys.size(), 2u);
    EXPECT_VEC3_NEAR(cam.targetAt(-1), 0, 0, 3, 0);
    EXPECT_VEC3_NEAR(cam.targetAt(5), 0, 2, 3, 1e-5f);
    EXPECT_VEC3_NEAR(cam.targetAt(40), 0, 8, 3, 0);
    EXPECT_FLOAT_EQ(cam.rollAt(10), 45.0f);
    // Cut anywhere, the file gives what it holds whole and nothing else.
    for (size_t size = 0; size < file.size(); ++size) {
        writeText(folder.file("cut.3ds"), file.substr(0, size));
        const auto cut = readThreeDsCameras(folder.file("cut.3ds"));
        EXPECT_LE(cut.size(), 1u);
    }
}

// A bottom-left TGA (the usual kind) with an identification field, 2 x 2: red on top.
std::vector<uint8_t> bottomLeftTga() {
    std::vector<uint8_t> out(18, 0);
    out[0] = 3; // identification field length
    out[2] = 2;
    out[12] = 2;
    out[14] = 2;
    out[16] = 24;
    out.insert(out.end(), {'i', 'd', '!'});
    // Bottom row first (blue), then the top row (red); BGR.
    for (int i = 0; i < 2; ++i)
        out.insert(out.end(), {255, 0, 0});
    for (int i = 0; i < 2; ++i)
        out.insert(out.end(), {0, 0, 255});
    return out;
}

// Textures: found by file name beside the model or in the texture folders whatever machine's
// path the file names, and in any letter case; pictures of other programs read the right way up;
// the model's own pictures never replaced; an emissive colour glows in its colour.
TEST_F(ConverterContentTest, TexturesAreFoundReadUprightAndNeverReplaced) {
    folder.write("wood.tga", bottomLeftTga());
    std::filesystem::create_directories(folder.file("lib"));
    folder.write("lib/stone.tga", bottomLeftTga());
    std::filesystem::create_directories(folder.file("maps"));
    folder.write("maps/moss.tga", bottomLeftTga());
    const std::vector<uint8_t> original = readFileBytes(folder.file("wood.tga"));
    writeText(folder.file("box.mtl"), "newmtl Wood\nKd 1 1 1\nmap_Kd D:\\\\models\\\\wood.tga\n"
                                      "newmtl Stone\nKd 1 1 1\nmap_Kd C:/art/stone.tga\n"
                                      "newmtl Lamp\nKd 0 0 0\nKe 1 0.5 0\n"
                                      "newmtl Moss\nKd 1 1 1\nmap_Kd \\maps\\MOSS.TGA\n");
    writeText(folder.file("box.obj"), "mtllib box.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\n"
                                      "usemtl Wood\nf 1 2 3\nusemtl Stone\nf 2 4 3\n"
                                      "usemtl Lamp\nf 1 2 4\nusemtl Moss\nf 1 3 4\n");
    ConvertOptions options;
    options.textureFolders = {folder.file("lib")};
    // Converted into the model's own folder, where wood.tga already lies.
    summary = SceneConverter::convert(folder.file("box.obj"), folder.file("box.f3d"), options);
    EXPECT_EQ(readFileBytes(folder.file("wood.tga")), original) << "the source was replaced";
    host.reset();
    host = std::make_unique<TestHost>(folder.prefix());
    Scene scene;
    scene.load(host->getDevice(), host.get(), folder.file("box.f3d").c_str());
    std::map<std::string, const SceneMaterial*> byMap;
    for (const SceneMaterial& m : scene.materials)
        byMap[m.diffuseMap] = &m;
    ASSERT_TRUE(byMap.count("wood_2.tga")) << warnings();
    ASSERT_TRUE(byMap.count("stone.tga")) << warnings();
    // A path from the model's folder written with a leading separator, in other letters' case.
    EXPECT_TRUE(byMap.count("moss.tga")) << warnings();
    for (const char* name : {"wood_2.tga", "stone.tga"}) {
        const RgbaImage picture = readImageFile(folder.file(name));
        EXPECT_EQ(picture.pixel(0, 0), 0xFFFF0000u) << name << ": red stays on top";
        EXPECT_EQ(picture.pixel(1, 1), 0xFF0000FFu) << name;
    }
    // The emissive colour as a picture of that colour, and the flag.
    bool glows = false;
    for (const SceneMaterial& m : scene.materials) {
        if (!m.emissive)
            continue;
        glows = true;
        const RgbaImage glow = readImageFile(folder.file(m.emissiveMap));
        EXPECT_EQ(glow.pixel(0, 0), 0xFFFF8000u);
    }
    EXPECT_TRUE(glows);
    // Converting again reuses the pictures it wrote (same bytes) instead of adding copies.
    const ConvertSummary first = summary;
    summary = SceneConverter::convert(folder.file("box.obj"), folder.file("box.f3d"), options);
    EXPECT_FALSE(std::filesystem::exists(folder.file("wood_3.tga")));
    EXPECT_EQ(summary.textures, first.textures);
}

// A downloaded model is content from strangers: its texture names reach only files inside its
// own folder and the --textures folders. An absolute path, ".." out of a folder, a link leading
// out and a FIFO (which would block the converter) read nothing; links that stay inside work.
// The pictures are written as new files: a dangling link beside the output is a name in use,
// never a way to write elsewhere.
TEST_F(ConverterContentTest, TexturesAreReadOnlyFromInsideTheModelsAndTextureFolders) {
    for (const char* dir : {"model/maps", "lib/sub", "secret", "out"})
        std::filesystem::create_directories(folder.file(dir));
    for (const char* file : {"secret/abs.tga", "secret/up.tga", "secret/linked.tga",
                             "secret/lib-up.tga", "model/maps/inside.tga", "lib/sub/deep.tga"})
        folder.write(file, bottomLeftTga());
    std::filesystem::create_symlink(folder.file("secret/linked.tga"), folder.file("model/out.tga"));
    std::filesystem::create_symlink("maps/inside.tga", folder.file("model/alias.tga"));
    ASSERT_EQ(::mkfifo(folder.file("model/fifo.tga").c_str(), 0644), 0);
    std::filesystem::create_symlink(folder.file("elsewhere.tga"), folder.file("out/inside.tga"));
    struct Case {
        const char* material;
        std::string map;
        bool read;
    };
    const Case cases[] = {
        {"Absolute", folder.file("secret/abs.tga"), false},
        {"Up", "../secret/up.tga", false},
        {"LinkOut", "out.tga", false},
        {"Fifo", "fifo.tga", false},
        {"LibUp", "sub/../../secret/lib-up.tga", false},
        {"Inside", "maps/inside.tga", true},
        {"Alias", "alias.tga", true},
        {"Deep", "sub/deep.tga", true},
    };
    std::string mtl, obj = "mtllib box.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\n";
    for (const Case& c : cases) {
        mtl += std::string("newmtl ") + c.material + "\nKd 1 1 1\nmap_Kd " + c.map + "\n";
        obj += std::string("usemtl ") + c.material + "\nf 1 2 3\n";
    }
    writeText(folder.file("model/box.mtl"), mtl);
    writeText(folder.file("model/box.obj"), obj);
    ConvertOptions options;
    options.textureFolders = {folder.file("lib")};
    std::unique_ptr<Scene> scene = convertAndLoad("model/box.obj", options);
    std::map<std::string, std::string> maps;
    for (size_t i = 0; i < scene->materials.size(); ++i)
        maps[scene->materialEntries.at(i).name] = scene->materials[i].diffuseMap;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.material);
        ASSERT_TRUE(maps.count(c.material)) << warnings();
        // A texture not read leaves the colour, drawn through the plain white picture.
        EXPECT_EQ(maps[c.material] != "white.tga", c.read) << maps[c.material] << warnings();
        if (!c.read) {
            EXPECT_TRUE(warned(c.map)) << warnings();
        }
    }
    for (const char* outside : {"../secret/up.tga", "out.tga", "sub/../../secret/lib-up.tga"})
        EXPECT_TRUE(warned("\"" + std::string(outside) + "\" is outside the model's folder"))
            << warnings();
    EXPECT_TRUE(warned("\"fifo.tga\" cannot be read (a FIFO")) << warnings();
    EXPECT_EQ(maps["Inside"], "inside_2.tga");
    EXPECT_FALSE(std::filesystem::exists(folder.file("elsewhere.tga")));
}

// What the engine cannot show is named: vertex colours, a texture on a second coordinate set,
// see-through materials.
TEST_F(ConverterContentTest, WhatIsDroppedIsWarnedOf) {
    struct Case {
        const char* file;
        std::string text;
        const char* warning;
    };
    GltfBuilder second;
    second.images.push_back("{\"uri\":\"" +
                            GltfBuilder::dataUri("image/png", encodePng({1, 1, {9, 9, 9, 255}})) +
                            "\"}");
    second.textures.push_back("{\"source\":0}");
    second.materials.push_back("{\"name\":\"Decal\",\"pbrMetallicRoughness\":{"
                               "\"baseColorTexture\":{\"index\":0,\"texCoord\":1}}}");
    const int position = second.floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3");
    const int uv = second.floats({0, 0, 1, 0, 0, 1}, "VEC2");
    second.meshes.push_back("{\"primitives\":[{\"attributes\":{\"POSITION\":" +
                            std::to_string(position) + ",\"TEXCOORD_0\":" + std::to_string(uv) +
                            ",\"TEXCOORD_1\":" + std::to_string(uv) + "},\"material\":0}]}");
    second.nodes.push_back("{\"mesh\":0}");
    const Case cases[] = {
        {"colours.obj", "v 0 0 0 1 0 0\nv 1 0 0 0 1 0\nv 0 1 0 0 0 1\nf 1 2 3\n",
         "has vertex colours: the engine draws none, dropped"},
        {"second.gltf", second.json(), "uses texture coordinate set 1"},
    };
    for (const Case& c : cases) {
        writeText(folder.file(c.file), c.text);
        convertAndLoad(c.file);
        EXPECT_TRUE(warned(c.warning)) << c.file << "\n" << warnings();
    }
    writeText(folder.file("glass.mtl"), "newmtl Glass\nKd 1 1 1\nd 0.4\n");
    writeText(folder.file("glass.obj"), "mtllib glass.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\n"
                                        "usemtl Glass\nf 1 2 3\n");
    convertAndLoad("glass.obj");
    EXPECT_TRUE(warned("material \"Glass\" is blended (see-through): the engine draws it opaque"))
        << warnings();
}

// Two animations, each moving its own object: both move, together from time 0, unless one is
// chosen by name.
TEST_F(ConverterContentTest, AllAnimationsPlayTogetherOrOneIsChosen) {
    GltfBuilder g;
    const int quad = addQuad(g);
    g.nodes.push_back("{\"name\":\"A\",\"mesh\":" + std::to_string(quad) + "}");
    g.nodes.push_back("{\"name\":\"B\",\"mesh\":" + std::to_string(quad) + "}");
    const int times = g.floats({0, 1}, "SCALAR");
    const int moveA = g.floats({0, 0, 0, 4, 0, 0}, "VEC3");
    const int moveB = g.floats({0, 0, 0, 0, 6, 0}, "VEC3");
    for (const auto& [name, node, output] : {std::tuple{"Walk", 0, moveA}, {"Jump", 1, moveB}})
        g.animations.push_back(
            std::string("{\"name\":\"") + name +
            "\",\"channels\":[{\"sampler\":0,\"target\":{\"node\":" + std::to_string(node) +
            ",\"path\":\"translation\"}}],\"samplers\":[{\"input\":" + std::to_string(times) +
            ",\"output\":" + std::to_string(output) + "}]}");
    writeText(folder.file("two.gltf"), g.json());
    auto positionAtOne = [&](const Scene& scene, size_t object) {
        return placementAt(scene, scene.objects.at(object).transformTrackIndex, 1.0f)
            .transformPoint({0, 0, 0});
    };
    auto scene = convertAndLoad("two.gltf");
    EXPECT_VEC3_NEAR(positionAtOne(*scene, 0), 4, 0, 0, 1e-3f);
    EXPECT_VEC3_NEAR(positionAtOne(*scene, 1), 0, 6, 0, 1e-3f);
    ConvertOptions jump;
    jump.animation = "Jump";
    scene = convertAndLoad("two.gltf", jump);
    EXPECT_VEC3_NEAR(positionAtOne(*scene, 0), 0, 0, 0, 1e-3f);
    EXPECT_VEC3_NEAR(positionAtOne(*scene, 1), 0, 6, 0, 1e-3f);
    // Nodes of one name cannot be told apart by the animation, which names its node: the
    // conversion says so.
    GltfBuilder twins;
    const int twinQuad = addQuad(twins);
    twins.nodes.push_back("{\"name\":\"Arm\",\"mesh\":" + std::to_string(twinQuad) + "}");
    twins.nodes.push_back("{\"name\":\"Arm\",\"mesh\":" + std::to_string(twinQuad) + "}");
    const int twinTimes = twins.floats({0, 1}, "SCALAR");
    const int twinMove = twins.floats({0, 0, 0, 4, 0, 0}, "VEC3");
    twins.animations.push_back("{\"channels\":[{\"sampler\":0,\"target\":{\"node\":1,"
                               "\"path\":\"translation\"}}],\"samplers\":[{\"input\":" +
                               std::to_string(twinTimes) +
                               ",\"output\":" + std::to_string(twinMove) + "}]}");
    writeText(folder.file("twins.gltf"), twins.json());
    convertAndLoad("twins.gltf");
    EXPECT_TRUE(warned("several nodes are named \"Arm\"")) << warnings();

    jump.animation = "Fly";
    try {
        SceneConverter::convert(folder.file("two.gltf"), folder.file("out/fly.f3d"), jump);
        ADD_FAILURE() << "converted with an animation the file does not have";
    } catch (const Exception& e) {
        EXPECT_NE(e.description.find("it has \"Walk\", \"Jump\""), std::string::npos)
            << e.description;
    }
}

} // namespace
} // namespace KAZ
