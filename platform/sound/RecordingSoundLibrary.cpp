/*
 * Turns each library call into a line of text in `calls` and answers from public fields that the
 * test sets. Methods record first and then answer, so calls that fail are logged too. No playback
 * state is kept: setters and stream operations report success whatever channel or handle they get,
 * and only the stream counter advances by itself.
 */
#include "platform/sound/RecordingSoundLibrary.h"

#include <unistd.h>

#include <sstream>

namespace KAZ::platform {

// Joins the arguments with commas through a fold: the separator starts empty and becomes "," after
// the first one. Default stream formatting applies, so a bool prints as 1 or 0 and 123.4567 as
// 123.457.
template <typename... Args>
void RecordingSoundLibrary::record(const char* name, const Args&... args) {
    std::ostringstream out;
    out << name << '(';
    const char* separator = "";
    ((out << separator << args, separator = ","), ...);
    (void)separator; // unused when there are no arguments
    out << ')';
    calls.push_back(out.str());
}

bool RecordingSoundLibrary::setOutput(int32_t output) {
    record("setOutput", output);
    return true;
}

int32_t RecordingSoundLibrary::getNumDrivers() {
    record("getNumDrivers");
    return static_cast<int32_t>(drivers.size());
}

std::string RecordingSoundLibrary::getDriverName(int32_t driver) {
    record("getDriverName", driver);
    // The negative test must precede the cast to size_t below, which would turn -1 into a huge
    // index.
    if (driver < 0 || driver >= static_cast<int32_t>(drivers.size()))
        return {};
    return drivers[static_cast<size_t>(driver)].name;
}

bool RecordingSoundLibrary::getDriverCaps(int32_t driver, uint32_t* caps) {
    // Reads `*caps` before the driver is checked, so the caller must pass an initialised word even
    // for a bad index. On failure the word keeps its value.
    record("getDriverCaps", driver, *caps);
    if (driver < 0 || driver >= static_cast<int32_t>(drivers.size()))
        return false;
    *caps = drivers[static_cast<size_t>(driver)].caps;
    return true;
}

bool RecordingSoundLibrary::setDriver(int32_t driver) {
    record("setDriver", driver);
    return true;
}

bool RecordingSoundLibrary::setMixer(int32_t mixer) {
    record("setMixer", mixer);
    return true;
}

bool RecordingSoundLibrary::init(int32_t mixRate, int32_t maxSoftwareChannels, uint32_t flags) {
    record("init", mixRate, maxSoftwareChannels, flags);
    return true;
}

// Both pointers must refer to at least three floats.
void RecordingSoundLibrary::setListenerAttributes(const float* position, const float* velocity,
                                                  float forwardX, float forwardY, float forwardZ,
                                                  float upX, float upY, float upZ) {
    record("setListenerAttributes", position[0], position[1], position[2], velocity[0], velocity[1],
           velocity[2], forwardX, forwardY, forwardZ, upX, upY, upZ);
}

void RecordingSoundLibrary::update() {
    record("update");
}

void RecordingSoundLibrary::close() {
    record("close");
}

// Handles count up from `nextStream`. A refused open returns 0 and does not use up a number.
SoundStreamHandle RecordingSoundLibrary::streamOpen(const std::string& path, uint32_t mode,
                                                    int32_t offset, int32_t length) {
    record("streamOpen", path, mode, offset, length);
    return streamsOpen ? nextStream++ : 0;
}

// Takes ownership of the descriptor and closes it even when the open is refused. The descriptor is
// left out of the recorded text, which holds only name and mode.
SoundStreamHandle RecordingSoundLibrary::streamOpenFile(int descriptor, const std::string& name,
                                                        uint32_t mode) {
    ::close(descriptor);
    record("streamOpenFile", name, mode);
    return streamsOpen ? nextStream++ : 0;
}

bool RecordingSoundLibrary::streamSetMode(SoundStreamHandle stream, uint32_t mode) {
    record("streamSetMode", stream, mode);
    return true;
}

// Returns the preset channel even for a handle that was never opened.
int32_t RecordingSoundLibrary::streamPlay(int32_t channel, SoundStreamHandle stream) {
    record("streamPlay", channel, stream);
    return playChannel;
}

bool RecordingSoundLibrary::setPaused(int32_t channel, bool paused) {
    record("setPaused", channel, paused);
    return true;
}

bool RecordingSoundLibrary::setVolume(int32_t channel, int32_t volume) {
    record("setVolume", channel, volume);
    return true;
}

bool RecordingSoundLibrary::stopSound(int32_t channel) {
    record("stopSound", channel);
    return true;
}

// Does not touch `position`, so a later `getPosition` still returns what the test set.
bool RecordingSoundLibrary::setPosition(int32_t channel, double seconds) {
    record("setPosition", channel, seconds);
    return true;
}

double RecordingSoundLibrary::getPosition(int32_t channel) {
    record("getPosition", channel);
    return position;
}

bool RecordingSoundLibrary::streamClose(SoundStreamHandle stream) {
    record("streamClose", stream);
    return true;
}

} // namespace KAZ::platform
