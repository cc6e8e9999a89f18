/*
 * Stands in for shader compilation and state setting by turning each call into a line of text in a
 * shared log. Compile checks its input, scans the source for top-level declarations and adds a
 * parameter object for each one it accepts; values uploaded through those parameters then appear
 * in the same log as the Bind and Apply entries, so their relative order can be tested. All
 * programs read one process-wide set of automatic values. A failed Compile leaves its log entry
 * but no other change to the program.
 */
#include "RecordingStates.h"

#include "RecordingDevice.h"
#include "core/Exception.h"

#include <cctype>
#include <sstream>
#include <vector>

namespace KAZ::test {

namespace {

// First argument of all three exceptions that Compile throws.
const char* kModule = "KAZ Renderer D3D9 (GpuProgram)";

// Every parameter passes the same 0 to its base, so the name kept here is what tells entries
// apart.
class RecordingParameter : public GpuProgramParameter {
public:
    RecordingParameter(GpuProgram* owner, RecordingLog& log, std::string name, int sampler)
        : GpuProgramParameter(owner, 0), log_(log), name_(std::move(name)), sampler_(sampler) {}

protected:
    void UploadBool(bool value) override { log_.add("SetBool", name_, value ? 1 : 0); }
    void UploadInt(int32_t value) override { log_.add("SetInt", name_, value); }
    // Numbers take the stream's default format of six significant digits: 1.0 is logged as "1" and
    // 1234567 as "1.23457e+06". Expected strings must be written that way.
    void UploadFloat(float value) override { log_.add("SetFloat", name_, value); }
    void UploadVector(const float v[4]) override {
        log_.add("SetVector", name_, v[0], v[1], v[2], v[3]);
    }
    void UploadMatrix(const Matrix4& m) override {
        // Built by hand because the elements come from a loop, while add() needs them as separate
        // arguments. They appear in storage order.
        std::ostringstream out;
        out << "SetMatrix(" << name_;
        for (float f : m.m)
            out << ',' << f;
        out << ')';
        log_.calls.push_back(out.str());
    }
    // Parameters that are not samplers answer 0 too, so 0 alone does not identify the first
    // sampler.
    int GetSamplerIndex() override { return sampler_; }
    void SetSamplerAddress(int sampler, AddressMode u, AddressMode v, AddressMode w) override {
        log_.add("SetSamplerAddress", sampler, static_cast<int>(u), static_cast<int>(v),
                 static_cast<int>(w));
    }
    void SetSamplerFilter(int sampler, TextureFilter magnification, TextureFilter minification,
                          TextureFilter mip) override {
        log_.add("SetSamplerFilter", sampler, static_cast<int>(magnification),
                 static_cast<int>(minification), static_cast<int>(mip));
    }
    void SetSamplerMaxAnisotropy(int sampler, uint32_t value) override {
        log_.add("SetSamplerMaxAnisotropy", sampler, value);
    }

private:
    RecordingLog& log_;
    std::string name_;
    int sampler_;
};

// Source with comments replaced by spaces.
std::string stripComments(const std::string& text) {
    // Blanking in place keeps the length and the line breaks, so findMessage still sees the
    // original lines and words on either side of a comment stay apart.
    std::string out = text;
    for (size_t i = 0; i + 1 < out.size(); ++i) {
        if (out[i] == '/' && out[i + 1] == '/') {
            while (i < out.size() && out[i] != '\n')
                out[i++] = ' ';
        } else if (out[i] == '/' && out[i + 1] == '*') {
            size_t end = out.find("*/", i + 2);
            end = end == std::string::npos ? out.size() : end + 2;
            for (; i < end; ++i)
                if (out[i] != '\n')
                    out[i] = ' ';
        }
    }
    return out;
}

// Splits a declaration into identifiers up to its name: "float4 tint : register(c3)" gives
// "float4" and "tint".
std::vector<std::string> words(const std::string& statement) {
    std::vector<std::string> out;
    std::string word;
    for (char c : statement) {
        // The cast is needed because isalnum is undefined for negative char values.
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
            word += c;
        } else {
            if (!word.empty())
                out.push_back(word);
            word.clear();
            if (c == ':' || c == '=' || c == '[')
                break; // register, initialiser or array size follow
        }
    }
    if (!word.empty())
        out.push_back(word);
    return out;
}

// A compiler message from "#error"/"#warning" lines, or empty.
std::string findMessage(const std::string& text) {
    // The first matching line wins. The caller passes text without comments, so a commented-out
    // directive does not count.
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos)
            continue;
        for (const char* directive : {"#error", "#warning"}) {
            const std::string d = directive;
            if (line.compare(start, d.size(), d) == 0) {
                size_t text = line.find_first_not_of(" \t", start + d.size());
                // A directive without text returns its own name, since an empty result would mean
                // success to the caller.
                return text == std::string::npos ? d : line.substr(text);
            }
        }
    }
    return {};
}

} // namespace

AutomaticValues& recordingAutomaticValues() {
    // Created on first use and kept until the program exits, so values written by one test are
    // still there for the next.
    static AutomaticValues values;
    return values;
}

