#include "app/OverlayText.h"

#include "graphics/Pass.h"
#include "graphics/RenderStateBlock.h"
#include "graphics/TextureStage.h"
#include "renderer/SceneRenderer.h"

#include <algorithm>
#include <array>
#include <cstring>

#define STB_EASY_FONT_IMPLEMENTATION
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wsign-conversion"
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wdouble-promotion"
#pragma GCC diagnostic ignored "-Wuseless-cast"
#endif
#include <stb_easy_font.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace KAZ {

namespace {

// Texture-stage codes of the platform: select the first argument, the vertex colour.
constexpr uint32_t kSelectArgument1 = 2;
constexpr uint32_t kArgumentDiffuse = 0;

// After the timeline's fade quad (sort key 0): panels first, then the glyphs on them.
constexpr int32_t kPanelSortKey = 1000;
constexpr int32_t kGlyphSortKey = 1001;

// Panel margin around a block and distance of the panel from the picture's edge, in font units.
constexpr int kPadding = 4;
constexpr int kEdge = 6;
// stb's easy font advances 12 units from line to line.
constexpr int kLineHeight = 12;

// One stb vertex: position (x, y, z floats) and an RGBA colour.
constexpr size_t kVertexBytes = 16;
constexpr size_t kQuadBytes = 4 * kVertexBytes;

} // namespace

OverlayText::OverlayText() : pass_(std::make_unique<Pass>()) {
    TextureStage stage;
    stage.SetColorOp(kSelectArgument1, kArgumentDiffuse, kArgumentDiffuse);
    stage.SetAlphaOp(kSelectArgument1, kArgumentDiffuse, kArgumentDiffuse);
    pass_->GetTextureStages()->AddStage(stage);
    pass_->EnableTextureStages();
    RenderStateBlock* states = pass_->EnableRenderStates();
    states->SetRenderState(RenderState::AlphaBlend, 1u);
    states->SetRenderState(RenderState::SourceBlend, BlendFactor::SourceAlpha);
    states->SetRenderState(RenderState::DestinationBlend, BlendFactor::InverseSourceAlpha);
    states->SetRenderState(RenderState::CullMode, CullMode::None);
    states->SetRenderState(RenderState::DepthTest, 0u);
    states->SetRenderState(RenderState::DepthWrite, 0u);
    // The fixed-function path would light and fog the quads' vertex colours.
    states->SetRenderState(RenderState::Lighting, 0u);
    states->SetRenderState(RenderState::Fog, 0u);
}

OverlayText::~OverlayText() = default;

int OverlayText::scaleFor(uint32_t height) {
    return height >= 900 ? static_cast<int>(height / 450) : 1;
}

ScreenQuad& OverlayText::quad(size_t index) {
    while (quads_.size() <= index)
        quads_.push_back(std::make_unique<ScreenQuad>());
    return *quads_[index];
}

