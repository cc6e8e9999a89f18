#include "app/FrameCapture.h"

#include "app/PngEncoder.h"
#include "core/Exception.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace KAZ {

namespace {

const char* const kModule = "KAZ Application (Capture)";
// Frames waiting for the writer before the renderer waits for it.
constexpr size_t kMaxQueued = 4;
// The demuxers a capture lets ffmpeg read the music with: the formats the player plays.
const char* const kMusicFormats = "ogg,mp3,flac,wav,aiff,libopenmpt";

} // namespace

std::string findProgramOnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string folders = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t begin = 0;
    while (begin <= folders.size()) {
        size_t end = folders.find(':', begin);
        if (end == std::string::npos)
            end = folders.size();
        const std::string folder = folders.substr(begin, end - begin);
        if (folder.empty() || folder.front() != '/') {
            begin = end + 1;
            continue;
        }
        const std::string candidate = folder + "/" + program;
        struct stat info {};
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        begin = end + 1;
    }
    return {};
}

bool writeNewRgbPng(const std::string& path, const uint8_t* rgb, uint32_t width, uint32_t height) {
    PngEncoder encoder;
    return encoder.write(path, rgb, width, height, ExistingFile::Keep);
}

std::string FrameCapture::frameFileName(uint64_t index) {
    char name[40];
    std::snprintf(name, sizeof name, "frame_%06llu.png", static_cast<unsigned long long>(index));
    return name;
}

FrameCapture::FrameCapture(CaptureTarget target) : target_(std::move(target)) {
    if (target_.width == 0 || target_.height == 0 || target_.fps == 0)
        throw Exception(kModule, "Bad capture size",
                        "A capture needs a frame size and a frame rate above 0: " + target_.path);
    if (toFolder()) {
        png_ = std::make_unique<PngEncoder>();
        std::error_code error;
        std::filesystem::create_directories(target_.path, error);
        if (error || !std::filesystem::is_directory(target_.path))
            throw Exception(kModule, "Cannot create the capture folder",
                            target_.path + ": " + (error ? error.message() : "not a folder"));
    } else {
        startEncoder();
    }
    writer_ = std::thread([this] { writerLoop(); });
}

FrameCapture::~FrameCapture() {
    stopWriter();
    if (pipe_ >= 0) {
        ::close(pipe_);
        pipe_ = -1;
    }
    if (encoder_ > 0) {
        // An unfinished video is not worth keeping: ffmpeg is asked to stop at once.
        ::kill(encoder_, SIGTERM);
        int status = 0;
        ::waitpid(encoder_, &status, 0);
        encoder_ = -1;
    }
}

void FrameCapture::startEncoder() {
    const std::string ffmpeg =
        target_.encoder.empty() ? findProgramOnPath("ffmpeg") : target_.encoder;
    if (ffmpeg.empty())
        throw Exception(kModule, "ffmpeg not found",
                        "Capturing to the video " + target_.path +
                            " needs the ffmpeg program in a folder of PATH given as a full path "
                            "(Debian package ffmpeg); "
                            "--capture DIR/ writes PNG files without it");

    // Every argument is passed as is, without a shell; "file:" keeps a name that starts with
    // '-' or looks like a protocol from being read as anything but a file.
    const std::string size = std::to_string(target_.width) + "x" + std::to_string(target_.height);
    std::vector<std::string> arguments = {ffmpeg,       "-hide_banner",
                                          "-loglevel",  "error",
                                          "-nostdin",   "-y",
                                          "-f",         "rawvideo",
                                          "-pix_fmt",   "rgba",
                                          "-s",         size,
                                          "-framerate", std::to_string(target_.fps),
                                          "-i",         "pipe:0"};
    const bool music = !target_.musicPath.empty();
    if (music) {
        char offset[32];
        std::snprintf(offset, sizeof offset, "%.6f", target_.musicOffset);
        // The music comes from the demo: ffmpeg reads it as one local file of a plain audio
        // format, never as a playlist or a concat list (whose entries could name any file on
        // the machine, or the network) and never through another protocol.
        arguments.insert(arguments.end(),
                         {"-ss", offset, "-protocol_whitelist", "file", "-format_whitelist",
                          kMusicFormats, "-i", "file:" + target_.musicPath, "-map", "0:v:0", "-map",
                          "1:a:0",
                          // Silence after a short piece of music; the video sets the length.
                          "-af", "apad", "-shortest"});
    }
    // x264's (and x265's) "veryfast" keeps the default constant-quality target for half the
    // encoding time of the default preset (3 s of the demo's tunnel: files of the same size,
    // SSIM 0.966 against 0.969). On a machine that draws the frames in software the encoder's
    // share of the processors decides the capture's speed, so x264 also takes the motion
    // search of the next faster preset (diamond search, one refinement step) while keeping
    // veryfast's macroblock tree, whose bits go where the picture changes: on 2 s of the
    // demo (seconds 8 to 10, and 20 to 22) 30-34 % less encoding time for the same SSIM and
    // PSNR (0.9236 and 34.9 dB, 0.944 and 35.9 dB) in files 7-11 % larger. One encoding thread:
    // x264's own threads would take the drawing's processors while it draws, for no less work in
    // all. Encoders without presets ignore them; other encoders than x264 ignore its parameters.
    arguments.insert(arguments.end(), {"-preset", "veryfast", "-x264-params", "me=dia:subme=1",
                                       "-threads", "1", "-pix_fmt", "yuv420p",
                                       "-protocol_whitelist", "file", "file:" + target_.path});

    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        throw Exception(kModule, "Cannot start ffmpeg",
                        std::string("pipe: ") + std::strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[0], STDIN_FILENO);
    std::vector<char*> argv;
    for (std::string& a : arguments)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // In a process group of its own: a terminal's Ctrl+C (sent to the whole foreground group)
    // reaches only the player, which then ends the video on its own terms; ffmpeg, told
    // nothing, would stop reading and lose the frames drawn since. It gets the default action
    // of the signals the player handles or ignores.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int signal : {SIGINT, SIGTERM, SIGPIPE})
        sigaddset(&defaults, signal);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF |
                                              POSIX_SPAWN_SETSIGMASK);
    pid_t child = -1;
    const int spawned =
        ::posix_spawn(&child, ffmpeg.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[0]);
    if (spawned != 0) {
        ::close(ends[1]);
        throw Exception(kModule, "Cannot start ffmpeg", ffmpeg + ": " + std::strerror(spawned));
    }
    encoder_ = child;
    pipe_ = ends[1];
    // A write to an encoder that has gone reports EPIPE instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
}

