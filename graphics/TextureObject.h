#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace KAZ {

class AssetFolder;

class Texture2D;

// A texture loaded from a file: one frame, or the frames of an animation list (the texture's
// path with the extension "anm": a frame rate followed by frame file names).
class TextureObject {
public:
    // Pixels decoded from a texture file: width x height A8R8G8B8 values, rows in file order.
    struct Image {
        uint32_t width = 0;
        uint32_t height = 0;
        std::vector<uint32_t> pixels;
    };

    TextureObject();
    virtual ~TextureObject();
    TextureObject(const TextureObject&) = delete;
    TextureObject& operator=(const TextureObject&) = delete;

    // Loads the animation list beside `path` if there is one, else `path` itself. Files that
    // cannot be opened add no frame. Textures are created on the current device. With
    // `folder`, `path` and the frame names of the list are names inside that asset folder and
    // every file is opened through its confined open.
    void Load(std::string path, int32_t levelsToDrop, const AssetFolder* folder = nullptr);

    // Frame for `time` seconds at the list's frame rate; null without frames.
    Texture2D* GetFrame(float time) const;
    Texture2D* GetFirstFrame() const;
    size_t GetFrameCount() const { return frames.size(); }
    int32_t GetFrameRate() const { return frameRate; }

    // The readers, tried in this order. Each returns false when the data is not of its format
    // and throws "KAZ Graphics (TextureObject)" naming `fileName` when the data is corrupt or
    // truncated. DecodeImage reads what paint programs write by default: PNG, JPEG and the TGA
    // kinds other than uncompressed true colour (run-length encoded, greyscale, colour-mapped).
    static bool DecodeText(const uint8_t* data, size_t size, const std::string& fileName,
                           Image& image);
    static bool DecodeTga(const uint8_t* data, size_t size, const std::string& fileName,
                          Image& image);
    static bool DecodeImage(const uint8_t* data, size_t size, const std::string& fileName,
                            Image& image);

private:
    // Opens, decodes and appends one frame; a file that cannot be opened adds nothing.
    void LoadFrame(const std::string& fileName, int32_t levelsToDrop, const AssetFolder* folder);

    // Owned: the texture cache keeps texture objects for the whole run, so the frames that
    // texture stages point at stay alive with them.
    std::vector<std::unique_ptr<Texture2D>> frames;
    int32_t frameRate = 0;
};

} // namespace KAZ
