// 5,000 small indexed draws per frame through the graphics device, against the same draws
// issued with raw OpenGL calls in the same process and context. Reports the CPU time per draw
// of each and the ratio (device / raw).

#include <SDL.h>
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "platform/gpu/GLGraphicsDevice.h"
#include "platform/window/SdlWindowSystem.h"

using namespace KAZ::platform;

namespace {

// With 50 draws a group, a frame has 5000 / 50 = 100 groups, and each of the 100 renderables is
// drawn 5000 / 100 = 50 times.
constexpr int Draws = 5000;
constexpr int GroupSize = 50; // draws between state changes, as a sorted render queue makes
constexpr int Renderables = 100;
constexpr int Size = 256;

// Both halves use this text. The raw half ties in_POSITION0 to location 0 and in_COLOR0 to
// location 1 by name, so renaming an input here means changing RawFrame too.
const char* VertexGlsl = "#version 330 core\n"
                         "in vec4 in_POSITION0;\n"
                         "in vec4 in_COLOR0;\n"
                         "out vec4 vary_COLOR0;\n"
                         "uniform vec4 u_offset;\n"
                         "uniform vec2 kaz_pixelOffset;\n"
                         "void main() {\n"
                         "    gl_Position = vec4(in_POSITION0.xy + u_offset.xy, 0.5, 1.0);\n"
                         "    vary_COLOR0 = in_COLOR0;\n"
                         "    gl_Position.xy += kaz_pixelOffset * gl_Position.w;\n"
                         "}\n";

// The textures are 1 x 1, so a fixed coordinate is enough and the vertices carry none. Alpha is
// rounded to a whole number from 0 to 255 before the test, which runs only when kaz_alphaFunc is
// 5.
const char* PixelGlsl = "#version 330 core\n"
                        "in vec4 vary_COLOR0;\n"
                        "uniform sampler2D u_tex;\n"
                        "uniform int kaz_alphaFunc;\n"
                        "uniform float kaz_alphaRef;\n"
                        "layout(location = 0) out vec4 kaz_FragColor;\n"
                        "void main() {\n"
                        "    vec4 color = vary_COLOR0 * texture(u_tex, vec2(0.5));\n"
                        "    float a = floor(color.a * 255.0 + 0.5);\n"
                        "    if (kaz_alphaFunc == 5 && !(a > kaz_alphaRef)) discard;\n"
                        "    kaz_FragColor = color;\n"
                        "}\n";

// Small quads (2x2 pixels) laid out as separate position and colour streams.
struct Geometry {
    float positions[4][3];
    uint32_t colors[4];
    uint32_t indices[6] = {0, 1, 2, 0, 2, 3};
};

// Places quad i in a grid ten wide, starting at the top left of clip space. Quad 23 is in column
// 3, row 2, so x = -1 + 0.06 = -0.94 and y = 1 - 0.04 = 0.96.
Geometry quad(int i) {
    Geometry g;
    float x = -1.0f + static_cast<float>(i % 10) * 0.02f, y = 1.0f - (i / 10) * 0.02f;
    // Clip space is 2 units across 256 pixels, so two pixels are 2 / 256 * 2 = 0.015625.
    float d = 2.0f / Size * 2;
    float p[4][3] = {{x, y, 0.5f}, {x + d, y, 0.5f}, {x + d, y - d, 0.5f}, {x, y - d, 0.5f}};
    std::memcpy(g.positions, p, sizeof p);
    // The product is unsigned and wraps at 32 bits; the shift keeps its top 24 bits as the colour
    // under an opaque alpha. Quad 1 gives 0xFF9E3779, quad 0 plain black.
    for (uint32_t& c : g.colors)
        c = 0xFF000000u | static_cast<uint32_t>(i * 2654435761u >> 8);
    return g;
}

// Spreads the draws over 50 columns and 20 rows, repeating after 1,000 draws. Draw 1075 is in
// column 25, row 21 % 20 = 1, so its offset is (0.875, -0.09). The largest offsets, 1.715 and
// -1.71, still keep the quads inside clip space.
float offsetOf(int draw, int axis) {
    return axis == 0 ? static_cast<float>(draw % 50) * 0.035f
                     : -static_cast<float>(draw / 50 % 20) * 0.09f;
}

// Members are destroyed in reverse order, so the device goes before the driver and the driver
// before the window system it was built on. The SDL pointers are plain copies that free nothing.
struct Context {
    std::unique_ptr<SdlWindowSystem> windows;
    std::unique_ptr<GLGraphicsDriver> driver;
    std::unique_ptr<GraphicsDevice> device;
    SDL_Window* deviceWindow = nullptr;
    SDL_GLContext deviceContext = nullptr;
    SDL_Window* rawWindow = nullptr;
    SDL_GLContext rawContext = nullptr;
};

// Builds the windows, device and both contexts on the first call and returns the same object
// afterwards, so repeated benchmark runs share them. Without a device the whole process ends with
// status 1.
Context& context() {
    static Context c = [] {
        Context c;
        c.windows = std::make_unique<SdlWindowSystem>();
        WindowHandle window = c.windows->createWindow("bench", Size, Size, false);
        WindowHandle rawWindow = c.windows->createWindow("raw", Size, Size, false);
        // The window system is on the heap, so its address stays the same when the local Context
        // is returned from the lambda.
        c.driver = std::make_unique<GLGraphicsDriver>(*c.windows);
        PresentParameters p;
        p.backBufferWidth = Size;
        p.backBufferHeight = Size;
        p.window = window;
        p.depthStencil = DepthStencilFormat::D24S8;
        c.device = c.driver->createDevice(p, VertexProcessing::Hardware);
        if (!c.device) {
            std::fprintf(stderr, "no OpenGL device\n");
            std::exit(1);
        }
        c.deviceWindow = c.windows->sdlWindow(window);
        // Relies on createDevice leaving the device's context current, so this must come before
        // the raw context is created.
        c.deviceContext = SDL_GL_GetCurrentContext();
        // The raw draws get a context of their own, so neither side disturbs the other's state.
        c.rawWindow = c.windows->sdlWindow(rawWindow);
        c.rawContext = SDL_GL_CreateContext(c.rawWindow);
        // SDL_GL_CreateContext makes the new context current, so the device's one has to be put
        // back.
        SDL_GL_MakeCurrent(c.deviceWindow, c.deviceContext);
        return c;
    }();
    return c;
}

// The frame through the graphics device.
class DeviceFrame {
public:
    // Needs the device's context current. Creates everything a frame uses, so that draw() only
    // sets state and issues draws.
    explicit DeviceFrame(GraphicsDevice& device) : device(device) {
        for (int i = 0; i < Renderables; ++i) {
            Geometry g = quad(i);
            Renderable& r = renderables[static_cast<size_t>(i)];
            r.positions = device.createVertexBuffer(sizeof g.positions, BufferUsage::Static);
            std::memcpy(r.positions->lock(), g.positions, sizeof g.positions);
            r.positions->unlock();
            r.colors = device.createVertexBuffer(sizeof g.colors, BufferUsage::Static);
            std::memcpy(r.colors->lock(), g.colors, sizeof g.colors);
            r.colors->unlock();
            r.indices = device.createIndexBuffer(sizeof g.indices, BufferUsage::Static);
            std::memcpy(r.indices->lock(), g.indices, sizeof g.indices);
            r.indices->unlock();
        }
        declaration =
            device.createVertexDeclaration({{0, 0, DeclType::Float3, DeclUsage::Position, 0},
                                            {1, 0, DeclType::Color, DeclUsage::Color, 0}});
        // The constant tables are written by hand because the shaders are given as GLSL. The first
        // name is the one findConstant looks up below, the second is the uniform's name in the
        // text.
        ShaderConstant offset{"offset", "u_offset", ConstantKind::Float, 1, 4, 1, false, -1};
        ShaderConstant tex{"tex", "u_tex", ConstantKind::Sampler2D, 1, 1, 1, false, 0};
        vs = device.createVertexShader({ShaderStage::Vertex, VertexGlsl, {offset}});
        ps = device.createPixelShader({ShaderStage::Pixel, PixelGlsl, {tex}});
        for (int t = 0; t < 2; ++t) {
            textures[t] = device.createTexture(1, 1, 1, TextureUsage::Static, Format::A8R8G8B8);
            // The first texture halves red and blue and the second is white, so the texture switch
            // between groups changes the colours. RawFrame uploads the same two values.
            uint32_t texel = t ? 0xFFFFFFFFu : 0xFF80FF80u;
            std::memcpy(textures[t]->lockLevel(0).bits, &texel, 4);
            textures[t]->unlockLevel(0);
        }
        offsetHandle = vs->findConstant("offset");
        // Culling and depth testing stay off for the whole run, so they are set once here, as in
        // RawFrame.
        device.setRenderState(RenderState::CullMode, CullNone);
        device.setRenderState(RenderState::ZEnable, 0);
    }

