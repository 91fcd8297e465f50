#pragma once

// Fixed disk identifiers of the product effect's host parameters, so that
// saved projects find every value whatever the order the parameters are
// added in. Other effects add every parameter with identifier 0.

#include <cstdint>
#include <string>

#include "kvAEDiskIdTable.h"
#include "kvSdk.h"

namespace Halden {
namespace AfterEffects {

// InvalidParamDiskId for an identifier of 0 or below, or (after listing
// them on standard output) for duplicate identifiers or names.
void validateDiskIds(const DiskIdEntry* entries, std::size_t count);
// The identifier of a host parameter name; 0 when the effect is not the
// product's. InvalidParamDiskId for a name without one.
std::int32_t lookupDiskId(const std::string& name);
// lookupDiskId into uu.id, then the host's add_param; its result unchanged.
PF_Err addParamWithDiskId(const std::string& name, PF_InData* in_data, std::int32_t index,
                          PF_ParamDef* def);

}  // namespace AfterEffects
}  // namespace Halden
