/*
 * Creates, fills and frees the OpenGL objects behind surfaces, buffers, textures and shaders.
 * Pixel and vertex data goes through a lock and unlock pair: lock hands out CPU memory and unlock
 * sends it to GL. Buffers keep that memory for life, while textures and surfaces fill a staging
 * vector at lock, and an empty one tells unlock there is nothing to send. The objects share a Link
 * whose device pointer goes null when the device does, so GL work after construction first tests
 * it, but the constructors that create GL objects need it set. Shader setters make no GL calls:
 * they store values and stamp them for a later upload.
 */
#include "platform/gpu/GLResources.h"

#include <algorithm>
#include <cstring>

#include "platform/gpu/GLDevice.h"
#include "platform/shader/GlslInterface.h"

namespace KAZ::platform::gl {

// The result drives allocation, upload and read-back alike, so the client format and type must
// describe the same bytes per pixel that rowPitch counts. Block-compressed formats leave both at
// 0, because the compressed GL calls take only the internal format. An unlisted format yields all
// zeros, which GL does not accept as a texture format.
FormatInfo formatInfo(Format format) {
    switch (format) {
    case Format::R5G6B5:
        return {GL_RGB565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, false, false};
    // Stored without alpha, so sampling and destination alpha read 1.
    case Format::X8R8G8B8:
        // The client side still has four bytes per pixel. GL drops the fourth on upload, and
        // reading the surface back fills it with 255, since a missing alpha reads as 1.
        return {GL_RGB8, GL_BGRA, GL_UNSIGNED_BYTE, false, false};
    case Format::A8R8G8B8:
        return {GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, false, false};
    // The last flag marks half-float formats. Device::readPixels uses it to read floats and clamp
    // them to 0..1 before making bytes, and startReadPixels uses it to fall back to that immediate
    // read.
    case Format::R16F:
        return {GL_R16F, GL_RED, GL_HALF_FLOAT, false, true};
    case Format::A16B16G16R16F:
        return {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, false, true};
    case Format::DXT1:
        return {GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 0, 0, true, false};
    case Format::DXT3:
        return {GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 0, 0, true, false};
    case Format::DXT5:
        return {GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 0, 0, true, false};
    }
    return {};
}

// For compressed formats formatBytes counts as the size of one 4x4 block, and a partly covered
// block takes full space: a width of 10 gives (10 + 3) / 4 = 3 blocks. A level 1 texel wide still
// gives one block, so the lower bound matters only for widths below 1.
int rowPitch(Format format, int width) {
    if (isCompressed(format))
        return std::max(1, (width + 3) / 4) * formatBytes(format);
    return width * formatBytes(format);
}

// Counts rows of blocks for compressed formats, so pitch times count is the byte size of a level:
// a height of 6 gives (6 + 3) / 4 = 2 rows.
int rowCount(Format format, int height) {
    return isCompressed(format) ? std::max(1, (height + 3) / 4) : height;
}

namespace {

// Halves once per level and stops at 1, so the short side of an oblong texture stays valid while
// the long side goes on shrinking: for 256x64, level 7 is 2 by max(1, 0) = 1.
int levelSize(int size, int level) {
    return std::max(1, size >> level);
}

// Uploads one level (or cube face level) from tightly packed rows.
void upload(Device& device, GLenum bindTarget, GLuint id, GLenum imageTarget, int level,
            Format format, int width, int height, const uint8_t* data) {
    // The bind target and the image target differ for cube maps: the texture is bound as a cube,
    // but the texels go to one of its faces.
    device.bindTextureForUpload(bindTarget, id);
    FormatInfo info = formatInfo(format);
    // Rows are packed with no padding, while GL assumes 4-byte row alignment by default. A 16-bit
    // row of 3 pixels is 6 bytes, and GL would otherwise step 8 and skew the image.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (info.compressed)
        glCompressedTexSubImage2D(imageTarget, level, 0, 0, width, height, info.internalFormat,
                                  rowPitch(format, width) * rowCount(format, height), data);
    else
        glTexSubImage2D(imageTarget, level, 0, 0, width, height, info.format, info.type, data);
}

// Allocates every level of a 2D or cube texture and sets the level range and swizzle.
void allocate2D(Device& device, GLenum target, GLuint id, Format format, int width, int height,
                int levels) {
    // Must run before any upload, because the sub-image calls can only write into levels that
    // already have storage. The null data pointers leave the texels undefined until they are
    // uploaded or rendered.
    device.bindTextureForUpload(target, id);
    FormatInfo info = formatInfo(format);
    glTexParameteri(target, GL_TEXTURE_BASE_LEVEL, 0);
    // GL's default maximum level is far above any real chain. Without this limit a texture with
    // fewer levels than a full chain would count as incomplete when sampled with mipmaps.
    glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, levels - 1);
    if (format == Format::R16F) {
        // The original API reads the missing channels of a one-channel format as 1.
        GLint swizzle[4] = {GL_RED, GL_ONE, GL_ONE, GL_ONE};
        glTexParameteriv(target, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
    }
    int faces = target == GL_TEXTURE_CUBE_MAP ? 6 : 1;
    for (int face = 0; face < faces; ++face) {
        // The six face targets are consecutive GL values starting at positive X, so adding the
        // face number selects the face.
        GLenum image = target == GL_TEXTURE_CUBE_MAP
                           ? static_cast<GLenum>(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face)
                           : target;
        for (int level = 0; level < levels; ++level) {
            int w = levelSize(width, level), h = levelSize(height, level);
            if (info.compressed)
                glCompressedTexImage2D(image, level, info.internalFormat, w, h, 0,
                                       rowPitch(format, w) * rowCount(format, h), nullptr);
            else
                glTexImage2D(image, level, static_cast<GLint>(info.internalFormat), w, h, 0,
                             info.format, info.type, nullptr);
        }
    }
}

} // namespace

// Surface

Surface::Surface(std::shared_ptr<Link> link, GLuint texture, GLenum target, int level, int width,
                 int height, Format format, bool renderTarget)
    : link(std::move(link)), texture(texture), target(target), level(level), w(width), h(height),
      fmt(format), renderTarget(renderTarget) {}

// The surface owns its framebuffer but not the texture attached to it. The device is told first,
// while the framebuffer name still belongs to this surface; once deleted, GL may hand the same
// name out again.
Surface::~Surface() {
    if (link->device) {
        link->device->forget(this);
        if (fbo)
            glDeleteFramebuffers(1, &fbo);
    }
}

// Creating the framebuffer or refreshing its depth attachment binds it for both drawing and
// reading, and the old binding is not put back. A caller that needs the previous draw framebuffer
// must save it before calling, as Device::readPixels does. Returns 0 once the device is gone.
GLuint Surface::framebuffer() {
    Device* device = link->device;
    if (!device)
        return 0;
    if (!fbo) {
        glGenFramebuffers(1, &fbo);
        device->bindFramebuffers(fbo, fbo);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, target, texture, level);
    }
    // Attachments refer to a particular renderbuffer, so a replaced depth buffer has to be
    // attached again. Comparing generations does this lazily, when the surface is next used,
    // instead of visiting each surface at the time of the change.
    if (depthGeneration != device->depthBufferGeneration()) {
        device->bindFramebuffers(fbo, fbo);
        GLuint depth = device->depthBuffer();
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
        // Attaching 0 detaches. This clears a stencil attachment left from an earlier depth buffer
        // when the current one has no stencil or there is none at all.
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                                  depth && device->hasDepthStencil() ? depth : 0);
        depthGeneration = device->depthBufferGeneration();
    }
    return fbo;
}

