// A scene file laid out byte by byte here, not through tools/SceneFileWriter, so a reader and a
// writer that drifted together from the file format would still be caught.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "SceneTestSupport.h"
#include "anim/KeyframeTrack.h"

namespace KAZ {
namespace {

using test::TempFolder;
using test::TestHost;

// Little-endian values appended in file order.
struct FileBytes {
    std::vector<uint8_t> bytes;

    // Shifting takes the lowest byte first whatever the byte order of the machine, so 160 becomes
    // A0 00 00 00. Returning the object lets a record be written as one chain.
    FileBytes& u32(uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(uint8_t(v >> (8 * i)));
        return *this;
    }
    FileBytes& i32(int32_t v) { return u32(uint32_t(v)); }
    // Copies the bit pattern instead of converting the value, so the float reaches the file
    // exactly.
    FileBytes& f32(std::initializer_list<float> values) {
        for (float v : values) {
            uint32_t bits;
            std::memcpy(&bits, &v, 4);
            u32(bits);
        }
        return *this;
    }
    // A string is its byte length followed by its characters, with no terminator: "brick" takes 4
    // + 5 bytes.
    FileBytes& text(const std::string& s) {
        u32(uint32_t(s.size()));
        bytes.insert(bytes.end(), s.begin(), s.end());
        return *this;
    }
    // Without a length in front, for the magic and for bytes that belong to no record.
    FileBytes& raw(const std::string& s) {
        bytes.insert(bytes.end(), s.begin(), s.end());
        return *this;
    }
};

// Lists the fields in the order of a transform key in the file, so a loaded key can be compared
// with the very numbers written for it. A new field in the key has to be added here at the same
// place.
std::vector<float> fieldsOf(const Transform& t) {
    return {t.position.x,        t.position.y,        t.position.z,
            t.rotation.x,        t.rotation.y,        t.rotation.z,
            t.rotation.w,        t.stretchRotation.x, t.stretchRotation.y,
            t.stretchRotation.z, t.stretchRotation.w, t.scale.x,
            t.scale.y,           t.scale.z,           t.sign};
}

TEST(SceneFileBytes, EverySectionIsReadFromItsDocumentedLayout) {
    FileBytes f;
    f.raw("F3DF").u32(160);
    // One mesh of one triangle for sub-material 4.
    f.i32(1).i32(1).u32(4).u32(3).u32(3);
    // Each vertex is 12 floats, 48 bytes: position, normal, texture coordinates (two) and tangent
    // (four).
    f.f32({0, 0, 0, 0, 0, 1, 0.25f, 0.75f, 1, 0, 0, 1});
    f.f32({2, -1, 0, 0, 0, 1, 1, 0.5f, 1, 0, 0, 1});
    f.f32({0, 3, -2, 0, 0, 1, 0, 0, 1, 0, 0, -1});
    f.u32(0).u32(1).u32(2);
    // A standard material with three properties.
    f.i32(1).u32(0).text("brick").i32(3);
    f.text("diffusecolor").text("255 51 0");
    f.text("shininess").text("12.5");
    f.text("doublesided").text("true");
    // One object, one camera, one light.
    f.i32(1).u32(0).u32(0).u32(0);
    // The transform track index is signed, unlike the field-of-view index after it, because a
    // camera may have no transform track.
    f.i32(1).text("Camera01").i32(0).u32(1);
    // Position and colour share vector track 2, and the radius uses float track 1, so these
    // indices also run over the tracks of all kinds together.
    f.i32(1).u32(2).u32(2).u32(1);
    // A marker: quoted name, position, rotation (x, y, z, w), one property with a quoted value.
    f.i32(1).text("\"Dummy01\"").f32({1, 2, 3}).f32({0, 0.6f, 0, 0.8f});
    f.i32(1).text("note").text("\"a b\"");
    // Tracks: transforms (two keys of 15 floats), a float and a vector.
    f.i32(3);
    // A track starts with its kind (0 float, 1 vector, 2 transform) and its key count. Key times
    // are not stored.
    f.u32(2).i32(2);
    f.f32({1, 2, 3, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1, 1});
    f.f32({4, 5, 6, 0, 0.6f, 0, 0.8f, 0.6f, 0, 0, 0.8f, 2, 3, 4, -1});
    f.u32(0).i32(1).f32({0.9f});
    f.u32(1).i32(1).f32({7, 8, 9});
    // Reading ends once the counted tracks are used up, so whatever follows must not cause an
    // error.
    f.raw("trailing bytes are ignored");

    TempFolder folder;
    TestHost host(folder.prefix());
    folder.write("bytes.scn", f.bytes);
    Scene scene;
    scene.load(host.getDevice(), &host, folder.file("bytes.scn").c_str());

    ASSERT_EQ(scene.meshes.size(), 1u);
    ASSERT_EQ(scene.meshes[0].subMeshes.size(), 1u);
    const SubMesh& sub = scene.meshes[0].subMeshes[0];
    EXPECT_EQ(sub.materialId, 4u);
    // Taken per axis over the three positions (0, 0, 0), (2, -1, 0) and (0, 3, -2).
    EXPECT_EQ((std::vector<float>{sub.boxMin.x, sub.boxMin.y, sub.boxMin.z, sub.boxMax.x,
                                  sub.boxMax.y, sub.boxMax.z}),
              (std::vector<float>{0, -1, -2, 2, 3, 0}));

    ASSERT_EQ(scene.materialEntries.size(), 1u);
    const MaterialEntry& entry = scene.materialEntries[0];
    EXPECT_EQ(entry.subCount, 0u);
    EXPECT_EQ(entry.name, "brick");
    EXPECT_EQ(entry.properties,
              (std::map<std::string, std::string>{
                  {"diffusecolor", "255 51 0"}, {"shininess", "12.5"}, {"doublesided", "true"}}));
    ASSERT_EQ(scene.materials.size(), 1u);
    const SceneMaterial& material = scene.materials[0];
    EXPECT_FLOAT_EQ(material.diffuseColor[0], 1.0f);
    // Colour parts are divided by 255: 51 / 255 = 0.2.
    EXPECT_FLOAT_EQ(material.diffuseColor[1], 0.2f);
    EXPECT_FLOAT_EQ(material.diffuseColor[2], 0.0f);
    EXPECT_EQ(material.shininess, 12.5f);
    EXPECT_EQ(material.doubleSided, 1);
    EXPECT_NE(material.lightingEffect, nullptr);

    ASSERT_EQ(scene.objects.size(), 1u);
    EXPECT_EQ(scene.objects[0].transformTrackIndex, 0u);
    ASSERT_EQ(scene.cameras.size(), 1u);
    EXPECT_EQ(scene.cameras[0].name, "Camera01");
    EXPECT_EQ(scene.cameras[0].transformTrackIndex, 0);
    EXPECT_EQ(scene.cameras[0].fovTrackIndex, 1u);
    ASSERT_EQ(scene.lights.size(), 1u);
    EXPECT_EQ(scene.lights[0].positionTrackIndex, 2u);
    EXPECT_EQ(scene.lights[0].colourTrackIndex, 2u);
    EXPECT_EQ(scene.lights[0].radiusTrackIndex, 1u);

    ASSERT_EQ(scene.markers.size(), 1u);
    const SceneMarker& marker = scene.markers[0];
    // The quotes written around the name are dropped on loading.
    EXPECT_EQ(marker.name, "Dummy01");
    // Position and rotation from the file; stretch rotation, scale and sign at their defaults.
    EXPECT_EQ(fieldsOf(marker.transform),
              (std::vector<float>{1, 2, 3, 0, 0.6f, 0, 0.8f, 0, 0, 0, 1, 1, 1, 1, 1}));
    EXPECT_EQ(marker.properties, (std::map<std::string, std::string>{{"note", "a b"}}));

    ASSERT_EQ(scene.tracks.size(), 3u);
    ASSERT_EQ(scene.transformTracks.size(), 1u);
    // The scene's track list owns the tracks, and the per-kind lists hold plain pointers to the
    // same objects. A per-kind list is therefore valid only as long as the owning list.
    EXPECT_EQ(scene.tracks[0].get(), scene.transformTracks[0]);
    const auto& keys = scene.transformTracks[0]->getKeys();
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].time, 0.0f);
    // The time follows from the key's place in the track, one tenth of a second per step.
    EXPECT_EQ(keys[1].time, 0.1f);
    EXPECT_EQ(fieldsOf(keys[0].value),
              (std::vector<float>{1, 2, 3, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1, 1}));
    // The rotation stays as stored here; it is inverted only when an animator samples the track.
    // Inverting it on loading as well would cancel that out.
    EXPECT_EQ(fieldsOf(keys[1].value),
              (std::vector<float>{4, 5, 6, 0, 0.6f, 0, 0.8f, 0.6f, 0, 0, 0.8f, 2, 3, 4, -1}));
    ASSERT_EQ(scene.floatTracks.size(), 1u);
    EXPECT_EQ(scene.tracks[1].get(), scene.floatTracks[0]);
    EXPECT_EQ(scene.floatTracks[0]->getKeys().at(0).value, 0.9f);
    ASSERT_EQ(scene.vec3Tracks.size(), 1u);
    EXPECT_EQ(scene.tracks[2].get(), scene.vec3Tracks[0]);
    const Vector3 v = scene.vec3Tracks[0]->getKeys().at(0).value;
    EXPECT_EQ((std::vector<float>{v.x, v.y, v.z}), (std::vector<float>{7, 8, 9}));
}

} // namespace
} // namespace KAZ
