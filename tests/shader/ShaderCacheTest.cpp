/*
 * Checks a shader cache on disk by putting it in front of a fake compiler that records its calls:
 * a request that adds a call was a miss, one that adds none was answered from the directory. Each
 * fixture test works in its own directory, and a second cache over the same directory plays the
 * part of the next start-up. Damaged entries, failed compiles, batches and unusable directories go
 * through the same count. One test runs the compiler from makeShaderCompiler instead, and the last
 * two cover the default directory and the fake itself.
 */
#include "platform/shader/CachedShaderCompiler.h"
#include "platform/shader/HlslCompiler.h"
#include "platform/shader/RecordingShaderCompiler.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

using namespace KAZ::platform;
namespace fs = std::filesystem;

namespace {

const char* const kSource = R"(
float4x4 matWorldMatrix;
sampler2D diffuseMap;
float4 vs_main(float4 p : POSITION) : POSITION { return mul(p, matWorldMatrix); }
float4 ps_main(float2 uv : TEXCOORD0) : COLOR { return tex2D(diffuseMap, uv); }
)";

// A compiler whose answers carry a constant table, so that a round trip through the cache
// shows every field.
std::unique_ptr<RecordingShaderCompiler> makeRecording(RecordingShaderCompiler*& handle) {
    auto compiler = std::make_unique<RecordingShaderCompiler>();
    compiler->respond = [](const RecordingShaderCompiler::Call& call) {
        ShaderCompileResult r;
        // The word "broken" anywhere in the source selects the failing answer, so a test picks
        // success or failure by its source text alone.
        r.ok = call.source.find("broken") == std::string::npos;
        if (!r.ok) {
            r.message = "error: broken";
            return r;
        }
        // Dereferenced without a check, so a successful request must name a profile that
        // stageOfProfile knows, such as vs_1_1 or ps_2_0.
        r.code.stage = *stageOfProfile(call.profile);
        // Entry point and source both go into the output, so an answer taken from the wrong cache
        // entry differs in its text.
        r.code.glsl = "glsl of " + call.entryPoint + "\n" + call.source;
        // Between them the three constants set every field that expectSameCode compares: the
        // matrix has the dimensions and the transpose flag, the sampler its index, the bool the
        // unsigned flag.
        ShaderConstant m;
        m.name = "matWorldMatrix";
        m.glslName = "kaz_vs.matWorldMatrix";
        m.rows = 4;
        m.columns = 4;
        m.elements = 2;
        m.transposeOnUpload = true;
        ShaderConstant s;
        s.name = "diffuseMap";
        s.glslName = "kaz_ps_diffuseMap";
        s.kind = ConstantKind::SamplerCube;
        s.samplerIndex = 5;
        ShaderConstant b;
        b.name = "useFog";
        b.kind = ConstantKind::Bool;
        b.glslUnsigned = true;
        r.code.constants = {m, s, b};
        return r;
    };
    // Ownership goes to the caller, who passes it on to a cache. This raw pointer is the way back
    // to the recorded calls and is valid only as long as that cache keeps the compiler.
    handle = compiler.get();
    return compiler;
}

void expectSameCode(const ShaderCode& a, const ShaderCode& b) {
    EXPECT_EQ(a.stage, b.stage);
    EXPECT_EQ(a.glsl, b.glsl);
    // The sizes must agree before the loop indexes both lists. A failed ASSERT returns from this
    // helper only, and the calling test goes on.
    ASSERT_EQ(a.constants.size(), b.constants.size());
    for (size_t i = 0; i < a.constants.size(); ++i) {
        const ShaderConstant& x = a.constants[i];
        const ShaderConstant& y = b.constants[i];
        EXPECT_EQ(x.name, y.name);
        EXPECT_EQ(x.glslName, y.glslName);
        EXPECT_EQ(x.kind, y.kind);
        EXPECT_EQ(x.rows, y.rows);
        EXPECT_EQ(x.columns, y.columns);
        EXPECT_EQ(x.elements, y.elements);
        EXPECT_EQ(x.transposeOnUpload, y.transposeOnUpload);
        EXPECT_EQ(x.samplerIndex, y.samplerIndex);
        EXPECT_EQ(x.glslUnsigned, y.glslUnsigned);
    }
}

