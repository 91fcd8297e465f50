/*
 * Gives effect parameters the disk IDs their product table sets and hands them to the host with
 * the ID filled in. addParamWithDiskId asks lookupDiskId, which on first use validates the table
 * and copies it into one map shared by the whole process under a mutex. A bad table or an unknown
 * name ends in an exception, not a return code.
 */
#include "kvAEParamDiskIds.h"

#include <algorithm>
#include <iostream>
#include <map>
#include <mutex>
#include <vector>

#include "kvAEEntry.h"
#include "kvException.h"

namespace Halden {
namespace AfterEffects {

namespace {

[[noreturn]] void fail(const std::string& text) {
    throw Exceptions::AfterEffects::InvalidParamDiskId(
        "unknown()", "Support/AE/src/kvAEParamDiskIds", __LINE__, text);
}

struct DiskIdMap {
    std::mutex mutex;
    bool built = false;
    std::map<std::string, std::int32_t> ids;
};

DiskIdMap& diskIdMap() {
    static DiskIdMap m;
    return m;
}

}  // namespace

// Sorting the copies puts equal values side by side, so comparing neighbours finds the duplicates,
// and the front ID alone settles the range check. With a count of zero the entries pointer is not
// read and may be null.
void validateDiskIds(const DiskIdEntry* entries, std::size_t count) {
    std::vector<std::int32_t> ids;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < count; ++i) {
        ids.push_back(entries[i].id);
        names.push_back(entries[i].name);
    }
    std::sort(ids.begin(), ids.end());
    std::sort(names.begin(), names.end());
    if (!ids.empty() && ids.front() <= 0)
        fail("Invalid disk ID: Explicitly specified disk IDs must be greater than zero.");
    // One entry is added per equal neighbouring pair, so IDs 7, 7, 7 list 7 twice.
    std::vector<std::int32_t> dupIds;
    std::vector<std::string> dupNames;
    for (std::size_t i = 1; i < ids.size(); ++i)
        if (ids[i - 1] == ids[i]) dupIds.push_back(ids[i]);
    for (std::size_t i = 1; i < names.size(); ++i)
        if (names[i - 1] == names[i]) dupNames.push_back(names[i]);
    if (dupIds.empty() && dupNames.empty()) return;
    std::cout << "Error: There are duplicate entries in the AE disk ID map: \n"
              << "Duplicate AE disk IDs:\n";
    for (std::int32_t id : dupIds) std::cout << id << ", ";
    std::cout << "\nDuplicate Halden param entries:\n";
    for (const std::string& n : dupNames) std::cout << n << ", ";
    std::cout.flush();
    fail("Duplicate disk parameter IDs are invalid");
}

std::int32_t lookupDiskId(const std::string& name) {
    DiskIdMap& m = diskIdMap();
    std::lock_guard<std::mutex> lock(m.mutex);
    if (!m.built) {
        const bool product = getEffectName() == "Vantage";
        std::size_t count = 0;
        const DiskIdEntry* entries = productDiskIds(count);
        validateDiskIds(product ? entries : nullptr, product ? count : 0);
        if (product)
            for (std::size_t i = 0; i < count; ++i) m.ids.insert({entries[i].name, entries[i].id});
        // Set last: if validation throws, this stays false and the next lookup checks the table
        // again.
        m.built = true;
    }
    // An empty map means no table applies and yields 0; once there are entries, a missing name
    // throws instead.
    if (m.ids.empty()) return 0;
    auto it = m.ids.find(name);
    if (it == m.ids.end()) fail("There is no AE disk ID for parameter " + name + ".");
    if (it->second == 0) fail("Uniquely specified parameter disk IDs may not have value 0.");
    return it->second;
}

PF_Err addParamWithDiskId(const std::string& name, PF_InData* in_data, std::int32_t index,
                          PF_ParamDef* def) {
    def->uu.id = lookupDiskId(name);
    if (!in_data || !in_data->inter.add_param) return PF_Err_BAD_CALLBACK_PARAM;
    return in_data->inter.add_param(in_data->effect_ref, index, def);
}

}  // namespace AfterEffects
}  // namespace Halden
