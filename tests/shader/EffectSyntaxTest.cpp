// Effect-style HLSL files: what the effect framework adds is skipped, the programs in the file
// compile, link and draw; a broken file structure fails with the line where it starts.
#include "platform/shader/EffectSyntax.h"
#include "GlContext.h"
#include "SampleShaders.h"
#include "platform/shader/HlslCompiler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <set>

using namespace KAZ::platform;
using KAZ::test::GlContext;
using KAZ::test::GlFunctions;

namespace {

// Every construct of an effect file around two programs. The sampler with a register keeps it,
// the one without takes the lowest free register; `offset`, `scale` and `useTexture` are
// uniform parameters and so constants of their program.
const char* const kEffect = R"(// Tinted, textured point.
string Description = "technique T { pass { } } is text, not a technique";
DWORD BlendMode < string UIName = "Blend"; > = 2;
float Script : STANDARDSGLOBAL < string UIWidget = "none"; string ScriptOrder = "standard"; > = 0.8;

float4x4 matWorld : WORLD < string UIWidget = "None"; >;
float4 tint < string UIName = "Tint"; float UIMin = 0.0; float4 Range = {0, 1, 0, 1}; > = {1, 1, 1, 1};

texture diffuseTexture : DIFFUSE < string ResourceName = "default.dds"; string ResourceType = "2D"; >;
shared texture2D detailTexture;
sampler2D diffuseMap : register(s3) = sampler_state {
    Texture = <diffuseTexture>;
    MinFilter = Linear; MagFilter = Linear; // a comment with a } in it
    AddressU = Wrap;
};
sampler detailMap = sampler_state
{
    Texture = (detailTexture);
    AddressU = Clamp;
};
samplerCUBE unusedMap < string UIName = "Environment"; > = sampler_state { MinFilter = Point; };

struct VS_OUTPUT {
    float4 position : POSITION;
    float2 uv : TEXCOORD0;
};

VS_OUTPUT vs_main(float3 position : POSITION, uniform float2 offset)
{
    VS_OUTPUT o;
    o.position = mul(float4(position, 1), matWorld) + float4(offset, 0, 0);
    o.uv = float2(0.5, 0.5);
    return o;
}

float4 ps_main(float2 uv : TEXCOORD0, uniform float4 scale, uniform bool useTexture) : COLOR
{
    if (!useTexture)
        return float4(0, 0, 1, 1);
    return float4(tex2D(diffuseMap, uv).r, tex2D(detailMap, uv).g, tint.b * scale.b, 1);
}

technique Textured < string Script = "Pass=p0;"; float4 Weights = {1, 2, 3, 4}; >
{
    pass p0 < string Script = "Draw=geometry;"; >
    {
        VertexShader = compile vs_1_1 vs_main(float2(0, 0));
        PixelShader = compile ps_2_0 ps_main(float4(1, 1, 1, 1), true);
        ZEnable = true;
        AlphaBlendEnable = false;
        Sampler[0] = (diffuseMap);
        PixelShaderConstant1[0] = {1, 2, 3, 4};
    }
    pass p1
    {
        PixelShader = asm { ps_1_1
                            tex t0
                            mov r0, t0 };
        CullMode = None;
    }
};

#ifdef SHADOWS
Technique Shadowed { Pass { VertexShader = compile vs_2_0 vs_main(float2(0, 0)); } }
#endif
)";

