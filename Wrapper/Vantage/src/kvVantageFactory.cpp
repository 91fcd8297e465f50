/*
 * Publishes the effect as a list holding one factory, built from the factory description text and
 * placed in the plugin group; the overload that takes a host description returns the same list for
 * any host.
 */
#include "kvVantageFactory.h"

#include "kvVantageDescription.h"
#include "kvVantageEffect.h"

namespace Halden {
namespace Vantage {

auto_ref<Wrapper::EffectFactory> createVantageEffectFactory() {
    auto_ref<Wrapper::EffectFactory> factory(
        new Wrapper::EffectFactoryTemplate<VantageEffect>(factoryDescriptionText()));
    factory->group = kPluginGroup;
    return factory;
}

std::vector<auto_ref<Wrapper::EffectFactory>> getEffectFactories() {
    return std::vector<auto_ref<Wrapper::EffectFactory>>{createVantageEffectFactory()};
}

std::vector<auto_ref<Wrapper::EffectFactory>> getEffectFactories(const Wrapper::HostDescription&) {
    return getEffectFactories();
}

}  // namespace Vantage
}  // namespace Halden
