#pragma once

#include "renderer/ScreenQuad.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace KAZ {

class Pass;
class SceneRenderer;

// Lines of text over the finished picture, drawn by the renderer's screen-quad batch after
// the demo's own quads (the fade), so the text stays readable through fades. The glyphs come
// from stb's easy font, which builds each character from a few rectangles: every rectangle is
// one screen quad, so no texture is needed and the text is drawn the same way on the shader
// and the fixed-function path. Each block of text sits on a dark, half-transparent panel.
class OverlayText {
public:
    enum class Corner : uint8_t { TopLeft, TopRight };

    struct Block {
        // Lines separated by '\n', printable ASCII; a tab starts a second column.
        std::string text;
        Corner corner = Corner::TopLeft;
    };

    OverlayText();
    ~OverlayText();
    OverlayText(const OverlayText&) = delete;
    OverlayText& operator=(const OverlayText&) = delete;

    // Lays the blocks out for `renderer`'s screen size and render path and puts their quads
    // into its screen-quad batch (leaving any batch they were in, such as the batch of a
    // renderer that was replaced); quads no longer needed leave the batch.
    void show(SceneRenderer& renderer, const std::vector<Block>& blocks);
    // Takes every quad out of its batch: nothing is drawn any more.
    void hide();

    // Pixels per font unit for a picture `height` pixels high: 1 up to 899 lines, 2 from 900.
    static int scaleFor(uint32_t height);
    // Quads in use (panels and glyph rectangles).
    size_t quadCount() const { return used_; }

private:
    ScreenQuad& quad(size_t index);

    std::unique_ptr<Pass> pass_;
    std::vector<std::unique_ptr<ScreenQuad>> quads_;
    size_t used_ = 0;
    std::vector<char> vertices_;
};

} // namespace KAZ
