#include "platform/gpu/GLDevice.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <regex>

#include "platform/window/SdlWindowSystem.h"

// Render states that OpenGL core cannot express, and what happens instead:
// - Clipping (28): primitives are always clipped to the view volume.
// - VertexBlend (39), IndexedVertexBlendEnable (49): no vertex blending; vertices use the world
//   matrix only.
// - ClipPlaneEnable (40): no user clip planes.
// - PointSpriteEnable (43), PointScaleEnable (44), PointScaleA/B/C (45-47): points are square,
//   unscaled and untextured by sprite coordinates; PointSize/Min/Max (41, 42, 48) give the
//   fixed size.
// - ColorWriteEnable1-3 (58-60): one render target only; the masks are stored.
// - ShadeMode flat (2) applies to the fixed-function programs (first vertex's colours);
//   compiled programs interpolate as they declare.
// - Fog (12, 14-19, 31) applies to fixed-function pixel processing only: compiled programs do
//   their own fog.
// - AlphaTestEnable/AlphaRef/AlphaFunc (4, 9, 10) are emulated in every pixel program.
// - Specular, lighting, ambient, material sources, local viewer, normalisation (13, 29, 30,
//   32-38) drive the generated fixed-function programs.
// - DepthBias (62) becomes a polygon offset of bias * 2^depth bits units; values outside an
//   enumeration leave the state as it was.

namespace KAZ::platform::gl {

namespace {

uint32_t bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}
float asFloat(uint32_t u) {
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

void unpack(uint32_t argb, float out[4]) {
    out[0] = ((argb >> 16) & 0xFF) / 255.0f;
    out[1] = ((argb >> 8) & 0xFF) / 255.0f;
    out[2] = (argb & 0xFF) / 255.0f;
    out[3] = ((argb >> 24) & 0xFF) / 255.0f;
}

// Row-major products for row vectors: out = a * b.
void multiply(const float a[16], const float b[16], float out[16]) {
    float r[16];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            float sum = 0;
            for (int k = 0; k < 4; ++k)
                sum += a[i * 4 + k] * b[k * 4 + j];
            r[i * 4 + j] = sum;
        }
    std::memcpy(out, r, sizeof r);
}

void identity(float m[16]) {
    for (int i = 0; i < 16; ++i)
        m[i] = i % 5 == 0 ? 1.0f : 0.0f;
}

// Normals of row vectors transform by the inverse transpose of the upper 3x3.
void normalMatrixOf(const float m[16], float out[9]) {
    float a = m[0], b = m[1], c = m[2], d = m[4], e = m[5], f = m[6], g = m[8], h = m[9], i = m[10];
    float A = e * i - f * h, B = -(d * i - f * g), C = d * h - e * g;
    float D = -(b * i - c * h), E = a * i - c * g, F = -(a * h - b * g);
    float G = b * f - c * e, H = -(a * f - c * d), I = a * e - b * d;
    float det = a * A + b * B + c * C;
    if (std::fabs(det) < 1e-20f) {
        out[0] = a, out[1] = b, out[2] = c, out[3] = d, out[4] = e, out[5] = f, out[6] = g,
        out[7] = h, out[8] = i;
        return;
    }
    float k = 1.0f / det;
    // inverse = adjugate / det (adjugate = cofactor transposed); we want its transpose, which
    // is the cofactor matrix itself.
    float cof[9] = {A, B, C, D, E, F, G, H, I};
    for (int n = 0; n < 9; ++n)
        out[n] = cof[n] * k;
}

// GL_ZERO is 0, so invalid values need another marker.
constexpr GLenum Invalid = 0xFFFFFFFF;

GLenum compareFunc(uint32_t value) {
    static const GLenum table[] = {GL_NEVER,   GL_LESS,     GL_EQUAL,  GL_LEQUAL,
                                   GL_GREATER, GL_NOTEQUAL, GL_GEQUAL, GL_ALWAYS};
    return value < 8 ? table[value] : 0;
}

GLenum blendFactor(uint32_t value) {
    static const GLenum table[] = {GL_ZERO,
                                   GL_ONE,
                                   GL_SRC_COLOR,
                                   GL_ONE_MINUS_SRC_COLOR,
                                   GL_SRC_ALPHA,
                                   GL_ONE_MINUS_SRC_ALPHA,
                                   GL_DST_ALPHA,
                                   GL_ONE_MINUS_DST_ALPHA,
                                   GL_DST_COLOR,
                                   GL_ONE_MINUS_DST_COLOR,
                                   GL_SRC_ALPHA_SATURATE,
                                   GL_SRC_ALPHA,
                                   GL_ONE_MINUS_SRC_ALPHA,
                                   GL_CONSTANT_COLOR,
                                   GL_ONE_MINUS_CONSTANT_COLOR};
    return value < 15 ? table[value] : Invalid;
}

GLenum blendEquation(uint32_t value) {
    static const GLenum table[] = {GL_FUNC_ADD, GL_FUNC_SUBTRACT, GL_FUNC_REVERSE_SUBTRACT, GL_MIN,
                                   GL_MAX};
    return value < 5 ? table[value] : 0;
}

GLenum stencilOp(uint32_t value) {
    static const GLenum table[] = {GL_KEEP, GL_ZERO,   GL_REPLACE,   GL_INCR,
                                   GL_DECR, GL_INVERT, GL_INCR_WRAP, GL_DECR_WRAP};
    return value < 8 ? table[value] : Invalid;
}

GLint addressMode(uint32_t value) {
    static const GLint table[] = {GL_REPEAT, GL_MIRRORED_REPEAT, GL_CLAMP_TO_EDGE,
                                  GL_CLAMP_TO_BORDER, GL_MIRROR_CLAMP_TO_EDGE};
    return value < 5 ? table[value] : -1;
}

struct GLVertexFormat {
    GLint size;
    GLenum type;
    GLboolean normalized;
};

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

// Attribute locations fixed per semantic, so the attribute shadow stays valid across programs.
int fixedLocation(DeclUsage usage, int index) {
    switch (usage) {
    case DeclUsage::Position:
        return index == 0 ? 0 : -1;
    case DeclUsage::Normal:
        return index == 0 ? 1 : -1;
    case DeclUsage::Color:
        return index < 2 ? 2 + index : -1;
    case DeclUsage::TexCoord:
        return index < 8 ? 4 + index : -1;
    case DeclUsage::Tangent:
        return index == 0 ? 12 : -1;
    case DeclUsage::Binormal:
        return index == 0 ? 13 : -1;
    case DeclUsage::BlendWeight:
        return index == 0 ? 14 : -1;
    case DeclUsage::BlendIndices:
        return index == 0 ? 15 : -1;
    default:
        return -1;
    }
}

bool parseAttribute(const std::string& name, DeclUsage& usage, int& index) {
    if (name.rfind("in_", 0) != 0)
        return false;
    size_t digits = name.find_first_of("0123456789", 3);
    if (digits == std::string::npos)
        return false;
    std::string semantic = name.substr(3, digits - 3);
    for (int u = 0; u <= 13; ++u)
        if (semantic == usageName(static_cast<DeclUsage>(u))) {
            usage = static_cast<DeclUsage>(u);
            index = std::atoi(name.c_str() + digits);
            return true;
        }
    return false;
}

#ifndef NDEBUG
void GLAPIENTRY debugMessage(GLenum source, GLenum type, GLuint, GLenum severity, GLsizei,
                             const GLchar* message, const void* user) {
    // Compile failures of given code are reported by createVertexShader/createPixelShader.
    if (source == GL_DEBUG_SOURCE_SHADER_COMPILER)
        return;
    if (type == GL_DEBUG_TYPE_ERROR || severity == GL_DEBUG_SEVERITY_HIGH)
        static_cast<Device*>(const_cast<void*>(user))
            ->addError(std::string("GL debug: ") + message);
}
#endif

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
    link_->device = this;
    s3tc = epoxy_has_gl_extension("GL_EXT_texture_compression_s3tc");
#ifndef NDEBUG
    if (epoxy_gl_version() >= 43 || epoxy_has_gl_extension("GL_KHR_debug")) {
        GLint flags = 0;
        glGetIntegerv(GL_CONTEXT_FLAGS, &flags);
        if (flags & GL_CONTEXT_FLAG_DEBUG_BIT) {
            glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
            glDebugMessageCallback(debugMessage, this);
            debugOutput = true;
        }
    }
#endif
    // The original API's clip space: depth 0..1, and row 0 of every framebuffer is the top of
    // the picture (which also makes clockwise on screen the front face below).
    glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
    glFrontFace(GL_CW);
    glGenVertexArrays(1, &vertexArray);
    glBindVertexArray(vertexArray);
    for (int i = 0; i < MaxSamplers; ++i) {
        glGenSamplers(1, &samplers[i].id);
        glBindSampler(static_cast<GLuint>(i), samplers[i].id);
    }
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    SDL_GL_SetSwapInterval(params.vsync ? 1 : 0);
    createBackBuffer();
    reset(params);
    check("createDevice");
}

