#pragma once

#include "graphics/GpuTimer.h"
#include "platform/gpu/GraphicsDevice.h"

#include <memory>

namespace KAZ {

// A GPU timer on the platform device's timer query.
class D3D9GpuTimer final : public GpuTimer {
public:
    explicit D3D9GpuTimer(std::unique_ptr<platform::GpuTimerQuery> query)
        : query(std::move(query)) {}
    void Begin() override { query->begin(); }
    void End() override { query->end(); }
    bool GetMilliseconds(double& milliseconds) override { return query->result(milliseconds); }

private:
    std::unique_ptr<platform::GpuTimerQuery> query;
};

} // namespace KAZ
