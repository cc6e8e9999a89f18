/*
 * Appends copies of lights to a fixed array, guarding its public count.
 */
#include "graphics/Light.h"

namespace KAZ {

LightSet::~LightSet() = default;

void LightSet::AddLight(const Light& light) {
    if (count < 0 || count >= MaxLights)
        return;
    lights[count++] = light;
}

} // namespace KAZ
