/*
 * Stores named, typed shader constants and turns them into source text that declares them. The
 * setters write into one map keyed by name, and the kind stored with each value later picks both
 * the declared type and the payload that BuildPreamble reads. Numbers pass through a NumberWriter,
 * which reuses a single stream for the whole preamble.
 */
#include "graphics/ShaderOptions.h"

#include <sstream>

namespace KAZ {

namespace {

// Default stream formatting: six significant digits, no trailing zeros, exponent form for
// very small or large magnitudes.
class NumberWriter {
public:
    // The reference points at text_, which the next call overwrites, so append the result before
    // converting another number.
    template <typename T> const std::string& operator()(T value) {
        // clear() resets the error flags and str() drops the old text; neither does the other's
        // job.
        stream_.clear();
        stream_.str(std::string());
        stream_ << value;
        text_ = stream_.str();
        return text_;
    }

private:
    std::ostringstream stream_;
    std::string text_;
};

} // namespace

void ShaderOptions::SetFlag(const std::string& name, bool value) {
    ShaderOptionValue option;
    option.kind = ShaderOptionValue::Bool;
    option.boolValue = value;
    options_[name] = option;
}

void ShaderOptions::SetInt(const std::string& name, int32_t value) {
    ShaderOptionValue option;
    option.kind = ShaderOptionValue::Int;
    option.intValue = value;
    options_[name] = option;
}

void ShaderOptions::SetFloat(const std::string& name, float x) {
    // SetFloat4 stores a new option tagged Float4, so the kind has to be changed after it, not
    // before. The unused components are 0.
    SetFloat4(name, x, 0.0f, 0.0f, 0.0f);
    options_[name].kind = ShaderOptionValue::Float;
}

void ShaderOptions::SetFloat2(const std::string& name, float x, float y) {
    SetFloat4(name, x, y, 0.0f, 0.0f);
    options_[name].kind = ShaderOptionValue::Float2;
}

void ShaderOptions::SetFloat3(const std::string& name, float x, float y, float z) {
    SetFloat4(name, x, y, z, 0.0f);
    options_[name].kind = ShaderOptionValue::Float3;
}

void ShaderOptions::SetFloat4(const std::string& name, float x, float y, float z, float w) {
    ShaderOptionValue option;
    option.kind = ShaderOptionValue::Float4;
    option.floatValue[0] = x;
    option.floatValue[1] = y;
    option.floatValue[2] = z;
    option.floatValue[3] = w;
    options_[name] = option;
}

std::string ShaderOptions::BuildPreamble() const {
    std::string out;
    NumberWriter number;
    // Float3 (1, 0.5, 0) appends " = float3(1,0.5,0)".
    auto vector = [&](const char* type, const ShaderOptionValue& value, int components) {
        out += " = ";
        out += type;
        out += '(';
        for (int i = 0; i < components; ++i) {
            if (i > 0)
                out += ',';
            out += number(value.floatValue[i]);
        }
        out += ')';
    };

    // The map is sorted by name, so the same options give the same text whatever order they were
    // set in.
    for (const auto& [name, value] : options_) {
        const char* type = nullptr;
        switch (value.kind) {
        case ShaderOptionValue::Bool:
            type = "bool ";
            break;
        case ShaderOptionValue::Int:
            type = "int ";
            break;
        case ShaderOptionValue::Float:
            type = "float ";
            break;
        case ShaderOptionValue::Float2:
            type = "float2 ";
            break;
        case ShaderOptionValue::Float3:
            type = "float3 ";
            break;
        case ShaderOptionValue::Float4:
            type = "float4 ";
            break;
        default:
            continue; // no store operation produces another kind
        }
        out += "static const ";
        out += type;
        // The name goes in unchanged, so it must be a valid identifier in the shader language.
        out += name;
        switch (value.kind) {
        case ShaderOptionValue::Bool:
            // Spelled out because the stream would print a bool as 1 or 0 by default.
            out += value.boolValue ? " = true" : " = false";
            break;
        case ShaderOptionValue::Int:
            out += " = ";
            out += number(value.intValue);
            break;
        case ShaderOptionValue::Float:
            out += " = ";
            // A whole float loses its point: 2.0 is written as 2 and takes its type from the
            // declaration.
            out += number(value.floatValue[0]);
            break;
        case ShaderOptionValue::Float2:
            vector("float2", value, 2);
            break;
        case ShaderOptionValue::Float3:
            vector("float3", value, 3);
            break;
        case ShaderOptionValue::Float4:
            vector("float4", value, 4);
            break;
        }
        out += ";\n";
    }
    return out;
}

} // namespace KAZ
