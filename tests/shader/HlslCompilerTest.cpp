/*
 * Compiles small HLSL sources and checks the result as data: the generated GLSL text, the table of
 * constants and the error messages, without a GL driver. The profile string selects the stage, so
 * the shared source with its two entry points can be compiled once per stage to show what each one
 * keeps. Tests that inspect generated code first assert that the compile succeeded, because a
 * failed one yields no GLSL, and then look constants up by their HLSL name.
 */
#include "platform/shader/HlslCompiler.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace KAZ::platform;

namespace {

// Returns null for an absent name, which is often the expected answer here, since unused constants
// must leave the table. The pointer points into code.constants and is valid only as long as that
// ShaderCode.
const ShaderConstant* findConstant(const ShaderCode& code, const std::string& name) {
    auto it = std::find_if(code.constants.begin(), code.constants.end(),
                           [&](const ShaderConstant& c) { return c.name == name; });
    return it == code.constants.end() ? nullptr : &*it;
}

// One source with a vertex and a pixel entry point, as the shader set writes them, behind the
// option preamble of the graphics layer.
const char* const kLitSource = R"(static const bool optTextured = true;
float4x4 matWorldMatrix;
float4x4 matViewProjMatrix;
float3 viewPosition;
float4 lightPositions[4];
float unusedInBoth;
bool useFog;
int lightCount;

struct VS_OUTPUT {
    float4 position : POSITION;
    float2 uv : TEXCOORD0;
    float3 toEye : TEXCOORD1;
    float4 colour : COLOR0;
};

VS_OUTPUT vs_main(float3 position : POSITION, float2 uv : texcoord0, float4 colour : COLOR)
{
    VS_OUTPUT o;
    float4 world = mul(float4(position, 1), matWorldMatrix);
    o.position = mul(world, matViewProjMatrix);
    o.uv = uv;
    o.toEye = viewPosition - world.xyz + lightPositions[2].xyz;
    o.colour = colour;
    return o;
}

sampler2D diffuseMap;
sampler2D unusedMap;
float4 diffuseColor;
float4 fogColor;

float4 ps_main(float2 uv : TEXCOORD0, float4 colour : COLOR0) : COLOR
{
    float4 c = diffuseColor * colour;
    if (optTextured)
        c *= tex2D(diffuseMap, uv);
    for (int i = 0; i < lightCount; ++i)
        c.rgb += 0.1;
    if (useFog)
        c = lerp(c, fogColor, 0.5);
    return c;
}
)";

// googletest builds a new fixture object for each test, so each starts with its own compiler;
// compiles within one test share it.
class HlslCompilerTest : public ::testing::Test {
protected:
    HlslCompiler compiler;
};

TEST(ShaderProfiles, MapToTheirStage) {
    for (const char* p : {"vs_1_1", "vs_2_0", "vs_3_0"})
        EXPECT_EQ(stageOfProfile(p), ShaderStage::Vertex) << p;
    for (const char* p :
         {"ps_1_1", "ps_1_2", "ps_1_3", "ps_1_4", "ps_2_0", "ps_2_a", "ps_2_b", "ps_3_0"})
        EXPECT_EQ(stageOfProfile(p), ShaderStage::Pixel) << p;
    // Names must match exactly: capitals, a trailing space, another prefix or a later shader model
    // give an empty optional instead of a guess.
    for (const char* p : {"", "vs_4_0", "ps_5_0", "PS_2_0", "vs_1_1 ", "fx_2_0"})
        EXPECT_FALSE(stageOfProfile(p).has_value()) << p;
}