// Turns each run of whitespace into one space and drops it at both ends, so the expected text in a
// test need not repeat the blanks left by skipped constructs. "float a;\n   \nfloat b;" becomes
// "float a; float b;".
std::string collapsed(const std::string& text) {
    std::string out;
    for (char c : text) {
        // The cast is required: std::isspace is undefined for a negative char, which a byte above
        // 127 can be where char is signed.
        if (std::isspace(static_cast<unsigned char>(c))) {
            // Leading whitespace is dropped here, because `out` is still empty; later whitespace
            // adds a space only if the last character is not one already.
            if (!out.empty() && out.back() != ' ')
                out += ' ';
        } else {
            out += c;
        }
    }
    // At most one space can be left at the end, since the loop does not write two in a row.
    if (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

// Returns the offset of each '\n', not their count. Equal lists mean that each line starts at the
// same offset in both texts, which a count alone would not show.
std::vector<size_t> lineBreaks(const std::string& text) {
    std::vector<size_t> at;
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n')
            at.push_back(i);
    return at;
}

// Three checks work together on each case: equal length, equal newline offsets and equal collapsed
// text. With all three, a skipped construct can only have been overwritten by whitespace, so a
// later compiler message still points to the right line.
TEST(EffectSyntax, SkipsTheEffectConstructsAndKeepsEveryLineInPlace) {
    struct Case {
        const char* what;
        std::string source;
        std::string kept; // the text left, whitespace collapsed
    };
    // Matching depends on case for some type names: `DWORD` and `STRING` declarations are skipped,
    // while `dword kept = 1;` and `string s` stay. Where only an initialiser goes, the declaration
    // stays with its ';', and the blanks between them collapse to the space in "register(s1) ;".
    // An annotation on an ordinary global such as `v` is kept too, even with a brace in its
    // string.
    const Case cases[] = {
        {"texture with annotation", "texture t < string a = \"x;>\"; >;\nfloat4 c;", "float4 c;"},
        {"texture types and qualifiers", "shared texture2D a, b;\nuniform textureCUBE e;\nfloat f;",
         "float f;"},
        {"shader variables",
         "VertexShader vs[2] = { compile vs_2_0 f(1), compile vs_2_0 f(2) };\n"
         "PixelShader ps = compile ps_2_0 g();\nfloat x;",
         "float x;"},
        {"sampler_state initialiser",
         "sampler2D s : register(s1) = sampler_state { Texture = <t>; };",
         "sampler2D s : "
         "register(s1) ;"},
        {"sampler array of sampler_state blocks",
         "sampler s[2] = { sampler_state { MinFilter = Point; }, sampler_state { } };",
         "sampler s[2] ;"},
        {"technique, ';' after it, asm block",
         "float a;\ntechnique T { pass P { PixelShader = asm { ps_1_1 }; } };\nfloat b;",
         "float a; float b;"},
        {"technique beside an expression with '<'",
         "static const bool b = 1 < 2;\ntechnique T { pass { } }", "static const bool b = 1 < 2;"},
        {"preprocessor lines stay", "#ifdef X\ntechnique T { pass { } }\n#endif\n",
         "#ifdef X #endif"},
        {"the effect framework's own types",
         "DWORD ZFunc < string UIName = \"z\"; > = 4;\nuniform DWORD a, b;\nSTRING s = \"x\";\n"
         "TEXTURE t;\nPIXELSHADER p = compile ps_2_0 g();\n"
         "pixelfragment f = compile_fragment ps_2_0 g();\ndword kept = 1;",
         "dword kept = 1;"},
        {"alternative function heads under #if",
         "#if A\nfloat4 f(float x) {\n#else\nfloat4 f(float x, float y) {\n#endif\n"
         "  return 1; }\ntexture t;",
         "#if A float4 f(float x) { #else float4 f(float x, float y) { #endif return 1; }"},
        {"template arguments and annotations on other globals",
         "vector<float, 4> v < string a = \"}\"; >;\ntexture t;",
         "vector<float, 4> v < string a = \"}\"; >;"},
        {"comments and strings are not code",
         "float4 f() { /* technique } */ return 1; } // texture t;\nstring s = \"texture t;\";",
         "float4 f() { /* technique } */ return 1; } // texture t; string s = \"texture t;\";"},
    };
    for (const Case& c : cases) {
        const ProgramText out = stripEffectSyntax(c.source, "source");
        // A fatal check, because the comparisons below mean nothing once stripping has reported an
        // error; it ends the whole test, so later cases do not run.
        ASSERT_EQ(out.error, "") << c.what;
        EXPECT_EQ(out.text.size(), c.source.size()) << c.what;
        // Length alone would still pass if a newline moved within the text, and line numbers in
        // messages would then be off.
        EXPECT_EQ(lineBreaks(out.text), lineBreaks(c.source)) << c.what;
        EXPECT_EQ(collapsed(out.text), c.kept) << c.what;
    }
}

// Compares the text character for character, without collapsing whitespace, so even a changed
// blank in a plain shader fails here.
TEST(EffectSyntax, LeavesFilesWithoutEffectConstructsAsTheyAre) {
    for (const char* source : {KAZ::test::kLightingShader, KAZ::test::kIdiomShader}) {
        const ProgramText out = stripEffectSyntax(source, "source");
        EXPECT_EQ(out.error, "");
        EXPECT_EQ(out.text, source);
    }
}

// Runs the full compiler instead of calling stripEffectSyntax directly, which shows that the
// structural error reaches the message a caller of compile() sees.
TEST(EffectSyntax, BrokenStructureFailsTheCompileAtTheLineWhereItStarts) {
    struct Case {
        const char* what;
        const char* source;
        const char* expected; // part of the message
    };
    const Case cases[] = {
        {"technique not closed", "float4 c;\ntechnique T\n{\n pass P0 { ZEnable = true; }\n",
         "ERROR: source:2: technique T opened here is not closed"},
        {"pass not closed", "technique T {\n pass P0 {\n ZEnable = true;\n",
         "ERROR: source:2: pass P0 of technique T opened here is not closed"},
        {"program text inside a technique",
         "technique T { pass P { }\nfloat4 main() : COLOR { return 0; }",
         "ERROR: source:2: technique T: expected 'pass' or '}', found 'float4'"},
        {"technique without a block", "technique T\npass P { }",
         "ERROR: source:2: technique T: expected '{', found 'pass'"},
        {"one '}' too many", "technique T { pass P { } }\n}\n",
         "ERROR: source:2: '}' has no matching '{'"},
        {"function body not closed", "float4 main() : COLOR\n{\n return 0;\n",
         "ERROR: source:2: '{' opened here is not closed"},
        {"sampler_state not closed", "float x;\nsampler2D s = sampler_state {\n MinFilter = 2;\n",
         "ERROR: source:2: sampler_state block opened here is not closed"},
        {"sampler_state on a float", "float f = sampler_state { };",
         "ERROR: source:1: sampler_state initialises sampler variables only"},
        {"texture without ';'", "texture t\nfloat4 main() : COLOR { return 0; }",
         "ERROR: source:2: texture declaration: expected ';', found '{'"},
        {"texture at the end of the file", "float x;\ntexture t < string a = \"b\"; >",
         "ERROR: source:2: texture declaration is not ended by ';'"},
        {"'}' in an annotation", "float x < string a = \"b\"; } >;",
         "ERROR: source:1: '}' has no matching '{'"},
        {"annotation not closed", "\ntechnique T < string a = \"b\";\n",
         "ERROR: source:2: annotation opened here is not closed"},
        {"comment not closed", "float x;\n/* technique T {\n", "ERROR: source:2: comment opened"},
        {"string not closed", "string s = \"abc\nfloat x;",
         "ERROR: source:1: string is not closed"},
    };
    // One compiler serves all the cases, so each message has to come from its own source and not
    // from an earlier failure.
    HlslCompiler compiler;
    for (const Case& c : cases) {
        // Several of these sources define no `main`; the structural error must be in the message
        // all the same.
        const ShaderCompileResult r = compiler.compile(c.source, "ps_2_0", "main");
        EXPECT_FALSE(r.ok) << c.what;
        // Searches for a part of the message, so text around the expected words may change without
        // breaking the test.
        EXPECT_NE(r.message.find(c.expected), std::string::npos)
            << c.what << ": got \"" << r.message << "\"";
    }
}

// Braces are counted before preprocessing; a file whose braces balance only after it still
// compiles as it did.
TEST(EffectSyntax, BracesBalancedOnlyByThePreprocessorStillCompile) {
    // OLD_VERSION is not defined, so the preprocessor removes the only '{' without a partner. A
    // count over the raw text still sees it.
    const char* source = "#ifdef OLD_VERSION\nfloat4 old(float2 uv) {\n#endif\n"
                         "float4 main(float2 uv : TEXCOORD0) : COLOR { return uv.xyxy; }\n";
    // Pins both halves of the behaviour: stripping on its own reports an error for this text, yet
    // the compile below succeeds. An error from stripEffectSyntax must therefore not be enough by
    // itself to fail a compile.
    EXPECT_NE(stripEffectSyntax(source, "source").error, "");
    HlslCompiler compiler;
    const ShaderCompileResult r = compiler.compile(source, "ps_2_0", "main");
    EXPECT_TRUE(r.ok) << r.message;
}

TEST(EffectSyntax, FrontEndMessagesKeepTheirLinesAfterSkippedBlocks) {
    const char* source = "technique T\n{\n    pass P\n    {\n        ZEnable = true;\n    }\n}\n"
                         "float4 main() : COLOR\n{\n    return missingThing;\n}\n";
    HlslCompiler compiler;
    const ShaderCompileResult r = compiler.compile(source, "ps_2_0", "main");
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.message.find("source:10: 'missingThing' : unknown variable"), std::string::npos)
        << r.message;
}

// Collects the names into a set so that tests can compare them without depending on the order in
// which the compiler lists the constants. A name listed twice counts once.
std::set<std::string> names(const ShaderCode& code) {
    std::set<std::string> out;
    for (const ShaderConstant& c : code.constants)
        out.insert(c.name);
    return out;
}

// Finds a constant by its HLSL name; the tests then read `glslName` from it to reach the uniform.
// The reference points into `code.constants`, so `code` must outlive it and the list must not
// change meanwhile.
const ShaderConstant& constant(const ShaderCode& code, const std::string& name) {
    auto it = std::find_if(code.constants.begin(), code.constants.end(),
                           [&](const ShaderConstant& c) { return c.name == name; });
    // Throwing makes the running test fail with the missing name, instead of dereferencing the end
    // iterator.
    if (it == code.constants.end())
        throw std::runtime_error("no constant " + name);
    return *it;
}

// Compiles both entry points of kEffect and checks that each lists just the constants it uses,
// with uniform parameters standing beside globals.
TEST(EffectSyntax, EffectFileKeepsSamplersAndMakesUniformParametersConstants) {
    HlslCompiler compiler;
    const ShaderCompileResult vs = compiler.compile(kEffect, "vs_1_1", "vs_main");
    ASSERT_TRUE(vs.ok) << vs.message;
    // `tint` and the samplers are globals of the same file, but vs_main does not use them, so they
    // must not be listed.
    EXPECT_EQ(names(vs.code), (std::set<std::string>{"matWorld", "offset"}));
    EXPECT_EQ(constant(vs.code, "offset").columns, 2);

    const ShaderCompileResult ps = compiler.compile(kEffect, "ps_2_0", "ps_main");
    ASSERT_TRUE(ps.ok) << ps.message;
    // `unusedMap` is declared but not sampled by ps_main, so it is absent, as are `BlendMode` and
    // `Script`, whose declarations belong to the effect framework.
    EXPECT_EQ(names(ps.code),
              (std::set<std::string>{"tint", "scale", "useTexture", "diffuseMap", "detailMap"}));
    EXPECT_EQ(constant(ps.code, "useTexture").kind, ConstantKind::Bool);
    EXPECT_EQ(constant(ps.code, "diffuseMap").kind, ConstantKind::Sampler2D);
    // The register has to survive the removal of the sampler_state block that follows it:
    // `register(s3)` gives 3, while `detailMap` names no register and gets 0, the lowest one free.
    EXPECT_EQ(constant(ps.code, "diffuseMap").samplerIndex, 3);
    EXPECT_EQ(constant(ps.code, "detailMap").kind, ConstantKind::Sampler2D);
    EXPECT_EQ(constant(ps.code, "detailMap").samplerIndex, 0);
}

// Code written for Direct3D 9's compilers: a float3 multiplied by a float4x4 (taken with an
// implicit-truncation warning) and an entry point whose uniform parameters the technique binds
// to globals. `%ARGS%` is the argument list of the technique's compile expression.
const char* const kD3D9Era = R"(float4x4 g_WorldViewProjectionMatrix;
float4x4 g_WorldMatrix;
float4 g_Normal;
struct VS_OUTPUT { float4 position : POSITION; float4 color : COLOR0; };
VS_OUTPUT RenderNormalsVS(float3 position : POSITION,
                          uniform float4x4 worldViewProj, uniform float4x4 worldMatrix)
{
    VS_OUTPUT OUT;
    OUT.position = mul(float4(position, 1), worldViewProj);
    float3 n = mul(g_Normal.xyz, worldMatrix); float3 same = mul(n, (float3x3)worldMatrix);
    OUT.color = float4(n, 1 + 0 * same.x);
    return OUT;
}
float4 RenderNormalsPS(float4 color : COLOR0) : COLOR { return color; }
technique RenderNormals
{
    pass P0
    {
        VertexShader = compile vs_1_1 RenderNormalsVS(%ARGS%);
        PixelShader = compile ps_2_0 RenderNormalsPS();
    }
}
%MORE%)";

