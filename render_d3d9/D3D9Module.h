#pragma once

namespace KAZ {

// Registers the render module with the RenderSystem under "d3d9". The application calls it at
// start-up (a static library would drop a self-registering object).
void RegisterD3D9Module();

} // namespace KAZ
