// The whole module on the OpenGL device (headless: SDL's offscreen driver, Mesa), with programs
// compiled from HLSL by the real compiler; every check reads the back buffer.

#include "RecordingModuleFixture.h"

#include "graphics/Camera.h"
#include "graphics/GpuProgram.h"
#include "graphics/Light.h"
#include "graphics/Material.h"
#include "graphics/RenderStateBlock.h"
#include "graphics/Renderable.h"
#include "graphics/StreamMap.h"
#include "graphics/Texture.h"
#include "platform/gpu/GLGraphicsDevice.h"
#include "platform/shader/HlslCompiler.h"
#include "platform/window/SdlWindowSystem.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ostream>

namespace KAZ::test {
namespace {

// A pixel's colour channels from 0 to 255, held as int so that differences can go negative. Alpha
// is left out of the comparisons.
struct Rgb {
    int r, g, b;
};

bool Near(const Rgb& a, const Rgb& b, int tolerance = 3) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
}

// Lets the checks stream a pixel into their failure message.
std::ostream& operator<<(std::ostream& out, const Rgb& c) {
    return out << "(" << c.r << "," << c.g << "," << c.b << ")";
}

// These elements declare the streams in the map and in the renderables, and also serve as keys for
// FindElement. The middle number is the semantic's index, so kColor feeds COLOR0.
const VertexElement kPosition{SemanticPosition, 0, ElementFloat3};
const VertexElement kColor{SemanticColor, 0, ElementColor};
const VertexElement kTexCoord{SemanticTexCoord, 0, ElementFloat2};
const VertexElement kNormal{SemanticNormal, 0, ElementFloat3};

// Passes position, colour and texture coordinate through; positions are clip space.
const char* const kPlainVertex = R"(
struct VS_OUTPUT {
    float4 position : POSITION;
    float4 colour : COLOR0;
    float2 uv : TEXCOORD0;
};
VS_OUTPUT main(float3 position : POSITION, float4 colour : COLOR0, float2 uv : TEXCOORD0)
{
    VS_OUTPUT o;
    o.position = float4(position, 1);
    o.colour = colour;
    o.uv = uv;
    return o;
}
)";

// Places the geometry with the world and view-projection matrices.
const char* const kTransformVertex = R"(
float4x4 matWorldMatrix;
float4x4 matViewProj;
struct VS_OUTPUT {
    float4 position : POSITION;
    float4 colour : COLOR0;
};
VS_OUTPUT main(float3 position : POSITION, float4 colour : COLOR0)
{
    VS_OUTPUT o;
    o.position = mul(mul(float4(position, 1), matWorldMatrix), matViewProj);
    o.colour = colour;
    return o;
}
)";

// Returns the interpolated vertex colour untouched. With the same colour on all vertices, the
// pixel read back must equal it.
const char* const kColourPixel = R"(
float4 main(float4 colour : COLOR0) : COLOR
{
    return colour;
}
)";

// Builds the module from scratch for each test and gives it a cleared black back buffer plus a
// stream map covering the vertex elements used here. Tests compile programs, bind them, apply
// their parameters, draw and read pixels back. TearDown also fails a test that left errors on the
// GL device.
class OpenGLModuleTest : public ::testing::Test {
protected:
    // Width and height of the back buffer. One clip space unit spans 32 pixels, so clip x = 0
    // falls at column 32.
    static constexpr int Size = 64;

    void SetUp() override {
        // A window system of the test's own, shut down with it.
        windows = std::make_unique<platform::SdlWindowSystem>();
        // The platform layer gets a plain pointer, so windows must stay alive until TearDown has
        // unregistered it.
        platform::setWindowSystem(windows.get());
        // This setting is global and outlasts a test, so a factory set earlier in the process is
        // dropped before a device is created.
        platform::setGraphicsDriverFactory({});
        RenderSystem::Reset();
        D3D9Device::ResetModule();
        // Registration has to come before the load, which finds the module by its name. The cast
        // after it relies on that module being the one loaded.
        RegisterD3D9Module();
        RenderSystem::LoadRenderModule("d3d9");
        device = static_cast<D3D9Device*>(RenderSystem::CreateDevice());
        device->SetShaderCompiler(std::make_unique<platform::HlslCompiler>());
        device->Create(Size, Size, true, Depth24S8, false, 0);
        // A fatal failure here makes the test framework skip the test body, but TearDown still
        // runs.
        ASSERT_NE(device->GetPlatformDevice(), nullptr);
        map.reset(device->CreateStreamMap());
        for (const VertexElement& e : {kPosition, kColor, kTexCoord, kNormal})
            map->AddElement(e);
        map->Build();
        device->Clear(true, true, true, 0, 0, 0, 1);
    }

    void TearDown() override {
        // The cast gives null when SetUp found no platform device, and the error check is then
        // skipped.
        auto* gl = dynamic_cast<platform::GLGraphicsDevice*>(device->GetPlatformDevice());
        if (gl) {
            const std::vector<std::string> errors = gl->takeErrors();
            // The message is evaluated only if the check fails, so front() is not called on an
            // empty vector.
            EXPECT_TRUE(errors.empty()) << errors.front();
        }
        // The errors were collected first because the reset gives up the device. The window system
        // goes last, since the device's window came from it.
        D3D9Device::ResetModule();
        RenderSystem::Reset();
        platform::setWindowSystem(nullptr);
        windows.reset();
    }

