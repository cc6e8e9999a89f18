/*
 * Checks shaders by their pixels: most of these tests build a ShaderCode, bind it to the fixture's
 * device, draw a coloured mesh and read pixels back. A constant is looked up by name to get a
 * handle, and its value is set through that handle on the shader object, so a later draw picks it
 * up. The recording driver is tested through its text log instead, where calls are compared as
 * strings and failures are arranged by flags. The factory test swaps the process-wide driver
 * factory and has to put the default back before it ends.
 */
#include "GpuFixture.h"

#include "platform/gpu/RecordingGraphicsDevice.h"

using namespace KAZ::platform;
using namespace KAZ::platform::test;

namespace {

// The program must declare the uniform with the "u_" prefix, while findConstant takes the bare
// name: constant("tint", ...) is found as "tint" and declared as u_tint.
ShaderConstant constant(const std::string& name, ConstantKind kind, uint8_t rows, uint8_t columns,
                        bool transpose = false) {
    ShaderConstant c;
    c.name = name;
    c.glslName = "u_" + name;
    c.kind = kind;
    c.rows = rows;
    c.columns = columns;
    c.transposeOnUpload = transpose;
    return c;
}

// The product is pasted in as the expression for gl_Position, so its operand order and the
// transpose flag must be chosen together. The pixel offset is multiplied by w because the later
// divide by w would otherwise scale it with depth.
ShaderCode matrixVertexShader(const std::string& product, bool transpose) {
    return {ShaderStage::Vertex,
            "#version 330 core\n"
            "in vec4 in_POSITION0;\n"
            "in vec4 in_COLOR0;\n"
            "out vec4 vary_COLOR0;\n"
            "uniform mat4 u_matWorld;\n"
            "uniform vec2 kaz_pixelOffset;\n"
            "void main() {\n"
            "    gl_Position = " +
                product +
                ";\n"
                "    vary_COLOR0 = in_COLOR0;\n"
                "    gl_Position.xy += kaz_pixelOffset * gl_Position.w;\n"
                "}\n",
            {constant("matWorld", ConstantKind::Float, 4, 4, transpose)}};
}

class ShaderTest : public GpuTest {};

// The engine's row-major translation (x + 1 in the fourth row) moves the left half onto the
// right half, whichever way the program writes the product.
TEST_F(ShaderTest, MatricesUploadForRowVectors) {
    // GLSL reads 16 floats column by column. Transposed on upload, the matrix keeps these rows,
    // and vector * matrix gives x' = x + w. Untransposed, each row here becomes a column, and
    // matrix * vector gives the same sum. With w = 1, a left half spanning x -1 to 0 lands on 0 to
    // 1.
    const float translate[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 1};
    struct Case {
        const char* product;
        bool transpose;
    } cases[] = {{"in_POSITION0 * u_matWorld", true}, {"u_matWorld * in_POSITION0", false}};
    device->setPixelShader(shader(colorPixelShader()));
    device->setRenderState(RenderState::CullMode, CullNone);
    Mesh& left = rect(0, 0, 8, 16, argb(255, 255, 0, 0));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.product);
        GpuShader* vs = shader(matrixVertexShader(c.product, c.transpose));
        int handle = vs->findConstant("matWorld");
        // Handles count from the constant's place in the ShaderCode list, so the only entry gets
        // 0.
        ASSERT_EQ(handle, 0);
        vs->setMatrix(handle, translate);
        device->setVertexShader(vs);
        // Each case starts from blue, or the red left by the case before would still be there at x
        // = 12.
        device->clear(ClearTarget, argb(255, 0, 0, 255), 1.0f, 0);
        draw(left);
        EXPECT_TRUE(near(pixel(3, 8), {0, 0, 255, 255}));
        EXPECT_TRUE(near(pixel(12, 8), {255, 0, 0, 255}));
    }
}

