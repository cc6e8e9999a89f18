// The shader option preamble: the input is a sequence of stores (kind byte, name length, name,
// value bytes) followed by one preamble build. The preamble must hold one declaration line per
// option, in byte order of the names.

#include "FuzzSupport.h"
#include "graphics/ShaderOptions.h"

#include <cstring>
#include <string>

namespace {

// Reads straight from the caller's buffer, which must outlive the reader. Each read moves p_
// towards end_; when the input runs short, numbers are filled up with zeros and text is cut, so no
// read fails.
class Input {
public:
    Input(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
    bool empty() const { return p_ == end_; }
    uint8_t byte() { return p_ < end_ ? *p_++ : 0; }
    std::string text(size_t length) {
        // With 3 bytes left, a request for 15 gives 3, which keeps p_ from passing end_.
        length = std::min(length, static_cast<size_t>(end_ - p_));
        std::string out(reinterpret_cast<const char*>(p_), length);
        p_ += length;
        return out;
    }
    template <typename T> T value() {
        uint8_t bytes[sizeof(T)] = {};
        for (uint8_t& b : bytes)
            b = byte();
        T out;
        // Copying bytes works at any alignment; a float read this way can hold any bit pattern,
        // NaN included.
        std::memcpy(&out, bytes, sizeof out);
        return out;
    }

private:
    const uint8_t* p_;
    const uint8_t* end_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096)
        return 0;
    Input in(data, size);
    KAZ::ShaderOptions options;
    // A line break inside a name would spread its declaration over two lines and upset the line
    // walk below. Such a preamble is still built, but its text is not checked.
    bool namesOnOneLine = true;
    while (!in.empty()) {
        const uint8_t kind = in.byte();
        const std::string name = in.text(in.byte() % 16);
        namesOnOneLine = namesOnOneLine && name.find('\n') == std::string::npos;
        // A kind byte of 11 gives 11 % 6 = 5, which lands in the default case.
        switch (kind % 6) {
        case 0:
            options.SetFlag(name, in.byte() & 1);
            break;
        case 1:
            options.SetInt(name, in.value<int32_t>());
            break;
        case 2:
            options.SetFloat(name, in.value<float>());
            break;
        case 3:
            options.SetFloat2(name, in.value<float>(), in.value<float>());
            break;
        case 4:
            options.SetFloat3(name, in.value<float>(), in.value<float>(), in.value<float>());
            break;
        default:
            options.SetFloat4(name, in.value<float>(), in.value<float>(), in.value<float>(),
                              in.value<float>());
            break;
        }
    }

    const std::string preamble = options.BuildPreamble();
    if (!namesOnOneLine)
        return 0;
    size_t position = 0;
    // The next line must belong to the next option, so this walk checks the order as well as the
    // presence of each declaration.
    for (const auto& [name, value] : options.GetOptions()) {
        if (preamble.compare(position, 13, "static const ") != 0)
            KAZ::fuzz::broken("a preamble line does not start with \"static const \"");
        const size_t lineEnd = preamble.find('\n', position);
        if (lineEnd == std::string::npos)
            KAZ::fuzz::broken("a preamble line has no line break");
        // The space before the name keeps an option "a" from being found in a line that declares
        // "ba".
        if (preamble.substr(position, lineEnd - position).find(" " + name + " = ") ==
            std::string::npos)
            KAZ::fuzz::broken("an option's line does not name it");
        position = lineEnd + 1;
    }
    // With no options the loop does not run, and the preamble must be empty.
    if (position != preamble.size())
        KAZ::fuzz::broken("the preamble has more lines than options");
    return 0;
}