    // A rectangle in clip space (y up) with per-vertex colour, coordinates and a normal toward
    // the viewer.
    std::unique_ptr<Renderable> Quad(float left, float top, float right, float bottom,
                                     uint32_t colour, float z = 0.5f, float u0 = 0, float v0 = 0,
                                     float u1 = 1, float v1 = 1) {
        std::unique_ptr<Renderable> r(device->CreateRenderable(0));
        for (const VertexElement& e : {kPosition, kColor, kTexCoord, kNormal})
            r->vertexBuffers.AddElement(e);
        r->vertexBuffers.SetVertexCount(4);
        // The corners run top left, top right, bottom right, bottom left, which is clockwise on
        // screen. Passing left and right swapped reverses the winding.
        const float positions[12] = {left,  top,    z, right, top,    z,
                                     right, bottom, z, left,  bottom, z};
        const float coords[8] = {u0, v0, u1, v0, u1, v1, u0, v1};
        const float normals[12] = {0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1};
        // Colours are packed as 0xAARRGGBB: 0xFFFF0000 is opaque red and 0xFF00FF00 opaque green.
        const uint32_t colours[4] = {colour, colour, colour, colour};
        // Each element has a tightly packed array of its own, so a plain copy of 4 * 3 floats
        // fills the positions without any stride.
        std::memcpy(r->vertexBuffers.FindElement(kPosition)->GetData(), positions,
                    sizeof positions);
        std::memcpy(r->vertexBuffers.FindElement(kTexCoord)->GetData(), coords, sizeof coords);
        std::memcpy(r->vertexBuffers.FindElement(kNormal)->GetData(), normals, sizeof normals);
        std::memcpy(r->vertexBuffers.FindElement(kColor)->GetData(), colours, sizeof colours);
        r->SetIndexCount(6);
        // Two triangles share the diagonal from corner 0 to corner 2 and keep the clockwise order
        // of the corners.
        const uint32_t indices[6] = {0, 1, 2, 0, 2, 3};
        std::memcpy(r->GetIndices(), indices, sizeof indices);
        // Build comes after the arrays are filled, so that the buffers it makes hold this data.
        r->Build();
        return r;
    }

    // Covers the whole picture at depth 0.5. Values of u1 or v1 above 1 run the coordinates past
    // the texture's edge, which the address mode test needs.
    std::unique_ptr<Renderable> FullScreen(uint32_t colour, float u1 = 1, float v1 = 1) {
        return Quad(-1, 1, 1, -1, colour, 0.5f, 0, 0, u1, v1);
    }

    std::unique_ptr<GpuProgram> Program(const char* source, ShaderProfile profile) {
        std::unique_ptr<GpuProgram> program(device->CreateGpuProgram());
        program->Compile(source, static_cast<int>(profile), "main");
        return program;
    }

    // Binds both stages. Tests call it before applying parameters, and again after anything that
    // unbinds programs.
    void UsePrograms(GpuProgram& vertex, GpuProgram& pixel) {
        vertex.Bind();
        pixel.Bind();
    }

    // Reads the whole back buffer on each call. Rows start at the top with four bytes per pixel:
    // Pixel(36, 4) begins at (4 * 64 + 36) * 4 = 1168. A position past the end of the buffer
    // throws through at().
    Rgb Pixel(int x, int y) {
        const std::vector<uint8_t> frame = device->ReadBackBuffer();
        const size_t i = static_cast<size_t>((y * Size + x) * 4);
        return {frame.at(i), frame.at(i + 1), frame.at(i + 2)};
    }

    std::unique_ptr<platform::SdlWindowSystem> windows;
    // Obtained from RenderSystem and not deleted by the fixture.
    D3D9Device* device = nullptr;
    std::unique_ptr<StreamMap> map;
};

TEST_F(OpenGLModuleTest, TriangleThroughHlslProgramsWithTheWorldMatrix) {
    auto vertex = Program(kTransformVertex, ShaderProfile::VS_2_0);
    auto pixel = Program(kColourPixel, ShaderProfile::PS_2_0);
    // A binding only names the source. The matrix itself is fetched when Apply runs, so binding
    // before SetWorldMatrix is fine.
    vertex->GetParameter("matWorldMatrix")->SetAutoBinding(AutoBinding::World);
    vertex->GetParameter("matViewProj")->SetAutoBinding(AutoBinding::ViewProjection);

    // A triangle over the left half of the picture, moved right by half the width.
    std::unique_ptr<Renderable> triangle(device->CreateRenderable(0));
    triangle->vertexBuffers.AddElement(kPosition);
    triangle->vertexBuffers.AddElement(kColor);
    triangle->vertexBuffers.SetVertexCount(3);
    // The corners (-1, 1), (0, 1) and (-1, -1) become (0, 1), (1, 1) and (0, -1) once the world
    // matrix has moved them.
    const float positions[9] = {-1, 1, 0.5f, 0, 1, 0.5f, -1, -1, 0.5f};
    const uint32_t colours[3] = {0xFFFF0000u, 0xFFFF0000u, 0xFFFF0000u};
    std::memcpy(triangle->vertexBuffers.FindElement(kPosition)->GetData(), positions,
                sizeof positions);
    std::memcpy(triangle->vertexBuffers.FindElement(kColor)->GetData(), colours, sizeof colours);
    triangle->SetIndexCount(3);
    for (uint32_t i = 0; i < 3; ++i)
        triangle->GetIndices()[i] = i;
    triangle->Build();

    device->BeginScene();
    device->Clear(true, true, false, 0, 0, 1, 1);
    // One unit in x is 32 pixels. No camera is applied, so the expected pixels also rely on the
    // default view-projection leaving positions unchanged.
    device->SetWorldMatrix(Matrix4::translation(1, 0, 0), 0);
    UsePrograms(*vertex, *pixel);
    // Must follow SetWorldMatrix; applied earlier, it would upload the previous world matrix and
    // the triangle would stay on the left.
    vertex->GetParameter("matWorldMatrix")->Apply();
    vertex->GetParameter("matViewProj")->Apply();
    triangle->Draw(map.get(), -1);
    device->EndScene();

    EXPECT_TRUE(Near(Pixel(36, 4), {255, 0, 0})) << Pixel(36, 4);
    EXPECT_TRUE(Near(Pixel(4, 4), {0, 0, 255})) << Pixel(4, 4);     // left of the moved triangle
    EXPECT_TRUE(Near(Pixel(60, 60), {0, 0, 255})) << Pixel(60, 60); // below its diagonal
}

