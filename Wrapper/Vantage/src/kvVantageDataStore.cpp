/*
 * Reads and writes the analysis scene as an archive held in a stream, and can hold on to input it
 * failed to parse. A failed load may keep the raw text, and save then writes that text in place of
 * the scene until a load succeeds. Track deletion clears the groups' pointers before the scene
 * gets the track.
 */
#include "kvVantageDataStore.h"

#include <exception>
#include <iterator>
#include <new>
#include <sstream>
#include <string>

#include "kvArchiveError.h"
#include "kvFeatureTrack.h"
#include "kvLog.h"

namespace Halden {
namespace Vantage {

bool VantageDataStore::load(std::iostream& stream) {
    std::string text;
    try {
        text.assign(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
        std::stringstream archive(text);
        MultiView::loadSceneArchive(archive, *this);
        ++generation;
        loadError.clear();
        keptText.clear();
        return true;
    } catch (MultiView::ArchiveError& e) {
        loadError = MultiView::archiveErrorCause(e);
    } catch (const std::bad_alloc&) {
        loadError = "out of memory";
    } catch (...) {
        loadError = "unexpected failure";
    }
    Log::notice("Exception thrown when loading\n");
    Log::notice("The analysis data could not be read: %s\n", loadError.c_str());
    // Moving is fine because text is not used again; it is declared outside the try block to be
    // reachable here.
    if (keepUnreadText) keptText = std::move(text);
    return false;
}

bool VantageDataStore::save(std::iostream& stream) {
    try {
        if (!keptText.empty()) {
            stream << keptText;
            return bool(stream);
        }
        MultiView::saveSceneArchive(stream, *this);
        return true;
    } catch (...) {
        Log::notice("Exception thrown when saving\n");
        return false;
    }
}

void VantageDataStore::deleteTrack(MultiView::FeatureTrack* track) {
    if (!track) return;
    // Entries are nulled, not erased, so other tracks keep their index and readers of a group must
    // expect null.
    for (std::vector<MultiView::FeatureTrack*>& group : trackGroups)
        for (MultiView::FeatureTrack*& entry : group)
            if (entry == track) entry = nullptr;
    scene.deleteTrack(track);
}

}  // namespace Vantage
}  // namespace Halden
