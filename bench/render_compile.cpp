// Compiling a realistic vertex/pixel pair (lighting, fog, four samplers) through the render
// module's GPU programs: the shader-compiler stand-in's step (HLSL to GLSL with its constant
// table) cold, with an empty disk cache, and warm, from the cache; and separately the OpenGL
// driver's compile and link of the pair (Mesa keeps a cache of its own). All three are measured
// in every iteration; the counters give milliseconds per program and the warm/cold ratio.
#include <epoxy/gl.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>

#include "graphics/GpuProgram.h"
#include "graphics/RenderSystem.h"
#include "graphics/Renderable.h"
#include "graphics/StreamMap.h"
#include "platform/shader/CachedShaderCompiler.h"
#include "platform/shader/HlslCompiler.h"
#include "render_d3d9/D3D9Device.h"
#include "render_d3d9/D3D9Module.h"

namespace {

using namespace KAZ;

// The TEXCOORD outputs must keep matching the pixel shader's inputs by semantic. Fog is 1 at the
// eye and falls with the square of the scaled distance: a depth of 1 gives 1 / e, about 0.37. The
// pixel shader uses it as the share of lit colour against fog colour.
const char* const kVertexHlsl = R"(
float4x4 matWorldMatrix;
float4x4 matViewProj;
float3 viewPosition;
float fogDensity;

struct VS_OUTPUT {
    float4 position : POSITION;
    float2 uv : TEXCOORD0;
    float3 worldPosition : TEXCOORD1;
    float3 normal : TEXCOORD2;
    float3 tangent : TEXCOORD3;
    float3 toEye : TEXCOORD4;
    float fog : TEXCOORD5;
    float4 colour : COLOR0;
};

VS_OUTPUT main(float3 position : POSITION, float3 normal : NORMAL, float3 tangent : TANGENT,
               float2 uv : TEXCOORD0, float4 colour : COLOR0)
{
    VS_OUTPUT o;
    float4 world = mul(float4(position, 1), matWorldMatrix);
    o.position = mul(world, matViewProj);
    o.uv = uv;
    o.worldPosition = world.xyz;
    o.normal = normalize(mul(normal, (float3x3)matWorldMatrix));
    o.tangent = normalize(mul(tangent, (float3x3)matWorldMatrix));
    o.toEye = viewPosition - world.xyz;
    float depth = length(o.toEye) * fogDensity;
    o.fog = 1.0 / exp(depth * depth);
    o.colour = colour;
    return o;
}
)";

// The normal map is unpacked from 0..1 to -1..1 and turned by the tangent frame. Dividing by the
// light's w and applying * 0.5 + 0.5 maps offsets from -w to w onto 0 to 1 in the attenuation
// volume. optSpecular is a constant, so its branch is always taken.
const char* const kPixelHlsl = R"(
static const bool optSpecular = true;
sampler2D diffuseMap;
sampler2D normalMap;
sampler2D specularMap;
sampler3D attenuationMap;
float4 lightPositions[4];
float4 lightColours[4];
float4 ambient;
float4 fogColour;
float specularPower;

float4 main(float2 uv : TEXCOORD0, float3 worldPosition : TEXCOORD1, float3 normal : TEXCOORD2,
            float3 tangent : TEXCOORD3, float3 toEye : TEXCOORD4, float fog : TEXCOORD5,
            float4 colour : COLOR0) : COLOR
{
    float3 n = normalize(normal);
    float3 t = normalize(tangent);
    float3 b = cross(n, t);
    float3 bump = tex2D(normalMap, uv).xyz * 2 - 1;
    n = normalize(bump.x * t + bump.y * b + bump.z * n);
    float3 eye = normalize(toEye);
    float4 albedo = tex2D(diffuseMap, uv) * colour;
    float3 lit = ambient.rgb * albedo.rgb;
    for (int i = 0; i < 4; ++i) {
        float3 toLight = lightPositions[i].xyz - worldPosition;
        float3 l = normalize(toLight);
        float attenuation = tex3D(attenuationMap, toLight / lightPositions[i].w * 0.5 + 0.5).r;
        float diffuse = saturate(dot(n, l));
        lit += albedo.rgb * lightColours[i].rgb * diffuse * attenuation;
        if (optSpecular) {
            float3 h = normalize(l + eye);
            float s = pow(saturate(dot(n, h)), specularPower);
            lit += tex2D(specularMap, uv).rgb * lightColours[i].rgb * s * attenuation;
        }
    }
    return float4(lerp(fogColour.rgb, lit, fog), albedo.a);
}
)";

// Wall-clock time, so waiting for the cache's files counts as well as computing.
double seconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Compiles the pair as two new programs; false when either failed.
void CompilePair(D3D9Device& device, std::unique_ptr<GpuProgram>& vertex,
                 std::unique_ptr<GpuProgram>& pixel) {
    // The new program is created before reset deletes the old one. The second and third calls in
    // an iteration therefore include deleting the previous pair.
    vertex.reset(device.CreateGpuProgram());
    vertex->Compile(kVertexHlsl, static_cast<int>(ShaderProfile::VS_3_0), "main");
    pixel.reset(device.CreateGpuProgram());
    pixel->Compile(kPixelHlsl, static_cast<int>(ShaderProfile::PS_3_0), "main");
}

