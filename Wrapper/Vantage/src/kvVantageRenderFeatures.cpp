/*
 * Reads and writes the 3D view's feature cache, turning exceptions from the archive functions into
 * a log entry and a false result. A container is replaced together with its stamp or not at all,
 * which lets the renderer use the stamp to tell whether its cache is current.
 */
#include "kvVantageRenderFeatures.h"

#include <sstream>
#include <utility>

#include "kvArchiveError.h"
#include "kvLog.h"
#include "kvVantageEffect.h"

namespace Halden {
namespace Vantage {

namespace {

// Runs body and reports whether it finished without throwing. An ArchiveError is logged with its
// cause, anything else with the message alone; neither reaches the caller.
template <class Body>
bool guarded(const char* message, Body body) {
    try {
        body();
        return true;
    } catch (MultiView::ArchiveError& e) {
        Log::notice("%sThe 3D view's features could not be read or written: %s\n", message,
                    MultiView::archiveErrorCause(e).c_str());
    } catch (...) {
        Log::notice("%s", message);
    }
    return false;
}

const char* const kLoading = "Exception thrown when loading\n";
const char* const kSaving = "Exception thrown when saving\n";

}  // namespace

bool saveRenderFeatureRecord(std::iostream& stream, const Render3DFeatureData& record) {
    return guarded(kSaving, [&] { saveRenderFeatureRecordArchive(stream, record); });
}

bool loadRenderFeatureRecord(std::iostream& stream, Render3DFeatureData& record) {
    // Reads straight into record, without the temporary that the container load uses.
    return guarded(kLoading, [&] { loadRenderFeatureRecordArchive(stream, record); });
}

bool loadRenderFeatureContainer(std::iostream& stream, Render3DFeatureContainer& container,
                                std::string& stamp, VantageEffect* effect) {
    return guarded(kLoading, [&] {
        // Everything that can fail works on locals, including the parameter read, and the moves
        // come last. A throw therefore leaves container and stamp as a matching pair. Without an
        // effect the stamp keeps its value.
        Render3DFeatureContainer fresh;
        loadRenderFeatureArchive(stream, fresh);
        std::string version = stamp;
        if (effect) effect->getStringParam("renderFeaturesVersion", version);
        container = std::move(fresh);
        stamp = std::move(version);
    });
}

// Scans in storage order, so index is the first match there. For ids 2, 5, 9, asking for 4 gives
// index 1; asking for 10 returns false and leaves index untouched.
bool findFirstFeatureNotBelow(const Render3DFeatureContainer& container, std::int32_t id,
                              std::size_t& index) {
    for (std::size_t i = 0; i < container.features.size(); ++i) {
        if (container.features[i].id >= id) {
            index = i;
            return true;
        }
    }
    return false;
}

bool VantageEffect::loadRenderFeatures() {
    getHostDescription();  // HostNotAttached without a host
    if (!isParamStorageHost()) return false;
    std::string text;
    getStringParam("renderFeatures", text);
    std::stringstream stream(text);
    // A damaged or empty text keeps the cache and its stamp; still true.
    loadRenderFeatureContainer(stream, renderFeatures, renderFeaturesStamp, this);
    // After a failed load the old stamp still differs from the parameter's, so the next 3D render
    // tries again.
    return true;
}

}  // namespace Vantage
}  // namespace Halden
