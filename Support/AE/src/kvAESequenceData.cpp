/*
 * Ties effect instances to the host's sequence data blocks and carries their state through saving
 * and loading. A block holds a 4-byte state word followed by the state text, while the instance
 * itself lives in a process-wide registry keyed by the block's locked address. Setup makes a live
 * block with an instance, flattening turns the instance into text and drops it, resetup builds a
 * new instance from that text, and setdown releases both. Handles are locked while their memory is
 * used and unlocked again on the error paths too.
 */
#include "kvAESequenceData.h"

#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>

#include "kvAEArbitraryData.h"
#include "kvAEEntry.h"
#include "kvAEHaldenFunctions.h"
#include "kvAEWrapperHost.h"

namespace Halden {
namespace AfterEffects {

namespace {

const char* const kSource = "Support/AE/src/kvAESequenceData";

// The mutex guards the map. Instances are released outside it, so code run by a destructor can use
// the registry without deadlock.
struct Registry {
    std::mutex mutex;
    std::map<std::uint64_t, auto_ref<Host>> instances;
};

Registry& registry() {
    static Registry r;
    return r;
}

// The address serves only as a number for lookup and is not dereferenced through the key.
std::uint64_t keyOf(const void* block) {
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(block));
}

// The reference is copied while the lock is held, so the caller's instance stays alive even if
// another thread unregisters the block right afterwards.
auto_ref<Host> findInstance(const void* block) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.instances.find(keyOf(block));
    return it == r.instances.end() ? auto_ref<Host>() : it->second;
}

// An existing entry under the address is replaced; its instance is released
// after the lock is let go, as its destructor may reach the host.
void registerInstance(const void* block, const auto_ref<Host>& host) {
    // Declared before the lock because locals are destroyed in reverse order: the lock goes first,
    // then the old instance.
    auto_ref<Host> old;
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto_ref<Host>& slot = r.instances[keyOf(block)];
    old = slot;
    slot = host;
}

void unregisterInstance(const void* block) {
    // Declared outside the inner scope, so the reference taken from the map outlives the lock.
    auto_ref<Host> old;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        auto it = r.instances.find(keyOf(block));
        if (it == r.instances.end()) return;
        old = it->second;
        r.instances.erase(it);
    }
}

auto_ref<Host> newInstance(PF_InData* in_data, PF_OutData* out_data) {
    return auto_ref<Host>(new Host(getEffectFactory(in_data, out_data), 4));
}

// What a block holds, read within the handle's own size.
struct Block {
    bool readable = false;  // at least a state word
    bool intact = false;    // state, length and text all inside the handle
    std::int32_t state = 0;
    std::string text;
};

// Leaves the handle locked, whatever the outcome; the caller must unlock it once done with the
// address. A block under 4 bytes is neither readable nor intact, while one of exactly 4 bytes has
// a state but no bytes left for the text.
Block readBlock(PF_InData* in_data, PF_Handle h, void** address) {
    Block b;
    void* memory = lockHostHandle(in_data, h);
    if (address) *address = memory;
    if (!memory) return b;
    const std::uint64_t size = hostHandleSize(in_data, h);
    if (size >= 4) {
        b.readable = true;
        std::memcpy(&b.state, memory, 4);
        b.intact = readFlatString(static_cast<char*>(memory) + 4, size - 4, b.text);
    }
    return b;
}

// A new locked block holding the state and the text; null when the host
// cannot give one.
PF_Handle makeBlock(PF_InData* in_data, std::int32_t state, const std::string& text,
                    void** address) {
    // Of the 16 extra bytes 4 hold the state word, and the rest leaves room for what
    // writeFlatString stores besides the characters. A text of 5 characters asks for 21 bytes,
    // rounded up to 24.
    PF_Handle h = newHostHandle(in_data, roundUpTo8(text.size() + 16));
    if (!h) return nullptr;
    void* memory = lockHostHandle(in_data, h);
    if (!memory) {
        disposeHostHandle(in_data, h);
        return nullptr;
    }
    std::memcpy(memory, &state, 4);
    writeFlatString(text, static_cast<char*>(memory) + 4);
    if (address) *address = memory;
    return h;
}