// Unlike the texture locks, this starts from the current pixels, read from the GPU at once, so the
// caller may change only part of them. The returned memory stays valid until unlock. Compressed
// surfaces give an empty result, and their unlock then does nothing.
LockedRect Surface::lock() {
    Device* device = link->device;
    if (!device || isCompressed(fmt))
        return {};
    int pitch = rowPitch(fmt, w);
    staging.assign(static_cast<size_t>(pitch * h), 0);
    FormatInfo info = formatInfo(fmt);
    GLuint read = framebuffer();
    device->bindFramebuffers(0, read);
    // Makes GL write rows exactly as far apart as the pitch computed above. With the default
    // alignment of 4, a row of 3 16-bit pixels would take 8 bytes instead of 6 and overrun the
    // staging memory.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, w, h, info.format, info.type, staging.data());
    device->check("GpuSurface::lock");
    return {staging.data(), pitch};
}

void Surface::unlock() {
    Device* device = link->device;
    if (!device || staging.empty())
        return;
    // A surface of a cube texture stores its face as target, but only the cube as a whole can be
    // bound.
    GLenum bind = target == GL_TEXTURE_2D ? GL_TEXTURE_2D : GL_TEXTURE_CUBE_MAP;
    upload(*device, bind, texture, target, level, fmt, w, h, staging.data());
    // Empty staging marks the surface as unlocked, so a second unlock uploads nothing.
    staging.clear();
    staging.shrink_to_fit();
    device->check("GpuSurface::unlock");
}