Device::~Device() {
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
    link_->device = nullptr;
    SDL_GL_DeleteContext(static_cast<SDL_GLContext>(context));
}

void Device::createBackBuffer() {
    FormatInfo info =
        formatInfo(params.backBufferFormat == Format::R5G6B5 ? Format::R5G6B5 : Format::X8R8G8B8);
    glGenTextures(1, &backTexture);
    bindTextureForUpload(GL_TEXTURE_2D, backTexture);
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
    for (auto& unit : cache.textures)
        for (GLuint& t : unit)
            if (t == backTexture)
                t = 0;
    backTexture = 0;
    if (depthRenderbuffer)
        glDeleteRenderbuffers(1, &depthRenderbuffer);
    depthRenderbuffer = 0;
}

bool Device::reset(const PresentParameters& parameters) {
    if (parameters.window != params.window || parameters.backBufferWidth < 0 ||
        parameters.backBufferHeight < 0)
        return false;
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
    std::memset(states, 0, sizeof states);
    auto set = [&](RenderState s, uint32_t v) { states[static_cast<size_t>(s)] = v; };
    set(RenderState::ZEnable, params.depthStencil != DepthStencilFormat::None ? 1 : 0);
    set(RenderState::FillMode, FillSolid);
    set(RenderState::ShadeMode, 1);
    set(RenderState::ZWriteEnable, 1);
    set(RenderState::SrcBlend, BlendOne);
    set(RenderState::DestBlend, BlendZero);
    set(RenderState::CullMode, CullCounterClockwise);
    set(RenderState::ZFunc, CompareLessEqual);
    set(RenderState::AlphaFunc, CompareAlways);
    set(RenderState::FogEnd, bits(1.0f));
    set(RenderState::FogDensity, bits(1.0f));
    set(RenderState::StencilFunc, CompareAlways);
    set(RenderState::StencilMask, 0xFFFFFFFF);
    set(RenderState::StencilWriteMask, 0xFFFFFFFF);
    set(RenderState::Clipping, 1);
    set(RenderState::Lighting, 1);
    set(RenderState::ColorVertex, 1);
    set(RenderState::LocalViewer, 1);
    set(RenderState::DiffuseMaterialSource, SourceColor1);
    set(RenderState::SpecularMaterialSource, SourceColor2);
    set(RenderState::PointSize, bits(1.0f));
    set(RenderState::PointSizeMin, bits(1.0f));
    set(RenderState::PointSizeMax, bits(64.0f));
    set(RenderState::PointScaleA, bits(1.0f));
    set(RenderState::ColorWriteEnable, 0xF);
    set(RenderState::CcwStencilFunc, CompareAlways);
    set(RenderState::ColorWriteEnable1, 0xF);
    set(RenderState::ColorWriteEnable2, 0xF);
    set(RenderState::ColorWriteEnable3, 0xF);
    set(RenderState::BlendFactor, 0xFFFFFFFF);
    set(RenderState::SrcBlendAlpha, BlendOne);
    set(RenderState::DestBlendAlpha, BlendZero);
    for (int s = 0; s < MaxStages; ++s) {
        StageShadow& st = stages[s];
        std::memset(st.values, 0, sizeof st.values);
        st.values[static_cast<int>(StageState::ColorOp)] = s == 0 ? OpModulate : OpDisable;
        st.values[static_cast<int>(StageState::AlphaOp)] = s == 0 ? OpSelectArg1 : OpDisable;
        st.values[static_cast<int>(StageState::ColorArg1)] = ArgTexture;
        st.values[static_cast<int>(StageState::ColorArg2)] = ArgCurrent;
        st.values[static_cast<int>(StageState::AlphaArg1)] = ArgTexture;
        st.values[static_cast<int>(StageState::AlphaArg2)] = ArgCurrent;
        st.values[static_cast<int>(StageState::ResultArg)] = ArgCurrent;
        st.values[static_cast<int>(StageState::TexCoordIndex)] = static_cast<uint32_t>(s);
        identity(texMatrices[s]);
    }
    for (int i = 0; i < MaxSamplers; ++i) {
        SamplerShadow& sm = samplers[i];
        uint32_t defaults[8] = {AddressWrap, AddressWrap, AddressWrap, FilterPoint,
                                FilterPoint, FilterNone,  1,           0};
        std::memcpy(sm.values, defaults, sizeof defaults);
        sm.dirty = true;
        textures[i] = nullptr;
    }
    samplersDirty = true;
    texturesDirty = 0xFFFF;
    identity(world);
    identity(view);
    identity(projection);
    material = MaterialDesc{};
    lights.clear();
    lightEnabled.clear();
    for (uint64_t& s : stamps)
        ++s;
    for (auto& st : streams)
        st = Stream{};
    indices = nullptr;
    declaration = nullptr;
    vertexShader = pixelShader = nullptr;
    program = nullptr;
    inputsDirty = true;
    fixedDirty = true;
    statesDirty = true;
    cache.viewport[0] = -1;
    setRenderTarget(back.get());
    check("reset");
    return true;
}

// --- small GL helpers ----------------------------------------------------------------------

void Device::bindArrayBuffer(GLuint id) {
    if (cache.arrayBuffer != id) {
        glBindBuffer(GL_ARRAY_BUFFER, id);
        cache.arrayBuffer = id;
    }
}

void Device::bindElementBuffer(GLuint id) {
    if (cache.elementBuffer != id) {
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, id);
        cache.elementBuffer = id;
    }
}

void Device::setActiveUnit(int unit) {
    GLenum u = static_cast<GLenum>(GL_TEXTURE0 + unit);
    if (cache.activeUnit != u) {
        glActiveTexture(u);
        cache.activeUnit = u;
    }
}

void Device::bindTexture(int unit, int slot, GLenum target, GLuint id) {
    if (cache.textures[unit][slot] == id)
        return;
    setActiveUnit(unit);
    glBindTexture(target, id);
    cache.textures[unit][slot] = id;
    ++counters.stateChanges;
}

void Device::bindTextureForUpload(GLenum target, GLuint id) {
    // Uploads use the last unit, which drawing never samples from the fixed-function path.
    int slot = target == GL_TEXTURE_CUBE_MAP ? 1 : target == GL_TEXTURE_3D ? 2 : 0;
    setActiveUnit(MaxSamplers - 1);
    bindTexture(MaxSamplers - 1, slot, target, id);
    texturesDirty |= 1u << (MaxSamplers - 1);
}

void Device::bindFramebuffers(GLuint draw, GLuint read) {
    if (draw == read && (cache.drawFramebuffer != draw || cache.readFramebuffer != read)) {
        glBindFramebuffer(GL_FRAMEBUFFER, draw);
    } else {
        if (cache.drawFramebuffer != draw)
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, draw);
        if (cache.readFramebuffer != read)
            glBindFramebuffer(GL_READ_FRAMEBUFFER, read);
    }
    cache.drawFramebuffer = draw;
    cache.readFramebuffer = read;
}

void Device::useProgram(GLuint id) {
    if (cache.program != id) {
        glUseProgram(id);
        cache.program = id;
        ++counters.stateChanges;
    }
}

void Device::enable(Cap cap, bool on) {
    static const GLenum caps[] = {GL_DEPTH_TEST,          GL_BLEND,
                                  GL_CULL_FACE,           GL_STENCIL_TEST,
                                  GL_SCISSOR_TEST,        GL_POLYGON_OFFSET_FILL,
                                  GL_POLYGON_OFFSET_LINE, GL_POLYGON_OFFSET_POINT};
    if (cache.enabled[cap] == static_cast<int>(on))
        return;
    if (on)
        glEnable(caps[cap]);
    else
        glDisable(caps[cap]);
    cache.enabled[cap] = on;
    ++counters.stateChanges;
}

void Device::setViewport(int width, int height) {
    if (cache.viewport[0] == 0 && cache.viewport[1] == 0 && cache.viewport[2] == width &&
        cache.viewport[3] == height)
        return;
    glViewport(0, 0, width, height);
    cache.viewport[0] = cache.viewport[1] = 0;
    cache.viewport[2] = width;
    cache.viewport[3] = height;
}

