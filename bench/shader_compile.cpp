// The shader-compiler stand-in's step (HLSL to GLSL with its constant table) cold and from a
// warm disk cache, and separately the OpenGL driver's compile and link of the result. The
// summary at the end gives milliseconds per program and the warm/cold speed-up (goal: warm at
// least 10 times faster).
#include "platform/shader/CachedShaderCompiler.h"
#include "platform/shader/HlslCompiler.h"
#include "shader/GlContext.h"
#include "shader/SampleShaders.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <unistd.h>

using namespace KAZ::platform;
namespace fs = std::filesystem;

namespace {

struct Program {
    const char* profile;
    const char* entry;
};
// Order matters: glCompileAndLink takes entry 0 as the vertex stage and entry 1 as the pixel
// stage.
constexpr Program kPair[] = {{"vs_1_1", "vs_main"}, {"ps_2_0", "ps_main"}};
// Must equal the number of entries in kPair: the item counts and the summary's per-program times
// both rest on it.
constexpr double kProgramsPerPair = 2;

// The process id keeps two runs at the same time from emptying each other's cache folder.
fs::path cacheDir() {
    return fs::temp_directory_path() / ("kaz_bench_shader_cache_" + std::to_string(::getpid()));
}

// A failure marks the benchmark as skipped with the compiler's message, but control still returns
// to the caller, which goes on with whatever out holds.
void compileOrFail(benchmark::State& state, ShaderCompiler& compiler, const Program& p,
                   ShaderCompileResult& out) {
    out = compiler.compile(KAZ::test::kLightingShader, p.profile, p.entry);
    if (!out.ok)
        state.SkipWithError(out.message.c_str());
}

// Uses HlslCompiler directly, without the caching wrapper, so both programs are compiled anew in
// every iteration.
void BM_StandInCold(benchmark::State& state) {
    HlslCompiler compiler;
    ShaderCompileResult r;
    for (auto _ : state)
        for (const Program& p : kPair) {
            compileOrFail(state, compiler, p, r);
            benchmark::DoNotOptimize(r.code.glsl.data());
        }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kProgramsPerPair));
}
BENCHMARK(BM_StandInCold)->Unit(benchmark::kMillisecond);

void BM_StandInWarmCache(benchmark::State& state) {
    // Starting from an empty folder makes the two filling compiles below miss, which the check
    // after the loop counts on.
    fs::remove_all(cacheDir());
    CachedShaderCompiler compiler(std::make_unique<HlslCompiler>(), cacheDir());
    ShaderCompileResult r;
    for (const Program& p : kPair)
        compileOrFail(state, compiler, p, r); // fills the cache
    for (auto _ : state)
        for (const Program& p : kPair) {
            compileOrFail(state, compiler, p, r);
            benchmark::DoNotOptimize(r.code.glsl.data());
        }
    // The two misses are the filling compiles, one per entry of kPair. A third would mean that a
    // timed compile did the full work and the warm figure is not a cache figure. Change the 2
    // along with kPair.
    if (compiler.misses() != 2)
        state.SkipWithError("warm compiles missed the cache");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kProgramsPerPair));
    fs::remove_all(cacheDir());
}
BENCHMARK(BM_StandInWarmCache)->Unit(benchmark::kMillisecond);

// The driver's part: compiling both stages and linking them. Mesa keeps a cache of its own;
// a comment that changes every iteration shows the driver's cost without it.
void glCompileAndLink(benchmark::State& state, bool uniqueText) {
    // The HLSL step runs once, before the loop, so that the timing covers the driver and not the
    // translation.
    HlslCompiler compiler;
    ShaderCompileResult vs;
    ShaderCompileResult ps;
    compileOrFail(state, compiler, kPair[0], vs);
    compileOrFail(state, compiler, kPair[1], ps);
    std::unique_ptr<KAZ::test::GlContext> context;
    // A context that cannot be created skips this benchmark with the reason, and the others still
    // run.
    try {
        context = std::make_unique<KAZ::test::GlContext>();
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    uint64_t serial = 0;
    for (auto _ : state) {
        // Both variants copy the sources in each iteration, so the stamp is the one difference
        // between them.
        std::string vertex = vs.code.glsl;
        std::string pixel = ps.code.glsl;
        if (uniqueText) {
            const std::string stamp = "// " + std::to_string(serial++) + "\n";
            vertex += stamp;
            pixel += stamp;
        }
        std::string log;
        GLuint program = KAZ::test::linkGlsl(*context->gl, vertex, pixel, log);
        // SkipWithError does not leave the loop by itself, hence the break.
        if (!program) {
            state.SkipWithError(log.c_str());
            break;
        }
        // Deleting the program is timed too; without it programs would pile up over the
        // iterations.
        context->gl->DeleteProgram(program);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kProgramsPerPair));
}

void BM_GlCompileAndLink(benchmark::State& state) {
    glCompileAndLink(state, false);
}
BENCHMARK(BM_GlCompileAndLink)->Unit(benchmark::kMillisecond);

void BM_GlCompileAndLinkUncached(benchmark::State& state) {
    glCompileAndLink(state, true);
}
BENCHMARK(BM_GlCompileAndLinkUncached)->Unit(benchmark::kMillisecond);

// Prints the console table, then milliseconds per program and the warm/cold ratio.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        // Failed runs and aggregates such as means are left out. GetAdjustedRealTime answers in
        // the unit each benchmark was registered with, so all must keep kMillisecond for the
        // summary to be right: 3 ms per iteration is stored as 1.5 ms per program.
        for (const Run& run : runs)
            if (!run.error_occurred && run.run_type == Run::RT_Iteration)
                msPerProgram[run.run_name.function_name] =
                    run.GetAdjustedRealTime() / kProgramsPerPair; // table unit: milliseconds
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        // A benchmark that was filtered out or skipped reads as 0.0; the speed-up is then not
        // printed, while the other lines show 0.000.
        auto get = [&](const char* name) {
            auto it = msPerProgram.find(name);
            return it == msPerProgram.end() ? 0.0 : it->second;
        };
        const double cold = get("BM_StandInCold");
        const double warm = get("BM_StandInWarmCache");
        const double gl = get("BM_GlCompileAndLink");
        std::printf("\nstand-in cold: %.3f ms per program\n", cold);
        std::printf("stand-in warm cache: %.3f ms per program\n", warm);
        if (cold > 0 && warm > 0)
            std::printf("warm/cold speed-up: %.1fx (goal >= 10x)\n", cold / warm);
        std::printf("GL driver compile+link: %.3f ms per program (driver cache warm), %.3f ms "
                    "(text new to the driver)\n",
                    gl, get("BM_GlCompileAndLinkUncached"));
    }

private:
    std::map<std::string, double> msPerProgram;
};

} // namespace

// Written out instead of BENCHMARK_MAIN so that SummaryReporter can be passed in. Initialize takes
// the library's own flags out of argv; whatever is left over ends the program with 1.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