// Buffers

VertexBuffer::VertexBuffer(std::shared_ptr<Link> l, uint32_t bytes, BufferUsage usage)
    : link(std::move(l)), usage(usage), shadow(bytes) {
    // The shadow starts zeroed, but the GL storage is only reserved and its contents are undefined
    // until the first unlock.
    glGenBuffers(1, &id);
    link->device->bindArrayBuffer(id);
    glBufferData(GL_ARRAY_BUFFER, bytes, nullptr,
                 usage == BufferUsage::Dynamic ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW);
}

VertexBuffer::~VertexBuffer() {
    if (link->device) {
        link->device->forget(this);
        glDeleteBuffers(1, &id);
    }
}

// The shadow outlives the lock, so the next lock sees the earlier contents and a caller may
// rewrite just a part. The upload always covers the full size: changing 12 bytes of a 64 KB buffer
// still sends 64 KB.
void VertexBuffer::unlock() {
    if (!link->device)
        return;
    link->device->bindArrayBuffer(id);
    // Whole-buffer replacement lets the driver orphan the old storage instead of waiting.
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(shadow.size()), shadow.data(),
                 usage == BufferUsage::Dynamic ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW);
    link->device->check("GpuVertexBuffer::unlock");
}

IndexBuffer::IndexBuffer(std::shared_ptr<Link> l, uint32_t bytes, BufferUsage usage)
    : link(std::move(l)), usage(usage), shadow(bytes) {
    glGenBuffers(1, &id);
    // Uploads go through the array-buffer binding so the vertex array's index binding stays.
    link->device->bindArrayBuffer(id);
    glBufferData(GL_ARRAY_BUFFER, bytes, nullptr,
                 usage == BufferUsage::Dynamic ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW);
}

IndexBuffer::~IndexBuffer() {
    if (link->device) {
        link->device->forget(this);
        glDeleteBuffers(1, &id);
    }
}

// Works as VertexBuffer::unlock does, with the full shadow sent each time.
void IndexBuffer::unlock() {
    if (!link->device)
        return;
    link->device->bindArrayBuffer(id);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(shadow.size()), shadow.data(),
                 usage == BufferUsage::Dynamic ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW);
    link->device->check("GpuIndexBuffer::unlock");
}

Declaration::Declaration(std::shared_ptr<Link> l, std::vector<VertexElementDesc> elements)
    : link(std::move(l)), list(std::move(elements)) {}

// A declaration is only a CPU-side list, so there is no GL object to delete, but the device still
// has to be told that the pointer is going away.
Declaration::~Declaration() {
    if (link->device)
        link->device->forget(this);
}

// Textures

Texture2D::Texture2D(std::shared_ptr<Link> l, int width, int height, int levels, TextureUsage usage,
                     Format format)
    : link(std::move(l)), w(width), h(height), levels(levels), usage(usage), fmt(format),
      staging(static_cast<size_t>(levels)), surfaces(static_cast<size_t>(levels)) {
    target = GL_TEXTURE_2D;
    glGenTextures(1, &id);
    allocate2D(*link->device, target, id, fmt, w, h, levels);
    link->device->check("createTexture");
}

Texture2D::~Texture2D() {
    // Surfaces go first, so that their framebuffers are deleted before the texture they have
    // attached.
    surfaces.clear();
    if (link->device) {
        link->device->forget(static_cast<GpuTexture*>(this), id);
        glDeleteTextures(1, &id);
    }
}

// Hands out zeroed memory, not the current texels, and unlockLevel replaces the entire level. The
// caller must therefore write all of it, since texels left alone become zero. Each level has its
// own staging, so several can be locked at the same time.
LockedRect Texture2D::lockLevel(int level) {
    if (level < 0 || level >= levels)
        return {};
    int lw = levelSize(w, level), lh = levelSize(h, level);
    auto& buffer = staging[static_cast<size_t>(level)];
    buffer.assign(static_cast<size_t>(rowPitch(fmt, lw) * rowCount(fmt, lh)), 0);
    return {buffer.data(), rowPitch(fmt, lw)};
}