void OverlayText::show(SceneRenderer& renderer, const std::vector<Block>& blocks) {
    ScreenQuadBatch* batch = renderer.getScreenQuadBatch();
    if (!batch) {
        hide();
        return;
    }
    const EngineSettings& settings = renderer.getSettings();
    const float width = static_cast<float>(std::max<uint32_t>(settings.screenWidth, 1));
    const float height = static_cast<float>(std::max<uint32_t>(settings.screenHeight, 1));
    const float scale = static_cast<float>(scaleFor(settings.screenHeight));
    // With the quad vertex program bound (the shader path) quad corners are clip-space
    // positions from -1 to 1; the fixed-function path draws them through the 2D camera, which
    // shows 0 to 1. Both have y up.
    const bool clipSpace = renderer.usesShaders();
    auto place = [&](ScreenQuad& q, float x0, float y0, float x1, float y1) {
        // Pixels (y down) to the unit square (y up), then to the path's coordinates.
        float left = x0 / width, right = x1 / width;
        float top = 1.0f - y0 / height, bottom = 1.0f - y1 / height;
        if (clipSpace) {
            left = left * 2.0f - 1.0f;
            right = right * 2.0f - 1.0f;
            top = top * 2.0f - 1.0f;
            bottom = bottom * 2.0f - 1.0f;
        }
        q.left = left;
        q.right = right;
        q.top = top;
        q.bottom = bottom;
        q.pass = pass_.get();
        if (q.batch != batch)
            batch->AddQuad(&q);
    };

    size_t next = 0;
    // Left, top, right and bottom of the panels laid out so far, in pixels.
    std::vector<std::array<float, 4>> panels;
    for (const Block& block : blocks) {
        if (block.text.empty())
            continue;
        std::string text = block.text;
        // stb's easy font draws printable ASCII only; anything else would be skipped silently
        // and shift the rest of the line.
        for (char& c : text)
            if (c != '\n' && c != '\t' &&
                (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126))
                c = '?';
        // Lines split at a tab: the part after it starts in a column of its own, right of the
        // widest part before one (the font is proportional).
        std::vector<std::string> lines;
        for (size_t begin = 0; begin <= text.size();) {
            const size_t end = std::min(text.find('\n', begin), text.size());
            lines.push_back(text.substr(begin, end - begin));
            begin = end + 1;
        }
        float column = 0.0f;
        for (std::string& line : lines) {
            const size_t tab = line.find('\t');
            if (tab == std::string::npos)
                continue;
            std::string head = line.substr(0, tab);
            column = std::max(column, static_cast<float>(stb_easy_font_width(head.data())) + 8);
        }
        float textWidth = 0.0f;
        for (std::string& line : lines) {
            const size_t tab = line.find('\t');
            std::string head = line.substr(0, tab);
            float lineWidth = static_cast<float>(stb_easy_font_width(head.data()));
            if (tab != std::string::npos) {
                std::string tail = line.substr(tab + 1);
                lineWidth = column + static_cast<float>(stb_easy_font_width(tail.data()));
            }
            textWidth = std::max(textWidth, lineWidth);
        }
        const float textHeight = static_cast<float>(kLineHeight * lines.size());
        const float panelWidth = (textWidth + 2 * kPadding) * scale;
        const float panelHeight = (textHeight + 2 * kPadding) * scale;
        const float panelLeft =
            block.corner == Corner::TopLeft ? kEdge * scale : width - kEdge * scale - panelWidth;
        // A panel that would overlap one laid out before goes below it (a small picture).
        float panelTop = kEdge * scale;
        for (const auto& [l, t, r, b] : panels)
            if (panelLeft < r && l < panelLeft + panelWidth && panelTop < b &&
                t < panelTop + panelHeight)
                panelTop = std::max(panelTop, b + kEdge * scale);
        panels.push_back({panelLeft, panelTop, panelLeft + panelWidth, panelTop + panelHeight});

        ScreenQuad& panel = quad(next++);
        panel.red = panel.green = panel.blue = 0.0f;
        panel.alpha = 0.6f;
        panel.sortKey = kPanelSortKey;
        place(panel, panelLeft, panelTop, panelLeft + panelWidth, panelTop + panelHeight);

        auto print = [&](std::string piece, float x, float y) {
            if (piece.empty())
                return;
            vertices_.resize(piece.size() * 300 + kQuadBytes);
            const int count =
                stb_easy_font_print(0.0f, 0.0f, piece.data(), nullptr, vertices_.data(),
                                    static_cast<int>(vertices_.size()));
            for (int i = 0; i < count; ++i) {
                // Vertices 0 and 2 of each stb quad are opposite corners.
                float corner0[2], corner2[2];
                std::memcpy(corner0, vertices_.data() + size_t(i) * kQuadBytes, sizeof corner0);
                std::memcpy(corner2, vertices_.data() + size_t(i) * kQuadBytes + 2 * kVertexBytes,
                            sizeof corner2);
                ScreenQuad& glyph = quad(next++);
                glyph.red = glyph.green = glyph.blue = glyph.alpha = 1.0f;
                glyph.sortKey = kGlyphSortKey;
                place(glyph, x + corner0[0] * scale, y + corner0[1] * scale, x + corner2[0] * scale,
                      y + corner2[1] * scale);
            }
        };
        const float originX = panelLeft + kPadding * scale;
        float y = panelTop + kPadding * scale;
        for (const std::string& line : lines) {
            const size_t tab = line.find('\t');
            print(line.substr(0, tab), originX, y);
            if (tab != std::string::npos)
                print(line.substr(tab + 1), originX + column * scale, y);
            y += kLineHeight * scale;
        }
    }
    // Quads left over from longer text leave the batch, last first.
    for (size_t i = used_; i-- > next;)
        if (quads_[i]->batch)
            quads_[i]->batch->RemoveQuad(quads_[i].get());
    used_ = next;
}

void OverlayText::hide() {
    for (size_t i = quads_.size(); i-- > 0;)
        if (quads_[i]->batch)
            quads_[i]->batch->RemoveQuad(quads_[i].get());
    used_ = 0;
}

} // namespace KAZ
