/*
 * Opens a music file as a stream of the sound library and plays it through a small channel handle.
 * Each open ends the previous stream and takes the library chosen at that moment; setLoop, play
 * and close keep using that one. The channel that play returns carries the library pointer with
 * it, so it steers the sound without the stream object.
 */
#include "sound/MusicStream.h"

#include "core/AssetFolder.h"
#include "core/TerminalText.h"
#include "sound/SoundSystem.h"

#include <cstdio>

namespace KAZ {

void MusicChannel::stop() {
    // A default-made channel, which play returns when nothing started, has no library to call.
    if (library_ && channel != platform::kSoundFreeChannel)
        library_->stopSound(channel);
}

bool MusicChannel::setPosition(double seconds) {
    return library_ && channel != platform::kSoundFreeChannel &&
           library_->setPosition(channel, seconds);
}

double MusicChannel::position() const {
    if (!library_ || channel == platform::kSoundFreeChannel)
        return -1.0;
    return library_->getPosition(channel);
}

bool MusicChannel::setPaused(bool paused) {
    return library_ && channel != platform::kSoundFreeChannel &&
           library_->setPaused(channel, paused);
}

MusicStream::~MusicStream() {
    close();
}

void MusicStream::open(std::string path, SoundSystem*) {
    close();
    // Replaced only after close, because an old handle belongs to the old library.
    library_ = &SoundSystem::library();
    handle_ = library_->streamOpen(path, platform::kSoundLoopOff, 0, 0);
}

void MusicStream::open(const AssetFolder& folder, const std::string& name, SoundSystem*) {
    close();
    library_ = &SoundSystem::library();
    std::string why;
    FileDescriptor file = folder.open(name, why);
    if (!file) {
        std::fprintf(stderr, "KAZSound: cannot open music \"%s\": %s\n",
                     escapeControlBytes(folder.display(name)).c_str(), why.c_str());
        return;
    }
    // The library gets the opened descriptor, not a path, so it plays the very file the folder's
    // open accepted.
    handle_ = library_->streamOpenFile(file.release(), escapeControlBytes(folder.display(name)),
                                       platform::kSoundLoopOff);
}

void MusicStream::setLoop(bool loop) {
    if (handle_)
        library_->streamSetMode(handle_,
                                loop ? platform::kSoundLoopNormal : platform::kSoundLoopOff);
}

MusicChannel MusicStream::play() {
    if (!handle_)
        return {};
    const int32_t channel = library_->streamPlay(platform::kSoundFreeChannel, handle_);
    // A library that could not start the stream hands back no channel to unpause.
    if (channel == platform::kSoundFreeChannel)
        return {};
    library_->setPaused(channel, false);
    library_->setVolume(channel, platform::kSoundFullVolume);
    return MusicChannel(library_, channel);
}

void MusicStream::close() {
    if (!handle_)
        return;
    library_->streamClose(handle_);
    // Zero marks the stream empty, so a second close or the destructor does nothing.
    handle_ = 0;
}

} // namespace KAZ
