/*
 * Runs a Direct3D-style device on an OpenGL context: setters record state, and the GL work is put
 * off until a draw needs it. Changes raise dirty flags, and prepareDraw turns those into GL calls,
 * choosing or linking a program on the way. Drawing goes to an offscreen back buffer that present
 * scales into the window. Resources are created by the device and share a Link with it, by which
 * the setters refuse objects of another device. When a resource goes away, the forget overloads
 * have to remove it from the bound state and the caches, because GL names and addresses can be
 * reused. Operations that disturb masks, scissor or bindings mark them for restoring before the
 * next draw.
 */
#include "platform/gpu/GLDevice.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/window/SdlWindowSystem.h"

namespace KAZ::platform::gl {

namespace {

// Arguments for glVertexAttribPointer. The size is a component count, or GL_BGRA for packed
// colours.
struct GLVertexFormat {
    GLint size;
    GLenum type;
    GLboolean normalized;
};

// Colour bytes are normalized, so 255 arrives as 1.0; shorts are not, so 300 arrives as 300.0. A
// type outside the enumeration gives zeros, but createVertexDeclaration refuses types above 6
// before they get here.
GLVertexFormat vertexFormat(DeclType type) {
    switch (type) {
    case DeclType::Float1:
        return {1, GL_FLOAT, GL_FALSE};
    case DeclType::Float2:
        return {2, GL_FLOAT, GL_FALSE};
    case DeclType::Float3:
        return {3, GL_FLOAT, GL_FALSE};
    case DeclType::Float4:
        return {4, GL_FLOAT, GL_FALSE};
    // Blue in the lowest byte; GL_BGRA reads it as (r, g, b, a).
    case DeclType::Color:
        return {GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE};
    case DeclType::Short2:
        return {2, GL_SHORT, GL_FALSE};
    case DeclType::Short4:
        return {4, GL_SHORT, GL_FALSE};
    }
    return {0, 0, GL_FALSE};
}

#ifndef NDEBUG
void GLAPIENTRY debugMessage(GLenum source, GLenum type, GLuint, GLenum severity, GLsizei,
                             const GLchar* message, const void* user) {
    // Compile failures of given code are reported by createVertexShader/createPixelShader.
    if (source == GL_DEBUG_SOURCE_SHADER_COMPILER)
        return;
    // The user pointer is the Device registered in the constructor. Synchronous output is switched
    // on there, so this runs inside the GL call that caused the message and can add to the error
    // list directly.
    if (type == GL_DEBUG_TYPE_ERROR || severity == GL_DEBUG_SEVERITY_HIGH)
        static_cast<Device*>(const_cast<void*>(user))
            ->addError(std::string("GL debug: ") + message);
}
#endif

// Turns a primitive count into a vertex or index count and sets the GL mode. Four triangles need
// 12 vertices as a list but 6 as a strip or fan, since each triangle after the first adds one
// vertex.
uint32_t primitiveVertices(PrimitiveType type, uint32_t count, GLenum& mode) {
    switch (type) {
    case PrimitiveType::PointList:
        mode = GL_POINTS;
        return count;
    case PrimitiveType::LineList:
        mode = GL_LINES;
        return count * 2;
    case PrimitiveType::LineStrip:
        mode = GL_LINE_STRIP;
        return count + 1;
    case PrimitiveType::TriangleList:
        mode = GL_TRIANGLES;
        return count * 3;
    case PrimitiveType::TriangleStrip:
        mode = GL_TRIANGLE_STRIP;
        return count + 2;
    case PrimitiveType::TriangleFan:
        mode = GL_TRIANGLE_FAN;
        return count + 2;
    }
    mode = GL_TRIANGLES;
    return count * 3;
}

} // namespace

// --- creation -----------------------------------------------------------------------------

Device::Device(SdlWindowSystem& windows, SDL_Window* window, void* context,
               const PresentParameters& parameters)
    : windows(windows), window(window), context(context), params(parameters),
      link_(std::make_shared<Link>()) {
    // Resources hold the same Link. The destructor clears this pointer, so an object that outlives
    // the device finds null there instead of a dangling address.
    link_->device = this;
    // Remembered because validTexture turns down compressed formats without this extension.
    s3tc = epoxy_has_gl_extension("GL_EXT_texture_compression_s3tc");
    // Anisotropic filtering is core only from OpenGL 4.6; without it samplers filter without.
    if (epoxy_gl_version() >= 46 || epoxy_has_gl_extension("GL_ARB_texture_filter_anisotropic") ||
        epoxy_has_gl_extension("GL_EXT_texture_filter_anisotropic"))
        glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY, &maxAnisotropy);
#ifndef NDEBUG
    if (epoxy_gl_version() >= 43 || epoxy_has_gl_extension("GL_KHR_debug")) {
        GLint flags = 0;
        glGetIntegerv(GL_CONTEXT_FLAGS, &flags);
        if (flags & GL_CONTEXT_FLAG_DEBUG_BIT) {
            glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
            glDebugMessageCallback(debugMessage, this);
        }
    }
#endif
    // The original API's clip space: depth 0..1, and row 0 of every framebuffer is the top of
    // the picture (which also makes clockwise on screen the front face below).
    glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
    glFrontFace(GL_CW);
    glGenVertexArrays(1, &vertexArray);
    glBindVertexArray(vertexArray);
    // One sampler object stays bound to each unit for the life of the device. Sampling state then
    // comes from the unit and not from the texture, so one texture can be sampled in two ways at
    // once.
    for (int i = 0; i < MaxSamplers; ++i) {
        glGenSamplers(1, &samplers[i].id);
        glBindSampler(static_cast<GLuint>(i), samplers[i].id);
    }
    // Rows are packed without padding. At GL's default alignment of 4, a row of three 16-bit
    // pixels would be taken as 8 bytes instead of 6.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    SDL_GL_SetSwapInterval(params.vsync ? 1 : 0);
    // The back buffer has to exist before reset, which makes it the render target. Since reset is
    // given the stored parameters themselves, it finds no difference, skips a rebuild and only
    // applies the initial state.
    createBackBuffer();
    reset(params);
    check("createDevice");
}

