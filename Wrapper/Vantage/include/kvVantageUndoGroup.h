#pragma once

#include <string>

#include "kvParamSet.h"

namespace Halden {
namespace Vantage {

// A named undo group that closes on every way out of its scope, also when a
// parameter write inside it throws, so the host is never left with a group
// (on After Effects, a keyframe block) open.
class UndoGroup {
public:
    UndoGroup(Param::NamedParamSetI& params, const std::string& name) : params_(params) {
        params_.beginUndoGroup(name);
    }
    ~UndoGroup() { params_.endUndoGroup(); }

    UndoGroup(const UndoGroup&) = delete;
    UndoGroup& operator=(const UndoGroup&) = delete;

private:
    Param::NamedParamSetI& params_;
};

}  // namespace Vantage
}  // namespace Halden
