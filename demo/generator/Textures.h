// Copyright the project authors, licensed as the rest of this repository.
#pragma once

#include <vector>

#include "demo/generator/Image.h"

namespace KAZ::demo {

// The pictures of one surface: colour (alpha used for cut-outs), normal, specular mask and,
// for glowing surfaces, the emissive picture.
struct SurfaceMaps {
    Image diffuse{1, 1};
    Image normal{1, 1};
    Image specular{1, 1};
    Image emissive{1, 1};
};

// Every recipe tiles seamlessly and depends only on its arguments.
SurfaceMaps brickWall(int size, uint32_t seed);
SurfaceMaps metalPanels(int size, Colour tint, uint32_t seed);
SurfaceMaps floorTiles(int size, uint32_t seed);
SurfaceMaps flutedStone(int size, uint32_t seed);
SurfaceMaps marble(int size, uint32_t seed);
// Bars and a frame with see-through holes (alpha 0) between them.
SurfaceMaps grate(int size, uint32_t seed);
// Metal ceiling panels with a bright strip light in each: the strips are the emissive part.
SurfaceMaps lightPanels(int size, Colour light, uint32_t seed);
// Dashed glowing bands along u for rings and trims.
SurfaceMaps glowBands(int size, Colour glow, int dashes, uint32_t seed);
// A cloth banner with an emblem and a ragged, partly cut-out lower edge.
SurfaceMaps banner(int size, Colour cloth, Colour emblem, uint32_t seed);

// Pictures for additive surfaces: black is transparent.
Image halo(int size, Colour colour);
Image lightBeam(int size, Colour colour);
// One frame of a looping plasma animation of `frames` frames.
Image plasmaFrame(int size, int frame, int frames);

} // namespace KAZ::demo