TEST_F(HlslCompilerTest, CompilesEachEntryPointForTheStageOfItsProfile) {
    ShaderCompileResult vs = compiler.compile(kLitSource, "vs_1_1", "vs_main");
    ASSERT_TRUE(vs.ok) << vs.message;
    // A clean compile leaves the message empty.
    EXPECT_TRUE(vs.message.empty());
    EXPECT_EQ(vs.code.stage, ShaderStage::Vertex);

    ShaderCompileResult ps = compiler.compile(kLitSource, "ps_2_0", "ps_main");
    ASSERT_TRUE(ps.ok) << ps.message;
    EXPECT_EQ(ps.code.stage, ShaderStage::Pixel);
    EXPECT_NE(ps.code.glsl.find("out vec4 kaz_FragColor;"), std::string::npos);
    // ps_main contains no clip or discard, so this statement must come from the alpha test that
    // the compiler adds to the pixel program.
    EXPECT_NE(ps.code.glsl.find("discard;"), std::string::npos);
}

TEST_F(HlslCompilerTest, FailuresCarryTheCompilersText) {
    struct Case {
        const char* what;
        std::string source;
        const char* profile;
        const char* entry;
        std::string expected; // part of the message
    };
    // Note the warning case: a source that merely draws a warning is expected to fail as well. The
    // sampler case uses s16 because 16 samplers are numbered s0 to s15.
    const Case cases[] = {
        {"undeclared name",
         "float4 main(float2 uv : TEXCOORD0) : COLOR { return missingThing * uv.x; }", "ps_2_0",
         "main", "'missingThing' : unknown variable"},
        {"syntax error", "float4 main( : COLOR { return 1; }", "ps_2_0", "main", "ERROR"},
        {"missing entry point", kLitSource, "ps_2_0", "ps_absent", "Entry point not found"},
        {"warning only",
         "float4 tint : register(ps_2_0, c0);\n"
         "float4 main() : COLOR { return tint; }",
         "ps_2_0", "main", "WARNING"},
        {"unknown profile", kLitSource, "ps_4_0", "ps_main", "unknown shader profile \"ps_4_0\""},
        {"sampler register beyond the profile",
         "sampler2D s : register(s16);\n"
         "float4 main(float2 uv : TEXCOORD0) : COLOR { return tex2D(s, uv); }",
         "ps_2_0", "main", "beyond the 16 samplers"},
        {"more than four colour outputs",
         "float4 main(float2 uv : TEXCOORD0, out float4 c : COLOR5) : COLOR0\n"
         "{ c = 1; return uv.xyxy; }",
         "ps_3_0", "main", "at most four colour outputs"},
        {"vertex program without POSITION",
         "float4 main(float4 p : POSITION) : TEXCOORD0 { return p; }", "vs_1_1", "main",
         "writes no POSITION output"},
    };
    for (const Case& c : cases) {
        ShaderCompileResult r = compiler.compile(c.source, c.profile, c.entry);
        EXPECT_FALSE(r.ok) << c.what;
        // Only a part of the message is compared, so the surrounding text may vary. The whole
        // message is printed when the part is not found.
        EXPECT_NE(r.message.find(c.expected), std::string::npos) << c.what << ": message was\n"
                                                                 << r.message;
        // A failure must hand out no program text, so a caller cannot go on with a half-made one.
        EXPECT_TRUE(r.code.glsl.empty()) << c.what;
    }
}

