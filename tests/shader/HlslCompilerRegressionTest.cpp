// Sources that once crashed the HLSL compiler.

#include <gtest/gtest.h>

#include "platform/shader/EffectSyntax.h"
#include "platform/shader/HlslCompiler.h"

namespace KAZ::platform {
namespace {

// A global declared a second time with another type (found by fuzzing: a sampler, then a
// uniform of the same name) crashed glslang's HLSL front end. It is now a compile error
// naming both lines, as Direct3D's compiler reports a redefinition.
TEST(HlslCompilerRegressionTest, AGlobalRedeclaredWithAnotherTypeIsACompileError) {
    const char* sources[] = {
        "sampler2D s : register(s0);\nfloat4 tint, s;\nfloat4 main() : COLOR { return tint; }\n",
        "float4 c;\nfloat c;\nfloat4 main() : COLOR { return c; }\n",
        "SamplerState s;\nfloat4x4 s;\nfloat4 main() : COLOR { return 0; }\n",
        // Declared again after a function head's broken semantic.
        "sampler2D s : register(s0); float4 tint;\n"
        "float2 main(float4 uv : TEXCOORD0) : COLs  r2D s : register(s0); float4 ti; }\n",
    };
    HlslCompiler compiler;
    for (const char* source : sources) {
        const ShaderCompileResult result = compiler.compile(source, "ps_2_0", "main");
        EXPECT_FALSE(result.ok) << source;
        EXPECT_NE(result.message.find(":2: "), std::string::npos) << result.message;
        EXPECT_NE(result.message.find("redefinition of the global declared on line 1"),
                  std::string::npos)
            << result.message;
    }
}

// An entry-point parameter with a type and a semantic but no name (found by fuzzing) crashed
// glslang's HLSL front end; it is a compile error now.
TEST(HlslCompilerRegressionTest, AParameterWithoutANameIsACompileError) {
    HlslCompiler compiler;
    const ShaderCompileResult result = compiler.compile(
        "float4 main(float2 uv : TEXCOORD0, float2 : VFACE) : COLOR {\n  return uv.xyxy; }\n",
        "ps_3_0", "main");
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.message.find(":1: 'float2' : parameter without a name"), std::string::npos)
        << result.message;
}

// An entry-point parameter whose array size is never closed (found by fuzzing) crashed
// glslang's HLSL front end; a '[' left open in any declaration is a compile error now, while
// array sizes written with expressions stay accepted.
TEST(HlslCompilerRegressionTest, AnArraySizeLeftOpenIsACompileError) {
    HlslCompiler compiler;
    const char* broken[] = {
        "float4 main(float2 vpos : VPOS, float faceCOLOR [\n"
        "  retkrn float4(vpos * 0.01, face, 1); }\n",
        "float4 main(float4 c[2 : COLOR0) : COLOR { return c[0]; }\n",
        "float4 k[3;\nfloat4 main() : COLOR { return k[0]; }\n",
    };
    for (const char* source : broken) {
        const ShaderCompileResult result = compiler.compile(source, "ps_3_0", "main");
        EXPECT_FALSE(result.ok) << source;
        EXPECT_NE(result.message.find("'[' : not closed by ']'"), std::string::npos)
            << result.message;
    }
    const ShaderCompileResult sized =
        compiler.compile("float4 k[(1 + 1) * 2];\n"
                         "float4 pick(float4 c[2], int i) { return c[i]; }\n"
                         "float4 main(float4 v : TEXCOORD0) : COLOR {\n"
                         "  float4 c[2] = {v, v * 2}; return k[int(v.x)] + pick(c, 1); }\n",
                         "ps_3_0", "main");
    EXPECT_TRUE(sized.ok) << sized.message;
}

// Sources that crash glslang's HLSL front end itself (found by fuzzing: a call whose argument
// list runs to the end of the file) end as a compile error naming the crash, and the next
// compile works again. A compile that runs out of time is stopped the same way.
TEST(HlslCompilerRegressionTest, ACrashOrATimeOutInTheFrontEndIsACompileError) {
    HlslCompiler compiler;
    const char* good = "float4 main(float2 uv : TEXCOORD0) : COLOR { return uv.xyxy; }\n";
    const std::string crashing = "sample/////con tint;\n"
                                 "float2 main(float2 uv : TEXCOORD0) : COLs  { return step(------"
                                 "ain(f----------------------step(-----------------------M\xff"
                                 "\x05textutext";
    for (int round = 0; round < 2; ++round) {
        const ShaderCompileResult crashed = compiler.compile(crashing, "ps_2_0", "main");
        EXPECT_FALSE(crashed.ok);
        EXPECT_NE(crashed.message.find("the HLSL compiler crashed on this source"),
                  std::string::npos)
            << crashed.message;
        const ShaderCompileResult after = compiler.compile(good, "ps_2_0", "main");
        EXPECT_TRUE(after.ok) << after.message;
        EXPECT_NE(after.code.glsl.find("kaz_FragColor"), std::string::npos);
    }
    compiler.timeoutSeconds = 0.0;
    const ShaderCompileResult late = compiler.compile(good, "ps_3_0", "main");
    EXPECT_FALSE(late.ok);
    EXPECT_NE(late.message.find("did not finish within 0 s"), std::string::npos) << late.message;
    compiler.timeoutSeconds = 60.0;
    EXPECT_TRUE(compiler.compile(good, "ps_3_0", "main").ok);
}

// A batch gives each request what a compile of its own gives, on several compile servers at
// once; a server that crashes on one request costs only that request, and the requests it
// would have taken are compiled by the others or after.
TEST(HlslCompilerRegressionTest, ABatchGivesWhatOneCompileAfterAnotherGives) {
    const std::string good = "float4 main(float2 uv : TEXCOORD0) : COLOR { return uv.xyxy; }\n";
    const std::string crashing = "sample/////con tint;\n"
                                 "float2 main(float2 uv : TEXCOORD0) : COLs  { return step(------"
                                 "ain(f----------------------step(-----------------------M\xff"
                                 "\x05textutext";
    std::vector<ShaderCompileRequest> batch;
    for (int i = 0; i < 3; ++i) {
        batch.push_back({"float4 main(float4 p : POSITION) : POSITION { return p * " +
                             std::to_string(i + 2) + "; }\n",
                         "vs_1_1", "main"});
        batch.push_back({good, "ps_2_0", "main"});
    }
    batch.insert(batch.begin() + 2, {crashing, "ps_2_0", "main"});
    batch.push_back({"float4 main( : COLOR { return 1; }", "ps_2_0", "main"});
    batch.push_back({good, "ps_2_0", "absent"});

    HlslCompiler one;
    HlslCompiler several;
    const std::vector<ShaderCompileResult> results = several.compileAll(batch);
    ASSERT_EQ(results.size(), batch.size());
    for (size_t i = 0; i < batch.size(); ++i) {
        const ShaderCompileResult alone =
            one.compile(batch[i].source, batch[i].profile, batch[i].entryPoint);
        EXPECT_EQ(results[i].ok, alone.ok) << i;
        EXPECT_EQ(results[i].message, alone.message) << i;
        EXPECT_EQ(results[i].code.glsl, alone.code.glsl) << i;
        EXPECT_EQ(results[i].code.constants.size(), alone.code.constants.size()) << i;
    }
    EXPECT_NE(results[2].message.find("the HLSL compiler crashed on this source"),
              std::string::npos);
    // The compiler goes on working after the batch, alone or in a batch again.
    EXPECT_TRUE(several.compile(good, "ps_2_0", "main").ok);
    EXPECT_TRUE(several.compileAll({{good, "ps_3_0", "main"}, {good, "ps_2_0", "main"}})[0].ok);
}

// What stays legal: the same name in the branches of a conditional, in a function's
// parameters, members and locals, and overloaded functions.
TEST(HlslCompilerRegressionTest, NamesThatAreNotRedefinitionsStayAccepted) {
    const std::string source = "#ifdef WIDE\nfloat4 c;\n#else\nfloat c;\n#endif\n"
                               "struct V { float4 c : COLOR0; };\n"
                               "float4 scale(float4 c) { return c * 2; }\n"
                               "float4 scale(float c) { float4 v = c; return v; }\n"
                               "float4 k < string name = \"k\"; > = {1, 1, 1, 1}, j;\n"
                               "float4 main(V v) : COLOR { return scale(v.c) * c * k * j; }\n";
    EXPECT_EQ(stripEffectSyntax(source, "legal.fx").error, "");
    HlslCompiler compiler;
    const ShaderCompileResult result = compiler.compile(source, "ps_2_0", "main");
    EXPECT_TRUE(result.ok) << result.message;
}

} // namespace
} // namespace KAZ::platform