std::string d3d9Era(const std::string& arguments, const std::string& more = "") {
    std::string text = kD3D9Era;
    // 6 is the length of "%ARGS%" and also of "%MORE%". If a placeholder were removed from the
    // template, find() would return npos and replace() would throw std::out_of_range.
    text.replace(text.find("%ARGS%"), 6, arguments);
    text.replace(text.find("%MORE%"), 6, more);
    return text;
}

// A uniform parameter that the technique binds to a global disappears from the constants and the
// global takes its place; otherwise the parameter stays under its own name.
TEST(EffectSyntax, D3D9EraMulTruncationAndBoundUniformParametersCompile) {
    struct Case {
        const char* what;
        std::string source;
        std::set<std::string> constants;
    };
    // The decision is made for each parameter separately. In the case with two techniques both
    // pass g_WorldViewProjectionMatrix first, so `worldViewProj` is bound, but they disagree on
    // the second argument, so `worldMatrix` remains. A literal or an undeclared name also leaves
    // the parameter in place and does not fail the compile.
    const Case cases[] = {
        {"parameters bound to the technique's globals",
         d3d9Era("g_WorldViewProjectionMatrix, g_WorldMatrix"),
         {"g_WorldViewProjectionMatrix", "g_WorldMatrix", "g_Normal"}},
        {"a literal argument leaves its parameter a constant of its own",
         d3d9Era("g_WorldViewProjectionMatrix, (float4x4)0"),
         {"g_WorldViewProjectionMatrix", "worldMatrix", "g_Normal"}},
        {"techniques that bind different globals leave the parameter its own",
         d3d9Era("g_WorldViewProjectionMatrix, g_WorldMatrix",
                 "technique Other { pass { VertexShader = compile vs_2_0 "
                 "RenderNormalsVS(g_WorldViewProjectionMatrix, g_WorldViewProjectionMatrix); } }"),
         {"g_WorldViewProjectionMatrix", "worldMatrix", "g_Normal"}},
        {"an unknown name is not a global",
         d3d9Era("g_WorldViewProjectionMatrix, g_Missing"),
         {"g_WorldViewProjectionMatrix", "worldMatrix", "g_Normal"}},
    };
    HlslCompiler compiler;
    for (const Case& c : cases) {
        // Adds the case's label to each failure reported in this pass of the loop, so the checks
        // below need not print it.
        SCOPED_TRACE(c.what);
        const ShaderCompileResult vs = compiler.compile(c.source, "vs_1_1", "RenderNormalsVS");
        ASSERT_TRUE(vs.ok) << vs.message;
        // A successful compile keeps `message` empty, even with a warning; warnings have a field
        // of their own.
        EXPECT_EQ(vs.message, "");
        EXPECT_EQ(names(vs.code), c.constants);
        // The truncation stays a warning, on the line of the call.
        EXPECT_EQ(vs.warnings, "WARNING: source:10: 'mul' : implicit truncation of a vector or "
                               "matrix type: the longer operand is cut to the size of the shorter");
    }
    // The lines of the file stay where they were: an error after the bound entry point is
    // reported on its own line, not only the truncation's warning.
    const ShaderCompileResult broken = compiler.compile(
        d3d9Era("g_WorldViewProjectionMatrix, g_WorldMatrix", "float4 f() { return nothing; }"),
        "vs_1_1", "RenderNormalsVS");
    EXPECT_FALSE(broken.ok);
    EXPECT_THAT(broken.message, testing::HasSubstr("ERROR: source:23:"));
    EXPECT_THAT(broken.message, testing::HasSubstr("nothing"));
}

