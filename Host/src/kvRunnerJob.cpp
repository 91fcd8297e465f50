#include "kvRunnerJob.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <sstream>

#include "kvHeadlessUi.h"
#include "kvHostTransform.h"

namespace Halden::StandIn {

int findControl(Host& host, const EffectInstance& e, const std::string& name) {
    if (name.empty()) return -1;
    // A group may carry the label of the control it holds ("Lens
    // Distortion"): the control wins.
    int index = -1;
    for (const auto& p : host.params())
        if (name == p.def.name) {
            if (p.def.param_type != PF_Param_GROUP_START) return p.index;
            if (index < 0) index = p.index;
        }
    if (index >= 0) return index;
    // A control the plug-in renamed is known by what it shows now.
    for (std::size_t i = 0; i < e.controls.size(); ++i)
        if (e.controls[i].name == name) return int(i);
    const int32_t id = scriptNameDiskId(name);
    if (id)
        for (const auto& p : host.params())
            if (p.diskId == id) return p.index;
    return -1;
}

namespace {

const Stream* streamOf(const Layer& l, int which) {
    return which >= 0 && which < AEGP_LayerStream_COUNT ? l.streams[which].get() : nullptr;
}

double valueAt(const Layer& l, int which, int32_t layerTime, int component = 0) {
    const Stream* s = streamOf(l, which);
    return s ? s->at(layerTime).v[component] : 0.0;
}

}  // namespace

bool cameraPath(const Comp& comp, const std::string& name, CameraPath& path, std::string* error) {
    const Layer* camera = nullptr;
    for (const auto& l : comp.layers)
        if (l->objectType == AEGP_ObjectType_CAMERA && !name.empty() && l->displayName() == name) {
            camera = l.get();
            break;
        }
    if (!camera)
        for (const auto& l : comp.layers)
            if (l->objectType == AEGP_ObjectType_CAMERA) {
                camera = l.get();
                break;
            }
    if (!camera) {
        if (error) *error = "the composition has no camera layer";
        return false;
    }
    path = CameraPath{};
    path.name = camera->displayName();
    path.parent = camera->parent ? camera->parent->displayName() : std::string();
    path.width = comp.item ? comp.item->width : 0;
    path.height = comp.item ? comp.item->height : 0;
    const int streams[] = {AEGP_LayerStream_POSITION, AEGP_LayerStream_ORIENTATION,
                           AEGP_LayerStream_ROTATE_X, AEGP_LayerStream_ROTATE_Y,
                           AEGP_LayerStream_ROTATE_Z, AEGP_LayerStream_ZOOM};
    std::set<int32_t> times;  // layer times
    for (int s : streams)
        if (const Stream* st = streamOf(*camera, s))
            for (const auto& k : st->keys) times.insert(k.time);
    if (times.empty()) times.insert(comp.currentTime - camera->offset);
    const double fd = std::max(comp.frameDuration, 1);
    const int rotations[3] = {AEGP_LayerStream_ROTATE_X, AEGP_LayerStream_ROTATE_Y,
                              AEGP_LayerStream_ROTATE_Z};
    for (int32_t t : times) {
        CameraFrame f;
        f.frame = (double(t) + camera->offset) / fd;
        for (int i = 0; i < 3; ++i) {
            f.position[i] = valueAt(*camera, AEGP_LayerStream_POSITION, t, i);
            f.orientation[i] = valueAt(*camera, AEGP_LayerStream_ORIENTATION, t, i);
            f.rotation[i] = valueAt(*camera, rotations[i], t);
        }
        f.zoom = valueAt(*camera, AEGP_LayerStream_ZOOM, t);
        layerToWorldMatrix(*camera, t + camera->offset, f.world);
        path.frames.push_back(f);
    }
    return true;
}

void printCameraPath(const CameraPath& path, std::ostream& out) {
    out << "camera \"" << path.name << "\"";
    if (!path.parent.empty()) out << ", parent \"" << path.parent << "\"";
    out << ", composition " << path.width << " x " << path.height << ", " << path.frames.size()
        << (path.frames.size() == 1 ? " frame" : " frames") << "\n";
    out << "# frame  position x y z (pixels)  orientation x y z (degrees)  "
           "rotation x y z (degrees)  zoom (pixels)\n";
    // Four decimals; what rounds to zero prints as 0, not -0.
    auto v = [](double x) { return std::fabs(x) < 5e-5 ? 0.0 : x; };
    char line[512];
    for (const auto& f : path.frames) {
        std::snprintf(line, sizeof line,
                      "%g  %.4f %.4f %.4f  %.4f %.4f %.4f  %.4f %.4f %.4f  %.4f\n", f.frame,
                      v(f.position[0]), v(f.position[1]), v(f.position[2]), v(f.orientation[0]),
                      v(f.orientation[1]), v(f.orientation[2]), v(f.rotation[0]), v(f.rotation[1]),
                      v(f.rotation[2]), v(f.zoom));
        out << line;
    }
}

namespace {

// The product's statistics and camera controls, by disk identifier.
constexpr int32_t kNumTracksId = 45;
constexpr int32_t kOverallErrorId = 51;
constexpr int32_t kCameraTranslationXId = 63;
constexpr int32_t kCameraFocalLengthId = 69;
constexpr int32_t kCameraUnitsId = 76;
constexpr int32_t kHostCameraNameId = 78;

const ParamEntry* byDiskId(Host& host, int32_t id) {
    for (const auto& p : host.params())
        if (p.diskId == id) return &p;
    return nullptr;
}

// The label of a popup's choice (1-based).
std::string popupLabel(const ParamEntry& p, double value) {
    std::stringstream ss(p.popupNames);
    std::string label;
    for (int i = 1; std::getline(ss, label, '|'); ++i)
        if (i == int(std::lround(value))) return label;
    return {};
}

}  // namespace

JobSummary summarize(Host& host, EffectInstance& e) {
    JobSummary s;
    const Comp& comp = *e.layer->comp;
    s.frames = comp.workAreaDuration / std::max(comp.frameDuration, 1);
    const ParamEntry* tracks = byDiskId(host, kNumTracksId);
    const ParamEntry* error = byDiskId(host, kOverallErrorId);
    const ParamEntry* solved = byDiskId(host, kCameraTranslationXId);
    const ParamEntry* focal = byDiskId(host, kCameraFocalLengthId);
    s.hasStatistics = tracks && error && solved && focal;
    if (s.hasStatistics) {
        const Stream& t = e.streams[tracks->index];
        double sum = 0;
        for (const auto& k : t.keys) {
            const int n = int(std::lround(k.value.v[0]));
            if (n <= 0) continue;
            s.tracksMin = s.trackedFrames ? std::min(s.tracksMin, n) : n;
            s.tracksMax = std::max(s.tracksMax, n);
            sum += n;
            ++s.trackedFrames;
        }
        if (s.trackedFrames) s.tracksMean = sum / s.trackedFrames;
        s.solvedCameras = int(e.streams[solved->index].keys.size());
        s.solveError = e.streams[error->index].value.v[0];
        const Stream& f = e.streams[focal->index];
        if (f.keys.empty()) {
            s.focalMin = s.focalMax = f.value.v[0];
        } else {
            s.focalMin = s.focalMax = f.keys.front().value.v[0];
            for (const auto& k : f.keys) {
                s.focalMin = std::min(s.focalMin, k.value.v[0]);
                s.focalMax = std::max(s.focalMax, k.value.v[0]);
            }
        }
        if (const ParamEntry* units = byDiskId(host, kCameraUnitsId))
            s.focalUnits = popupLabel(*units, e.streams[units->index].value.v[0]);
    }
    if (const ParamEntry* name = byDiskId(host, kHostCameraNameId)) {
        const Stream& st = e.streams[name->index];
        if (st.kind == ValueKind::Arbitrary && st.value.arb)
            s.camera = host.arbString(&e, st.value.arb);
        bool found = false;
        for (const auto& l : comp.layers)
            if (!found && !s.camera.empty() && l->objectType == AEGP_ObjectType_CAMERA &&
                l->displayName() == s.camera) {
                found = true;
                if (l->streams[AEGP_LayerStream_POSITION])
                    s.cameraKeys = int(l->streams[AEGP_LayerStream_POSITION]->keys.size());
            }
        if (!found) s.camera.clear();
    }
    for (const auto& a : Halden::Platform::HeadlessUi::instance().alerts())
        s.messages.push_back(a.text);
    for (const auto& c : host.calls())
        if (!c.message.empty()) s.messages.push_back(c.message);
    return s;
}

void printSummary(const JobSummary& s, std::ostream& err) {
    char line[256];
    err << "vantage-run: summary\n";
    err << "  frames: " << s.frames << "\n";
    if (s.hasStatistics) {
        if (s.trackedFrames)
            std::snprintf(line, sizeof line,
                          "  tracks: %.1f per frame on average (%d to %d) on %d frames\n",
                          s.tracksMean, s.tracksMin, s.tracksMax, s.trackedFrames);
        else
            std::snprintf(line, sizeof line, "  tracks: none\n");
        err << line;
        err << "  solved cameras: " << s.solvedCameras << "\n";
        if (s.solvedCameras) {
            std::snprintf(line, sizeof line, "  average error: %.4f pixels (RMS)\n", s.solveError);
            err << line;
            if (s.focalMin == s.focalMax)
                std::snprintf(line, sizeof line, "  focal length: %.4f %s\n", s.focalMin,
                              s.focalUnits.c_str());
            else
                std::snprintf(line, sizeof line, "  focal length: %.4f to %.4f %s\n", s.focalMin,
                              s.focalMax, s.focalUnits.c_str());
            err << line;
        }
        if (!s.camera.empty())
            err << "  camera layer: \"" << s.camera << "\" with " << s.cameraKeys
                << " position keys\n";
    }
    if (s.messages.empty()) err << "  messages: none\n";
    // One line per message, its line breaks shown as spaces; a repeat counted.
    for (std::size_t i = 0; i < s.messages.size();) {
        std::size_t n = 1;
        while (i + n < s.messages.size() && s.messages[i + n] == s.messages[i]) ++n;
        std::string text = s.messages[i];
        std::replace(text.begin(), text.end(), '\n', ' ');
        err << "  message: " << text;
        if (n > 1) err << " (" << n << " times)";
        err << "\n";
        i += n;
    }
}

}  // namespace Halden::StandIn