    // Issues one whole frame but doesn't wait for it; the caller adds glFinish.
    void draw() {
        device.beginScene();
        device.clear(ClearTarget, 0, 1.0f, 0);
        device.setVertexShader(vs.get());
        device.setPixelShader(ps.get());
        device.setVertexDeclaration(declaration.get());
        for (int i = 0; i < Draws; ++i) {
            // Texture and blending alternate by group, and every third group uses point filtering,
            // so the combinations repeat after six groups. Group 0 is unblended with point
            // filtering, group 1 blended and linear, group 3 blended with point filtering.
            if (i % GroupSize == 0) {
                int group = i / GroupSize;
                device.setTexture(0, textures[group % 2].get());
                device.setRenderState(RenderState::AlphaBlendEnable, group % 2);
                // The blend factors are the same for each group, so the device is handed repeated
                // values here. The raw frame sets them once, in its constructor.
                device.setRenderState(RenderState::SrcBlend, BlendSrcAlpha);
                device.setRenderState(RenderState::DestBlend, BlendInvSrcAlpha);
                device.setSamplerState(0, SamplerState::MinFilter,
                                       group % 3 ? FilterLinear : FilterPoint);
            }
            Renderable& r = renderables[static_cast<size_t>(i % Renderables)];
            // The strides are those of Geometry's tightly packed streams: three floats are 12
            // bytes, one colour is 4.
            device.setStreamSource(0, r.positions.get(), 0, 12);
            device.setStreamSource(1, r.colors.get(), 0, 4);
            device.setIndices(r.indices.get());
            // Neighbouring draws have different offsets, so the constant has to be set before each
            // draw.
            const float v[4] = {offsetOf(i, 0), offsetOf(i, 1), 0, 0};
            vs->setVector(offsetHandle, v);
            // Two triangles over four vertices, which uses up the six indices of the quad.
            device.drawIndexedPrimitive(PrimitiveType::TriangleList, 0, 0, 4, 0, 2);
        }
        device.endScene();
    }

private:
    struct Renderable {
        std::unique_ptr<GpuVertexBuffer> positions, colors;
        std::unique_ptr<GpuIndexBuffer> indices;
    };
    // Held by reference, so the device must outlive this object.
    GraphicsDevice& device;
    // An int doesn't convert to a Renderable, so the braces choose the size constructor and give
    // 100 empty elements, not a list of one.
    std::vector<Renderable> renderables{Renderables};
    std::unique_ptr<VertexDeclaration> declaration;
    std::unique_ptr<GpuShader> vs, ps;
    std::unique_ptr<GpuTexture2D> textures[2];
    int offsetHandle = -1;
};

GLuint compile(GLenum stage, const char* text) {
    GLuint id = glCreateShader(stage);
    // The null length array means the text must end with a zero byte.
    glShaderSource(id, 1, &text, nullptr);
    glCompileShader(id);
    return id;
}

// The same frame with the OpenGL calls a hand-written renderer would make, in the raw context
// (which must be current).
class RawFrame {
public:
    // Sets all state that stays the same between frames. draw() counts on the framebuffer, vertex
    // array, program and sampler still being bound, which holds because nothing else draws in the
    // raw context.
    RawFrame() {
        // Puts the origin at the upper left and depth in 0 to 1, the Direct3D conventions, in
        // place of OpenGL's defaults.
        glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
        glGenVertexArrays(1, &vao);
        // A core profile needs a bound vertex array object before attributes can be set. This one
        // serves all renderables, and draw() points it at new buffers each time.
        glBindVertexArray(vao);
        // An offscreen colour buffer of the same size, as the device's back buffer.
        glGenTextures(1, &colorTexture);
        glBindTexture(GL_TEXTURE_2D, colorTexture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB8, Size, Size, 0, GL_RGB, GL_UNSIGNED_BYTE, nullptr);
        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colorTexture,
                               0);
        glViewport(0, 0, Size, Size);
        for (int i = 0; i < Renderables; ++i) {
            Geometry g = quad(i);
            Renderable& r = renderables[static_cast<size_t>(i)];
            glGenBuffers(1, &r.positions);
            glBindBuffer(GL_ARRAY_BUFFER, r.positions);
            glBufferData(GL_ARRAY_BUFFER, sizeof g.positions, g.positions, GL_STATIC_DRAW);
            glGenBuffers(1, &r.colors);
            glBindBuffer(GL_ARRAY_BUFFER, r.colors);
            glBufferData(GL_ARRAY_BUFFER, sizeof g.colors, g.colors, GL_STATIC_DRAW);
            glGenBuffers(1, &r.indices);
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, r.indices);
            glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof g.indices, g.indices, GL_STATIC_DRAW);
        }
        program = glCreateProgram();
        glAttachShader(program, compile(GL_VERTEX_SHADER, VertexGlsl));
        glAttachShader(program, compile(GL_FRAGMENT_SHADER, PixelGlsl));
        // Attribute locations take effect at link time, so they must be bound before
        // glLinkProgram. They match the indices 0 and 1 used in draw().
        glBindAttribLocation(program, 0, "in_POSITION0");
        glBindAttribLocation(program, 1, "in_COLOR0");
        glLinkProgram(program);
        // glUniform calls write to the program in use, so this has to come before them.
        glUseProgram(program);
        offsetLocation = glGetUniformLocation(program, "u_offset");
        glUniform1i(glGetUniformLocation(program, "u_tex"), 0);
        // The pixel shader tests alpha only for the value 5, so with 8 it discards nothing.
        glUniform1i(glGetUniformLocation(program, "kaz_alphaFunc"), 8);
        // A pixel is 2 / 256 of clip space, so 1 / 256 moves the picture by half a pixel on each
        // axis.
        glUniform2f(glGetUniformLocation(program, "kaz_pixelOffset"), 1.0f / Size, -1.0f / Size);
        glGenTextures(2, textures);
        for (int t = 0; t < 2; ++t) {
            uint32_t texel = t ? 0xFFFFFFFFu : 0xFF80FF80u;
            glBindTexture(GL_TEXTURE_2D, textures[t]);
            // Read as bytes on a little-endian machine, 0xAARRGGBB is blue, green, red, alpha,
            // hence GL_BGRA.
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_BGRA, GL_UNSIGNED_BYTE, &texel);
            // Naming level 0 as the last makes the single-level texture complete whatever filter
            // is used.
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        }
        glGenSamplers(1, &sampler);
        // A bound sampler object overrides the filters of the texture itself, so this one serves
        // both textures on unit 0.
        glBindSampler(0, sampler);
        glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glActiveTexture(GL_TEXTURE0);
        glEnableVertexAttribArray(0);
        glEnableVertexAttribArray(1);
        glDisable(GL_CULL_FACE);
        glDisable(GL_DEPTH_TEST);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    }

    // Follows the same grouping, mesh order and offsets as DeviceFrame::draw(). A change to one
    // must be made in the other, or the ratio compares different frames.
    void draw() {
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        for (int i = 0; i < Draws; ++i) {
            if (i % GroupSize == 0) {
                int group = i / GroupSize;
                glBindTexture(GL_TEXTURE_2D, textures[group % 2]);
                if (group % 2)
                    glEnable(GL_BLEND);
                else
                    glDisable(GL_BLEND);
                glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER,
                                    group % 3 ? GL_LINEAR : GL_NEAREST);
            }
            const Renderable& r = renderables[static_cast<size_t>(i % Renderables)];
            // glVertexAttribPointer records whichever array buffer is bound when it is called, so
            // each bind must come just before its pointer call.
            glBindBuffer(GL_ARRAY_BUFFER, r.positions);
            glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 12, nullptr);
            glBindBuffer(GL_ARRAY_BUFFER, r.colors);
            // GL_BGRA as the size swaps the packed colour into red, green, blue order; OpenGL
            // accepts it only with normalised values.
            glVertexAttribPointer(1, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, 4, nullptr);
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, r.indices);
            glUniform4f(offsetLocation, offsetOf(i, 0), offsetOf(i, 1), 0, 0);
            glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_INT, nullptr);
        }
    }