// A compile that glslang's front end stops with only warnings in its log still reports an
// error: a matrix by a matrix whose sizes do not meet has no truncation Direct3D 9 would make.
TEST(EffectSyntax, AFailedCompileAlwaysNamesAnError) {
    // The inner sizes of a float3x2 and a float4x4 are 2 and 4, so mul() has no valid result. The
    // check asks for an "ERROR: source:" prefix but leaves the line and wording open.
    HlslCompiler compiler;
    const ShaderCompileResult result =
        compiler.compile("float3x2 a; float4x4 b;\n"
                         "float4 main() : COLOR { return mul(a, b)[0].xyzz; }",
                         "ps_2_0", "main");
    EXPECT_FALSE(result.ok);
    EXPECT_THAT(result.message, testing::HasSubstr("ERROR: source:"));
}

// Side of the square render target in pixels. NDC maps to a pixel as (ndc + 1) * 4, rounded down:
// x = 0.625 gives 6.5, the centre of column 6, and y = -0.375 gives 2.5, the centre of row 2.
constexpr int kSize = 8;
using Pixel = std::array<uint8_t, 4>;

// Links both programs of the effect file and draws one point with them.
class EffectDrawTest : public ::testing::Test {
protected:
    // One context serves all tests of this suite, so GL state outlives a single test. The other
    // members are new for each test, because gtest builds a new fixture object each time.
    static void SetUpTestSuite() { context = std::make_unique<GlContext>(); }
    static void TearDownTestSuite() { context.reset(); }

