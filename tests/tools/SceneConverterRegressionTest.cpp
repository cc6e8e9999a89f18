// Inputs that once hung or crashed the converter.

#include <gtest/gtest.h>

#include <string>

#include "core/Exception.h"
#include "scene/SceneTestSupport.h"
#include "tools/SceneConverter.h"

namespace KAZ {
namespace {

// Writes `bytes` as `name` and converts it: the conversion must end with an import error naming
// the file. Returns the error's description (empty when the file converted).
std::string importErrorOf(const test::TempFolder& folder, const std::string& name,
                          const std::string& bytes) {
    folder.write(name, std::vector<uint8_t>(bytes.begin(), bytes.end()));
    try {
        SceneConverter::convert(folder.file(name), folder.file("out.scn"));
        ADD_FAILURE() << "converted " << name;
    } catch (const Exception& e) {
        EXPECT_EQ(e.error, "Cannot import");
        EXPECT_NE(e.description.find(name), std::string::npos) << e.description;
        return e.description;
    }
    return {};
}

// PLY files whose header never reaches "end_header" (found by fuzzing): with a bad property
// line and zero bytes inside the keyword, assimp's reader asked for more of the file forever;
// with a missing vertex property and zero bytes, it read past its buffer; and a file named
// .gltf whose text starts with "ply" but no line break (assimp tries its PLY reader when the
// glTF reader declines) made it read past its buffer too. All are import errors now. Before
// the fix the first did not end and the others crashed.
TEST(SceneConverterRegressionTest, PlyHeadersWithoutTheirEndAreImportErrors) {
    struct Input {
        const char* name;
        std::string bytes;
    };
    const Input inputs[] = {
        {"broken.ply", std::string("ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\n"
                                   "property float y\npro tyerpfloat z\nElement face 2\n"
                                   "property list uchar int vertex_indices\n"
                                   "end_hea\x01\x00\x00\x00\x00\x00\x00\x00"
                                   "der\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n",
                                   188)},
        {"broken.ply",
         std::string("ply\nformat ascii 1.0\nelement vertex 3\n"
                     "properrty list uchar int vertex_indices\n"
                     "end_head\x00\x00\x00\x00\x00\x00\x00\x00"
                     "cene 0\n0 1 0\n3 0facet\nend 1 2\n\x00\x00\x00\x00\x00\x00\x00\x00",
                     132)},
        {"broken.gltf", std::string("ply") + std::string(32, '\xca') + "\nformat ascii \n0 " +
                            std::string("\0usemt`", 7) + std::string(45, '\0')},
    };
    test::TempFolder folder;
    for (const Input& input : inputs) {
        const std::string description = importErrorOf(folder, input.name, input.bytes);
        // Refused before assimp reads it (assimp's own errors name other things).
        EXPECT_NE(description.find("the PLY header is damaged"), std::string::npos) << description;
        std::filesystem::remove(folder.file(input.name));
    }
}

// A PLY header with a damaged property line before its "end_header" (found by fuzzing) made
// assimp's reader read past its buffer. Conversions run in a child process now, so whatever
// assimp does with it, the conversion ends with an import error naming the file.
TEST(SceneConverterRegressionTest, AFileThatCrashesTheImporterIsAnImportError) {
    const std::string ply =
        std::string("ply\nformat ascii 0.0\nelement vertex 3\nproperty float x\n"
                    "property float y\nproperty float z\nelement face 1\n"
                    "property list uchar int vertex_ind\x01{\x01{\"end_header\n"
                    "0 0 0\n1 0 0\n0 ") +
        std::string(47, '\0') + "\xff" + std::string(36, '\0') +
        "\x01{\"a\x01{\"asset\":{\"sset\":ve{\"vr";
    test::TempFolder folder;
    importErrorOf(folder, "crash.ply", ply);
}

// A PLY face that names a vertex past the end (found by fuzzing) made one of assimp's
// processing steps abort the process; the data is now validated first, so it is an import
// error.
TEST(SceneConverterRegressionTest, AFaceNamingAMissingVertexIsAnImportError) {
    const std::string ply = "ply\nformat ascii 1.0\nelement vertex 2\nproperty float x\n"
                            "property float y\nproperty float z\nelement face 1\n"
                            "property list uchar int vertex_indices\nend_header\n"
                            "0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n";
    test::TempFolder folder;
    importErrorOf(folder, "face.ply", ply);
}

// An OFF header counting 353,535,235,358 vertices in a file of a few hundred bytes (from
// assimp's own set of invalid models) made assimp's reader take all the memory there was for
// over a minute before it failed. Such counts are refused first; a file whose counts fit still
// converts.
TEST(SceneConverterRegressionTest, OffCountsTheFileCannotHoldAreRefusedAtOnce) {
    const std::string body = "-0.5 -0.5 0.5\n0.5 -0.5 0.5\n-0.5 0.5 0.5\n3 0 1 2\n";
    test::TempFolder folder;
    const std::string description =
        importErrorOf(folder, "huge.off", "OFF\n353535235358 1 0\n" + body);
    EXPECT_NE(description.find("its OFF header promises 353535235358 1 0"), std::string::npos)
        << description;
    const std::string fine = "OFF\n# a comment\n3 1 0\n" + body;
    folder.write("fine.off", std::vector<uint8_t>(fine.begin(), fine.end()));
    EXPECT_NO_THROW(SceneConverter::convert(folder.file("fine.off"), folder.file("fine.scn")));
}

} // namespace
} // namespace KAZ
