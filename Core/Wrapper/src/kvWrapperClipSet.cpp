#include "kvWrapperClipSet.h"

#include <sstream>

#include "kvException.h"
#include "kvWrapperHost.h"

namespace Halden {
namespace Wrapper {

ClipSet::ClipSet(EffectI* owner) : clipOwner(owner), clipHost(nullptr), clipsFixed(false) {}

ClipSet::~ClipSet() {}

void ClipSet::setHost(HostI* host) {
    if (host == clipHost) return;
    clipHost = host;
    for (const auto_ref<Clip>& clip : clips.list()) {
        clip->host = host;
        clip->hostClip = host ? host->getClip(clip->name) : nullptr;
    }
    // A copy of the list: a hook may change the set.
    HostedSet<Clip>::List held = clips.list();
    for (const auto_ref<Clip>& clip : held) clip->setHostAttached(host != nullptr);
}

void ClipSet::addClip(const auto_ref<Clip>& clip) {
    clips.add(clip);
}

void ClipSet::removeClip(const std::string& name) {
    clips.remove(name);
}

auto_ref<Clip> ClipSet::getClip(const std::string& name, bool required) const {
    return clips.find(name, required);
}

auto_ref<Clip> ClipSet::getClip(std::int32_t index, bool required) const {
    return clips.at(index, required);
}

bool ClipSet::isClipConnected(const std::string& name) const {
    if (!clips.contains(name)) return false;
    auto_ref<Clip> clip = getClip(name, false);
    return clip && clip->isConnected();
}

bool ClipSet::fetchImage(const std::string& name, KvTexIndexer& texture, std::int32_t planes,
                         std::int32_t view, const KvRectI* region, double frame) {
    auto_ref<Clip> clip = getClip(name, true);
    return clip->fetchImage(texture, planes, view, region, frame);
}

GmBox2 ClipSet::getRegionOfDefinition(const std::string& name, std::int32_t view,
                                      double frame) const {
    auto_ref<Clip> clip = getClip(name, true);
    return clip->getRegionOfDefinition(view, frame);
}

std::uint64_t ClipSet::getReserved(const std::string& name) const {
    auto_ref<Clip> clip = getClip(name, true);
    return clip->getReserved();
}

void ClipSet::notifyClip(const std::string& name, std::int32_t reason) {
    auto_ref<Clip> clip = getClip(name, true);
    clip->notifyCallbacks(reason);
}

void ClipSet::addClipCallback(const std::string& name, const auto_ref<ValueChangedCBI>& callback) {
    auto_ref<Clip> clip = getClip(name, true);
    clip->addCallback(callback);
}

void ClipSet::throwFetchNonOptionalImageFailed(const std::string& name, double frame) const {
    std::ostringstream when;
    when << "frame " << frame;
    // Fixed position: error reports are matched on it.
    throw Exceptions::Wrapper::FetchNonOptionalImageFailed(
        "unknown()", "Core/Wrapper/src/kvWrapperClipSet", 154, "checkout",
        std::string("image from clip: \"" + name + "\""), when.str());
}

}  // namespace Wrapper
}  // namespace Halden
