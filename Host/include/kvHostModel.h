// The application model of the stand-in host: project, items, compositions,
// layers with their transform streams, and effect instances with one stream per
// host parameter. All times are integers in the composition's time scale S;
// a layer's time is the composition's time minus the layer's offset.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kvSdk.h"

namespace Halden::StandIn {

class Plugin;
class EffectInstance;
struct Comp;

// The signature of a null layer's source: footage, but neither a file nor a solid.
constexpr AEGP_FootageSignature kNullFootageSignature = 0x4E756C6C;  // 'Null'

// The largest composition (and layer source) the host supports, per side.
constexpr int32_t kLargestCompositionSide = 30000;

inline bool supportedSize(int32_t width, int32_t height) {
    return width >= 1 && height >= 1 && width <= kLargestCompositionSide &&
           height <= kLargestCompositionSide;
}

// Times stay within 2^30 ticks either way, so that the sums and differences
// the host forms of two of them fit into an int32.
constexpr int32_t kLongestTime = 1 << 30;

// A time in ticks as the host keeps it: rounded, and held at the end of the
// host's range rather than wrapped into another time (NaN is 0).
inline int32_t hostTime(double ticks) {
    if (!(ticks == ticks)) return 0;
    return int32_t(std::lround(std::clamp(ticks, -double(kLongestTime), double(kLongestTime))));
}

enum class ValueKind { None, OneD, TwoD, ThreeD, Color, Arbitrary, LayerId };

// A stream value: up to four doubles (colours alpha, red, green, blue), an
// arbitrary-data handle owned by the host, or a layer id.
struct Value {
    std::array<double, 4> v{0, 0, 0, 0};
    PF_ArbitraryH arb = nullptr;
    int32_t layerId = 0;
    bool operator==(const Value& o) const {
        return v == o.v && arb == o.arb && layerId == o.layerId;
    }
};

struct Keyframe {
    int32_t time = 0;  // layer time, scale S
    Value value;
};

struct Stream {
    ValueKind kind = ValueKind::None;
    bool discrete = false;  // hold between keys instead of linear
    bool canVary = true;
    Value value;                 // static value
    std::vector<Keyframe> keys;  // sorted by time, unique times
    AEGP_DynStreamFlags dynamicFlags = 0;

    // The value at a layer time: keys interpolated (linear, or hold when
    // discrete), the static value without keys. Arbitrary data is not
    // interpolated here (the host asks the plug-in).
    Value at(int32_t time) const;
    // Index of the key at or after time that keeps keys sorted; replaces a key at
    // an equal time.
    int insertKey(int32_t time);
};

struct Item {
    int32_t id = 0;
    AEGP_ItemType type = AEGP_ItemType_FOOTAGE;
    std::string name;
    int32_t width = 0, height = 0;
    A_Time duration{0, 1};
    // Footage: a file sequence or a solid.
    AEGP_FootageSignature signature = AEGP_FootageSignature_FILE;
    AEGP_ColorVal solidColor{1, 0, 0, 0};
    std::vector<std::string> frames;  // image files, one per frame
    double frameRate = 25;
    // Composition items own their composition.
    std::unique_ptr<Comp> comp;
};

struct Layer {
    int32_t id = 0;
    std::string name;  // stored in full; may be empty
    Item* source = nullptr;
    AEGP_ObjectType objectType = AEGP_ObjectType_AV;
    AEGP_LayerFlags flags = 0;
    int32_t offset = 0;    // composition time of layer time 0
    int32_t inPoint = 0;   // layer time
    int32_t duration = 0;  // layer time units
    Layer* parent = nullptr;
    Comp* comp = nullptr;
    // Streams 0-4 and 8-14; a stream the layer lacks is null.
    std::array<std::unique_ptr<Stream>, AEGP_LayerStream_COUNT> streams;
    AEGP_FilmSizeUnits filmUnits = AEGP_FilmSizeUnits_HORIZONTAL;
    double filmSize = 36.0 * 72.0 / 25.4;
    std::vector<EffectInstance*> effects;

    // Display name: the name, else the source's name.
    std::string displayName() const;
};

struct Comp {
    Item* item = nullptr;
    uint32_t timeScale = 2400;    // S
    int32_t frameDuration = 100;  // S / frame rate
    int32_t currentTime = 0;      // composition time
    int32_t workAreaStart = 0;
    int32_t workAreaDuration = 0;
    std::vector<std::unique_ptr<Layer>> layers;  // index 0 first
    std::vector<Layer*> selection;

    int indexOf(const Layer* l) const;
    // The first camera layer in index order whose time span holds the time.
    Layer* activeCamera(int32_t compTime) const;
};

class Project {
public:
    Project();
    ~Project();

    Item& addFootage(const std::string& name, int32_t width, int32_t height, int frames,
                     double frameRate, std::vector<std::string> files = {});
    Item& addSolid(const std::string& name, int32_t width, int32_t height,
                   const AEGP_ColorVal& color, A_Time duration);
    // A composition of the given size, frame rate, duration in frames and time scale.
    Item& addComp(const std::string& name, int32_t width, int32_t height, double frameRate,
                  int frames, uint32_t timeScale = 2400);
    // A layer at the given index (0 = first) of the comp; sources give the kind.
    Layer& addLayer(Comp& comp, Item* source, const std::string& name, int index = -1);
    Layer& addCamera(Comp& comp, const std::string& name, int index = 0);
    // A null layer (NULL_LAYER set) over a source of its own that is no solid.
    Layer& addNull(Comp& comp, const std::string& name, int index = 0);

    const std::vector<std::unique_ptr<Item>>& items() const { return items_; }
    Item* activeItem = nullptr;

    bool isItem(const void* p) const;
    bool isLayer(const void* p) const;
    bool isComp(const void* p) const;
    Layer* layerById(int32_t id) const;
    // Gives a layer a stored id (restoring a saved composition).
    void setLayerId(Layer& l, int32_t id);

private:
    // A new item with the next id, appended to the project.
    Item& newItem(AEGP_ItemType type, const std::string& name, int32_t width, int32_t height);
    std::unique_ptr<Layer> newLayer(Comp& comp, const std::string& name);
    void makeStreams(Layer& l);
    std::vector<std::unique_ptr<Item>> items_;
    int32_t nextItemId_ = 1;
    int32_t nextLayerId_ = 1;
};

}  // namespace Halden::StandIn
