// Texture files that once made the readers misbehave.

#include "core/Exception.h"
#include "graphics/TextureObject.h"

#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <cstdint>
#include <vector>

namespace KAZ {
namespace {

void appendBytes(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}

// A 19-byte run-length encoded greyscale TGA header (found by fuzzing) that claims
// 40960 x 12603 pixels: stb allocated gigabytes and spun for minutes over data that
// is not there. A header that claims more pixels than its file could hold is now damaged.
TEST(TextureFileRegressionTest, AHeaderClaimingMorePixelsThanTheFileHoldsIsTruncated) {
    const std::vector<uint8_t> tga = {0x00, 0x00, 0x0b, 0x00, 0x00, 0x84, 0x72, 0x16, 0x70, 0x00,
                                      0x00, 0x00, 0x00, 0xa0, 0x3b, 0x31, 0x18, 0x4a, 0x6f};
    TextureObject::Image image;
    try {
        TextureObject::DecodeImage(tga.data(), tga.size(), "huge.tga", image);
        ADD_FAILURE() << "decoded " << image.width << " x " << image.height;
    } catch (const Exception& e) {
        EXPECT_EQ(e.error, "Truncated file");
        EXPECT_NE(e.description.find("\"huge.tga\""), std::string::npos) << e.description;
        EXPECT_NE(e.description.find("40960 x 12603"), std::string::npos) << e.description;
    }
}

// Well-compressed pictures stay within the bound: a plain 1024 x 1024 PNG of a few kilobytes
// decodes.
TEST(TextureFileRegressionTest, AHighlyCompressedPictureStillDecodes) {
    const std::vector<uint8_t> grey(1024 * 1024, 0x80);
    std::vector<uint8_t> png;
    ASSERT_TRUE(stbi_write_png_to_func(appendBytes, &png, 1024, 1024, 1, grey.data(), 1024));
    ASSERT_LT(png.size(), 64u * 1024u);
    TextureObject::Image image;
    ASSERT_TRUE(TextureObject::DecodeImage(png.data(), png.size(), "plain.png", image));
    EXPECT_EQ(image.width, 1024u);
    EXPECT_EQ(image.height, 1024u);
    EXPECT_EQ(image.pixels[12345], 0xFF808080u);
}

} // namespace
} // namespace KAZ
