/*
 * Lets HLSL mul() calls whose vector and matrix sizes disagree compile by cutting the longer
 * operand. The line numbers of such calls are read from a compile log, the calls on those lines
 * are renamed to kaz_mul, and a generated preamble supplies the overloads that the new name
 * resolves to. The log's numbers must count lines of the very text that is renamed, starting at 1.
 */
#include "platform/shader/MulTruncation.h"

#include <cctype>
#include <cstdlib>

namespace KAZ::platform {

namespace {

constexpr std::string_view kRenamed = "kaz_mul";

std::string vector(int n) {
    return n == 1 ? "float" : "float" + std::to_string(n);
}

std::string matrix(int rows, int columns) {
    return "float" + std::to_string(rows) + "x" + std::to_string(columns);
}

bool identifierChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

std::string buildPreamble() {
    std::string out;
    auto add = [&](const std::string& result, const std::string& a, const std::string& b,
                   const std::string& body) {
        out += result + " kaz_mul(" + a + " a, " + b + " b) { return " + body + "; }\n";
    };
    add("float", "float", "float", "a * b");
    for (int n = 2; n <= 4; ++n) {
        add(vector(n), "float", vector(n), "a * b");
        add(vector(n), vector(n), "float", "a * b");
        add("float", vector(n), vector(n), "dot(a, b)");
    }
    for (int r = 2; r <= 4; ++r) {
        for (int c = 2; c <= 4; ++c) {
            const std::string m = matrix(r, c);
            add(m, "float", m, "a * b");
            add(m, m, "float", "a * b");
            // n is the vector's length, whatever the matrix size. For r = 4, c = 4, n = 3 the
            // row-vector overload is mul(a, (float3x4)b), which drops the last matrix row and
            // still returns float4; for r = 3, n = 4 the vector is cut to float3 instead.
            for (int n = 2; n <= 4; ++n) {
                // Vector by matrix: the vector meets the matrix's rows.
                const std::string vm = n == r  ? "mul(a, b)"
                                       : n < r ? "mul(a, (" + matrix(n, c) + ")b)"
                                               : "mul((" + vector(r) + ")a, b)";
                add(vector(c), vector(n), m, vm);
                // Matrix by vector: the vector meets the matrix's columns.
                const std::string mv = n == c  ? "mul(a, b)"
                                       : n < c ? "mul((" + matrix(r, n) + ")a, b)"
                                               : "mul(a, (" + vector(c) + ")b)";
                add(vector(r), m, vector(n), mv);
                // Matrix by matrix of matching inner size, for other calls on the same line.
                add(matrix(r, n), m, matrix(c, n), "mul(a, b)");
            }
        }
    }
    return out;
}

} // namespace

std::set<int> mulMismatchLines(std::string_view log, std::string_view name) {
    std::set<int> lines;
    const std::string prefix = "WARNING: " + std::string(name) + ":";
    size_t at = 0;
    while (at < log.size()) {
        size_t end = log.find('\n', at);
        if (end == std::string_view::npos)
            end = log.size();
        const std::string_view line = log.substr(at, end - at);
        if (line.substr(0, prefix.size()) == prefix &&
            line.find("mul() matrix size mismatch") != std::string_view::npos) {
            // atoi stops at the first non-digit, so "12: 'mul'" gives 12; text without a number
            // gives 0 and is dropped below.
            const int number = std::atoi(std::string(line.substr(prefix.size())).c_str());
            if (number > 0)
                lines.insert(number);
        }
        // A last line without a newline has end at log.size(), so this step also ends the loop.
        at = end + 1;
    }
    return lines;
}

std::string renameMulCalls(std::string_view text, const std::set<int>& lines) {
    std::string out;
    // Each rename adds four characters, so this leaves room for four calls per listed line; more
    // only cost a reallocation.
    out.reserve(text.size() + 16 * lines.size());
    int line = 1;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n')
            ++line;
        // Only the whole word counts: "matmul", "mul3" and a member call such as "x.mul" stay as
        // they are.
        if (lines.count(line) && text.compare(i, 3, "mul") == 0 &&
            (i == 0 || (!identifierChar(text[i - 1]) && text[i - 1] != '.')) &&
            (i + 3 >= text.size() || !identifierChar(text[i + 3]))) {
            size_t next = i + 3;
            while (next < text.size() && (text[next] == ' ' || text[next] == '\t'))
                ++next;
            if (next < text.size() && text[next] == '(') {
                out += kRenamed;
                // With the loop's own increment this skips the three letters of "mul"; blanks
                // before the parenthesis are still copied.
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

const std::string& mulTruncationPreamble() {
    // Built on the first call and kept, so the returned reference stays valid for later callers.
    static const std::string preamble = buildPreamble();
    return preamble;
}

std::string mulTruncationWarnings(const std::set<int>& lines, std::string_view name) {
    std::string out;
    // The set yields ascending lines without duplicates; an empty set gives an empty string.
    for (int line : lines) {
        if (!out.empty())
            out += '\n';
        out += "WARNING: " + std::string(name) + ":" + std::to_string(line) +
               ": 'mul' : implicit truncation of a vector or matrix type: the longer operand "
               "is cut to the size of the shorter";
    }
    return out;
}

} // namespace KAZ::platform