TEST_F(OpenGLModuleTest, DrawingContinuesAfterAResolutionChange) {
    auto vertex = Program(kPlainVertex, ShaderProfile::VS_2_0);
    auto pixel = Program(kColourPixel, ShaderProfile::PS_2_0);
    auto red = FullScreen(0xFFFF0000u);
    UsePrograms(*vertex, *pixel);
    red->Draw(map.get(), -1);
    // Establishes that the first draw works, so a failure further down points at the reset.
    ASSERT_TRUE(Near(Pixel(32, 32), {255, 0, 0})) << Pixel(32, 32);

    // The reset unbinds the programs and the renderable's buffers on the platform device.
    device->SetResolution(Size, Size);
    // Blue replaces the red of the first draw, so red in the last check can come only from the
    // second one.
    device->Clear(true, true, false, 0, 0, 1, 1);
    UsePrograms(*vertex, *pixel);
    // Uses the same renderable and program objects, without building or compiling them again.
    red->Draw(map.get(), -1);
    EXPECT_TRUE(Near(Pixel(32, 32), {255, 0, 0})) << Pixel(32, 32);
}

// Declares TEXCOORD2 and TEXCOORD3 among its outputs but writes neither.
const char* const kUnwrittenOutputsVertex = R"(
struct VS_OUTPUT {
    float4 position : POSITION;
    float4 colour : COLOR0;
    float4 t2 : TEXCOORD2;
    float2 t3 : TEXCOORD3;
};
VS_OUTPUT main(float3 position : POSITION, float4 colour : COLOR0)
{
    VS_OUTPUT o;
    o.position = float4(position, 1);
    o.colour = colour;
    return o;
}
)";

// With (0, 0, 0, 1) in both inputs, red is 1, green is 0.5 + 0 + 0 and blue is 1 - 0 - 0, which
// gives (255, 128, 255). A non-zero x in t2 or y in t3 would shift green. The vertex output has t3
// as a float2, yet its w must still read 1 here.
const char* const kUnwrittenPixel = R"(
float4 main(float4 colour : COLOR0, float4 t2 : TEXCOORD2, float4 t3 : TEXCOORD3) : COLOR
{
    return float4(t2.w, colour.g * 0.5 + t2.x + t3.y, t3.w - t3.x - t2.z, 1);
}
)";

TEST_F(OpenGLModuleTest, OutputsTheVertexProgramLeavesUnwrittenReadZeroZeroZeroOne) {
    auto vertex = Program(kUnwrittenOutputsVertex, ShaderProfile::VS_2_0);
    auto pixel = Program(kUnwrittenPixel, ShaderProfile::PS_2_0);
    UsePrograms(*vertex, *pixel);
    // The temporary renderable lives until the end of the full expression, so it outlasts the Draw
    // call.
    FullScreen(0xFF00FF00u)->Draw(map.get(), -1);
    EXPECT_TRUE(Near(Pixel(32, 32), {255, 128, 255})) << Pixel(32, 32);
}

// Inputs no vertex stage writes: NORMAL0, and TEXCOORD2 from the plain vertex program (the
// fixed-function stage writes it from a coordinate set the vertices lack: (0, 0, 0, 1) too).
const char* const kUnwrittenInputsPixel = R"(
float4 main(float4 colour : COLOR0, float4 t2 : TEXCOORD2, float3 n : NORMAL) : COLOR
{
    return float4(t2.w, colour.g * 0.5 + t2.x + n.y, t2.z + n.x, 1);
}
)";

TEST_F(OpenGLModuleTest, PixelInputsTheVertexProgramDoesNotWriteReadZeroZeroZeroOne) {
    auto pixel = Program(kUnwrittenInputsPixel, ShaderProfile::PS_2_0);
    auto quad = FullScreen(0xFF00FF00u);
    // The same pixel program and quad run once behind a vertex program and once behind the
    // fixed-function stage. With no transforms set, the clip space quad still covers the centre in
    // the second pass.
    for (bool fixedVertex : {false, true}) {
        SCOPED_TRACE(fixedVertex);
        auto vertex = Program(kPlainVertex, ShaderProfile::VS_2_0);
        if (fixedVertex)
            device->ClearVertexProgram();
        else
            vertex->Bind();
        pixel->Bind();
        // The expected colour has no blue, so a draw that fails to happen shows up as the blue
        // clear colour.
        device->Clear(true, true, false, 0, 0, 1, 1);
        quad->Draw(map.get(), -1);
        // Red is t2.w = 1, green is 0.5 from the colour plus two zeros, and blue is the sum of two
        // zeros.
        EXPECT_TRUE(Near(Pixel(32, 32), {255, 128, 0})) << Pixel(32, 32);
    }
}

