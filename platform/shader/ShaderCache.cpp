/*
 * Keeps compiled shader programs on disk, one file per key, and turns them into bytes and back. A
 * key condenses the compile's inputs into a text and hashes that text into a file name; storing
 * writes the text into the entry, and loading compares it before decoding anything else.
 * Serialising and deserialising must agree field by field on order and width, because the format
 * carries no tags. A checksum over everything before it closes each entry, and a load that fails
 * at any check yields an empty optional.
 */
#include "platform/shader/ShaderCache.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace KAZ::platform {

namespace {

constexpr char kMagic[8] = {'K', 'A', 'Z', 'S', 'H', 'C', '1', '\n'};
// An entry claiming more constants than this is rejected on load, before any of them is read.
constexpr uint32_t kMaxConstants = 4096;

// Serves both the file name and the entry checksum, so changing it turns existing entries into
// misses. Multiplication wraps modulo 2^64 by design.
uint64_t fnv1a(std::string_view bytes) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    return h;
}

// Every step is invertible (xor-shifts and odd multipliers), so distinct inputs give distinct
// outputs; zero maps to zero.
uint64_t mix(uint64_t x) {
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ull;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebull;
    x ^= x >> 31;
    return x;
}

// A second hash, unrelated to FNV, so that the file name carries 128 independent bits.
uint64_t wordHash(std::string_view bytes) {
    // Seeding with the length separates inputs that differ only in trailing zero bytes, which the
    // zero-padded tail below would otherwise make equal.
    uint64_t h = 0x9e3779b97f4a7c15ull ^ bytes.size();
    size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        uint64_t w;
        // Copied rather than cast, since the view's data need not be aligned for a 64-bit read.
        std::memcpy(&w, bytes.data() + i, 8);
        h = mix(h ^ w) + 0x9e3779b97f4a7c15ull;
    }
    uint64_t tail = 0;
    // At most 7 bytes remain here; when none do, the tail stays zero.
    std::memcpy(&tail, bytes.data() + i, bytes.size() - i);
    return mix(h ^ tail);
}

std::string hex(uint64_t v) {
    // Sixteen digits and the terminator. Zero padding keeps the width fixed, so joined hashes need
    // no separator.
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
    return buf;
}

class Writer {
public:
    void bytes(const void* p, size_t n) { out.append(static_cast<const char*>(p), n); }
    // Writes the value's raw bytes in the host's byte order, so callers cast to fixed-width types
    // first.
    template <typename T> void value(T v) { bytes(&v, sizeof v); }
    // The length prefix lets a string hold NUL bytes, which the key text does.
    void text(std::string_view s) {
        value(static_cast<uint32_t>(s.size()));
        bytes(s.data(), s.size());
    }
    std::string out;
};

// Bounds-checked reading: any overrun marks the entry bad.
class Reader {
public:
    explicit Reader(std::string_view in) : in(in) {}
    bool bytes(void* p, size_t n) {
        // `pos` never passes the end, so this subtraction cannot wrap, whereas `pos + n` could for
        // a huge n. Once `good` is false every later read fails too.
        if (!good || in.size() - pos < n) {
            good = false;
            return false;
        }
        std::memcpy(p, in.data() + pos, n);
        pos += n;
        return true;
    }
    template <typename T> T value() {
        // A failed read returns zero, so callers may read several fields and test `good`
        // afterwards.
        T v{};
        bytes(&v, sizeof v);
        return v;
    }
    std::string text() {
        const uint32_t n = value<uint32_t>();
        // Checked before the string is built, so a corrupt length cannot run past the input.
        if (!good || in.size() - pos < n) {
            good = false;
            return {};
        }
        std::string s(in.substr(pos, n));
        pos += n;
        return s;
    }
    bool atEnd() const { return pos == in.size(); }

    std::string_view in;
    size_t pos = 0;
    bool good = true;
};

} // namespace

ShaderCacheKey::ShaderCacheKey(std::string_view source, std::string_view profile,
                               std::string_view entryPoint, std::string_view compilerVersion) {
    // The NUL after each part keeps neighbours apart: "ab" then "c" differs from "a" then "bc".
    text.append(compilerVersion).append(1, '\0');
    text.append(profile).append(1, '\0');
    text.append(entryPoint).append(1, '\0');
    text.append(std::to_string(source.size())).append(1, '\0');
    // The source enters only as its size and two hashes, which keeps the key text short however
    // long the shader is.
    text.append(hex(fnv1a(source))).append(hex(wordHash(source)));
    fileName = hex(fnv1a(text)) + hex(wordHash(text));
}

ShaderCache::ShaderCache(std::filesystem::path directory) : dir(std::move(directory)) {}

std::filesystem::path ShaderCache::defaultDirectory(std::string_view appDir) {
    std::filesystem::path base;
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && xdg[0] == '/')
        base = xdg;
    else if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        base = std::filesystem::path(home) / ".cache";
    else
        return {};
    // With only HOME=/home/u set and appDir "demo", this is /home/u/.cache/demo/shaders.
    return base / std::string(appDir) / "shaders";
}

std::filesystem::path ShaderCache::entryPath(const ShaderCacheKey& key) const {
    return dir / (key.fileName + ".shc");
}

