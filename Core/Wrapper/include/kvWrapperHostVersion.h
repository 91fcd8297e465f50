#pragma once

#include <cstdint>

namespace Halden {
namespace Wrapper {

// The plug-in interface version the host hands in with the current call (on
// After Effects the effect-API version of the call's input
// record, not the application's version). Offered by the After Effects host
// object beside HostI; an effect reaches it by a cast from its host.
class HostInterfaceVersionI {
public:
    virtual void interfaceVersion(std::int16_t& major, std::int16_t& minor) = 0;

protected:
    ~HostInterfaceVersionI() {}
};

}  // namespace Wrapper
}  // namespace Halden