Device::~Device() {
    // GL deletes act on the current context, so this device's context is made current first and
    // deleted last.
    SDL_GL_MakeCurrent(window, static_cast<SDL_GLContext>(context));
    for (auto& [key, p] : programs)
        glDeleteProgram(p->id);
    programs.clear();
    program = nullptr;
    fixedShaders.clear();
    back.reset();
    glDeleteTextures(1, &backTexture);
    if (depthRenderbuffer)
        glDeleteRenderbuffers(1, &depthRenderbuffer);
    for (auto& s : samplers)
        glDeleteSamplers(1, &s.id);
    glDeleteVertexArrays(1, &vertexArray);
    for (const PendingRead& read : pendingReads)
        if (read.buffer)
            glDeleteBuffers(1, &read.buffer);
    if (!spareReadBuffers.empty())
        glDeleteBuffers(static_cast<GLsizei>(spareReadBuffers.size()), spareReadBuffers.data());
    // Comes after the device has destroyed its own shaders and back buffer surface, which can
    // still reach it through the link until here.
    link_->device = nullptr;
    SDL_GL_DeleteContext(static_cast<SDL_GLContext>(context));
}

// The back buffer is a texture, so it can be blitted to the window at another size. Anything but
// R5G6B5 becomes X8R8G8B8, and a width or height of 0 is raised to 1, since GL needs storage to
// render to.
void Device::createBackBuffer() {
    FormatInfo info =
        formatInfo(params.backBufferFormat == Format::R5G6B5 ? Format::R5G6B5 : Format::X8R8G8B8);
    glGenTextures(1, &backTexture);
    bindTextureForUpload(GL_TEXTURE_2D, backTexture);
    // The texture has a single level. Under GL's default limit it would count as incomplete when
    // sampled with mipmapping.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(info.internalFormat),
                 std::max(1, params.backBufferWidth), std::max(1, params.backBufferHeight), 0,
                 info.format, info.type, nullptr);
    GLenum depthFormat = 0;
    depthHasStencil = false;
    switch (params.depthStencil) {
    case DepthStencilFormat::D16:
        depthFormat = GL_DEPTH_COMPONENT16;
        break;
    case DepthStencilFormat::D24X8:
        depthFormat = GL_DEPTH_COMPONENT24;
        break;
    case DepthStencilFormat::D24S8:
        depthFormat = GL_DEPTH24_STENCIL8;
        depthHasStencil = true;
        break;
    case DepthStencilFormat::D32:
        depthFormat = GL_DEPTH_COMPONENT32F;
        break;
    // With no depth format, depthFormat stays 0, no renderbuffer is made, and clear skips the
    // depth and stencil parts.
    default:
        break;
    }
    if (depthFormat) {
        glGenRenderbuffers(1, &depthRenderbuffer);
        glBindRenderbuffer(GL_RENDERBUFFER, depthRenderbuffer);
        glRenderbufferStorage(GL_RENDERBUFFER, depthFormat, std::max(1, params.backBufferWidth),
                              std::max(1, params.backBufferHeight));
    }
    ++depthGeneration;
    back = std::make_unique<Surface>(
        link_, backTexture, GL_TEXTURE_2D, 0, std::max(1, params.backBufferWidth),
        std::max(1, params.backBufferHeight),
        params.backBufferFormat == Format::R5G6B5 ? Format::R5G6B5 : Format::X8R8G8B8, true);
}

void Device::destroyBackBuffer() {
    back.reset();
    target = nullptr;
    glDeleteTextures(1, &backTexture);
    // GL may hand the deleted name out again for the next texture, so the cache must not go on
    // treating it as bound.
    cache.forgetTexture(backTexture);
    backTexture = 0;
    if (depthRenderbuffer)
        glDeleteRenderbuffers(1, &depthRenderbuffer);
    depthRenderbuffer = 0;
}

// Applies new parameters and returns the device to its defaults. A different window or a negative
// size is refused before anything changes.
bool Device::reset(const PresentParameters& parameters) {
    if (parameters.window != params.window || parameters.backBufferWidth < 0 ||
        parameters.backBufferHeight < 0)
        return false;
    // GL objects are rebuilt only when the size or a format differs, so switching vsync or
    // fullscreen keeps the existing back buffer.
    bool rebuild = parameters.backBufferWidth != params.backBufferWidth ||
                   parameters.backBufferHeight != params.backBufferHeight ||
                   parameters.backBufferFormat != params.backBufferFormat ||
                   parameters.depthStencil != params.depthStencil || !back;
    params = parameters;
    if (rebuild) {
        destroyBackBuffer();
        createBackBuffer();
    }
    windows.setFullscreen(params.window, !params.windowed);
    SDL_GL_SetSwapInterval(params.vsync ? 1 : 0);

    // A reset returns the device to its initial state, as the original API does.
    defaultRenderStates(states, params.depthStencil != DepthStencilFormat::None);
    for (int s = 0; s < MaxStages; ++s)
        defaultStageStates(s, stages[s]);
    // Bindings are dropped without touching the resources, which belong to the caller. The dirty
    // flags set here make the next draw send the defaults to GL.
    for (int i = 0; i < MaxSamplers; ++i) {
        samplers[i].reset();
        textures[i] = nullptr;
    }
    samplersDirty = true;
    texturesDirty = 0xFFFF;
    fixed.reset();
    for (auto& st : streams)
        st = Stream{};
    indices = nullptr;
    declaration = nullptr;
    vertexShader = pixelShader = nullptr;
    program = nullptr;
    inputsDirty = true;
    fixedDirty = true;
    statesDirty = true;
    // Marks the cached viewport as unknown before setRenderTarget sets it again; that call also
    // restores the full scissor rectangle.
    cache.viewport[0] = -1;
    setRenderTarget(back.get());
    check("reset");
    return true;
}

