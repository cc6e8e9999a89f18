#pragma once

#include "graphics/Device.h"
#include "graphics/VertexElement.h"

#include <cstdint>

namespace KAZ {

// A vertex declaration: element i of the map reads input stream i. Created through the device;
// the render module derives from it and supplies Build.
class StreamMap : public DeviceObject {
public:
    static constexpr int32_t MaxElements = 16;

    ~StreamMap() override;

    // Appends `element`; false when the map is full. Duplicates are allowed.
    bool AddElement(const VertexElement& element);
    // Creates the platform declaration from the elements (render module).
    virtual void Build() = 0;

    int32_t GetElementCount() const { return elementCount; }
    // No bounds check beyond the 16 slots: index must be below MaxElements.
    const VertexElement& GetElement(int32_t index) const { return elements[index]; }

private:
    int32_t elementCount = 0;
    VertexElement elements[MaxElements] = {};
};

} // namespace KAZ
