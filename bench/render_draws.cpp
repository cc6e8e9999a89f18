// CPU cost per draw of the render module on the OpenGL device, against the same frame issued
// with raw OpenGL calls in the same process. A frame is 5,000 small indexed renderables in 50
// groups; between groups the state changes a render queue makes (render states, program binds,
// a program parameter), per draw the world matrix and its parameter. Both halves run in every
// iteration, each on its own GL context, and end with glFinish; the counters give thread CPU
// time and wall time per draw for each, and their ratios.
#include <SDL.h>
#include <epoxy/gl.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "graphics/GpuProgram.h"
#include "graphics/RenderStateBlock.h"
#include "graphics/RenderSystem.h"
#include "graphics/Renderable.h"
#include "graphics/StreamMap.h"
#include "platform/shader/HlslCompiler.h"
#include "render_d3d9/D3D9Device.h"
#include "render_d3d9/D3D9Module.h"

namespace {

using namespace KAZ;

// kGroups must divide kDraws exactly, because the frames work with kDraws / kGroups = 100 draws
// per group and would leave out a remainder.
constexpr int kDraws = 5000;
constexpr int kGroups = 50;
constexpr int kSize = 256;

// The stream map, the renderables and the FindElement calls share these two descriptions, so they
// can't drift apart.
const VertexElement kPosition{SemanticPosition, 0, ElementFloat3};
const VertexElement kColor{SemanticColor, 0, ElementColor};

// Only the world matrix is applied, since the corners are already in clip space.
const char* const kVertexHlsl = R"(
float4x4 matWorldMatrix;
struct VS_OUTPUT {
    float4 position : POSITION;
    float4 colour : COLOR0;
};
VS_OUTPUT main(float3 position : POSITION, float4 colour : COLOR0)
{
    VS_OUTPUT o;
    o.position = mul(float4(position, 1), matWorldMatrix);
    o.colour = colour;
    return o;
}
)";

const char* const kPixelHlsl = R"(
float4 tint;
float4 main(float4 colour : COLOR0) : COLOR
{
    return colour * tint;
}
)";

// Leaves out time spent blocked and work on other threads, which wallSeconds takes in; comparing
// the two ratios shows how much of that there is.
double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double wallSeconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Quad i: a 2 x 2 pixel square somewhere on the target, in clip space.
void QuadCorners(int i, float corners[12]) {
    // The remainders spread the quads and repeat after 120 of them. Quad 1 gives 7 and 13, so x =
    // -1 + 14 / 128 = -0.890625 and y = -1 + 26 / 128 = -0.796875. At most 119 is reached, so with
    // its size added a quad still ends below 0.88.
    const float x = -1.0f + 2.0f * static_cast<float>((i * 7) % 120) / 128.0f;
    const float y = -1.0f + 2.0f * static_cast<float>((i * 13) % 120) / 128.0f;
    const float s = 4.0f / kSize;
    // The corners run top left, top right, bottom right, bottom left, the order the indices 0, 1,
    // 2, 0, 2, 3 expect.
    const float values[12] = {x, y + s, 0.5f, x + s, y + s, 0.5f, x + s, y, 0.5f, x, y, 0.5f};
    std::copy(values, values + 12, corners);
}

// A small shift that differs between neighbouring draws, so each draw has a new matrix to send.
// The largest, 0.009, is just over one pixel.
Matrix4 WorldOf(int i) {
    return Matrix4::translation(0.001f * static_cast<float>(i % 10), 0.0f, 0.0f);
}

// The module's half: the objects a renderer would hold.
struct ModuleScene {
    // A plain pointer; the benchmark ends the device's life through ResetModule.
    D3D9Device* device = nullptr;
    std::unique_ptr<StreamMap> map;
    std::vector<std::unique_ptr<Renderable>> renderables;
    std::unique_ptr<GpuProgram> vertex, pixel;
    std::unique_ptr<RenderStateBlock> blendOn, blendOff;
    // Both parameters are looked up in the compiled programs and aren't deleted here.
    GpuProgramParameter* world = nullptr;
    GpuProgramParameter* tint = nullptr;

