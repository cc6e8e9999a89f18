// The formats handed to stb_image: PNG, JPEG and the other TGA kinds (run-length encoded,
// greyscale, colour-mapped).

#include "FuzzSupport.h"
#include "core/Exception.h"
#include "graphics/TextureObject.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Large images only make each run slow; the header checks are what matters.
    if (size > 64 * 1024)
        return 0;
    KAZ::TextureObject::Image image;
    try {
        if (KAZ::TextureObject::DecodeImage(data, size, "fuzz.img", image) &&
            image.pixels.size() != static_cast<size_t>(image.width) * image.height)
            KAZ::fuzz::broken("decoded pixel count differs from width x height");
    } catch (const KAZ::Exception&) {
    }
    return 0;
}
