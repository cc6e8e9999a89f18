#pragma once

#include "platform/sound/SoundLibrary.h"

#include <string>
#include <vector>

namespace KAZ::platform {

// A sound library that plays nothing and records every call as text, for example
// "setDriver(1)" or "streamOpen(assets/music.ogg,1,0,0)", in call order. Its drivers, the result
// of streamOpen and the channel streamPlay hands out are set by the test.
class RecordingSoundLibrary : public SoundLibrary {
public:
    struct Driver {
        std::string name;
        uint32_t caps = 0;
    };

    bool setOutput(int32_t output) override;
    int32_t getNumDrivers() override;
    std::string getDriverName(int32_t driver) override;
    // Records the word's value on entry too: "getDriverCaps(1,0)".
    bool getDriverCaps(int32_t driver, uint32_t* caps) override;
    bool setDriver(int32_t driver) override;
    bool setMixer(int32_t mixer) override;
    bool init(int32_t mixRate, int32_t maxSoftwareChannels, uint32_t flags) override;
    // Records position, velocity, forward and up: "setListenerAttributes(1,2,3,0,0,0,...)".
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

    std::vector<Driver> drivers{{"Default output", 0}};
    bool streamsOpen = true;          // false: streamOpen fails as for a missing file
    SoundStreamHandle nextStream = 1; // handed out by the next successful streamOpen
    int32_t playChannel = 3;          // what streamPlay returns
    double position = -1.0;           // what getPosition returns
    std::vector<std::string> calls;

private:
    template <typename... Args> void record(const char* name, const Args&... args);
};

} // namespace KAZ::platform
