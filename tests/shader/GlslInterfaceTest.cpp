#include "platform/shader/GlslInterface.h"

#include <gtest/gtest.h>

namespace KAZ::platform {
namespace {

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

} // namespace
} // namespace KAZ::platform
