#pragma once

// Internal to the OpenGL device: OpenGL state as last issued, so repeated calls are skipped.

#include <epoxy/gl.h>

#include <cstdint>

#include "platform/gpu/GraphicsTypes.h"

namespace KAZ::platform::gl {

constexpr int MaxSamplers = 16;

// A value no GL name or enum takes: the cached binding is unknown and the next call goes out.
constexpr GLuint UnknownBinding = 0xFFFFFFFF;

class GLStateCache {
public:
    enum Cap {
        CapDepth,
        CapBlend,
        CapCull,
        CapStencil,
        CapScissor,
        CapOffsetFill,
        CapOffsetLine,
        CapOffsetPoint
    };

    // Counts every state call that went out to OpenGL into `changes`.
    explicit GLStateCache(uint64_t& changes) : changes(changes) {}

    void bindArrayBuffer(GLuint id);
    void bindElementBuffer(GLuint id);
    void setActiveUnit(int unit);
    // `slot` is 0 for 2D, 1 for cube and 2 for volume textures on `unit`.
    void bindTexture(int unit, int slot, GLenum target, GLuint id);
    void bindFramebuffers(GLuint draw, GLuint read);
    void useProgram(GLuint id);
    void enable(Cap cap, bool on);
    void setViewport(int width, int height);
    void changed() { ++changes; }

    // GL objects about to be deleted: forget every binding that names them.
    void forgetTexture(GLuint id);
    void forgetBuffer(GLuint id);
    void forgetFramebuffer(GLuint id);
    void forgetProgram(GLuint id);

    // Bindings and values that drawing compares directly.
    GLuint program = 0;
    GLuint arrayBuffer = 0, elementBuffer = 0;
    GLuint drawFramebuffer = 0, readFramebuffer = 0;
    GLenum activeUnit = GL_TEXTURE0;
    GLuint textures[MaxSamplers][3] = {};              // 2D, cube, 3D per unit
    int enabled[8] = {-1, -1, -1, -1, -1, -1, -1, -1}; // by Cap
    GLenum depthFunc = 0;
    int depthMask = -1;
    GLenum blend[4] = {UnknownBinding, UnknownBinding, UnknownBinding,
                       UnknownBinding}; // src/dst rgb, a
    GLenum equation[2] = {};            // rgb, alpha
    uint32_t blendColor = 0xFFFFFFFF;
    bool blendColorSet = false;
    GLenum cullFace = 0;
    GLenum polygonMode = 0;
    int colorMask = -1;
    GLenum stencilFunc[2] = {};
    GLint stencilRef[2] = {-1, -1};
    GLuint stencilValueMask[2] = {};
    GLenum stencilOps[2][3] = {{UnknownBinding, UnknownBinding, UnknownBinding},
                               {UnknownBinding, UnknownBinding, UnknownBinding}};
    GLuint stencilWriteMask[2] = {1, 1};
    bool stencilWriteMaskSet = false;
    Rect scissor{-1, -1, -1, -1};
    float polygonOffset = 0;
    float pointSize = 0;
    GLenum provoking = 0;
    int viewport[4] = {-1, -1, -1, -1};

private:
    uint64_t& changes;
};

} // namespace KAZ::platform::gl