void Device::addError(const std::string& text) {
    errors.push_back(text);
#ifndef NDEBUG
    std::fprintf(stderr, "kaz gl: %s\n", text.c_str());
#endif
}

void Device::check([[maybe_unused]] const char* operation) {
#ifndef NDEBUG
    for (GLenum e = glGetError(); e != GL_NO_ERROR; e = glGetError()) {
        char text[128];
        std::snprintf(text, sizeof text, "%s: GL error 0x%04x", operation, e);
        addError(text);
    }
#endif
}

std::vector<std::string> Device::takeErrors() {
    check("takeErrors");
    std::vector<std::string> out;
    out.swap(errors);
    return out;
}

// --- forgetting destroyed resources -------------------------------------------------------

void Device::forget(Surface* surface) {
    if (surface->fbo) {
        if (cache.drawFramebuffer == surface->fbo || cache.readFramebuffer == surface->fbo) {
            cache.drawFramebuffer = cache.readFramebuffer = 0xFFFFFFFF;
        }
    }
    if (target == surface && surface != back.get())
        setRenderTarget(back.get());
}

void Device::forget(VertexBuffer* buffer) {
    for (auto& s : streams)
        if (s.buffer == buffer) {
            s = Stream{};
            inputsDirty = true;
        }
    for (auto& a : attributes)
        if (a.buffer == buffer->id) {
            a.buffer = 0; // the pointer is set again before the next use
            a.stride = 0xFFFFFFFF;
        }
    if (cache.arrayBuffer == buffer->id)
        cache.arrayBuffer = 0xFFFFFFFF;
}

void Device::forget(IndexBuffer* buffer) {
    if (indices == buffer)
        indices = nullptr;
    if (cache.arrayBuffer == buffer->id)
        cache.arrayBuffer = 0xFFFFFFFF;
    if (cache.elementBuffer == buffer->id)
        cache.elementBuffer = 0xFFFFFFFF;
}

void Device::forget(Declaration* d) {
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
    for (auto& unit : cache.textures)
        for (GLuint& t : unit)
            if (t == id)
                t = 0xFFFFFFFF;
}

