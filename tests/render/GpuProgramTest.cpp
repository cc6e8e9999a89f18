/*
 * Checks shader programs and their parameters by comparing a text log of platform device calls
 * with the calls expected. The fixture answers compiles from a fixed constant table, so names,
 * handles and sampler indices are known without real HLSL. A typical test compiles a program,
 * clears the log, sets values or bindings on its parameters, calls Apply or Bind and reads the
 * log. The last two tests install the real compiler and the default one instead, for names,
 * sampler registers and the cache on disk.
 */
#include "RecordingModuleFixture.h"

#include "graphics/Camera.h"
#include "graphics/GpuProgram.h"
#include "graphics/Texture.h"
#include "platform/shader/HlslCompiler.h"

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace KAZ::test {
namespace {

// Goes to EXPECT_KAZ_ERROR ahead of the error title and the description, for the errors that
// Compile raises.
constexpr const char* kProgram = "KAZ Renderer D3D9 (GpuProgram)";

// Builds one table entry whose GLSL name equals its HLSL name. The defaults describe a single
// scalar, and sampler -1 marks a constant that is no sampler; a matrix needs rows and columns 4, 4
// and a vector 1, 4.
platform::ShaderConstant Constant(const char* name, platform::ConstantKind kind, int sampler = -1,
                                  uint8_t rows = 1, uint8_t columns = 1) {
    platform::ShaderConstant c;
    c.name = name;
    c.glslName = name;
    c.kind = kind;
    c.rows = rows;
    c.columns = columns;
    c.samplerIndex = sampler;
    return c;
}

class GpuProgramTest : public RecordingModuleTest {
protected:
    void SetUp() override {
        RecordingModuleTest::SetUp();
        CreateDevice();
        // Every compile answers with this constant table.
        shaderCompiler->respond = [this](const platform::RecordingShaderCompiler::Call& call) {
            platform::ShaderCompileResult result;
            result.ok = true;
            // The stage follows the first letter of the profile: "vs_2_0" gives Vertex, "ps_2_0"
            // gives Pixel.
            result.code.stage = call.profile[0] == 'v' ? platform::ShaderStage::Vertex
                                                       : platform::ShaderStage::Pixel;
            // Read from the fixture at compile time, so a change to the table affects later
            // compiles.
            result.code.constants = constants;
            return result;
        };
    }

    // Clears the log after compiling, so the shader's creation is missing from the calls a test
    // compares. The shader still uses up a number, which is why the first one shows as vs1 or ps1
    // afterwards.
    std::unique_ptr<GpuProgram> Compiled(int profile = 0) {
        std::unique_ptr<GpuProgram> program(device->CreateGpuProgram());
        program->Compile("source", profile, "main");
        log().clear();
        return program;
    }

    // The order matters: a constant's position here becomes its parameter's constantHandle, 0 for
    // matWorldMatrix up to 4 for diffuseMap.
    std::vector<platform::ShaderConstant> constants = {
        Constant("matWorldMatrix", platform::ConstantKind::Float, -1, 4, 4),
        Constant("enabled", platform::ConstantKind::Bool),
        Constant("count", platform::ConstantKind::Int),
        Constant("tint", platform::ConstantKind::Float, -1, 1, 4),
        Constant("diffuseMap", platform::ConstantKind::Sampler2D, 3),
    };
};

TEST_F(GpuProgramTest, CompileCreatesTheShaderAndOneParameterPerConstant) {
    std::unique_ptr<GpuProgram> program(device->CreateGpuProgram());
    // Before a compile there are no parameters, and a lookup gives null instead of raising an
    // error.
    EXPECT_EQ(program->GetParameter("matWorldMatrix"), nullptr);
    program->Compile("float4 main() : POSITION { return 0; }", 1, "main");
    ASSERT_EQ(shaderCompiler->calls.size(), 1u);
    EXPECT_EQ(shaderCompiler->calls[0].source, "float4 main() : POSITION { return 0; }");
    EXPECT_EQ(shaderCompiler->calls[0].profile, "vs_2_0");
    EXPECT_EQ(shaderCompiler->calls[0].entryPoint, "main");
    EXPECT_EQ(log().calls, (std::vector<std::string>{"createVertexShader(vs1)"}));
    EXPECT_EQ(program->GetParameterCount(), constants.size());
    GpuProgramParameter* world = program->GetParameter("matWorldMatrix");
    ASSERT_NE(world, nullptr);
    EXPECT_EQ(world->owner, program.get());
    EXPECT_EQ(world->constantHandle, 0u);
    // The handle is the table position 4, not the sampler index 3 given in the same entry.
    EXPECT_EQ(program->GetParameter("diffuseMap")->constantHandle, 4u);
    EXPECT_EQ(program->GetParameter("missing"), nullptr);
}

TEST_F(GpuProgramTest, PixelProfileMakesOnlyAPixelShaderAndBindLeavesTheVertexShader) {
    std::unique_ptr<GpuProgram> vertex = Compiled(0);
    // Binds a vertex shader first, so there is something that binding the pixel program could
    // disturb.
    vertex->Bind();
    std::unique_ptr<GpuProgram> program(device->CreateGpuProgram());
    program->Compile("source", 7, "ps_main");
    EXPECT_EQ(shaderCompiler->calls.back().profile, "ps_2_0");
    // The vertex shader's creation was cleared by Compiled. The 2 in ps2 shows that the recorder
    // numbers both kinds of shader in one sequence.
    EXPECT_EQ(log().starting("create"), (std::vector<std::string>{"createPixelShader(ps2)"}));
    program->Bind();
    EXPECT_EQ(log().starting("set"),
              (std::vector<std::string>{"setVertexShader(vs1)", "setPixelShader(ps2)"}));
    EXPECT_EQ(platform::RecordingGraphicsDevice::nameOf(platformDevice().vertexShader), "vs1");
}

TEST_F(GpuProgramTest, CompileErrors) {
    shaderCompiler->respond = [](const platform::RecordingShaderCompiler::Call&) {
        platform::ShaderCompileResult result;
        // The ok flag keeps its default, which Compile treats as failure; the message must then
        // reach the exception unchanged.
        result.message = "warning X3206: implicit truncation of vector type";
        return result;
    };
    std::unique_ptr<GpuProgram> program(device->CreateGpuProgram());
    EXPECT_KAZ_ERROR(program->Compile("source", 7, "main"), kProgram, "Compile error",
                     "warning X3206: implicit truncation of vector type");
    EXPECT_EQ(program->GetParameterCount(), 0u);
    EXPECT_TRUE(log().starting("create").empty());
    // The same failing compiler is still installed, but the error names the index, so the index is
    // checked before the compiler's answer counts.
    EXPECT_KAZ_ERROR(program->Compile("source", 11, "main"), kProgram, "Compile error",
                     "Unknown shader profile index 11.");

    // A failed compile leaves the program uncompiled; a successful one cannot be repeated.
    shaderCompiler->respond = nullptr;
    // Without a respond function the recording compiler's own answer counts as success, so this
    // call must not throw.
    program->Compile("source", 7, "main");
    EXPECT_KAZ_ERROR(program->Compile("source", 7, "main"), kProgram, "Shader already created",
                     "Cannot recreate shaders");
}

TEST_F(GpuProgramTest, NothingHappensWithoutTheTopLevelObject) {
    D3D9Device::ResetModule();
    std::unique_ptr<GpuProgram> program(device->CreateGpuProgram());
    program->Compile("source", 0, "main");
    // Compile returned without an exception and without parameters, where the fixture's table
    // would otherwise give five.
    EXPECT_EQ(program->GetParameterCount(), 0u);
}

TEST_F(GpuProgramTest, ProgramCompiledBeforeTheDeviceGetsItsShaderOnFirstBind) {
    device->Destroy();
    // With the platform device gone, compiling still fills the parameters from the constant table,
    // but no shader object can be created yet.
    std::unique_ptr<GpuProgram> program = Compiled(7);
    EXPECT_NE(program->GetParameter("tint"), nullptr);
    CreateDevice();
    // Bind has to create the pending shader before setting it, so both calls are expected, in that
    // order.
    program->Bind();
    EXPECT_EQ(log().calls,
              (std::vector<std::string>{"createPixelShader(ps1)", "setPixelShader(ps1)"}));
}

TEST_F(GpuProgramTest, ValueKindsUploadThroughTheConstantHandle) {
    std::unique_ptr<GpuProgram> program = Compiled();
    GpuProgramParameter* tint = program->GetParameter("tint");
    // Setters store a value in the parameter; the upload happens in Apply, with the method chosen
    // by the last setter used.
    program->GetParameter("enabled")->SetBool(true);
    program->GetParameter("enabled")->Apply();
    program->GetParameter("count")->SetInt(-3);
    program->GetParameter("count")->Apply();
    tint->SetFloat(0.5f);
    tint->Apply();
    // Missing components are filled from (0, 0, 0, 1): (0.5, 0.25) goes up as (0.5, 0.25, 0, 1)
    // and (1, 2, 3) as (1, 2, 3, 1).
    tint->SetFloat2(0.5f, 0.25f);
    tint->Apply();
    tint->SetFloat3(1, 2, 3);
    tint->Apply();
    tint->SetFloat4(1, 2, 3, 4);
    tint->Apply();
    // With kind None, Apply does nothing, so seven Apply calls leave six log entries.
    tint->kind = ParameterKind::None;
    tint->Apply();
    const std::vector<std::string> expected = {
        "setBool(vs1,enabled,1)",      "setInt(vs1,count,-3)",
        "setFloat(vs1,tint,0.5)",      "setVector(vs1,tint,0.5,0.25,0,1)",
        "setVector(vs1,tint,1,2,3,1)", "setVector(vs1,tint,1,2,3,4)",
    };
    EXPECT_EQ(log().calls, expected);
}

TEST_F(GpuProgramTest, AutomaticBindingsUploadTheRecordedValues) {
    std::unique_ptr<GpuProgram> program = Compiled();
    std::unique_ptr<Camera> camera(device->CreateCamera());
    // Target minus eye is (0, 0, -1), while the upload expected for CameraForward2 is its
    // opposite, (0, 0, 1).
    const float eye[3] = {1, 2, 3}, target[3] = {1, 2, 2}, up[3] = {0, 1, 0};
    camera->LookAt(eye, target, up, 0); // forward (0, 0, 1): looking down -z
    // The bindings read what the device recorded from ApplyView and SetWorldMatrix, so both must
    // run before the parameters are applied.
    camera->ApplyView();
    device->SetWorldMatrix(Matrix4::translation(4, 5, 6), 0);
    log().clear();

    GpuProgramParameter* world = program->GetParameter("matWorldMatrix");
    GpuProgramParameter* tint = program->GetParameter("tint");
    world->SetAutoBinding(AutoBinding::World);
    world->Apply();
    world->SetAutoBinding(AutoBinding::InverseWorld);
    world->Apply();
    tint->SetFloat(7); // the binding wins over the value kind
    tint->SetAutoBinding(AutoBinding::CameraPosition);
    tint->Apply();
    tint->SetAutoBinding(AutoBinding::CameraForward2);
    tint->Apply();
    // A height is a single number, so it goes up through setFloat although tint has four columns.
    tint->SetAutoBinding(AutoBinding::BackBufferHeight);
    tint->Apply();
    // This binding value uploads nothing, and Apply does not fall back to the 7 stored earlier:
    // the expected list ends with the height.
    tint->SetAutoBinding(static_cast<AutoBinding>(15));
    tint->Apply();
    const std::vector<std::string> expected = {
        "setMatrix(vs1,matWorldMatrix,1,0,0,0,0,1,0,0,0,0,1,0,4,5,6,1)",
        // The inverse of a placement comes from the short affine route: the cofactor values,
        // with plain zeros where the cofactors would give some of them a minus sign.
        "setMatrix(vs1,matWorldMatrix,1,0,0,0,0,1,0,0,0,0,1,0,-4,-5,-6,1)",
        "setVector(vs1,tint,1,2,3,1)",
        "setVector(vs1,tint,0,0,1,1)",
        "setFloat(vs1,tint,48)",
    };
    EXPECT_EQ(log().calls, expected);
}

TEST_F(GpuProgramTest, TextureParameterBindsOnItsSamplerWithAddressAndFilterStates) {
    std::unique_ptr<GpuProgram> program = Compiled(10);
    std::unique_ptr<Texture2D> texture(device->CreateTexture2D());
    texture->Create(FormatX8R8G8B8, UsageStatic, 2, 2, false);
    texture->Build(0);
    GpuProgramParameter* map = program->GetParameter("diffuseMap");
    map->SetTexture(texture.get());
    // In the log below, states 0 to 2 hold the three address modes in argument order, 3 to 5 the
    // filters and 6 the anisotropy of 8. The leading 3 on each line is diffuseMap's sampler index.
    map->SetAddressModes(AddressMode::Clamp, AddressMode::Border, AddressMode::MirrorOnce);
    map->SetFilter(FilterMode::Anisotropic, 8);
    log().clear();
    map->Apply();
    EXPECT_EQ(log().calls,
              (std::vector<std::string>{"setTexture(3,tex2)", "setSamplerState(3,0,2)",
                                        "setSamplerState(3,1,3)", "setSamplerState(3,2,4)",
                                        "setSamplerState(3,3,2)", "setSamplerState(3,4,3)",
                                        "setSamplerState(3,5,3)", "setSamplerState(3,6,8)"}));

    // Trilinear leaves the anisotropy alone; a null texture changes only the sampler states.
    map->SetTexture(nullptr);
    // Switches the address modes off, so states 0 to 2 drop out of the next log although the modes
    // themselves stay stored.
    map->setAddressModes = false;
    map->SetFilter(FilterMode::Trilinear, 8);
    log().clear();
    map->Apply();
    EXPECT_EQ(log().calls,
              (std::vector<std::string>{"setSamplerState(3,3,2)", "setSamplerState(3,4,2)",
                                        "setSamplerState(3,5,2)"}));

    // A constant that is no sampler binds nothing.
    GpuProgramParameter* tint = program->GetParameter("tint");
    // The table gives tint sampler index -1, which must stop both the texture and its filter
    // states.
    tint->SetTexture(texture.get());
    tint->SetFilter(FilterMode::Point, 0);
    log().clear();
    tint->Apply();
    EXPECT_TRUE(log().calls.empty());
}

TEST_F(GpuProgramTest, ParametersUploadNothingWithoutADevice) {
    std::unique_ptr<GpuProgram> program = Compiled();
    device->Destroy();
    // Drops whatever destroying the device logged, so an empty log speaks for Apply and Bind
    // alone.
    log().clear();
    program->GetParameter("count")->SetInt(1);
    program->GetParameter("count")->Apply();
    program->Bind();
    EXPECT_TRUE(log().calls.empty());
}

// The real compiler, for the names and sampler indices the module reads from its table.
TEST_F(GpuProgramTest, RealCompilerConstantsAreFoundByName) {
    device->SetShaderCompiler(std::make_unique<platform::HlslCompiler>());
    std::unique_ptr<GpuProgram> vertex(device->CreateGpuProgram());
    vertex->Compile(R"(
float4x4 matWorldMatrix;
float4 main(float3 p : POSITION) : POSITION { return mul(float4(p, 1), matWorldMatrix); }
)",
                    0, "main");
    EXPECT_NE(vertex->GetParameter("matWorldMatrix"), nullptr);

    std::unique_ptr<GpuProgram> pixel(device->CreateGpuProgram());
    pixel->Compile(R"(
sampler2D unused;
sampler2D first;
sampler2D second : register(s5);
float4 main(float2 uv : TEXCOORD0) : COLOR { return tex2D(second, uv) + tex2D(first, uv); }
)",
                   7, "main");
    // A sampler that is declared but not sampled is absent from the real compiler's table, so it
    // gets no parameter.
    EXPECT_EQ(pixel->GetParameter("unused"), nullptr);
    std::unique_ptr<Texture2D> texture(device->CreateTexture2D());
    texture->Create(FormatX8R8G8B8, UsageStatic, 2, 2, false);
    texture->Build(0);
    log().clear();
    for (const char* name : {"first", "second"}) {
        GpuProgramParameter* p = pixel->GetParameter(name);
        ASSERT_NE(p, nullptr) << name;
        p->SetTexture(texture.get());
        p->Apply();
    }
    // The unused sampler takes up no index: first gets 0, and second keeps the 5 from its
    // register. The texture is tex3 because two shaders were created before it.
    EXPECT_EQ(log().starting("setTexture"),
              (std::vector<std::string>{"setTexture(0,tex3)", "setTexture(5,tex3)"}));

    std::unique_ptr<GpuProgram> broken(device->CreateGpuProgram());
    // The source itself is valid but has no function called missing. The wording comes from the
    // real compiler, so the description is only required to be non-empty.
    const Exception e = CatchException(
        [&] { broken->Compile("float4 main() : COLOR { return 1; }", 7, "missing"); });
    EXPECT_EQ(e.error, "Compile error");
    EXPECT_FALSE(e.description.empty());
}