// Colour from the pixel position (VPOS, integers from the top left) and blue from the facing
// sign (VFACE, positive for clockwise faces on screen).
const char* const kPositionPixel = R"(
float4 main(float2 position : VPOS, float face : VFACE) : COLOR
{
    return float4(position.x / 64, position.y / 64, face > 0 ? 1 : 0.25, 1);
}
)";

TEST_F(OpenGLModuleTest, VposAndVfaceGiveThePixelPositionAndTheFacingSign) {
    // VPOS and VFACE belong to the 3.0 pixel profile, and the vertex program is compiled for the
    // matching one.
    auto vertex = Program(kPlainVertex, ShaderProfile::VS_3_0);
    auto pixel = Program(kPositionPixel, ShaderProfile::PS_3_0);
    UsePrograms(*vertex, *pixel);
    auto clockwise = Quad(-1, 1, 1, -1, 0xFFFFFFFFu);
    // Swapping left and right mirrors the corners, so the same indices now run counter-clockwise.
    auto counterClockwise = Quad(1, 1, -1, -1, 0xFFFFFFFFu);
    clockwise->Draw(map.get(), -1);
    EXPECT_TRUE(Near(Pixel(0, 0), {0, 0, 255}, 1)) << Pixel(0, 0);
    // 16 / 64 * 255 is 63.75 and 48 / 64 * 255 is 191.25. The tolerance is 1 because a half-pixel
    // shift changes a channel by about 2, which the default of 3 would let through.
    EXPECT_TRUE(Near(Pixel(16, 48), {64, 191, 255}, 1)) << Pixel(16, 48);
    counterClockwise->Draw(map.get(), -1);
    // A face sign that is not positive selects 0.25 for blue, which reads as 64.
    EXPECT_TRUE(Near(Pixel(48, 8), {191, 32, 64}, 1)) << Pixel(48, 8);
}

// flag replaces red with level, count 3 replaces green with pair.x + pair.y, blue is triple.z.
const char* const kValuesPixel = R"(
bool flag;
int count;
float level;
float2 pair;
float3 triple;
float4 quad;
float4 main() : COLOR
{
    float4 c = quad;
    if (flag)
        c.r = level;
    if (count == 3)
        c.g = pair.y + pair.x;
    c.b = triple.z;
    return c;
}
)";

// Adds one program with a constant of each value kind and a draw that sets them all, so tests vary
// only the bool and the int.
class ValueParameterTest : public OpenGLModuleTest {
protected:
    Rgb Draw(bool flag, int count) {
        // Objects are made on the first call and kept, so a second call in the same test checks
        // that new values replace those uploaded before.
        if (!vertex) {
            vertex = Program(kPlainVertex, ShaderProfile::VS_2_0);
            pixel = Program(kValuesPixel, ShaderProfile::PS_2_0);
            quad = FullScreen(0xFFFFFFFFu);
        }
        pixel->GetParameter("flag")->SetBool(flag);
        pixel->GetParameter("count")->SetInt(count);
        pixel->GetParameter("level")->SetFloat(1.0f);
        pixel->GetParameter("pair")->SetFloat2(0.5f, 0.25f);
        pixel->GetParameter("triple")->SetFloat3(0, 0, 0.8f);
        // These are the colours left when neither branch is taken: 0.2 reads as 51 and 0.4 as 102.
        // The 0.6 in blue does not show, because triple.z overwrites it with 0.8, or 204.
        pixel->GetParameter("quad")->SetFloat4(0.2f, 0.4f, 0.6f, 1.0f);
        UsePrograms(*vertex, *pixel);
        // The shader uses all six constants, so each has a parameter. They are applied after
        // binding and before the draw.
        for (const char* name : {"flag", "count", "level", "pair", "triple", "quad"})
            pixel->GetParameter(name)->Apply();
        quad->Draw(map.get(), -1);
        return Pixel(32, 32);
    }

    std::unique_ptr<GpuProgram> vertex, pixel;
    std::unique_ptr<Renderable> quad;
};

TEST_F(ValueParameterTest, IntAndFloatKinds) {
    const Rgb plain = Draw(false, 0);
    EXPECT_TRUE(Near(plain, {51, 102, 204})) << plain;
    const Rgb counted = Draw(false, 3);
    // The count of 3 swaps green for 0.25 + 0.5 = 0.75, which reads as 191, and leaves red and
    // blue alone.
    EXPECT_TRUE(Near(counted, {51, 191, 204})) << counted;
}

TEST_F(ValueParameterTest, BoolKind) {
    const Rgb off = Draw(false, 0);
    EXPECT_TRUE(Near(off, {51, 102, 204})) << off;
    const Rgb on = Draw(true, 0);
    // The flag swaps red for level, 1.0, while count stays 0 and green keeps 102.
    EXPECT_TRUE(Near(on, {255, 102, 204})) << on;
}

