#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace KAZ::platform {

// What the shader compiler hands to the graphics device: GLSL for one stage plus the constant
// table of the HLSL source.
//
// GLSL contract between the compiler and the graphics device (both sides rely on it; the shared
// names and the alpha test's code are in GlslInterface.h):
// - Vertex inputs are named "in_<SEMANTIC><index>" (in_POSITION0, in_TEXCOORD1, in_COLOR0,
//   in_NORMAL0, in_TANGENT0); the device binds attribute locations by these names.
// - Vertex outputs other than the position, and pixel inputs, are named
//   "vary_<SEMANTIC><index>", so any vertex program links with any pixel program whose inputs it
//   writes, whatever their order or HLSL names.
// - A vertex program ends with `gl_Position.xy += kaz_pixelOffset * gl_Position.w;`
//   (uniform vec2 kaz_pixelOffset), which the device sets to move geometry onto the pixel
//   centres of the original API. Clip-space depth stays 0..1; the device sets the clip control.
// - A pixel program writes `out vec4 kaz_FragColor` (location 0) and ends with the alpha test:
//   uniform int kaz_alphaFunc (compare function code 1..8: never, less, equal, less-equal,
//   greater, not-equal, greater-equal, always) and uniform float kaz_alphaRef (0..255); a pixel
//   whose alpha * 255 fails the comparison with the reference is discarded.
// - A pixel program may declare `uniform uint kaz_missingInputs`: bit i set makes its i-th
//   varying input (in declaration order) read (0, 0, 0, 1); the device sets the bits of the
//   inputs that the vertex program it links with does not write.
enum class ShaderStage : uint8_t { Vertex, Pixel };

enum class ConstantKind : uint8_t { Bool, Int, Float, Sampler2D, Sampler3D, SamplerCube };

struct ShaderConstant {
    std::string name;     // HLSL name, as the engine looks it up ("matWorldMatrix")
    std::string glslName; // uniform name to query in the linked GLSL program
    ConstantKind kind = ConstantKind::Float;
    uint8_t rows = 1;      // 1 for scalars and vectors; 2..4 for matrices
    uint8_t columns = 1;   // vector size, or matrix column count
    uint32_t elements = 1; // array length (1 when not an array)
    // Matrices: upload the engine's row-major 16 floats with this transpose flag so that HLSL
    // `mul(v, M)` computes the engine's row-vector product v * M.
    bool transposeOnUpload = false;
    int32_t samplerIndex = -1; // texture unit of a sampler constant, -1 otherwise
    // The GLSL uniform is unsigned (every Bool constant: GLSL has no bool in the constant
    // block it comes from): upload 0 or 1 with glUniform1ui / glUniform1uiv.
    bool glslUnsigned = false;
};

struct ShaderCode {
    ShaderStage stage = ShaderStage::Vertex;
    std::string glsl;
    std::vector<ShaderConstant> constants;
};

} // namespace KAZ::platform
