#pragma once

#include <cstdint>

#include "kvDestructible.h"

namespace Halden {
namespace Param {
class ParamSet;
}

namespace Widget {

// Root of one host window's overlay. The effect's list of overlay managers
// owns it and deletes it through KvDestructible. This is the part the effect
// framework relies on; the toolkit completes it.
class Manager : public KvDestructible {
public:
    Manager() = default;
    explicit Manager(uint32_t windowKind) : windowKind_(windowKind) {}
    ~Manager() override = default;

    // 0 composition, 1 layer, 2 effect controls.
    uint32_t windowKind() const { return windowKind_; }

    // The effect's parameter set, not owned; written by the creator.
    Param::ParamSet* paramSet = nullptr;

private:
    uint32_t windowKind_ = 0;
};

}  // namespace Widget
}  // namespace Halden