// Layout: magic, key text, stage, GLSL, constant count, the constants, checksum. A change here
// needs the same change in `deserialise`, and a new magic so that old entries are refused.
std::string ShaderCache::serialise(const ShaderCacheKey& key, const ShaderCode& code) {
    Writer w;
    w.bytes(kMagic, sizeof kMagic);
    w.text(key.text);
    w.value(static_cast<uint8_t>(code.stage));
    w.text(code.glsl);
    w.value(static_cast<uint32_t>(code.constants.size()));
    for (const ShaderConstant& c : code.constants) {
        w.text(c.name);
        w.text(c.glslName);
        w.value(static_cast<uint8_t>(c.kind));
        w.value(c.rows);
        w.value(c.columns);
        w.value(c.elements);
        w.value(static_cast<uint8_t>(c.transposeOnUpload));
        w.value(c.samplerIndex);
        w.value(static_cast<uint8_t>(c.glslUnsigned));
    }
    // Must come last: the hash is computed over the bytes written so far, before its own 8 are
    // appended.
    w.value(fnv1a(w.out));
    return std::move(w.out);
}

std::optional<ShaderCode> ShaderCache::deserialise(std::string_view bytes,
                                                   const ShaderCacheKey& key) {
    // Ensures at least 16 bytes, so taking the checksum's size off below cannot wrap.
    if (bytes.size() < sizeof kMagic + sizeof(uint64_t))
        return std::nullopt;
    const std::string_view body = bytes.substr(0, bytes.size() - sizeof(uint64_t));
    uint64_t checksum;
    std::memcpy(&checksum, bytes.data() + body.size(), sizeof checksum);
    if (checksum != fnv1a(body) || body.substr(0, sizeof kMagic) != std::string_view(kMagic, 8))
        return std::nullopt;

    Reader r(body.substr(sizeof kMagic));
    if (r.text() != key.text)
        return std::nullopt;
    ShaderCode code;
    const auto stage = r.value<uint8_t>();
    // Range-checked before the cast, so no value outside the enum gets through. A failed read
    // gives 0 and passes here, but `good` catches it below.
    if (stage > static_cast<uint8_t>(ShaderStage::Pixel))
        return std::nullopt;
    code.stage = static_cast<ShaderStage>(stage);
    code.glsl = r.text();
    const auto count = r.value<uint32_t>();
    // Tests `good` as well because a failed read would leave a count of 0, which looks like a
    // program without constants.
    if (!r.good || count > kMaxConstants)
        return std::nullopt;
    for (uint32_t i = 0; i < count && r.good; ++i) {
        ShaderConstant c;
        c.name = r.text();
        c.glslName = r.text();
        const auto kind = r.value<uint8_t>();
        if (kind > static_cast<uint8_t>(ConstantKind::SamplerCube))
            return std::nullopt;
        c.kind = static_cast<ConstantKind>(kind);
        // The types read here must match the widths of the `ShaderConstant` fields that
        // `serialise` writes directly.
        c.rows = r.value<uint8_t>();
        c.columns = r.value<uint8_t>();
        c.elements = r.value<uint32_t>();
        c.transposeOnUpload = r.value<uint8_t>() != 0;
        c.samplerIndex = r.value<int32_t>();
        c.glslUnsigned = r.value<uint8_t>() != 0;
        code.constants.push_back(std::move(c));
    }
    // Bytes left over mean the layout differs from the one expected, so they are refused like an
    // overrun.
    if (!r.good || !r.atEnd())
        return std::nullopt;
    return code;
}

std::optional<ShaderCode> ShaderCache::load(const ShaderCacheKey& key) const {
    if (dir.empty())
        return std::nullopt;
    const std::filesystem::path path = entryPath(key);
    std::error_code ec;
    // The error_code overload reports a missing or inaccessible path as false instead of throwing.
    if (!std::filesystem::is_regular_file(path, ec))
        return std::nullopt;
    std::string bytes;
    try {
        std::ifstream in(path, std::ios::binary);
        if (!in)
            return std::nullopt;
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (in.bad())
            return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt; // read errors surface as exceptions from the stream buffer
    }
    return deserialise(bytes, key);
}

bool ShaderCache::store(const ShaderCacheKey& key, const ShaderCode& code) const {
    if (dir.empty())
        return false;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec)
        return false;
    // A temporary of this process's own, so concurrent writers never share one; the rename
    // then replaces the entry in one step.
    const std::filesystem::path final = entryPath(key);
    // Built from the entry's own path, so both lie in one directory and the rename does not cross
    // file systems.
    std::filesystem::path temp = final;
    temp += ".tmp" + std::to_string(::getpid()) + "_" +
            std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        const std::string bytes = serialise(key, code);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Closing flushes the buffer, so the check after it also catches a late write failure such
        // as a full disk.
        out.close();
        if (!out) {
            std::filesystem::remove(temp, ec);
            return false;
        }
    }
    std::filesystem::rename(temp, final, ec);
    if (ec) {
        std::filesystem::remove(temp, ec);
        return false;
    }
    return true;
}

} // namespace KAZ::platform