    // Builds the render target and a vertex array with one point. The order matters: the
    // framebuffer must be bound before the attachment is made, and the buffer before
    // VertexAttribPointer, which records the buffer bound at that moment.
    void SetUp() override {
        GlFunctions& gl = *context->gl;
        gl.GenFramebuffers(1, &fbo);
        gl.BindFramebuffer(GL_FRAMEBUFFER, fbo);
        gl.GenRenderbuffers(1, &colour);
        gl.BindRenderbuffer(GL_RENDERBUFFER, colour);
        gl.RenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, kSize, kSize);
        gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
        // A fatal failure in SetUp makes gtest skip the test body, so nothing is drawn into an
        // incomplete framebuffer.
        ASSERT_EQ(gl.CheckFramebufferStatus(GL_FRAMEBUFFER),
                  static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
        // The initial viewport follows the window, which is 16 by 16, so it has to be set to the
        // size of the renderbuffer.
        gl.Viewport(0, 0, kSize, kSize);
        gl.GenVertexArrays(1, &vao);
        // A core profile context has no default vertex array; without one bound, setting up
        // attributes and drawing are errors.
        gl.BindVertexArray(vao);
        gl.GenBuffers(1, &vbo);
        gl.BindBuffer(GL_ARRAY_BUFFER, vbo);
        const float position[] = {0.5f, 0.0f, 0.0f};
        gl.BufferData(GL_ARRAY_BUFFER, sizeof position, position, GL_STATIC_DRAW);
        // Attribute 0 is the position: linkGlsl ties "in_POSITION0" to it before linking.
        gl.EnableVertexAttribArray(0);
        gl.VertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof position, nullptr);
        gl.GenTextures(2, textures);
    }

    void TearDown() override {
        GlFunctions& gl = *context->gl;
        // Still 0 if the compile or the link failed. Deleting the program in use only marks it; GL
        // frees it once it is no longer current.
        if (program)
            gl.DeleteProgram(program);
        gl.DeleteTextures(2, textures);
        // bindTexel leaves the unit it used last active, and the context is shared, so the next
        // test should start on unit 0 again.
        gl.ActiveTexture(GL_TEXTURE0);
        gl.DeleteBuffers(1, &vbo);
        gl.DeleteVertexArrays(1, &vao);
        gl.DeleteRenderbuffers(1, &colour);
        gl.DeleteFramebuffers(1, &fbo);
        // GL keeps an error until it is read, so this one check also catches a bad call made
        // earlier in the test.
        EXPECT_EQ(gl.GetError(), static_cast<GLenum>(GL_NO_ERROR));
    }

    // Needs `program` to be linked. A missing uniform gives -1 and a non-fatal failure; GL ignores
    // uniform calls on -1, so the test runs on and shows its other failures as well.
    GLint location(const std::string& name) {
        GLint at = context->gl->GetUniformLocation(program, name.c_str());
        EXPECT_GE(at, 0) << name;
        return at;
    }

    // A 1x1 texture of `texel` on the unit of `sampler`, with its uniform set to that unit.
    void bindTexel(const ShaderConstant& sampler, GLuint texture, const uint8_t (&texel)[4]) {
        // Call it after useProgram: Uniform1i acts on the program in use. For `diffuseMap` with
        // samplerIndex 3 the texture goes on unit 3 and the uniform is set to 3.
        GlFunctions& gl = *context->gl;
        gl.ActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(sampler.samplerIndex));
        gl.BindTexture(GL_TEXTURE_2D, texture);
        gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        gl.Uniform1i(location(sampler.glslName), sampler.samplerIndex);
    }

    // Compiles the two entry points of `source` into vs and ps, links them and draws with them.
    void useProgram(const std::string& source, const char* vsEntry, const char* psEntry) {
        // Both results stay in the fixture because the tests look up uniform names in them after
        // linking.
        vs = compiler.compile(source, "vs_1_1", vsEntry);
        ps = compiler.compile(source, "ps_2_0", psEntry);
        // An ASSERT returns from this function only, so callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE; otherwise they would go on with no program.
        ASSERT_TRUE(vs.ok && ps.ok) << vs.message << ps.message;
        std::string log;
        program = KAZ::test::linkGlsl(*context->gl, vs.code.glsl, ps.code.glsl, log);
        ASSERT_NE(program, 0u) << log;
        context->gl->UseProgram(program);
    }

    // Clears, draws the point and returns the picture, so it can be called again after a uniform
    // changes. Row 0 is the bottom row, as ReadPixels delivers it, and pixel (x, y) is at y *
    // kSize + x.
    std::array<Pixel, kSize * kSize> draw() {
        GlFunctions& gl = *context->gl;
        // Alpha is cleared to 0 as well, so an untouched pixel equals Pixel{} while even a black
        // point with alpha 1 differs from it.
        gl.ClearColor(0, 0, 0, 0);
        gl.Clear(GL_COLOR_BUFFER_BIT);
        gl.DrawArrays(GL_POINTS, 0, 1);
        std::array<Pixel, kSize * kSize> picture{};
        gl.ReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, picture.data());
        return picture;
    }

    static std::unique_ptr<GlContext> context;
    HlslCompiler compiler;
    ShaderCompileResult vs, ps;
    GLuint fbo = 0, colour = 0, vao = 0, vbo = 0, program = 0;
    GLuint textures[2] = {};
};

