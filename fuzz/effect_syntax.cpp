// The effect-syntax rewriter in front of the HLSL compiler: a source it accepts keeps its
// length and its line breaks in the program text, so the front end's line numbers stay right
// (binding an entry point's uniform parameters keeps the lines); one it rejects gets a message
// of the front end's form (and no text).

#include "FuzzSupport.h"
#include "platform/shader/EffectSyntax.h"

#include <algorithm>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 16 * 1024)
        return 0;
    const std::string_view source(reinterpret_cast<const char*>(data), size);
    const KAZ::platform::ProgramText program = KAZ::platform::stripEffectSyntax(source, "fuzz.fx");
    if (!program.error.empty()) {
        if (program.error.rfind("ERROR: fuzz.fx:", 0) != 0)
            KAZ::fuzz::broken("an error message not of the front end's form");
        return 0;
    }
    if (program.text.size() != source.size())
        KAZ::fuzz::broken("the program text's length differs from the source's");
    for (size_t i = 0; i < source.size(); ++i)
        if ((source[i] == '\n') != (program.text[i] == '\n'))
            KAZ::fuzz::broken("a line break moved");
    // Binding an entry point's uniform parameters to a technique's globals inserts text, but
    // only on the line of the body's '{': the line count stays.
    const KAZ::platform::ProgramText bound =
        KAZ::platform::stripEffectSyntax(source, "fuzz.fx", "main");
    if (bound.error != program.error)
        KAZ::fuzz::broken("binding the entry point's parameters changed the outcome");
    if (std::count(bound.text.begin(), bound.text.end(), '\n') !=
        std::count(source.begin(), source.end(), '\n'))
        KAZ::fuzz::broken("binding the entry point's parameters moved a line");
    return 0;
}
