// Copyright the project authors, licensed as the rest of this repository.
#pragma once

#include <cstdint>
#include <vector>

#include "demo/synth/Synth.h"

namespace KAZ::demo {

// Encodes the samples as an Ogg Vorbis stream (variable bit rate, quality -0.1 ... 1). The
// stream's serial number is fixed, so equal samples give equal bytes. Throws KAZ::Exception
// when the encoder refuses the settings.
std::vector<uint8_t> encodeOggVorbis(const StereoBuffer& audio, float quality);

} // namespace KAZ::demo
