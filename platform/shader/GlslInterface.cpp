/*
 * Reads generated GLSL as plain text and writes small pieces of it, so that a vertex and a pixel
 * program translated separately can still be matched. The declaration scan feeds a bit mask of the
 * pixel inputs that the vertex program leaves unwritten, and the generated input expression tests
 * the same bits at run time. Both sides must therefore number the inputs in declaration order. The
 * alpha test pieces go together too: the statements use the uniforms that the declarations
 * introduce.
 */
#include "platform/shader/GlslInterface.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <sstream>
#include <vector>

namespace KAZ::platform::glsl {

namespace {

// Varyings declared with `direction` ("in" or "out"), in order: lines such as
// "flat out vec4 vary_COLOR0;".
std::vector<std::string> varyings(const std::string& glsl, const std::string& direction) {
    std::vector<std::string> names;
    std::istringstream lines(glsl);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::vector<std::string> tokens;
        for (std::string w; words >> w;)
            tokens.push_back(w);
        auto at = std::find(tokens.begin(), tokens.end(), direction);
        // The direction must be followed by exactly a type and a name, so the name needs its
        // semicolon attached and nothing may come after it on the line.
        if (at == tokens.end() || tokens.end() - at != 3)
            continue;
        std::string name = *(at + 2);
        if (name.size() < 2 || name.back() != ';' || name.rfind(VaryingPrefix, 0) != 0)
            continue;
        name.pop_back();
        names.push_back(name);
    }
    return names;
}

bool isWordCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

} // namespace

std::vector<SemanticName> semanticNames(std::string_view glsl, std::string_view prefix) {
    std::vector<SemanticName> names;
    for (size_t at = glsl.find(prefix); at != std::string_view::npos;
         at = glsl.find(prefix, at + 1)) {
        // A match inside a longer identifier is no name of its own: "in_" within "main_X0" is
        // passed over.
        if (at > 0 && isWordCharacter(glsl[at - 1]))
            continue;
        size_t end = at + prefix.size();
        const size_t semantic = end;
        while (end < glsl.size() && glsl[end] >= 'A' && glsl[end] <= 'Z')
            ++end;
        const size_t digits = end;
        while (end < glsl.size() && glsl[end] >= '0' && glsl[end] <= '9')
            ++end;
        // Letters and digits are both required and must end the word, so "in_COLOR" and
        // "in_COLOR0x" are skipped.
        if (digits == semantic || end == digits ||
            (end < glsl.size() && isWordCharacter(glsl[end])))
            continue;
        SemanticName found;
        // An index too large for an int is skipped.
        if (std::from_chars(glsl.data() + digits, glsl.data() + end, found.index).ec != std::errc())
            continue;
        found.name = glsl.substr(at, end - at);
        found.semantic = glsl.substr(semantic, digits - semantic);
        names.push_back(found);
    }
    return names;
}

std::string pixelInputGlsl(const std::string& varying, int bit) {
    // Bit 2 gives the mask "4u"; `bit` must stay within 0..31 for the shift to be defined.
    return std::string("((") + MissingInputs + " & " + std::to_string(1u << bit) +
           "u) != 0u ? vec4(0.0, 0.0, 0.0, 1.0) : " + varying + ")";
}

uint32_t missingInputs(const std::string& vertexGlsl, const std::string& pixelGlsl) {
    const std::vector<std::string> written = varyings(vertexGlsl, "out");
    const std::set<std::string> outputs(written.begin(), written.end());
    const std::vector<std::string> inputs = varyings(pixelGlsl, "in");
    uint32_t mask = 0;
    // If the pixel program reads vary_COLOR0 then vary_TEXCOORD1 and only the first is written,
    // the mask is 2.
    for (size_t i = 0; i < inputs.size() && i < 32; ++i)
        if (!outputs.count(inputs[i]))
            mask |= 1u << i;
    return mask;
}

std::string alphaTestDeclarations() {
    return std::string("uniform int ") + AlphaFunc + ";\nuniform float " + AlphaRef + ";\n";
}

std::string alphaTestGlsl(const std::string& color) {
    // Codes 2..7 compare with these; 1 never passes and 8 always does.
    static const char* const comparisons[] = {"<", "==", "<=", ">", "!=", ">="};
    const std::string func = AlphaFunc, ref = AlphaRef;
    // Alpha is rounded to a whole number, so 0.5 becomes floor(128.0) = 128 and "==" can compare
    // exactly. The braces keep both locals out of the caller's scope.
    std::string s = "    {\n"
                    "        float kaz_a = floor(clamp(" +
                    color +
                    ".a, 0.0, 1.0) * 255.0 + 0.5);\n"
                    "        bool kaz_pass = " +
                    func + " != 1;\n";
    for (int i = 0; i < 6; ++i)
        s += "        if (" + func + " == " + std::to_string(i + 2) + ") kaz_pass = kaz_a " +
             comparisons[i] + " " + ref + ";\n";
    s += "        if (!kaz_pass) discard;\n"
         "    }\n";
    return s;
}

} // namespace KAZ::platform::glsl
