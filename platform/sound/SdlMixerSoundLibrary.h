#pragma once

#include "platform/sound/SoundLibrary.h"

#include <map>
#include <string>

struct _Mix_Music;

namespace KAZ::platform {

// The sound library on SDL2_mixer over SDL2 audio.
// - Drivers: driver 0 is the default output ("Default output"); drivers 1..n are SDL's audio
//   output devices in SDL's order, under SDL's names, so a name chosen by a user can be matched.
// - No Linux audio path mixes 3D sound in hardware: the capability word is always 0 and the
//   listener and update calls have nothing to do.
// - Streams are SDL_mixer music: decoded while playing, not loaded whole. SDL_mixer plays one
//   music at a time, on channel 0; playing another stream replaces it.
// - With no usable audio device, init falls back to SDL's dummy driver and everything runs
//   silently; a note on standard error says so.
class SdlMixerSoundLibrary : public SoundLibrary {
public:
    SdlMixerSoundLibrary() = default;
    ~SdlMixerSoundLibrary() override;
    SdlMixerSoundLibrary(const SdlMixerSoundLibrary&) = delete;
    SdlMixerSoundLibrary& operator=(const SdlMixerSoundLibrary&) = delete;

    static constexpr const char* kDefaultDriverName = "Default output";
    static constexpr int32_t kMusicChannel = 0;

    bool setOutput(int32_t output) override;
    int32_t getNumDrivers() override;
    std::string getDriverName(int32_t driver) override;
    bool getDriverCaps(int32_t driver, uint32_t* caps) override;
    bool setDriver(int32_t driver) override;
    bool setMixer(int32_t mixer) override;
    bool init(int32_t mixRate, int32_t maxSoftwareChannels, uint32_t flags) override;
    void setListenerAttributes(const float* position, const float* velocity, float forwardX,
                               float forwardY, float forwardZ, float upX, float upY,
                               float upZ) override;
    void update() override;
    void close() override;

    SoundStreamHandle streamOpen(const std::string& path, uint32_t mode, int32_t offset,
                                 int32_t length) override;
    SoundStreamHandle streamOpenFile(int descriptor, const std::string& name,
                                     uint32_t mode) override;
    bool streamSetMode(SoundStreamHandle stream, uint32_t mode) override;
    int32_t streamPlay(int32_t channel, SoundStreamHandle stream) override;
    bool setPaused(int32_t channel, bool paused) override;
    bool setVolume(int32_t channel, int32_t volume) override;
    bool stopSound(int32_t channel) override;
    bool setPosition(int32_t channel, double seconds) override;
    double getPosition(int32_t channel) override;
    bool streamClose(SoundStreamHandle stream) override;

private:
    struct Stream {
        _Mix_Music* music = nullptr;
        bool loop = false;
    };

    // Starts SDL's audio subsystem (falling back to the dummy driver); false if even that fails.
    bool startAudio();
    bool startAudioWith(const char* forcedDriver);
    void stopAudio();
    bool openDevice(int32_t mixRate);
    bool musicPlaying() const;

    int32_t output_ = kSoundOutputSystem;
    bool audioStarted_ = false;
    bool deviceOpen_ = false;
    bool mixerStarted_ = false;
    std::string deviceName_; // empty: the default output
    std::map<SoundStreamHandle, Stream> streams_;
    SoundStreamHandle nextHandle_ = 1;
    SoundStreamHandle playing_ = 0; // the stream on the music channel
};

} // namespace KAZ::platform
