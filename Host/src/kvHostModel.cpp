/*
 * Keeps a project in memory as a tree: the project owns items, a comp item owns its comp, a comp
 * owns its layers and a layer owns its streams. Pointers in the other direction, and from a layer
 * to its source, own nothing. New items and layers draw their ids from two separate counters. A
 * layer is built in a fixed order, first its comp, source and kind, then its streams, because the
 * default stream values are computed from those. Callers can test a bare pointer or an id against
 * what the project holds.
 */
#include "kvHostModel.h"

#include <algorithm>
#include <cmath>

namespace Halden::StandIn {

// Holds the first and last key values outside their range and interpolates linearly between keys.
// With 10 at time 0 and 30 at time 100, time 25 gives 15. Keys must be sorted by time.
Value Stream::at(int32_t time) const {
    if (keys.empty()) return value;
    if (time <= keys.front().time) return keys.front().value;
    if (time >= keys.back().time) return keys.back().value;
    // The early returns above leave a time strictly between the first and last key, so hi is
    // neither begin nor end and the step back to lo is valid.
    auto hi = std::upper_bound(keys.begin(), keys.end(), time,
                               [](int32_t t, const Keyframe& k) { return t < k.time; });
    auto lo = hi - 1;
    if (discrete || kind == ValueKind::Arbitrary || kind == ValueKind::LayerId || lo->time == time)
        return lo->value;
    double t = double(time - lo->time) / double(hi->time - lo->time);
    // Starting from a copy of the earlier key keeps the fields that aren't interpolated; only the
    // numbers in v are blended.
    Value out = lo->value;
    for (std::size_t i = 0; i < out.v.size(); ++i)
        out.v[i] = lo->value.v[i] + (hi->value.v[i] - lo->value.v[i]) * t;
    return out;
}

// Returns the index of the key at this time, adding one only if none exists. Indices of later keys
// then move up by one.
int Stream::insertKey(int32_t time) {
    auto it = std::lower_bound(keys.begin(), keys.end(), time,
                               [](const Keyframe& k, int32_t t) { return k.time < t; });
    int index = static_cast<int>(it - keys.begin());
    if (it != keys.end() && it->time == time) return index;  // replaced in place
    Keyframe k;
    k.time = time;
    // The new key takes the value the stream already has at this time, so adding it doesn't alter
    // the curve. It must be read before the insertion.
    k.value = at(time);
    keys.insert(it, k);
    return index;
}

// A layer without a name of its own shows its source's name; with neither, the result is empty.
std::string Layer::displayName() const {
    if (!name.empty() || !source) return name;
    return source->name;
}

int Comp::indexOf(const Layer* l) const {
    for (std::size_t i = 0; i < layers.size(); ++i)
        if (layers[i].get() == l) return static_cast<int>(i);
    return -1;
}

// The first camera in layer order wins. The span excludes its end: start 10 with duration 5 covers
// times 10 to 14.
Layer* Comp::activeCamera(int32_t compTime) const {
    for (const auto& l : layers) {
        if (l->objectType != AEGP_ObjectType_CAMERA) continue;
        int32_t start = l->offset + l->inPoint;
        if (compTime >= start && compTime < start + l->duration) return l.get();
    }
    return nullptr;
}

Project::Project() = default;
Project::~Project() = default;

// Items are held by pointer, so the returned reference stays good when the list grows.
Item& Project::newItem(AEGP_ItemType type, const std::string& name, int32_t width, int32_t height) {
    auto item = std::make_unique<Item>();
    item->id = nextItemId_++;
    item->type = type;
    item->name = name;
    item->width = width;
    item->height = height;
    items_.push_back(std::move(item));
    return *items_.back();
}

// For 48 frames at 24 frames per second the duration is 48000 over 24000, two seconds. The factor
// of 1000 also keeps fractional rates such as 29.97 exact enough, as 29970.
Item& Project::addFootage(const std::string& name, int32_t width, int32_t height, int frames,
                          double frameRate, std::vector<std::string> files) {
    Item& item = newItem(AEGP_ItemType_FOOTAGE, name, width, height);
    item.frameRate = frameRate;
    // Footage durations are kept in a scale of 1000 units per frame.
    item.duration = {static_cast<int32_t>(frames * 1000), static_cast<uint32_t>(frameRate * 1000)};
    item.frames = std::move(files);
    return item;
}

// A solid is a footage item told apart by its signature, with a colour in place of files.
Item& Project::addSolid(const std::string& name, int32_t width, int32_t height,
                        const AEGP_ColorVal& color, A_Time duration) {
    Item& item = newItem(AEGP_ItemType_FOOTAGE, name, width, height);
    item.signature = AEGP_FootageSignature_SOLID;
    item.solidColor = color;
    item.duration = duration;
    return item;
}

Item& Project::addComp(const std::string& name, int32_t width, int32_t height, double frameRate,
                       int frames, uint32_t timeScale) {
    Item& item = newItem(AEGP_ItemType_COMP, name, width, height);
    item.frameRate = frameRate;
    item.comp = std::make_unique<Comp>();
    Comp& c = *item.comp;
    c.item = &item;
    c.timeScale = timeScale;
    // Rounded to whole time units: a scale of 30000 at 29.97 frames per second gives 1001. The
    // work area is a multiple of this rounded value, so it always ends on a frame boundary.
    c.frameDuration = static_cast<int32_t>(std::lround(timeScale / frameRate));
    c.workAreaDuration = c.frameDuration * frames;
    item.duration = {c.workAreaDuration, timeScale};
    // The first comp added becomes the active item, unless one was set before.
    if (!activeItem) activeItem = &item;
    return item;
}

// Comp, source and object type must be set before this runs. A 100 by 100 source in a 1920 by 1080
// comp gets its anchor at 50, 50 and its position at 960, 540; without a source the comp's size
// stands in.
void Project::makeStreams(Layer& l) {
    auto make = [&](int which, ValueKind kind, Value v) {
        auto s = std::make_unique<Stream>();
        s->kind = kind;
        s->value = v;
        l.streams[which] = std::move(s);
    };
    double w = l.source ? l.source->width : (l.comp ? l.comp->item->width : 0);
    double h = l.source ? l.source->height : (l.comp ? l.comp->item->height : 0);
    double cw = l.comp ? l.comp->item->width : 0, ch = l.comp ? l.comp->item->height : 0;
    Value zero;
    Value anchor;
    anchor.v = {w / 2, h / 2, 0, 0};
    Value position;
    position.v = {cw / 2, ch / 2, 0, 0};
    Value hundred;
    hundred.v = {100, 100, 100, 0};
    Value opacity;
    opacity.v = {100, 0, 0, 0};
    bool camera = l.objectType == AEGP_ObjectType_CAMERA;
    // A camera's anchor point starts at the comp centre, not at half a source size.
    make(AEGP_LayerStream_ANCHORPOINT, ValueKind::ThreeD, camera ? position : anchor);
    make(AEGP_LayerStream_POSITION, ValueKind::ThreeD, position);
    make(AEGP_LayerStream_ORIENTATION, ValueKind::ThreeD, zero);
    make(AEGP_LayerStream_ROTATE_X, ValueKind::OneD, zero);
    make(AEGP_LayerStream_ROTATE_Y, ValueKind::OneD, zero);
    make(AEGP_LayerStream_ROTATE_Z, ValueKind::OneD, zero);
    // Cameras and other layers get different stream sets: a camera has no scale or opacity stream,
    // and other layers have no zoom. A comp 1920 wide gives a zoom and focus distance of 2880.
    if (camera) {
        Value zoom;
        zoom.v = {cw * 1.5, 0, 0, 0};
        make(AEGP_LayerStream_ZOOM, ValueKind::OneD, zoom);
        make(AEGP_LayerStream_DEPTH_OF_FIELD, ValueKind::OneD, zero);
        make(AEGP_LayerStream_FOCUS_DISTANCE, ValueKind::OneD, zoom);
        Value aperture;
        aperture.v = {25, 0, 0, 0};
        make(AEGP_LayerStream_APERTURE, ValueKind::OneD, aperture);
    } else {
        make(AEGP_LayerStream_SCALE, ValueKind::ThreeD, hundred);
        make(AEGP_LayerStream_OPACITY, ValueKind::OneD, opacity);
    }
}

// A new layer of the comp, lasting as long as its work area; the caller sets
// the kind, then makes the streams.
std::unique_ptr<Layer> Project::newLayer(Comp& comp, const std::string& name) {
    auto l = std::make_unique<Layer>();
    l->id = nextLayerId_++;
    l->name = name;
    l->comp = &comp;
    l->duration = comp.workAreaDuration;
    return l;
}

// An index below zero or past the end appends the layer; 0 puts it first.
Layer& Project::addLayer(Comp& comp, Item* source, const std::string& name, int index) {
    auto l = newLayer(comp, name);
    l->source = source;
    makeStreams(*l);
    Layer* raw = l.get();
    if (index < 0 || index > static_cast<int>(comp.layers.size()))
        comp.layers.push_back(std::move(l));
    else
        comp.layers.insert(comp.layers.begin() + index, std::move(l));
    return *raw;
}

// Here the index is clamped, so -1 puts the camera first, where addLayer would append.
Layer& Project::addCamera(Comp& comp, const std::string& name, int index) {
    auto l = newLayer(comp, name);
    l->objectType = AEGP_ObjectType_CAMERA;
    l->flags = AEGP_LayerFlag_LAYER_IS_3D;
    makeStreams(*l);
    Layer* raw = l.get();
    comp.layers.insert(comp.layers.begin() + std::clamp(index, 0, int(comp.layers.size())),
                       std::move(l));
    return *raw;
}

Layer& Project::addNull(Comp& comp, const std::string& name, int index) {
    // The name is built before newItem advances the counter, so its number matches the id the item
    // receives.
    Item& src = newItem(AEGP_ItemType_FOOTAGE, "Null " + std::to_string(nextItemId_), 100, 100);
    src.signature = kNullFootageSignature;
    src.duration = {comp.workAreaDuration, comp.timeScale};
    Layer& l = addLayer(comp, &src, name, std::clamp(index, 0, int(comp.layers.size())));
    l.flags |= AEGP_LayerFlag_NULL_LAYER;
    return l;
}

// Only addresses are compared and p is never dereferenced, so a pointer to something already
// deleted can be asked about.
bool Project::isItem(const void* p) const {
    for (const auto& i : items_)
        if (i.get() == p) return true;
    return false;
}

bool Project::isComp(const void* p) const {
    for (const auto& i : items_)
        if (i->comp && i->comp.get() == p) return true;
    return false;
}

bool Project::isLayer(const void* p) const {
    if (!p) return false;
    for (const auto& i : items_)
        if (i->comp)
            for (const auto& l : i->comp->layers)
                if (l.get() == p) return true;
    return false;
}

// Raises the counter past the given id so that later layers can't receive it: setting 40 makes the
// next one 41.
void Project::setLayerId(Layer& l, int32_t id) {
    l.id = id;
    if (id >= nextLayerId_) nextLayerId_ = id + 1;
}

// Searches the layers of every comp, not just the active one, and gives null when the id is
// unknown.
Layer* Project::layerById(int32_t id) const {
    for (const auto& i : items_)
        if (i->comp)
            for (const auto& l : i->comp->layers)
                if (l->id == id) return l.get();
    return nullptr;
}

}  // namespace Halden::StandIn