// --- small GL helpers ----------------------------------------------------------------------

void Device::bindTextureForUpload(GLenum target, GLuint id) {
    // Uploads use the last unit, which drawing never samples from the fixed-function path.
    int slot = target == GL_TEXTURE_CUBE_MAP ? 1 : target == GL_TEXTURE_3D ? 2 : 0;
    // The slots 0, 1 and 2 stand for 2D, cube and volume targets, numbered as in applyTextures.
    cache.setActiveUnit(MaxSamplers - 1);
    cache.bindTexture(MaxSamplers - 1, slot, target, id);
    // The upload displaced whatever this unit had bound, so its bit is set and the next draw binds
    // the right texture again.
    texturesDirty |= 1u << (MaxSamplers - 1);
}

void Device::addError(const std::string& text) {
    errors.push_back(text);
#ifndef NDEBUG
    std::fprintf(stderr, "kaz gl: %s\n", text.c_str());
#endif
}

// Loops because GL can hold several error flags and glGetError returns one at a time. The
// operation name only tells where the errors were noticed: an earlier unchecked call may have
// caused them. In builds with NDEBUG the body is empty.
void Device::check([[maybe_unused]] const char* operation) {
#ifndef NDEBUG
    for (GLenum e = glGetError(); e != GL_NO_ERROR; e = glGetError()) {
        char text[128];
        std::snprintf(text, sizeof text, "%s: GL error 0x%04x", operation, e);
        addError(text);
    }
#endif
}

// Collects pending GL errors first, then hands over the list and leaves it empty, so each error is
// returned once.
std::vector<std::string> Device::takeErrors() {
    check("takeErrors");
    std::vector<std::string> out;
    out.swap(errors);
    return out;
}

// --- forgetting destroyed resources -------------------------------------------------------

void Device::forget(Surface* surface) {
    if (surface->fbo)
        cache.forgetFramebuffer(surface->fbo);
    // Drawing falls back to the back buffer when the current target goes away. The back buffer
    // itself has nothing to fall back to.
    if (target == surface && surface != back.get())
        setRenderTarget(back.get());
}

void Device::forget(VertexBuffer* buffer) {
    // One buffer may feed several streams, so the search goes on after the first match.
    for (auto& s : streams)
        if (s.buffer == buffer) {
            s = Stream{};
            inputsDirty = true;
        }
    // GL can give the freed name to a new buffer. With the same offset, stride and type,
    // bindVertexInputs would then see no change and skip the pointer call, leaving the attribute
    // on deleted storage.
    for (auto& a : attributes)
        if (a.buffer == buffer->id) {
            a.buffer = 0; // the pointer is set again before the next use
            a.stride = 0xFFFFFFFF;
        }
    cache.forgetBuffer(buffer->id);
}

void Device::forget(IndexBuffer* buffer) {
    // Without an index buffer, drawIndexedPrimitive returns false until a new one is set.
    if (indices == buffer)
        indices = nullptr;
    cache.forgetBuffer(buffer->id);
}

void Device::forget(Declaration* d) {
    // The vertex layout is part of the fixed-function vertex key, so the generated program has to
    // be chosen again, not just the inputs.
    if (declaration == d) {
        declaration = nullptr;
        inputsDirty = true;
        fixedDirty = true;
    }
}

void Device::forget(GpuTexture* texture, GLuint id) {
    for (int i = 0; i < MaxSamplers; ++i)
        if (textures[i] == texture) {
            textures[i] = nullptr;
            texturesDirty |= 1u << i;
            fixedDirty = true;
        }
    cache.forgetTexture(id);
}

void Device::forget(Shader* shader) {
    if (vertexShader == shader)
        vertexShader = nullptr;
    if (pixelShader == shader)
        pixelShader = nullptr;
    // Programs are stored under the addresses of their two shaders. An entry left behind could be
    // found by a new shader created at the same address, so each pair that uses this one is
    // deleted. erase returns the next valid iterator, hence no increment in that branch.
    for (auto it = programs.begin(); it != programs.end();) {
        if (it->first.first == shader || it->first.second == shader) {
            if (program == it->second.get())
                program = nullptr;
            cache.forgetProgram(it->second->id);
            glDeleteProgram(it->second->id);
            it = programs.erase(it);
        } else {
            ++it;
        }
    }
    if (fixedVertex == shader)
        fixedVertex = nullptr;
    if (fixedPixel == shader)
        fixedPixel = nullptr;
    program = nullptr;
    fixedDirty = true;
}

// --- frame operations ----------------------------------------------------------------------

void Device::beginScene() {}
// OpenGL accepts draws at any time, so neither end of a scene needs work.
void Device::endScene() {}

// Clears the chosen parts of the current target. glClear obeys write masks and the scissor test,
// so each mask is opened first and the cache is told about it.
void Device::clear(uint32_t flags, uint32_t color, float depth, uint32_t stencil) {
    if (!target)
        return;
    bindFramebuffers(target->framebuffer(), target->framebuffer());
    // The whole target, whatever the scissor and write masks say.
    cache.enable(GLStateCache::CapScissor, false);
    GLbitfield mask = 0;
    if (flags & ClearTarget) {
        float c[4];
        unpack(color, c);
        glClearColor(c[0], c[1], c[2], c[3]);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        cache.colorMask = 0xF;
        mask |= GL_COLOR_BUFFER_BIT;
    }
    // A clear of depth or stencil is dropped silently when the back buffer was made without that
    // part.
    if ((flags & ClearZBuffer) && depthRenderbuffer) {
        glClearDepth(std::clamp(depth, 0.0f, 1.0f));
        glDepthMask(GL_TRUE);
        cache.depthMask = 1;
        mask |= GL_DEPTH_BUFFER_BIT;
    }
    if ((flags & ClearStencil) && depthHasStencil) {
        glClearStencil(static_cast<GLint>(stencil & 0xFF));
        glStencilMaskSeparate(GL_FRONT_AND_BACK, 0xFF);
        cache.stencilWriteMaskSet = false;
        mask |= GL_STENCIL_BUFFER_BIT;
    }
    if (mask)
        glClear(mask);
    // The masks and scissor now differ from the recorded render states, so the next draw has to
    // apply those again.
    statesDirty = true;
    check("clear");
}

