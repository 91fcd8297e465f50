#pragma once

#include "kvSceneArchive.h"
#include "kvSerializable.h"

namespace Halden {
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
};

}  // namespace Vantage
}  // namespace Halden
