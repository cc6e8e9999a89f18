#pragma once

// Names and code shared by every generated GLSL program (compiled HLSL and the graphics
// device's fixed-function programs) and the device that links and feeds them. The contract
// itself is described in ShaderCode.h.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace KAZ::platform::glsl {

// Vertex input of a semantic: InputPrefix + "TEXCOORD1".
inline constexpr char InputPrefix[] = "in_";
// Varying of a semantic, between the vertex and the pixel program: VaryingPrefix + "COLOR0".
inline constexpr char VaryingPrefix[] = "vary_";
// vec2 added (times w) to the clip-space position to move geometry onto the pixel centres.
inline constexpr char PixelOffset[] = "kaz_pixelOffset";
// A name of a prefix, a semantic in capitals and its index, as "in_TEXCOORD1".
struct SemanticName {
    std::string_view name;     // "in_TEXCOORD1"
    std::string_view semantic; // "TEXCOORD"
    int index = 0;             // 1
};
// Every such name with `prefix` in `glsl` that stands as a word of its own, in order of
// appearance, repeats included. The views point into `glsl`.
std::vector<SemanticName> semanticNames(std::string_view glsl, std::string_view prefix);

// The pixel program's colour output 0.
inline constexpr char FragColor[] = "kaz_FragColor";
// Alpha test: compare function code 1..8 (int) and reference 0..255 (float).
inline constexpr char AlphaFunc[] = "kaz_alphaFunc";
inline constexpr char AlphaRef[] = "kaz_alphaRef";

// uint whose bit i is set when the pixel program's i-th varying input (in declaration order)
// is not written by the vertex program it is linked with; such an input reads (0, 0, 0, 1), as
// in the original API, instead of an undefined value.
inline constexpr char MissingInputs[] = "kaz_missingInputs";

// The value a pixel program reads for its varying input `bit`: the varying, or (0, 0, 0, 1)
// when the vertex program does not write it.
std::string pixelInputGlsl(const std::string& varying, int bit);
// The MissingInputs value for a pair of linked programs, from their GLSL text.
uint32_t missingInputs(const std::string& vertexGlsl, const std::string& pixelGlsl);

// The uniform declarations of the alpha test.
std::string alphaTestDeclarations();
// Statements ending a pixel program: discard the pixel when the alpha of `color` (a vec4
// expression), as an 8-bit target would store it, fails the test.
std::string alphaTestGlsl(const std::string& color);

} // namespace KAZ::platform::glsl