PF_Err setupFresh(PF_InData* in_data, PF_OutData* out_data) {
    void* address = nullptr;
    PF_Handle h = makeBlock(in_data, eSequenceLive, std::string(), &address);
    if (!h) {
        showHostMessage(in_data, out_data, "Failed to set up sequence data");
        return PF_Err_OUT_OF_MEMORY;
    }
    try {
        // The instance is created before the registry is touched, so a failing factory leaves no
        // entry behind. The handle is published only after this succeeds; until then the catch
        // block can dispose of it.
        registerInstance(address, newInstance(in_data, out_data));
    } catch (...) {
        unlockHostHandle(in_data, h);
        disposeHostHandle(in_data, h);
        throw;
    }
    // Set on the input side as well, so a getInstance later in the same call finds the new block.
    in_data->sequence_data = h;
    out_data->sequence_data = h;
    unlockHostHandle(in_data, h);
    return PF_Err_NONE;
}

}  // namespace

std::size_t registeredInstances() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.instances.size();
}

// Finds the block's instance or creates and registers one, so later calls get the same object. An
// instance created here is not given the block's saved text; sequenceResetup does that.
auto_ref<Host> getInstance(PF_InData* in_data, PF_OutData* out_data) {
    if (!in_data || !in_data->sequence_data)
        throw Exceptions::Param::ParamUndefined("unknown()", kSource, 62,
                                                "Non-valid sequence data provided!");
    PF_Handle h = in_data->sequence_data;
    void* address = lockHostHandle(in_data, h);
    auto_ref<Host> host = findInstance(address);
    if (!host) {
        try {
            host = newInstance(in_data, out_data);
        } catch (...) {
            unlockHostHandle(in_data, h);
            throw;
        }
        registerInstance(address, host);
    }
    unlockHostHandle(in_data, h);
    // The instance outlives single calls, so errors and interrupts left by an earlier call are
    // cleared before it is handed out.
    host->clearError();
    host->clearInterrupted();
    // A key time no write took in its call must not key a later one.
    host->nextKeyTimes.clear();
    return host;
}

// Unlike getInstance, this only looks: it creates no instance and leaves the error state alone.
bool hasValidSequenceData(PF_InData* in_data, PF_OutData* /*out_data*/) {
    if (!in_data || !in_data->sequence_data) return false;
    void* address = lockHostHandle(in_data, in_data->sequence_data);
    const bool found = address && findInstance(address);
    unlockHostHandle(in_data, in_data->sequence_data);
    return found;
}

PF_Err sequenceSetup(PF_InData* in_data, PF_OutData* out_data) {
    if (in_data->sequence_data) {
        if (PF_Err err = sequenceSetdown(in_data, out_data)) return err;
        // sequenceSetdown clears only the output side. Without this line a failing setupFresh
        // would leave the input pointing at a disposed handle.
        in_data->sequence_data = nullptr;
    }
    return setupFresh(in_data, out_data);
}

PF_Err sequenceFlatten(PF_InData* in_data, PF_OutData* out_data) {
    PF_Handle current = in_data->sequence_data;
    if (!current) return PF_Err_NONE;
    void* address = nullptr;
    Block b = readBlock(in_data, current, &address);
    // Flat, being restored or damaged: the host keeps what it has.
    if (!b.readable || b.state <= 0) {
        out_data->sequence_data = current;
        unlockHostHandle(in_data, current);
        return PF_Err_NONE;
    }
    std::string text;
    {
        // The inner scope drops this local reference before unregisterInstance runs, so it does
        // not keep the instance alive past that point.
        auto_ref<Host> host;
        try {
            host = getInstance(in_data, out_data);
            std::stringstream stream;
            // If serialising reports failure the text stays empty and the flat block is still
            // made, with nothing to restore from it.
            if (host->serialiseState(stream)) text = stream.str();
        } catch (...) {
            unlockHostHandle(in_data, current);
            throw;
        }
    }
    // Made before the instance is unregistered: when memory runs out, the live block and its
    // instance remain usable.
    PF_Handle flat = makeBlock(in_data, eSequenceFlat, text, nullptr);
    if (!flat) {
        unlockHostHandle(in_data, current);
        return PF_Err_OUT_OF_MEMORY;
    }
    unregisterInstance(address);
    out_data->sequence_data = flat;
    unlockHostHandle(in_data, flat);
    unlockHostHandle(in_data, current);
    return PF_Err_NONE;
}

