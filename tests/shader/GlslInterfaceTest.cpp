/*
 * Checks two text scans over GLSL source: one compares the varyings of a vertex and a pixel
 * program and returns the unwritten inputs as a bit mask, the other lists the semantic names that
 * carry a given prefix. Both run on short handwritten strings, so neither the shader compiler nor
 * a GL context is needed.
 */
#include "platform/shader/GlslInterface.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace KAZ::platform {
namespace {

// Bit n stands for the pixel program's n-th varying input, counted from 0. In the second case
// inputs 1 (TEXCOORD2) and 3 (NORMAL0) are unwritten, giving 0b1010.
TEST(GlslInterface, MissingInputsAreThePixelInputsNoVertexOutputWrites) {
    struct Case {
        const char* what;
        const char* vertex;
        const char* pixel;
        uint32_t expected;
    } cases[] = {
        {"all written", "out vec4 vary_COLOR0;\nout vec4 vary_TEXCOORD0;\n",
         "in vec4 vary_TEXCOORD0;\nin vec4 vary_COLOR0;\n", 0},
        {"bits follow the pixel program's declaration order",
         "out vec4 vary_COLOR0;\nout vec4 vary_TEXCOORD0;\n",
         "in vec4 vary_COLOR0;\nin vec4 vary_TEXCOORD2;\nin vec4 vary_TEXCOORD0;\n"
         "in vec4 vary_NORMAL0;\n",
         0b1010},
        {"qualifiers and other types", "flat out vec4 vary_COLOR0;\nout float vary_FOG0;\n",
         "flat in vec4 vary_COLOR0;\nin float vary_FOG0;\nflat in vec4 vary_COLOR1;\n", 0b100},
        {"only varyings count", "out vec4 other;\nin vec4 in_POSITION0;\n",
         "in vec4 kaz_i_COLOR0;\nuniform vec4 vary_COLOR0;\nin vec4 vary_COLOR0;\n", 0b1},
        {"no inputs", "out vec4 vary_COLOR0;\n", "out vec4 kaz_FragColor;\n", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(glsl::missingInputs(c.vertex, c.pixel), c.expected) << c.what;
}

// Attribute and varying names are found as whole words only: no longer names that contain one,
// no semantic without its index.
TEST(GlslInterface, SemanticNamesAreWholeWordsOfPrefixCapitalsAndDigits) {
    // The rejected words include an index too large for 32 bits. The final in_COLOR1 ends the text
    // without a delimiter and must still be found.
    const char* glsl = "in vec4 in_POSITION0;\n"
                       "in vec3 in_NORMAL0; in vec2 in_TEXCOORD12;\n"
                       "vec4 p = in_POSITION0 + kin_COLOR0 + in_COLOR + in_Color0 +\n"
                       "    in_TANGENT0x + in_BLEND1_ + main_in_FOG0 + in_PSIZE99999999999;\n"
                       "in_COLOR1";
    const auto names = glsl::semanticNames(glsl, "in_");
    std::vector<std::string> found;
    for (const glsl::SemanticName& n : names)
        found.push_back(std::string(n.name) + " " + std::string(n.semantic) + " " +
                        std::to_string(n.index));
    // Results keep text order and repeat: in_POSITION0 is listed for its declaration and again for
    // its use.
    const std::vector<std::string> expected = {"in_POSITION0 POSITION 0", "in_NORMAL0 NORMAL 0",
                                               "in_TEXCOORD12 TEXCOORD 12",
                                               "in_POSITION0 POSITION 0", "in_COLOR1 COLOR 1"};
    EXPECT_EQ(found, expected);
    EXPECT_TRUE(glsl::semanticNames("", "in_").empty());
    EXPECT_TRUE(glsl::semanticNames("in_", "in_").empty());
}

} // namespace
} // namespace KAZ::platform
