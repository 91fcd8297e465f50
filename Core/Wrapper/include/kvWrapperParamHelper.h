#pragma once

#include <string>

#include "kvAutoRef.h"
#include "kvParamChoice.h"
#include "kvParamGroup.h"
#include "kvWrapperEffect.h"

// The standard parameters the host adaptor adds to a new effect while its
// parameter set is open: per clip the edge methods, edge colour and crops
// (grouped, and laid out on the page "common"), per mask clip the choice of
// which component serves as the mask, and the group and page of the blend
// post-process. Additions go through the set's addParam, so a duplicate name
// (DuplicateObject) or a frozen set (Locked) ends an operation with what was
// added before it kept.

namespace Halden {
namespace Wrapper {
namespace ParamHelper {

void addClipParams(const auto_ref<EffectI>& effect, HostDescription host);
// The group "blendingGroup"; null when that name is a parameter of another
// class (nothing is then placed).
auto_ref<Param::Group> addBlendingGroup(const auto_ref<EffectI>& effect, HostDescription host);
// The page "blendingPage"; null likewise.
auto_ref<Param::Page> addBlendingPage(const auto_ref<EffectI>& effect, HostDescription host);
// ObjectUndefined for a named choice that does not exist, WrongType for a
// parameter of that name that is not a choice, BadValue when the choice
// already offers the mask clip's own components (values 5 to 8).
void addMaskComponentParam(const auto_ref<EffectI>& effect, HostDescription host);

// The page "common", made when the set has no parameter of that name; null
// when it is another class.
auto_ref<Param::Page> getCommonPage(const auto_ref<EffectI>& effect, HostDescription host);

// "Colour", "Repeat", "Reflect", "Wrap" (values 0 to 3), the default at the
// clip's edge code.
auto_ref<Param::Choice> makeEdgeMethodParam(const std::string& name, const std::string& label,
                                            const std::string& prefix, int defaultEdge);
// A scale with bounds 0 and 1 stored but not switched on.
auto_ref<Param::Scale> makeCropParam(float defaultValue, const std::string& name,
                                     const std::string& label);
// "Source" on After Effects, "Component" elsewhere.
std::string maskComponentWord(const std::string& hostName);

}  // namespace ParamHelper
}  // namespace Wrapper
}  // namespace Halden
