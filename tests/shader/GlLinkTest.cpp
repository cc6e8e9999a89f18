// Compiles the generated GLSL with the OpenGL driver, links vertex and pixel programs and draws
// single points into a small target, to prove the conventions the graphics device relies on.
#include "GlContext.h"
#include "SampleShaders.h"
#include "platform/shader/HlslCompiler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>

using namespace KAZ::platform;
using KAZ::test::GlContext;
using KAZ::test::GlFunctions;

namespace {

// The viewport maps NDC -1..1 to these 8 pixels, so 0.25 in NDC is exactly one pixel. The test
// point at NDC (0.625, -0.375) falls on window position (6.5, 2.5), the centre of pixel (6, 2), so
// small rounding errors cannot move it to a neighbour. Another size changes the pixels the tests
// expect.
constexpr int kSize = 8;

// Writes TEXCOORD1 before TEXCOORD0, and a float3 where the pixel program reads a float4.
const char* const kVertexSource = R"(
float4x4 matWorldMatrix;
float2 tint; // same name as a pixel constant of another type: stages must not share it
struct VS_OUTPUT {
    float4 position : POSITION;
    float2 second : TEXCOORD1;
    float3 first : TEXCOORD0;
    float4 colour : COLOR0;
};
VS_OUTPUT vs_main(float3 position : POSITION, float4 colour : COLOR0)
{
    VS_OUTPUT o;
    o.position = mul(float4(position, 1), matWorldMatrix);
    o.second = float2(0.25, 0.5);
    o.first = float3(0.75, 0.125, 0.0);
    o.colour = colour * tint.xxxy;
    return o;
}
)";

// Holds one pixel entry point per convention under test; each compile picks one by name. The
// register of stamp fixes its sampler index at 2, which the sampler test relies on.
const char* const kPixelSource = R"(
float4 tint;
bool useTint;
int mode;
sampler2D stamp : register(s2);

float4 ps_varyings(float2 second : TEXCOORD1, float4 first : TEXCOORD0) : COLOR
{
    return float4(first.x, second.y, first.w, 1);
}

float4 ps_constants(float4 colour : COLOR0) : COLOR
{
    float4 c = useTint ? tint : colour;
    if (mode == 3)
        c.b = 1;
    return c;
}

float4 ps_texture(float2 second : TEXCOORD1) : COLOR
{
    return tex2D(stamp, second);
}

float4 ps_colour(float4 colour : COLOR0) : COLOR
{
    return colour;
}
)";

using Pixel = std::array<uint8_t, 4>;

// Throws when the name is absent, which googletest reports as a failure, so callers need no null
// check. The reference points into code.constants, so the ShaderCode must outlive it.
const ShaderConstant& constant(const ShaderCode& code, const std::string& name) {
    auto it = std::find_if(code.constants.begin(), code.constants.end(),
                           [&](const ShaderConstant& c) { return c.name == name; });
    if (it == code.constants.end())
        throw std::runtime_error("no constant " + name);
    return *it;
}

