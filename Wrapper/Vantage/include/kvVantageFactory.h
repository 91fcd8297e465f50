#pragma once

#include <vector>

#include "kvAutoRef.h"
#include "kvWrapperEffectInfo.h"
#include "kvWrapperHost.h"

namespace Halden {
namespace Vantage {

// The plug-in's one factory, read from the factory description text, with
// the plug-in's category as its group.
auto_ref<Wrapper::EffectFactory> createVantageEffectFactory();

// A new list holding exactly that factory; the host's description changes
// nothing in it.
std::vector<auto_ref<Wrapper::EffectFactory>> getEffectFactories();
std::vector<auto_ref<Wrapper::EffectFactory>> getEffectFactories(
    const Wrapper::HostDescription& host);

}  // namespace Vantage
}  // namespace Halden
