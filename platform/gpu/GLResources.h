#pragma once

// Internal to the OpenGL device: its resource classes.

#include <epoxy/gl.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/gpu/GraphicsDevice.h"

namespace KAZ::platform::gl {

class Device;

// Resources reach their device through this link; the device clears it when it goes, after
// which resources only free their CPU memory (the context took the GL objects with it).
struct Link {
    Device* device = nullptr;
};

// GL format triple of an engine format.
struct FormatInfo {
    GLenum internalFormat = 0;
    GLenum format = 0;
    GLenum type = 0;
    bool compressed = false;
    bool isFloat = false;
};
FormatInfo formatInfo(Format format);
// Bytes of one row (or one row of 4x4 blocks) and the number of such rows.
int rowPitch(Format format, int width);
int rowCount(Format format, int height);

class Surface final : public GpuSurface {
public:
    Surface(std::shared_ptr<Link> link, GLuint texture, GLenum target, int level, int width,
            int height, Format format, bool renderTarget);
    ~Surface() override;
    int width() const override { return w; }
    int height() const override { return h; }
    Format format() const override { return fmt; }
    LockedRect lock() override;
    void unlock() override;

    // The framebuffer with this surface as colour 0 (and the device's depth buffer), made on
    // first use.
    GLuint framebuffer();

    std::shared_ptr<Link> link;
    GLuint texture;
    GLenum target; // GL_TEXTURE_2D or a cube face
    int level;
    int w, h;
    Format fmt;
    bool renderTarget;
    GLuint fbo = 0;
    uint64_t depthGeneration = 0; // device depth buffer attached to fbo
    std::vector<uint8_t> staging;
};

class VertexBuffer final : public GpuVertexBuffer {
public:
    VertexBuffer(std::shared_ptr<Link> link, uint32_t bytes, BufferUsage usage);
    ~VertexBuffer() override;
    uint32_t size() const override { return static_cast<uint32_t>(shadow.size()); }
    void* lock() override { return shadow.data(); }
    void unlock() override;

    std::shared_ptr<Link> link;
    GLuint id = 0;
    BufferUsage usage;
    std::vector<uint8_t> shadow;
};

class IndexBuffer final : public GpuIndexBuffer {
public:
    IndexBuffer(std::shared_ptr<Link> link, uint32_t bytes, BufferUsage usage);
    ~IndexBuffer() override;
    uint32_t size() const override { return static_cast<uint32_t>(shadow.size()); }
    void* lock() override { return shadow.data(); }
    void unlock() override;

    std::shared_ptr<Link> link;
    GLuint id = 0;
    BufferUsage usage;
    std::vector<uint8_t> shadow;
};

class Declaration final : public VertexDeclaration {
public:
    Declaration(std::shared_ptr<Link> link, std::vector<VertexElementDesc> elements);
    ~Declaration() override;
    const std::vector<VertexElementDesc>& elements() const override { return list; }

    std::shared_ptr<Link> link;
    std::vector<VertexElementDesc> list;
};

// Common part of the three texture kinds.
struct TextureObject {
    GLuint id = 0;
    GLenum target = GL_TEXTURE_2D;
};

class Texture2D final : public GpuTexture2D, public TextureObject {
public:
    Texture2D(std::shared_ptr<Link> link, int width, int height, int levels, TextureUsage usage,
              Format format);
    ~Texture2D() override;
    TextureKind kind() const override { return TextureKind::Texture2D; }
    Format format() const override { return fmt; }
    int levelCount() const override { return levels; }
    int width() const override { return w; }
    int height() const override { return h; }
    LockedRect lockLevel(int level) override;
    void unlockLevel(int level) override;
    GpuSurface* surface(int level) override;

    std::shared_ptr<Link> link;
    int w, h, levels;
    TextureUsage usage;
    Format fmt;
    std::vector<std::vector<uint8_t>> staging;
    std::vector<std::unique_ptr<Surface>> surfaces;
};

class TextureCube final : public GpuTextureCube, public TextureObject {
public:
    TextureCube(std::shared_ptr<Link> link, int edge, int levels, TextureUsage usage,
                Format format);
    ~TextureCube() override;
    TextureKind kind() const override { return TextureKind::Cube; }
    Format format() const override { return fmt; }
    int levelCount() const override { return levels; }
    int edgeLength() const override { return edge; }
    LockedRect lockFace(CubeFace face, int level) override;
    void unlockFace(CubeFace face, int level) override;
    GpuSurface* surface(CubeFace face, int level) override;

    std::shared_ptr<Link> link;
    int edge, levels;
    TextureUsage usage;
    Format fmt;
    std::vector<std::vector<uint8_t>> staging; // face * levels + level
    std::vector<std::unique_ptr<Surface>> surfaces;
};

class Texture3D final : public GpuTexture3D, public TextureObject {
public:
    Texture3D(std::shared_ptr<Link> link, int width, int height, int depth, int levels,
              TextureUsage usage, Format format);
    ~Texture3D() override;
    TextureKind kind() const override { return TextureKind::Volume; }
    Format format() const override { return fmt; }
    int levelCount() const override { return levels; }
    int width() const override { return w; }
    int height() const override { return h; }
    int depth() const override { return d; }
    LockedBox lockLevel(int level) override;
    void unlockLevel(int level) override;

    std::shared_ptr<Link> link;
    int w, h, d, levels;
    TextureUsage usage;
    Format fmt;
    std::vector<std::vector<uint8_t>> staging;
};

class Shader final : public GpuShader {
public:
    Shader(std::shared_ptr<Link> link, GLuint id, const ShaderCode& code);
    ~Shader() override;
    const ShaderCode& code() const override { return source; }
    int findConstant(const std::string& name) const override;
    void setBool(int handle, bool value) override;
    void setInt(int handle, int32_t value) override;
    void setFloat(int handle, float value) override;
    void setVector(int handle, const float value[4]) override;
    void setMatrix(int handle, const float value[16]) override;
    int samplerIndex(int handle) const override;

    struct Value {
        std::vector<float> floats; // float constants: rows * columns * elements
        std::vector<int32_t> ints; // bool and int constants: columns * elements
        uint64_t stamp = 0;        // 0 = never set
    };

    std::shared_ptr<Link> link;
    GLuint id;
    ShaderCode source;
    std::vector<Value> values;
    uint64_t counter = 0;
    uint32_t varyings = 0; // VaryingBits named in the source
    bool fixedFunction = false;

private:
    Value* value(int handle);
};

} // namespace KAZ::platform::gl
