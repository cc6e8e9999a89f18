#pragma once

#include <string>
#include <string_view>

namespace KAZ::platform {

// The program text of an effect-style HLSL file. `text` has the line breaks of
// the source, so the HLSL front end reports lines and columns as they are in the file; `error`
// is empty, or a message of the front end's form ("ERROR: <name>:<line>: ...") when the file's
// structure reads as broken (an unclosed block, comment or string, a '}' without its '{').
// Braces are counted before preprocessing, so a file whose braces balance only once its
// conditionals are resolved also reads as broken: try the source as written before reporting.
// A global variable declared twice (outside conditional blocks) is a redefinition: `error`
// names both lines and `final` is set, since the source must not reach the front end even as
// written (glslang's HLSL front end crashes on a uniform redeclared with another type).
struct ProgramText {
    std::string text;
    std::string error;
    bool final = false;
};

// Blanks out what belongs to the effect framework and not to a program, as Direct3D 9's
// compiler skips it when it compiles one entry point of an effect file:
// - texture variables (`texture`, `texture2D`, ...) and shader variables (`VertexShader`,
//   `PixelShader`, arrays of `compile` expressions), with their annotations and initialisers;
// - `= sampler_state { ... }` initialisers of sampler variables (the sampler itself stays);
// - technique blocks with their passes, state assignments and `compile` expressions.
// Annotations on other globals and `string` globals are left to the front end, which accepts
// them. The `uniform` parameters of `entryPoint` take the technique's `compile` arguments as
// the effect framework gave them: one that every `compile` of the entry point passes the same
// global variable becomes a local copy of that global at the start of the body (its constant
// is the global); the others stay parameters, which the front end makes constants of their
// own names. Text is only inserted on the line of the body's '{'. Preprocessor lines are kept as they are and not
// expanded, so constructs that only a macro produces are not seen. Everything else is
// returned unchanged.
ProgramText stripEffectSyntax(std::string_view source, std::string_view name,
                              std::string_view entryPoint = {});

} // namespace KAZ::platform
