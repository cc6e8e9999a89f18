// kazdemo --view: models of each format family, converted and played with their camera and
// light (or the ones the viewer adds), show a lit picture; and the player's warning about a
// camera a scene file does not have.

#include "RunProgram.h"
#include "scene/SceneTestSupport.h"
#include "tools/GltfBuilder.h"
#include "tools/SceneFileWriter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <stb_image.h>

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

std::string chunk(uint16_t id, const std::string& body) {
    std::string out(6, '\0');
    const uint32_t length = static_cast<uint32_t>(body.size() + 6);
    std::memcpy(&out[0], &id, 2);
    std::memcpy(&out[2], &length, 4);
    return out + body;
}
template <class T> std::string bytesOf(std::initializer_list<T> values) {
    return std::string(reinterpret_cast<const char*>(std::data(values)), values.size() * sizeof(T));
}

// A grey 8 x 8 square facing +z in glTF, with a camera 6 in front and a point light between.
std::string gltfModel() {
    test::GltfBuilder g;
    const int position = g.floats({-4, -4, 0, 4, -4, 0, 4, 4, 0, -4, 4, 0}, "VEC3");
    const int indices = g.indices({0, 1, 2, 0, 2, 3});
    g.materials.push_back("{\"pbrMetallicRoughness\":{\"baseColorFactor\":[0.6,0.6,0.6,1]}}");
    g.meshes.push_back(
        "{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(position) +
        "},\"indices\":" + std::to_string(indices) + ",\"material\":0}]}");
    g.nodes.push_back("{\"name\":\"Square\",\"mesh\":0}");
    g.cameras.push_back("{\"type\":\"perspective\",\"perspective\":{\"yfov\":1.0,"
                        "\"znear\":1,\"zfar\":1000}}");
    g.nodes.push_back("{\"name\":\"Cam\",\"camera\":0,\"translation\":[0,0,6]}");
    g.lights.push_back("{\"type\":\"point\",\"color\":[1,0.9,0.8],\"intensity\":5,\"range\":20}");
    g.nodes.push_back("{\"name\":\"Lamp\",\"translation\":[1,1,3],"
                      "\"extensions\":{\"KHR_lights_punctual\":{\"light\":0}}}");
    return g.json();
}

const char* kCollada = R"(<?xml version="1.0" encoding="utf-8"?>
<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">
  <asset><unit name="meter" meter="1"/><up_axis>Y_UP</up_axis></asset>
  <library_cameras><camera id="cam"><optics><technique_common><perspective>
    <yfov>60</yfov><aspect_ratio>1.333</aspect_ratio><znear>1</znear><zfar>1000</zfar>
  </perspective></technique_common></optics></camera></library_cameras>
  <library_lights><light id="lamp"><technique_common><point><color>1 1 1</color>
    <constant_attenuation>1</constant_attenuation><quadratic_attenuation>0.01</quadratic_attenuation>
  </point></technique_common></light></library_lights>
  <library_effects><effect id="grey-fx"><profile_COMMON><technique sid="t"><lambert>
    <diffuse><color>0.6 0.6 0.6 1</color></diffuse></lambert></technique></profile_COMMON></effect>
  </library_effects>
  <library_materials><material id="grey"><instance_effect url="#grey-fx"/></material></library_materials>
  <library_geometries><geometry id="sq"><mesh>
    <source id="sq-pos"><float_array id="sq-arr" count="12">-4 -4 0 4 -4 0 4 4 0 -4 4 0</float_array>
      <technique_common><accessor source="#sq-arr" count="4" stride="3">
        <param name="X" type="float"/><param name="Y" type="float"/><param name="Z" type="float"/>
      </accessor></technique_common></source>
    <vertices id="sq-vtx"><input semantic="POSITION" source="#sq-pos"/></vertices>
    <triangles count="2" material="m"><input semantic="VERTEX" source="#sq-vtx" offset="0"/><p>0 1 2 0 2 3</p></triangles>
  </mesh></geometry></library_geometries>
  <library_visual_scenes><visual_scene id="scene">
    <node id="Cam" name="Cam"><translate>0 0 6</translate><instance_camera url="#cam"/></node>
    <node id="Lamp" name="Lamp"><translate>-1 1 3</translate><instance_light url="#lamp"/></node>
    <node id="Square" name="Square"><instance_geometry url="#sq"><bind_material><technique_common>
      <instance_material symbol="m" target="#grey"/></technique_common></bind_material></instance_geometry></node>
  </visual_scene></library_visual_scenes>
  <scene><instance_visual_scene url="#scene"/></scene>
</COLLADA>
)";

// A box on a floor, without camera or light: the viewer frames it and lights it.
const char* kObj = "v -1 0 -1\nv 1 0 -1\nv 1 2 -1\nv -1 2 -1\nv -1 0 1\nv 1 0 1\nv 1 2 1\n"
                   "v -1 2 1\nv -4 0 -4\nv 4 0 -4\nv 4 0 4\nv -4 0 4\n"
                   "f 5 6 7 8\nf 2 1 4 3\nf 1 5 8 4\nf 6 2 3 7\nf 4 8 7 3\nf 1 2 6 5\n"
                   "f 12 11 10 9\n";

// A 3DS floor (its files are +Z up) with a camera looking down at it, and no light.
std::string threeDsModel() {
    const std::string floor =
        std::string("floor", 6) +
        chunk(0x4100, chunk(0x4110, bytesOf<uint16_t>({4}) +
                                        bytesOf<float>({-4, -4, 0, 4, -4, 0, 4, 4, 0, -4, 4, 0})) +
                          chunk(0x4120, bytesOf<uint16_t>({2, 0, 1, 2, 0, 0, 2, 3, 0})));
    const std::string camera =
        std::string("cam", 4) + chunk(0x4700, bytesOf<float>({0, -7, 5, 0, 0, 0, 0, 35}));
    return chunk(0x4D4D, chunk(0x0002, bytesOf<uint32_t>({3})) +
                             chunk(0x3D3D, chunk(0x4000, floor) + chunk(0x4000, camera)));
}

class ModelViewerTest : public ::testing::Test {
protected:
    test::ProgramRun kazdemo(const std::vector<std::string>& arguments) {
        return test::runProgram(KAZ_DEMO_EXECUTABLE, arguments, test::headless(), folder);
    }
    void write(const std::string& name, const std::string& text) {
        folder.write(name, std::vector<uint8_t>(text.begin(), text.end()));
    }
    test::TempFolder folder;
};

TEST_F(ModelViewerTest, EachFormatFamilyShowsALitPicture) {
    struct Model {
        const char* file;
        std::string text;
    };
    const Model models[] = {
        {"square.gltf", gltfModel()},
        {"square.dae", kCollada},
        {"box.obj", kObj},
        {"floor.3ds", threeDsModel()},
    };
    for (const Model& model : models) {
        SCOPED_TRACE(model.file);
        write(model.file, model.text);
        const std::string frames = folder.file(std::string(model.file) + "-frames/");
        const test::ProgramRun run = kazdemo({"--view", folder.file(model.file), "--capture",
                                              frames, "--fps", "1", "--size", "200x150"});
        ASSERT_EQ(run.status, 0) << run.err;
        // A still model plays 4 seconds.
        EXPECT_TRUE(std::filesystem::exists(frames + "frame_000003.png")) << run.err;
        EXPECT_FALSE(std::filesystem::exists(frames + "frame_000004.png"));
        const FrameLook look = lookAt(frames + "frame_000000.png");
        EXPECT_GT(look.lit, 0.1) << "black, " << run.err;
        EXPECT_LT(look.white, 0.2) << "washed out";
    }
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
