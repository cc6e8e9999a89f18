#pragma once

#include "platform/sound/SoundLibrary.h"

#include <cstdint>
#include <string>

namespace KAZ {

class AssetFolder;

class SoundSystem;

// The channel a music stream plays on; -1 when the stream did not start.
class MusicChannel {
public:
    MusicChannel() = default;
    MusicChannel(platform::SoundLibrary* library, int32_t channel)
        : channel(channel), library_(library) {}

    // Does nothing for a stream that did not start.
    void stop();
    // Moves the music to `seconds` from its start; false when it did not start or cannot seek.
    bool setPosition(double seconds);
    // Seconds from the start of the music; negative when it did not start, has ended, or the
    // format cannot tell.
    double position() const;
    // Pauses or resumes the music; false when it did not start or has ended.
    bool setPaused(bool paused);

    int32_t channel = platform::kSoundFreeChannel;

private:
    platform::SoundLibrary* library_ = nullptr;
};

// A piece of music streamed from a file. A file that cannot be opened leaves the stream empty;
// play, stop and close then do nothing and the demo runs silently. The destructor closes the
// stream, so an unwinding exception leaves no stream behind.
class MusicStream {
public:
    MusicStream() = default;
    ~MusicStream();
    MusicStream(const MusicStream&) = delete;
    MusicStream& operator=(const MusicStream&) = delete;

    // Opened to play once. The sound system argument is not needed by the library; an already
    // open stream is closed first.
    void open(std::string path, SoundSystem* soundSystem);
    // The same for the file `name` of a demo's asset folder, opened through its confined open
    // (a name leading out of the folder, or to anything but a regular file, is said so on
    // standard error and leaves the stream empty).
    void open(const AssetFolder& folder, const std::string& name, SoundSystem* soundSystem);
    void setLoop(bool loop);
    // Starts the stream on a free channel, unpaused, at full volume.
    MusicChannel play();
    void close();

    bool isOpen() const { return handle_ != 0; }

private:
    platform::SoundLibrary* library_ = nullptr;
    platform::SoundStreamHandle handle_ = 0;
};

} // namespace KAZ
