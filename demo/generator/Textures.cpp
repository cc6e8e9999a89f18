// Copyright the project authors, licensed as the rest of this repository.
#include "demo/generator/Textures.h"

#include <algorithm>
#include <cmath>

#include "demo/generator/VecMath.h"

namespace KAZ::demo {

namespace {

// Computes surface pictures from formulas and seeded noise. The tiling recipes hand a per-texel
// function to one shared loop, which writes colour and shine straight into pictures, gathers
// height in a temporary one and turns that into the normal map at the end. Two recipes start from
// the metal panel pictures and paint glowing parts over them, so their relief stays that of the
// metal. The last three functions build single pictures with no height or shine.
float smoothstep(float e0, float e1, float x) {
    const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

// Alpha passes through unscaled, so darkening a colour never makes it see-through; recipes that
// need another alpha set it afterwards.
Colour scale(Colour c, float s) {
    return {c.r * s, c.g * s, c.b * s, c.a};
}

// Alpha is blended too. The weight is not clamped: 0 gives a, 1 gives b, and callers keep it
// between the two.
Colour mixColour(Colour a, Colour b, float t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t,
            a.a + (b.a - a.a) * t};
}

Colour grey(float v) {
    return {v, v, v, 1.0f};
}

// Distance from x to the nearest multiple of `period`, in texels.
float distanceToLine(float x, float period) {
    // With x = 70 and period 32, m is 6 and the result is min(6, 26) = 6. fmod keeps the sign of
    // x, so x must not be negative.
    const float m = std::fmod(x, period);
    return std::min(m, period - m);
}

// Fills height, colour and specular texel by texel, then derives the normal map.
template <class Texel> SurfaceMaps fill(int size, float bumpStrength, Texel texel) {
    // The emissive picture keeps its 1 by 1 default here; glowing recipes replace it afterwards.
    SurfaceMaps maps;
    maps.diffuse = Image(size, size);
    maps.specular = Image(size, size);
    Image height(size, size);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            float h = 0.0f, shine = 0.0f;
            Colour colour;
            texel(x, y, colour, h, shine);
            maps.diffuse.at(x, y) = colour;
            height.at(x, y) = grey(h);
            maps.specular.at(x, y) = grey(shine);
        }
    }
    // The normal map is derived from the finished height picture, so this has to follow the loop.
    maps.normal = normalMapFromHeight(height, bumpStrength);
    return maps;
}

} // namespace

// Eight rows of four bricks. The row count is even, so the alternating half-brick shift also
// carries on correctly from the bottom edge to the top.
SurfaceMaps brickWall(int size, uint32_t seed) {
    const float rowHeight = float(size) / 8.0f, brickWidth = float(size) / 4.0f;
    const float mortar = float(size) / 96.0f;
    const int period = 8;
    return fill(size, 6.0f, [&](int x, int y, Colour& colour, float& h, float& shine) {
        const int row = int(float(y) / rowHeight);
        const float shift = (row % 2) ? brickWidth * 0.5f : 0.0f;
        // Wrapping at the picture width gives the two halves of a brick cut by the border the same
        // column. At size 512 in row 1, x = 480 becomes 544 and wraps to 32, column 0, just as x =
        // 0 becomes 64, column 0.
        const float bx = std::fmod(float(x) + shift, float(size));
        const int column = int(bx / brickWidth);
        const float edge =
            std::min(distanceToLine(float(y), rowHeight), distanceToLine(bx, brickWidth));
        // 0 in the joint, 1 on the brick face. At size 512 mortar is 5.33, so the ramp runs from
        // 3.2 to 8.5 texels from the joint's centre line.
        const float inBrick = smoothstep(mortar * 0.6f, mortar * 1.6f, edge);
        const float fx = float(x) / float(size) * float(period);
        const float fy = float(y) / float(size) * float(period);
        // The coordinates run from 0 to 16 over the picture and the period passed is 16 as well.
        // Change both together, or the grain shows a seam where the texture repeats.
        const float grain = fractalNoise(fx * 2.0f, fy * 2.0f, period * 2, 4, seed);
        // The hash depends on column, row and seed alone, so the tone is constant within a brick.
        const float tone = 0.75f + 0.45f * hash01(uint32_t(column), uint32_t(row), seed);
        const Colour brick = scale({0.62f, 0.30f, 0.20f, 1.0f}, tone * (0.75f + 0.5f * grain));
        const Colour joint = scale({0.42f, 0.40f, 0.37f, 1.0f}, 0.7f + 0.4f * grain);
        colour = mixColour(joint, brick, inBrick);
        // Grain is multiplied by inBrick, so the joint stays level at 0.25 while the brick face is
        // rough.
        h = 0.25f + inBrick * (0.7f + 0.3f * grain);
        shine = inBrick * (0.15f + 0.35f * grain * grain);
    });
}