// The GL context is shared by the whole suite, while the target, the vertex data and the vertex
// program are made anew for each test. SetUp leaves framebuffer, vertex array and viewport bound,
// and draw() relies on that state; a test normally calls use() and then draw().
class GlLinkTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { context = std::make_unique<GlContext>(); }
    static void TearDownTestSuite() { context.reset(); }

    void SetUp() override {
        GlFunctions& gl = *context->gl;
        gl.GenFramebuffers(1, &fbo);
        gl.BindFramebuffer(GL_FRAMEBUFFER, fbo);
        gl.GenRenderbuffers(1, &colour);
        gl.BindRenderbuffer(GL_RENDERBUFFER, colour);
        // Eight bits per channel: a colour c reads back as c * 255 rounded, so 0.5 (127.5) is
        // expected as 128 and 0.75 (191.25) as 191.
        gl.RenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, kSize, kSize);
        gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
        // A fatal failure here skips the test body but TearDown still runs. The names not yet
        // generated are 0 then, which the GL delete calls ignore.
        ASSERT_EQ(gl.CheckFramebufferStatus(GL_FRAMEBUFFER),
                  static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
        gl.Viewport(0, 0, kSize, kSize);

        gl.GenVertexArrays(1, &vao);
        gl.BindVertexArray(vao);
        gl.GenBuffers(1, &vbo);
        // The buffer must be bound before VertexAttribPointer, which records the buffer bound at
        // that moment in the vertex array.
        gl.BindBuffer(GL_ARRAY_BUFFER, vbo);
        // One point: position (0.5, 0, 0), colour (0.2, 0.4, 0.6, 0.5).
        const float vertex[] = {0.5f, 0.0f, 0.0f, 0.2f, 0.4f, 0.6f, 0.5f};
        gl.BufferData(GL_ARRAY_BUFFER, sizeof vertex, vertex, GL_STATIC_DRAW);
        // The tests need the linked program to read POSITION at location 0 and COLOR0 at location
        // 1. Both share a stride of 28 bytes (seven floats), with the colour starting at byte 12.
        gl.EnableVertexAttribArray(0);
        gl.VertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof vertex, nullptr);
        gl.EnableVertexAttribArray(1);
        gl.VertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, sizeof vertex,
                               reinterpret_cast<const void*>(3 * sizeof(float)));

        // This is the default vertex program. A test that needs another one replaces vertex_
        // before linking.
        vertex_ = compile(kVertexSource, "vs_1_1", "vs_main");
    }

    // Runs after each test, also a failed one. The closing GetError check makes a GL error still
    // pending from the test's calls fail that test, even when its pixels were right.
    void TearDown() override {
        GlFunctions& gl = *context->gl;
        if (program)
            gl.DeleteProgram(program);
        gl.DeleteBuffers(1, &vbo);
        gl.DeleteVertexArrays(1, &vao);
        gl.DeleteRenderbuffers(1, &colour);
        gl.DeleteFramebuffers(1, &fbo);
        EXPECT_EQ(gl.GetError(), static_cast<GLenum>(GL_NO_ERROR));
    }

    // Uses EXPECT because ASSERT cannot leave a function that returns a value. After a failed
    // compile the caller goes on with the returned code, and the failure with the compiler's
    // message is already recorded.
    ShaderCode compile(const char* source, const char* profile, const char* entry) {
        ShaderCompileResult r = compiler.compile(source, profile, entry);
        EXPECT_TRUE(r.ok) << entry << ": " << r.message;
        return r.code;
    }

    // Links the vertex program with the given pixel program and sets the vertex constants:
    // the world matrix (engine row-major, row vectors) scales x by 0.5 and translates by
    // (0.375, -0.375), so the point lands at NDC (0.625, -0.375): pixel (6, 2), row 0 at the
    // bottom as glReadPixels counts.
    void use(const ShaderCode& pixel) {
        GlFunctions& gl = *context->gl;
        std::string log;
        // Stored in the member so that location() can query it and TearDown can delete it. A
        // second call overwrites the name, so a test that links twice must delete the first
        // program itself.
        program = KAZ::test::linkGlsl(gl, vertex_.glsl, pixel.glsl, log);
        ASSERT_NE(program, 0u) << log << "\n--- vertex:\n"
                               << vertex_.glsl << "\n--- pixel:\n"
                               << pixel.glsl;
        gl.UseProgram(program);
        const float world[16] = {0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.375f, -0.375f, 0, 1};
        const ShaderConstant& m = constant(vertex_, "matWorldMatrix");
        // The floats go up in engine order and the constant's own flag decides about transposing.
        // With GL_FALSE, GL reads each engine row as one GLSL column, which puts the translation
        // in the fourth column.
        gl.UniformMatrix4fv(location(m.glslName), 1, m.transposeOnUpload ? GL_TRUE : GL_FALSE,
                            world);
        // Uniforms start at 0 after linking, which would turn the vertex colour black and
        // transparent. With (1, 1), tint.xxxy is all ones and the colour passes unchanged. The
        // offset and alpha test uniforms are left at 0, which means no shift and no test.
        gl.Uniform2f(location(constant(vertex_, "tint").glslName), 1.0f, 1.0f);
    }

    // GL silently ignores uploads to location -1, so without this check a wrong or removed uniform
    // name would show only as a puzzling pixel. Needs a linked program.
    GLint location(const std::string& name) {
        GLint at = context->gl->GetUniformLocation(program, name.c_str());
        EXPECT_GE(at, 0) << name;
        return at;
    }

    // Draws the point on a cleared target and returns the whole picture.
    std::array<Pixel, kSize * kSize> draw() {
        GlFunctions& gl = *context->gl;
        // Clears to all zeros, because "drawn" is judged as any channel differing from 0. A test
        // colour must therefore never be zero in all four channels.
        gl.ClearColor(0, 0, 0, 0);
        gl.Clear(GL_COLOR_BUFFER_BIT);
        gl.DrawArrays(GL_POINTS, 0, 1);
        std::array<Pixel, kSize * kSize> picture{};
        // A row is 8 * 4 = 32 bytes, a multiple of GL's default pack alignment of 4, so the rows
        // arrive without padding and fill the array exactly.
        gl.ReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, picture.data());
        return picture;
    }

    // Row 0 is the bottom row: pixel (6, 2) is element 2 * 8 + 6 = 22. There is no range check, so
    // x and y must be below kSize.
    static Pixel at(const std::array<Pixel, kSize * kSize>& picture, int x, int y) {
        return picture[static_cast<size_t>(y * kSize + x)];
    }

    // A point of the default size covers one pixel, so a count of 1 together with a lit expected
    // pixel proves that nothing was drawn elsewhere.
    static int litCount(const std::array<Pixel, kSize * kSize>& picture) {
        return static_cast<int>(std::count_if(picture.begin(), picture.end(),
                                              [](const Pixel& p) { return p != Pixel{}; }));
    }

    // Created before the first SetUp and destroyed after the last TearDown. GL state that a test
    // changes and does not reset is still there for the next one.
    static std::unique_ptr<GlContext> context;
    HlslCompiler compiler;
    ShaderCode vertex_;
    // Zero means "not created"; TearDown depends on it for the program.
    GLuint fbo = 0, colour = 0, vao = 0, vbo = 0, program = 0;
};