    // Must run before Frame, and leaves the module's context current for the caller to pick up.
    // Throws when no platform device could be made.
    void Create() {
        RegisterD3D9Module();
        RenderSystem::LoadRenderModule("d3d9");
        device = static_cast<D3D9Device*>(RenderSystem::CreateDevice());
        // The compiler is set before the programs are compiled, here without a disk cache in front
        // of it.
        device->SetShaderCompiler(std::make_unique<platform::HlslCompiler>());
        device->Create(kSize, kSize, true, Depth24S8, false, 0);
        if (!device->GetPlatformDevice())
            throw std::runtime_error("no device");
        map.reset(device->CreateStreamMap());
        map->AddElement(kPosition);
        map->AddElement(kColor);
        map->Build();
        // Each draw gets a renderable with buffers of its own, so no two draws in a frame share
        // geometry. The raw half does the same.
        for (int i = 0; i < kDraws; ++i) {
            std::unique_ptr<Renderable> r(device->CreateRenderable(0));
            r->vertexBuffers.AddElement(kPosition);
            r->vertexBuffers.AddElement(kColor);
            r->vertexBuffers.SetVertexCount(4);
            // QuadCorners writes twelve floats in a row, which needs the positions packed 12 bytes
            // apart with no other element between them.
            QuadCorners(
                i, reinterpret_cast<float*>(r->vertexBuffers.FindElement(kPosition)->GetData()));
            auto* colours =
                reinterpret_cast<uint32_t*>(r->vertexBuffers.FindElement(kColor)->GetData());
            // The same colour rule as the raw half: the product wraps at 32 bits and its top 24
            // bits go under an opaque alpha.
            for (int v = 0; v < 4; ++v)
                colours[v] = 0xFF000000u | static_cast<uint32_t>(i * 2654435761u >> 8);
            r->SetIndexCount(6);
            const uint32_t indices[6] = {0, 1, 2, 0, 2, 3};
            std::copy(indices, indices + 6, r->GetIndices());
            // Build comes after the vertices and indices are filled in, so that it has the
            // finished data to work from.
            r->Build();
            renderables.push_back(std::move(r));
        }
        vertex.reset(device->CreateGpuProgram());
        vertex->Compile(kVertexHlsl, static_cast<int>(ShaderProfile::VS_2_0), "main");
        pixel.reset(device->CreateGpuProgram());
        pixel->Compile(kPixelHlsl, static_cast<int>(ShaderProfile::PS_2_0), "main");
        world = vertex->GetParameter("matWorldMatrix");
        // Ties the parameter to the device's world matrix, so Frame sets the matrix on the device
        // and not on the parameter.
        world->SetAutoBinding(AutoBinding::World);
        tint = pixel->GetParameter("tint");
        blendOn.reset(device->CreateRenderStateBlock());
        blendOn->SetRenderState(RenderState::AlphaBlend, 1u);
        blendOn->SetRenderState(RenderState::SourceBlend, BlendFactor::SourceAlpha);
        blendOn->SetRenderState(RenderState::DestinationBlend, BlendFactor::InverseSourceAlpha);
        blendOff.reset(device->CreateRenderStateBlock());
        // The blend factors have no effect while blending is off, so this block leaves them alone.
        blendOff->SetRenderState(RenderState::AlphaBlend, 0u);
    }

    // Needs the module's context current. Ends with glFinish, so a caller's timing covers the
    // whole frame.
    void Frame() {
        device->BeginScene();
        device->Clear(true, true, false, 0, 0, 0, 1);
        for (int g = 0; g < kGroups; ++g) {
            (g % 2 ? blendOn : blendOff)->Apply();
            // The programs are the same for each group; binding them again stands for a render
            // queue's change of material, and the raw half calls glUseProgram at the same point.
            vertex->Bind();
            pixel->Bind();
            // Green rises from 0.5 in group 0 to 0.99 in group 49, so the parameter has a new
            // value for each group.
            tint->SetFloat4(1.0f, 0.5f + 0.01f * static_cast<float>(g), 1.0f, 1.0f);
            tint->Apply();
            // Group 3 covers draws 300 to 399.
            for (int i = g * (kDraws / kGroups); i < (g + 1) * (kDraws / kGroups); ++i) {
                // The matrix has to be set before world->Apply(), which takes its value from the
                // device.
                device->SetWorldMatrix(WorldOf(i), 0);
                world->Apply();
                renderables[static_cast<size_t>(i)]->Draw(map.get(), -1);
            }
        }
        device->EndScene();
        glFinish();
    }
};

