#pragma once

// Small model files for the kazdemo --view tests, one or more per format family: plain ones
// (their own camera and light show them well) and the kinds real files get wrong (a dark
// material without light, a lamp far away, a camera looking past the model, a camera inside a
// centimetre model scaled 100 times, an animation without camera).

#include "tools/GltfBuilder.h"
#include "tools/ThreeDsChunks.h"

#include <cstdint>
#include <string>

namespace KAZ::test {

// A grey 8 x 8 square facing +z in glTF, with a camera 6 in front and a point light between.
// `cameraTurned`: the camera is turned 90 degrees about +y, looking past the square.
// `animated`: no camera or light, and the square turns about +y over 2 seconds.
inline std::string gltfSquare(bool cameraTurned = false, bool animated = false) {
    GltfBuilder g;
    const int position = g.floats({-4, -4, 0, 4, -4, 0, 4, 4, 0, -4, 4, 0}, "VEC3");
    const int indices = g.indices({0, 1, 2, 0, 2, 3});
    g.materials.push_back("{\"pbrMetallicRoughness\":{\"baseColorFactor\":[0.6,0.6,0.6,1]},"
                          "\"doubleSided\":true}");
    g.meshes.push_back(
        "{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(position) +
        "},\"indices\":" + std::to_string(indices) + ",\"material\":0}]}");
    g.nodes.push_back("{\"name\":\"Square\",\"mesh\":0}");
    if (animated) {
        const int times = g.floats({0, 1, 2}, "SCALAR");
        const int turns = g.floats({0, 0, 0, 1, 0, 0.7071068f, 0, 0.7071068f, 0, 0, 0, 1}, "VEC4");
        g.animations.push_back("{\"channels\":[{\"sampler\":0,\"target\":{\"node\":0,\"path\":"
                               "\"rotation\"}}],\"samplers\":[{\"input\":" +
                               std::to_string(times) + ",\"output\":" + std::to_string(turns) +
                               "}]}");
        return g.json();
    }
    g.cameras.push_back("{\"type\":\"perspective\",\"perspective\":{\"yfov\":1.0,"
                        "\"znear\":1,\"zfar\":1000}}");
    g.nodes.push_back(std::string("{\"name\":\"Cam\",\"camera\":0,\"translation\":[0,0,6]") +
                      (cameraTurned ? ",\"rotation\":[0,0.7071068,0,0.7071068]}" : "}"));
    g.lights.push_back("{\"type\":\"point\",\"color\":[1,0.9,0.8],\"intensity\":5,\"range\":20}");
    g.nodes.push_back("{\"name\":\"Lamp\",\"translation\":[1,1,3],"
                      "\"extensions\":{\"KHR_lights_punctual\":{\"light\":0}}}");
    return g.json();
}

// A Collada cube of side 8 (faces outward) with a camera at `camera` looking down -z, and a
// point light.
struct ColladaSetup {
    const char* camera = "0 1 16";
    const char* lamp = "-3 4 9";
    const char* quadratic = "0.002";
    const char* unit = "1";       // metres per unit
    const char* modelScale = "1"; // the cube's node scale
    const char* diffuse = "0.6";
};

inline std::string colladaCube(const ColladaSetup& s = {}) {
    // Four corners per face, counter-clockwise seen from outside.
    const char* positions = "4 -4 -4 4 4 -4 4 4 4 4 -4 4 "     // +x
                            "-4 -4 -4 -4 -4 4 -4 4 4 -4 4 -4 " // -x
                            "-4 4 -4 -4 4 4 4 4 4 4 4 -4 "     // +y
                            "-4 -4 -4 4 -4 -4 4 -4 4 -4 -4 4 " // -y
                            "-4 -4 4 4 -4 4 4 4 4 -4 4 4 "     // +z
                            "-4 -4 -4 -4 4 -4 4 4 -4 4 -4 -4"; // -z
    const char* normals = "1 0 0 -1 0 0 0 1 0 0 -1 0 0 0 1 0 0 -1";
    std::string indices;
    for (int face = 0; face < 6; ++face)
        for (int corner : {0, 1, 2, 0, 2, 3})
            indices += std::to_string(face * 4 + corner) + " " + std::to_string(face) + " ";
    return std::string(R"(<?xml version="1.0" encoding="utf-8"?>
<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">
  <asset><unit name="u" meter=")") +
           s.unit + R"("/><up_axis>Y_UP</up_axis></asset>
  <library_cameras><camera id="cam"><optics><technique_common><perspective>
    <yfov>60</yfov><aspect_ratio>1.333</aspect_ratio><znear>1</znear><zfar>1000</zfar>
  </perspective></technique_common></optics></camera></library_cameras>
  <library_lights><light id="lamp"><technique_common><point><color>1 1 1</color>
    <constant_attenuation>1</constant_attenuation><quadratic_attenuation>)" +
           s.quadratic + R"(</quadratic_attenuation>
  </point></technique_common></light></library_lights>
  <library_effects><effect id="fx"><profile_COMMON><technique sid="t"><lambert>
    <diffuse><color>)" +
           s.diffuse + " " + s.diffuse + " " + s.diffuse +
           R"( 1</color></diffuse></lambert></technique></profile_COMMON></effect>
  </library_effects>
  <library_materials><material id="m"><instance_effect url="#fx"/></material></library_materials>
  <library_geometries><geometry id="cube"><mesh>
    <source id="p"><float_array id="pa" count="72">)" +
           positions + R"(</float_array>
      <technique_common><accessor source="#pa" count="24" stride="3">
        <param name="X" type="float"/><param name="Y" type="float"/><param name="Z" type="float"/>
      </accessor></technique_common></source>
    <source id="n"><float_array id="na" count="18">)" +
           normals + R"(</float_array>
      <technique_common><accessor source="#na" count="6" stride="3">
        <param name="X" type="float"/><param name="Y" type="float"/><param name="Z" type="float"/>
      </accessor></technique_common></source>
    <vertices id="v"><input semantic="POSITION" source="#p"/></vertices>
    <triangles count="12" material="mm"><input semantic="VERTEX" source="#v" offset="0"/>
      <input semantic="NORMAL" source="#n" offset="1"/><p>)" +
           indices + R"(</p></triangles>
  </mesh></geometry></library_geometries>
  <library_visual_scenes><visual_scene id="scene">
    <node id="Cam" name="Cam"><translate>)" +
           s.camera + R"(</translate><instance_camera url="#cam"/></node>
    <node id="Lamp" name="Lamp"><translate>)" +
           s.lamp + R"(</translate><instance_light url="#lamp"/></node>
    <node id="Cube" name="Cube"><scale>)" +
           s.modelScale + " " + s.modelScale + " " + s.modelScale +
           R"(</scale><instance_geometry url="#cube"><bind_material><technique_common>
      <instance_material symbol="mm" target="#m"/></technique_common></bind_material></instance_geometry></node>
  </visual_scene></library_visual_scenes>
  <scene><instance_visual_scene url="#scene"/></scene>
