#pragma once

// Internal to the OpenGL device: linked vertex/pixel pairs and the upload of their constants.

#include <memory>
#include <string>
#include <vector>

#include "platform/gpu/GLFixedFunction.h"
#include "platform/gpu/GLStateCache.h"

namespace KAZ::platform::gl {

constexpr int MaxAttributes = 16;

// A linked vertex/pixel pair with what drawing needs of it.
struct Program {
    GLuint id = 0;
    Shader* vertex = nullptr;
    Shader* pixel = nullptr;
    bool valid = false;
    struct Uniform {
        GLint location = -1;
        GLenum type = 0;
        GLint size = 0;
    };
    std::vector<Uniform> vertexUniforms, pixelUniforms; // per constant of each shader
    std::vector<uint64_t> vertexUploaded, pixelUploaded;
    struct Attribute {
        GLint location;
        DeclUsage usage;
        uint8_t index;
    };
    std::vector<Attribute> attributes;
    GLint pixelOffset = -1, alphaFunc = -1, alphaRef = -1;
    float lastOffset[2] = {0, 0};
    int lastAlphaFunc = -1;
    float lastAlphaRef = -1;
    FixedUniforms fixed; // when a stage is generated
};

// Links the pair with each vertex input at the attribute location of its semantic, and leaves
// the program in use. A program that fails to link comes back not `valid`, with the linker's
// message in `log`.
std::unique_ptr<Program> linkProgram(Shader* vs, Shader* ps, GLStateCache& cache, std::string& log);

// Uploads the compiled stages' constants that changed since the last upload, and the pixel
// offset and alpha test (function code 1..8, reference 0..255) every pixel program reads.
void uploadConstants(Program& program, const float pixelOffset[2], int alphaFunc, float alphaRef);

} // namespace KAZ::platform::gl
