#include "platform/sound/SdlMixerSoundLibrary.h"

#include <SDL.h>
#include <SDL_mixer.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <unistd.h>

namespace KAZ::platform {

namespace {

constexpr int kChunkSamples = 1024;

void note(const char* what, const char* reason) {
    std::fprintf(stderr, "KAZSound: %s: %s\n", what, reason);
}

// ALSA's library writes every failed probe ("cannot find card '0'", "Unknown PCM default") to
// standard error through its error handler, eight lines before SDL even reports that it has
// no device. SDL loads the library itself; loading the same library first (the loader then
// hands SDL this instance) lets the handler be replaced by a quiet one. The player says in one
// line of its own when it runs without sound.
void silentAlsaHandler(const char*, int, const char*, int, const char*, ...) {}

void quietAlsa() {
    static const bool done = [] {
        void* alsa = ::dlopen("libasound.so.2", RTLD_NOW | RTLD_GLOBAL);
        if (!alsa)
            return false;
        using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
        using SetHandler = int (*)(Handler);
        if (auto set = reinterpret_cast<SetHandler>(::dlsym(alsa, "snd_lib_error_set_handler")))
            set(&silentAlsaHandler);
        // Kept loaded: the handler must outlive SDL's use of the library.
        return true;
    }();
    (void)done;
}

} // namespace

SoundLibrary& systemSoundLibrary() {
    static SdlMixerSoundLibrary library;
    return library;
}

SdlMixerSoundLibrary::~SdlMixerSoundLibrary() {
    close();
}

bool SdlMixerSoundLibrary::setOutput(int32_t output) {
    if (output != kSoundOutputNone && output != kSoundOutputSystem)
        return false;
    output_ = output;
    return true;
}

int32_t SdlMixerSoundLibrary::getNumDrivers() {
    if (!startAudio())
        return 1;
    // SDL reports -1 when its driver cannot list devices; the default output is always there.
    return 1 + std::max(0, SDL_GetNumAudioDevices(0));
}

std::string SdlMixerSoundLibrary::getDriverName(int32_t driver) {
    if (driver == 0)
        return kDefaultDriverName;
    if (driver < 0 || driver >= getNumDrivers())
        return {};
    const char* name = SDL_GetAudioDeviceName(driver - 1, 0);
    return name ? name : "";
}

bool SdlMixerSoundLibrary::getDriverCaps(int32_t driver, uint32_t* caps) {
    if (driver < 0 || driver >= getNumDrivers())
        return false;
    *caps = 0;
    return true;
}

bool SdlMixerSoundLibrary::setDriver(int32_t driver) {
    if (driver == 0) {
        deviceName_.clear();
        return true;
    }
    const std::string name = getDriverName(driver);
    if (name.empty())
        return false;
    deviceName_ = name;
    return true;
}

bool SdlMixerSoundLibrary::setMixer(int32_t mixer) {
    // SDL picks its own mixing routines; only the automatic choice exists.
    return mixer == kSoundMixerAutodetect;
}

bool SdlMixerSoundLibrary::init(int32_t mixRate, int32_t maxSoftwareChannels, uint32_t) {
    if (deviceOpen_)
        close();
    const bool started = output_ == kSoundOutputNone ? startAudioWith("dummy") : startAudio();
    if (!started)
        return false;
    if (!mixerStarted_) {
        // Loads whichever decoders this SDL_mixer has; WAV needs none. A missing decoder shows
        // later as a stream that cannot be opened, with the reason.
        Mix_Init(MIX_INIT_OGG | MIX_INIT_MP3 | MIX_INIT_FLAC | MIX_INIT_MOD);
        mixerStarted_ = true;
    }
    if (!openDevice(mixRate))
        return false;
    Mix_AllocateChannels(std::max(0, maxSoftwareChannels));
    return true;
}

void SdlMixerSoundLibrary::setListenerAttributes(const float*, const float*, float, float, float,
                                                 float, float, float) {
    // No 3D sound is played: music has no position.
}

void SdlMixerSoundLibrary::update() {
    // SDL mixes on its own audio thread.
}

void SdlMixerSoundLibrary::close() {
    if (deviceOpen_)
        Mix_HaltMusic();
    for (auto& [handle, stream] : streams_)
        Mix_FreeMusic(stream.music);
    streams_.clear();
    playing_ = 0;
    if (deviceOpen_) {
        Mix_CloseAudio();
        deviceOpen_ = false;
    }
    if (mixerStarted_) {
        Mix_Quit();
        mixerStarted_ = false;
    }
    stopAudio();
}

SoundStreamHandle SdlMixerSoundLibrary::streamOpen(const std::string& path, uint32_t mode, int32_t,
                                                   int32_t) {
    // Offset and length pick a sound out of a sound bank, which music files are not: the whole
    // file is always opened.
    const std::string what = "cannot open music \"" + path + "\"";
    if (!deviceOpen_) {
        note(what.c_str(), "the sound system is not initialised");
        return 0;
    }
    Mix_Music* music = Mix_LoadMUS(path.c_str());
    if (!music) {
        // For a file it cannot read SDL only repeats the path; the system's reason says more.
        // A file that reads but does not decode gets the decoder's reason.
        const std::string decoderReason = Mix_GetError();
        std::error_code ignored;
        if (std::filesystem::is_directory(path, ignored)) {
            // What a demo that names no music ends up opening: the bare asset folder.
            note(what.c_str(), "it is a folder, not a music file");
            return 0;
        }
        std::FILE* file = std::fopen(path.c_str(), "rb");
        const int openError = errno;
        if (file) {
            std::fclose(file);
            note(what.c_str(), decoderReason.c_str());
        } else {
            note(what.c_str(), std::strerror(openError));
        }
        return 0;
    }
    const SoundStreamHandle handle = nextHandle_++;
    streams_[handle] = Stream{music, (mode & kSoundLoopNormal) != 0};
    return handle;
}

SoundStreamHandle SdlMixerSoundLibrary::streamOpenFile(int descriptor, const std::string& name,
                                                       uint32_t mode) {
    const std::string what = "cannot open music \"" + name + "\"";
    std::FILE* file = ::fdopen(descriptor, "rb");
    if (!file) {
        ::close(descriptor);
        note(what.c_str(), std::strerror(errno));
        return 0;
    }
    if (!deviceOpen_) {
        std::fclose(file);
        note(what.c_str(), "the sound system is not initialised");
        return 0;
    }
    // SDL_mixer reads through the stream and closes it (and the file) with the music.
    SDL_RWops* stream = SDL_RWFromFP(file, SDL_TRUE);
    if (!stream) {
        std::fclose(file);
        note(what.c_str(), SDL_GetError());
        return 0;
    }
    Mix_Music* music = Mix_LoadMUS_RW(stream, 1);
    if (!music) {
        note(what.c_str(), Mix_GetError());
        return 0;
    }
    const SoundStreamHandle handle = nextHandle_++;
    streams_[handle] = Stream{music, (mode & kSoundLoopNormal) != 0};
    return handle;
}

bool SdlMixerSoundLibrary::streamSetMode(SoundStreamHandle stream, uint32_t mode) {
    auto it = streams_.find(stream);
    if (it == streams_.end())
        return false;
    it->second.loop = (mode & kSoundLoopNormal) != 0;
    return true;
}

int32_t SdlMixerSoundLibrary::streamPlay(int32_t channel, SoundStreamHandle stream) {
    auto it = streams_.find(stream);
    if (it == streams_.end() || (channel != kSoundFreeChannel && channel != kMusicChannel))
        return kSoundFreeChannel;
    // SDL_mixer counts plays: 1 is once, -1 forever.
    if (Mix_PlayMusic(it->second.music, it->second.loop ? -1 : 1) != 0) {
        note("cannot play music", Mix_GetError());
        return kSoundFreeChannel;
    }
    playing_ = stream;
    return kMusicChannel;
}

bool SdlMixerSoundLibrary::setPaused(int32_t channel, bool paused) {
    if (channel != kMusicChannel || !musicPlaying())
        return false;
    if (paused)
        Mix_PauseMusic();
    else
        Mix_ResumeMusic();
    return true;
}

bool SdlMixerSoundLibrary::setVolume(int32_t channel, int32_t volume) {
    if (channel != kMusicChannel || !deviceOpen_)
        return false;
    const int32_t clamped = std::clamp(volume, 0, kSoundFullVolume);
    Mix_VolumeMusic(clamped * MIX_MAX_VOLUME / kSoundFullVolume);
    return true;
}

bool SdlMixerSoundLibrary::stopSound(int32_t channel) {
    if (channel != kMusicChannel || !musicPlaying())
        return false;
    Mix_HaltMusic();
    playing_ = 0;
    return true;
}

bool SdlMixerSoundLibrary::setPosition(int32_t channel, double seconds) {
    if (channel != kMusicChannel || !musicPlaying() || seconds < 0.0)
        return false;
    return Mix_SetMusicPosition(seconds) == 0;
}

double SdlMixerSoundLibrary::getPosition(int32_t channel) {
    // A piece played to its end is no longer playing, though the library still holds it.
    if (channel != kMusicChannel || !musicPlaying() || !Mix_PlayingMusic())
        return -1.0;
    return Mix_GetMusicPosition(streams_.at(playing_).music);
}

bool SdlMixerSoundLibrary::streamClose(SoundStreamHandle stream) {
    auto it = streams_.find(stream);
    if (it == streams_.end())
        return false;
    if (playing_ == stream) {
        Mix_HaltMusic();
        playing_ = 0;
    }
    Mix_FreeMusic(it->second.music);
    streams_.erase(it);
    return true;
}

bool SdlMixerSoundLibrary::startAudio() {
    if (audioStarted_)
        return true;
    if (startAudioWith(nullptr))
        return true;
    note("no audio output, running without sound", SDL_GetError());
    return startAudioWith("dummy");
}

bool SdlMixerSoundLibrary::startAudioWith(const char* forcedDriver) {
    if (audioStarted_)
        return true;
    quietAlsa();
    if (forcedDriver) {
        // An override hint beats the SDL_AUDIODRIVER environment variable; it is dropped again
        // so that a later start follows the environment.
        SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, forcedDriver, SDL_HINT_OVERRIDE);
    }
    audioStarted_ = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    if (forcedDriver)
        SDL_ResetHint(SDL_HINT_AUDIODRIVER);
    return audioStarted_;
}

void SdlMixerSoundLibrary::stopAudio() {
    if (!audioStarted_)
        return;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    audioStarted_ = false;
}

bool SdlMixerSoundLibrary::openDevice(int32_t mixRate) {
    const char* device = deviceName_.empty() ? nullptr : deviceName_.c_str();
    // No format changes allowed: SDL converts, so the mix is always 16-bit stereo at mixRate.
    if (Mix_OpenAudioDevice(mixRate, AUDIO_S16SYS, 2, kChunkSamples, device, 0) == 0) {
        deviceOpen_ = true;
        return true;
    }
    const char* current = SDL_GetCurrentAudioDriver();
    if (current && std::string(current) == "dummy")
        return false;
    // A driver that starts but has no device to open (a machine without a sound card): go on
    // silently on the dummy driver.
    note("no audio output, running without sound", Mix_GetError());
    stopAudio();
    if (!startAudioWith("dummy"))
        return false;
    deviceOpen_ = Mix_OpenAudioDevice(mixRate, AUDIO_S16SYS, 2, kChunkSamples, nullptr, 0) == 0;
    return deviceOpen_;
}

bool SdlMixerSoundLibrary::musicPlaying() const {
    return deviceOpen_ && playing_ != 0;
}

} // namespace KAZ::platform
