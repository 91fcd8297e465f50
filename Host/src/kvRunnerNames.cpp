#include "kvRunnerJob.h"

#include "kvAEDiskIdTable.h"

namespace Halden::StandIn {

// The product's script names: each names the control that carries its disk
// identifier, whatever label the effect controls show.
int32_t scriptNameDiskId(const std::string& name) {
    std::size_t count = 0;
    const AfterEffects::DiskIdEntry* entries = AfterEffects::productDiskIds(count);
    for (std::size_t i = 0; i < count; ++i)
        if (name == entries[i].name) return entries[i].id;
    return 0;
}

std::string diskIdScriptName(int32_t id) {
    std::size_t count = 0;
    const AfterEffects::DiskIdEntry* entries = AfterEffects::productDiskIds(count);
    for (std::size_t i = 0; i < count && id; ++i)
        if (entries[i].id == id) return entries[i].name;
    return {};
}

}  // namespace Halden::StandIn
