// Animation lists: a texture whose ".anm" list exists loads the frames the list names. The
// input is the list; the scratch folder holds two small frames that names can pick.

#include "FuzzSupport.h"
#include "RecordingDevice.h"
#include "core/Exception.h"
#include "graphics/Texture.h"
#include "graphics/TextureObject.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

void writeFrames() {
    // a.tga: 2 x 2 uncompressed 32-bit TGA; b.txt: a 1 x 1 "TEXT" file of one palette colour.
    std::vector<uint8_t> tga(18, 0);
    tga[2] = 2;
    tga[12] = 2;
    tga[14] = 2;
    tga[16] = 32;
    tga.resize(18 + 16, 0x7F);
    KAZ::fuzz::scratch().write("a.tga", tga.data(), tga.size());
    const uint8_t text[] = {'T', 'E', 'X', 'T', 100, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0,
                            0,   0,   0,   8,   0,   0, 0, 1, 0, 0, 0, 1, 2, 3, 4, 0};
    KAZ::fuzz::scratch().write("b.txt", text, sizeof text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096)
        return 0;
    // Names that climb out of the scratch folder would read whatever files the machine has.
    const uint8_t dots[] = {'.', '.'};
    if (std::search(data, data + size, dots, dots + 2) != data + size)
        return 0;
    static const bool framesWritten = (writeFrames(), true);
    (void)framesWritten;
    KAZ::fuzz::scratch().write("list.anm", data, size);

    KAZ::test::RecordingModule module;
    try {
        KAZ::TextureObject texture;
        texture.Load(KAZ::fuzz::scratch().file("list.tga"), 0);
        for (float time : {0.0f, 0.3f, -2.5f, 1e9f, NAN})
            if (texture.GetFrameCount() > 0 && !texture.GetFrame(time))
                KAZ::fuzz::broken("a texture with frames gave no frame");
    } catch (const KAZ::Exception&) {
    }
    return 0;
}
