/*
 * Checks how named shader options become static const declarations and how that text is put in
 * front of shader source at compile time. The first test runs a table of fill functions against
 * fresh option sets and compares the preamble text. The others compile through a recording
 * program, which keeps the source, profile and entry point it receives, and check that a compile
 * error still comes out with its own message.
 */
#include "graphics/ShaderOptions.h"
#include "RecordingDevice.h"
#include "RecordingStates.h"
#include "core/Exception.h"
#include "graphics/GpuProgram.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace KAZ::test {
namespace {

TEST(ShaderOptionsTest, PreambleLinesByKind) {
    struct Case {
        std::function<void(ShaderOptions&)> fill;
        std::string expected;
    };
    // Floats are expected with at most six significant digits and no trailing zeros: 1.0f gives 1,
    // 123456789.0f gives 1.23457e+08 and a third gives 0.333333. Vector components follow the same
    // format.
    const std::vector<Case> cases = {
        {[](ShaderOptions&) {}, ""},
        {[](ShaderOptions& o) { o.SetFlag("optTextured", false); },
         "static const bool optTextured = false;\n"},
        {[](ShaderOptions& o) {
             // Set in one order and expected in the other: lines are sorted by name, not by
             // insertion.
             o.SetFlag("optTextured", false);
             o.SetFlag("optHightQuality", true);
         },
         "static const bool optHightQuality = true;\nstatic const bool optTextured = false;\n"},
        {[](ShaderOptions& o) { o.SetInt("count", -12); }, "static const int count = -12;\n"},
        {[](ShaderOptions& o) { o.SetFloat("f", 1.0f); }, "static const float f = 1;\n"},
        {[](ShaderOptions& o) { o.SetFloat("f", 0.25f); }, "static const float f = 0.25;\n"},
        {[](ShaderOptions& o) { o.SetFloat("f", 100.0f); }, "static const float f = 100;\n"},
        {[](ShaderOptions& o) { o.SetFloat("f", 1e-07f); }, "static const float f = 1e-07;\n"},
        {[](ShaderOptions& o) { o.SetFloat("f", 123456789.0f); },
         "static const float f = 1.23457e+08;\n"},
        {[](ShaderOptions& o) { o.SetFloat("f", -0.5f); }, "static const float f = -0.5;\n"},
        {[](ShaderOptions& o) { o.SetFloat("f", 1.0f / 3.0f); },
         "static const float f = 0.333333;\n"},
        {[](ShaderOptions& o) { o.SetFloat2("offset", 0.5f, 2.0f); },
         "static const float2 offset = float2(0.5,2);\n"},
        {[](ShaderOptions& o) { o.SetFloat3("v", 1.0f, 0.25f, 100.0f); },
         "static const float3 v = float3(1,0.25,100);\n"},
        {[](ShaderOptions& o) { o.SetFloat4("c", 1e-07f, -1.0f, 0.0f, 2.5f); },
         "static const float4 c = float4(1e-07,-1,0,2.5);\n"},
        // Names are ordered by byte value: every capital letter before every small letter.
        {[](ShaderOptions& o) {
             // In byte order A (65) and B (66) come before a (97) and b (98), whatever order they
             // are set in.
             o.SetFlag("b", true);
             o.SetFlag("a", false);
             o.SetFlag("B", false);
             o.SetFlag("A", true);
         },
         "static const bool A = true;\nstatic const bool B = false;\n"
         "static const bool a = false;\nstatic const bool b = true;\n"},
        // A second store replaces value and kind, keeping one declaration.
        {[](ShaderOptions& o) {
             o.SetFlag("opt", true);
             o.SetFlag("opt", false);
         },
         "static const bool opt = false;\n"},
        {[](ShaderOptions& o) {
             // The second store changes the kind, so no float2 line may remain for the same name;
             // two declarations of opt would clash in the shader.
             o.SetFloat2("opt", 1, 2);
             o.SetFlag("opt", true);
         },
         "static const bool opt = true;\n"},
        {[](ShaderOptions& o) {
             o.SetFlag("opt", true);
             o.SetInt("opt", 3);
         },
         "static const int opt = 3;\n"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        ShaderOptions options;
        cases[i].fill(options);
        EXPECT_EQ(options.BuildPreamble(), cases[i].expected) << "case " << i;
        // Building must not use up or change the options, so a second call has to give the same
        // text.
        EXPECT_EQ(options.BuildPreamble(), cases[i].expected) << "rebuilt, case " << i;
    }
}

TEST(ShaderOptionsTest, CompileWithOptionsPutsThePreambleDirectlyBeforeTheSource) {
    RecordingModule module;
    // Starts with a directive, which has to begin its own line; the newline ending the last
    // preamble line keeps it there.
    const char* source = "#define X 1\nfloat4 tint;\n";

    std::unique_ptr<GpuProgram> program(module.device().CreateGpuProgram());
    ShaderOptions options;
    options.SetFlag("optTextured", true);
    options.SetFlag("optAdditive", false);
    program->CompileWithOptions(source, 3, "ps_main", options);
    // The cast holds because the recording device makes programs of this type.
    auto& recorded = static_cast<RecordingGpuProgram&>(*program);
    EXPECT_EQ(recorded.source, "static const bool optAdditive = false;\n"
                               "static const bool optTextured = true;\n"
                               "#define X 1\nfloat4 tint;\n");
    EXPECT_EQ(recorded.profile, 3);
    EXPECT_EQ(recorded.entryPoint, "ps_main");
    EXPECT_NE(program->GetParameter("tint"), nullptr);
    EXPECT_EQ(program->GetParameter("optTextured"), nullptr); // static consts are no constants

    // The same set serves a second entry point; an empty set leaves the source unchanged.
    std::unique_ptr<GpuProgram> vertex(module.device().CreateGpuProgram());
    vertex->CompileWithOptions(source, 0, "vs_main", options);
    EXPECT_EQ(static_cast<RecordingGpuProgram&>(*vertex).source, recorded.source);
    std::unique_ptr<GpuProgram> plain(module.device().CreateGpuProgram());
    plain->CompileWithOptions(source, 0, "vs_main", ShaderOptions{});
    EXPECT_EQ(static_cast<RecordingGpuProgram&>(*plain).source, source);
}

TEST(ShaderOptionsTest, CompileWithOptionsReportsCompileErrorsUnchanged) {
    RecordingModule module;
    std::unique_ptr<GpuProgram> program(module.device().CreateGpuProgram());
    ShaderOptions options;
    options.SetFlag("optTextured", true);
    // The first compile must succeed; the second on the same program is the one expected to throw.
    program->CompileWithOptions("float4 a;", 1, "main", options);
    try {
        program->CompileWithOptions("float4 a;", 1, "main", options);
        // Reached only when nothing was thrown; it ends the test at once instead of going through
        // the catch.
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.error, "Shader already created");
    }
}

} // namespace
} // namespace KAZ::test