TEST_F(GpuProgramTest, DefaultCompilerCachesUnderTheUsersCacheDirectory) {
    // The process id keeps test runs going on at the same time out of each other's directory.
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("kaz-render-cache-" + std::to_string(getpid()));
    const char* previous = std::getenv("XDG_CACHE_HOME");
    // Copied because the pointer from getenv may become invalid once setenv changes the variable.
    const std::string saved = previous ? previous : "";
    setenv("XDG_CACHE_HOME", root.c_str(), 1);
    // Null selects the default compiler. The variable must already point at the temporary
    // directory when the program below is compiled.
    device->SetShaderCompiler(nullptr);
    std::unique_ptr<GpuProgram> program(device->CreateGpuProgram());
    program->Compile("float4 main() : COLOR { return float4(1, 0, 0, 1); }", 7, "main");
    // Restored before the checks, because a failing ASSERT leaves the test at once and later tests
    // would see the changed variable.
    if (previous)
        setenv("XDG_CACHE_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_CACHE_HOME");
    const std::filesystem::path shaders = root / "kazdemo" / "shaders";
    ASSERT_TRUE(std::filesystem::is_directory(shaders));
    EXPECT_FALSE(std::filesystem::is_empty(shaders));
    std::filesystem::remove_all(root);
}

} // namespace
} // namespace KAZ::test