TEST_F(OpenGLModuleTest, AutomaticBindings) {
    auto vertex = Program(kPlainVertex, ShaderProfile::VS_2_0);
    // Row 3 and the diagonal of a matrix, a vector and a float, scaled into colours.
    auto matrixRow = Program(R"(
float4x4 value;
float4 main() : COLOR { return float4(value[3].xyz, 1); }
)",
                             ShaderProfile::PS_2_0);
    auto matrixDiagonal = Program(R"(
float4x4 value;
float4 main() : COLOR { return float4(value[0][0], value[1][1], value[2][2], 1); }
)",
                                  ShaderProfile::PS_2_0);
    auto vector = Program(R"(
float4 value;
float4 main() : COLOR { return float4(value.xyz, 1); }
)",
                          ShaderProfile::PS_2_0);
    // Dividing by 128 brings the back buffer size into colour range: 64 / 128 = 0.5 reads as 128.
    auto scalar = Program(R"(
float value;
float4 main() : COLOR { return float4(value / 128, 0, 0, 1); }
)",
                          ShaderProfile::PS_2_0);
    auto quad = FullScreen(0xFFFFFFFFu);
    std::unique_ptr<Camera> camera(device->CreateCamera());
    // These axes give a view without rotation, so the view matrix is a pure translation by the
    // negated camera position.
    const float right[3] = {1, 0, 0}, up[3] = {0, 1, 0}, forward[3] = {0, 0, 1};
    // Moves the camera and records its view on the device. At (-0.2, -0.4, -0.6) row 3 of the view
    // matrix is (0.2, 0.4, 0.6), which reads as (51, 102, 153); the inverse view needs the
    // position with positive signs for that result.
    auto place = [&](float x, float y, float z) {
        const float position[3] = {x, y, z};
        camera->SetFrame(position, right, forward, up);
        camera->ApplyView();
    };
    // Orthographic diagonal 2 / extentB, 2 / extentA, 1 / (far - near).
    auto project = [&](float extentA, float extentB, float depth) {
        // With extents 4 and 8 and depth 1 / 0.6 the diagonal is 2 / 8, 2 / 4 and 0.6, read as
        // (64, 128, 153). With 1, 0.5 and 0.6 it is 4, 2 and 1 / 0.6, whose inverse gives the same
        // colours.
        camera->SetOrthographic(extentA, extentB, 1, 1 + depth);
        camera->ApplyProjection();
    };

    // Pairs a binding with the pixel program that makes its value visible, the device state to set
    // up first and the colour that must result. The program pointer does not own its program.
    struct Case {
        AutoBinding binding;
        GpuProgram* program;
        std::function<void()> arrange;
        Rgb expected;
    };
    const Case cases[] = {
        {AutoBinding::World,
         matrixRow.get(),
         [&] { device->SetWorldMatrix(Matrix4::translation(0.2f, 0.4f, 0.6f), 0); },
         {51, 102, 153}},
        {AutoBinding::InverseWorld,
         matrixRow.get(),
         [&] { device->SetWorldMatrix(Matrix4::translation(-0.2f, -0.4f, -0.6f), 0); },
         {51, 102, 153}},
        {AutoBinding::View, matrixRow.get(), [&] { place(-0.2f, -0.4f, -0.6f); }, {51, 102, 153}},
        {AutoBinding::InverseView,
         matrixRow.get(),
         [&] { place(0.2f, 0.4f, 0.6f); },
         {51, 102, 153}},
        {AutoBinding::Projection,
         matrixDiagonal.get(),
         [&] { project(4, 8, 1 / 0.6f); },
         {64, 128, 153}},
        {AutoBinding::InverseProjection,
         matrixDiagonal.get(),
         [&] { project(1, 0.5f, 0.6f); },
         {64, 128, 153}},
        {AutoBinding::ViewProjection,
         matrixDiagonal.get(),
         [&] {
             // The camera still holds the position from an earlier case. Moving it to the origin
             // makes the view the identity, so the product equals the projection alone.
             place(0, 0, 0);
             project(4, 8, 1 / 0.6f);
         },
         {64, 128, 153}},
        {AutoBinding::CameraForward, vector.get(), [&] { place(0.2f, 0.4f, 0.6f); }, {0, 0, 255}},
        {AutoBinding::CameraPosition,
         vector.get(),
         [&] { place(0.2f, 0.4f, 0.6f); },
         {51, 102, 153}},
        {AutoBinding::CameraRight, vector.get(), [&] { place(0.2f, 0.4f, 0.6f); }, {255, 0, 0}},
        {AutoBinding::CameraUp, vector.get(), [&] { place(0.2f, 0.4f, 0.6f); }, {0, 255, 0}},
        {AutoBinding::CameraForward2, vector.get(), [&] { place(0.2f, 0.4f, 0.6f); }, {0, 0, 255}},
        {AutoBinding::BackBufferWidth, scalar.get(), [] {}, {128, 0, 0}},
        {AutoBinding::BackBufferHeight, scalar.get(), [] {}, {128, 0, 0}},
    };
    // The cases share one device and camera and run in order, so state from earlier cases stays in
    // place unless arrange replaces it.
    for (const Case& c : cases) {
        // The state must be on the device before Apply, which is when the binding reads it.
        c.arrange();
        device->Clear(true, false, false, 0, 0, 0, 1);
        UsePrograms(*vertex, *c.program);
        // All four pixel programs call their constant value, so one lookup serves every case.
        GpuProgramParameter* value = c.program->GetParameter("value");
        ASSERT_NE(value, nullptr);
        value->SetAutoBinding(c.binding);
        value->Apply();
        quad->Draw(map.get(), -1);
        EXPECT_TRUE(Near(Pixel(32, 32), c.expected))
            << "binding " << static_cast<int>(c.binding) << ": " << Pixel(32, 32);
    }
}