// Returns a shader for the caller to attach, or throws if it doesn't compile.
GLuint Compile(GLenum type, const char* text) {
    GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok)
        throw std::runtime_error("raw shader did not compile");
    return shader;
}

// The raw half: what a hand-written OpenGL renderer does for the same frame (one vertex array
// object per renderable, uniforms set directly), into an offscreen framebuffer of its own.
struct RawScene {
    // There is no destructor: the benchmark deletes the context and window itself.
    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;
    GLuint program = 0, framebuffer = 0, colour = 0, depth = 0;
    GLint worldLocation = -1, tintLocation = -1;
    std::vector<GLuint> arrays, buffers;

    void Create() {
        // The window stays hidden and serves only to carry the context, since the frame goes to
        // the framebuffer below.
        window = SDL_CreateWindow("raw", 0, 0, kSize, kSize, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        context = window ? SDL_GL_CreateContext(window) : nullptr;
        if (!context)
            throw std::runtime_error(std::string("raw context: ") + SDL_GetError());
        SDL_GL_MakeCurrent(window, context);
        const char* vertexText = "#version 330 core\n"
                                 "in vec3 position;\n"
                                 "in vec4 colour;\n"
                                 "uniform mat4 world;\n"
                                 "out vec4 vColour;\n"
                                 "void main() {\n"
                                 "    gl_Position = vec4(position, 1.0) * world;\n"
                                 "    vColour = colour;\n"
                                 "}\n";
        const char* pixelText = "#version 330 core\n"
                                "in vec4 vColour;\n"
                                "uniform vec4 tint;\n"
                                "out vec4 fragColour;\n"
                                "void main() { fragColour = vColour * tint; }\n";
        program = glCreateProgram();
        glAttachShader(program, Compile(GL_VERTEX_SHADER, vertexText));
        glAttachShader(program, Compile(GL_FRAGMENT_SHADER, pixelText));
        // Locations must be set before linking to count; they match the attribute indices used for
        // the vertex arrays.
        glBindAttribLocation(program, 0, "position");
        glBindAttribLocation(program, 1, "colour");
        glLinkProgram(program);
        worldLocation = glGetUniformLocation(program, "world");
        tintLocation = glGetUniformLocation(program, "tint");

        // Colour and depth-stencil storage of the same size as the module's target, so both halves
        // fill an equal area.
        glGenRenderbuffers(1, &colour);
        glBindRenderbuffer(GL_RENDERBUFFER, colour);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, kSize, kSize);
        glGenRenderbuffers(1, &depth);
        glBindRenderbuffer(GL_RENDERBUFFER, depth);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, kSize, kSize);
        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                                  depth);
        glViewport(0, 0, kSize, kSize);

        arrays.resize(kDraws);
        glGenVertexArrays(kDraws, arrays.data());
        // Renderable i owns three buffers in a row: positions at 3i, colours at 3i + 1, indices at
        // 3i + 2. Renderable 7 has 21, 22 and 23.
        buffers.resize(3 * kDraws);
        glGenBuffers(3 * kDraws, buffers.data());
        for (int i = 0; i < kDraws; ++i) {
            float corners[12];
            QuadCorners(i, corners);
            uint32_t colours[4];
            for (uint32_t& c : colours)
                c = 0xFF000000u | static_cast<uint32_t>(i * 2654435761u >> 8);
            const uint32_t indices[6] = {0, 1, 2, 0, 2, 3};
            // The vertex array must be bound first, because it records the attribute pointers and
            // the index buffer that follow. Frame then needs a single bind per draw.
            glBindVertexArray(arrays[static_cast<size_t>(i)]);
            glBindBuffer(GL_ARRAY_BUFFER, buffers[static_cast<size_t>(3 * i)]);
            glBufferData(GL_ARRAY_BUFFER, sizeof corners, corners, GL_STATIC_DRAW);
            glEnableVertexAttribArray(0);
            glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 12, nullptr);
            glBindBuffer(GL_ARRAY_BUFFER, buffers[static_cast<size_t>(3 * i + 1)]);
            glBufferData(GL_ARRAY_BUFFER, sizeof colours, colours, GL_STATIC_DRAW);
            glEnableVertexAttribArray(1);
            glVertexAttribPointer(1, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, 4, nullptr);
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[static_cast<size_t>(3 * i + 2)]);
            glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof indices, indices, GL_STATIC_DRAW);
        }
        // Unbinding keeps later index buffer binds from changing the last renderable's array.
        glBindVertexArray(0);
    }

    // Repeats the module frame's groups, tints and matrices, so a change to either Frame has to be
    // made in both. Needs the raw context current.
    void Frame() {
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glClearColor(0, 0, 0, 1);
        glClearDepth(1.0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        for (int g = 0; g < kGroups; ++g) {
            if (g % 2) {
                glEnable(GL_BLEND);
                glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            } else {
                glDisable(GL_BLEND);
            }
            glUseProgram(program);
            const float tint[4] = {1.0f, 0.5f + 0.01f * static_cast<float>(g), 1.0f, 1.0f};
            glUniform4fv(tintLocation, 1, tint);
            for (int i = g * (kDraws / kGroups); i < (g + 1) * (kDraws / kGroups); ++i) {
                const Matrix4 world = WorldOf(i);
                // Untransposed, each four floats of m form a column. The shader puts the vertex on
                // the left, so x is its dot product with m[0] to m[3].
                glUniformMatrix4fv(worldLocation, 1, GL_FALSE, world.m);
                glBindVertexArray(arrays[static_cast<size_t>(i)]);
                glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_INT, nullptr);
            }
        }
        glFinish();
    }
};

