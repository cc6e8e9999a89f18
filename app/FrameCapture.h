#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace KAZ {

class PngEncoder;

// Where a capture goes and what it holds.
struct CaptureTarget {
    // A path ending in '/' is a folder of frame_NNNNNN.png files (created when missing); any
    // other path is a video file written by the ffmpeg program.
    std::string path;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t fps = 60;
    // Music muxed into a video, starting `musicOffset` seconds into the file; empty for none.
    std::string musicPath;
    double musicOffset = 0.0;
    // The ffmpeg program for a video; empty looks it up on PATH.
    std::string encoder;
};

// The full path of `program` in the absolute folders of PATH (empty and relative entries are
// passed over: they would name a program of whatever folder is current), or "" when there is
// none.
std::string findProgramOnPath(const std::string& program);
// Writes an RGB picture (top row first) as a new PNG file; false (errno says why, EEXIST when
// the name is taken, by a file or a link) when it cannot be written.
bool writeNewRgbPng(const std::string& path, const uint8_t* rgb, uint32_t width, uint32_t height);

// Writes captured frames (RGBA8, top row first) on a thread of its own, so the renderer goes
// on with the next frame while the last one is encoded; at most a few frames wait. Errors of
// the writer (a file that cannot be written, ffmpeg ending early) come back as a
// KAZ::Exception from the next add or from finish.
class FrameCapture {
public:
    // Starts the writer: creates the folder, or starts ffmpeg (an Exception when it is not on
    // PATH or cannot start).
    explicit FrameCapture(CaptureTarget target);
    // Without finish: stops the writer, and a video is abandoned (ffmpeg is told to quit).
    ~FrameCapture();
    FrameCapture(const FrameCapture&) = delete;
    FrameCapture& operator=(const FrameCapture&) = delete;

    // Queues frame number `index` (its PNG file is named after it; a video takes the frames in
    // the order given). `rgba` must hold width * height * 4 bytes.
    void add(uint64_t index, std::vector<uint8_t> rgba);
    // Writes what is queued, closes the video and waits for ffmpeg; throws when anything failed.
    void finish();

    // Frames written whole so far: PNG files, or frames handed to ffmpeg.
    uint64_t framesWritten();

    bool toFolder() const { return !target_.path.empty() && target_.path.back() == '/'; }
    // The file name of frame `index` inside the folder.
    static std::string frameFileName(uint64_t index);

private:
    struct Frame {
        uint64_t index = 0;
        std::vector<uint8_t> rgba;
    };

    void startEncoder();
    void writerLoop();
    void writeFrame(const Frame& frame);
    void stopWriter();
    void throwIfFailed();
    int waitForEncoder();

    CaptureTarget target_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Frame> queue_;
    bool closing_ = false;
    bool busy_ = false;
    uint64_t written_ = 0;
    std::string error_;
    std::thread writer_;
    // The video encoder: its process and the write end of its standard input.
    pid_t encoder_ = -1;
    int pipe_ = -1;
    // The writer thread's encoder of PNG files.
    std::unique_ptr<PngEncoder> png_;
};

} // namespace KAZ
