/*
 * Keeps a stack of call records for each thread, so that code deep inside a host call can reach
 * that call's pointers without having them passed down. pushZeitgeist opens a record,
 * currentZeitgeist reads the top one, and popZeitgeist, on the same thread, releases what the call
 * still holds before removing it. The stacks, the serial counter and a shared default record sit
 * behind one mutex. The handle and message functions take their callbacks from in_data, and the
 * handle functions fall back to Carbon; the image memory's hooks feed them the current record's
 * in_data.
 */
#include "kvAEHaldenFunctions.h"

#include <pthread.h>

#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <vector>

#include "kvAESuite.h"
#include "kvHostMemory.h"

namespace Halden {
namespace AfterEffects {

namespace {

struct Context {
    std::mutex mutex;
    // Keyed by thread. An empty stack is erased by the pop that empties it, so the mere presence
    // of a key means the thread is inside a call.
    std::map<std::uint64_t, std::vector<Zeitgeist>> stacks;
    std::uint64_t lastSerial = 0;  // under the mutex
    // Overwritten by each push on any thread and left alone by a pop. Threads without a stack of
    // their own read it.
    Zeitgeist defaultRecord;
};

Context& context() {
    static Context* c = new Context;  // outlives every static that may call back
    return *c;
}

// The system may reuse an id after its thread has ended. Balanced pushes and pops leave no entry
// behind for the next owner of the id.
std::uint64_t threadKey() {
    return static_cast<std::uint64_t>(pthread_self());
}

// Host-call scopes of the image memory, one per pushed record of the thread.
thread_local std::vector<std::unique_ptr<Memory::HostCallScope>> tScopes;

// A null in_data gives null callbacks, which sends each handle function below to its Carbon
// branch.
const PF_UtilCallbacks* utilsOf(const PF_InData* in_data) {
    return in_data ? in_data->utils : nullptr;
}

// The image memory's handle hooks: the current call's callbacks, else Carbon.
// A block freed on a thread outside any call goes back through Carbon, which
// the host's handles share.
const PF_InData* callInData() {
    // The test comes first because currentZeitgeist never returns null: outside a call it would
    // hand over the default record, filled by some other call.
    return hasNoZeitgeist() ? nullptr : currentZeitgeist()->in_data;
}
void* imageNew(void*, std::size_t n) {
    return newHostHandle(callInData(), n);
}
void* imageLock(void*, void* h) {
    return lockHostHandle(callInData(), static_cast<PF_Handle>(h));
}
void imageUnlock(void*, void* h) {
    unlockHostHandle(callInData(), static_cast<PF_Handle>(h));
}
void imageDispose(void*, void* h) {
    disposeHostHandle(callInData(), static_cast<PF_Handle>(h));
}

void installImageMemory() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Static because its address is handed over and must stay valid after the lambda returns.
        static const Memory::HostHandleCallbacks cb = {nullptr, imageNew, imageLock, imageUnlock,
                                                       imageDispose};
        Memory::setHostHandleCallbacks(&cb);
    });
}

}  // namespace

void pushZeitgeist(PF_InData* in_data, PF_OutData* out_data, PF_LayerDef* output,
                   PF_ParamDef** params, void* extra, PF_Cmd cmd) {
    installImageMemory();
    Context& c = context();
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        Zeitgeist z;
        z.in_data = in_data;
        z.out_data = out_data;
        z.output = output;
        z.params = params;
        z.extra = extra;
        z.cmd = cmd;
        // Serials start at 1 and are not reused, so layer check-outs filed under one cannot be
        // confused with those of a nested or later call.
        z.serial = ++c.lastSerial;
        // Growing the vector may move this thread's earlier records, so a pointer from
        // currentZeitgeist must not be kept across a nested push.
        c.stacks[threadKey()].push_back(z);
        Zeitgeist& d = c.defaultRecord;
        d.in_data = in_data;
        d.out_data = out_data;
        d.output = output;
        d.params = params;
        d.extra = extra;
        d.cmd = cmd;
        d.serial = z.serial;
    }
    tScopes.emplace_back(new Memory::HostCallScope);
}