TEST_F(HlslCompilerTest, ConstantTableDescribesUsedConstantsByName) {
    ShaderCompileResult vs = compiler.compile(kLitSource, "vs_1_1", "vs_main");
    ASSERT_TRUE(vs.ok) << vs.message;

    const ShaderConstant* world = findConstant(vs.code, "matWorldMatrix");
    ASSERT_NE(world, nullptr);
    EXPECT_EQ(world->kind, ConstantKind::Float);
    EXPECT_EQ(world->rows, 4);
    EXPECT_EQ(world->columns, 4);
    // A constant that is not an array counts as one element, and one that is not a sampler has
    // index -1.
    EXPECT_EQ(world->elements, 1u);
    EXPECT_EQ(world->samplerIndex, -1);
    // Value constants are members of a per-stage object, kaz_vs or kaz_ps. The stage in the name
    // keeps constants of the same name apart when both programs are linked together.
    EXPECT_EQ(world->glslName, "kaz_vs.matWorldMatrix");

    const ShaderConstant* eye = findConstant(vs.code, "viewPosition");
    ASSERT_NE(eye, nullptr);
    // A vector is reported as a single row, so a float3 is 1 x 3.
    EXPECT_EQ(eye->rows, 1);
    EXPECT_EQ(eye->columns, 3);

    const ShaderConstant* lights = findConstant(vs.code, "lightPositions");
    ASSERT_NE(lights, nullptr);
    EXPECT_EQ(lights->columns, 4);
    // vs_main reads only lightPositions[2], yet the table reports the declared size of 4.
    EXPECT_EQ(lights->elements, 4u);

    // Unused, or used only by the other entry point: removed as on the original compiler.
    for (const char* absent : {"unusedInBoth", "diffuseColor", "useFog", "diffuseMap"})
        EXPECT_EQ(findConstant(vs.code, absent), nullptr) << absent;

    // The same source for the other stage: the matrices and viewPosition are read only by vs_main
    // and must now be the ones that disappear.
    ShaderCompileResult ps = compiler.compile(kLitSource, "ps_2_0", "ps_main");
    ASSERT_TRUE(ps.ok) << ps.message;
    for (const char* absent : {"matWorldMatrix", "unusedInBoth", "unusedMap", "viewPosition"})
        EXPECT_EQ(findConstant(ps.code, absent), nullptr) << absent;

    const ShaderConstant* fog = findConstant(ps.code, "useFog");
    ASSERT_NE(fog, nullptr);
    EXPECT_EQ(fog->kind, ConstantKind::Bool);
    // An HLSL bool becomes an unsigned integer in GLSL, so the uploader has to use the unsigned
    // call; the int below must not carry this flag.
    EXPECT_TRUE(fog->glslUnsigned);
    EXPECT_EQ(fog->glslName, "kaz_ps.useFog");

    const ShaderConstant* count = findConstant(ps.code, "lightCount");
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count->kind, ConstantKind::Int);
    EXPECT_FALSE(count->glslUnsigned);

    const ShaderConstant* map = findConstant(ps.code, "diffuseMap");
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->kind, ConstantKind::Sampler2D);
    EXPECT_EQ(map->samplerIndex, 0);
    // A sampler is joined to the stage by an underscore instead of a dot: it is a uniform of its
    // own, not a member of kaz_ps.
    EXPECT_EQ(map->glslName, "kaz_ps_diffuseMap");
}

TEST_F(HlslCompilerTest, OptionPreambleFoldsAwayWhatItDisables) {
    std::string source = kLitSource;
    // Swaps only the first line of the source, up to but not including its newline. This relies on
    // the option standing on the very first line of kLitSource.
    source.replace(0, source.find('\n'), "static const bool optTextured = false;");
    ShaderCompileResult ps = compiler.compile(source, "ps_2_0", "ps_main");
    ASSERT_TRUE(ps.ok) << ps.message;
    // With the option false the only tex2D call is dead code, so its sampler leaves the table too.
    // diffuseColor is used outside that branch and stays.
    EXPECT_EQ(findConstant(ps.code, "diffuseMap"), nullptr);
    EXPECT_NE(findConstant(ps.code, "diffuseColor"), nullptr);
}