TEST_F(OpenGLModuleTest, TextureParameterWithAddressAndFilterModes) {
    auto vertex = Program(kPlainVertex, ShaderProfile::VS_2_0);
    // The first sampler is declared but not sampled, so the parameter for the second must still
    // reach the sampler the shader reads.
    auto pixel = Program(R"(
sampler2D unusedMap;
sampler2D pattern;
float4 main(float2 uv : TEXCOORD0) : COLOR { return tex2D(pattern, uv); }
)",
                         ShaderProfile::PS_2_0);
    // Two texels: red on the left, green on the right.
    std::unique_ptr<Texture2D> texture(device->CreateTexture2D());
    texture->Create(FormatX8R8G8B8, UsageStatic, 2, 1, false);
    // The arguments are the colour, then x and y. The texels are written before Build so that the
    // built texture contains them.
    texture->GetLevel(0)->SetPixel({1, 0, 0, 1}, 0, 0);
    texture->GetLevel(0)->SetPixel({0, 1, 0, 1}, 1, 0);
    texture->Build(0);
    GpuProgramParameter* pattern = pixel->GetParameter("pattern");
    ASSERT_NE(pattern, nullptr);
    pattern->SetTexture(texture.get());

    // u runs 0 to 2 across the picture: x = 40 reads u = 1.25, x = 56 reads u = 1.75.
    auto quad = FullScreen(0xFFFFFFFFu, 2, 1);
    const Rgb red{255, 0, 0}, green{0, 255, 0};
    // A mode with the colours expected in columns 40 and 56, both in the part of the quad where u
    // is above 1.
    struct Case {
        AddressMode mode;
        Rgb at40, at56;
    };
    // Wrap reads 1.25 and 1.75 as 0.25 and 0.75, so red then green. Mirror reads them as 0.75 and
    // 0.25, so green then red. Clamp and MirrorOnce both stay on the last texel past 1, which is
    // green.
    for (const Case& c :
         {Case{AddressMode::Wrap, red, green}, Case{AddressMode::Clamp, green, green},
          Case{AddressMode::Mirror, green, red}, Case{AddressMode::MirrorOnce, green, green}}) {
        pattern->SetAddressModes(c.mode, c.mode, c.mode);
        // Point filtering keeps the texels unmixed, so the checks see pure red or pure green.
        pattern->SetFilter(FilterMode::Point);
        UsePrograms(*vertex, *pixel);
        pattern->Apply();
        quad->Draw(map.get(), -1);
        EXPECT_TRUE(Near(Pixel(40, 32), c.at40))
            << "mode " << static_cast<int>(c.mode) << ": " << Pixel(40, 32);
        EXPECT_TRUE(Near(Pixel(56, 32), c.at56))
            << "mode " << static_cast<int>(c.mode) << ": " << Pixel(56, 32);
    }

    // At u = 1 (x = 32) the two texels meet: point filtering picks one, linear blends them.
    pattern->SetAddressModes(AddressMode::Clamp, AddressMode::Clamp, AddressMode::Clamp);
    // Here u runs from 0 to 1, which puts the border between the two texels at column 32.
    auto unit = FullScreen(0xFFFFFFFFu);
    pattern->SetFilter(FilterMode::Bilinear);
    pattern->Apply();
    unit->Draw(map.get(), -1);
    const Rgb blended = Pixel(32, 32);
    // The centre of column 32 has u = 32.5 / 64, a little past the border, so both channels land
    // near half. The wide range leaves room for differences in filter precision.
    EXPECT_TRUE(blended.r > 60 && blended.r < 195 && blended.g > 60 && blended.g < 195) << blended;
    pattern->SetFilter(FilterMode::Point);
    pattern->Apply();
    unit->Draw(map.get(), -1);
    const Rgb picked = Pixel(32, 32);
    // Either texel is accepted, because the sample lies so close to the border; a mixture of the
    // two is not.
    EXPECT_TRUE(Near(picked, red) || Near(picked, green)) << picked;
    pattern->SetFilter(FilterMode::Anisotropic, 4);
    pattern->Apply();
    unit->Draw(map.get(), -1);
    // Column 8 has u of about 0.13, left of the first texel's centre at 0.25. With clamping there
    // is no green to blend in, so the result stays red.
    EXPECT_TRUE(Near(Pixel(8, 32), red)) << Pixel(8, 32);
}

TEST_F(OpenGLModuleTest, BackBufferCopiedIntoARenderTargetAndSampled) {
    auto vertex = Program(kPlainVertex, ShaderProfile::VS_2_0);
    auto colour = Program(kColourPixel, ShaderProfile::PS_2_0);
    auto sample = Program(R"(
sampler2D frame;
float4 main(float2 uv : TEXCOORD0) : COLOR { return tex2D(frame, uv); }
)",
                          ShaderProfile::PS_2_0);
    std::unique_ptr<Texture2D> target(device->CreateTexture2D());
    // Half the size of the back buffer in both directions, so the copy also has to scale the
    // picture.
    target->Create(FormatX8R8G8B8, UsageRenderTarget, 32, 32, false);
    target->Build(0);

    // The top half red, the bottom half yellow.
    device->Clear(true, false, false, 1, 1, 0, 1);
    // Covers clip y from 1 down to 0, which leaves the yellow of the clear in the lower half.
    auto top = Quad(-1, 1, 1, 0, 0xFFFF0000u);
    UsePrograms(*vertex, *colour);
    top->Draw(map.get(), -1);
    // The copy takes no target argument and writes to the current render target, so the texture
    // must be set first. The back buffer is restored afterwards for the next draw.
    target->SetAsRenderTarget();
    device->CopyBackBufferToRenderTarget();
    device->RestoreBackBuffer();

    // Neither expected colour contains blue, so both have to come from the sampled texture.
    device->Clear(true, false, false, 0, 0, 1, 1);
    GpuProgramParameter* frame = sample->GetParameter("frame");
    frame->SetTexture(target.get());
    frame->SetFilter(FilterMode::Point);
    UsePrograms(*vertex, *sample);
    frame->Apply();
    auto full = FullScreen(0xFFFFFFFFu);
    full->Draw(map.get(), -1);
    // Red must still be at the top: a copy that turned the rows upside down would swap the two
    // results.
    EXPECT_TRUE(Near(Pixel(32, 8), {255, 0, 0})) << Pixel(32, 8);
    EXPECT_TRUE(Near(Pixel(32, 56), {255, 255, 0})) << Pixel(32, 56);
}