private:
    struct Renderable {
        GLuint positions, colors, indices;
    };
    std::vector<Renderable> renderables{Renderables};
    GLuint vao = 0, colorTexture = 0, framebuffer = 0, program = 0, textures[2] = {}, sampler = 0;
    GLint offsetLocation = -1;
};

// The monotonic clock doesn't jump when the system time is set.
double wallSeconds() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Counts only the time this thread runs, so sleeping in the driver or work done on a driver thread
// shows up in the wall time alone.
double threadSeconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Each iteration draws one frame each way, alternating, so machine load hits both alike. The
// time counted is this thread's CPU time for issuing the frame and waiting for it.
void BM_DeviceVersusRawGL(benchmark::State& state) {
    Context& c = context();
    // Each half creates its OpenGL objects in whichever context is current, so the switch must
    // come before its constructor.
    SDL_GL_MakeCurrent(c.deviceWindow, c.deviceContext);
    DeviceFrame deviceFrame(*c.device);
    SDL_GL_MakeCurrent(c.rawWindow, c.rawContext);
    RawFrame rawFrame;
    double deviceTime = 0, rawTime = 0, deviceWall = 0, rawWall = 0;
    for (auto _ : state) {
        SDL_GL_MakeCurrent(c.deviceWindow, c.deviceContext);
        // The clocks are read after the context switch, which keeps its cost out of both totals.
        double w0 = wallSeconds(), t0 = threadSeconds();
        deviceFrame.draw();
        // Waits for the frame to complete, so none of its work runs on into the raw half's timing.
        glFinish();
        double t1 = threadSeconds(), w1 = wallSeconds();
        SDL_GL_MakeCurrent(c.rawWindow, c.rawContext);
        double w2 = wallSeconds(), t2 = threadSeconds();
        rawFrame.draw();
        glFinish();
        double t3 = threadSeconds(), w3 = wallSeconds();
        deviceTime += t1 - t0;
        rawTime += t3 - t2;
        deviceWall += w1 - w0;
        rawWall += w3 - w2;
    }
    // deviceFrame is destroyed when the function returns, so its objects are released with the
    // device's context current.
    SDL_GL_MakeCurrent(c.deviceWindow, c.deviceContext);
    double frames = static_cast<double>(state.iterations());
    // Seconds become nanoseconds per draw: 1 s over 100 frames is 1 / 100 / 5000 * 1e9 = 2000 ns.
    state.counters["device_ns_per_draw"] = deviceTime / frames / Draws * 1e9;
    state.counters["raw_ns_per_draw"] = rawTime / frames / Draws * 1e9;
    state.counters["ratio"] = rawTime > 0 ? deviceTime / rawTime : 0;
    state.counters["wall_ratio"] = rawWall > 0 ? deviceWall / rawWall : 0;
    // The library may call this function several times while it looks for an iteration count that
    // fills MinTime, and each call prints a line.
    std::printf("CPU time per draw: device %.0f ns, raw OpenGL %.0f ns, ratio %.2f (goal <= 1.5); "
                "frame wall time: device %.2f ms, raw %.2f ms\n",
                deviceTime / frames / Draws * 1e9, rawTime / frames / Draws * 1e9,
                rawTime > 0 ? deviceTime / rawTime : 0.0, deviceWall / frames * 1e3,
                rawWall / frames * 1e3);
}

BENCHMARK(BM_DeviceVersusRawGL)->Unit(benchmark::kMillisecond)->MinTime(3.0);

} // namespace

int main(int argc, char** argv) {
    // Without a display, SDL's offscreen driver still gives an OpenGL context.
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Releases the device before static destruction begins, while the driver and window system are
    // still there.
    context().device.reset();
    return 0;
}
