#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace KAZ {

// A typed option value; `kind` selects which payload is meaningful.
struct ShaderOptionValue {
    enum Kind : int32_t { Bool = 1, Int = 2, Float = 3, Float2 = 4, Float3 = 5, Float4 = 6 };

    int32_t kind = Bool;
    bool boolValue = false;
    int32_t intValue = 0;
    float floatValue[4] = {0.0f, 0.0f, 0.0f, 0.0f};
};

// Named compile-time constants that specialise a shader source. The preamble declares each
// option as a static const, in byte order of the names, ahead of the source.
class ShaderOptions {
public:
    ShaderOptions() = default;
    virtual ~ShaderOptions() = default;

    // Each store replaces any value (and kind) already held under the name.
    void SetFlag(const std::string& name, bool value);
    void SetInt(const std::string& name, int32_t value);
    void SetFloat(const std::string& name, float x);
    void SetFloat2(const std::string& name, float x, float y);
    void SetFloat3(const std::string& name, float x, float y, float z);
    void SetFloat4(const std::string& name, float x, float y, float z, float w);

    // One "static const <type> <name> = <value>;\n" line per option; empty for an empty set.
    std::string BuildPreamble() const;

    const std::map<std::string, ShaderOptionValue>& GetOptions() const { return options_; }

private:
    std::map<std::string, ShaderOptionValue> options_;
};

} // namespace KAZ
