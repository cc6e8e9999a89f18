#pragma once

namespace KAZ {

// A module object that holds platform objects of the current platform device. The device
// keeps a list of them so that it can release their platform halves before the platform
// device itself goes away (Destroy, or Create over an existing device); a later Build creates
// them again on the new device.
class D3D9Resource {
public:
    D3D9Resource();
    virtual ~D3D9Resource();
    D3D9Resource(const D3D9Resource&) = delete;
    D3D9Resource& operator=(const D3D9Resource&) = delete;

    virtual void ReleasePlatform() = 0;
};

} // namespace KAZ
