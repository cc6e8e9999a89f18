// Copyright the project authors, licensed as the rest of this repository.
#include "demo/synth/OggVorbis.h"

#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/Exception.h"

namespace KAZ::demo {

namespace {

// Turns interleaved stereo samples into an Ogg Vorbis file in memory. Header packets go out first,
// then blocks of samples pass through the Vorbis analysis, whose packets are gathered into Ogg
// pages and appended to the result. A guard object owns the library structures, so they are
// released on return and on an exception.
constexpr int kSerial = 0x4b415a; // fixed: the same music gives the same file
constexpr long kBlock = 1024;

// Copies the page at once, because its header and body point into memory owned by the Ogg stream.
void append(std::vector<uint8_t>& out, const ogg_page& page) {
    out.insert(out.end(), page.header, page.header + page.header_len);
    out.insert(out.end(), page.body, page.body + page.body_len);
}

// The library's state, released on every way out.
struct Encoder {
    vorbis_info info;
    vorbis_comment comment;
    vorbis_dsp_state dsp;
    vorbis_block block;
    ogg_stream_state stream;
    // True once dsp, block and stream are initialised; until then the destructor must not clear
    // them.
    bool analysing = false;

    Encoder() {
        vorbis_info_init(&info);
        vorbis_comment_init(&comment);
    }
    // Releases in reverse order of setup: the block refers to the dsp state, and that refers to
    // info.
    ~Encoder() {
        if (analysing) {
            ogg_stream_clear(&stream);
            vorbis_block_clear(&block);
            vorbis_dsp_clear(&dsp);
        }
        vorbis_comment_clear(&comment);
        vorbis_info_clear(&info);
    }
};

} // namespace

std::vector<uint8_t> encodeOggVorbis(const StereoBuffer& audio, float quality) {
    Encoder e;
    if (vorbis_encode_init_vbr(&e.info, 2, audio.sampleRate, quality) != 0)
        throw Exception("KAZ Demo (OggVorbis)", "Encoder refused the settings",
                        "Vorbis cannot encode stereo at " + std::to_string(audio.sampleRate) +
                            " Hz with quality " + std::to_string(quality) + ".");
    // Tags must be added before the header packets are made, since the comment packet contains
    // them.
    vorbis_comment_add_tag(&e.comment, "TITLE", "Kazmir demo music");
    vorbis_comment_add_tag(&e.comment, "ENCODER", "kazsynth");
    vorbis_analysis_init(&e.dsp, &e.info);
    vorbis_block_init(&e.dsp, &e.block);
    ogg_stream_init(&e.stream, kSerial);
    e.analysing = true;

    std::vector<uint8_t> out;
    ogg_page page;
    ogg_packet header, commentPacket, codebooks;
    vorbis_analysis_headerout(&e.dsp, &e.comment, &header, &commentPacket, &codebooks);
    ogg_stream_packetin(&e.stream, &header);
    ogg_stream_packetin(&e.stream, &commentPacket);
    ogg_stream_packetin(&e.stream, &codebooks);
    // Flushing forces out partly filled pages, so the audio starts on a fresh page as the format
    // requires.
    while (ogg_stream_flush(&e.stream, &page) != 0)
        append(out, page);

    const size_t frames = audio.frames();
    size_t done = 0;
    bool ended = false;
    // 2500 frames are written as 1024, 1024, 452 and then 0; the loop ends once the page marked as
    // last has been appended.
    while (!ended) {
        const long count = long(std::min<size_t>(kBlock, frames - done));
        if (count > 0) {
            float** buffer = vorbis_analysis_buffer(&e.dsp, int(count));
            for (long i = 0; i < count; ++i) {
                // The library wants one array per channel, so the interleaved pairs are split
                // here.
                buffer[0][i] = audio.samples[2 * (done + size_t(i))];
                buffer[1][i] = audio.samples[2 * (done + size_t(i)) + 1];
            }
            done += size_t(count);
        }
        // A write of zero samples marks the end of the stream.
        vorbis_analysis_wrote(&e.dsp, int(count));
        while (vorbis_analysis_blockout(&e.dsp, &e.block) == 1) {
            // No packet is taken here because the bitrate calls below deliver it.
            vorbis_analysis(&e.block, nullptr);
            vorbis_bitrate_addblock(&e.block);
            ogg_packet packet;
            while (vorbis_bitrate_flushpacket(&e.dsp, &packet) != 0) {
                ogg_stream_packetin(&e.stream, &packet);
                // Hands over a page only when enough data has collected, or when the final packet
                // closes the stream.
                while (ogg_stream_pageout(&e.stream, &page) != 0) {
                    append(out, page);
                    if (ogg_page_eos(&page))
                        ended = true;
                }
            }
        }
    }
    return out;
}

} // namespace KAZ::demo
