#pragma once

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>

#include "kvAutoRef.h"
#include "kvHostedObject.h"
#include "kvRefCounter.h"
#include "kvWrapperClip.h"

namespace Halden {
namespace Wrapper {

class EffectI;
class HostI;

// The named clips of an effect, in the order they were added. The effect
// base is at once a clip set; the set binds its clips to the host's clips
// when a host attaches.
class ClipSet : public virtual KvRefCounter {
public:
    explicit ClipSet(EffectI* owner);
    ~ClipSet() override;

    ClipSet(const ClipSet&) = delete;
    ClipSet& operator=(const ClipSet&) = delete;

    // The same host again asks nothing; otherwise every clip is bound to the
    // host's clip of its name (null when the host has none), or unbound when
    // the host is null.
    virtual void setHost(HostI* host);
    // While fixed the XML reader updates clips but creates none.
    virtual bool isFixed() const { return clipsFixed; }
    virtual void setFixed(bool flag) { clipsFixed = flag; }
    // DuplicateObject with the name for a name already present.
    virtual void addClip(const auto_ref<Clip>& clip);
    // An absent name is ignored.
    virtual void removeClip(const std::string& name);
    // Absent: null, or ObjectUndefined with the name when required.
    virtual auto_ref<Clip> getClip(const std::string& name, bool required) const;
    // Out of range: null, or ObjectUndefined with the index when required.
    auto_ref<Clip> getClip(std::int32_t index, bool required) const;
    std::int32_t getNumClips() const { return clips.size(); }
    bool hasClip(const std::string& name) const { return clips.contains(name); }
    // False for an absent name.
    bool isClipConnected(const std::string& name) const;

    // These find the clip with required true (ObjectUndefined) and forward.
    bool fetchImage(const std::string& name, KvTexIndexer& texture, std::int32_t planes,
                    std::int32_t view, const KvRectI* region, double frame);
    GmBox2 getRegionOfDefinition(const std::string& name, std::int32_t view, double frame) const;
    std::uint64_t getReserved(const std::string& name) const;
    void notifyClip(const std::string& name, std::int32_t reason);
    void addClipCallback(const std::string& name, const auto_ref<ValueChangedCBI>& callback);

    // Raises FetchNonOptionalImageFailed for a clip the caller cannot do
    // without.
    [[noreturn]] void throwFetchNonOptionalImageFailed(const std::string& name, double frame) const;

    // The clip-set XML: a "clipset" element with one "clip" element per clip.
    void writeXML(std::ostream& os) const;
    // From an open file to its end; the caller closes it. XML::Parse on the
    // first error; what was read before it stays.
    void readXML(std::FILE* file);
    // FileOpen when the path cannot be opened; the file is closed in any case.
    void readXMLFile(const std::string& path);

    EffectI* getClipOwner() const { return clipOwner; }
    HostI* getClipHost() const { return clipHost; }
    const HostedSet<Clip>& getClips() const { return clips; }

protected:
    EffectI* clipOwner;
    HostI* clipHost;
    HostedSet<Clip> clips;
    bool clipsFixed;
};

}  // namespace Wrapper
}  // namespace Halden
