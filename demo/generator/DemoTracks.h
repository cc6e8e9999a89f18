// Copyright the project authors, licensed as the rest of this repository.
#pragma once

#include "demo/generator/DemoAssets.h"

namespace KAZ::demo {

// The demo's sync tracks at 120 beats a minute and 8 rows a beat (16 rows a second), as track
// files by their file names: the volumetric light pulsing on the beat in the hall, a glow kick
// on the beat at the knot and in the gallery, the tunnel's fog breathing with the bars and the
// corridor's light flaring on each bar. demo.lua binds them with SceneSync.
AssetFiles demoSyncTracks();

} // namespace KAZ::demo