void Texture2D::unlockLevel(int level) {
    if (level < 0 || level >= levels || !link->device)
        return;
    auto& buffer = staging[static_cast<size_t>(level)];
    // Covers an unlock without a lock, and a second unlock after the level was sent.
    if (buffer.empty())
        return;
    upload(*link->device, GL_TEXTURE_2D, id, GL_TEXTURE_2D, level, fmt, levelSize(w, level),
           levelSize(h, level), buffer.data());
    buffer = {};
    link->device->check("GpuTexture2D::unlockLevel");
}

// Surfaces are made on first request and kept, so repeated calls for a level return the same
// pointer. The texture owns them: the pointer must not be deleted by the caller and dies with the
// texture.
GpuSurface* Texture2D::surface(int level) {
    if (level < 0 || level >= levels)
        return nullptr;
    auto& s = surfaces[static_cast<size_t>(level)];
    if (!s)
        s = std::make_unique<Surface>(link, id, GL_TEXTURE_2D, level, levelSize(w, level),
                                      levelSize(h, level), fmt,
                                      usage == TextureUsage::RenderTarget);
    return s.get();
}

TextureCube::TextureCube(std::shared_ptr<Link> l, int edge, int levels, TextureUsage usage,
                         Format format)
    : link(std::move(l)), edge(edge), levels(levels), usage(usage), fmt(format),
      staging(static_cast<size_t>(6 * levels)), surfaces(static_cast<size_t>(6 * levels)) {
    target = GL_TEXTURE_CUBE_MAP;
    glGenTextures(1, &id);
    allocate2D(*link->device, target, id, fmt, edge, edge, levels);
    link->device->check("createCubeTexture");
}

TextureCube::~TextureCube() {
    // As in Texture2D, the face framebuffers must go before the texture they refer to.
    surfaces.clear();
    if (link->device) {
        link->device->forget(static_cast<GpuTexture*>(this), id);
        glDeleteTextures(1, &id);
    }
}

// Behaves like Texture2D::lockLevel, with zeroed memory and one staging slot per face and level.
LockedRect TextureCube::lockFace(CubeFace face, int level) {
    int f = static_cast<int>(face);
    if (f < 0 || f >= 6 || level < 0 || level >= levels)
        return {};
    int size = levelSize(edge, level);
    // Slots run through all levels of one face before the next. With 4 levels, face 2 at level 1
    // uses slot 2 * 4 + 1 = 9. The unlock and surface lookups must use the same formula.
    auto& buffer = staging[static_cast<size_t>(f * levels + level)];
    buffer.assign(static_cast<size_t>(rowPitch(fmt, size) * rowCount(fmt, size)), 0);
    return {buffer.data(), rowPitch(fmt, size)};
}

void TextureCube::unlockFace(CubeFace face, int level) {
    int f = static_cast<int>(face);
    if (f < 0 || f >= 6 || level < 0 || level >= levels || !link->device)
        return;
    auto& buffer = staging[static_cast<size_t>(f * levels + level)];
    if (buffer.empty())
        return;
    int size = levelSize(edge, level);
    // The face number is added to the positive X target, so the values of CubeFace have to follow
    // GL's face order: +X, -X, +Y, -Y, +Z, -Z.
    upload(*link->device, GL_TEXTURE_CUBE_MAP, id,
           static_cast<GLenum>(GL_TEXTURE_CUBE_MAP_POSITIVE_X + f), level, fmt, size, size,
           buffer.data());
    buffer = {};
    link->device->check("GpuTextureCube::unlockFace");
}

GpuSurface* TextureCube::surface(CubeFace face, int level) {
    int f = static_cast<int>(face);
    if (f < 0 || f >= 6 || level < 0 || level >= levels)
        return nullptr;
    auto& s = surfaces[static_cast<size_t>(f * levels + level)];
    if (!s)
        s = std::make_unique<Surface>(link, id,
                                      static_cast<GLenum>(GL_TEXTURE_CUBE_MAP_POSITIVE_X + f),
                                      level, levelSize(edge, level), levelSize(edge, level), fmt,
                                      usage == TextureUsage::RenderTarget);
    return s.get();
}