RecordingGpuProgram::RecordingGpuProgram(RecordingLog& log)
    : GpuProgram(&recordingAutomaticValues()), log_(log) {}

void RecordingGpuProgram::Compile(const char* text, int profileIndex, std::string entry) {
    // Logged before any check, so refused compiles are recorded as well.
    log_.add("Compile", profileIndex, entry);
    if (compiled)
        throw Exception(kModule, "Shader already created", "Cannot recreate shaders");
    const char* profileName = ShaderProfileName(profileIndex);
    if (!profileName)
        throw Exception(kModule, "Compile error",
                        "invalid shader profile " + std::to_string(profileIndex));
    // Null text is treated as empty source: it compiles and yields no parameters.
    const std::string code = stripComments(text ? text : "");
    const std::string message = findMessage(code);
    if (!message.empty())
        throw Exception(kModule, "Compile error", message);

    // Set only after the last check, so a program whose compile failed can be compiled again. The
    // source is kept with its comments.
    source = text ? text : "";
    entryPoint = entry;
    profile = profileIndex;
    vertexProgram = IsVertexProfile(profileIndex);
    compiled = true;

    int depth = 0;
    int samplers = 0;
    std::string statement;
    bool directive = false;
    for (char c : code) {
        if (directive) {
            directive = c != '\n';
            continue;
        }
        // A '#' opens a directive only where a statement could begin; the text up to the line's
        // end is then skipped, as it has no closing semicolon.
        if (c == '#' && depth == 0 && statement.find_first_not_of(" \t\r\n") == std::string::npos) {
            directive = true;
            continue;
        }
        if (c == '{') {
            ++depth;
            // Drops the function or struct header gathered so far. With the clear at '}', the
            // semicolon that ends a struct finds no words and adds nothing.
            statement.clear();
            continue;
        }
        if (c == '}') {
            --depth;
            statement.clear();
            continue;
        }
        if (depth > 0)
            continue;
        if (c != ';') {
            statement += c;
            continue;
        }
        std::vector<std::string> w = words(statement);
        // A parenthesis before any register binding or initialiser makes it a function.
        const bool function =
            statement.substr(0, statement.find_first_of(":=")).find('(') != std::string::npos;
        statement.clear();
        bool isStatic = false;
        // Qualifiers are peeled off until the type comes first, which makes w[1] the name.
        while (!w.empty() &&
               (w[0] == "static" || w[0] == "const" || w[0] == "uniform" || w[0] == "extern")) {
            isStatic = isStatic || w[0] == "static";
            w.erase(w.begin());
        }
        if (isStatic || function || w.size() < 2)
            continue;
        const bool sampler = w[0].rfind("sampler", 0) == 0 || w[0].rfind("texture", 0) == 0;
        // The counter advances only for samplers and textures: "sampler2D a; float b; sampler2D
        // c;" gives a 0 and c 1, whatever registers are named.
        AddParameter(
            w[1], std::make_unique<RecordingParameter>(this, log_, w[1], sampler ? samplers++ : 0));
    }
}

void RecordingGpuProgram::Bind() {
    log_.add("Bind", entryPoint);
}

void RecordingMaterial::Apply() {
    log_.add("ApplyMaterial", diffuse[0], diffuse[1], diffuse[2], diffuse[3], power);
}

void RecordingLightSet::Apply() {
    std::ostringstream out;
    out << "ApplyLightSet(";
    // Lights need different x positions to be told apart: two at 1 and 5 give
    // "ApplyLightSet(1,5)", an empty set "ApplyLightSet()".
    for (int i = 0; i < count; ++i)
        out << (i ? "," : "") << lights[i].position[0];
    out << ')';
    log_.calls.push_back(out.str());
}

void RecordingRenderStateBlock::Apply() {
    std::ostringstream out;
    out << "ApplyRenderStates(";
    // Changes only once a state is written; testing the index instead would put a comma first
    // whenever state 0 is unset.
    const char* separator = "";
    for (int i = 0; i < RenderStateCount; ++i) {
        if (!isSet[i])
            continue;
        out << separator << GetRenderStateName(i) << '=' << values[i];
        separator = ",";
    }
    out << ')';
    log_.calls.push_back(out.str());
}

void RecordingTextureStageSet::Apply() {
    log_.add("ApplyTextureStages", count);
}

GpuProgram* makeRecordingGpuProgram(RecordingLog& log) {
    return new RecordingGpuProgram(log);
}
Material* makeRecordingMaterial(RecordingLog& log) {
    return new RecordingMaterial(log);
}
LightSet* makeRecordingLightSet(RecordingLog& log) {
    return new RecordingLightSet(log);
}
RenderStateBlock* makeRecordingRenderStateBlock(RecordingLog& log) {
    return new RecordingRenderStateBlock(log);
}
TextureStageSet* makeRecordingTextureStageSet(RecordingLog& log) {
    return new RecordingTextureStageSet(log);
}

} // namespace KAZ::test
