#pragma once

#include <cstdint>
#include <string>

namespace KAZ::platform {

// Output types for setOutput.
constexpr int32_t kSoundOutputNone = 0;   // no device: everything runs, nothing is heard
constexpr int32_t kSoundOutputSystem = 2; // the system's standard audio output

// Bits of the driver capability word.
constexpr uint32_t kSoundCapsHardware = 0x1; // the driver mixes in hardware
constexpr uint32_t kSoundCapsEax2 = 0x2;     // hardware 3D extensions, second generation
constexpr uint32_t kSoundCapsEax3 = 0x10;    // hardware 3D extensions, third generation

constexpr int32_t kSoundMixerAutodetect = 0;

// Stream modes.
constexpr uint32_t kSoundLoopOff = 1;
constexpr uint32_t kSoundLoopNormal = 2;

// Channel argument of streamPlay: any free channel. Also what streamPlay returns on failure.
constexpr int32_t kSoundFreeChannel = -1;

// Volume scale: 0 is silent, 256 is full volume (255 is a shade below).
constexpr int32_t kSoundFullVolume = 256;

// A music stream opened by streamOpen; 0 is no stream.
using SoundStreamHandle = uint32_t;

// The sound library the engine's sound system talks to: output and driver choice, initialisation,
// the 3D listener and one kind of sound, streamed music. Implementations: SDL2_mixer
// (systemSoundLibrary) and a recording fake for tests.
class SoundLibrary {
public:
    virtual ~SoundLibrary() = default;

    virtual bool setOutput(int32_t output) = 0;
    virtual int32_t getNumDrivers() = 0;
    // The driver's name, empty for an index out of range.
    virtual std::string getDriverName(int32_t driver) = 0;
    // Writes the capability word of the driver into *caps; false (word untouched) for an index
    // out of range.
    virtual bool getDriverCaps(int32_t driver, uint32_t* caps) = 0;
    virtual bool setDriver(int32_t driver) = 0;
    virtual bool setMixer(int32_t mixer) = 0;
    virtual bool init(int32_t mixRate, int32_t maxSoftwareChannels, uint32_t flags) = 0;
    // Position and velocity point to three floats each.
    virtual void setListenerAttributes(const float* position, const float* velocity, float forwardX,
                                       float forwardY, float forwardZ, float upX, float upY,
                                       float upZ) = 0;
    virtual void update() = 0;
    virtual void close() = 0;

    // Returns 0 when the file cannot be opened. offset and length select a part of a file
    // holding several sounds; 0, 0 is the whole file.
    virtual SoundStreamHandle streamOpen(const std::string& path, uint32_t mode, int32_t offset,
                                         int32_t length) = 0;
    // The same for a file the caller has opened (and checked): the library reads it through
    // `descriptor`, which it takes over, and names it `name` in messages. The whole file.
    virtual SoundStreamHandle streamOpenFile(int descriptor, const std::string& name,
                                             uint32_t mode) = 0;
    virtual bool streamSetMode(SoundStreamHandle stream, uint32_t mode) = 0;
    // Starts the stream on `channel` (kSoundFreeChannel: any) and returns the channel used, or
    // kSoundFreeChannel on failure.
    virtual int32_t streamPlay(int32_t channel, SoundStreamHandle stream) = 0;
    virtual bool setPaused(int32_t channel, bool paused) = 0;
    virtual bool setVolume(int32_t channel, int32_t volume) = 0;
    virtual bool stopSound(int32_t channel) = 0;
    // Moves the music playing on `channel` to `seconds` from its start; false when nothing
    // plays there or the format cannot seek.
    virtual bool setPosition(int32_t channel, double seconds) = 0;
    // Seconds from the start of the music playing on `channel`; negative when nothing plays
    // there (it has ended or was stopped) or the format cannot tell.
    virtual double getPosition(int32_t channel) = 0;
    virtual bool streamClose(SoundStreamHandle stream) = 0;
};

// The process's real sound library (SDL2_mixer over SDL2 audio).
SoundLibrary& systemSoundLibrary();

} // namespace KAZ::platform
