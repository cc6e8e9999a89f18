// Inputs that once hung or crashed the converter.

#include <gtest/gtest.h>

#include <string>

#include "core/Exception.h"
#include "scene/SceneTestSupport.h"
#include "tools/SceneConverter.h"

namespace KAZ {
namespace {

// PLY files whose header never reaches "end_header" (found by fuzzing): with a bad property
// line and zero bytes inside the keyword, assimp's reader asked for more of the file forever;
// with a missing vertex property and zero bytes, it read past its buffer. Both are import
// errors now. Before the fix the first did not end and the second crashed.
TEST(SceneConverterRegressionTest, PlyHeadersWithoutTheirEndAreImportErrors) {
    const std::string inputs[] = {
        std::string("ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\n"
                    "property float y\npro tyerpfloat z\nElement face 2\n"
                    "property list uchar int vertex_indices\n"
                    "end_hea\x01\x00\x00\x00\x00\x00\x00\x00"
                    "der\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n",
                    188),
        std::string("ply\nformat ascii 1.0\nelement vertex 3\n"
                    "properrty list uchar int vertex_indices\n"
                    "end_head\x00\x00\x00\x00\x00\x00\x00\x00"
                    "cene 0\n0 1 0\n3 0facet\nend 1 2\n\x00\x00\x00\x00\x00\x00\x00\x00",
                    132),
    };
    test::TempFolder folder;
    for (const std::string& ply : inputs) {
        folder.write("broken.ply", std::vector<uint8_t>(ply.begin(), ply.end()));
        try {
            SceneConverter::convert(folder.file("broken.ply"), folder.file("out.scn"));
            ADD_FAILURE() << "converted";
        } catch (const Exception& e) {
            EXPECT_EQ(e.error, "Cannot import");
            EXPECT_NE(e.description.find("broken.ply"), std::string::npos) << e.description;
        }
    }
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
    folder.write("face.ply", std::vector<uint8_t>(ply.begin(), ply.end()));
    try {
        SceneConverter::convert(folder.file("face.ply"), folder.file("out.scn"));
        ADD_FAILURE() << "converted";
    } catch (const Exception& e) {
        EXPECT_EQ(e.error, "Cannot import");
        EXPECT_NE(e.description.find("face.ply"), std::string::npos) << e.description;
    }
}

} // namespace
} // namespace KAZ