// Gives each test a cache over an empty location. The directory is not created here, so a test can
// also put something else at that path.
class ShaderCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name keep parallel runs apart. The removal below clears what an
        // earlier process with the same id may have left.
        dir = fs::temp_directory_path() /
              ("kaz_shader_cache_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        cached = std::make_unique<CachedShaderCompiler>(makeRecording(recording), dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::vector<fs::path> entries() const {
        std::vector<fs::path> out;
        // Iterating a directory that does not exist would throw, and it may not exist while
        // nothing has been stored.
        if (fs::exists(dir))
            for (const auto& e : fs::directory_iterator(dir))
                out.push_back(e.path());
        return out;
    }

    fs::path dir;
    // Points into the compiler that cached owns, so it must not be used after cached is reset.
    RecordingShaderCompiler* recording = nullptr;
    std::unique_ptr<CachedShaderCompiler> cached;
};

TEST_F(ShaderCacheTest, SecondCompileIsReadBackWithoutCompiling) {
    ShaderCompileResult first = cached->compile(kSource, "vs_1_1", "vs_main");
    ASSERT_TRUE(first.ok);
    EXPECT_EQ(recording->calls.size(), 1u);
    ASSERT_EQ(entries().size(), 1u);

    // A new compiler over the same directory, as at the next start-up.
    RecordingShaderCompiler* again = nullptr;
    // A separate object shares no memory with the first one, so a hit here can only come from the
    // file.
    CachedShaderCompiler restarted(makeRecording(again), dir);
    ShaderCompileResult second = restarted.compile(kSource, "vs_1_1", "vs_main");
    ASSERT_TRUE(second.ok);
    EXPECT_TRUE(second.message.empty());
    EXPECT_TRUE(again->calls.empty());
    EXPECT_EQ(restarted.hits(), 1u);
    expectSameCode(first.code, second.code);
}

TEST_F(ShaderCacheTest, AnyChangeOfTheKeyMisses) {
    ASSERT_TRUE(cached->compile(kSource, "vs_1_1", "vs_main").ok);
    std::string edited = kSource;
    // Only the case of one letter changes and the length stays the same, so a key built on length
    // or on case-folded text would wrongly hit.
    edited[edited.find("POSITION")] = 'p'; // one byte of the source
    ASSERT_TRUE(cached->compile(edited, "vs_1_1", "vs_main").ok);
    ASSERT_TRUE(cached->compile(kSource, "vs_2_0", "vs_main").ok);
    // Profile and entry point change together here, the fourth distinct key after the original,
    // the edited source and the other profile.
    ASSERT_TRUE(cached->compile(kSource, "ps_2_0", "ps_main").ok);
    EXPECT_EQ(recording->calls.size(), 4u);
    EXPECT_EQ(cached->misses(), 4u);
    EXPECT_EQ(recording->calls[1].source, edited);

    // Another compiler version sees none of these entries.
    RecordingShaderCompiler* other = nullptr;
    auto compiler = makeRecording(other);
    // Set before the compiler is moved into the cache, so the new version holds from the cache's
    // first look at it.
    compiler->versionText = "recording 2";
    CachedShaderCompiler upgraded(std::move(compiler), dir);
    ASSERT_TRUE(upgraded.compile(kSource, "vs_1_1", "vs_main").ok);
    EXPECT_EQ(other->calls.size(), 1u);

    // And the original key still hits.
    ASSERT_TRUE(cached->compile(kSource, "vs_1_1", "vs_main").ok);
    EXPECT_EQ(recording->calls.size(), 4u);
}