void Device::present() {
    if (!back)
        return;
    int dw = 0, dh = 0;
    SDL_GL_GetDrawableSize(window, &dw, &dh);
    int bw = back->w, bh = back->h;
    // The first argument is the framebuffer drawn to, the second the one read; 0 is the window.
    bindFramebuffers(0, back->framebuffer());
    cache.enable(GLStateCache::CapScissor, false);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    cache.colorMask = 0xF;
    // Scale to fit with the aspect kept; the window's row 0 is its bottom, so flip.
    const bool drawn = dw > 0 && dh > 0 && bw > 0 && bh > 0;
    // The smaller ratio fits both sides. A 640 x 480 picture in a 1920 x 1080 window gets min(3,
    // 2.25) = 2.25, so it is shown at 1440 x 1080 with 240 pixels free on the left and right.
    const double scale =
        drawn ? std::min(static_cast<double>(dw) / bw, static_cast<double>(dh) / bh) : 0.0;
    const int rw = static_cast<int>(bw * scale), rh = static_cast<int>(bh * scale);
    // The bars beside a picture of another aspect are cleared; a picture that fills the window
    // leaves nothing to clear (a full-window clear costs a software renderer a pass).
    if (rw != dw || rh != dh) {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    if (drawn) {
        int x0 = (dw - rw) / 2, y0 = (dh - rh) / 2;
        // Passing the destination's top before its bottom does the flip. Nearest filtering is used
        // at 1:1, where blending could only blur.
        glBlitFramebuffer(0, 0, bw, bh, x0, y0 + rh, x0 + rw, y0, GL_COLOR_BUFFER_BIT,
                          rw == bw && rh == bh ? GL_NEAREST : GL_LINEAR);
    }
    SDL_GL_SwapWindow(window);
    // Goes back from the window to the render target, so later work does not land in framebuffer
    // 0.
    if (target)
        bindFramebuffers(target->framebuffer(), target->framebuffer());
    statesDirty = true;
    check("present");
}

// Makes a surface the target for draws and clears. Null, a surface of another device or one not
// made for rendering is refused and the old target stays.
bool Device::setRenderTarget(GpuSurface* surface) {
    auto* s = dynamic_cast<Surface*>(surface);
    if (!s || s->link != link_ || !s->renderTarget)
        return false;
    GLuint fbo = s->framebuffer();
    bindFramebuffers(fbo, fbo);
    GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        char text[96];
        std::snprintf(text, sizeof text, "setRenderTarget: incomplete framebuffer 0x%04x", status);
        addError(text);
        // The incomplete framebuffer is already bound at this point, so the previous target is
        // bound again to leave the device as it was.
        if (target)
            bindFramebuffers(target->framebuffer(), target->framebuffer());
        return false;
    }
    target = s;
    // The size is kept for uploadProgramConstants, whose pixel offset depends on it.
    targetWidth = s->w;
    targetHeight = s->h;
    cache.setViewport(s->w, s->h);
    // Changing the target resets the scissor rectangle to the whole target.
    scissorRect = Rect{0, 0, s->w, s->h};
    statesDirty = true;
    check("setRenderTarget");
    return true;
}

// Copies the whole colour image from one surface to another, scaling where the sizes differ.
// Compressed surfaces are refused because they cannot serve as framebuffer attachments, and
// copying a surface onto itself because GL leaves overlapping blits undefined.
bool Device::stretchRect(GpuSurface* source, GpuSurface* destination, bool linear) {
    auto* src = dynamic_cast<Surface*>(source);
    auto* dst = dynamic_cast<Surface*>(destination);
    if (!src || !dst || src->link != link_ || dst->link != link_ || isCompressed(src->fmt) ||
        isCompressed(dst->fmt) || src == dst)
        return false;
    bindFramebuffers(dst->framebuffer(), src->framebuffer());
    // The scissor test also cuts off blits, so a rectangle left from drawing would limit the copy.
    cache.enable(GLStateCache::CapScissor, false);
    glBlitFramebuffer(0, 0, src->w, src->h, 0, 0, dst->w, dst->h, GL_COLOR_BUFFER_BIT,
                      linear ? GL_LINEAR : GL_NEAREST);
    if (target)
        bindFramebuffers(target->framebuffer(), target->framebuffer());
    statesDirty = true;
    check("stretchRect");
    return true;
}

// --- resources -----------------------------------------------------------------------------

std::unique_ptr<GpuVertexBuffer> Device::createVertexBuffer(uint32_t bytes, BufferUsage usage) {
    // Like the other create methods, this answers arguments it refuses with null and makes no GL
    // object for them.
    if (bytes == 0)
        return nullptr;
    auto buffer = std::make_unique<VertexBuffer>(link_, bytes, usage);
    check("createVertexBuffer");
    return buffer;
}

std::unique_ptr<GpuIndexBuffer> Device::createIndexBuffer(uint32_t bytes, BufferUsage usage) {
    if (bytes == 0)
        return nullptr;
    auto buffer = std::make_unique<IndexBuffer>(link_, bytes, usage);
    check("createIndexBuffer");
    return buffer;
}

