// The engine's own "TEXT" texture format: a header, a palette and packed palette indices.

#include "FuzzSupport.h"
#include "core/Exception.h"
#include "graphics/TextureObject.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    KAZ::TextureObject::Image image;
    try {
        if (KAZ::TextureObject::DecodeText(data, size, "fuzz.text", image) &&
            image.pixels.size() != static_cast<size_t>(image.width) * image.height)
            KAZ::fuzz::broken("decoded pixel count differs from width x height");
    } catch (const KAZ::Exception&) {
    }
    return 0;
}