TEST_F(ShaderCacheTest, BadEntriesAreRecompiledAndRewritten) {
    ASSERT_TRUE(cached->compile(kSource, "ps_2_0", "ps_main").ok);
    ASSERT_EQ(entries().size(), 1u);
    // With a single entry on disk, this path is the file that the cache uses for this key, and the
    // cases below overwrite it in place.
    const fs::path entry = entries()[0];
    std::string good;
    {
        std::ifstream in(entry, std::ios::binary);
        good.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // An entry written for another key, stored under this key's name.
    const ShaderCacheKey otherKey("other source", "ps_2_0", "ps_main", recording->version());
    // Well formed in itself, with the same profile, entry point and version. Only the source in
    // the key differs, so the entry has to be rejected by its key and not by damage.
    const std::string foreign = ShaderCache::serialise(otherKey, ShaderCode{});

    struct Case {
        const char* what;
        std::string bytes;
    };
    std::string flipped = good;
    // Flips a single bit in the middle and leaves the size alone, so a length check cannot find
    // it.
    flipped[flipped.size() / 2] ^= 0x20;
    const std::vector<Case> cases = {
        {"empty", ""},
        {"truncated", good.substr(0, good.size() / 2)},
        {"one byte short", good.substr(0, good.size() - 1)},
        {"flipped byte", flipped},
        {"trailing garbage", good + "x"},
        {"not an entry", std::string(4096, '\xff')},
        {"another key", foreign},
    };
    size_t compiles = recording->calls.size();
    for (const Case& c : cases) {
        {
            // The inner scope closes the stream, so the bytes are in the file before the cache
            // reads it.
            std::ofstream out(entry, std::ios::binary | std::ios::trunc);
            out << c.bytes;
        }
        ShaderCompileResult r = cached->compile(kSource, "ps_2_0", "ps_main");
        EXPECT_TRUE(r.ok) << c.what;
        // The expected count goes up by one per case: the bad entry costs exactly one compile, and
        // the repeat below must leave the count there.
        EXPECT_EQ(recording->calls.size(), ++compiles) << c.what << " was taken for a hit";
        // Rewritten: the next start-up hits again.
        ShaderCompileResult again = cached->compile(kSource, "ps_2_0", "ps_main");
        EXPECT_TRUE(again.ok) << c.what;
        EXPECT_EQ(recording->calls.size(), compiles) << c.what << " was not rewritten";
    }
    // An entry that cannot be read (a directory in its place) is a miss too.
    fs::remove(entry);
    // The file has to go first, since a directory cannot be created over it. The path then exists
    // but does not open as an entry.
    fs::create_directory(entry);
    EXPECT_TRUE(cached->compile(kSource, "ps_2_0", "ps_main").ok);
    EXPECT_EQ(recording->calls.size(), compiles + 1);
}

// A batch takes what the cache holds, compiles only the rest (failures again each time) and
// stores what compiled, in the order asked.
TEST_F(ShaderCacheTest, BatchCompilesOnlyWhatTheCacheLacks) {
    ASSERT_TRUE(cached->compile(kSource, "vs_1_1", "vs_main").ok);
    const std::vector<ShaderCompileRequest> batch = {{kSource, "vs_1_1", "vs_main"},
                                                     {kSource, "ps_2_0", "ps_main"},
                                                     {"broken", "ps_2_0", "main"}};
    for (int round = 0; round < 2; ++round) {
        // Cleared so that the counts below belong to this round alone.
        recording->calls.clear();
        const std::vector<ShaderCompileResult> results = cached->compileAll(batch);
        ASSERT_EQ(results.size(), batch.size());
        EXPECT_TRUE(results[0].ok);
        EXPECT_TRUE(results[1].ok);
        EXPECT_EQ(results[1].code.stage, ShaderStage::Pixel);
        EXPECT_FALSE(results[2].ok);
        EXPECT_EQ(results[2].message, "error: broken");
        // This extra request has to be a hit as well, otherwise the call count checked next would
        // be one too high.
        expectSameCode(results[0].code, cached->compile(kSource, "vs_1_1", "vs_main").code);
        // The first round compiles the pixel program and the broken one, the second only the
        // broken one.
        ASSERT_EQ(recording->calls.size(), round == 0 ? 2u : 1u) << round;
        EXPECT_EQ(recording->calls.back().source, "broken");
    }
    // The vertex and the pixel program. The broken request leaves no file in either round.
    EXPECT_EQ(entries().size(), 2u);
}

TEST_F(ShaderCacheTest, FailedCompilesAreNotStored) {
    ShaderCompileResult r = cached->compile("broken", "ps_2_0", "main");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "error: broken");
    EXPECT_FALSE(cached->compile("broken", "ps_2_0", "main").ok);
    // Two requests, two calls: a failure is not remembered in memory either.
    EXPECT_EQ(recording->calls.size(), 2u);
    EXPECT_TRUE(entries().empty());
}

TEST_F(ShaderCacheTest, UnusableDirectoryOnlyDisablesTheCache) {
    // A regular file where the directory should be: nothing can be created under it.
    { std::ofstream(dir) << "in the way"; }
    RecordingShaderCompiler* inner = nullptr;
    // The parent of this path is a regular file, so creating the directory must fail. Both
    // compiles still succeed, each by calling the inner compiler.
    CachedShaderCompiler blocked(makeRecording(inner), dir / "shaders");
    EXPECT_TRUE(blocked.compile(kSource, "vs_1_1", "vs_main").ok);
    EXPECT_TRUE(blocked.compile(kSource, "vs_1_1", "vs_main").ok);
    EXPECT_EQ(inner->calls.size(), 2u);
    fs::remove(dir);

    RecordingShaderCompiler* none = nullptr;
    // An empty path turns the cache off. defaultDirectory returns the same when it finds no base
    // directory.
    CachedShaderCompiler disabled(makeRecording(none), fs::path());
    EXPECT_TRUE(disabled.compile(kSource, "vs_1_1", "vs_main").ok);
    EXPECT_TRUE(disabled.compile(kSource, "vs_1_1", "vs_main").ok);
    EXPECT_EQ(none->calls.size(), 2u);
}

