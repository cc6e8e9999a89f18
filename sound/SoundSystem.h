#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace KAZ {

namespace platform {
class SoundLibrary;
}

// The process's sound system: picks the output and driver, initialises the sound library and
// keeps the 3D listener at the camera when the driver mixes 3D sound in hardware. Created on
// first request, deleted by shutdown.
class SoundSystem {
public:
    ~SoundSystem();
    SoundSystem(const SoundSystem&) = delete;
    SoundSystem& operator=(const SoundSystem&) = delete;

    // The first call creates the instance and chooses the output.
    static SoundSystem* instance();
    // Closes the library and deletes the instance; does nothing when there is none.
    static void shutdown();

    // The library that the next instance and newly opened music streams use; null selects the
    // system's own. Tests pass a recording library.
    static void useLibrary(platform::SoundLibrary* library);
    static platform::SoundLibrary& library();

    // An empty driverName means the first driver. Throws "Driver not found" when no driver has
    // that name. A library that fails to initialise is not reported: the demo runs silently.
    void init(std::string driverName, int32_t mixRate, int32_t maxSoftwareChannels, bool want3D);
    // Both do nothing unless hardware3D is set.
    void setListener(const float position[3], const float forward[3], const float up[3]);
    void update();

    // The driver mixes in hardware with 3D extensions.
    bool hardware3D = false;

private:
    explicit SoundSystem(platform::SoundLibrary& library);

    int32_t findDriver(const std::string& driverName, const char* description);
    bool driverHas3D(const std::string& driverName);

    platform::SoundLibrary& library_;
};

} // namespace KAZ