std::unique_ptr<GlContext> GlLinkTest::context;

TEST_F(GlLinkTest, VaryingsMatchBySemanticWhateverTheirOrderAndSize) {
    use(compile(kPixelSource, "ps_2_0", "ps_varyings"));
    auto picture = draw();
    // (first.x, second.y, first.w) = (0.75, 0.5, 1): w of a float3 output reads 1.
    EXPECT_EQ(at(picture, 6, 2), (Pixel{191, 128, 255, 255}));
    EXPECT_EQ(litCount(picture), 1);
}

TEST_F(GlLinkTest, MatrixUploadedAsTheConstantSaysComputesRowVectorProduct) {
    const ShaderCode pixel = compile(kPixelSource, "ps_2_0", "ps_colour");
    // Either packing order of the source: the upload stays the same.
    for (const std::string prefix : {"", "#pragma pack_matrix(row_major)\n"}) {
        // Replaces the default vertex program before use() links it; the pixel program is compiled
        // once and serves both rounds.
        vertex_ = compile((prefix + kVertexSource).c_str(), "vs_1_1", "vs_main");
        use(pixel);
        auto picture = draw();
        // A transposed matrix would give clip x 0.25 and w 1.1875, about 0.21 in NDC, and light
        // column 4 instead of 6.
        EXPECT_NE(at(picture, 6, 2), Pixel{}) << "point not where v * M puts it; " << prefix;
        EXPECT_EQ(litCount(picture), 1) << prefix;
        // Frees this round's program before use() overwrites the member. The 0 keeps TearDown from
        // deleting the same name again.
        context->gl->DeleteProgram(program);
        program = 0;
    }
}

