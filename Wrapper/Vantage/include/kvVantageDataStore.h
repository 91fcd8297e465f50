#pragma once

#include <cstdint>
#include <iostream>
#include <string>

#include "kvSceneArchive.h"
#include "kvSerializable.h"

namespace Halden {
namespace MultiView {
class FeatureTrack;
}

namespace Vantage {

// The marker base of what an effect keeps as its instance state.
class EffectStoreBase {};

// The tracker effect's analysis data: the scene, the scene transform of the
// ground-plane tools and the user's track groups. The effect holds it by
// value; hosts that keep the instance state themselves hold it, not owning,
// as their state delegate (through KvSerializable). Destruction frees the
// group lists before the scene deletes its cameras, tracks and points, so no
// group entry outlives its track.
class VantageDataStore : public EffectStoreBase,
                         public KvSerializable,
                         public MultiView::SceneDataStore {
public:
    VantageDataStore() = default;
    ~VantageDataStore() override = default;

    // Reads the text archive into a fresh store that replaces this one's
    // content only when the whole archive was read and checked; the lens
    // model stays. On failure "Exception thrown when loading\n" and the
    // cause go to the standard error stream, loadError keeps the cause and
    // the store is unchanged. Never throws.
    bool load(std::iostream& stream) override;
    // Writes the text archive, or the kept text of one that did not read;
    // "Exception thrown when saving\n" and false when that fails. Never
    // throws.
    bool save(std::iostream& stream) override;

    // Deletes the track with its features and point, and empties every group
    // entry that names it. Every path that deletes a track goes through
    // here, so no entry keeps a freed track.
    void deleteTrack(MultiView::FeatureTrack* track);

    // Raised by every load that replaced the content: whoever holds pointers
    // into the scene (the overlay) drops them when it changes.
    std::uint64_t generation = 0;
    std::string loadError;
    // With keepUnreadText (a host that saves the store itself, through it
    // as the state delegate), the text of the last archive that did not
    // read: save writes it back unchanged until a command replaces the
    // analysis and clears it.
    bool keepUnreadText = false;
    std::string keptText;
};

}  // namespace Vantage
}  // namespace Halden