void popZeitgeist() {
    Context& c = context();
    // A pop without a matching push is reported and otherwise ignored.
    if (hasNoZeitgeist()) {
        std::cerr << "Error: Attempted release of a non-existent element in the Zeitgeist map. "
                  << "Support/AE/src/kvAEHaldenFunctions"
                  << ":" << 77 << std::endl;
        return;
    }
    // Layers, suites and the memory scope are released while the record is still on the stack, so
    // anything that looks up the current call during these steps still finds this one.
    checkInCallLayers(currentZeitgeist());
    releaseCallSuites();
    if (!tScopes.empty()) tScopes.pop_back();
    // Locked only now: the steps above take the same mutex through hasNoZeitgeist and
    // currentZeitgeist, and it is not recursive.
    std::lock_guard<std::mutex> lock(c.mutex);
    auto it = c.stacks.find(threadKey());
    if (it == c.stacks.end()) return;
    it->second.pop_back();
    // hasNoZeitgeist looks only for the key, so an empty stack left here would make the thread
    // seem to be inside a call.
    if (it->second.empty()) c.stacks.erase(it);
}

// The pointer outlives the lock. It stays good because only the owning thread changes its stack,
// and a std::map does not move its entries when other threads add theirs.
Zeitgeist* currentZeitgeist() {
    Context& c = context();
    std::lock_guard<std::mutex> lock(c.mutex);
    auto it = c.stacks.find(threadKey());
    if (it == c.stacks.end() || it->second.empty()) return &c.defaultRecord;
    return &it->second.back();
}

bool hasNoZeitgeist() {
    Context& c = context();
    std::lock_guard<std::mutex> lock(c.mutex);
    return c.stacks.find(threadKey()) == c.stacks.end();
}

std::string eventName(const PF_EventExtra* extra) {
    static const char* const names[] = {"PF_Event_NONE",          "PF_Event_NEW_CONTEXT",
                                        "PF_Event_ACTIVATE",      "PF_Event_DO_CLICK",
                                        "PF_Event_DRAG",          "PF_Event_DRAW",
                                        "PF_Event_DEACTIVATE",    "PF_Event_CLOSE_CONTEXT",
                                        "PF_Event_IDLE",          "PF_Event_KEYDOWN_OBSOLETE",
                                        "PF_Event_ADJUST_CURSOR", "PF_Event_KEYDOWN"};
    if (!extra) return "UNKNOWN Event CMD!";
    const std::int32_t t = extra->e_type;
    // Event numbers start at -1, so the table is shifted by one: 4 reads names[5], PF_Event_DRAW,
    // and 10 reads the last entry.
    if (t < -1 || t > 10) return "UNKNOWN Event CMD!";
    return names[t + 1];
}

std::string commandName(PF_Cmd cmd, void* extra) {
    static const char* const names[] = {"PF_Cmd_ABOUT",
                                        "PF_Cmd_GLOBAL_SETUP",
                                        "PF_Cmd_UNUSED_0",
                                        nullptr,
                                        "PF_Cmd_PARAMS_SETUP",
                                        "PF_Cmd_SEQUENCE_SETUP",
                                        "PF_Cmd_SEQUENCE_RESETUP",
                                        "PF_Cmd_SEQUENCE_FLATTEN",
                                        "PF_Cmd_SEQUENCE_SETDOWN",
                                        "PF_Cmd_DO_DIALOG",
                                        "PF_Cmd_FRAME_SETUP",
                                        "PF_Cmd_RENDER",
                                        "PF_Cmd_FRAME_SETDOWN",
                                        "PF_Cmd_USER_CHANGED_PARAM",
                                        "PF_Cmd_UPDATE_PARAMS_UI",
                                        nullptr,
                                        nullptr,
                                        "PF_Cmd_COMPLETELY_GENERAL",
                                        "PF_Cmd_QUERY_DYNAMIC_FLAGS",
                                        "PF_Cmd_AUDIO_RENDER",
                                        "PF_Cmd_AUDIO_SETUP",
                                        "PF_Cmd_AUDIO_SETDOWN",
                                        "PF_Cmd_ARBITRARY_CALLBACK",
                                        "PF_Cmd_SMART_PRE_RENDER",
                                        "PF_Cmd_SMART_RENDER",
                                        "PF_Cmd_RESERVED1",
                                        "PF_Cmd_RESERVED2"};
    // Only for this command is extra read as an event record; for the others it is ignored.
    if (cmd == PF_Cmd_EVENT)
        return std::string("PF_Cmd_EVENT:") + eventName(static_cast<const PF_EventExtra*>(extra));
    // The range is checked before the table is read. Null slots are numbers without a name here,
    // and building a std::string from a null pointer is undefined.
    if (cmd < 0 || cmd > PF_Cmd_RESERVED2 || !names[cmd]) return "UNKNOWN CMD!";
    return names[cmd];
}

