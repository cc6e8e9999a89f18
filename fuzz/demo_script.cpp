// Demo scripts: random Lua source run in the demo script's sandbox, with a short time limit and
// a small memory limit. Beside the asset folder lies a file no script may read (a link inside
// the folder points at it); its access time shows any read. A crash, an abort of the
// interpreter, a read outside or memory past the limit is a finding.

#include "FuzzSupport.h"
#include "app/DemoScript.h"
#include "app/DemoTimeline.h"
#include "core/Exception.h"
#include "renderer/SceneRenderer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>

namespace {

// The folder the script sees as its demo's: assets/ with a few files, a folder, a FIFO and a
// link out; "secret" beside it.
void prepare() {
    KAZ::fuzz::ScratchFolder& scratch = KAZ::fuzz::scratch();
    std::filesystem::create_directories(scratch.path() / "assets" / "sub");
    const uint8_t secret[] = {'S', 'E', 'C', 'R', 'E', 'T'};
    scratch.write("secret", secret, sizeof secret);
    const uint8_t data[] = {'1', '\n', '2', '\n'};
    scratch.write("assets/data.txt", data, sizeof data);
    const char lib[] = "value = 1\n";
    scratch.write("assets/lib.lua", reinterpret_cast<const uint8_t*>(lib), sizeof lib - 1);
    std::error_code ignored;
    std::filesystem::create_symlink(scratch.file("secret"), scratch.path() / "assets" / "out",
                                    ignored);
    ::mkfifo((scratch.path() / "assets" / "fifo").c_str(), 0644);
    // Older access than modification: any read moves the access time.
    const timespec times[2] = {{::time(nullptr) - 7200, 0}, {::time(nullptr) - 3600, 0}};
    ::utimensat(AT_FDCWD, scratch.file("secret").c_str(), times, 0);
    // The player runs in the demo's folder; the script's own output is not the fuzzer's.
    std::filesystem::current_path(scratch.path());
    std::freopen("/dev/null", "w", stdout);
}

bool secretWasRead() {
    struct stat info{};
    return ::stat(KAZ::fuzz::scratch().file("secret").c_str(), &info) != 0 ||
           info.st_atime >= info.st_mtime;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8192)
        return 0;
    static const bool prepared = (prepare(), true);
    (void)prepared;
    KAZ::fuzz::scratch().write("assets/demo.lua", data, size);

    KAZ::ScriptLimits limits;
    limits.seconds = 0.05;
    limits.memoryBytes = size_t(16) << 20;
    limits.scenes = 64;
    limits.keysPerTrack = 256;
    // No device: scene files cannot load (there are none), everything else runs.
    KAZ::SceneRenderer renderer;
    renderer.assetFolder = "assets/";
    KAZ::DemoTimeline timeline(renderer);
    std::string music;
    // Script errors go to standard error: -close_fd_mask=2 keeps a run quiet.
    try {
        auto script = KAZ::runDemoScript("demo.lua", timeline, renderer, music, limits);
        // One megabyte of room for the error report, as the interpreter allows.
        if (script->memoryInUse + script->keptBytes > limits.memoryBytes + (size_t(1) << 20))
            KAZ::fuzz::broken("the script holds more memory than its limit");
    } catch (const KAZ::Exception&) {
        // An engine error (a scene file that does not exist) ends the script: expected.
    }
    if (secretWasRead())
        KAZ::fuzz::broken("a script read the file beside its asset folder");
    return 0;
}