std::unique_ptr<GlContext> EffectDrawTest::context;

TEST_F(EffectDrawTest, BothProgramsOfAnEffectFileLinkAndDraw) {
    ASSERT_NO_FATAL_FAILURE(useProgram(kEffect, "vs_main", "ps_main"));
    GlFunctions& gl = *context->gl;

    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    gl.UniformMatrix4fv(location(constant(vs.code, "matWorld").glslName), 1, GL_FALSE, identity);
    // Moves the point from NDC (0.5, 0) to (0.625, -0.375): pixel (6, 2), not (6, 4).
    gl.Uniform2f(location(constant(vs.code, "offset").glslName), 0.125f, -0.375f);
    // Only blue matters here: ps_main multiplies tint.b by scale.b, 0.5 * 0.5 = 0.25, and 0.25 *
    // 255 = 63.75 is stored as 64.
    gl.Uniform4f(location(constant(ps.code, "tint").glslName), 0.0f, 0.0f, 0.5f, 1.0f);
    gl.Uniform4f(location(constant(ps.code, "scale").glslName), 1.0f, 1.0f, 0.5f, 1.0f);
    gl.Uniform1ui(location(constant(ps.code, "useTexture").glslName), 1u);
    // The two texels differ in the channels the shader reads. With the units swapped, red and
    // green would both be 10 instead of 200 and 100.
    bindTexel(constant(ps.code, "diffuseMap"), textures[0], {200, 10, 10, 255});
    bindTexel(constant(ps.code, "detailMap"), textures[1], {10, 100, 10, 255});

    auto picture = draw();
    const Pixel lit = picture[2 * kSize + 6];
    // Red from the unit of register s3, green from unit 0, blue = 0.5 * 0.5 from the constants.
    EXPECT_EQ(lit, (Pixel{200, 100, 64, 255}));
    // A point has size 1 by default, so the other 63 pixels must keep the clear value; a second
    // lit pixel or a shifted point is caught here.
    EXPECT_EQ(std::count(picture.begin(), picture.end(), Pixel{}), kSize * kSize - 1);

    // Changes just this constant and draws again with the same program. The early return gives
    // solid blue, which shows that the branch really reads the uniform and not the `true` written
    // in the technique.
    gl.Uniform1ui(location(constant(ps.code, "useTexture").glslName), 0u);
    EXPECT_EQ(draw()[2 * kSize + 6], (Pixel{0, 0, 255, 255}));
}

