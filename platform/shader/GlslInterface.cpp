#include "platform/shader/GlslInterface.h"

namespace KAZ::platform::glsl {

std::string alphaTestDeclarations() {
    return std::string("uniform int ") + AlphaFunc + ";\nuniform float " + AlphaRef + ";\n";
}

std::string alphaTestGlsl(const std::string& color) {
    // Codes 2..7 compare with these; 1 never passes and 8 always does.
    static const char* const comparisons[] = {"<", "==", "<=", ">", "!=", ">="};
    const std::string func = AlphaFunc, ref = AlphaRef;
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
