/*
 * Keeps one sound system per process over a replaceable sound library. instance creates it on the
 * library chosen at that moment, init then looks up the driver and starts the library, and
 * shutdown closes it. A library set with useLibrary therefore has to be in place before the first
 * instance call. init also decides hardware3D, which gates the listener and update calls made
 * afterwards.
 */
#include "sound/SoundSystem.h"

#include "core/Exception.h"
#include "platform/sound/SoundLibrary.h"

namespace KAZ {

namespace {

std::unique_ptr<SoundSystem> theInstance;
platform::SoundLibrary* chosenLibrary = nullptr;

} // namespace

SoundSystem::SoundSystem(platform::SoundLibrary& library) : library_(library) {
    library_.setOutput(platform::kSoundOutputSystem);
}

SoundSystem::~SoundSystem() = default;

SoundSystem* SoundSystem::instance() {
    if (!theInstance)
        theInstance.reset(new SoundSystem(library()));
    return theInstance.get();
}

void SoundSystem::shutdown() {
    if (!theInstance)
        return;
    // Closes the library this instance was built on, which need not be the one library() returns
    // by now.
    theInstance->library_.close();
    theInstance.reset();
}

void SoundSystem::useLibrary(platform::SoundLibrary* library) {
    chosenLibrary = library;
}

platform::SoundLibrary& SoundSystem::library() {
    return chosenLibrary ? *chosenLibrary : platform::systemSoundLibrary();
}

void SoundSystem::init(std::string driverName, int32_t mixRate, int32_t maxSoftwareChannels,
                       bool want3D) {
    // Both lookups come before setDriver, so an unknown name throws before any driver is set.
    if (want3D && driverHas3D(driverName))
        hardware3D = true;
    const int32_t driver = findDriver(
        driverName, "The driver requested to initialize the sound system is not a valid drivers");
    library_.setDriver(driver);
    library_.setMixer(platform::kSoundMixerAutodetect);
    library_.init(mixRate, maxSoftwareChannels, 0);
}

void SoundSystem::setListener(const float position[3], const float forward[3], const float up[3]) {
    if (!hardware3D)
        return;
    const float velocity[3] = {0.0f, 0.0f, 0.0f};
    library_.setListenerAttributes(position, velocity, forward[0], forward[1], forward[2], up[0],
                                   up[1], up[2]);
}

void SoundSystem::update() {
    if (hardware3D)
        library_.update();
}

int32_t SoundSystem::findDriver(const std::string& driverName, const char* description) {
    // The first driver is index 0; no search is made for it.
    if (driverName.empty())
        return 0;
    const int32_t count = library_.getNumDrivers();
    for (int32_t i = 0; i < count; ++i)
        if (library_.getDriverName(i) == driverName)
            return i;
    throw Exception("KAZSound (SoundSystem)", "Driver not found", description);
}

bool SoundSystem::driverHas3D(const std::string& driverName) {
    const int32_t driver = findDriver(driverName, "The driver requested is not a valid drivers");
    uint32_t caps = 0;
    library_.getDriverCaps(driver, &caps);
    // Hardware mixing alone is not enough: EAX 2 or EAX 3 must be reported as well.
    return (caps & platform::kSoundCapsHardware) != 0 &&
           (caps & (platform::kSoundCapsEax2 | platform::kSoundCapsEax3)) != 0;
}

} // namespace KAZ