// The truncating mul() draws with the upper-left 3x3 part of the matrix the technique binds.
TEST_F(EffectDrawTest, TheTruncatedMulUsesTheUpperLeftPartOfTheBoundMatrix) {
    const std::string source = d3d9Era("g_WorldViewProjectionMatrix, g_WorldMatrix");
    ASSERT_NO_FATAL_FAILURE(useProgram(source, "RenderNormalsVS", "RenderNormalsPS"));
    GlFunctions& gl = *context->gl;
    // Moves the point from NDC (0.5, 0) onto the centre of pixel (6, 2).
    const float move[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.125f, -0.375f, 0, 1};
    // Swaps x and y; the fourth column and row hold values the 3x3 part must not see.
    const float world[16] = {0, 1, 0, 0.7f, 1, 0, 0, 0.7f, 0, 0, 1, 0.7f, 0.5f, 0.5f, 0.5f, 1};
    // Looked up under the global's name: the technique binds `worldViewProj` to it, so the
    // parameter's own name is not in the list and constant() would throw.
    gl.UniformMatrix4fv(location(constant(vs.code, "g_WorldViewProjectionMatrix").glslName), 1,
                        GL_FALSE, move);
    gl.UniformMatrix4fv(location(constant(vs.code, "g_WorldMatrix").glslName), 1, GL_FALSE, world);
    // Swapping x and y turns (0.25, 0.5, 0.75) into (0.5, 0.25, 0.75), which is 127.5, 63.75 and
    // 191.25 on the 0 to 255 scale. The 3x3 part equals its own transpose, so this colour does not
    // depend on row or column order.
    gl.Uniform4f(location(constant(vs.code, "g_Normal").glslName), 0.25f, 0.5f, 0.75f, 0.0f);
    const Pixel lit = draw()[2 * kSize + 6];
    // A tolerance of 1 is needed because 127.5 may be stored as 127 or 128. Alpha is left out of
    // the comparison.
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(lit[i], (Pixel{128, 64, 191, 255})[i], 1) << i;
}

} // namespace