TEST_F(OpenGLModuleTest, FixedFunctionLitQuad) {
    device->ClearVertexProgram();
    device->ClearPixelProgram();
    std::unique_ptr<Camera> camera(device->CreateCamera());
    const float position[3] = {0, 0, -5}, right[3] = {1, 0, 0}, up[3] = {0, 1, 0},
                forward[3] = {0, 0, 1};
    // The camera stands at z = -5 and looks along +z, so the quad at z = 0 is 5 units away, inside
    // the range from 1 to 10.
    camera->SetFrame(position, right, forward, up);
    // Extents of 2 show x and y from -1 to 1, so a quad reaching 0.5 from the centre covers
    // columns and rows 16 to 47.
    camera->SetOrthographic(2, 2, 1, 10);
    camera->ApplyProjection();
    camera->ApplyView();
    device->SetWorldMatrix(Matrix4{}, 0);

    std::unique_ptr<RenderStateBlock> states(device->CreateRenderStateBlock());
    states->SetRenderState(RenderState::Lighting, 1u);
    // Vertex colour is off and both sources point at the material, so the quad's white vertices
    // must not influence the result.
    states->SetRenderState(RenderState::VertexColor, 0u);
    states->SetRenderState(RenderState::DiffuseMaterialSource, MaterialSource::Material);
    states->SetRenderState(RenderState::AmbientMaterialSource, MaterialSource::Material);
    states->Apply();
    std::unique_ptr<Material> material(device->CreateMaterial());
    // Only red is left in the diffuse colour, and without ambient the whole result depends on the
    // light.
    material->diffuse[1] = material->diffuse[2] = 0;
    material->ambient[0] = material->ambient[1] = material->ambient[2] = 0;
    material->Apply();

    std::unique_ptr<LightSet> lights(device->CreateLightSet());
    Light sun;
    sun.type = 1;
    // The quad's normal is (0, 0, -1), directly against this direction, so the diffuse factor is 1
    // and red reaches 255.
    sun.direction[2] = 1; // shining away from the viewer, onto the quad's front
    lights->AddLight(sun);
    lights->Apply();
    auto quad = Quad(-0.5f, 0.5f, 0.5f, -0.5f, 0xFFFFFFFFu, 0);
    quad->Draw(map.get(), -1);
    EXPECT_TRUE(Near(Pixel(32, 32), {255, 0, 0}, 4)) << Pixel(32, 32);
    // Outside the quad, so it still shows the black clear from SetUp.
    EXPECT_TRUE(Near(Pixel(4, 4), {0, 0, 0})) << Pixel(4, 4);

    // Without lights only the (black) ambient and emissive terms remain.
    lights->ClearLights();
    // The emptied set has to be applied again before the device draws without the light.
    lights->Apply();
    // Drawn over the first quad at the same depth and without a clear, so a black centre also
    // shows that this draw replaced the red one.
    quad->Draw(map.get(), -1);
    EXPECT_TRUE(Near(Pixel(32, 32), {0, 0, 0}, 4)) << Pixel(32, 32);
}

} // namespace
} // namespace KAZ::test

