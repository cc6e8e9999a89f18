/*
 * Feeds damaged files to the loader and checks that each either loads into a usable scene or
 * raises the engine's own error. The damage ranges from cut-off files and huge or negative counts
 * to indices of the wrong kind and random edits. A shared helper loads the bytes and returns the
 * error, and another checks that it names the file, the field and the byte offset. All cases
 * depend on bad references being caught while loading, since the animators are created from the
 * indices afterwards.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>

#include "SceneTestSupport.h"
#include "core/Exception.h"
#include "scene/NodeAnimator.h"

namespace KAZ {
namespace {

using test::smallScene;
using test::TempFolder;
using test::TestHost;

// Holds the folder and host for all loads of a test; each load uses its own scene, so a partly
// filled one is discarded with its error.
struct MalformedTest : ::testing::Test {
    TempFolder folder;
    TestHost host{folder.prefix()};

    // Loads `bytes` and returns the engine error it raised; fails the test if none.
    Exception loadError(const std::vector<uint8_t>& bytes, const std::string& name = "bad.scn") {
        folder.write(name, bytes);
        Scene scene;
        try {
            scene.load(host.getDevice(), &host, folder.file(name).c_str());
        } catch (const Exception& e) {
            return e;
        }
        // Does not stop the test. The empty exception returned next then fails the caller's checks
        // too.
        ADD_FAILURE() << "no exception for " << name;
        return Exception();
    }

    // An empty field name accepts any field, since searching for an empty string succeeds at
    // position 0.
    void expectSceneError(const Exception& e, const std::string& name, const std::string& field) {
        EXPECT_EQ(e.module, "KAZ Scene (Scene)");
        EXPECT_EQ(e.error, "Corrupt scene file: " + folder.file(name));
        EXPECT_NE(e.description.find(field), std::string::npos)
            << "wanted '" << field << "' in: " << e.description;
        EXPECT_NE(e.description.find(" at byte "), std::string::npos) << e.description;
    }
};

// The header, then the given 32-bit words, then zeros up to `size` bytes.
std::vector<uint8_t> words(std::initializer_list<uint32_t> body, size_t size = 100) {
    std::vector<uint8_t> bytes = {'F', '3', 'D', 'F', 160, 0, 0, 0};
    for (uint32_t w : body)
        for (int b = 0; b < 4; ++b)
            bytes.push_back(uint8_t(w >> (8 * b)));
    // Padding applies only to shorter data, and a size of 0 switches it off. The zeros read as
    // empty counts and also fix how many bytes are left for a count to be measured against.
    if (bytes.size() < size)
        bytes.resize(size, 0);
    return bytes;
}

TEST_F(MalformedTest, EveryTruncationOfAValidFileIsAnEngineError) {
    const std::vector<uint8_t> full = SceneFileWriter::write(smallScene());
    {
        // The uncut file has to load first; otherwise the errors below would say nothing about
        // truncation.
        folder.write("full.scn", full);
        Scene scene;
        ASSERT_NO_THROW(scene.load(host.getDevice(), &host, folder.file("full.scn").c_str()));
    }
    // Starts at 0, the empty file, and stops one byte short of the full one.
    for (size_t length = 0; length < full.size(); ++length) {
        SCOPED_TRACE("length " + std::to_string(length));
        const std::vector<uint8_t> cut(full.begin(), full.begin() + length);
        const Exception e = loadError(cut);
        expectSceneError(e, "bad.scn", "");
        // The offset named is inside the data that exists.
        const size_t at = e.description.find(" at byte ");
        ASSERT_NE(at, std::string::npos);
        // The marker " at byte " is nine characters long, so the number begins at + 9. It may
        // equal the length when the failing read starts exactly at the end.
        EXPECT_LE(std::stoul(e.description.substr(at + 9)), length);
    }
}

TEST_F(MalformedTest, HugeCountsAreRejectedBeforeAnythingIsReserved) {
    // The largest positive value of a signed count. Larger ones would be negative and mean no
    // elements, so only unsigned fields below go beyond it.
    const uint32_t huge = 0x7FFFFFFF;
    struct Case {
        const char* field;
        std::vector<uint8_t> bytes;
    };
    // Leading zeros pass over empty sections: {0, 0, huge} has no meshes, no materials and a huge
    // object count. Smaller numbers test the sums. With {1, 1, 0, 1, 10}, 72 bytes are left; one
    // vertex (48) and ten indices (40) fit singly but not together. In the last case 30 floats
    // need 120 bytes where 56 remain.
    const Case cases[] = {
        {"mesh count", words({huge})},
        {"sub-mesh count", words({1, huge})},
        {"vertex count", words({1, 1, 0, 1000000000, 0})},
        {"index count", words({1, 1, 0, 0, 0xFFFFFFFF})},
        {"vertex and index data", words({1, 1, 0, 1, 10})},
        {"material entry count", words({0, huge})},
        {"sub-entry count", words({0, 1, 0xFFFFFFFF})},
        {"name", words({0, 1, 0, 0xFFFFFFFF})},
        {"property count", words({0, 1, 0, 0, huge})},
        {"property value", words({0, 1, 0, 0, 1, 0, 0xFFFFFF00})},
        {"object count", words({0, 0, huge})},
        {"camera count", words({0, 0, 0, huge})},
        {"light count", words({0, 0, 0, 0, huge})},
        {"marker count", words({0, 0, 0, 0, 0, huge})},
        {"track count", words({0, 0, 0, 0, 0, 0, huge})},
        {"key count", words({0, 0, 0, 0, 0, 0, 1, 2, huge})},
        {"key count", words({0, 0, 0, 0, 0, 0, 1, 0, 30})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        expectSceneError(loadError(c.bytes), "bad.scn", c.field);
    }
}

TEST_F(MalformedTest, CountsOfZeroOrBelowMeanNoElements) {
    // As signed numbers these are -1 meshes, the lowest possible entry count and -2 cameras.
    // Without padding the file ends after the seven counts, so reading even one element would
    // fail.
    folder.write("negative.scn", words({0xFFFFFFFF, 0x80000000, 0, 0xFFFFFFFE, 0, 0, 0}, 0));
    Scene scene;
    scene.load(host.getDevice(), &host, folder.file("negative.scn").c_str());
    EXPECT_TRUE(scene.meshes.empty());
    EXPECT_TRUE(scene.materialEntries.empty());
    EXPECT_TRUE(scene.cameras.empty());
}

// The indices are checked on loading, before anything uses them. An index must be in range and
// must also name a track of the right kind.
TEST_F(MalformedTest, IndicesNamingNoRecordOfTheRightKindAreRejected) {
    // smallScene: track 0 transform, 1 float, 2 vector; entries 0 standard, 1 multi.
    struct Case {
        const char* field;
        std::function<void(SceneFileData&)> spoil;
    };
    // Both failures appear for the object's transform track: 1 exists but is a float track, and 3
    // is past the end. In the last case a sub-mesh of three vertices has an index of 3, while 0 to
    // 2 are valid.
    const Case cases[] = {
        {"mesh index", [](SceneFileData& d) { d.objects[0].meshIndex = 1; }},
        {"material index", [](SceneFileData& d) { d.objects[0].materialIndex = 2; }},
        {"transform track index", [](SceneFileData& d) { d.objects[0].transformTrackIndex = 1; }},
        {"transform track index", [](SceneFileData& d) { d.objects[0].transformTrackIndex = 3; }},
        {"sub-entries",
         [](SceneFileData& d) {
             d.materials[1].subEntries = {0, 2};
         }},
        {"position track index", [](SceneFileData& d) { d.lights[0].positionTrackIndex = 1; }},
        {"colour track index", [](SceneFileData& d) { d.lights[0].colourTrackIndex = 0; }},
        {"radius track index", [](SceneFileData& d) { d.lights[0].radiusTrackIndex = 2; }},
        {"radius track index", [](SceneFileData& d) { d.lights[0].radiusTrackIndex = 99; }},
        {"transform track index", [](SceneFileData& d) { d.cameras[0].transformTrackIndex = 1; }},
        {"field-of-view track index", [](SceneFileData& d) { d.cameras[0].fovTrackIndex = 2; }},
        {"field-of-view track index", [](SceneFileData& d) { d.cameras[0].fovTrackIndex = 7; }},
        {"index data", [](SceneFileData& d) { d.meshes[0].subMeshes[1].indices[1] = 3; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        // A fresh scene for each case, so exactly one field is wrong and the error can only come
        // from it.
        SceneFileData data = smallScene();
        c.spoil(data);
        expectSceneError(loadError(SceneFileWriter::write(data)), "bad.scn", c.field);
    }
}

TEST_F(MalformedTest, RandomCorruptionLoadsCleanlyOrFailsCleanly) {
    const std::vector<uint8_t> valid = SceneFileWriter::write(smallScene());
    // A fixed seed repeats the same edits in each run, so a failure can be reproduced.
    std::mt19937 random(2024);
    int loaded = 0;
    for (int round = 0; round < 600; ++round) {
        std::vector<uint8_t> bytes = valid;
        const int edits = 1 + int(random() % 3);
        for (int e = 0; e < edits; ++e) {
            const size_t at = random() % bytes.size();
            // Half of the edits change one byte, the rest the aligned word around it: position 14
            // changes bytes 12 to 15. The end is capped because strings can leave the file at a
            // length that is no multiple of four.
            if (random() % 2)
                bytes[at] = uint8_t(random());
            else // a whole little-endian word: counts, lengths and indices
                for (size_t b = at & ~size_t(3); b < std::min(bytes.size(), (at & ~size_t(3)) + 4);
                     ++b)
                    bytes[b] = uint8_t(random());
        }
        folder.write("mutated.scn", bytes);
        Scene scene;
        // Only the engine's exception is accepted; any other kind leaves the loop and fails the
        // test.
        try {
            scene.load(host.getDevice(), &host, folder.file("mutated.scn").c_str());
        } catch (const Exception& e) {
            EXPECT_FALSE(e.error.empty());
            continue;
        }
        ++loaded;
        // Whatever loaded can be used without reading outside a list.
        for (size_t i = 0; i < scene.objects.size(); ++i)
            scene.createNodeAnimator(int32_t(i))->update(0.05f, true);
        for (size_t i = 0; i < scene.lights.size(); ++i)
            scene.createLightAnimator(int32_t(i))->update(0.05f, true);
        // Looks cameras up by their loaded names, which the edits may have changed.
        for (const SceneCamera& camera : scene.cameras)
            scene.applyCamera(&host, camera.name, 0.05f, false);
    }
    // Guards the test itself: if all files were rejected, the use of loaded scenes would never be
    // exercised.
    EXPECT_GT(loaded, 0); // some edits only change values
}

TEST_F(MalformedTest, CameraWithoutTransformTrackNeedsNoFieldOfViewTrack) {
    SceneFileData data = smallScene();
    data.cameras[0].transformTrackIndex = -1;
    // With no transform track the field-of-view index is not checked, so even 99 passes.
    data.cameras[0].fovTrackIndex = 99;
    // The scene has tracks 0 to 2, so 3 is just past the end. For a camera this counts as no
    // track, like -1, whereas an object with the same index is rejected.
    data.cameras.push_back({"Far", 3, 99});
    folder.write("ok.scn", SceneFileWriter::write(data));
    Scene scene;
    ASSERT_NO_THROW(scene.load(host.getDevice(), &host, folder.file("ok.scn").c_str()));
    // Such a camera is never placed.
    scene.applyCamera(&host, "Camera01", 0.0f, false);
    scene.applyCamera(&host, "Far", 0.0f, false);
    // Still the value the host camera had before, so neither call touched it.
    EXPECT_EQ(host.camera->GetFieldOfView(), 45.0f);
}

} // namespace
} // namespace KAZ