// A float4x3 takes the first three floats of each engine row, rows in order.
TEST_F(GlLinkTest, NonSquareMatrixTakesTheEngineRowsInOrder) {
    vertex_ = compile(R"(
float4x3 matWorld;
float2 tint;
float4 vs_main(float3 position : POSITION, out float4 colour : COLOR0) : POSITION
{
    colour = float4(1, 1, 1, 1) * tint.x;
    return float4(mul(float4(position, 1), matWorld), 1);
}
)",
                      "vs_1_1", "vs_main");
    const ShaderConstant& m = constant(vertex_, "matWorld");
    // Fatal, because the upload call below is chosen for exactly this shape. HLSL counts four rows
    // of three; a GLSL mat4x3 has four columns of three, so one engine row fills one column.
    ASSERT_EQ(m.rows, 4);
    ASSERT_EQ(m.columns, 3);
    GlFunctions& gl = *context->gl;
    std::string log;
    // Links directly instead of through use(), which would look for matWorldMatrix, a constant
    // this program does not have.
    program = KAZ::test::linkGlsl(gl, vertex_.glsl,
                                  compile(kPixelSource, "ps_2_0", "ps_colour").glsl, log);
    ASSERT_NE(program, 0u) << log;
    gl.UseProgram(program);
    gl.Uniform2f(location(constant(vertex_, "tint").glslName), 1.0f, 1.0f);
    // The engine matrix of the other tests, its fourth column dropped.
    const float packed[12] = {0.5f, 0, 0, 0, 1, 0, 0, 0, 1, 0.375f, -0.375f, 0};
    gl.UniformMatrix4x3fv(location(m.glslName), 1, m.transposeOnUpload ? GL_TRUE : GL_FALSE,
                          packed);
    auto picture = draw();
    // x is 0.5 * 0.5 + 0.375 = 0.625 and y is -0.375, the same pixel as with the full matrix.
    EXPECT_NE(at(picture, 6, 2), Pixel{});
    EXPECT_EQ(litCount(picture), 1);
}

TEST_F(GlLinkTest, PixelOffsetMovesGeometryInClipSpace) {
    use(compile(kPixelSource, "ps_2_0", "ps_colour"));
    // The point's w is 1, so the offset adds 0.25 to both NDC coordinates. That is one pixel each
    // way: from (6, 2) to (7, 3).
    context->gl->Uniform2f(location("kaz_pixelOffset"), 0.25f, 0.25f);
    auto picture = draw();
    EXPECT_NE(at(picture, 7, 3), Pixel{});
    EXPECT_EQ(litCount(picture), 1);
}

TEST_F(GlLinkTest, ValueConstantsUploadThroughTheirGlslNames) {
    ShaderCode pixel = compile(kPixelSource, "ps_2_0", "ps_constants");
    use(pixel);
    GlFunctions& gl = *context->gl;
    const ShaderConstant& useTint = constant(pixel, "useTint");
    // Fatal, because Uniform1ui on a uniform that is not unsigned would raise a GL error instead
    // of setting it.
    ASSERT_TRUE(useTint.glslUnsigned);
    gl.Uniform1ui(location(useTint.glslName), 1u);
    gl.Uniform1i(location(constant(pixel, "mode").glslName), 3);
    gl.Uniform4f(location(constant(pixel, "tint").glslName), 1.0f, 0.5f, 0.0f, 1.0f);
    // Red and green come from the pixel program's tint, blue from the mode == 3 branch, which
    // replaces its 0 by 1.
    EXPECT_EQ(at(draw(), 6, 2), (Pixel{255, 128, 255, 255}));

    // The program keeps its uniform values between draws. Only the switch and the mode change;
    // tint stays set and must no longer show.
    gl.Uniform1ui(location(useTint.glslName), 0u);
    gl.Uniform1i(location(constant(pixel, "mode").glslName), 0);
    // The vertex colour (0.2, 0.4, 0.6, 0.5), passed through COLOR0.
    EXPECT_EQ(at(draw(), 6, 2), (Pixel{51, 102, 153, 128}));
}

