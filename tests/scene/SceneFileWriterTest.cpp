/*
 * Checks the writer that turns scene data into file bytes, and the reader and text dump that go
 * the other way. Fixed offsets pin down the layout, and a round trip then compares a varied sample
 * after saving and reading it back. The sample's last track is of an unknown kind, which ends the
 * file with a bare key count; the truncation test relies on that. Tests that touch the disk take a
 * path from a helper and remove the file themselves.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "core/Exception.h"
#include "tools/SceneFileDump.h"
#include "tools/SceneFileWriter.h"

namespace KAZ {
namespace {

// Copies instead of casting the pointer, as an offset need not be aligned. The caller must make
// sure that four bytes exist there, and the value matches the file's order on a little-endian
// machine.
uint32_t wordAt(const std::vector<uint8_t>& bytes, size_t offset) {
    uint32_t v;
    std::memcpy(&v, bytes.data() + offset, 4);
    return v;
}

// The process id keeps test processes running at the same time from overwriting each other's
// files.
std::string tempPath(const char* name) {
    return (std::filesystem::temp_directory_path() /
            (std::string("kaz_scene_writer_") + std::to_string(::getpid()) + "_" + name))
        .string();
}

// Has at least one record in each section, so a round trip passes through all of them. Several
// checks below name its tracks by position; add new ones with care.
SceneFileData sampleScene() {
    SceneFileData scene;
    SceneFileData::SubMesh sub;
    sub.materialId = 7;
    SceneFileData::Vertex v;
    v.position[0] = 1.5f;
    v.uv[1] = 0.75f;
    sub.vertices = {v, v, v};
    sub.indices = {0, 1, 2};
    scene.meshes.push_back({{sub}});
    scene.materials.push_back({{}, "stone", {{"diffusecolor", "255 128 0"}, {"shininess", "2"}}});
    // The two sub-entries make this a multi-material, whose name and properties are not written.
    // They are filled in here so that the round trip can show them gone.
    scene.materials.push_back({{0, 0}, "ignored", {{"x", "y"}}});
    scene.objects.push_back({0, 0, 1});
    scene.cameras.push_back({"Camera01", 1, 0});
    scene.lights.push_back({2, 2, 0});
    scene.markers.push_back({"\"Dummy01\"", {1, 2, 3}, {0, 0, 0, 1}, {{"k", "\"a b\""}}});
    scene.tracks.push_back(SceneFileData::Track::floats({0.5f, 0.6f}));
    std::vector<float> transform(15, 0.0f);
    // Elements 6 and 10 are the w parts of the two rotations, 11 to 13 the scale and 14 the sign.
    // With the rest zero this is an identity transform at the origin.
    transform[6] = transform[10] = transform[11] = transform[12] = transform[13] = transform[14] =
        1.0f;
    scene.tracks.push_back(SceneFileData::Track::transforms(transform));
    scene.tracks.push_back(SceneFileData::Track::vec3s({1, 2, 3, 4, 5, 6}));
    // An unknown kind has a key count but no values, because the size of its keys cannot be known.
    scene.tracks.push_back(SceneFileData::Track::unknown(3, 5));
    return scene;
}

// Two header words and seven section counts: 9 * 4 = 36 bytes.
TEST(SceneFileWriter, EmptySceneIsHeaderAndSevenZeroCounts) {
    const std::vector<uint8_t> bytes = SceneFileWriter::write(SceneFileData{});
    ASSERT_EQ(bytes.size(), 36u);
    EXPECT_EQ(0, std::memcmp(bytes.data(), "F3DF", 4));
    // Read as a little-endian word the magic appears reversed: the first 'F' (0x46) is the lowest
    // byte, then '3' (0x33), 'D' (0x44) and 'F'.
    EXPECT_EQ(wordAt(bytes, 0), 0x46443346u);
    EXPECT_EQ(wordAt(bytes, 4), 160u);
    for (size_t i = 8; i < 36; i += 4)
        EXPECT_EQ(wordAt(bytes, i), 0u);
}

TEST(SceneFileWriter, LaysOutRecordsInFileOrder) {
    SceneFileData scene;
    SceneFileData::SubMesh sub;
    sub.materialId = 9;
    sub.vertices.resize(1);
    sub.vertices[0].uv[0] = 0.25f;
    sub.indices = {0};
    scene.meshes.push_back({{sub}});
    scene.materials.push_back({{3, 5}, "", {}});
    scene.tracks.push_back(SceneFileData::Track::unknown(3, 5));
    const std::vector<uint8_t> bytes = SceneFileWriter::write(scene);

    // Magic, version, mesh count 1, sub-mesh count, sub-mesh header, 48 vertex bytes, one
    // index; material count 1 and a multi-material of 12 bytes; four empty sections; track
    // count 1 and an unknown track of 8 bytes.
    ASSERT_EQ(bytes.size(), 12u + 4 + 12 + 48 + 4 + 4 + 12 + 16 + 4 + 8);
    // Running totals give the offsets below: the sub-mesh header ends at 28, the vertex at 76, the
    // index at 80, the material section at 96, the empty sections at 112 and the tracks at 124.
    EXPECT_EQ(wordAt(bytes, 8), 1u);  // mesh count
    EXPECT_EQ(wordAt(bytes, 12), 1u); // sub-mesh count
    EXPECT_EQ(wordAt(bytes, 16), 9u); // material id
    EXPECT_EQ(wordAt(bytes, 20), 1u); // vertex count
    EXPECT_EQ(wordAt(bytes, 24), 1u); // index count
    float u;
    // The vertex starts at byte 28, and 24 bytes of position and normal precede its texture
    // coordinates.
    std::memcpy(&u, bytes.data() + 28 + 24, 4);
    EXPECT_EQ(u, 0.25f);
    EXPECT_EQ(wordAt(bytes, 80), 1u); // material-entry count
    EXPECT_EQ(wordAt(bytes, 84), 2u); // subCount, then the entries, no name
    EXPECT_EQ(wordAt(bytes, 88), 3u);
    EXPECT_EQ(wordAt(bytes, 92), 5u);
    for (size_t i = 96; i < 112; i += 4)
        EXPECT_EQ(wordAt(bytes, i), 0u); // objects, cameras, lights, markers
    EXPECT_EQ(wordAt(bytes, 112), 1u);   // track count
    EXPECT_EQ(wordAt(bytes, 116), 3u);   // track kind and key count only
    EXPECT_EQ(wordAt(bytes, 120), 5u);
}

TEST(SceneFileWriter, RejectsTrackWhoseValuesDoNotMatchItsKeys) {
    SceneFileData scene;
    SceneFileData::Track track;
    track.kind = 1;
    track.keyCount = 2;
    // Kind 1 takes three floats per key, so two keys need six. Tracks follow each other without
    // any length, so a short one would make a reader take the next record for key values.
    track.values = {1, 2, 3};
    scene.tracks.push_back(track);
    EXPECT_THROW(SceneFileWriter::write(scene), Exception);
}

TEST(SceneFileWriter, RoundTripsThroughTheDumpReader) {
    const std::string path = tempPath("roundtrip.scn");
    const SceneFileData scene = sampleScene();
    SceneFileWriter::save(path, scene);
    const SceneFileData back = readSceneFileData(path);
    // Removed before the first assertion, since a failing ASSERT leaves the test at once.
    std::filesystem::remove(path);

    ASSERT_EQ(back.meshes.size(), 1u);
    ASSERT_EQ(back.meshes[0].subMeshes.size(), 1u);
    const auto& sub = back.meshes[0].subMeshes[0];
    EXPECT_EQ(sub.materialId, 7u);
    ASSERT_EQ(sub.vertices.size(), 3u);
    EXPECT_EQ(sub.vertices[2].position[0], 1.5f);
    EXPECT_EQ(sub.vertices[2].uv[1], 0.75f); // stored as written; the loader negates v
    EXPECT_EQ(sub.indices, (std::vector<uint32_t>{0, 1, 2}));
    ASSERT_EQ(back.materials.size(), 2u);
    EXPECT_EQ(back.materials[0].name, "stone");
    EXPECT_EQ(back.materials[0].properties, scene.materials[0].properties);
    EXPECT_EQ(back.materials[1].subEntries, (std::vector<uint32_t>{0, 0}));
    // The sample named this entry "ignored", and the file format has no place for that name.
    EXPECT_TRUE(back.materials[1].name.empty());
    ASSERT_EQ(back.cameras.size(), 1u);
    EXPECT_EQ(back.cameras[0].name, "Camera01");
    EXPECT_EQ(back.markers[0].name, "\"Dummy01\"");
    EXPECT_EQ(back.markers[0].position[2], 3.0f);
    ASSERT_EQ(back.tracks.size(), 4u);
    EXPECT_EQ(back.tracks[2].values, scene.tracks[2].values);
    EXPECT_EQ(back.tracks[3].kind, 3u);
    EXPECT_EQ(back.tracks[3].keyCount, 5);
    // Comparing the bytes covers the fields not checked one by one. Comparing the structures would
    // fail, as the multi-material's name and properties are lost on the way.
    EXPECT_EQ(SceneFileWriter::write(back), SceneFileWriter::write(scene));

    std::ostringstream text;
    dumpSceneFileData(back, text);
    const std::string dump = text.str();
    EXPECT_NE(dump.find("meshes 1, material entries 2, objects 1, cameras 1, lights 1, "
                        "markers 1, tracks 4"),
              std::string::npos);
    EXPECT_NE(dump.find("diffusecolor = 255 128 0"), std::string::npos);
    EXPECT_NE(dump.find("multi-material, sub-entries 0 0"), std::string::npos);
    EXPECT_NE(dump.find("track 3: unknown (kind 3), 5 keys"), std::string::npos);
    // The key count is not the float count: six values make two vector keys.
    EXPECT_NE(dump.find("track 2: vec3 (kind 1), 2 keys"), std::string::npos);
}

TEST(SceneFileWriter, DumpReaderRejectsTruncatedFileWithOffset) {
    const std::string path = tempPath("truncated.scn");
    std::vector<uint8_t> bytes = SceneFileWriter::write(sampleScene());
    // The file ends with the 4-byte key count of track 3. Cutting three bytes leaves one of them,
    // so the reader must fail inside that track.
    bytes.resize(bytes.size() - 3);
    // Binary mode keeps the bytes from being changed as line ends on some platforms.
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    try {
        readSceneFileData(path);
        // Records the failure without leaving the test, so the file is still removed below.
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.error, "Corrupt scene file: " + path);
        EXPECT_NE(e.description.find("track 3"), std::string::npos) << e.description;
        EXPECT_NE(e.description.find("at byte"), std::string::npos) << e.description;
    }
    std::filesystem::remove(path);
}

} // namespace
} // namespace KAZ