</COLLADA>
)";
}

// A box on a floor, without camera or light; `material` names a material of box.mtl.
inline std::string objBox(const std::string& material = "") {
    return (material.empty() ? std::string() : "mtllib box.mtl\nusemtl " + material + "\n") +
           "v -1 0 -1\nv 1 0 -1\nv 1 2 -1\nv -1 2 -1\nv -1 0 1\nv 1 0 1\nv 1 2 1\n"
           "v -1 2 1\nv -4 0 -4\nv 4 0 -4\nv 4 0 4\nv -4 0 4\n"
           "f 5 6 7 8\nf 2 1 4 3\nf 1 5 8 4\nf 6 2 3 7\nf 4 8 7 3\nf 1 2 6 5\n"
           "f 12 11 10 9\n";
}
inline const char* kObjMaterials = "newmtl dark\nKd 0.08 0.08 0.08\nKs 0 0 0\n";

// A 3DS floor (its files are +Z up) with a camera looking down at it, and no light.
inline std::string threeDsFloor() {
    const std::string floor =
        std::string("floor", 6) +
        chunk3ds(0x4100,
                 chunk3ds(0x4110, bytesOf<uint16_t>({4}) +
                                      bytesOf<float>({-4, -4, 0, 4, -4, 0, 4, 4, 0, -4, 4, 0})) +
                     chunk3ds(0x4120, bytesOf<uint16_t>({2, 0, 1, 2, 0, 0, 2, 3, 0})));
    const std::string camera =
        std::string("cam", 4) + chunk3ds(0x4700, bytesOf<float>({0, -7, 5, 0, 0, 0, 0, 35}));
    return chunk3ds(0x4D4D,
                    chunk3ds(0x0002, bytesOf<uint32_t>({3})) +
                        chunk3ds(0x3D3D, chunk3ds(0x4000, floor) + chunk3ds(0x4000, camera)));
}

// A flat grid of `side` x `side` quads in OBJ: a model that takes the converter a while.
inline std::string objGrid(int side) {
    std::string out;
    out.reserve(size_t(side + 1) * size_t(side + 1) * 24 + size_t(side) * size_t(side) * 32);
    for (int y = 0; y <= side; ++y)
        for (int x = 0; x <= side; ++x)
            out += "v " + std::to_string(x) + " " + std::to_string(y) + " 0\n";
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const int a = y * (side + 1) + x + 1;
            out += "f " + std::to_string(a) + " " + std::to_string(a + 1) + " " +
                   std::to_string(a + side + 2) + " " + std::to_string(a + side + 1) + "\n";
        }
    return out;
}

} // namespace KAZ::test
