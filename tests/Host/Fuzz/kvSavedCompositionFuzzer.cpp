// Feeds each input to the stand-in's saved-composition reader, as
// --load-json reads a file: the JSON reader, then the composition model.
// Nothing may crash, leak or hang; the JSON writer writes a document back to
// a text the reader takes again unchanged, and a composition the reader
// accepts is saved back to one that loads and saves the same.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "kvHost.h"
#include "kvHostJson.h"
#include "kvRunner.h"

using Halden::StandIn::EffectInstance;
using Halden::StandIn::Host;
using Halden::StandIn::Json;
using Halden::StandIn::Layer;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    Json doc;
    std::string error;
    if (!Json::parse(text, doc, &error)) {
        if (error.empty()) std::abort();
        return 0;
    }
    for (int indent : {0, 2}) {
        Json back;
        if (!Json::parse(doc.dump(indent), back, &error) || back != doc) std::abort();
    }
    Host host;
    Layer* layer = nullptr;
    error.clear();
    const bool loaded = Halden::StandIn::loadComposition(doc, host, layer, &error);
    if (loaded ? layer == nullptr : error.empty()) std::abort();
    if (!loaded) return 0;
    // Saved back (without a plug-in, so with no controls), the composition
    // loads again and saves the same: the writer and the reader agree on
    // every layer's kind.
    EffectInstance effect;
    effect.layer = layer;
    layer->effects.push_back(&effect);
    const Json saved = Halden::StandIn::saveComposition(host, effect);
    Host again;
    Layer* reloaded = nullptr;
    if (!Halden::StandIn::loadComposition(saved, again, reloaded, &error)) std::abort();
    EffectInstance second;
    second.layer = reloaded;
    reloaded->effects.push_back(&second);
    if (Halden::StandIn::saveComposition(again, second)["composition"] != saved["composition"])
        std::abort();
    return 0;
}
