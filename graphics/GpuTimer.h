#pragma once

#include "graphics/Device.h"

namespace KAZ {

// The time the device spends on the commands issued between Begin and End. One timer of a
// device runs at a time. The result arrives a frame or two later; asking never waits.
class GpuTimer : public DeviceObject {
public:
    virtual void Begin() = 0;
    virtual void End() = 0;
    // The milliseconds of the last Begin/End once the device has them; false until then.
    virtual bool GetMilliseconds(double& milliseconds) = 0;
};

} // namespace KAZ