TEST_F(ShaderCacheTest, RealCompilerOutputSurvivesTheRoundTrip) {
    auto made = makeShaderCompiler(dir);
    // The cast to a reference throws if the factory returns another type, which fails the test
    // before the counters are used.
    auto& real = dynamic_cast<CachedShaderCompiler&>(*made);
    for (const char* entry : {"vs_main", "ps_main"}) {
        const char* profile = entry[0] == 'v' ? "vs_1_1" : "ps_2_0";
        ShaderCompileResult fresh = real.compile(kSource, profile, entry);
        ASSERT_TRUE(fresh.ok) << fresh.message;
        ShaderCompileResult hit = real.compile(kSource, profile, entry);
        ASSERT_TRUE(hit.ok);
        expectSameCode(fresh.code, hit.code);
    }
    // Each of the two programs misses once and then hits once.
    EXPECT_EQ(real.hits(), 2u);
    EXPECT_EQ(real.misses(), 2u);
}

// Restores one environment variable when the test ends.
class EnvironmentVariable {
public:
    explicit EnvironmentVariable(const char* name) : name(name) {
        // The value is copied because a later setenv may invalidate the pointer from getenv. An
        // empty optional means the variable was unset, which differs from set but empty.
        if (const char* v = std::getenv(name))
            saved = v;
    }
    ~EnvironmentVariable() {
        if (saved)
            ::setenv(name, saved->c_str(), 1);
        else
            ::unsetenv(name);
    }
    // Null removes the variable instead of setting it to an empty string.
    void set(const char* value) {
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }

private:
    // Not copied, so the string must outlive this object. The tests pass literals.
    const char* name;
    std::optional<std::string> saved;
};

TEST(ShaderCacheDirectory, FollowsTheXdgCacheConvention) {
    EnvironmentVariable xdg("XDG_CACHE_HOME");
    EnvironmentVariable home("HOME");
    home.set("/home/someone");

    xdg.set("/var/cache/user");
    EXPECT_EQ(ShaderCache::defaultDirectory("kazdemo"),
              fs::path("/var/cache/user/kazdemo/shaders"));
    xdg.set(nullptr);
    EXPECT_EQ(ShaderCache::defaultDirectory("kazdemo"),
              fs::path("/home/someone/.cache/kazdemo/shaders"));
    xdg.set("relative/path"); // not absolute: ignored, as the convention says
    EXPECT_EQ(ShaderCache::defaultDirectory("kazdemo"),
              fs::path("/home/someone/.cache/kazdemo/shaders"));
    // With neither variable there is no base to build on, and the result is an empty path rather
    // than a relative one.
    home.set(nullptr);
    xdg.set(nullptr);
    EXPECT_TRUE(ShaderCache::defaultDirectory("kazdemo").empty());
}

TEST(RecordingShaderCompiler, RecordsCallsAndAnswersByProfile) {
    RecordingShaderCompiler fake;
    ShaderCompileResult vs = fake.compile("source", "vs_1_1", "vs_main");
    ShaderCompileResult ps = fake.compile("source", "ps_2_0", "ps_main");
    // An unknown profile is recorded like the others but answered with a failure and a message, so
    // the list still grows to three.
    ShaderCompileResult bad = fake.compile("source", "xs_9_9", "main");
    ASSERT_EQ(fake.calls.size(), 3u);
    EXPECT_EQ(fake.calls[1].profile, "ps_2_0");
    EXPECT_EQ(fake.calls[1].entryPoint, "ps_main");
    EXPECT_TRUE(vs.ok);
    EXPECT_EQ(vs.code.stage, ShaderStage::Vertex);
    EXPECT_TRUE(ps.ok);
    EXPECT_EQ(ps.code.stage, ShaderStage::Pixel);
    EXPECT_FALSE(bad.ok);
    EXPECT_FALSE(bad.message.empty());
}

} // namespace
