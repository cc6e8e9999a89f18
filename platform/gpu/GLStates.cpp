/*
 * Translates numeric render, sampler and texture-stage states to OpenGL and issues only those that
 * differ from what was last sent. The small table functions map a state value to its GL enum or to
 * a marker for values out of range, and the callers leave the old GL state in place when they see
 * the marker. applyRenderStates compares with the shared GLStateCache, while applySampler compares
 * with the SamplerShadow of one sampler object. In both, the shadow value has to be updated
 * together with the GL call, or later changes would be wrongly skipped or repeated.
 */
#include "platform/gpu/GLStates.h"

#include <algorithm>
#include <cmath>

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

// GL_ZERO is 0, so invalid values need another marker.
constexpr GLenum Invalid = 0xFFFFFFFF;

// Values count from 0, so 3 gives GL_LEQUAL. No comparison enum is 0, which lets 0 mean out of
// range and callers test the result as a condition.
GLenum compareFunc(uint32_t value) {
    static const GLenum table[] = {GL_NEVER,   GL_LESS,     GL_EQUAL,  GL_LEQUAL,
                                   GL_GREATER, GL_NOTEQUAL, GL_GEQUAL, GL_ALWAYS};
    return value < 8 ? table[value] : 0;
}

// The position in the table is the state value, so entries cannot be reordered. Indices 11 and 12
// repeat the factors of 4 and 5; applyRenderStates overrides both source and destination for the
// "both" factors anyway. GL_ZERO is a valid result, hence Invalid for 15 and above.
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

// The equation enums are all nonzero, so 0 can mark a value of 5 or more.
GLenum blendEquation(uint32_t value) {
    static const GLenum table[] = {GL_FUNC_ADD, GL_FUNC_SUBTRACT, GL_FUNC_REVERSE_SUBTRACT, GL_MIN,
                                   GL_MAX};
    return value < 5 ? table[value] : 0;
}

// Returns Invalid rather than 0 for 8 and above, because GL_ZERO is one of the operations.
GLenum stencilOp(uint32_t value) {
    static const GLenum table[] = {GL_KEEP, GL_ZERO,   GL_REPLACE,   GL_INCR,
                                   GL_DECR, GL_INVERT, GL_INCR_WRAP, GL_DECR_WRAP};
    return value < 8 ? table[value] : Invalid;
}

// The -1 for an unknown mode is dropped by the `value < 0` test in applySampler, so the sampler
// keeps its previous wrap mode.
GLint addressMode(uint32_t value) {
    static const GLint table[] = {GL_REPEAT, GL_MIRRORED_REPEAT, GL_CLAMP_TO_EDGE,
                                  GL_CLAMP_TO_BORDER, GL_MIRROR_CLAMP_TO_EDGE};
    return value < 5 ? table[value] : -1;
}

} // namespace

// `values` must have room for StageStateCount entries, all of which are overwritten. States not
// named below end up 0. Each stage reads the texture coordinate set of its own number, so stage 2
// gets TexCoordIndex 2.
void defaultStageStates(int s, uint32_t values[StageStateCount]) {
    std::fill(values, values + StageStateCount, 0u);
    values[static_cast<int>(StageState::ColorOp)] = s == 0 ? OpModulate : OpDisable;
    values[static_cast<int>(StageState::AlphaOp)] = s == 0 ? OpSelectArg1 : OpDisable;
    values[static_cast<int>(StageState::ColorArg1)] = ArgTexture;
    values[static_cast<int>(StageState::ColorArg2)] = ArgCurrent;
    values[static_cast<int>(StageState::AlphaArg1)] = ArgTexture;
    values[static_cast<int>(StageState::AlphaArg2)] = ArgCurrent;
    values[static_cast<int>(StageState::ResultArg)] = ArgCurrent;
    values[static_cast<int>(StageState::TexCoordIndex)] = static_cast<uint32_t>(s);
}

