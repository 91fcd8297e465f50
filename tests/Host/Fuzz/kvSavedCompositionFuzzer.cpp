// Feeds each input to the stand-in's saved-composition reader, as
// --load-json reads a file: the JSON reader, then the composition model.
// Nothing may crash, leak or hang; what the reader accepts, the writer
// writes back to a text the reader takes again unchanged.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "kvHost.h"
#include "kvHostJson.h"
#include "kvRunner.h"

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
    return 0;
}