std::unique_ptr<VertexDeclaration>
Device::createVertexDeclaration(const std::vector<VertexElementDesc>& elements) {
    // Elements are checked once here, as later steps use them unchecked: bindVertexInputs takes
    // the stream number straight as an array index.
    for (const VertexElementDesc& e : elements)
        if (static_cast<uint32_t>(e.type) > 6 || static_cast<uint32_t>(e.usage) > 13 ||
            e.stream >= MaxStreams)
            return nullptr;
    return std::make_unique<Declaration>(link_, elements);
}

namespace {
// Compressed formats need the S3TC extension found at creation; the others pass whenever the
// format code is known and there is at least one level.
bool validTexture(Format format, int levels, bool s3tc) {
    if (static_cast<uint32_t>(format) > 7 || levels < 1)
        return false;
    return !isCompressed(format) || s3tc;
}
// Counts the levels down to size 1, halving and rounding down: 256 gives 9, and 640 gives 10 (640,
// 320, 160, 80, 40, 20, 10, 5, 2, 1).
int maxLevels(int size) {
    int n = 1;
    while (size > 1) {
        size >>= 1;
        ++n;
    }
    return n;
}
} // namespace

std::unique_ptr<GpuTexture2D> Device::createTexture(int width, int height, int levels,
                                                    TextureUsage usage, Format format) {
    // The longer side sets the level limit, since the shorter one stays at 1 while the other goes
    // on halving: 256 x 4 may have 9 levels.
    if (width < 1 || height < 1 || !validTexture(format, levels, s3tc) ||
        levels > maxLevels(std::max(width, height)) ||
        (usage == TextureUsage::RenderTarget && isCompressed(format)))
        return nullptr;
    return std::make_unique<Texture2D>(link_, width, height, levels, usage, format);
}

std::unique_ptr<GpuTextureCube> Device::createCubeTexture(int edgeLength, int levels,
                                                          TextureUsage usage, Format format) {
    if (edgeLength < 1 || !validTexture(format, levels, s3tc) || levels > maxLevels(edgeLength) ||
        (usage == TextureUsage::RenderTarget && isCompressed(format)))
        return nullptr;
    return std::make_unique<TextureCube>(link_, edgeLength, levels, usage, format);
}

std::unique_ptr<GpuTexture3D> Device::createVolumeTexture(int width, int height, int depth,
                                                          int levels, TextureUsage usage,
                                                          Format format) {
    // Volume textures cannot be render targets here, in contrast to 2D and cube textures.
    if (width < 1 || height < 1 || depth < 1 || !validTexture(format, levels, s3tc) ||
        levels > maxLevels(std::max({width, height, depth})) || usage == TextureUsage::RenderTarget)
        return nullptr;
    return std::make_unique<Texture3D>(link_, width, height, depth, levels, usage, format);
}

// Compiles one stage and returns null on failure, with the GL shader deleted. Both given code and
// generated code come through here; fixedFunction decides whether a failure goes on the error
// list, and later whether prepareDraw uploads fixed-function uniforms.
std::unique_ptr<Shader> Device::compile(const ShaderCode& code, GLenum stage, bool fixedFunction) {
    GLuint id = glCreateShader(stage);
    const char* text = code.glsl.c_str();
    glShaderSource(id, 1, &text, nullptr);
    glCompileShader(id);
    GLint ok = 0;
    glGetShaderiv(id, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        // Longer logs are cut to fit, as the call is told the buffer size.
        char log[2048] = {};
        glGetShaderInfoLog(id, sizeof log, nullptr, log);
        glDeleteShader(id);
        // Generated programs must compile; bad compiled code is the caller's input.
        if (fixedFunction)
            addError(std::string("fixed-function program: ") + log);
        check("compile");
        return nullptr;
    }
    auto shader = std::make_unique<Shader>(link_, id, code);
    shader->fixedFunction = fixedFunction;
    check("compile");
    return shader;
}

std::unique_ptr<GpuShader> Device::createVertexShader(const ShaderCode& code) {
    if (code.stage != ShaderStage::Vertex)
        return nullptr;
    return compile(code, GL_VERTEX_SHADER, false);
}

std::unique_ptr<GpuShader> Device::createPixelShader(const ShaderCode& code) {
    if (code.stage != ShaderStage::Pixel)
        return nullptr;
    return compile(code, GL_FRAGMENT_SHADER, false);
}

// --- state ---------------------------------------------------------------------------------

void Device::setVertexShader(GpuShader* shader) {
    // An object of another device or of the wrong stage is treated as null, and null selects the
    // generated fixed-function stage.
    auto* s = dynamic_cast<Shader*>(shader);
    if (s && (s->link != link_ || s->source.stage != ShaderStage::Vertex))
        s = nullptr;
    if (s == vertexShader)
        return;
    vertexShader = s;
    // Clearing program alone makes the next draw look up the pair. fixedDirty is set too because
    // the key of a generated pixel stage takes the vertex shader into account.
    program = nullptr;
    fixedDirty = true;
}

void Device::setPixelShader(GpuShader* shader) {
    auto* s = dynamic_cast<Shader*>(shader);
    if (s && (s->link != link_ || s->source.stage != ShaderStage::Pixel))
        s = nullptr;
    if (s == pixelShader)
        return;
    pixelShader = s;
    // The mirror case of setVertexShader: the fixed vertex key is built with the pixel shader as
    // an input, so a change here can alter the generated vertex stage.
    program = nullptr;
    fixedDirty = true;
}

void Device::setTransform(TransformType type, const float matrix[16]) {
    fixed.setTransform(type, matrix);
}