// attenuation is pinned to 1 by its register. The other used samplers fill the free indices in
// declaration order: zeta 0, environment 2, alpha 3. neverUsed is declared first but takes no
// index, and the order of use in main has no influence.
TEST_F(HlslCompilerTest, SamplerIndicesFollowRegistersThenDeclarationOrder) {
    const char* source = R"(
sampler2D neverUsed;
sampler2D zeta;
samplerCUBE environment;
sampler3D attenuation : register(s1);
sampler2D alpha;
float4 main(float3 p : TEXCOORD0, float2 uv : TEXCOORD1) : COLOR
{
    // used in another order than declared
    return texCUBE(environment, p) + tex2D(alpha, uv) + tex3D(attenuation, p) + tex2D(zeta, uv);
}
)";
    ShaderCompileResult r = compiler.compile(source, "ps_2_0", "main");
    ASSERT_TRUE(r.ok) << r.message;
    struct Expected {
        const char* name;
        ConstantKind kind;
        int index;
    };
    for (const Expected& e : {Expected{"zeta", ConstantKind::Sampler2D, 0},
                              Expected{"attenuation", ConstantKind::Sampler3D, 1},
                              Expected{"environment", ConstantKind::SamplerCube, 2},
                              Expected{"alpha", ConstantKind::Sampler2D, 3}}) {
        const ShaderConstant* c = findConstant(r.code, e.name);
        // Fatal, because the next checks dereference the pointer.
        ASSERT_NE(c, nullptr) << e.name;
        EXPECT_EQ(c->kind, e.kind) << e.name;
        EXPECT_EQ(c->samplerIndex, e.index) << e.name;
    }
    EXPECT_EQ(findConstant(r.code, "neverUsed"), nullptr);
}

TEST_F(HlslCompilerTest, MatrixShapesAreReportedInHlslRowsAndColumns) {
    const char* source = R"(
float4x3 bones[2];
float3x4 other;
row_major float4x4 rowMajor;
float4 main(float4 p : POSITION) : POSITION
{
    return float4(mul(p, bones[1]), 1) + mul(p.xyz, other) + mul(p, rowMajor);
}
)";
    ShaderCompileResult r = compiler.compile(source, "vs_2_0", "main");
    ASSERT_TRUE(r.ok) << r.message;
    const ShaderConstant* bones = findConstant(r.code, "bones");
    ASSERT_NE(bones, nullptr);
    EXPECT_EQ(bones->rows, 4);
    EXPECT_EQ(bones->columns, 3);
    // Only bones[1] is read, but both elements are counted.
    EXPECT_EQ(bones->elements, 2u);
    const ShaderConstant* other = findConstant(r.code, "other");
    ASSERT_NE(other, nullptr);
    // The 3 x 4 matrix beside the 4 x 3 one would reveal swapped rows and columns, which a square
    // matrix cannot.
    EXPECT_EQ(other->rows, 3);
    EXPECT_EQ(other->columns, 4);
    // Packing order changes nothing for the uploader: uniforms have no memory layout.
    const ShaderConstant* rowMajor = findConstant(r.code, "rowMajor");
    ASSERT_NE(rowMajor, nullptr);
    EXPECT_FALSE(rowMajor->transposeOnUpload);
    // The plain and the row_major matrix must carry the same flag, so an uploader need not know
    // how the source packed them.
    EXPECT_EQ(rowMajor->transposeOnUpload, findConstant(r.code, "other")->transposeOnUpload);
}