namespace KAZ::test {
namespace {

TEST_F(OpenGLModuleTest, AlternatingRenderablesKeepTheirOwnStreams) {
    auto vertex = Program(kPlainVertex, ShaderProfile::VS_2_0);
    auto pixel = Program(kColourPixel, ShaderProfile::PS_2_0);
    UsePrograms(*vertex, *pixel);
    auto left = Quad(-1, 1, 0, -1, 0xFFFF0000u);
    auto right = Quad(0, 1, 1, -1, 0xFF00FF00u);
    left->Draw(map.get(), -1);
    right->Draw(map.get(), -1);
    // The first pair of draws has already used both renderables' buffers. Drawing them again after
    // a clear checks that going back to an earlier renderable selects its own streams.
    device->Clear(true, false, false, 0, 0, 0, 1);
    left->Draw(map.get(), -1);
    right->Draw(map.get(), -1);
    EXPECT_TRUE(Near(Pixel(16, 32), {255, 0, 0})) << Pixel(16, 32);
    EXPECT_TRUE(Near(Pixel(48, 32), {0, 255, 0})) << Pixel(48, 32);

    // A map whose colour element the renderable lacks: the input reads (0, 0, 0, 1).
    std::unique_ptr<StreamMap> other(device->CreateStreamMap());
    other->AddElement(kPosition);
    // Index 1 makes this COLOR1, the input the next vertex program reads. The quads carry colour
    // only at index 0.
    other->AddElement({SemanticColor, 1, ElementColor});
    other->Build();
    std::unique_ptr<GpuProgram> secondColour(device->CreateGpuProgram());
    secondColour->Compile(R"(
struct VS_OUTPUT {
    float4 position : POSITION;
    float4 colour : COLOR0;
};
VS_OUTPUT main(float3 position : POSITION, float4 colour : COLOR1)
{
    VS_OUTPUT o;
    o.position = float4(position, 1);
    o.colour = colour;
    return o;
}
)",
                          static_cast<int>(ShaderProfile::VS_2_0), "main");
    // Replaces the vertex stage alone; the colour pixel program bound at the start stays in use.
    secondColour->Bind();
    // White cannot be mistaken for the expected black, so the check also proves that the quad was
    // drawn.
    device->Clear(true, false, false, 1, 1, 1, 1);
    left->Draw(other.get(), -1);
    EXPECT_TRUE(Near(Pixel(16, 32), {0, 0, 0})) << Pixel(16, 32);
}

TEST_F(OpenGLModuleTest, CubeFacesAsRenderTargetsFollowTheEngineFaceOrder) {
    std::unique_ptr<TextureCube> cube(device->CreateTextureCube());
    cube->Create(FormatX8R8G8B8, UsageRenderTarget, 16, false);
    cube->Build();
    // Engine faces -X, +X, -Y, +Y, -Z, +Z.
    const float colours[6][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {0, 1, 1}, {1, 0, 1}};
    for (int face = 0; face < 6; ++face) {
        cube->SetAsRenderTarget(face);
        device->Clear(true, false, false, colours[face][0], colours[face][1], colours[face][2], 1);
    }
    // Without this the draws below would go to the last cube face instead of the back buffer that
    // Pixel reads.
    device->RestoreBackBuffer();

    auto vertex = Program(kPlainVertex, ShaderProfile::VS_2_0);
    auto pixel = Program(R"(
samplerCUBE environment;
float4 direction;
float4 main() : COLOR { return texCUBE(environment, direction.xyz); }
)",
                         ShaderProfile::PS_2_0);
    GpuProgramParameter* environment = pixel->GetParameter("environment");
    environment->SetTexture(cube.get());
    GpuProgramParameter* direction = pixel->GetParameter("direction");
    auto quad = FullScreen(0xFFFFFFFFu);
    // Row for row the same order as the colours above, starting with -X, so index face selects
    // matching entries in both arrays.
    const float directions[6][3] = {{-1, 0, 0}, {1, 0, 0},  {0, -1, 0},
                                    {0, 1, 0},  {0, 0, -1}, {0, 0, 1}};
    for (int face = 0; face < 6; ++face) {
        // The direction is the same for the whole quad, so the centre pixel stands for the entire
        // face. The shader ignores the fourth component.
        direction->SetFloat3(directions[face][0], directions[face][1], directions[face][2]);
        UsePrograms(*vertex, *pixel);
        environment->Apply();
        direction->Apply();
        quad->Draw(map.get(), -1);
        // The colour components are 0 or 1, so the conversion gives exactly 0 or 255.
        const Rgb expected{static_cast<int>(colours[face][0] * 255),
                           static_cast<int>(colours[face][1] * 255),
                           static_cast<int>(colours[face][2] * 255)};
        EXPECT_TRUE(Near(Pixel(32, 32), expected)) << "face " << face << ": " << Pixel(32, 32);
    }
}

TEST_F(OpenGLModuleTest, VolumeTextureSlicesAndRowsArriveInPlace) {
    std::unique_ptr<Texture3D> volume(device->CreateTexture3D());
    volume->Create(FormatA8R8G8B8, UsageStatic, 2, 2, 2, false);
    // Red grows with x, green with y, blue marks the second slice.
    volume->GetLevel(0)->Fill([](Volume&, int32_t x, int32_t y, int32_t z) {
        return PixelColor{static_cast<float>(x), static_cast<float>(y), static_cast<float>(z), 1};
    });
    volume->Build();
    auto vertex = Program(kPlainVertex, ShaderProfile::VS_2_0);
    auto pixel = Program(R"(
sampler3D cells;
float4 where;
float4 main() : COLOR { return tex3D(cells, where.xyz); }
)",
                         ShaderProfile::PS_2_0);
    GpuProgramParameter* cells = pixel->GetParameter("cells");
    cells->SetTexture(volume.get());
    // Keeps neighbouring texels from mixing, so each read returns a single cell.
    cells->SetFilter(FilterMode::Point);
    auto quad = FullScreen(0xFFFFFFFFu);
    for (int z = 0; z < 2; ++z)
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x) {
                // The centres of two texels along an axis lie at 0.25 and 0.75, which is what 0.25
                // + 0.5 * x gives for x = 0 and 1.
                pixel->GetParameter("where")->SetFloat3(0.25f + 0.5f * static_cast<float>(x),
                                                        0.25f + 0.5f * static_cast<float>(y),
                                                        0.25f + 0.5f * static_cast<float>(z));
                UsePrograms(*vertex, *pixel);
                cells->Apply();
                pixel->GetParameter("where")->Apply();
                quad->Draw(map.get(), -1);
                // The colour repeats the cell's coordinates, so swapped axes, rows or slices give
                // a wrong channel in at least one of the eight reads.
                EXPECT_TRUE(Near(Pixel(32, 32), {255 * x, 255 * y, 255 * z}))
                    << x << "," << y << "," << z << ": " << Pixel(32, 32);
            }
}

} // namespace
} // namespace KAZ::test
