#pragma once

// The product effect's host parameters by name, each with the fixed disk
// identifier saved projects find its value by. The plug-in adds its
// parameters with them; the stand-in's runner names controls by them.

#include <cstddef>
#include <cstdint>

namespace Halden {
namespace AfterEffects {

struct DiskIdEntry {
    const char* name;
    std::int32_t id;
};

// The table, in the order the effect adds its parameters; count set to its
// length.
const DiskIdEntry* productDiskIds(std::size_t& count);

}  // namespace AfterEffects
}  // namespace Halden