TEST_F(ShaderTest, ScalarVectorBoolAndIntConstantsReachTheProgram) {
    // The tint and channel branches are independent, so the integer can be checked on top of the
    // tinted result. The names in the list must match the uniforms declared in the text.
    ShaderCode ps{ShaderStage::Pixel,
                  pixelShaderText("uniform vec4 u_tint;\nuniform float u_scale;\n"
                                  "uniform bool u_useTint;\nuniform int u_channel;\n",
                                  "    color = u_useTint ? u_tint * u_scale : vary_COLOR0;\n"
                                  "    if (u_channel == 2) color.g = 1.0;\n"),
                  {constant("tint", ConstantKind::Float, 1, 4),
                   constant("scale", ConstantKind::Float, 1, 1),
                   constant("useTint", ConstantKind::Bool, 1, 1),
                   constant("channel", ConstantKind::Int, 1, 1)}};
    device->setVertexShader(shader(passVertexShader()));
    GpuShader* p = shader(ps);
    device->setPixelShader(p);
    device->setRenderState(RenderState::CullMode, CullNone);
    Mesh& quad = fullScreen(argb(255, 9, 9, 9));
    draw(quad);
    EXPECT_TRUE(near(pixel(4, 4), {9, 9, 9, 255})); // nothing set yet: false, 0

    const float tint[4] = {0.5f, 0.25f, 0.0f, 1.0f};
    p->setVector(p->findConstant("tint"), tint);
    p->setFloat(p->findConstant("scale"), 2.0f);
    p->setBool(p->findConstant("useTint"), true);
    draw(quad);
    // Red is 0.5 * 2 = 1.0, or 255, and green is 0.25 * 2 = 0.5, or about 128. Alpha comes to 2.0
    // and is clamped to 1.0 when written.
    EXPECT_TRUE(near(pixel(4, 4), {255, 128, 0, 255})) << pixel(4, 4);
    p->setInt(p->findConstant("channel"), 2);
    draw(quad);
    EXPECT_TRUE(near(pixel(4, 4), {255, 255, 0, 255})) << pixel(4, 4);

    // Values live in the shader object: a second program using it gets them too.
    ShaderCode vs2 = passVertexShader();
    // The added GLSL comment changes only the source text, giving a different vertex shader with
    // the same behaviour. No constant is set again before the next draw.
    vs2.glsl += "// another vertex program\n";
    device->setVertexShader(shader(vs2));
    draw(quad);
    EXPECT_TRUE(near(pixel(4, 4), {255, 255, 0, 255})) << pixel(4, 4);

    // A bool held in an unsigned uniform, as the compiler emits them.
    ShaderConstant flag = constant("flag", ConstantKind::Bool, 1, 1);
    // OpenGL rejects a signed integer upload to a uint uniform, so the shader has to be told which
    // upload call to use.
    flag.glslUnsigned = true;
    GpuShader* u = shader(
        {ShaderStage::Pixel,
         pixelShaderText("uniform uint u_flag;\n", "    color = u_flag != 0u ? vec4(0, 0, 1, 1) : "
                                                   "vec4(1, 0, 0, 1);\n"),
         {flag}});
    device->setPixelShader(u);
    draw(quad);
    EXPECT_TRUE(near(pixel(4, 4), {255, 0, 0, 255})) << pixel(4, 4);
    u->setBool(0, true);
    draw(quad);
    EXPECT_TRUE(near(pixel(4, 4), {0, 0, 255, 255})) << pixel(4, 4);

    EXPECT_EQ(p->findConstant("missing"), -1);
    p->setFloat(-1, 1.0f); // ignored
    p->setFloat(99, 1.0f);
    // Constant 0 is the float vector "tint", which has no texture unit, hence -1.
    EXPECT_EQ(p->samplerIndex(0), -1);
}

TEST_F(ShaderTest, BadCodeAndWrongStagesGiveNoShader) {
    // The first source does not compile; the other two are usable code handed to the wrong stage's
    // create call.
    EXPECT_EQ(device->createVertexShader({ShaderStage::Vertex, "not glsl", {}}), nullptr);
    EXPECT_EQ(device->createVertexShader(colorPixelShader()), nullptr);
    EXPECT_EQ(device->createPixelShader(passVertexShader()), nullptr);
}

TEST_F(ShaderTest, DestroyingABoundShaderFallsBackToFixedFunction) {
    // The test holds these shaders itself so that it can destroy them while they are still bound.
    auto vs = device->createVertexShader(passVertexShader());
    auto ps = device->createPixelShader(colorPixelShader());
    device->setVertexShader(vs.get());
    device->setPixelShader(ps.get());
    device->setRenderState(RenderState::CullMode, CullNone);
    // With lighting off, fixed function passes the vertex colour through, so both draws should
    // give the same picture.
    device->setRenderState(RenderState::Lighting, 0);
    Mesh& quad = fullScreen(argb(255, 1, 2, 3));
    draw(quad);
    vs.reset();
    ps.reset();
    // Wipes the first draw's picture, so the check sees what was drawn after the shaders were
    // gone.
    device->clear(ClearTarget, 0, 1, 0);
    draw(quad);
    EXPECT_TRUE(near(pixel(4, 4), {1, 2, 3, 255}));
}

