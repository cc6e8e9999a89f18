#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <unistd.h>

namespace KAZ::fuzz {

// A scratch folder for the whole fuzzing process, removed when the process ends normally. The
// readers under test take file names, so each input is written here first.
class ScratchFolder {
public:
    ScratchFolder() {
        path_ = std::filesystem::temp_directory_path() / ("kaz_fuzz_" + std::to_string(::getpid()));
        std::filesystem::create_directories(path_);
    }
    ~ScratchFolder() {
        std::error_code error;
        std::filesystem::remove_all(path_, error);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    // The folder with a trailing separator.
    std::string prefix() const { return path_.string() + "/"; }
    std::string file(const std::string& name) const { return prefix() + name; }

    // Writes `size` bytes as `name`; a harness that cannot write its input stops the run.
    std::string write(const std::string& name, const uint8_t* data, size_t size) const {
        const std::string path = file(name);
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (!f || (size > 0 && std::fwrite(data, 1, size, f) != size)) {
            std::fprintf(stderr, "fuzz: cannot write %s\n", path.c_str());
            std::abort();
        }
        std::fclose(f);
        return path;
    }

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline ScratchFolder& scratch() {
    static ScratchFolder folder;
    return folder;
}

// Stops the run with a message: a broken promise of the code under test is a finding, as a
// crash would be.
[[noreturn]] inline void broken(const char* what) {
    std::fprintf(stderr, "fuzz: %s\n", what);
    std::abort();
}

} // namespace KAZ::fuzz