Texture3D::Texture3D(std::shared_ptr<Link> l, int width, int height, int depth, int levels,
                     TextureUsage usage, Format format)
    : link(std::move(l)), w(width), h(height), d(depth), levels(levels), usage(usage), fmt(format),
      staging(static_cast<size_t>(levels)) {
    target = GL_TEXTURE_3D;
    glGenTextures(1, &id);
    Device& device = *link->device;
    device.bindTextureForUpload(GL_TEXTURE_3D, id);
    FormatInfo info = formatInfo(fmt);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_BASE_LEVEL, 0);
    // Limits sampling to the levels allocated below, as allocate2D does for the other texture
    // kinds.
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAX_LEVEL, levels - 1);
    if (fmt == Format::R16F) {
        // The missing channels read as 1 here too, to match one-channel 2D and cube textures.
        GLint swizzle[4] = {GL_RED, GL_ONE, GL_ONE, GL_ONE};
        glTexParameteriv(GL_TEXTURE_3D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
    }
    for (int level = 0; level < levels; ++level) {
        // Depth shrinks with the level as well, unlike the layers of an array texture: 32x32x8 at
        // level 4 is 2x2x1.
        int lw = levelSize(w, level), lh = levelSize(h, level), ld = levelSize(d, level);
        if (info.compressed)
            glCompressedTexImage3D(GL_TEXTURE_3D, level, info.internalFormat, lw, lh, ld, 0,
                                   rowPitch(fmt, lw) * rowCount(fmt, lh) * ld, nullptr);
        else
            glTexImage3D(GL_TEXTURE_3D, level, static_cast<GLint>(info.internalFormat), lw, lh, ld,
                         0, info.format, info.type, nullptr);
    }
    device.check("createVolumeTexture");
}

Texture3D::~Texture3D() {
    if (link->device) {
        link->device->forget(static_cast<GpuTexture*>(this), id);
        glDeleteTextures(1, &id);
    }
}

LockedBox Texture3D::lockLevel(int level) {
    if (level < 0 || level >= levels)
        return {};
    int lw = levelSize(w, level), lh = levelSize(h, level), ld = levelSize(d, level);
    // A slice is one full depth layer, and layers follow each other without padding. The caller
    // steps by row within a layer and by slice between layers, and the unlock relies on this same
    // layout.
    int row = rowPitch(fmt, lw), slice = row * rowCount(fmt, lh);
    auto& buffer = staging[static_cast<size_t>(level)];
    buffer.assign(static_cast<size_t>(slice * ld), 0);
    return {buffer.data(), row, slice};
}

void Texture3D::unlockLevel(int level) {
    if (level < 0 || level >= levels || !link->device)
        return;
    auto& buffer = staging[static_cast<size_t>(level)];
    if (buffer.empty())
        return;
    Device& device = *link->device;
    device.bindTextureForUpload(GL_TEXTURE_3D, id);
    int lw = levelSize(w, level), lh = levelSize(h, level), ld = levelSize(d, level);
    FormatInfo info = formatInfo(fmt);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (info.compressed)
        glCompressedTexSubImage3D(GL_TEXTURE_3D, level, 0, 0, 0, lw, lh, ld, info.internalFormat,
                                  static_cast<GLsizei>(buffer.size()), buffer.data());
    else
        glTexSubImage3D(GL_TEXTURE_3D, level, 0, 0, 0, lw, lh, ld, info.format, info.type,
                        buffer.data());
    buffer = {};
    device.check("GpuTexture3D::unlockLevel");
}

// Shaders

Shader::Shader(std::shared_ptr<Link> l, GLuint id, const ShaderCode& code)
    : link(std::move(l)), id(id), source(code), values(code.constants.size()) {
    // A constant's handle is its index, shared by the constant list and the value list, so neither
    // may be reordered. An element count of 0 is stored as one element: a 4x4 float matrix then
    // gets 1 * 4 * 4 = 16 floats. Other kinds, such as samplers, keep both vectors empty, which is
    // how value() recognises them.
    for (size_t i = 0; i < source.constants.size(); ++i) {
        const ShaderConstant& c = source.constants[i];
        size_t count = static_cast<size_t>(std::max<uint32_t>(c.elements, 1));
        if (c.kind == ConstantKind::Float)
            values[i].floats.assign(count * c.rows * c.columns, 0.0f);
        else if (c.kind == ConstantKind::Bool || c.kind == ConstantKind::Int)
            values[i].ints.assign(count * c.columns, 0);
    }
    // Which of the fixed-function pipeline's varyings the program declares or uses.
    for (const glsl::SemanticName& v : glsl::semanticNames(source.glsl, glsl::VaryingPrefix)) {
        // Each varying found sets one bit, and unknown semantics or higher indices are ignored.
        // The texture coordinate bits must be consecutive, because TEXCOORD3 is reached by
        // shifting the first one by 3.
        if (v.semantic == "COLOR" && v.index < 2)
            varyings |= v.index == 0 ? VaryingColor0 : VaryingColor1;
        else if (v.semantic == "FOG")
            varyings |= VaryingFog;
        else if (v.semantic == "TEXCOORD" && v.index < 8)
            varyings |= VaryingTexCoord0 << v.index;
    }
}