PF_Handle newHostHandle(const PF_InData* in_data, std::uint64_t size) {
    // The host's call and NewHandle are given a signed 32-bit size here. A larger request fails
    // with null instead of wrapping to a small or negative one.
    if (size > static_cast<std::uint64_t>(INT32_MAX)) return nullptr;
    const PF_UtilCallbacks* u = utilsOf(in_data);
    const std::int32_t n = static_cast<std::int32_t>(size);
    return (u && u->host_new_handle) ? u->host_new_handle(n) : NewHandle(n);
}

void* lockHostHandle(const PF_InData* in_data, PF_Handle h) {
    if (!h) return nullptr;
    const PF_UtilCallbacks* u = utilsOf(in_data);
    if (u && u->host_lock_handle) return u->host_lock_handle(h);
    // A Carbon handle points to a movable block, so it is locked before its address is read.
    HLock(h);
    return *h;
}

void unlockHostHandle(const PF_InData* in_data, PF_Handle h) {
    if (!h) return;
    const PF_UtilCallbacks* u = utilsOf(in_data);
    if (u && u->host_unlock_handle)
        u->host_unlock_handle(h);
    else
        HUnlock(h);
}

void disposeHostHandle(const PF_InData* in_data, PF_Handle h) {
    if (!h) return;
    const PF_UtilCallbacks* u = utilsOf(in_data);
    if (u && u->host_dispose_handle)
        u->host_dispose_handle(h);
    else
        DisposeHandle(h);
}

std::uint64_t hostHandleSize(const PF_InData* in_data, PF_Handle h) {
    if (!h) return 0;
    const PF_UtilCallbacks* u = utilsOf(in_data);
    const std::int32_t n =
        (u && u->host_get_handle_size) ? u->host_get_handle_size(h) : GetHandleSize(h);
    // A negative size becomes 0; cast directly, -1 would turn into 18446744073709551615.
    return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

void copyToHostField(const PF_InData* in_data, char* field, std::size_t room,
                     const std::string& text) {
    if (!field || room == 0) return;
    // room counts the terminator, so at most room - 1 characters survive: with room 4, "abcd" is
    // cut to "abc" and "abc" passes whole.
    std::string cut = text.size() < room ? text : text.substr(0, room - 1);
    const PF_UtilCallbacks* u = utilsOf(in_data);
    // The text goes in as an argument, not as the format, so percent signs in it are copied
    // literally.
    if (u && u->ansi.sprintf)
        u->ansi.sprintf(field, "%s", cut.c_str());
    else if (u && u->ansi.strcpy)
        u->ansi.strcpy(field, cut.c_str());
    else
        std::memcpy(field, cut.c_str(), cut.size() + 1);
}

void showHostMessage(const PF_InData* in_data, PF_OutData* out_data, const std::string& text) {
    if (!out_data) return;
    // sizeof gives the room because return_msg is an array inside the record; with a pointer it
    // would give the pointer's size.
    copyToHostField(in_data, out_data->return_msg, sizeof(out_data->return_msg), text);
    out_data->out_flags |= PF_OutFlag_DISPLAY_ERROR_MESSAGE;
}

}  // namespace AfterEffects
}  // namespace Halden