// Sets up both scenes, warms each up, then times one frame of each per iteration. The library may
// call it more than once, so it builds and tears down everything within the call.
void BM_DrawsModuleVersusRawOpenGL(benchmark::State& state) {
    ModuleScene module;
    module.Create();
    // Must be read before raw.Create(), which makes its own context current.
    SDL_Window* moduleWindow = SDL_GL_GetCurrentWindow();
    SDL_GLContext moduleContext = SDL_GL_GetCurrentContext();
    RawScene raw;
    raw.Create();

    // One untimed frame each, so buffers and programs are resident.
    SDL_GL_MakeCurrent(moduleWindow, moduleContext);
    module.Frame();
    SDL_GL_MakeCurrent(raw.window, raw.context);
    raw.Frame();

    double moduleCpu = 0, moduleWall = 0, rawCpu = 0, rawWall = 0;
    for (auto _ : state) {
        SDL_GL_MakeCurrent(moduleWindow, moduleContext);
        // The clocks start after the context switch, so neither half is charged for it.
        double cpu = threadSeconds(), wall = wallSeconds();
        module.Frame();
        moduleCpu += threadSeconds() - cpu;
        moduleWall += wallSeconds() - wall;

        SDL_GL_MakeCurrent(raw.window, raw.context);
        cpu = threadSeconds();
        wall = wallSeconds();
        raw.Frame();
        rawCpu += threadSeconds() - cpu;
        rawWall += wallSeconds() - wall;
    }
    const double draws = static_cast<double>(state.iterations()) * kDraws;
    // For example, 0.5 s of CPU time over 100 iterations is 0.5 / 500,000 * 1e9 = 1000 ns per
    // draw.
    state.counters["module_cpu_ns_per_draw"] = moduleCpu / draws * 1e9;
    state.counters["raw_cpu_ns_per_draw"] = rawCpu / draws * 1e9;
    state.counters["cpu_ratio"] = moduleCpu / rawCpu;
    state.counters["module_wall_ns_per_draw"] = moduleWall / draws * 1e9;
    state.counters["raw_wall_ns_per_draw"] = rawWall / draws * 1e9;
    state.counters["wall_ratio"] = moduleWall / rawWall;

    // The renderables are released with their own context current and before ResetModule.
    SDL_GL_MakeCurrent(moduleWindow, moduleContext);
    module.renderables.clear();
    D3D9Device::ResetModule();
    // Deleting the context also frees the raw half's buffers, arrays and program; it goes before
    // the window it was made for.
    SDL_GL_DeleteContext(raw.context);
    SDL_DestroyWindow(raw.window);
}
BENCHMARK(BM_DrawsModuleVersusRawOpenGL)->Unit(benchmark::kMillisecond)->MinTime(3.0);

} // namespace

int main(int argc, char** argv) {
    // Headless unless the caller chose a video driver.
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    // Takes the library's own flags out of the arguments, so it must run before the benchmarks do.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