void applyRenderStates(const uint32_t states[RenderStateCount], const Rect& scissor, int depthBits,
                       GLStateCache& cache) {
    auto st = [&](RenderState s) { return states[static_cast<size_t>(s)]; };

    cache.enable(GLStateCache::CapDepth, st(RenderState::ZEnable) != 0);
    // Held as 0 or 1, so the cache's initial -1 differs from both and the first draw issues the
    // mask.
    int depthMask = st(RenderState::ZWriteEnable) != 0;
    if (cache.depthMask != depthMask) {
        glDepthMask(depthMask ? GL_TRUE : GL_FALSE);
        cache.depthMask = depthMask;
        cache.changed();
    }
    GLenum func = compareFunc(st(RenderState::ZFunc));
    if (func && cache.depthFunc != func) {
        glDepthFunc(func);
        cache.depthFunc = func;
        cache.changed();
    }

    cache.enable(GLStateCache::CapBlend, st(RenderState::AlphaBlendEnable) != 0);
    // Factors, equations and the constant colour are looked at only while blending is on. Changes
    // made while it is off are picked up by the next draw that blends, since the cache still holds
    // what was last issued.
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
        // Starting from the cached factors means an invalid value keeps the one in force. Before
        // the first successful call these are UnknownBinding, the same number as Invalid, so the
        // test before glBlendFuncSeparate also stops a set that is still incomplete.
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
            // Without separate alpha blending the alpha channel follows the colour factors and
            // equation, including any that were kept because the new value was invalid.
            blend[2] = blend[0];
            blend[3] = blend[1];
            equation[1] = equation[0];
        }
        if (std::memcmp(blend, cache.blend, sizeof blend) != 0 && blend[0] != Invalid &&
            blend[1] != Invalid && blend[2] != Invalid && blend[3] != Invalid) {
            glBlendFuncSeparate(blend[0], blend[1], blend[2], blend[3]);
            std::memcpy(cache.blend, blend, sizeof blend);
            cache.changed();
        }
        // A cached equation of 0 means none has been issued yet, so nothing is sent until both
        // parts are known.
        if ((equation[0] != cache.equation[0] || equation[1] != cache.equation[1]) && equation[0] &&
            equation[1]) {
            glBlendEquationSeparate(equation[0], equation[1]);
            cache.equation[0] = equation[0];
            cache.equation[1] = equation[1];
            cache.changed();
        }
        uint32_t factor = st(RenderState::BlendFactor);
        // The flag is needed because each 32-bit value is a legal colour, so no initial blendColor
        // could stand for "not issued". For example, 0x80FF0000 unpacks to red 1, green 0, blue 0
        // and alpha 128/255.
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
    // A value that matches none of the three modes takes neither branch and leaves both the
    // culling switch and the culled face alone.
    if (cull == CullNone) {
        cache.enable(GLStateCache::CapCull, false);
    } else if (cull == CullClockwise || cull == CullCounterClockwise) {
        cache.enable(GLStateCache::CapCull, true);
        GLenum face = cull == CullClockwise ? GL_FRONT : GL_BACK;
        if (cache.cullFace != face) {
            glCullFace(face);
            cache.cullFace = face;
            cache.changed();
        }
    }

    uint32_t fill = st(RenderState::FillMode);
    if (fill <= FillSolid) {
        GLenum mode = fill == FillPoint ? GL_POINT : fill == FillWireframe ? GL_LINE : GL_FILL;
        if (cache.polygonMode != mode) {
            glPolygonMode(GL_FRONT_AND_BACK, mode);
            cache.polygonMode = mode;
            cache.changed();
        }
    }

    cache.enable(GLStateCache::CapStencil, st(RenderState::StencilEnable) != 0);
    if (st(RenderState::StencilEnable)) {
        bool twoSided = st(RenderState::TwoSidedStencilMode) != 0;
        GLint ref = static_cast<GLint>(st(RenderState::StencilRef) & 0xFF);
        GLuint valueMask = st(RenderState::StencilMask) & 0xFF;
        // Face 0 is the front and face 1 the back. The Ccw states are read only for the back face
        // in two-sided mode; otherwise both faces get the same function and operations. Reference
        // and value mask are shared by both faces in either mode.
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
            // The order is stencil fail, depth fail, pass, as glStencilOpSeparate expects. The
            // three are issued together, so one invalid operation keeps the whole previous set for
            // this face.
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
    // Issued even when the stencil test is off, because OpenGL applies this mask to stencil clears
    // too. The separate flag is there because the cached initial 1 is itself a legal mask.
    GLuint writeMask = st(RenderState::StencilWriteMask) & 0xFF;
    if (!cache.stencilWriteMaskSet || cache.stencilWriteMask[0] != writeMask) {
        glStencilMaskSeparate(GL_FRONT_AND_BACK, writeMask);
        cache.stencilWriteMask[0] = cache.stencilWriteMask[1] = writeMask;
        cache.stencilWriteMaskSet = true;
    }

    // Bits 0 to 3 enable red, green, blue and alpha; 0x7 writes colour and leaves the alpha in the
    // target untouched.
    int colorMask = static_cast<int>(st(RenderState::ColorWriteEnable) & 0xF);
    if (cache.colorMask != colorMask) {
        glColorMask(colorMask & 1, (colorMask >> 1) & 1, (colorMask >> 2) & 1,
                    (colorMask >> 3) & 1);
        cache.colorMask = colorMask;
        cache.changed();
    }

    cache.enable(GLStateCache::CapScissor, st(RenderState::ScissorTestEnable) != 0);
    // The rectangle is compared only while the test is on, so a change made while it is off is
    // issued when the test returns. An inverted rectangle becomes an empty one, as glScissor
    // rejects negative sizes.
    if (st(RenderState::ScissorTestEnable)) {
        const Rect& r = scissor;
        if (std::memcmp(&cache.scissor, &r, sizeof r) != 0) {
            // Row 0 of every framebuffer is the picture's top, so the rectangle maps directly.
            glScissor(r.left, r.top, std::max(0, r.right - r.left), std::max(0, r.bottom - r.top));
            cache.scissor = r;
            cache.changed();
        }
    }

    // The state holds the float's bit pattern, not a number to convert. Infinity and NaN count as
    // no bias, which switches the offset off for fills, lines and points alike.
    float bias = asFloat(st(RenderState::DepthBias));
    if (!std::isfinite(bias))
        bias = 0;
    cache.enable(GLStateCache::CapOffsetFill, bias != 0);
    cache.enable(GLStateCache::CapOffsetLine, bias != 0);
    cache.enable(GLStateCache::CapOffsetPoint, bias != 0);
    if (bias != 0 && cache.polygonOffset != bias) {
        // With 24 depth bits a bias of 0.0001 becomes about 1678 units. The shift is done in int,
        // so depthBits must stay below 31.
        glPolygonOffset(0.0f, bias * static_cast<float>(1 << depthBits));
        cache.polygonOffset = bias;
    }

    float size = asFloat(st(RenderState::PointSize));
    float minSize = asFloat(st(RenderState::PointSizeMin));
    float maxSize = asFloat(st(RenderState::PointSizeMax));
    if (std::isfinite(size) && std::isfinite(minSize) && std::isfinite(maxSize)) {
        // The maximum is applied after the minimum and so wins if the two conflict, and the result
        // is never below 1. Size 100 with limits 1 and 64 gives 64; size 0.25 with a minimum of 0
        // gives 1.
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

// Leaves id, glValues and border alone, as they describe what the GL sampler object still holds.
// The next applySampler then sends only the defaults that differ from it.
void SamplerShadow::reset() {
    uint32_t defaults[SamplerStateCount] = {AddressWrap, AddressWrap, AddressWrap, FilterPoint,
                                            FilterPoint, FilterNone,  1,           0};
    std::copy(defaults, defaults + SamplerStateCount, values);
    singleLevel = false;
    dirty = true;
}

// Code that changes `values` or `singleLevel` has to set `dirty`, or the change is not looked at
// here.
void applySampler(SamplerShadow& sm, GLStateCache& cache, float maxAnisotropy) {
    if (!sm.dirty)
        return;
    sm.dirty = false;
    // `slot` indexes glValues, whose initial -1 equals no accepted value, so each parameter goes
    // out the first time it is valid.
    auto param = [&](int slot, GLenum name, GLint value) {
        if (value < 0 || sm.glValues[slot] == value)
            return;
        glSamplerParameteri(sm.id, name, value);
        sm.glValues[slot] = value;
        cache.changed();
    };
    param(0, GL_TEXTURE_WRAP_S, addressMode(sm.values[0]));
    param(1, GL_TEXTURE_WRAP_T, addressMode(sm.values[1]));
    param(2, GL_TEXTURE_WRAP_R, addressMode(sm.values[2]));
    uint32_t mag = sm.values[3], min = sm.values[4],
             mip = sm.singleLevel ? FilterNone : sm.values[5];
    param(3, GL_TEXTURE_MAG_FILTER, mag <= FilterPoint ? GL_NEAREST : GL_LINEAR);
    // OpenGL packs the filter within a level and the choice between levels into one enum. Linear
    // minification with a point mip filter gives GL_LINEAR_MIPMAP_NEAREST; with no mip filter, or
    // a single level, it stays GL_LINEAR and only the base level is read.
    bool linearMin = min >= FilterLinear;
    GLint minFilter = linearMin ? GL_LINEAR : GL_NEAREST;
    if (mip == FilterPoint)
        minFilter = linearMin ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
    else if (mip >= FilterLinear)
        minFilter = linearMin ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
    param(4, GL_TEXTURE_MIN_FILTER, minFilter);
    // Anisotropy applies only when minification asks for it.
    const uint32_t limit = static_cast<uint32_t>(std::clamp(maxAnisotropy, 1.0f, 16.0f));
    GLint anisotropy = min == FilterAnisotropic
                           ? static_cast<GLint>(std::clamp<uint32_t>(sm.values[6], 1, limit))
                           : 1;
    // Bypasses `param` because this parameter is set as a float, so the shadow slot is updated by
    // hand.
    if (maxAnisotropy >= 1 && sm.glValues[5] != anisotropy) {
        glSamplerParameterf(sm.id, GL_TEXTURE_MAX_ANISOTROPY, static_cast<float>(anisotropy));
        sm.glValues[5] = anisotropy;
    }
    // Border colour matters only to coordinates whose wrap mode is GL_CLAMP_TO_BORDER. It is
    // unpacked to RGBA order, so 0xFF000000 becomes 0, 0, 0, 1.
    if (sm.border != sm.values[7]) {
        float c[4];
        unpack(sm.values[7], c);
        glSamplerParameterfv(sm.id, GL_TEXTURE_BORDER_COLOR, c);
        sm.border = sm.values[7];
    }
}

} // namespace KAZ::platform::gl
