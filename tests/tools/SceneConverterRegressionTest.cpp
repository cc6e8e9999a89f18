// Inputs that once hung or crashed the converter.

#include <gtest/gtest.h>

#include <string>

#include "core/Exception.h"
#include "scene/SceneTestSupport.h"
#include "tools/SceneConverter.h"

namespace KAZ {
namespace {

// A PLY file whose header never reaches "end_header" (a bad property line, a header keyword
// with zero bytes inside): assimp's reader asked for more of the file forever. The import now
// fails as an import error. Before the fix this test did not end.
TEST(SceneConverterRegressionTest, PlyHeaderWithoutItsEndIsAnImportError) {
    const std::string ply("ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\n"
                          "property float y\npro tyerpfloat z\nElement face 2\n"
                          "property list uchar int vertex_indices\n"
                          "end_hea\x01\x00\x00\x00\x00\x00\x00\x00"
                          "der\n"
                          "0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n",
                          188);
    test::TempFolder folder;
    folder.write("broken.ply", std::vector<uint8_t>(ply.begin(), ply.end()));
    try {
        SceneConverter::convert(folder.file("broken.ply"), folder.file("out.scn"));
        ADD_FAILURE() << "converted";
    } catch (const Exception& e) {
        EXPECT_EQ(e.error, "Cannot import");
        EXPECT_NE(e.description.find("broken.ply"), std::string::npos) << e.description;
    }
}

} // namespace
} // namespace KAZ
