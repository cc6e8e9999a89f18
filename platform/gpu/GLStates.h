#pragma once

// Internal to the OpenGL device: render, sampler and texture-stage states, their defaults and
// their translation to OpenGL.

#include <cstring>

#include "platform/gpu/GLStateCache.h"

namespace KAZ::platform::gl {

// Float states travel as their bit patterns, colours as packed A8R8G8B8.
inline uint32_t bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}
inline float asFloat(uint32_t u) {
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}
inline void unpack(uint32_t argb, float out[4]) {
    out[0] = ((argb >> 16) & 0xFF) / 255.0f;
    out[1] = ((argb >> 8) & 0xFF) / 255.0f;
    out[2] = (argb & 0xFF) / 255.0f;
    out[3] = ((argb >> 24) & 0xFF) / 255.0f;
}

constexpr uint32_t SamplerStateCount = 8;
constexpr uint32_t StageStateCount = 11;

// The initial states of texture stage `stage`: stage 0 modulates the texture with the diffuse
// colour, the others are disabled.
void defaultStageStates(int stage, uint32_t values[StageStateCount]);

// Issues the render states for the next draw. Values outside their enumeration leave the GL
// state as it was; `depthBits` scales the depth bias.
void applyRenderStates(const uint32_t states[RenderStateCount], const Rect& scissor, int depthBits,
                       GLStateCache& cache);

// One sampler's states, as set and as issued to its GL sampler object.
struct SamplerShadow {
    uint32_t values[SamplerStateCount] = {AddressWrap, AddressWrap, AddressWrap, FilterPoint,
                                          FilterPoint, FilterNone,  1,           0};
    GLuint id = 0;
    GLint glValues[6] = {-1, -1, -1, -1, -1, -1}; // wrap s,t,r, mag, min, anisotropy
    uint32_t border = 0xFFFFFFFF;                 // applied border colour (none yet)
    // The texture bound to the sampler's unit has one level only. A mip filter then has
    // nothing to choose from and is left out, which spares a software driver working out a
    // level of detail for every pixel (render targets are read this way).
    bool singleLevel = false;
    bool dirty = true;

    void reset();
};

// Issues the sampler's changed states to its sampler object. Anisotropy is clamped to
// `maxAnisotropy`, and never set when that is 0 (the driver cannot filter anisotropically).
void applySampler(SamplerShadow& sampler, GLStateCache& cache, float maxAnisotropy);

} // namespace KAZ::platform::gl
