/*
 * Gives a GPU test a 16x16 window with a fresh device, helpers that build geometry, shaders and
 * textures, and a read-back of single pixels. On the way to a picture, rect() or mesh() fills
 * buffers, bind() sets them on the device, draw() issues the indexed triangles, and pixel()
 * fetches the result for near(). What the helpers create is owned by the fixture's lists, and
 * callers get plain references or pointers. TearDown() empties those lists before the device goes,
 * and drops the device before the window system.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/gpu/GLGraphicsDevice.h"
#include "platform/window/SdlWindowSystem.h"

namespace KAZ::platform::test {

// Channels are ints rather than bytes, so near() can subtract them without wrapping and they print
// as numbers.
struct Rgba {
    int r, g, b, a;
};

// Each channel, alpha included, may differ by up to the tolerance, which absorbs rounding: with 2,
// a value from 126 to 130 matches 128.
inline bool near(const Rgba& a, const Rgba& b, int tolerance = 2) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance && std::abs(a.a - b.a) <= tolerance;
}

inline std::ostream& operator<<(std::ostream& out, const Rgba& c) {
    return out << "(" << c.r << "," << c.g << "," << c.b << "," << c.a << ")";
}

// Each part must be 0 to 255, as a larger one would spill into its neighbour. The casts come
// before the shifts because an int alpha of 255 shifted by 24 would not fit. argb(255, 255, 0, 0)
// is 0xFFFF0000.
inline uint32_t argb(int a, int r, int g, int b) {
    return static_cast<uint32_t>(a) << 24 | static_cast<uint32_t>(r) << 16 |
           static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(b);
}

// Float render states are handed over as 32-bit words holding the float's bits: 1.0f becomes
// 0x3F800000, while a plain cast would give 1.
inline uint32_t floatBits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

// Pass-through vertex program of the compiler contract: position, colour, one coordinate set.
inline ShaderCode passVertexShader() {
    // The offset is scaled by w because the division by w comes after the vertex program; what is
    // left is a shift of exactly kaz_pixelOffset.
    return {ShaderStage::Vertex,
            "#version 330 core\n"
            "in vec4 in_POSITION0;\n"
            "in vec4 in_COLOR0;\n"
            "in vec4 in_TEXCOORD0;\n"
            "out vec4 vary_COLOR0;\n"
            "out vec4 vary_TEXCOORD0;\n"
            "uniform vec2 kaz_pixelOffset;\n"
            "void main() {\n"
            "    gl_Position = in_POSITION0;\n"
            "    vary_COLOR0 = in_COLOR0;\n"
            "    vary_TEXCOORD0 = in_TEXCOORD0;\n"
            "    gl_Position.xy += kaz_pixelOffset * gl_Position.w;\n"
            "}\n",
            {}};
}

// The body must assign color. Alpha is then rounded to a level from 0 to 255 and compared with
// kaz_alphaRef on that scale, so an alpha of 100 / 255 counts as 100. kaz_alphaFunc selects the
// comparison; 1 matches no clause and so discards the pixel.
inline std::string pixelShaderText(const std::string& declarations, const std::string& body) {
    return "#version 330 core\n"
           "in vec4 vary_COLOR0;\n"
           "in vec4 vary_TEXCOORD0;\n"
           "uniform int kaz_alphaFunc;\n"
           "uniform float kaz_alphaRef;\n"
           "layout(location = 0) out vec4 kaz_FragColor;\n" +
           declarations +
           "void main() {\n"
           "    vec4 color;\n" +
           body +
           "    float a = floor(clamp(color.a, 0.0, 1.0) * 255.0 + 0.5);\n"
           "    bool pass = kaz_alphaFunc == 8 || (kaz_alphaFunc == 2 && a < kaz_alphaRef) ||\n"
           "        (kaz_alphaFunc == 3 && a == kaz_alphaRef) || (kaz_alphaFunc == 4 && a <= "
           "kaz_alphaRef) ||\n"
           "        (kaz_alphaFunc == 5 && a > kaz_alphaRef) || (kaz_alphaFunc == 6 && a != "
           "kaz_alphaRef) ||\n"
           "        (kaz_alphaFunc == 7 && a >= kaz_alphaRef);\n"
           "    if (!pass) discard;\n"
           "    kaz_FragColor = color;\n"
           "}\n";
}

inline ShaderCode colorPixelShader() {
    return {ShaderStage::Pixel, pixelShaderText("", "    color = vary_COLOR0;\n"), {}};
}

// Samples `sampler` (sampler2D, sampler3D or samplerCube) named "tex" at unit 0.
inline ShaderCode texturePixelShader(const std::string& sampler, const std::string& coordinate) {
    // The constant tells the device which kind of sampler and which unit the name tex has. A
    // sampler other than the two tested names is taken as a cube. The coordinate is a swizzle that
    // must fit the type: two parts for sampler2D, three for the others.
    ShaderConstant tex;
    tex.name = "tex";
    tex.glslName = "tex";
    tex.kind = sampler == "sampler2D"   ? ConstantKind::Sampler2D
               : sampler == "sampler3D" ? ConstantKind::Sampler3D
                                        : ConstantKind::SamplerCube;
    tex.samplerIndex = 0;
    return {ShaderStage::Pixel,
            pixelShaderText("uniform " + sampler + " tex;\n",
                            "    color = texture(tex, vary_TEXCOORD0." + coordinate + ");\n"),
            {tex}};
}

// mesh() copies x, y, z and then u, v, w straight from memory as runs of floats, so each trio must
// stay adjacent and in this order.
struct Vertex {
    float x, y, z;  // clip space (w = 1)
    uint32_t color; // A8R8G8B8
    float u, v, w;  // texture coordinate
};

// Geometry as the engine lays it out: one stream per element, 32-bit indices.
struct Mesh {
    std::unique_ptr<GpuVertexBuffer> positions, colors, coords;
    std::unique_ptr<GpuIndexBuffer> indices;
    std::unique_ptr<VertexDeclaration> declaration;
    uint32_t vertexCount = 0, indexCount = 0;
};

class GpuTest : public ::testing::Test {
protected:
    static constexpr int Width = 16;
    static constexpr int Height = 16;

    void SetUp() override {
        windows = std::make_unique<SdlWindowSystem>();
        window = windows->createWindow("test", Width, Height, false);
        ASSERT_NE(window, 0u);
        driver = std::make_unique<GLGraphicsDriver>(*windows);
        PresentParameters p;
        p.backBufferWidth = Width;
        p.backBufferHeight = Height;
        p.window = window;
        p.depthStencil = DepthStencilFormat::D24S8;
        auto created = driver->createDevice(p, VertexProcessing::Hardware);
        ASSERT_NE(created, nullptr);
        // Moves ownership from the general device pointer to one of the concrete type; release()
        // keeps the device from being deleted twice.
        device.reset(static_cast<GLGraphicsDevice*>(created.release()));
        // Depth starts undefined, as on the original platform.
        device->clear(ClearTarget | ClearZBuffer | ClearStencil, 0, 1.0f, 0);
    }

    void TearDown() override {
        // A test may have dropped the device itself. Otherwise a collected OpenGL error fails the
        // test; front() is evaluated only on failure, when the list is not empty.
        if (device) {
            std::vector<std::string> errors = device->takeErrors();
            EXPECT_TRUE(errors.empty()) << errors.front();
        }
        releaseResources();
        device.reset();
        windows.reset();
    }

    // Tests keep resources here so they go before the device.
    virtual void releaseResources() {
        meshes.clear();
        shaders.clear();
        textures.clear();
    }

    // Splits the vertices into one buffer per element and returns the stored mesh. The reference
    // stays valid as the list grows, because each Mesh sits on the heap behind its own pointer.
    // coordinateSize is 2 or 3 floats.
    Mesh& mesh(const std::vector<Vertex>& vertices, const std::vector<uint32_t>& indexList,
               int coordinateSize = 2) {
        auto m = std::make_unique<Mesh>();
        m->vertexCount = static_cast<uint32_t>(vertices.size());
        m->indexCount = static_cast<uint32_t>(indexList.size());
        auto fill = [&](size_t bytes, auto write) {
            auto buffer =
                device->createVertexBuffer(static_cast<uint32_t>(bytes), BufferUsage::Static);
            write(static_cast<uint8_t*>(buffer->lock()));
            buffer->unlock();
            return buffer;
        };
        m->positions = fill(vertices.size() * 12, [&](uint8_t* out) {
            for (const Vertex& v : vertices) {
                std::memcpy(out, &v.x, 12);
                out += 12;
            }
        });
        m->colors = fill(vertices.size() * 4, [&](uint8_t* out) {
            for (const Vertex& v : vertices) {
                std::memcpy(out, &v.color, 4);
                out += 4;
            }
        });
        size_t coordinateBytes = static_cast<size_t>(coordinateSize) * 4;
        m->coords = fill(vertices.size() * coordinateBytes, [&](uint8_t* out) {
            for (const Vertex& v : vertices) {
                std::memcpy(out, &v.u, coordinateBytes);
                out += coordinateBytes;
            }
        });
        // Without indices no index buffer is made, and bind() then leaves the device's current one
        // in place.
        if (!indexList.empty()) {
            m->indices = device->createIndexBuffer(static_cast<uint32_t>(indexList.size() * 4),
                                                   BufferUsage::Static);
            std::memcpy(m->indices->lock(), indexList.data(), indexList.size() * 4);
            m->indices->unlock();
        }
        m->declaration = device->createVertexDeclaration(
            {{0, 0, DeclType::Float3, DeclUsage::Position, 0},
             {1, 0, DeclType::Color, DeclUsage::Color, 0},
             {2, 0, coordinateSize == 3 ? DeclType::Float3 : DeclType::Float2, DeclUsage::TexCoord,
              0}});
        meshes.push_back(std::move(m));
        return *meshes.back();
    }

    void bind(Mesh& m) {
        ASSERT_TRUE(device->setStreamSource(0, m.positions.get(), 0, 12));
        ASSERT_TRUE(device->setStreamSource(1, m.colors.get(), 0, 4));
        // The stride is recovered from the size: four vertices with two floats each give 32 / 4 =
        // 8. A mesh must therefore have at least one vertex.
        ASSERT_TRUE(
            device->setStreamSource(2, m.coords.get(), 0, m.coords->size() / m.vertexCount));
        ASSERT_TRUE(device->setVertexDeclaration(m.declaration.get()));
        if (m.indices) {
            ASSERT_TRUE(device->setIndices(m.indices.get()));
        }
    }

    // Draws an indexed triangle list.
    void draw(Mesh& m) {
        bind(m);
        ASSERT_TRUE(device->drawIndexedPrimitive(PrimitiveType::TriangleList, 0, 0, m.vertexCount,
                                                 0, m.indexCount / 3));
    }

    GpuShader* shader(const ShaderCode& code) {
        auto s = code.stage == ShaderStage::Vertex ? device->createVertexShader(code)
                                                   : device->createPixelShader(code);
        EXPECT_NE(s, nullptr) << code.glsl;
        shaders.push_back(std::move(s));
        return shaders.back().get();
    }

    void useColorShaders() {
        device->setVertexShader(shader(passVertexShader()));
        device->setPixelShader(shader(colorPixelShader()));
    }

    // Clip-space x and y of a picture position in pixels (y down) of a viewW x viewH target.
    float px(float x) const { return x / static_cast<float>(viewW) * 2.0f - 1.0f; }
    // Picture y runs down while clip y runs up: with 16 rows, y = 4 gives 1 - 4 / 16 * 2 = 0.5.
    float py(float y) const { return 1.0f - y / static_cast<float>(viewH) * 2.0f; }
    int viewW = Width, viewH = Height;

    // A rectangle in picture pixels as two clockwise triangles.
    Mesh& rect(float left, float top, float right, float bottom, uint32_t color, float z = 0.5f,
               float u0 = 0, float v0 = 0, float u1 = 1, float v1 = 1) {
        // Corners run top-left, top-right, bottom-right, bottom-left, and the triangles share the
        // diagonal from top-left to bottom-right.
        return mesh({{px(left), py(top), z, color, u0, v0, 0},
                     {px(right), py(top), z, color, u1, v0, 0},
                     {px(right), py(bottom), z, color, u1, v1, 0},
                     {px(left), py(bottom), z, color, u0, v1, 0}},
                    {0, 1, 2, 0, 2, 3});
    }

    Mesh& fullScreen(uint32_t color, float z = 0.5f) { return rect(0, 0, Width, Height, color, z); }

    std::vector<uint8_t> frame() { return device->readPixels(device->backBuffer()); }

    // Reads the whole back buffer on each call. The data is RGBA bytes with the top row first, so
    // (15, 15) starts at (15 * 16 + 15) * 4 = 1020.
    Rgba pixel(int x, int y) {
        std::vector<uint8_t> f = frame();
        size_t i = static_cast<size_t>((y * Width + x) * 4);
        return {f[i], f[i + 1], f[i + 2], f[i + 3]};
    }

    GpuTexture2D* texture2D(int width, int height, Format format, int levels = 1,
                            TextureUsage usage = TextureUsage::Static) {
        auto t = device->createTexture(width, height, levels, usage, format);
        EXPECT_NE(t, nullptr);
        GpuTexture2D* raw = t.get();
        textures.push_back(std::move(t));
        return raw;
    }

    // Fills a level of an A8R8G8B8 texture from top-left ARGB words.
    static void fill(GpuTexture2D* texture, int level, const std::vector<uint32_t>& texels) {
        LockedRect lock = texture->lockLevel(level);
        ASSERT_NE(lock.bits, nullptr);
        // Each level halves the width but stops at 1, so the division below cannot be by zero.
        // Rows are found by pitch, which may be larger than w * 4; with w = 2, texel 3 goes to row
        // 1, column 1.
        int w = std::max(1, texture->width() >> level);
        for (size_t i = 0; i < texels.size(); ++i)
            std::memcpy(lock.bits + (i / static_cast<size_t>(w)) * lock.pitch +
                            (i % static_cast<size_t>(w)) * 4,
                        &texels[i], 4);
        texture->unlockLevel(level);
    }

    // Members are destroyed in reverse order, so even without TearDown() the resources would go
    // before the device and the device before the window system.
    std::unique_ptr<SdlWindowSystem> windows;
    WindowHandle window = 0;
    std::unique_ptr<GLGraphicsDriver> driver;
    std::unique_ptr<GLGraphicsDevice> device;
    std::vector<std::unique_ptr<Mesh>> meshes;
    std::vector<std::unique_ptr<GpuShader>> shaders;
    std::vector<std::unique_ptr<GpuTexture>> textures;
};

} // namespace KAZ::platform::test