void FrameCapture::add(uint64_t index, std::vector<uint8_t> rgba) {
    const size_t expected = size_t(target_.width) * target_.height * 4;
    if (rgba.size() != expected)
        throw Exception(kModule, "Bad frame",
                        "Frame " + std::to_string(index) + " for " + target_.path + " holds " +
                            std::to_string(rgba.size()) + " bytes instead of " +
                            std::to_string(expected));
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return queue_.size() < kMaxQueued || !error_.empty(); });
    if (!error_.empty()) {
        lock.unlock();
        throwIfFailed();
    }
    queue_.push_back({index, std::move(rgba)});
    changed_.notify_all();
}

void FrameCapture::finish() {
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return (queue_.empty() && !busy_) || !error_.empty(); });
    }
    stopWriter();
    throwIfFailed();
    if (pipe_ >= 0) {
        ::close(pipe_);
        pipe_ = -1;
    }
    if (encoder_ > 0) {
        const int status = waitForEncoder();
        if (status != 0)
            throw Exception(kModule, "ffmpeg failed",
                            "ffmpeg ended with status " + std::to_string(status) + " writing " +
                                target_.path + " (its messages are above)");
    }
}

int FrameCapture::waitForEncoder() {
    int status = 0;
    while (::waitpid(encoder_, &status, 0) < 0 && errno == EINTR) {
    }
    encoder_ = -1;
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

uint64_t FrameCapture::framesWritten() {
    std::lock_guard lock(mutex_);
    return written_;
}

void FrameCapture::stopWriter() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    changed_.notify_all();
    if (writer_.joinable())
        writer_.join();
}

void FrameCapture::throwIfFailed() {
    std::lock_guard lock(mutex_);
    if (!error_.empty())
        throw Exception(kModule, "Capture failed", error_);
}

void FrameCapture::writerLoop() {
    for (;;) {
        Frame frame;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return !queue_.empty() || closing_; });
            if (queue_.empty() || !error_.empty())
                return;
            frame = std::move(queue_.front());
            queue_.pop_front();
            busy_ = true;
        }
        std::string failure;
        try {
            writeFrame(frame);
        } catch (const Exception& error) {
            failure = error.error + ": " + error.description;
        }
        {
            std::lock_guard lock(mutex_);
            busy_ = false;
            if (failure.empty())
                ++written_;
            else if (error_.empty())
                error_ = failure;
        }
        changed_.notify_all();
    }
}

void FrameCapture::writeFrame(const Frame& frame) {
    if (toFolder()) {
        // The back buffer's alpha means nothing on screen: the files hold RGB.
        const std::string path = target_.path + frameFileName(frame.index);
        if (!png_->write(path, frame.rgba.data(), target_.width, target_.height,
                         ExistingFile::Replace, PixelLayout::Rgba))
            throw Exception(kModule, "Cannot write a frame",
                            "Could not write " + path + ": " + std::strerror(errno));
        return;
    }
    const uint8_t* data = frame.rgba.data();
    size_t left = frame.rgba.size();
    while (left > 0) {
        const ssize_t written = ::write(pipe_, data, left);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            throw Exception(kModule, "ffmpeg stopped reading",
                            "Writing frame " + std::to_string(frame.index) + " of " + target_.path +
                                ": " + std::strerror(errno));
        }
        data += written;
        left -= static_cast<size_t>(written);
    }
}

} // namespace KAZ