// Records a state and marks only the work it causes. Setting the value already held costs nothing,
// and an unknown state or value is dropped without an error.
void Device::setRenderState(RenderState state, uint32_t value) {
    uint32_t index = static_cast<uint32_t>(state);
    if (index >= RenderStateCount || states[index] == value)
        return;
    // A value outside the state's enumeration is ignored, as the original platform did.
    if (uint32_t count = renderStateValueCount(state); count != 0 && value >= count)
        return;
    states[index] = value;
    // The cases differ in what has to follow: new uniform values, a new choice of generated
    // program, or GL state. A state that enters a fixed-function key belongs in the group that
    // sets fixedDirty, or draws would keep using the old program.
    switch (state) {
    case RenderState::FogColor:
    case RenderState::FogStart:
    case RenderState::FogEnd:
    case RenderState::FogDensity:
        fixed.changed(FixedFunctionState::Fog);
        break;
    case RenderState::Ambient:
        fixed.changed(FixedFunctionState::Lights);
        break;
    case RenderState::AlphaTestEnable:
    case RenderState::AlphaRef:
    case RenderState::AlphaFunc:
        break; // uniforms, compared per program at draw
    case RenderState::ShadeMode:
    case RenderState::FogEnable:
    case RenderState::SpecularEnable:
    case RenderState::FogTableMode:
    case RenderState::RangeFogEnable:
    case RenderState::Lighting:
    case RenderState::FogVertexMode:
    case RenderState::ColorVertex:
    case RenderState::LocalViewer:
    case RenderState::NormalizeNormals:
    case RenderState::DiffuseMaterialSource:
    case RenderState::SpecularMaterialSource:
    case RenderState::AmbientMaterialSource:
    case RenderState::EmissiveMaterialSource:
        fixedDirty = true;
        statesDirty = true;
        break;
    default:
        statesDirty = true;
        break;
    }
}

uint32_t Device::renderState(RenderState state) const {
    uint32_t index = static_cast<uint32_t>(state);
    return index < RenderStateCount ? states[index] : 0;
}

void Device::setSamplerState(int sampler, SamplerState state, uint32_t value) {
    // Eight sampler states exist per unit, numbered 0 to 7. The cast turns a negative code into a
    // large one, so the same test refuses it.
    uint32_t s = static_cast<uint32_t>(state);
    if (sampler < 0 || sampler >= MaxSamplers || s > 7)
        return;
    SamplerShadow& sm = samplers[sampler];
    if (sm.values[s] == value)
        return;
    sm.values[s] = value;
    // The flag on the sampler says which unit changed; the one on the device tells prepareDraw
    // that there is anything to look at.
    sm.dirty = true;
    samplersDirty = true;
}

void Device::setTextureStageState(int stage, StageState state, uint32_t value) {
    uint32_t s = static_cast<uint32_t>(state);
    if (stage < 0 || stage >= MaxStages || s > 10)
        return;
    if (stages[stage][s] == value)
        return;
    // Stage states go into the fixed-function keys, so a change sends currentProgram back to build
    // them again. If the resulting keys match earlier ones, the stored programs are reused.
    stages[stage][s] = value;
    fixedDirty = true;
}

void Device::setTexture(int sampler, GpuTexture* texture) {
    if (sampler < 0 || sampler >= MaxSamplers)
        return;
    // Something that is not one of this backend's textures unbinds the unit instead of failing.
    if (texture && !dynamic_cast<TextureObject*>(texture))
        texture = nullptr;
    if (texture) {
        // Textures of another (destroyed) device cannot be bound here.
        std::shared_ptr<Link> owner;
        if (auto* t = dynamic_cast<Texture2D*>(texture))
            owner = t->link;
        else if (auto* c = dynamic_cast<TextureCube*>(texture))
            owner = c->link;
        else if (auto* v = dynamic_cast<Texture3D*>(texture))
            owner = v->link;
        if (owner != link_)
            texture = nullptr;
    }
    if (textures[sampler] == texture)
        return;
    GpuTexture* old = textures[sampler];
    textures[sampler] = texture;
    texturesDirty |= 1u << sampler;
    // A generated pixel program declares its samplers by texture kind. Replacing one 2D texture
    // with another keeps the program; going from 2D to cube, or to or from no texture, needs a new
    // choice. Units from MaxStages up play no part in the fixed-function stages.
    if (sampler < MaxStages && (!old || !texture || old->kind() != texture->kind()))
        fixedDirty = true;
}

void Device::setMaterial(const MaterialDesc& m) {
    fixed.setMaterial(m);
}

void Device::setLight(int index, const LightDesc& light) {
    if (fixed.setLight(index, light))
        fixedDirty = true;
}

void Device::lightEnable(int index, bool enable) {
    if (fixed.lightEnable(index, enable))
        fixedDirty = true;
}

void Device::setScissorRect(const Rect& rect) {
    scissorRect = rect;
    statesDirty = true;
}

bool Device::setStreamSource(int stream, GpuVertexBuffer* buffer, uint32_t offset,
                             uint32_t stride) {
    if (stream < 0 || stream >= MaxStreams)
        return false;
    // A null buffer is valid and empties the stream, while a buffer of another kind or device
    // returns false and changes nothing. The cast gives null in both cases, which is why buffer
    // itself is tested too.
    auto* b = dynamic_cast<VertexBuffer*>(buffer);
    if (buffer && (!b || b->link != link_))
        return false;
    Stream& s = streams[stream];
    if (s.buffer == b && s.offset == offset && s.stride == stride)
        return true;
    s = Stream{b, offset, stride};
    inputsDirty = true;
    return true;
}

bool Device::setIndices(GpuIndexBuffer* buffer) {
    auto* b = dynamic_cast<IndexBuffer*>(buffer);
    if (buffer && (!b || b->link != link_))
        return false;
    // No dirty flag is needed, as drawIndexedPrimitive binds the element buffer for each draw.
    indices = b;
    return true;
}

bool Device::setVertexDeclaration(VertexDeclaration* d) {
    auto* decl = dynamic_cast<Declaration*>(d);
    if (d && (!decl || decl->link != link_))
        return false;
    if (decl == declaration)
        return true;
    // The layout affects both the attribute pointers and the generated vertex program, hence the
    // two flags.
    declaration = decl;
    inputsDirty = true;
    fixedDirty = true;
    return true;
}