// Installs a new compiler object on each call, so nothing held inside the previous one carries
// over and a warm compile has to find its results in the directory.
void UseCache(D3D9Device& device, const std::filesystem::path& directory) {
    device.SetShaderCompiler(std::make_unique<platform::CachedShaderCompiler>(
        std::make_unique<platform::HlslCompiler>(), directory));
}

// Prepares a triangle once, then times three compiles of the same pair in each iteration: with an
// empty cache directory, with the directory just filled, and with a platform device that also
// binds and draws. The order matters, since each step uses what the one before left on disk.
void BM_CompilePairColdWarmAndOpenGL(benchmark::State& state) {
    RegisterD3D9Module();
    RenderSystem::LoadRenderModule("d3d9");
    D3D9Device& device = *static_cast<D3D9Device*>(RenderSystem::CreateDevice());
    // The process id keeps two runs on the same machine out of each other's cache.
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("kaz-render-compile-" + std::to_string(getpid()));

    // A triangle to draw with, so the OpenGL driver links the pair.
    device.Create(64, 64, true, Depth24S8, false, 0);
    std::unique_ptr<StreamMap> map(device.CreateStreamMap());
    const VertexElement elements[] = {{SemanticPosition, 0, ElementFloat3},
                                      {SemanticNormal, 0, ElementFloat3},
                                      {SemanticTangent, 0, ElementFloat3},
                                      {SemanticTexCoord, 0, ElementFloat2},
                                      {SemanticColor, 0, ElementColor}};
    std::unique_ptr<Renderable> triangle(device.CreateRenderable(0));
    for (const VertexElement& e : elements) {
        // The map and the renderable get the same elements in the same order, covering each input
        // of the vertex shader.
        map->AddElement(e);
        triangle->vertexBuffers.AddElement(e);
    }
    map->Build();
    triangle->vertexBuffers.SetVertexCount(3);
    // With all positions zero, the three corners fall on one point and the triangle covers no
    // pixels, so the later draw makes the driver prepare the programs without shading work.
    for (const auto& stream : triangle->vertexBuffers.GetStreams())
        std::fill(stream->GetData(), stream->GetData() + stream->GetCount() * stream->GetStride(),
                  uint8_t{0});
    triangle->SetIndexCount(3);
    for (uint32_t i = 0; i < 3; ++i)
        triangle->GetIndices()[i] = i;
    triangle->Build();
    device.Destroy(); // the stand-in's step is timed without a platform device

    double cold = 0, warm = 0, withDevice = 0;
    int run = 0;
    for (auto _ : state) {
        // A directory not yet used in this call makes the first compile miss the cache.
        const std::filesystem::path directory = root / std::to_string(run++);
        std::unique_ptr<GpuProgram> vertex, pixel;

        UseCache(device, directory);
        double start = seconds();
        CompilePair(device, vertex, pixel);
        cold += seconds() - start;

        // Same directory as the cold step, which has just filled it.
        UseCache(device, directory);
        start = seconds();
        CompilePair(device, vertex, pixel);
        warm += seconds() - start;

        // With a device: the warm step plus the driver's compile, link and one draw.
        state.PauseTiming();
        // Destroy ended the earlier device, so the triangle and map have to be built again on this
        // one. The paused state keeps that out of the library's own time; the counters use
        // seconds() and start later.
        device.Create(64, 64, true, Depth24S8, false, 0);
        triangle->Build();
        map->Build();
        UseCache(device, directory);
        state.ResumeTiming();
        start = seconds();
        CompilePair(device, vertex, pixel);
        vertex->Bind();
        pixel->Bind();
        // Drawing makes the driver finish work it may have put off until the pair is first used,
        // and glFinish waits for it.
        triangle->Draw(map.get(), -1);
        glFinish();
        withDevice += seconds() - start;
        state.PauseTiming();
        // The programs are released while the device they were compiled on still exists.
        vertex.reset();
        pixel.reset();
        device.Destroy();
        std::filesystem::remove_all(directory);
        state.ResumeTiming();
    }
    // Each iteration compiles two programs per step.
    const double programs = 2.0 * static_cast<double>(state.iterations());
    state.counters["cold_ms_per_program"] = cold / programs * 1e3;
    state.counters["warm_ms_per_program"] = warm / programs * 1e3;
    state.counters["warm_over_cold"] = warm / cold;
    // Subtracting the warm step leaves the driver's part, along with the binds, the draw and the
    // wait. With 4 ms warm and 24 ms with the device in one iteration, it is (24 - 4) / 2 = 10 ms
    // per program.
    state.counters["gl_compile_link_ms_per_program"] = (withDevice - warm) / programs * 1e3;

    // The objects created by the device go before ResetModule.
    triangle.reset();
    map.reset();
    std::filesystem::remove_all(root);
    D3D9Device::ResetModule();
}
BENCHMARK(BM_CompilePairColdWarmAndOpenGL)->Unit(benchmark::kMillisecond)->MinTime(5.0);

} // namespace

int main(int argc, char** argv) {
    // The last argument, 0, leaves a driver chosen in the environment as it is.
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