void Device::forget(Shader* shader) {
    if (vertexShader == shader)
        vertexShader = nullptr;
    if (pixelShader == shader)
        pixelShader = nullptr;
    for (auto it = programs.begin(); it != programs.end();) {
        if (it->first.first == shader || it->first.second == shader) {
            if (program == it->second.get())
                program = nullptr;
            if (cache.program == it->second->id)
                cache.program = 0xFFFFFFFF;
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
void Device::endScene() {}

void Device::clear(uint32_t flags, uint32_t color, float depth, uint32_t stencil) {
    if (!target)
        return;
    bindFramebuffers(target->framebuffer(), target->framebuffer());
    // The whole target, whatever the scissor and write masks say.
    enable(CapScissor, false);
    GLbitfield mask = 0;
    if (flags & ClearTarget) {
        float c[4];
        unpack(color, c);
        glClearColor(c[0], c[1], c[2], c[3]);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        cache.colorMask = 0xF;
        mask |= GL_COLOR_BUFFER_BIT;
    }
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
    statesDirty = true;
    check("clear");
}

void Device::present() {
    if (!back)
        return;
    int dw = 0, dh = 0;
    SDL_GL_GetDrawableSize(window, &dw, &dh);
    int bw = back->w, bh = back->h;
    bindFramebuffers(0, back->framebuffer());
    enable(CapScissor, false);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    cache.colorMask = 0xF;
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    if (dw > 0 && dh > 0 && bw > 0 && bh > 0) {
        // Scale to fit with the aspect kept; the window's row 0 is its bottom, so flip.
        double scale = std::min(static_cast<double>(dw) / bw, static_cast<double>(dh) / bh);
        int rw = static_cast<int>(bw * scale), rh = static_cast<int>(bh * scale);
        int x0 = (dw - rw) / 2, y0 = (dh - rh) / 2;
        glBlitFramebuffer(0, 0, bw, bh, x0, y0 + rh, x0 + rw, y0, GL_COLOR_BUFFER_BIT,
                          rw == bw && rh == bh ? GL_NEAREST : GL_LINEAR);
    }
    SDL_GL_SwapWindow(window);
    if (target)
        bindFramebuffers(target->framebuffer(), target->framebuffer());
    statesDirty = true;
    check("present");
}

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
        if (target)
            bindFramebuffers(target->framebuffer(), target->framebuffer());
        return false;
    }
    target = s;
    targetWidth = s->w;
    targetHeight = s->h;
    setViewport(s->w, s->h);
    // Changing the target resets the scissor rectangle to the whole target.
    scissorRect = Rect{0, 0, s->w, s->h};
    statesDirty = true;
    check("setRenderTarget");
    return true;
}

bool Device::stretchRect(GpuSurface* source, GpuSurface* destination, bool linear) {
    auto* src = dynamic_cast<Surface*>(source);
    auto* dst = dynamic_cast<Surface*>(destination);
    if (!src || !dst || src->link != link_ || dst->link != link_ || isCompressed(src->fmt) ||
        isCompressed(dst->fmt) || src == dst)
        return false;
    bindFramebuffers(dst->framebuffer(), src->framebuffer());
    enable(CapScissor, false);
    glBlitFramebuffer(0, 0, src->w, src->h, 0, 0, dst->w, dst->h, GL_COLOR_BUFFER_BIT,
                      linear ? GL_LINEAR : GL_NEAREST);
    if (target)
        bindFramebuffers(target->framebuffer(), target->framebuffer());
    statesDirty = true;
    check("stretchRect");
    return true;
}

std::vector<uint8_t> Device::readPixels(GpuSurface* surface) {
    auto* s = dynamic_cast<Surface*>(surface);
    if (!s || s->link != link_ || isCompressed(s->fmt))
        return {};
    GLuint drawFbo = cache.drawFramebuffer;
    bindFramebuffers(drawFbo, s->framebuffer());
    std::vector<uint8_t> out(static_cast<size_t>(s->w * s->h * 4));
    if (formatInfo(s->fmt).isFloat) {
        std::vector<float> floats(out.size());
        glReadPixels(0, 0, s->w, s->h, GL_RGBA, GL_FLOAT, floats.data());
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = static_cast<uint8_t>(std::lround(std::clamp(floats[i], 0.0f, 1.0f) * 255));
    } else {
        glReadPixels(0, 0, s->w, s->h, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    }
    if (target)
        bindFramebuffers(target->framebuffer(), target->framebuffer());
    check("readPixels");
    return out;
}

// --- resources -----------------------------------------------------------------------------

std::unique_ptr<GpuVertexBuffer> Device::createVertexBuffer(uint32_t bytes, BufferUsage usage) {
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
    for (const VertexElementDesc& e : elements)
        if (static_cast<uint32_t>(e.type) > 6 || static_cast<uint32_t>(e.usage) > 13 ||
            e.stream >= MaxStreams)
            return nullptr;
    return std::make_unique<Declaration>(link_, elements);
}

namespace {
bool validTexture(Format format, int levels, bool s3tc) {
    if (static_cast<uint32_t>(format) > 7 || levels < 1)
        return false;
    return !isCompressed(format) || s3tc;
}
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
    if (width < 1 || height < 1 || depth < 1 || !validTexture(format, levels, s3tc) ||
        levels > maxLevels(std::max({width, height, depth})) || usage == TextureUsage::RenderTarget)
        return nullptr;
    return std::make_unique<Texture3D>(link_, width, height, depth, levels, usage, format);
}

std::unique_ptr<Shader> Device::compile(const ShaderCode& code, GLenum stage, bool fixedFunction) {
    GLuint id = glCreateShader(stage);
    const char* text = code.glsl.c_str();
    glShaderSource(id, 1, &text, nullptr);
    glCompileShader(id);
    GLint ok = 0;
    glGetShaderiv(id, GL_COMPILE_STATUS, &ok);
    if (!ok) {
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
    auto* s = dynamic_cast<Shader*>(shader);
    if (s && (s->link != link_ || s->source.stage != ShaderStage::Vertex))
        s = nullptr;
    if (s == vertexShader)
        return;
    vertexShader = s;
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
    program = nullptr;
    fixedDirty = true;
}

void Device::setTransform(TransformType type, const float matrix[16]) {
    int t = static_cast<int>(type);
    float* destination = nullptr;
    if (type == TransformType::World)
        destination = world;
    else if (type == TransformType::View)
        destination = view;
    else if (type == TransformType::Projection)
        destination = projection;
    else if (t >= 3 && t < 3 + MaxStages)
        destination = texMatrices[t - 3];
    if (!destination || std::memcmp(destination, matrix, 16 * sizeof(float)) == 0)
        return;
    std::memcpy(destination, matrix, 16 * sizeof(float));
    if (t >= 3)
        ++stamps[StampTexture];
    else
        ++stamps[StampTransform];
    if (type == TransformType::View)
        ++stamps[StampLights]; // lights move into camera space with the view
}

void Device::setRenderState(RenderState state, uint32_t value) {
    uint32_t index = static_cast<uint32_t>(state);
    if (index >= RenderStateCount || states[index] == value)
        return;
    states[index] = value;
    switch (state) {
    case RenderState::FogColor:
    case RenderState::FogStart:
    case RenderState::FogEnd:
    case RenderState::FogDensity:
        ++stamps[StampFog];
        break;
    case RenderState::Ambient:
        ++stamps[StampLights];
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
    uint32_t s = static_cast<uint32_t>(state);
    if (sampler < 0 || sampler >= MaxSamplers || s > 7)
        return;
    SamplerShadow& sm = samplers[sampler];
    if (sm.values[s] == value)
        return;
    sm.values[s] = value;
    sm.dirty = true;
    samplersDirty = true;
}

void Device::setTextureStageState(int stage, StageState state, uint32_t value) {
    uint32_t s = static_cast<uint32_t>(state);
    if (stage < 0 || stage >= MaxStages || s > 10)
        return;
    if (stages[stage].values[s] == value)
        return;
    stages[stage].values[s] = value;
    fixedDirty = true;
}

void Device::setTexture(int sampler, GpuTexture* texture) {
    if (sampler < 0 || sampler >= MaxSamplers)
        return;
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
    if (sampler < MaxStages && (!old || !texture || old->kind() != texture->kind()))
        fixedDirty = true;
}

void Device::setMaterial(const MaterialDesc& m) {
    material = m;
    ++stamps[StampMaterial];
}

void Device::setLight(int index, const LightDesc& light) {
    if (index < 0)
        return;
    auto it = lights.find(index);
    if (it == lights.end() || it->second.type != light.type)
        fixedDirty = true;
    lights[index] = light;
    ++stamps[StampLights];
}

void Device::lightEnable(int index, bool enable) {
    if (index < 0)
        return;
    auto it = lightEnabled.find(index);
    bool current = it != lightEnabled.end() && it->second;
    if (enable && lights.find(index) == lights.end())
        lights[index] = LightDesc{}; // enabling an unset light gives the default light
    if (current == enable)
        return;
    lightEnabled[index] = enable;
    fixedDirty = true;
    ++stamps[StampLights];
}

void Device::setScissorRect(const Rect& rect) {
    scissorRect = rect;
    statesDirty = true;
}

bool Device::setStreamSource(int stream, GpuVertexBuffer* buffer, uint32_t offset,
                             uint32_t stride) {
    if (stream < 0 || stream >= MaxStreams)
        return false;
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
    indices = b;
    return true;
}

bool Device::setVertexDeclaration(VertexDeclaration* d) {
    auto* decl = dynamic_cast<Declaration*>(d);
    if (d && (!decl || decl->link != link_))
        return false;
    if (decl == declaration)
        return true;
    declaration = decl;
    inputsDirty = true;
    fixedDirty = true;
    return true;
}

// --- drawing -------------------------------------------------------------------------------

void Device::applyRenderStates() {
    statesDirty = false;
    auto st = [&](RenderState s) { return states[static_cast<size_t>(s)]; };

    enable(CapDepth, st(RenderState::ZEnable) != 0);
    int depthMask = st(RenderState::ZWriteEnable) != 0;
    if (cache.depthMask != depthMask) {
        glDepthMask(depthMask ? GL_TRUE : GL_FALSE);
        cache.depthMask = depthMask;
        ++counters.stateChanges;
    }
    GLenum func = compareFunc(st(RenderState::ZFunc));
    if (func && cache.depthFunc != func) {
        glDepthFunc(func);
        cache.depthFunc = func;
        ++counters.stateChanges;
    }

    enable(CapBlend, st(RenderState::AlphaBlendEnable) != 0);
    if (st(RenderState::AlphaBlendEnable)) {
        auto factors = [&](uint32_t src, uint32_t dst, GLenum& s, GLenum& d) {
            s = blendFactor(src);
            d = blendFactor(dst);
            // "Both" factors set the destination from the source and ignore the other.
            if (src == BlendBothSrcAlpha) {
                s = GL_SRC_ALPHA;
                d = GL_ONE_MINUS_SRC_ALPHA;
            } else if (src == BlendBothInvSrcAlpha) {
                s = GL_ONE_MINUS_SRC_ALPHA;
                d = GL_SRC_ALPHA;
            }
        };
        GLenum blend[4] = {cache.blend[0], cache.blend[1], cache.blend[2], cache.blend[3]};
        GLenum s, d;
        factors(st(RenderState::SrcBlend), st(RenderState::DestBlend), s, d);
        if (s != Invalid)
            blend[0] = s;
        if (d != Invalid)
            blend[1] = d;
        GLenum equation[2] = {cache.equation[0], cache.equation[1]};
        if (GLenum e = blendEquation(st(RenderState::BlendOp)))
            equation[0] = e;
        if (st(RenderState::SeparateAlphaBlendEnable)) {
            factors(st(RenderState::SrcBlendAlpha), st(RenderState::DestBlendAlpha), s, d);
            if (s != Invalid)
                blend[2] = s;
            if (d != Invalid)
                blend[3] = d;
            if (GLenum e = blendEquation(st(RenderState::BlendOpAlpha)))
                equation[1] = e;
        } else {
            blend[2] = blend[0];
            blend[3] = blend[1];
            equation[1] = equation[0];
        }
        if (std::memcmp(blend, cache.blend, sizeof blend) != 0 && blend[0] != Invalid &&
            blend[1] != Invalid && blend[2] != Invalid && blend[3] != Invalid) {
            glBlendFuncSeparate(blend[0], blend[1], blend[2], blend[3]);
            std::memcpy(cache.blend, blend, sizeof blend);
            ++counters.stateChanges;
        }
        if ((equation[0] != cache.equation[0] || equation[1] != cache.equation[1]) && equation[0] &&
            equation[1]) {
            glBlendEquationSeparate(equation[0], equation[1]);
            cache.equation[0] = equation[0];
            cache.equation[1] = equation[1];
            ++counters.stateChanges;
        }
        uint32_t factor = st(RenderState::BlendFactor);
        if (!cache.blendColorSet || cache.blendColor != factor) {
            float c[4];
            unpack(factor, c);
            glBlendColor(c[0], c[1], c[2], c[3]);
            cache.blendColor = factor;
            cache.blendColorSet = true;
        }
    }

    // Front faces are the ones clockwise on screen.
    uint32_t cull = st(RenderState::CullMode);
    if (cull == CullNone) {
        enable(CapCull, false);
    } else if (cull == CullClockwise || cull == CullCounterClockwise) {
        enable(CapCull, true);
        GLenum face = cull == CullClockwise ? GL_FRONT : GL_BACK;
        if (cache.cullFace != face) {
            glCullFace(face);
            cache.cullFace = face;
            ++counters.stateChanges;
        }
    }

    uint32_t fill = st(RenderState::FillMode);
    if (fill <= FillSolid) {
        GLenum mode = fill == FillPoint ? GL_POINT : fill == FillWireframe ? GL_LINE : GL_FILL;
        if (cache.polygonMode != mode) {
            glPolygonMode(GL_FRONT_AND_BACK, mode);
            cache.polygonMode = mode;
            ++counters.stateChanges;
        }
    }

    enable(CapStencil, st(RenderState::StencilEnable) != 0);
    if (st(RenderState::StencilEnable)) {
        bool twoSided = st(RenderState::TwoSidedStencilMode) != 0;
        GLint ref = static_cast<GLint>(st(RenderState::StencilRef) & 0xFF);
        GLuint valueMask = st(RenderState::StencilMask) & 0xFF;
        for (int face = 0; face < 2; ++face) {
            bool back = face == 1 && twoSided;
            GLenum f =
                compareFunc(back ? st(RenderState::CcwStencilFunc) : st(RenderState::StencilFunc));
            if (f && (cache.stencilFunc[face] != f || cache.stencilRef[face] != ref ||
                      cache.stencilValueMask[face] != valueMask)) {
                glStencilFuncSeparate(face == 0 ? GL_FRONT : GL_BACK, f, ref, valueMask);
                cache.stencilFunc[face] = f;
                cache.stencilRef[face] = ref;
                cache.stencilValueMask[face] = valueMask;
            }
            GLenum ops[3] = {
                stencilOp(back ? st(RenderState::CcwStencilFail) : st(RenderState::StencilFail)),
                stencilOp(back ? st(RenderState::CcwStencilZFail) : st(RenderState::StencilZFail)),
                stencilOp(back ? st(RenderState::CcwStencilPass) : st(RenderState::StencilPass))};
            if (ops[0] != Invalid && ops[1] != Invalid && ops[2] != Invalid &&
                std::memcmp(ops, cache.stencilOps[face], sizeof ops) != 0) {
                glStencilOpSeparate(face == 0 ? GL_FRONT : GL_BACK, ops[0], ops[1], ops[2]);
                std::memcpy(cache.stencilOps[face], ops, sizeof ops);
            }
        }
    }
    GLuint writeMask = st(RenderState::StencilWriteMask) & 0xFF;
    if (!cache.stencilWriteMaskSet || cache.stencilWriteMask[0] != writeMask) {
        glStencilMaskSeparate(GL_FRONT_AND_BACK, writeMask);
        cache.stencilWriteMask[0] = cache.stencilWriteMask[1] = writeMask;
        cache.stencilWriteMaskSet = true;
    }

    int colorMask = static_cast<int>(st(RenderState::ColorWriteEnable) & 0xF);
    if (cache.colorMask != colorMask) {
        glColorMask(colorMask & 1, (colorMask >> 1) & 1, (colorMask >> 2) & 1,
                    (colorMask >> 3) & 1);
        cache.colorMask = colorMask;
        ++counters.stateChanges;
    }

    enable(CapScissor, st(RenderState::ScissorTestEnable) != 0);
    if (st(RenderState::ScissorTestEnable)) {
        const Rect& r = scissorRect;
        if (std::memcmp(&cache.scissor, &r, sizeof r) != 0) {
            // Row 0 of every framebuffer is the picture's top, so the rectangle maps directly.
            glScissor(r.left, r.top, std::max(0, r.right - r.left), std::max(0, r.bottom - r.top));
            cache.scissor = r;
            ++counters.stateChanges;
        }
    }

    float bias = asFloat(st(RenderState::DepthBias));
    if (!std::isfinite(bias))
        bias = 0;
    enable(CapOffsetFill, bias != 0);
    enable(CapOffsetLine, bias != 0);
    enable(CapOffsetPoint, bias != 0);
    if (bias != 0 && cache.polygonOffset != bias) {
        int depthBits = params.depthStencil == DepthStencilFormat::D16 ? 16 : 24;
        glPolygonOffset(0.0f, bias * static_cast<float>(1 << depthBits));
        cache.polygonOffset = bias;
    }

    float size = asFloat(st(RenderState::PointSize));
    float minSize = asFloat(st(RenderState::PointSizeMin));
    float maxSize = asFloat(st(RenderState::PointSizeMax));
    if (std::isfinite(size) && std::isfinite(minSize) && std::isfinite(maxSize)) {
        size = std::max(1.0f, std::min(std::max(size, minSize), maxSize));
        if (cache.pointSize != size) {
            glPointSize(size);
            cache.pointSize = size;
        }
    }

    GLenum provoking =
        st(RenderState::ShadeMode) == 0 ? GL_FIRST_VERTEX_CONVENTION : GL_LAST_VERTEX_CONVENTION;
    if (cache.provoking != provoking) {
        glProvokingVertex(provoking);
        cache.provoking = provoking;
    }
}

void Device::applyTextures() {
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
        for (int s = 0; s < 3; ++s)
            bindTexture(unit, s, targets[s], s == slot ? id : 0);
    }
    if (!samplersDirty)
        return;
    samplersDirty = false;
    for (SamplerShadow& sm : samplers) {
        if (!sm.dirty)
            continue;
        sm.dirty = false;
        auto param = [&](int slot, GLenum name, GLint value) {
            if (value < 0 || sm.glValues[slot] == value)
                return;
            glSamplerParameteri(sm.id, name, value);
            sm.glValues[slot] = value;
            ++counters.stateChanges;
        };
        param(0, GL_TEXTURE_WRAP_S, addressMode(sm.values[0]));
        param(1, GL_TEXTURE_WRAP_T, addressMode(sm.values[1]));
        param(2, GL_TEXTURE_WRAP_R, addressMode(sm.values[2]));
        uint32_t mag = sm.values[3], min = sm.values[4], mip = sm.values[5];
        param(3, GL_TEXTURE_MAG_FILTER, mag <= FilterPoint ? GL_NEAREST : GL_LINEAR);
        bool linearMin = min >= FilterLinear;
        GLint minFilter = linearMin ? GL_LINEAR : GL_NEAREST;
        if (mip == FilterPoint)
            minFilter = linearMin ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
        else if (mip >= FilterLinear)
            minFilter = linearMin ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
        param(4, GL_TEXTURE_MIN_FILTER, minFilter);
        // Anisotropy applies only when minification asks for it.
        GLint anisotropy = min == FilterAnisotropic
                               ? static_cast<GLint>(std::clamp<uint32_t>(sm.values[6], 1, 16))
                               : 1;
        if (sm.glValues[5] != anisotropy) {
            glSamplerParameterf(sm.id, GL_TEXTURE_MAX_ANISOTROPY, static_cast<float>(anisotropy));
            sm.glValues[5] = anisotropy;
        }
        if (sm.border != sm.values[7]) {
            float c[4];
            unpack(sm.values[7], c);
            glSamplerParameterfv(sm.id, GL_TEXTURE_BORDER_COLOR, c);
            sm.border = sm.values[7];
        }
    }
}

Shader* Device::fixedVertexShader() {
    FixedVertexKey key;
    auto st = [&](RenderState s) { return states[static_cast<size_t>(s)]; };
    key.lighting = st(RenderState::Lighting) != 0;
    key.specular = st(RenderState::SpecularEnable) != 0;
    key.localViewer = st(RenderState::LocalViewer) != 0;
    key.normalizeNormals = st(RenderState::NormalizeNormals) != 0;
    key.colorVertex = st(RenderState::ColorVertex) != 0;
    key.diffuseSource =
        static_cast<uint8_t>(std::min<uint32_t>(st(RenderState::DiffuseMaterialSource), 3));
    key.specularSource =
        static_cast<uint8_t>(std::min<uint32_t>(st(RenderState::SpecularMaterialSource), 3));
    key.ambientSource =
        static_cast<uint8_t>(std::min<uint32_t>(st(RenderState::AmbientMaterialSource), 3));
    key.emissiveSource =
        static_cast<uint8_t>(std::min<uint32_t>(st(RenderState::EmissiveMaterialSource), 3));
    key.flat = st(RenderState::ShadeMode) == 0;
    if (declaration)
        for (const VertexElementDesc& e : declaration->list) {
            if (e.usage == DeclUsage::Normal && e.usageIndex == 0)
                key.hasNormal = 1;
            else if (e.usage == DeclUsage::Color && e.usageIndex == 0)
                key.hasColor0 = 1;
            else if (e.usage == DeclUsage::Color && e.usageIndex == 1)
                key.hasColor1 = 1;
            else if (e.usage == DeclUsage::TexCoord && e.usageIndex < 8)
                key.texInputs |= 1u << e.usageIndex;
        }
    if (key.lighting) {
        int slot = 0;
        for (auto& [index, on] : lightEnabled) {
            if (!on || slot == MaxFixedLights)
                continue;
            auto it = lights.find(index);
            if (it == lights.end())
                continue;
            key.lights[slot++] = it->second.type == LightType::Directional ? FixedLight::Directional
                                 : it->second.type == LightType::Spot      ? FixedLight::Spot
                                                                           : FixedLight::Point;
        }
    }
    uint32_t fogEnable = st(RenderState::FogEnable), table = st(RenderState::FogTableMode),
             vertexFog = st(RenderState::FogVertexMode);
    uint32_t outputs;
    if (pixelShader) {
        outputs = pixelShader->varyings & ~static_cast<uint32_t>(VaryingFog);
    } else {
        outputs = VaryingColor0 | VaryingColor1;
        for (int s = 0; s < MaxStages; ++s) {
            if (stages[s].values[static_cast<int>(StageState::ColorOp)] == OpDisable)
                break;
            outputs |= VaryingTexCoord0 << s;
        }
        if (fogEnable && ((table >= 1 && table <= 3) || (vertexFog >= 1 && vertexFog <= 3)))
            outputs |= VaryingFog;
    }
    if (outputs & VaryingFog) {
        if (table >= 1 && table <= 3)
            key.fogDepth = 1;
        else
            key.fogMode = static_cast<uint8_t>(vertexFog);
        key.rangeFog = st(RenderState::RangeFogEnable) != 0;
    }
    key.outputs = outputs;
    for (int s = 0; s < MaxStages; ++s) {
        uint32_t index = stages[s].values[static_cast<int>(StageState::TexCoordIndex)];
        key.texIndex[s] = static_cast<uint8_t>(std::min<uint32_t>(index & 0xFFFF, 7));
        key.texGen[s] = static_cast<uint8_t>(std::min<uint32_t>(index >> 16, 4));
        key.texTransform[s] =
            stages[s].values[static_cast<int>(StageState::TextureTransformFlags)] != 0;
    }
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

Shader* Device::fixedPixelShader() {
    FixedPixelKey key;
    auto st = [&](RenderState s) { return states[static_cast<size_t>(s)]; };
    key.specular = st(RenderState::SpecularEnable) != 0;
    key.flat = st(RenderState::ShadeMode) == 0;
    uint32_t fogEnable = st(RenderState::FogEnable), table = st(RenderState::FogTableMode),
             vertexFog = st(RenderState::FogVertexMode);
    if (fogEnable) {
        if (table >= 1 && table <= 3)
            key.fog = static_cast<uint8_t>(table + 1);
        else if (vertexFog >= 1 && vertexFog <= 3)
            key.fog = 1;
    }
    for (int s = 0; s < MaxStages; ++s) {
        const uint32_t* v = stages[s].values;
        uint32_t colorOp = v[static_cast<int>(StageState::ColorOp)];
        if (colorOp == OpDisable)
            break;
        FixedStage& fs = key.stages[s];
        auto arg = [](uint32_t a) { return static_cast<uint8_t>((a & 0xFF) <= 4 ? a & 0xFF : 0); };
        fs.colorOp = static_cast<uint8_t>(colorOp <= 10 ? colorOp : OpModulate);
        fs.colorArg1 = arg(v[static_cast<int>(StageState::ColorArg1)]);
        fs.colorArg2 = arg(v[static_cast<int>(StageState::ColorArg2)]);
        fs.colorComplement = static_cast<uint8_t>(
            ((v[static_cast<int>(StageState::ColorArg1)] & ArgComplement) ? 1 : 0) |
            ((v[static_cast<int>(StageState::ColorArg2)] & ArgComplement) ? 2 : 0));
        uint32_t alphaOp = v[static_cast<int>(StageState::AlphaOp)];
        fs.alphaOp = static_cast<uint8_t>(alphaOp <= 10 ? alphaOp : OpModulate);
        fs.alphaArg1 = arg(v[static_cast<int>(StageState::AlphaArg1)]);
        fs.alphaArg2 = arg(v[static_cast<int>(StageState::AlphaArg2)]);
        fs.alphaComplement = static_cast<uint8_t>(
            ((v[static_cast<int>(StageState::AlphaArg1)] & ArgComplement) ? 1 : 0) |
            ((v[static_cast<int>(StageState::AlphaArg2)] & ArgComplement) ? 2 : 0));
        fs.resultTemp = (v[static_cast<int>(StageState::ResultArg)] & 0xFF) == ArgTemp;
        if (GpuTexture* t = textures[s])
            fs.texture = t->kind() == TextureKind::Texture2D ? 1
                         : t->kind() == TextureKind::Cube    ? 2
                                                             : 3;
        uint32_t flags = v[static_cast<int>(StageState::TextureTransformFlags)];
        if (flags & TextureTransformProjected) {
            uint32_t count = flags & 0xFF;
            fs.project = static_cast<uint8_t>(count >= 1 && count <= 4 ? count : 4);
        }
        key.stageCount = static_cast<uint8_t>(s + 1);
    }
    if (vertexShader) {
        key.inputs = vertexShader->varyings;
    } else {
        key.inputs = VaryingColor0 | VaryingColor1;
        for (int s = 0; s < key.stageCount; ++s)
            key.inputs |= VaryingTexCoord0 << s;
        if (key.fog)
            key.inputs |= VaryingFog;
    }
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
    if (program && program->vertex == vs && program->pixel == ps)
        return program;
    auto it = programs.find({vs, ps});
    Program* p = it != programs.end() ? it->second.get() : link(vs, ps);
    if (p != program)
        inputsDirty = true;
    program = p;
    return p;
}

Program* Device::link(Shader* vs, Shader* ps) {
    auto p = std::make_unique<Program>();
    p->vertex = vs;
    p->pixel = ps;
    p->id = glCreateProgram();
    glAttachShader(p->id, vs->id);
    glAttachShader(p->id, ps->id);
    static const std::regex input("\\bin_([A-Z]+)([0-9]+)\\b");
    for (auto it = std::sregex_iterator(vs->source.glsl.begin(), vs->source.glsl.end(), input);
         it != std::sregex_iterator(); ++it) {
        DeclUsage usage;
        int index;
        if (parseAttribute(it->str(), usage, index)) {
            int location = fixedLocation(usage, index);
            if (location >= 0)
                glBindAttribLocation(p->id, static_cast<GLuint>(location), it->str().c_str());
        }
    }
    glBindFragDataLocation(p->id, 0, "kaz_FragColor");
    glLinkProgram(p->id);
    ++counters.programLinks;
    GLint ok = 0;
    glGetProgramiv(p->id, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[2048] = {};
        glGetProgramInfoLog(p->id, sizeof log, nullptr, log);
        addError(std::string("link: ") + log);
        Program* raw = p.get();
        programs[{vs, ps}] = std::move(p);
        return raw;
    }
    p->valid = true;
    useProgram(p->id);

    GLint count = 0;
    glGetProgramiv(p->id, GL_ACTIVE_ATTRIBUTES, &count);
    for (GLint i = 0; i < count; ++i) {
        char name[128];
        GLint size;
        GLenum type;
        glGetActiveAttrib(p->id, static_cast<GLuint>(i), sizeof name, nullptr, &size, &type, name);
        DeclUsage usage;
        int index;
        if (parseAttribute(name, usage, index)) {
            GLint location = glGetAttribLocation(p->id, name);
            if (location >= 0 && location < MaxAttributes)
                p->attributes.push_back({location, usage, static_cast<uint8_t>(index)});
        }
    }

    std::map<std::string, std::pair<GLenum, GLint>> active;
    glGetProgramiv(p->id, GL_ACTIVE_UNIFORMS, &count);
    for (GLint i = 0; i < count; ++i) {
        char name[256];
        GLint size;
        GLenum type;
        glGetActiveUniform(p->id, static_cast<GLuint>(i), sizeof name, nullptr, &size, &type, name);
        std::string n = name;
        if (n.size() > 3 && n.compare(n.size() - 3, 3, "[0]") == 0)
            n.resize(n.size() - 3);
        active[n] = {type, size};
    }
    auto uniforms = [&](Shader* shader, std::vector<Program::Uniform>& out,
                        std::vector<uint64_t>& uploaded) {
        for (const ShaderConstant& c : shader->source.constants) {
            Program::Uniform u;
            auto it = active.find(c.glslName);
            if (it != active.end()) {
                u.location = glGetUniformLocation(p->id, c.glslName.c_str());
                u.type = it->second.first;
                u.size = it->second.second;
                if (c.samplerIndex >= 0 && u.location >= 0)
                    glUniform1i(u.location, c.samplerIndex);
            }
            out.push_back(u);
        }
        uploaded.assign(out.size(), 0);
    };
    uniforms(vs, p->vertexUniforms, p->vertexUploaded);
    uniforms(ps, p->pixelUniforms, p->pixelUploaded);
    auto loc = [&](const char* name) { return glGetUniformLocation(p->id, name); };
    p->pixelOffset = loc("kaz_pixelOffset");
    p->alphaFunc = loc("kaz_alphaFunc");
    p->alphaRef = loc("kaz_alphaRef");
    if (vs->fixedFunction || ps->fixedFunction) {
        p->worldView = loc("kaz_worldView");
        p->projection = loc("kaz_projection");
        p->normalMatrix = loc("kaz_normalMatrix");
        p->matDiffuse = loc("kaz_matDiffuse");
        p->matAmbient = loc("kaz_matAmbient");
        p->matSpecular = loc("kaz_matSpecular");
        p->matEmissive = loc("kaz_matEmissive");
        p->matPower = loc("kaz_matPower");
        p->globalAmbient = loc("kaz_globalAmbient");
        p->lightDiffuse = loc("kaz_lightDiffuse");
        p->lightSpecular = loc("kaz_lightSpecular");
        p->lightAmbient = loc("kaz_lightAmbient");
        p->lightPosition = loc("kaz_lightPosition");
        p->lightDirection = loc("kaz_lightDirection");
        p->lightAttenuation = loc("kaz_lightAttenuation");
        p->lightSpot = loc("kaz_lightSpot");
        p->fogParams = loc("kaz_fogParams");
        p->fogColor = loc("kaz_fogColor");
        p->texMatrix = loc("kaz_texMatrix");
        for (int s = 0; s < MaxStages; ++s) {
            std::string name = "kaz_texture" + std::to_string(s);
            GLint l = loc(name.c_str());
            if (l >= 0)
                glUniform1i(l, s);
        }
    }
    check("link");
    Program* raw = p.get();
    programs[{vs, ps}] = std::move(p);
    return raw;
}

namespace {

// Uploads one constant's stored value to its uniform, converting the engine's row-major
// matrices to the uniform's shape.
void uploadUniform(const Program::Uniform& u, const ShaderConstant& c, const Shader::Value& v) {
    if (u.location < 0)
        return;
    GLsizei count = std::max<GLint>(1, std::min<GLint>(u.size, static_cast<GLint>(c.elements)));
    switch (u.type) {
    case GL_FLOAT:
        glUniform1fv(u.location, count, v.floats.data());
        return;
    case GL_FLOAT_VEC2:
        glUniform2fv(u.location, count, v.floats.data());
        return;
    case GL_FLOAT_VEC3:
        glUniform3fv(u.location, count, v.floats.data());
        return;
    case GL_FLOAT_VEC4:
        glUniform4fv(u.location, count, v.floats.data());
        return;
    case GL_INT:
    case GL_BOOL:
        glUniform1iv(u.location, count, v.ints.data());
        return;
    case GL_INT_VEC2:
    case GL_BOOL_VEC2:
        glUniform2iv(u.location, count, v.ints.data());
        return;
    case GL_INT_VEC3:
    case GL_BOOL_VEC3:
        glUniform3iv(u.location, count, v.ints.data());
        return;
    case GL_INT_VEC4:
    case GL_BOOL_VEC4:
        glUniform4iv(u.location, count, v.ints.data());
        return;
    // Bools arrive as unsigned uniforms (see ShaderConstant::glslUnsigned).
    case GL_UNSIGNED_INT:
    case GL_UNSIGNED_INT_VEC2:
    case GL_UNSIGNED_INT_VEC3:
    case GL_UNSIGNED_INT_VEC4: {
        const auto* data = reinterpret_cast<const GLuint*>(v.ints.data());
        if (v.ints.empty())
            return;
        if (u.type == GL_UNSIGNED_INT)
            glUniform1uiv(u.location, count, data);
        else if (u.type == GL_UNSIGNED_INT_VEC2)
            glUniform2uiv(u.location, count, data);
        else if (u.type == GL_UNSIGNED_INT_VEC3)
            glUniform3uiv(u.location, count, data);
        else
            glUniform4uiv(u.location, count, data);
        return;
    }
    default:
        break;
    }
    int columns = 0, rows = 0;
    switch (u.type) {
    case GL_FLOAT_MAT2:
        columns = 2, rows = 2;
        break;
    case GL_FLOAT_MAT3:
        columns = 3, rows = 3;
        break;
    case GL_FLOAT_MAT4:
        columns = 4, rows = 4;
        break;
    case GL_FLOAT_MAT2x3:
        columns = 2, rows = 3;
        break;
    case GL_FLOAT_MAT2x4:
        columns = 2, rows = 4;
        break;
    case GL_FLOAT_MAT3x2:
        columns = 3, rows = 2;
        break;
    case GL_FLOAT_MAT3x4:
        columns = 3, rows = 4;
        break;
    case GL_FLOAT_MAT4x2:
        columns = 4, rows = 2;
        break;
    case GL_FLOAT_MAT4x3:
        columns = 4, rows = 3;
        break;
    default:
        return;
    }
    if (v.floats.empty())
        return;
    // GL column j, row i. Transposed: GLSL element (i, j) = engine row i, column j; otherwise
    // GLSL column j = engine row j.
    float data[16] = {};
    int stride = c.columns;
    for (int j = 0; j < columns; ++j)
        for (int i = 0; i < rows; ++i) {
            int r = c.transposeOnUpload ? i : j, col = c.transposeOnUpload ? j : i;
            if (r < c.rows && col < c.columns)
                data[j * rows + i] = v.floats[static_cast<size_t>(r * stride + col)];
        }
    switch (u.type) {
    case GL_FLOAT_MAT2:
        glUniformMatrix2fv(u.location, 1, GL_FALSE, data);
        break;
    case GL_FLOAT_MAT3:
        glUniformMatrix3fv(u.location, 1, GL_FALSE, data);
        break;
    case GL_FLOAT_MAT4:
        glUniformMatrix4fv(u.location, 1, GL_FALSE, data);
        break;
    case GL_FLOAT_MAT2x3:
        glUniformMatrix2x3fv(u.location, 1, GL_FALSE, data);
        break;
    case GL_FLOAT_MAT2x4:
        glUniformMatrix2x4fv(u.location, 1, GL_FALSE, data);
        break;
    case GL_FLOAT_MAT3x2:
        glUniformMatrix3x2fv(u.location, 1, GL_FALSE, data);
        break;
    case GL_FLOAT_MAT3x4:
        glUniformMatrix3x4fv(u.location, 1, GL_FALSE, data);
        break;
    case GL_FLOAT_MAT4x2:
        glUniformMatrix4x2fv(u.location, 1, GL_FALSE, data);
        break;
    case GL_FLOAT_MAT4x3:
        glUniformMatrix4x3fv(u.location, 1, GL_FALSE, data);
        break;
    default:
        break;
    }
}

} // namespace

void Device::uploadConstants(Program& p) {
    auto stage = [&](Shader* shader, std::vector<Program::Uniform>& uniforms,
                     std::vector<uint64_t>& uploaded) {
        for (size_t i = 0; i < shader->values.size(); ++i) {
            const Shader::Value& v = shader->values[i];
            if (v.stamp == uploaded[i])
                continue;
            uploadUniform(uniforms[i], shader->source.constants[i], v);
            uploaded[i] = v.stamp;
        }
    };
    if (!p.vertex->fixedFunction)
        stage(p.vertex, p.vertexUniforms, p.vertexUploaded);
    if (!p.pixel->fixedFunction)
        stage(p.pixel, p.pixelUniforms, p.pixelUploaded);

    // Half a pixel right and down. Down stops 1/128 pixel short: our framebuffers run top to
    // bottom, so OpenGL's tie rule for pixel centres on an edge favours the picture's bottom
    // edge, and the original API's favours the top one.
    float offset[2] = {targetWidth ? 1.0f / static_cast<float>(targetWidth) : 0.0f,
                       targetHeight ? -(63.0f / 64.0f) / static_cast<float>(targetHeight) : 0.0f};
    if (p.pixelOffset >= 0 && (p.lastOffset[0] != offset[0] || p.lastOffset[1] != offset[1])) {
        glUniform2fv(p.pixelOffset, 1, offset);
        p.lastOffset[0] = offset[0];
        p.lastOffset[1] = offset[1];
    }
    uint32_t func = states[static_cast<size_t>(RenderState::AlphaFunc)];
    int alphaFunc =
        states[static_cast<size_t>(RenderState::AlphaTestEnable)] && func <= CompareAlways
            ? static_cast<int>(func) + 1
            : 8;
    float alphaRef = static_cast<float>(states[static_cast<size_t>(RenderState::AlphaRef)] & 0xFF);
    if (p.alphaFunc >= 0 && p.lastAlphaFunc != alphaFunc) {
        glUniform1i(p.alphaFunc, alphaFunc);
        p.lastAlphaFunc = alphaFunc;
    }
    if (p.alphaRef >= 0 && p.lastAlphaRef != alphaRef) {
        glUniform1f(p.alphaRef, alphaRef);
        p.lastAlphaRef = alphaRef;
    }
}

void Device::computeCameraSpace() {
    multiply(world, view, worldView);
    normalMatrixOf(worldView, normalMatrix);
}

void Device::uploadFixedFunction(Program& p) {
    if (p.uploadedStamps[StampTransform] != stamps[StampTransform]) {
        if (cameraSpaceStamp != stamps[StampTransform]) {
            computeCameraSpace();
            cameraSpaceStamp = stamps[StampTransform];
        }
        if (p.worldView >= 0)
            glUniformMatrix4fv(p.worldView, 1, GL_TRUE, worldView);
        if (p.projection >= 0)
            glUniformMatrix4fv(p.projection, 1, GL_TRUE, projection);
        if (p.normalMatrix >= 0)
            glUniformMatrix3fv(p.normalMatrix, 1, GL_TRUE, normalMatrix);
        p.uploadedStamps[StampTransform] = stamps[StampTransform];
    }
    if (p.uploadedStamps[StampMaterial] != stamps[StampMaterial]) {
        if (p.matDiffuse >= 0)
            glUniform4fv(p.matDiffuse, 1, &material.diffuse.r);
        if (p.matAmbient >= 0)
            glUniform4fv(p.matAmbient, 1, &material.ambient.r);
        if (p.matSpecular >= 0)
            glUniform4fv(p.matSpecular, 1, &material.specular.r);
        if (p.matEmissive >= 0)
            glUniform4fv(p.matEmissive, 1, &material.emissive.r);
        if (p.matPower >= 0)
            glUniform1f(p.matPower, material.power);
        p.uploadedStamps[StampMaterial] = stamps[StampMaterial];
    }
    if (p.uploadedStamps[StampLights] != stamps[StampLights]) {
        float diffuse[8][4] = {}, specular[8][4] = {}, ambient[8][4] = {};
        float position[8][3] = {}, direction[8][3] = {}, attenuation[8][4] = {}, spot[8][3] = {};
        int slot = 0;
        for (auto& [index, on] : lightEnabled) {
            auto it = lights.find(index);
            if (!on || it == lights.end() || slot == MaxFixedLights)
                continue;
            const LightDesc& l = it->second;
            std::memcpy(diffuse[slot], &l.diffuse.r, 16);
            std::memcpy(specular[slot], &l.specular.r, 16);
            std::memcpy(ambient[slot], &l.ambient.r, 16);
            for (int k = 0; k < 3; ++k) {
                position[slot][k] = l.position[0] * view[k] + l.position[1] * view[4 + k] +
                                    l.position[2] * view[8 + k] + view[12 + k];
                direction[slot][k] = l.direction[0] * view[k] + l.direction[1] * view[4 + k] +
                                     l.direction[2] * view[8 + k];
            }
            float length = std::sqrt(direction[slot][0] * direction[slot][0] +
                                     direction[slot][1] * direction[slot][1] +
                                     direction[slot][2] * direction[slot][2]);
            if (length > 0)
                for (float& d : direction[slot])
                    d /= length;
            attenuation[slot][0] = l.attenuation0;
            attenuation[slot][1] = l.attenuation1;
            attenuation[slot][2] = l.attenuation2;
            attenuation[slot][3] = l.range;
            spot[slot][0] = std::cos(l.theta * 0.5f);
            spot[slot][1] = std::cos(l.phi * 0.5f);
            spot[slot][2] = l.falloff;
            ++slot;
        }
        float global[4];
        unpack(states[static_cast<size_t>(RenderState::Ambient)], global);
        if (p.globalAmbient >= 0)
            glUniform4fv(p.globalAmbient, 1, global);
        if (p.lightDiffuse >= 0)
            glUniform4fv(p.lightDiffuse, 8, &diffuse[0][0]);
        if (p.lightSpecular >= 0)
            glUniform4fv(p.lightSpecular, 8, &specular[0][0]);
        if (p.lightAmbient >= 0)
            glUniform4fv(p.lightAmbient, 8, &ambient[0][0]);
        if (p.lightPosition >= 0)
            glUniform3fv(p.lightPosition, 8, &position[0][0]);
        if (p.lightDirection >= 0)
            glUniform3fv(p.lightDirection, 8, &direction[0][0]);
        if (p.lightAttenuation >= 0)
            glUniform4fv(p.lightAttenuation, 8, &attenuation[0][0]);
        if (p.lightSpot >= 0)
            glUniform3fv(p.lightSpot, 8, &spot[0][0]);
        p.uploadedStamps[StampLights] = stamps[StampLights];
    }
    if (p.uploadedStamps[StampFog] != stamps[StampFog]) {
        float color[4];
        unpack(states[static_cast<size_t>(RenderState::FogColor)], color);
        float fog[4] = {asFloat(states[static_cast<size_t>(RenderState::FogStart)]),
                        asFloat(states[static_cast<size_t>(RenderState::FogEnd)]),
                        asFloat(states[static_cast<size_t>(RenderState::FogDensity)]), 0};
        if (p.fogColor >= 0)
            glUniform4fv(p.fogColor, 1, color);
        if (p.fogParams >= 0)
            glUniform4fv(p.fogParams, 1, fog);
        p.uploadedStamps[StampFog] = stamps[StampFog];
    }
    if (p.uploadedStamps[StampTexture] != stamps[StampTexture]) {
        if (p.texMatrix >= 0)
            glUniformMatrix4fv(p.texMatrix, MaxStages, GL_TRUE, &texMatrices[0][0]);
        p.uploadedStamps[StampTexture] = stamps[StampTexture];
    }
}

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
            uintptr_t offset = stream->offset + element->offset;
            if (state.buffer != stream->buffer->id || state.offset != offset ||
                state.stride != stream->stride || state.type != element->type) {
                bindArrayBuffer(stream->buffer->id);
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

bool Device::prepareDraw() {
    if (!target)
        return false;
    // Locks, read-backs and copies leave other framebuffers bound.
    GLuint fbo = target->framebuffer();
    bindFramebuffers(fbo, fbo);
    if (statesDirty)
        applyRenderStates();
    Program* p = currentProgram();
    if (!p || !p->valid)
        return false;
    useProgram(p->id);
    uploadConstants(*p);
    if (p->vertex->fixedFunction || p->pixel->fixedFunction)
        uploadFixedFunction(*p);
    if (inputsDirty)
        bindVertexInputs(*p);
    if (texturesDirty || samplersDirty)
        applyTextures();
    return true;
}

bool Device::drawPrimitive(PrimitiveType type, uint32_t startVertex, uint32_t primitiveCount) {
    if (static_cast<uint32_t>(type) > 5)
        return false;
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

bool Device::drawIndexedPrimitive(PrimitiveType type, int32_t baseVertex, uint32_t, uint32_t,
                                  uint32_t startIndex, uint32_t primitiveCount) {
    if (static_cast<uint32_t>(type) > 5 || !indices)
        return false;
    if (primitiveCount == 0)
        return true;
    GLenum mode;
    uint64_t count = primitiveVertices(type, primitiveCount, mode);
    if ((static_cast<uint64_t>(startIndex) + count) * 4 > indices->shadow.size())
        return false; // reads past the index buffer
    if (!prepareDraw())
        return false;
    bindElementBuffer(indices->id);
    const void* first = reinterpret_cast<const void*>(static_cast<uintptr_t>(startIndex) * 4);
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

// --- driver --------------------------------------------------------------------------------

namespace KAZ::platform {

GLGraphicsDriver::GLGraphicsDriver(SdlWindowSystem& windows) : windows(windows) {}

ShaderModel GLGraphicsDriver::shaderModel() {
    // OpenGL 3.3 core covers what shader model 3 programs need.
    return {3, 0, 3, 0};
}

bool GLGraphicsDriver::checkMultisample(Format, bool, int type) {
    // The back buffer is single-sampled.
    return type == 0;
}

std::unique_ptr<GraphicsDevice> GLGraphicsDriver::createDevice(const PresentParameters& parameters,
                                                               VertexProcessing) {
    SDL_Window* window = windows.sdlWindow(parameters.window);
    if (!window || parameters.backBufferWidth < 1 || parameters.backBufferHeight < 1)
        return nullptr;
    SDL_GLContext context = SDL_GL_CreateContext(window);
    if (!context)
        return nullptr;
    SDL_GL_MakeCurrent(window, context);
    if (epoxy_gl_version() < 33 ||
        (epoxy_gl_version() < 45 && !epoxy_has_gl_extension("GL_ARB_clip_control")) ||
        (epoxy_gl_version() < 44 &&
         !epoxy_has_gl_extension("GL_ARB_texture_mirror_clamp_to_edge") &&
         !epoxy_has_gl_extension("GL_EXT_texture_mirror_clamp_to_edge"))) {
        SDL_GL_DeleteContext(context);
        return nullptr;
    }
    return std::make_unique<gl::Device>(windows, window, context, parameters);
}

} // namespace KAZ::platform