// --- drawing -------------------------------------------------------------------------------

void Device::applyTextures() {
    // Visits only the units whose bit is set, lowest first: for binary 1010 it takes unit 1, the
    // next line leaves 1000, and unit 3 follows. The loop condition also guards __builtin_ctz,
    // which is undefined for 0.
    while (texturesDirty) {
        int unit = __builtin_ctz(texturesDirty);
        texturesDirty &= texturesDirty - 1;
        GpuTexture* texture = textures[unit];
        int slot = -1;
        GLuint id = 0;
        if (texture) {
            auto* object = dynamic_cast<TextureObject*>(texture);
            id = object->id;
            slot = texture->kind() == TextureKind::Texture2D ? 0
                   : texture->kind() == TextureKind::Cube    ? 1
                                                             : 2;
        }
        static const GLenum targets[3] = {GL_TEXTURE_2D, GL_TEXTURE_CUBE_MAP, GL_TEXTURE_3D};
        // Each unit has a separate binding per target. Those not in use are set to 0, so a texture
        // of another kind does not stay bound there.
        for (int s = 0; s < 3; ++s)
            cache.bindTexture(unit, s, targets[s], s == slot ? id : 0);
        // Whether the texture has more than one level is part of the sampler's settings, so moving
        // between the two cases marks the sampler even if the caller changed no sampler state.
        const bool singleLevel = texture && texture->levelCount() == 1;
        if (samplers[unit].singleLevel != singleLevel) {
            samplers[unit].singleLevel = singleLevel;
            samplers[unit].dirty = true;
            samplersDirty = true;
        }
    }
    if (!samplersDirty)
        return;
    // Checked after the texture loop because that loop may have set the flag.
    samplersDirty = false;
    for (SamplerShadow& sm : samplers)
        applySampler(sm, cache, maxAnisotropy);
}

// Finds or generates the vertex program for the current state. The key text is the map name, so
// states that lead to the same key share one shader; a failed compile is not stored.
Shader* Device::fixedVertexShader() {
    FixedVertexKey key = fixed.vertexKey(states, declaration, stages, pixelShader);
    std::string text = key.text();
    auto it = fixedShaders.find(text);
    if (it == fixedShaders.end()) {
        ShaderCode code{ShaderStage::Vertex, fixedVertexGlsl(key), {}};
        auto shader = compile(code, GL_VERTEX_SHADER, true);
        if (!shader)
            return nullptr;
        ++counters.fixedFunctionShaders;
        it = fixedShaders.emplace(text, std::move(shader)).first;
    }
    return it->second.get();
}

// Works as fixedVertexShader does and shares its map; the p at the start of the text keeps the two
// kinds from colliding.
Shader* Device::fixedPixelShader() {
    FixedPixelKey key = fixedPixelKey(states, stages, textures, vertexShader);
    std::string text = key.text();
    auto it = fixedShaders.find(text);
    if (it == fixedShaders.end()) {
        ShaderCode code{ShaderStage::Pixel, fixedPixelGlsl(key), {}};
        auto shader = compile(code, GL_FRAGMENT_SHADER, true);
        if (!shader)
            return nullptr;
        ++counters.fixedFunctionShaders;
        it = fixedShaders.emplace(text, std::move(shader)).first;
    }
    return it->second.get();
}

// Returns the program for the bound shaders, filling an empty stage with a generated one. Null
// means that a generated stage did not compile.
Program* Device::currentProgram() {
    if (program && !fixedDirty)
        return program;
    Shader* vs = vertexShader;
    Shader* ps = pixelShader;
    if (!vs || !ps) {
        if (!vs)
            vs = fixedVertexShader();
        if (!ps)
            ps = fixedPixelShader();
    }
    fixedDirty = false;
    if (!vs || !ps) {
        program = nullptr;
        return nullptr;
    }
    // A state change often leads back to the same generated shaders, in which case neither a
    // lookup nor new vertex inputs are needed.
    if (program && program->vertex == vs && program->pixel == ps)
        return program;
    auto it = programs.find({vs, ps});
    Program* p = it != programs.end() ? it->second.get() : link(vs, ps);
    // Another program may use other attributes or locations, so the vertex inputs have to be
    // matched again.
    if (p != program)
        inputsDirty = true;
    program = p;
    return p;
}

Program* Device::link(Shader* vs, Shader* ps) {
    std::string log;
    std::unique_ptr<Program> p = linkProgram(vs, ps, cache, log);
    ++counters.programLinks;
    // A pair that fails to link is stored as well, so it is linked and reported once; later draws
    // find it and stop at the valid test in prepareDraw.
    if (!p->valid)
        addError("link: " + log);
    check("link");
    Program* raw = p.get();
    programs[{vs, ps}] = std::move(p);
    return raw;
}

// Sends the values both compiled and generated programs expect. Clip space is 2 units wide, so on
// a 640 pixel target one pixel is 2/640 and the x offset of 1/640 is half of that. On 480 rows the
// y offset comes to 63/128 of a pixel. Without a target size the offset is 0.
void Device::uploadProgramConstants(Program& p) {
    // Half a pixel right and down. Down stops 1/128 pixel short: our framebuffers run top to
    // bottom, so OpenGL's tie rule for pixel centres on an edge favours the picture's bottom
    // edge, and the original API's favours the top one.
    float offset[2] = {targetWidth ? 1.0f / static_cast<float>(targetWidth) : 0.0f,
                       targetHeight ? -(63.0f / 64.0f) / static_cast<float>(targetHeight) : 0.0f};
    uint32_t func = states[static_cast<size_t>(RenderState::AlphaFunc)];
    // The uniform counts comparisons from 1. A disabled test, or a function outside the
    // enumeration, sends 8.
    int alphaFunc =
        states[static_cast<size_t>(RenderState::AlphaTestEnable)] && func <= CompareAlways
            ? static_cast<int>(func) + 1
            : 8;
    // The reference stays on the 0..255 scale; bits above the low byte are dropped.
    float alphaRef = static_cast<float>(states[static_cast<size_t>(RenderState::AlphaRef)] & 0xFF);
    uploadConstants(p, offset, alphaFunc, alphaRef);
}

