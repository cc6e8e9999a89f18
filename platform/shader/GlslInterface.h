#pragma once

// Names and code shared by every generated GLSL program (compiled HLSL and the graphics
// device's fixed-function programs) and the device that links and feeds them. The contract
// itself is described in ShaderCode.h.

#include <string>

namespace KAZ::platform::glsl {

// Vertex input of a semantic: InputPrefix + "TEXCOORD1".
inline constexpr char InputPrefix[] = "in_";
// Varying of a semantic, between the vertex and the pixel program: VaryingPrefix + "COLOR0".
inline constexpr char VaryingPrefix[] = "vary_";
// vec2 added (times w) to the clip-space position to move geometry onto the pixel centres.
inline constexpr char PixelOffset[] = "kaz_pixelOffset";
// The pixel program's colour output 0.
inline constexpr char FragColor[] = "kaz_FragColor";
// Alpha test: compare function code 1..8 (int) and reference 0..255 (float).
inline constexpr char AlphaFunc[] = "kaz_alphaFunc";
inline constexpr char AlphaRef[] = "kaz_alphaRef";

// The uniform declarations of the alpha test.
std::string alphaTestDeclarations();
// Statements ending a pixel program: discard the pixel when the alpha of `color` (a vec4
// expression), as an 8-bit target would store it, fails the test.
std::string alphaTestGlsl(const std::string& color);

} // namespace KAZ::platform::glsl