TEST_F(HlslCompilerTest, InterfaceIsNamedBySemantic) {
    ShaderCompileResult vs = compiler.compile(kLitSource, "vs_1_1", "vs_main");
    ASSERT_TRUE(vs.ok) << vs.message;
    // The source spells its inputs "texcoord0" and "COLOR", yet in_TEXCOORD0 and in_COLOR0 are
    // expected: semantics are put in capitals and a missing index means 0. Varyings are vec4 even
    // for the float2 uv and the float3 toEye, which lets stages that declare different sizes link.
    // The leading newline in the patterns proves that no qualifier stands before the declaration.
    const std::string& v = vs.code.glsl;
    for (const char* decl :
         {"\nin vec3 in_POSITION0;", "\nin vec2 in_TEXCOORD0;", "\nin vec4 in_COLOR0;",
          "\nout vec4 vary_TEXCOORD0;", "\nout vec4 vary_TEXCOORD1;", "\nout vec4 vary_COLOR0;",
          "uniform vec2 kaz_pixelOffset;"})
        EXPECT_NE(v.find(decl), std::string::npos) << decl << " in\n" << v;
    // Attributes are bound by name, so nothing in the text may pin a location.
    EXPECT_EQ(v.find("layout(location"), std::string::npos) << v;
    // The POSITION output goes to gl_Position and must not appear as a varying as well.
    EXPECT_EQ(v.find("vary_POSITION"), std::string::npos);
    // The shift has to be the last statement, after gl_Position has its final value. Multiplying
    // by w cancels the later perspective divide: with w = 2 an offset of 0.25 adds 0.5, which
    // divides back to 0.25.
    const std::string tail = "    gl_Position.xy += kaz_pixelOffset * gl_Position.w;\n}\n";
    // Fatal, because for a shorter text the subtraction below would wrap around and substr would
    // throw.
    ASSERT_GE(v.size(), tail.size());
    EXPECT_EQ(v.substr(v.size() - tail.size()), tail);
    // Colour registers of vs_1_1 saturate; vs_3_0 outputs are plain.
    EXPECT_NE(v.find("vary_COLOR0 = clamp("), std::string::npos);
    // Same source and entry point, only the profile differs, so the missing clamp is due to the
    // profile alone.
    ShaderCompileResult vs3 = compiler.compile(kLitSource, "vs_3_0", "vs_main");
    ASSERT_TRUE(vs3.ok) << vs3.message;
    EXPECT_EQ(vs3.code.glsl.find("vary_COLOR0 = clamp("), std::string::npos);

    ShaderCompileResult ps = compiler.compile(kLitSource, "ps_2_0", "ps_main");
    ASSERT_TRUE(ps.ok) << ps.message;
    // ps_main declares neither alpha uniform itself; they must be added to the pixel program for
    // the device to set.
    for (const char* decl : {"\nin vec4 vary_TEXCOORD0;", "\nin vec4 vary_COLOR0;",
                             "uniform int kaz_alphaFunc;", "uniform float kaz_alphaRef;"})
        EXPECT_NE(ps.code.glsl.find(decl), std::string::npos) << decl << " in\n" << ps.code.glsl;
}

// These names are legal in HLSL but reserved words in GLSL, so the generated text may have to
// rename them. The table must still list the HLSL name and lead to whatever name was declared.
TEST_F(HlslCompilerTest, NamesReservedInGlslStillFindTheirUniform) {
    const char* source = R"(
float4 smooth;
float input;
sampler2D filter;
float4 main(float2 uv : TEXCOORD0) : COLOR { return tex2D(filter, uv) * smooth * input; }
)";
    ShaderCompileResult r = compiler.compile(source, "ps_2_0", "main");
    ASSERT_TRUE(r.ok) << r.message;
    for (const char* name : {"smooth", "input", "filter"}) {
        const ShaderConstant* c = findConstant(r.code, name);
        ASSERT_NE(c, nullptr) << name;
        // The GLSL name must be the one actually declared.
        const std::string member = c->glslName.substr(c->glslName.find('.') + 1);
        // For a value constant, member is the part after the dot. A sampler's name has no dot:
        // find returns npos, npos + 1 wraps to 0 and the whole name is kept. The space and
        // semicolon around it prevent a match inside a longer name.
        EXPECT_NE(r.code.glsl.find(" " + member + ";"), std::string::npos) << c->glslName << " in\n"
                                                                           << r.code.glsl;
    }
}

// Checks only the library names, not their version numbers, so updating a library does not break
// the test.
TEST(HlslCompilerVersion, NamesTheLibraries) {
    HlslCompiler compiler;
    const std::string v = compiler.version();
    EXPECT_NE(v.find("glslang"), std::string::npos) << v;
    EXPECT_NE(v.find("spirv-cross"), std::string::npos) << v;
}

} // namespace