TEST_F(GlLinkTest, SamplerReadsTheUnitOfItsIndex) {
    ShaderCode pixel = compile(kPixelSource, "ps_2_0", "ps_texture");
    use(pixel);
    GlFunctions& gl = *context->gl;
    const ShaderConstant& stamp = constant(pixel, "stamp");
    ASSERT_EQ(stamp.samplerIndex, 2);
    ASSERT_EQ(stamp.kind, ConstantKind::Sampler2D);
    GLuint texture = 0;
    gl.GenTextures(1, &texture);
    // The unit must be active before the bind. The texture is bound to unit 2 alone, so a program
    // sampling another unit would not return its texel.
    gl.ActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(stamp.samplerIndex));
    gl.BindTexture(GL_TEXTURE_2D, texture);
    const uint8_t texel[4] = {10, 200, 30, 255};
    // With a single texel and nearest filtering, every coordinate returns these exact bytes.
    gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    // A sampler uniform takes the plain unit number 2, not GL_TEXTURE0 + 2.
    gl.Uniform1i(location(stamp.glslName), stamp.samplerIndex);
    EXPECT_EQ(at(draw(), 6, 2), (Pixel{10, 200, 30, 255}));
    gl.BindTexture(GL_TEXTURE_2D, 0);
    gl.DeleteTextures(1, &texture);
    // The context outlives the test, so unit 0 is made active again for later ones.
    gl.ActiveTexture(GL_TEXTURE0);
}

TEST_F(GlLinkTest, AlphaTestComparesAlphaTimes255WithTheReference) {
    use(compile(kPixelSource, "ps_2_0", "ps_colour"));
    // The point's alpha is 0.5, stored as 128.
    struct Case {
        // The numbers run from 1 (never) to 8 (always) as in Direct3D's D3DCMPFUNC; 0 is added as
        // "no test".
        int function;
        float reference;
        bool drawn;
    };
    // The cases expect alpha to be rounded before comparing: the raw 127.5 would fail "equal 128"
    // and pass "less 128", the reverse of what the table demands.
    const Case cases[] = {
        {0, 0, true},    // never set by the device: no test
        {1, 0, false},   // never
        {2, 129, true},  // less
        {2, 128, false}, //
        {3, 128, true},  // equal
        {3, 127, false}, //
        {4, 128, true},  // less-equal
        {5, 127, true},  // greater
        {5, 128, false}, //
        {6, 128, false}, // not-equal
        {7, 128, true},  // greater-equal
        {7, 129, false}, //
        {8, 255, true},  // always
    };
    // One linked program serves all cases and only the two uniforms change. A discarded point
    // leaves the cleared zeros, which is what "not drawn" means here.
    for (const Case& c : cases) {
        context->gl->Uniform1i(location("kaz_alphaFunc"), c.function);
        context->gl->Uniform1f(location("kaz_alphaRef"), c.reference);
        EXPECT_EQ(at(draw(), 6, 2) != Pixel{}, c.drawn)
            << "function " << c.function << " reference " << c.reference;
    }
}

// Every generated program must be valid GLSL for the driver, and each vertex program must link
// with each pixel program whose inputs it writes.
TEST_F(GlLinkTest, GeneratedGlslCompilesAndLinksForDirect3D9Idioms) {
    struct Pair {
        const char* source;
        const char* vsProfile;
        const char* vsEntry;
        const char* psProfile;
        const char* psEntry;
    };
    const Pair pairs[] = {
        {KAZ::test::kLightingShader, "vs_1_1", "vs_main", "ps_2_0", "ps_main"},
        {KAZ::test::kIdiomShader, "vs_1_1", "vs_main", "ps_2_0", "ps_main"},
        {KAZ::test::kIdiomShader, "vs_3_0", "vs_fetch", "ps_3_0", "ps_depth"},
        // A vertex program writing more than the pixel program reads.
        {KAZ::test::kIdiomShader, "vs_1_1", "vs_main", "ps_2_0", "ps_depth"},
    };
    for (const Pair& p : pairs) {
        ShaderCode vs = compile(p.source, p.vsProfile, p.vsEntry);
        ShaderCode ps = compile(p.source, p.psProfile, p.psEntry);
        std::string log;
        // Kept in a local and deleted in the loop, so the member stays 0 for TearDown. Nothing is
        // drawn; a failed pair is reported and the next one still runs.
        GLuint linked = KAZ::test::linkGlsl(*context->gl, vs.glsl, ps.glsl, log);
        EXPECT_NE(linked, 0u) << p.vsEntry << " + " << p.psEntry << ": " << log << "\n--- vertex:\n"
                              << vs.glsl << "\n--- pixel:\n"
                              << ps.glsl;
        if (linked)
            context->gl->DeleteProgram(linked);
    }
}

} // namespace