// Two by two panels. lightPanels and glowBands also use this as their base and rely on its grey
// specular and finished normal map.
SurfaceMaps metalPanels(int size, Colour tint, uint32_t seed) {
    const float panel = float(size) / 2.0f;
    const float groove = float(size) / 96.0f;
    const int period = 8;
    return fill(size, 8.0f, [&](int x, int y, Colour& colour, float& h, float& shine) {
        const float px = std::fmod(float(x), panel), py = std::fmod(float(y), panel);
        const float edge =
            std::min(distanceToLine(float(x), panel), distanceToLine(float(y), panel));
        // 0 in the groove between panels and 1 on the plate; it darkens, lowers and dulls the
        // groove below.
        const float flat = smoothstep(groove * 0.5f, groove * 1.5f, edge);
        // Rivets near each panel corner.
        float rivet = 0.0f;
        // Two positions per axis give four rivets. At size 512 a panel is 256 texels wide and the
        // centres lie at about 23 and 233.
        for (float cx : {panel * 0.09f, panel * 0.91f})
            for (float cy : {panel * 0.09f, panel * 0.91f}) {
                // Distance measured in rivet radii; the radius is size / 64, or 8 texels at size
                // 512.
                const float d = std::hypot(px - cx, py - cy) / (float(size) / 64.0f);
                // Height of a half sphere: 1 at the centre, 0.6 at d = 0.8 and 0 from the rim
                // outwards. The inner max keeps the root away from negative numbers.
                rivet = std::max(rivet, std::sqrt(std::max(0.0f, 1.0f - d * d)));
            }
        const float fx = float(x) / float(size) * float(period);
        const float fy = float(y) / float(size) * float(period);
        // The noise is stretched to look brushed: 4 cells across but 128 down, so at size 512 a
        // cell is 128 texels wide and 4 high. Both periods match those cell counts to keep the
        // tiling.
        const float brushed = valueNoise(fx * 0.5f, fy * 16.0f, period / 2, period * 16, seed);
        const float stains = fractalNoise(fx, fy, period, 4, seed + 7u);
        const float tone = (0.55f + 0.25f * brushed) * (0.7f + 0.5f * stains);
        colour = scale(tint, tone * (0.35f + 0.65f * flat));
        // Rivets are blended in after the groove shading, at most 60 percent, so some of the
        // plate's tone shows through.
        colour = mixColour(colour, scale(tint, 0.9f), rivet * 0.6f);
        h = 0.2f + 0.6f * flat + 0.25f * rivet + 0.03f * brushed;
        shine = flat * (0.45f + 0.5f * stains) * (0.7f + 0.3f * brushed) + rivet * 0.4f;
    });
}

// Four by four tiles with wet patches that ignore the tile borders.
SurfaceMaps floorTiles(int size, uint32_t seed) {
    const float tile = float(size) / 4.0f;
    const int period = 8;
    return fill(size, 5.0f, [&](int x, int y, Colour& colour, float& h, float& shine) {
        const float edge = std::min(distanceToLine(float(x), tile), distanceToLine(float(y), tile));
        // These limits are plain texels and do not grow with size, so joints take a larger share
        // of a smaller picture.
        const float flat = smoothstep(0.8f, 2.5f, edge);
        const int tx = int(float(x) / tile), ty = int(float(y) / tile);
        const float fx = float(x) / float(size) * float(period);
        const float fy = float(y) / float(size) * float(period);
        const float grain = fractalNoise(fx * 2.0f, fy * 2.0f, period * 2, 5, seed);
        // The patches come from their own seed and feed the shine alone, so a wet area gleams
        // without a change in colour or height.
        const float wet =
            smoothstep(0.45f, 0.7f, fractalNoise(fx * 0.5f, fy * 0.5f, 4, 3, seed + 3u));
        const float tone = 0.7f + 0.3f * hash01(uint32_t(tx), uint32_t(ty), seed);
        colour =
            scale({0.34f, 0.36f, 0.40f, 1.0f}, tone * (0.6f + 0.6f * grain) * (0.3f + 0.7f * flat));
        h = 0.3f + 0.6f * flat + 0.1f * grain;
        shine = flat * (0.2f + 0.7f * wet);
    });
}