// Connects each attribute of the program to the declaration element with the same usage and index,
// taking the first match. GL keeps attribute pointers per location and not per program, so the
// cached state outlives a program switch and only differences are sent.
void Device::bindVertexInputs(Program& p) {
    inputsDirty = false;
    for (const Program::Attribute& a : p.attributes) {
        AttributeState& state = attributes[a.location];
        const VertexElementDesc* element = nullptr;
        if (declaration)
            for (const VertexElementDesc& e : declaration->list)
                if (e.usage == a.usage && e.usageIndex == a.index) {
                    element = &e;
                    break;
                }
        const Stream* stream = element ? &streams[element->stream] : nullptr;
        GLuint location = static_cast<GLuint>(a.location);
        if (stream && stream->buffer) {
            // The start of the stream and the place within the vertex add up: stream offset 64 and
            // element offset 12 give byte 76.
            uintptr_t offset = stream->offset + element->offset;
            if (state.buffer != stream->buffer->id || state.offset != offset ||
                state.stride != stream->stride || state.type != element->type) {
                // glVertexAttribPointer records the buffer bound at the time of the call, so this
                // binding has to come first. The offset is passed as a pointer because GL reads it
                // relative to that buffer.
                cache.bindArrayBuffer(stream->buffer->id);
                GLVertexFormat f = vertexFormat(element->type);
                glVertexAttribPointer(location, f.size, f.type, f.normalized,
                                      static_cast<GLsizei>(stream->stride),
                                      reinterpret_cast<const void*>(offset));
                state.buffer = stream->buffer->id;
                state.offset = offset;
                state.stride = stream->stride;
                state.type = element->type;
                ++counters.stateChanges;
            }
            if (!state.enabled) {
                glEnableVertexAttribArray(location);
                state.enabled = true;
            }
        } else {
            // An input with no stream reads (0, 0, 0, 1).
            if (state.enabled) {
                glDisableVertexAttribArray(location);
                state.enabled = false;
            }
            if (!state.constantSet) {
                glVertexAttrib4f(location, 0, 0, 0, 1);
                state.constantSet = true;
            }
        }
    }
}

// Brings GL in line with the recorded state before a draw, or returns false if there is no target
// or no usable program. The program is chosen before the vertex inputs because choosing it can set
// inputsDirty and because its attribute list decides what gets bound.
bool Device::prepareDraw() {
    if (!target)
        return false;
    // Locks, read-backs and copies leave other framebuffers bound.
    GLuint fbo = target->framebuffer();
    bindFramebuffers(fbo, fbo);
    if (statesDirty) {
        applyRenderStates(states, scissorRect,
                          params.depthStencil == DepthStencilFormat::D16 ? 16 : 24, cache);
        statesDirty = false;
    }
    Program* p = currentProgram();
    if (!p || !p->valid)
        return false;
    cache.useProgram(p->id);
    uploadProgramConstants(*p);
    // One generated stage is enough to need the fixed-function uniforms, as the other may be a
    // compiled shader.
    if (p->vertex->fixedFunction || p->pixel->fixedFunction)
        fixed.upload(p->fixed, states);
    if (inputsDirty)
        bindVertexInputs(*p);
    if (texturesDirty || samplersDirty)
        applyTextures();
    return true;
}

bool Device::drawPrimitive(PrimitiveType type, uint32_t startVertex, uint32_t primitiveCount) {
    if (static_cast<uint32_t>(type) > 5)
        return false;
    // Drawing nothing counts as success and touches no GL state, even when a program could not
    // have been built.
    if (primitiveCount == 0)
        return true;
    if (!prepareDraw())
        return false;
    GLenum mode;
    uint32_t count = primitiveVertices(type, primitiveCount, mode);
    glDrawArrays(mode, static_cast<GLint>(startVertex), static_cast<GLsizei>(count));
    ++counters.draws;
    check("drawPrimitive");
    return true;
}

// The two unnamed counts describe the vertex range used, which the GL calls below do not take.
bool Device::drawIndexedPrimitive(PrimitiveType type, int32_t baseVertex, uint32_t, uint32_t,
                                  uint32_t startIndex, uint32_t primitiveCount) {
    if (static_cast<uint32_t>(type) > 5 || !indices)
        return false;
    if (primitiveCount == 0)
        return true;
    GLenum mode;
    uint64_t count = primitiveVertices(type, primitiveCount, mode);
    // Indices are 32 bits wide, hence the factor 4. With 1200 bytes, 300 indices, a draw of 4 list
    // triangles from index 290 needs (290 + 12) * 4 = 1208 bytes and is refused.
    if ((static_cast<uint64_t>(startIndex) + count) * 4 > indices->shadow.size())
        return false; // reads past the index buffer
    if (!prepareDraw())
        return false;
    bindElementBuffer(indices->id);
    // With an element buffer bound, GL takes this pointer as a byte offset into it, so startIndex
    // 6 becomes 24.
    const void* first = reinterpret_cast<const void*>(static_cast<uintptr_t>(startIndex) * 4);
    // baseVertex is added to each index by GL after fetching, so with base 100 index 2 reads
    // vertex 102 and the index buffer itself stays unchanged.
    if (baseVertex == 0)
        glDrawElements(mode, static_cast<GLsizei>(count), GL_UNSIGNED_INT, first);
    else
        glDrawElementsBaseVertex(mode, static_cast<GLsizei>(count), GL_UNSIGNED_INT, first,
                                 baseVertex);
    ++counters.draws;
    check("drawIndexedPrimitive");
    return true;
}

} // namespace KAZ::platform::gl
