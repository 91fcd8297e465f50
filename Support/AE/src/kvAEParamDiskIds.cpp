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

const DiskIdEntry kDiskIds[] = {
    {"maskComponent", 1},
    {"analysisRange", 2},
    {"analysisStart", 3},
    {"analysisStop", 4},
    {"displayType", 5},
    {"lineSelectable", 6},
    {"previewFeatures", 7},
    {"keyframePointsOnly", 8},
    {"renderAnalysis", 9},
    {"trackingGroup", 10},
    {"numberFeatures", 11},
    {"featureThreshold", 12},
    {"featureSeparation", 13},
    {"matchThreshold", 14},
    {"smoothnessThreshold", 15},
    {"consistencyThreshold", 16},
    {"trackValidation", 17},
    {"trackingGroupEND", 18},
    {"solveGroup", 19},
    {"focalLengthType", 20},
    {"filmBackUnits", 21},
    {"knownFocalLength", 22},
    {"filmBackSizeX", 23},
    {"filmBackSizeY", 24},
    {"cameraMotion", 25},
    {"keyframeSeparation", 26},
    {"setRootframe", 27},
    {"rootKeyframe", 28},
    {"accuracyType", 29},
    {"tripletInitialization", 30},
    {"solveGroupEND", 31},
    {"lensGroup", 32},
    {"lensDistortionType", 33},
    {"lensType", 34},
    {"distortion1", 35},
    {"distortion2", 36},
    {"distortionCentreX", 37},
    {"distortionCentreY", 38},
    {"anamorphicSqueeze", 39},
    {"asymmetricDistortionX", 40},
    {"asymmetricDistortionY", 41},
    {"undistort", 42},
    {"redistort", 43},
    {"lensGroupEND", 44},
    {"numTracks", 45},
    {"minTrackLength", 46},
    {"avgTrackLength", 47},
    {"avgTrackDistance", 48},
    {"maxTrackDistance", 49},
    {"keyframe", 50},
    {"overallError", 51},
    {"marginErrorPerFrame", 52},
    {"rmsErrorPerFrame", 53},
    {"maxErrorPerFrame", 54},
    {"maxRMSErrorPerFrame", 55},
    {"scene_translate_x", 56},
    {"scene_translate_y", 57},
    {"scene_translate_z", 58},
    {"scene_rotate_x", 59},
    {"scene_rotate_y", 60},
    {"scene_rotate_z", 61},
    {"scene_scale", 62},
    {"myCamTransX", 63},
    {"myCamTransY", 64},
    {"myCamTransZ", 65},
    {"myCamRotX", 66},
    {"myCamRotY", 67},
    {"myCamRotZ", 68},
    {"myCamFocalLength", 69},
    {"myCamFilmBackX", 70},
    {"myCamFilmBackY", 71},
    {"myCamCPShiftX", 72},
    {"myCamCPShiftY", 73},
    {"myCamWinScaleX", 74},
    {"myCamWinScaleY", 75},
    {"myCamUnits", 76},
    {"serialData", 77},
    {"hostCameraName", 78},
    {"hostCameraParentName", 79},
    {"filmBackSizeXInMM", 80},
    {"filmBackSizeYInMM", 81},
    {"stats", 100},
    {"minTrackLifetimeTh", 101},
    {"maxTrackDistanceTh", 102},
    {"maxSolvePerFrameErrorTh", 103},
    {"maxSolvePerTrackErrorTh", 104},
    {"About", 105},
    {"mask", 106},
    {"trackFeatures", 107},
    {"solveCamera", 108},
    {"createScene", 109},
    {"toggle2D3D", 110},
    {"deleteUnsolved", 111},
    {"deleteRejected", 112},
    {"statsEND", 113},
    {"toggle2D3DSelect", 114},
    {"serialDataVersion", 115},
    {"renderFeatures", 116},
    {"renderFeaturesVersion", 117},
};
constexpr std::size_t kDiskIdCount = sizeof(kDiskIds) / sizeof(kDiskIds[0]);
static_assert(kDiskIdCount == 99, "the product's disk identifiers");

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
        validateDiskIds(product ? kDiskIds : nullptr, product ? kDiskIdCount : 0);
        if (product)
            for (const DiskIdEntry& e : kDiskIds) m.ids.insert({e.name, e.id});
        m.built = true;
    }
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