// The flutes run vertically. A whole number of cosine periods fits the width, which makes the left
// and right edges meet.
SurfaceMaps flutedStone(int size, uint32_t seed) {
    const float flutes = 8.0f;
    const int period = 8;
    return fill(size, 5.0f, [&](int x, int y, Colour& colour, float& h, float& shine) {
        const float u = float(x) / float(size);
        // 1 on a ridge and 0 in a hollow: u = 0 and u = 1/8 are ridges, u = 1/16 is the hollow
        // between them.
        const float flute = 0.5f + 0.5f * std::cos(u * flutes * 2.0f * kPi);
        const float fx = u * float(period), fy = float(y) / float(size) * float(period);
        const float grain = fractalNoise(fx * 2.0f, fy * 2.0f, period * 2, 5, seed);
        // 0 on the rows at y = 0 and half the height, back to 1 three texels away: two horizontal
        // seams between stone blocks.
        const float band = smoothstep(0.0f, 3.0f, distanceToLine(float(y), float(size) / 2.0f));
        colour =
            scale({0.78f, 0.72f, 0.62f, 1.0f}, (0.65f + 0.45f * grain) * (0.6f + 0.4f * flute));
        // The root broadens the ridges and narrows the hollows: a flute value of 0.25 already
        // gives 0.5. On a seam this part drops to 60 percent.
        h = (0.4f + 0.5f * std::sqrt(flute)) * (0.6f + 0.4f * band) + 0.08f * grain;
        shine = 0.1f + 0.25f * grain * flute;
    });
}

SurfaceMaps marble(int size, uint32_t seed) {
    const int period = 4;
    return fill(size, 2.0f, [&](int x, int y, Colour& colour, float& h, float& shine) {
        const float fx = float(x) / float(size) * float(period);
        const float fy = float(y) / float(size) * float(period);
        const float turbulence = fractalNoise(fx, fy, period, 5, seed);
        // Veins lie where the sine crosses zero. The power of 0.25 lifts even 0.0625 to 0.5, so
        // most of the surface is pale and the dark lines stay thin. Crossing the picture adds 4 to
        // fx or fy, a whole number of half waves, so the pattern closes; turbulence bends the
        // lines.
        const float vein =
            std::pow(std::fabs(std::sin((fx + fy + turbulence * 4.0f) * kPi)), 0.25f);
        colour = mixColour({0.22f, 0.26f, 0.32f, 1.0f}, {0.92f, 0.92f, 0.95f, 1.0f}, vein);
        h = 0.5f + 0.1f * vein;
        shine = 0.5f + 0.5f * vein;
    });
}

SurfaceMaps grate(int size, uint32_t seed) {
    const float cell = float(size) / 8.0f, bar = float(size) / 96.0f;
    const int period = 8;
    SurfaceMaps maps = fill(size, 4.0f, [&](int x, int y, Colour& colour, float& h, float& shine) {
        // The half-cell offset moves the bars off the border: at size 512 they are centred on 32,
        // 96 and so on, leaving the outer edge to the frame.
        const float edge = std::min(distanceToLine(float(x) + cell * 0.5f, cell),
                                    distanceToLine(float(y) + cell * 0.5f, cell));
        // Distance to the nearest border texel, 0 on the border itself; size - 1 makes both sides
        // count alike.
        const float frame =
            std::min({float(x), float(y), float(size - 1 - x), float(size - 1 - y)});
        const float d = std::min(edge, frame);
        // A hard step without a soft rim, since this becomes the cut-out alpha.
        const float solid = d < bar ? 1.0f : 0.0f;
        const float grain = fractalNoise(float(x) / float(size) * float(period),
                                         float(y) / float(size) * float(period), period, 4, seed);
        colour = scale({0.45f, 0.47f, 0.5f, 1.0f}, 0.6f + 0.5f * grain);
        // Must come after the scale call, which carries over the alpha of 1 from the base colour.
        colour.a = solid;
        // Round cross-section: height 1 on the centre line, about 0.87 at half the bar's width and
        // 0 at its rim. Beyond the rim the max stops a negative root.
        h = solid * std::sqrt(std::max(0.0f, 1.0f - (d / bar) * (d / bar)));
        shine = solid * (0.4f + 0.4f * grain);
    });
    return maps;
}

