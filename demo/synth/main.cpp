// Copyright the project authors, licensed as the rest of this repository.
// kazsynth: renders the demo's music and writes it as Ogg Vorbis.
#include <cstdio>
#include <cstring>

#include "core/Exception.h"
#include "demo/synth/OggVorbis.h"
#include "demo/synth/Synth.h"

// Renders the whole song in memory and encodes it before the output file is opened, so an
// exception from either step leaves an existing file as it was. Exits with 0 on success or for
// --help, 2 for a wrong argument count and 1 when rendering, encoding or writing fails.
int main(int argc, char** argv) {
    if (argc != 2 || std::strcmp(argv[1], "--help") == 0) {
        std::fprintf(stderr, "usage: kazsynth <output.ogg>\n"
                             "Renders the demo's music (44.1 kHz stereo) as Ogg Vorbis.\n");
        return argc == 2 ? 0 : 2;
    }
    try {
        const KAZ::demo::StereoBuffer audio =
            KAZ::demo::DemoSong::render(44100, KAZ::demo::DemoSong::length());
        const std::vector<uint8_t> ogg = KAZ::demo::encodeOggVorbis(audio, 0.3f);
        FILE* f = std::fopen(argv[1], "wb");
        bool written = f && std::fwrite(ogg.data(), 1, ogg.size(), f) == ogg.size();
        // Closing flushes what stdio still buffers, so a full disk may show only here, after
        // fwrite has reported every byte as taken.
        if (f && std::fclose(f) != 0)
            written = false;
        if (!written) {
            std::fprintf(stderr, "kazsynth: cannot write %s\n", argv[1]);
            return 1;
        }
        std::printf("kazsynth: %.1f s of music, %zu bytes in %s\n", audio.seconds(), ogg.size(),
                    argv[1]);
    } catch (const KAZ::Exception& e) {
        std::fprintf(stderr, "kazsynth: %s: %s: %s\n", e.module.c_str(), e.error.c_str(),
                     e.description.c_str());
        return 1;
    }
    return 0;
}