Shader::~Shader() {
    if (link->device) {
        link->device->forget(this);
        glDeleteShader(id);
    }
}

// Matches the exact name and returns the first hit as the handle. A result of -1 can go straight
// to the setters, which ignore it.
int Shader::findConstant(const std::string& name) const {
    for (size_t i = 0; i < source.constants.size(); ++i)
        if (source.constants[i].name == name)
            return static_cast<int>(i);
    return -1;
}

// Looks at the constant list and not through value(), which returns null for samplers.
int Shader::samplerIndex(int handle) const {
    if (handle < 0 || handle >= static_cast<int>(source.constants.size()))
        return -1;
    return source.constants[static_cast<size_t>(handle)].samplerIndex;
}

// The common gate of the setters: it rejects handles out of range and constants without storage. A
// non-null result has at least one of its two vectors filled, so the setters can test ints and
// otherwise write floats.
Shader::Value* Shader::value(int handle) {
    if (handle < 0 || handle >= static_cast<int>(values.size()))
        return nullptr;
    Value* v = &values[static_cast<size_t>(handle)];
    if (v->floats.empty() && v->ints.empty())
        return nullptr; // samplers hold no value
    return v;
}

// The setters convert between bool, int and float as the original constant table does, and
// fill the constant from its first element on.
void Shader::setBool(int handle, bool b) {
    setInt(handle, b ? 1 : 0);
}

// Writes only the first element and leaves the rest of an array as it was. A bool constant is
// normalised, so 5 is stored as 1, while an int constant keeps 5.
void Shader::setInt(int handle, int32_t i) {
    Value* v = value(handle);
    if (!v)
        return;
    if (!v->ints.empty())
        v->ints[0] =
            source.constants[static_cast<size_t>(handle)].kind == ConstantKind::Bool ? (i != 0) : i;
    else
        v->floats[0] = static_cast<float>(i);
    // Incrementing first makes the lowest stamp 1, since 0 means never set. The counter is shared
    // by all constants of the shader, so a later set has a higher stamp, and setting an equal
    // value also counts as a change.
    v->stamp = ++counter;
}

void Shader::setFloat(int handle, float f) {
    Value* v = value(handle);
    if (!v)
        return;
    // Bool is tested against zero before any conversion to integer: 0.25 becomes 1 for a bool
    // constant but 0 for an int constant, where the fraction is cut off.
    if (!v->ints.empty())
        v->ints[0] = source.constants[static_cast<size_t>(handle)].kind == ConstantKind::Bool
                         ? (f != 0.0f)
                         : static_cast<int32_t>(f);
    else
        v->floats[0] = f;
    v->stamp = ++counter;
}

void Shader::setVector(int handle, const float f[4]) {
    Value* v = value(handle);
    if (!v)
        return;
    // Copies at most four components and fewer if the constant is smaller, so a three-component
    // constant ignores the fourth. In a larger array the components after the fourth keep their
    // values.
    if (!v->ints.empty()) {
        for (size_t i = 0; i < std::min<size_t>(4, v->ints.size()); ++i)
            v->ints[i] = static_cast<int32_t>(f[i]);
    } else {
        std::memcpy(v->floats.data(), f, std::min<size_t>(4, v->floats.size()) * sizeof(float));
    }
    v->stamp = ++counter;
}

void Shader::setMatrix(int handle, const float m[16]) {
    Value* v = value(handle);
    // Bool and int constants are left untouched by a matrix and get no new stamp.
    if (!v || v->floats.empty())
        return;
    // The source always has rows of four, but storage is packed to the declared columns. In a
    // constant with 4 rows and 3 columns, row 2 column 1 moves from m[9] to floats[7]. For an
    // array of matrices only the first is written.
    const ShaderConstant& c = source.constants[static_cast<size_t>(handle)];
    if (c.rows > 1) {
        // Keep the engine's rows: the top-left rows x columns block, row-major.
        for (int r = 0; r < c.rows; ++r)
            for (int col = 0; col < c.columns; ++col)
                v->floats[static_cast<size_t>(r * c.columns + col)] = m[r * 4 + col];
    } else {
        // A vector array takes the matrix rows as its elements.
        for (size_t i = 0; i < v->floats.size() && i < 16; ++i)
            v->floats[i] = m[(i / c.columns) * 4 + i % c.columns];
    }
    v->stamp = ++counter;
}

} // namespace KAZ::platform::gl