PF_Err sequenceResetup(PF_InData* in_data, PF_OutData* out_data) {
    PF_Handle current = in_data->sequence_data;
    if (!current) return setupFresh(in_data, out_data);
    void* oldAddress = nullptr;
    Block b = readBlock(in_data, current, &oldAddress);
    if (!b.intact) {
        // A damaged saved block: the effect starts afresh, the user is told.
        unlockHostHandle(in_data, current);
        unregisterInstance(oldAddress);
        // Even when the fresh setup succeeds, the function goes on to return an error, so the loss
        // of the saved data is reported.
        PF_Err err = setupFresh(in_data, out_data);
        if (err) return err;
        showHostMessage(
            in_data, out_data,
            "The saved data of effect " + getEffectName() + " is damaged and was not restored.");
        return PF_Err_INTERNAL_STRUCT_DAMAGED;
    }
    void* address = nullptr;
    // The new block carries the restoring state until readStateStream has returned; only then is
    // its state word overwritten with live. A throw in between removes the instance and the new
    // block and leaves the current block in place.
    PF_Handle fresh = makeBlock(in_data, eSequenceRestoring, b.text, &address);
    if (!fresh) {
        unlockHostHandle(in_data, current);
        return PF_Err_OUT_OF_MEMORY;
    }
    try {
        auto_ref<Host> host = newInstance(in_data, out_data);
        registerInstance(address, host);
        host->readStateStream();
    } catch (...) {
        unregisterInstance(address);
        unlockHostHandle(in_data, fresh);
        disposeHostHandle(in_data, fresh);
        unlockHostHandle(in_data, current);
        throw;
    }
    const std::int32_t live = eSequenceLive;
    std::memcpy(address, &live, 4);
    // The comparison keeps the instance just registered from being removed should both addresses
    // be the same.
    if (oldAddress != address) unregisterInstance(oldAddress);
    out_data->sequence_data = fresh;
    unlockHostHandle(in_data, fresh);
    unlockHostHandle(in_data, current);
    return PF_Err_NONE;
}

PF_Err sequenceSetdown(PF_InData* in_data, PF_OutData* out_data) {
    PF_Handle h = in_data->sequence_data;
    if (!h) return PF_Err_NONE;
    void* address = lockHostHandle(in_data, h);
    // Must come before the handle is disposed of: the host may reuse the address for a later
    // block, which would then find this old instance.
    unregisterInstance(address);
    unlockHostHandle(in_data, h);
    disposeHostHandle(in_data, h);
    out_data->sequence_data = nullptr;
    return PF_Err_NONE;
}

// Succeeds only for an intact block with a text that is not empty. A null stream is allowed and
// turns the call into a plain test. The text is already a copy, so the handle can be unlocked
// before writing.
bool readSequenceDataString(PF_InData* in_data, PF_OutData* /*out_data*/, std::iostream* stream) {
    if (!in_data || !in_data->sequence_data) return false;
    Block b = readBlock(in_data, in_data->sequence_data, nullptr);
    unlockHostHandle(in_data, in_data->sequence_data);
    if (!b.intact || b.text.empty()) return false;
    if (stream) *stream << b.text;
    return true;
}

PF_Err reportNoSequenceData(PF_InData* in_data, PF_OutData* out_data, void* extra, PF_Cmd cmd) {
    showHostMessage(in_data, out_data,
                    "No valid sequence data found during event : " + commandName(cmd, extra));
    return PF_Err_INTERNAL_STRUCT_DAMAGED;
}

}  // namespace AfterEffects
}  // namespace Halden
