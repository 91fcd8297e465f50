// Feeds each input to the scene loader and the render-feature loader. A
// load may fail only with ArchiveError; an accepted input must save, load
// again and save to the same text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "kvRenderFeatureArchive.h"
#include "kvSceneArchive.h"

namespace {

template <class Store, class Load, class Save>
void roundTrip(const std::string& text, Load load, Save save) {
    Store store;
    {
        std::istringstream is(text);
        try {
            load(is, store);
        } catch (Halden::MultiView::ArchiveError&) {
            return;
        }
    }
    std::ostringstream first;
    save(first, store);
    Store again;
    std::istringstream is(first.str());
    load(is, again);
    std::ostringstream second;
    save(second, again);
    if (second.str() != first.str()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    roundTrip<Halden::MultiView::SceneDataStore>(text, Halden::MultiView::loadSceneArchive,
                                                 Halden::MultiView::saveSceneArchive);
    roundTrip<Halden::Vantage::Render3DFeatureContainer>(
        text, Halden::Vantage::loadRenderFeatureArchive, Halden::Vantage::saveRenderFeatureArchive);
    return 0;
}
