/*
 * Turns untrusted bytes into printable text in a single pass. Each position yields either a whole
 * UTF-8 sequence, a plain ASCII byte, or one escaped byte, so the scan always advances. Writing
 * can skip the escaping, and the choice is left to the caller.
 */
#include "core/TerminalText.h"

#include <unistd.h>

namespace KAZ {

namespace {

// The length of the valid UTF-8 sequence at `p` (2 to 4 bytes), 0 when there is none.
size_t sequenceLength(const unsigned char* p, size_t left) {
    const unsigned char lead = p[0];
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0; // no overlong forms
        else if (lead == 0xED)
            high = 0x9F; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // Below 0x90 the value would fit in three bytes; after 0xF4, above 0x8F it would pass
        // U+10FFFF.
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    // The length test must come first: it keeps p[1] and the loop below from reading past the end
    // of a cut-off sequence.
    if (left < length || p[1] < low || p[1] > high)
        return 0;
    for (size_t i = 2; i < length; ++i)
        if (p[i] < 0x80 || p[i] > 0xBF)
            return 0;
    // U+0080 to U+009F are the C1 controls (0x9B is a CSI on some terminals).
    if (lead == 0xC2 && p[1] <= 0x9F)
        return 0;
    return length;
}

} // namespace

std::string escapeControlBytes(std::string_view text) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t size = text.size();
    for (size_t i = 0; i < size;) {
        const unsigned char c = p[i];
        if (c >= 0x80) {
            if (const size_t length = sequenceLength(p + i, size - i)) {
                out.append(reinterpret_cast<const char*>(p + i), length);
                i += length;
                continue;
            }
        } else if ((c >= 0x20 && c != 0x7F) || c == '\n' || c == '\t') {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        // Only one byte is consumed, so a valid character right after a bad byte survives. C2 9B
        // becomes \xc2\x9b, as 9B cannot lead a sequence either.
        out += "\\x";
        out += digits[c >> 4];
        out += digits[c & 15];
        ++i;
    }
    return out;
}

void writeText(std::FILE* stream, std::string_view text, bool escape) {
    if (escape) {
        const std::string safe = escapeControlBytes(text);
        std::fwrite(safe.data(), 1, safe.size(), stream);
    } else {
        // Written by length, since a string_view need not end in a null.
        std::fwrite(text.data(), 1, text.size(), stream);
    }
}

bool isTerminal(std::FILE* stream) {
    return ::isatty(::fileno(stream)) == 1;
}

} // namespace KAZ
