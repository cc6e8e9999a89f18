#pragma once

#include <set>
#include <string>
#include <string_view>

namespace KAZ::platform {

// Direct3D 9's compilers take mul() of a vector by a matrix whose rows it does not match
// (`mul(normal, worldMatrix)` with a float3 and a float4x4) with an implicit-truncation
// warning: the longer operand is cut to the shorter one, so a float3 meets the matrix's first
// three rows, and the product assigned to a float3 is the one by the upper-left 3x3 part.
// glslang's HLSL front end warns "mul() matrix size mismatch" and then fails without an error.
// The compile is repeated with the calls on the lines it warned about renamed to overloads,
// declared in a preamble, that make the truncation as an explicit cast.

// The lines of `log` (glslang's messages for the source named `name`) that warn of such a
// mul().
std::set<int> mulMismatchLines(std::string_view log, std::string_view name);

// `text` with every call of mul on the given lines renamed to the truncating overloads.
std::string renameMulCalls(std::string_view text, const std::set<int>& lines);

// The overloads, for the front end's preamble: every float scalar, vector and matrix
// combination mul() takes, with the mismatched vector and matrix sizes truncated.
const std::string& mulTruncationPreamble();

// The warning a compile that needed the truncation keeps, one line per line of the source.
std::string mulTruncationWarnings(const std::set<int>& lines, std::string_view name);

} // namespace KAZ::platform