SurfaceMaps lightPanels(int size, Colour light, uint32_t seed) {
    SurfaceMaps maps = metalPanels(size, {0.55f, 0.57f, 0.6f, 1.0f}, seed);
    maps.emissive = Image(size, size);
    // Has to equal the panel size in metalPanels, or the strips drift away from the plates.
    const float panel = float(size) / 2.0f;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const float px = std::fmod(float(x), panel), py = std::fmod(float(y), panel);
            // A strip across the middle of each panel, with soft ends.
            const float across =
                1.0f - smoothstep(panel * 0.05f, panel * 0.08f, std::fabs(py - panel * 0.5f));
            const float along =
                1.0f - smoothstep(panel * 0.34f, panel * 0.38f, std::fabs(px - panel * 0.5f));
            const float strip = across * along;
            maps.emissive.at(x, y) = scale(light, strip);
            maps.diffuse.at(x, y) =
                mixColour(maps.diffuse.at(x, y), {0.95f, 0.95f, 0.92f, 1.0f}, strip);
            // The strip loses its specular so that it reads as a light and not as polished metal.
            // Reading r is enough because grey wrote equal channels.
            maps.specular.at(x, y) = grey(maps.specular.at(x, y).r * (1.0f - strip));
        }
    }
    return maps;
}

// The band runs along x at half height. dashes must not be 0, and being a whole number it lets the
// pattern close at the side edges.
SurfaceMaps glowBands(int size, Colour glow, int dashes, uint32_t seed) {
    SurfaceMaps maps = metalPanels(size, {0.35f, 0.37f, 0.42f, 1.0f}, seed);
    maps.emissive = Image(size, size);
    const float dash = float(size) / float(dashes);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const float v = float(y) / float(size);
            const float band = 1.0f - smoothstep(0.06f, 0.1f, std::fabs(v - 0.5f));
            // Gaps are centred on multiples of dash, so one straddles the side border. With size
            // 512 and 8 dashes, a gap is dark up to 5.1 texels from its centre and fully lit from
            // 10.2.
            const float gap =
                smoothstep(dash * 0.08f, dash * 0.16f, distanceToLine(float(x), dash));
            const float glowAmount = band * gap;
            maps.emissive.at(x, y) = scale(glow, glowAmount);
            maps.diffuse.at(x, y) =
                mixColour(maps.diffuse.at(x, y), mixColour(glow, grey(1.0f), 0.5f), glowAmount);
        }
    }
    return maps;
}

SurfaceMaps banner(int size, Colour cloth, Colour emblem, uint32_t seed) {
    const int period = 8;
    const float s = float(size);
    return fill(size, 3.0f, [&](int x, int y, Colour& colour, float& h, float& shine) {
        const float u = float(x) / s, v = float(y) / s;
        // Both sines repeat after four texels (0, 1, 0, -1), so the threads close at the edges
        // when size is a multiple of four. The result stays within 0 and 1.
        const float weave =
            0.5f + 0.25f * (std::sin(float(x) * kPi * 0.5f) + std::sin(float(y) * kPi * 0.5f));
        const float folds = 0.5f + 0.5f * std::sin(u * 6.0f * kPi);
        const float grain = fractalNoise(u * float(period), v * float(period), period, 4, seed);
        // Emblem: a ring with a chevron inside, centred in the upper half.
        const float dx = u - 0.5f, dy = v - 0.38f;
        const float r = std::hypot(dx, dy);
        const float ring = 1.0f - smoothstep(0.012f, 0.022f, std::fabs(r - 0.2f));
        // The arms follow dy = 0.02 - 0.6 * |dx|, a V with its point down. The limit r < 0.16 ends
        // them short of the ring, whose inner fade stops at 0.178.
        const float chevron =
            (std::fabs(dy + 0.6f * std::fabs(dx) - 0.02f) < 0.035f && r < 0.16f) ? 1.0f : 0.0f;
        const float trim =
            (std::fabs(u - 0.5f) > 0.44f && std::fabs(u - 0.5f) < 0.47f) ? 1.0f : 0.0f;
        // Taking the largest value keeps the weight at 1 or less where marks overlap.
        const float mark = std::max({ring, chevron, trim});
        colour =
            mixColour(scale(cloth, (0.7f + 0.4f * grain) * (0.75f + 0.25f * folds)), emblem, mark);
        // Ragged lower edge, and a few moth holes.
        const float edge = 0.86f + 0.08f * fractalNoise(u * 16.0f, 0.5f, 16, 3, seed + 5u);
        // Noise peaks from 0.83 upward become holes; a separate seed keeps them unrelated to the
        // hem and the grain.
        const float hole = fractalNoise(u * 8.0f, v * 8.0f, 8, 3, seed + 9u);
        // Replaces the alpha blended from cloth and emblem, so the emblem is cut away along with
        // the cloth.
        colour.a = (v < edge && hole < 0.83f) ? 1.0f : 0.0f;
        h = 0.3f * weave + 0.5f * folds + 0.2f * mark;
        shine = 0.08f + 0.5f * mark;
    });
}