TEST(RecordingGraphicsDevice, RecordsCallsAndArrangedFailures) {
    RecordingGraphicsDriver driver;
    driver.failures.hardwareDevice = true;
    PresentParameters p;
    p.backBufferWidth = 800;
    p.backBufferHeight = 600;
    p.window = 1;
    p.windowed = false;
    p.depthStencil = DepthStencilFormat::D24X8;
    EXPECT_EQ(driver.createDevice(p, VertexProcessing::Hardware), nullptr);
    auto device = driver.createDevice(p, VertexProcessing::Software);
    ASSERT_NE(device, nullptr);
    // The refused hardware attempt is logged too, ahead of the software one that succeeds.
    EXPECT_EQ(driver.log.calls[0], "createDevice(800,600,1,0,1,0,2,0,hardware)");
    EXPECT_EQ(driver.log.calls[1], "createDevice(800,600,1,0,1,0,2,0,software)");
    EXPECT_TRUE(driver.checkMultisample(Format::X8R8G8B8, false, 0));
    EXPECT_FALSE(driver.checkMultisample(Format::X8R8G8B8, false, 4));

    // Log names take their number from one counter shared by all resource kinds, in order of
    // creation: vb1, decl2, then tex3 further down.
    auto vb = device->createVertexBuffer(12, BufferUsage::Dynamic);
    auto decl = device->createVertexDeclaration({{0, 0, DeclType::Float3, DeclUsage::Position, 0}});
    device->setStreamSource(0, vb.get(), 0, 12);
    device->setStreamSource(1, nullptr, 0, 0);
    device->setVertexDeclaration(decl.get());
    device->setRenderState(RenderState::CullMode, CullNone);
    EXPECT_EQ(device->renderState(RenderState::CullMode), CullNone);
    // Never set in this test, so this is the device's starting value.
    EXPECT_EQ(device->renderState(RenderState::ZFunc), CompareLessEqual);
    EXPECT_TRUE(driver.log.contains("setStreamSource(0,vb1,0,12)"));
    EXPECT_TRUE(driver.log.contains("setStreamSource(1,null,0,0)"));
    EXPECT_TRUE(driver.log.contains("setVertexDeclaration(decl2)"));
    EXPECT_TRUE(driver.log.contains("createVertexDeclaration({0,0,2,0,0},decl2)"));
    // States and values are logged as their enum numbers.
    EXPECT_EQ(driver.log.starting("setRenderState").back(), "setRenderState(7,0)");

    driver.failures.draw = true;
    EXPECT_FALSE(device->drawIndexedPrimitive(PrimitiveType::TriangleList, 0, 0, 3, 0, 1));
    // An arranged failure changes the return value, but the call is still logged.
    EXPECT_EQ(driver.log.calls.back(), "drawIndexedPrimitive(3,0,0,3,0,1)");
    driver.failures.reset = true;
    EXPECT_FALSE(device->reset(p));

    auto texture = device->createTexture(4, 4, 3, TextureUsage::RenderTarget, Format::A8R8G8B8);
    EXPECT_TRUE(device->setRenderTarget(texture->surface(0)));
    // A surface is logged as its texture's name followed by the level, here level 0 of tex3.
    EXPECT_TRUE(driver.log.contains("setRenderTarget(tex3.0)"));
    EXPECT_TRUE(device->stretchRect(device->backBuffer(), texture->surface(0), true));
    EXPECT_TRUE(driver.log.contains("stretchRect(backbuffer,tex3.0,1)"));
    texture.reset();
    // Destroying a resource writes a release entry, so the log must still exist when the texture
    // goes.
    EXPECT_EQ(driver.log.calls.back(), "release(tex3)");
}

} // namespace

namespace {

TEST(GraphicsDriverFactory, TestsCanInstallADriverAndTheOpenGlOneIsTheDefault) {
    RecordingGraphicsDriver* made = nullptr;
    setGraphicsDriverFactory([&made]() -> std::unique_ptr<GraphicsDriver> {
        auto driver = std::make_unique<RecordingGraphicsDriver>();
        // Keeps a plain pointer for the identity check only. The driver belongs to the returned
        // unique_ptr and is destroyed when that is reassigned below, after which this pointer must
        // not be used.
        made = driver.get();
        return driver;
    });
    std::unique_ptr<GraphicsDriver> driver = createGraphicsDriver();
    EXPECT_EQ(driver.get(), made);
    // An empty function restores the default factory. The check before it is an EXPECT, so a
    // failure there cannot skip this step and leave later tests with the recording driver.
    setGraphicsDriverFactory({});
    driver = createGraphicsDriver();
    ASSERT_NE(driver, nullptr);
    EXPECT_NE(dynamic_cast<GLGraphicsDriver*>(driver.get()), nullptr);
    // The shader model and multisample queries are answered by the driver before any device
    // exists.
    ShaderModel model = driver->shaderModel();
    EXPECT_EQ(model.vertexMajor, 3);
    EXPECT_FALSE(driver->checkMultisample(Format::X8R8G8B8, true, 4));
    // A device needs a window of the window system.
    PresentParameters p;
    p.backBufferWidth = 8;
    p.backBufferHeight = 8;
    p.window = 12345;
    EXPECT_EQ(driver->createDevice(p, VertexProcessing::Hardware), nullptr);
}

} // namespace