Image halo(int size, Colour colour) {
    Image out(size, size);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            // Sampling at texel centres keeps the picture symmetrical: at size 64 the first and
            // last columns give -0.984 and 0.984.
            const float dx = (float(x) + 0.5f) / float(size) * 2.0f - 1.0f;
            const float dy = (float(y) + 0.5f) / float(size) * 2.0f - 1.0f;
            // Corners lie up to 1.41 from the centre. Without the limit the power below would get
            // a negative base and yield NaN; with it they are black and the square outline stays
            // invisible.
            const float r = std::min(1.0f, std::hypot(dx, dy));
            // A wide glow plus a tight core: 1.6 at the very centre, while at r = 0.5 the core
            // adds almost nothing to 0.177.
            const float glow = std::pow(1.0f - r, 2.5f) + 0.6f * std::pow(1.0f - r, 12.0f);
            out.at(x, y) = scale(colour, glow);
            out.at(x, y).a = 1.0f;
        }
    }
    return out;
}

Image lightBeam(int size, Colour colour) {
    Image out(size, size);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const float u = (float(x) + 0.5f) / float(size) * 2.0f - 1.0f;
            const float v = (float(y) + 0.5f) / float(size);
            // Bright at the top (the source), fading downward; soft sides with faint rays.
            const float side = std::pow(std::max(0.0f, 1.0f - u * u), 2.0f);
            // Squaring the sine makes both half waves bright, giving eighteen rays across the
            // width that dim the beam by a quarter at most.
            const float rays = 0.75f + 0.25f * std::sin(u * 9.0f * kPi) * std::sin(u * 9.0f * kPi);
            const float fall = std::pow(1.0f - v, 1.5f);
            out.at(x, y) = scale(colour, side * rays * fall * 0.8f);
            out.at(x, y).a = 1.0f;
        }
    }
    return out;
}

// frames must not be 0. Frame number `frames` would have a phase of a full turn, the same as frame
// 0, which is why the loop has no jump.
Image plasmaFrame(int size, int frame, int frames) {
    Image out(size, size);
    const float phase = 2.0f * kPi * float(frame) / float(frames);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const float u = float(x) / float(size) * 2.0f * kPi;
            const float v = float(y) / float(size) * 2.0f * kPi;
            // The terms use whole multiples of u, v and phase, or their cosines, so the sum
            // repeats in both directions and in time. The max guards the root against a tiny
            // negative from rounding.
            const float p =
                std::sin(u * 2.0f + phase) + std::sin(v * 3.0f - phase) +
                std::sin(u + v + phase * 2.0f) +
                std::sin(std::sqrt(std::max(0.0f, 2.0f - std::cos(u) - std::cos(v))) * 3.0f -
                         phase);
            // The four sines sum to between -4 and 4, so t covers one full turn, and the offsets
            // 2.1 and 4.2 set the channels about a third of a turn apart.
            const float t = p * 0.25f * kPi;
            Colour c{0.5f + 0.5f * std::sin(t), 0.5f + 0.5f * std::sin(t + 2.1f),
                     0.5f + 0.5f * std::sin(t + 4.2f), 1.0f};
            // Scanlines, as on an old monitor.
            c = scale(c, (y % 4 == 3) ? 0.55f : 1.0f);
            out.at(x, y) = c;
        }
    }
    return out;
}

} // namespace KAZ::demo
