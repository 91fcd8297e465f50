/*
 * Reads what a host run leaves behind (parameters, layers and keyed streams) and turns it into
 * lookups and reports. cameraPath samples a camera layer into a CameraPath, cameraLens adds the
 * lens from the effect's controls, and the two path printers work from that struct alone. The
 * order matters: cameraPath resets the whole struct, so the lens, and a pixelAspect other than the
 * default, have to be filled in after it. summarize and printSummary split gathering and printing
 * in the same way. Two conventions run through all of it: a ParamEntry's index also addresses the
 * effect's streams and controls, and key times are layer times, to which the layer's offset is
 * added for composition time.
 */
#include "kvRunnerJob.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>

#include "kvHeadlessUi.h"
#include "kvHostJson.h"
#include "kvHostTransform.h"

namespace Halden::StandIn {

namespace {

// The lambda takes an unsigned char because std::tolower is undefined for negative values, which a
// plain char holding a non-ASCII byte can be.
std::string lowerCase(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// The one control of the indices, groups yielding to a control (a group and
// its end may carry the label of the control they hold, "Lens Distortion");
// -1 for none, -2 when two controls answer.
int oneControl(Host& host, const std::vector<int>& found, std::vector<int>& controls) {
    // findControl passes the same vector for each way of naming and reads it afterwards for its
    // message, so what an earlier way left must go first.
    controls.clear();
    int group = -1;
    for (int i : found) {
        // The indices found are used as positions in host.params(), so an entry's index has to
        // equal its place in that list.
        const int type = host.params()[i].def.param_type;
        if (type == PF_Param_GROUP_START || type == PF_Param_GROUP_END) {
            // The first group is kept as a fallback. A group start 4, a slider 5 and a group end 6
            // sharing a label give 5; the start and end alone give 4.
            if (group < 0) group = i;
        } else if (std::find(controls.begin(), controls.end(), i) == controls.end()) {
            controls.push_back(i);
        }
    }
    // -2 is kept apart from -1 so that findControl stops at an ambiguity instead of trying a
    // looser way of naming.
    if (controls.size() > 1) return -2;
    return controls.empty() ? group : controls.front();
}

// Spells out counts up to five; from six on the digits are used, which also keeps the index inside
// the array.
std::string countWord(std::size_t n) {
    const char* words[] = {"no", "one", "two", "three", "four", "five"};
    return n < 6 ? words[n] : std::to_string(n);
}

}  // namespace

// Returns the index of the control, or -1 both for no match and for an ambiguous one. The caller
// tells these apart by the ambiguity text, which is cleared on entry and filled for the ambiguous
// case alone.
int findControl(Host& host, const EffectInstance& e, const std::string& name,
                std::string* ambiguity) {
    if (ambiguity) ambiguity->clear();
    if (name.empty()) return -1;
    const auto& params = host.params();
    auto shown = [&](const ParamEntry& p) {
        // The cast makes a negative index a huge number, so one comparison covers both ends. A
        // control without an entry in e.controls gets an empty name, which cannot equal the
        // non-empty name asked for.
        return std::size_t(p.index) < e.controls.size() ? e.controls[p.index].name : std::string();
    };
    // Each way of naming a control in turn: the label, the name the plug-in
    // shows now (a control it renamed), the script name, then any of these
    // without regard to case. The first way that answers decides; two
    // controls answering it is no answer.
    std::vector<int> found, controls;
    int index = -1;
    const std::string wanted = lowerCase(name);
    // Goes on only while nothing has answered. Both a match and -2 end the loop, so an exact label
    // wins over another control's script name, and two equal labels are not settled by a later
    // way.
    for (int way = 0; way < 4 && index == -1; ++way) {
        found.clear();
        for (const auto& p : params) {
            const std::string names[3] = {p.def.name, shown(p), diskIdScriptName(p.diskId)};
            bool answers = way < 3 && names[way] == name;
            // The last way compares all three names at once, so one control's label and another's
            // script name that differ from the request only in case count as two answers.
            for (int k = 0; way == 3 && k < 3; ++k)
                answers = answers || (!names[k].empty() && lowerCase(names[k]) == wanted);
            if (answers) found.push_back(p.index);
        }
        index = oneControl(host, found, controls);
    }
    if (index != -2) return index;
    if (ambiguity) {
        std::string names;
        for (std::size_t i = 0; i < controls.size(); ++i) {
            const std::string script = diskIdScriptName(params[controls[i]].diskId);
            // Joins the names as a sentence would: two give "a and b", three give "a, b and c".
            names += i == 0 ? "" : i + 1 == controls.size() ? " and " : ", ";
            names +=
                script.empty() ? "\"" + std::string(params[controls[i]].def.name) + "\"" : script;
        }
        *ambiguity = "\"" + name + "\" names " + countWord(controls.size()) + " controls, " +
                     names + ": give the script name of the one meant";
    }
    return -1;
}

namespace {

// Null stands both for a stream number out of range and for a stream the layer does not have, so
// callers need a single test.
const Stream* streamOf(const Layer& l, int which) {
    return which >= 0 && which < AEGP_LayerStream_COUNT ? l.streams[which].get() : nullptr;
}

// A missing stream reads as 0, so a layer without, say, an orientation stream counts as unrotated
// there. Times are layer times, not composition times.
double valueAt(const Layer& l, int which, int32_t layerTime, int component = 0) {
    const Stream* s = streamOf(l, which);
    return s ? s->at(layerTime).v[component] : 0.0;
}

// The footage the camera was solved on: the layer carrying an effect, else
// the first with image files.
const Layer* footageLayer(const Comp& comp) {
    // An effect counts only on a layer that also has image files, since layers without frames are
    // skipped before the effects are looked at. The first such layer wins; the result is null when
    // no layer has frames, and it points into the composition.
    const Layer* first = nullptr;
    for (const auto& l : comp.layers) {
        if (!l->source || l->source->frames.empty()) continue;
        if (!l->effects.empty()) return l.get();
        if (!first) first = l.get();
    }
    return first;
}

// The file a footage layer shows at a composition time, as the host reads
// it; empty outside the layer's frames.
std::string footageFile(const Comp& comp, const Layer* footage, int32_t compTime) {
    if (!footage || comp.timeScale == 0) return {};
    const Item& src = *footage->source;
    // The offset takes composition time to layer time, and the time scale takes that to seconds.
    // The footage's own frame rate then picks the frame, so it may differ from the composition's.
    const double seconds = double(compTime - footage->offset) / comp.timeScale;
    // The small addition keeps a product that lands just under a whole number on its frame: time
    // 29 at scale 100 and 100 frames per second gives 28.999999999999996, which floor alone would
    // make frame 28.
    const double frame = std::floor(seconds * src.frameRate + 1e-9);
    // Written as a negated range test so that a NaN is refused too, before the conversion to an
    // index.
    if (!(frame >= 0 && frame < double(src.frames.size()))) return {};
    return src.frames[std::size_t(frame)];
}

}  // namespace

// Samples the camera called name, or the first camera when the name is empty or matches none, so a
// wrong name is no failure; path.name tells which camera was taken. It fails only without a camera
// layer, and then leaves path untouched.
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
    // Starts from a fresh struct, so frames or a lens of an earlier call cannot remain in a path
    // that is used again.
    path = CameraPath{};
    path.name = camera->displayName();
    path.parent = camera->parent ? camera->parent->displayName() : std::string();
    path.width = comp.item ? comp.item->width : 0;
    path.height = comp.item ? comp.item->height : 0;
    path.filmSize = camera->filmSize;
    path.filmUnits = int(camera->filmUnits);
    // The time scale is units per second and the frame duration units per frame: 30000 over 1001
    // gives 29.97.
    path.frameRate = comp.frameDuration > 0 ? double(comp.timeScale) / comp.frameDuration : 0;
    const int streams[] = {AEGP_LayerStream_POSITION, AEGP_LayerStream_ORIENTATION,
                           AEGP_LayerStream_ROTATE_X, AEGP_LayerStream_ROTATE_Y,
                           AEGP_LayerStream_ROTATE_Z, AEGP_LayerStream_ZOOM};
    // The set sorts the key times and merges those the streams share: position keys at 0 and 10
    // with zoom keys at 10 and 20 make three samples, 0, 10 and 20. Each sample then reads all the
    // streams, keyed at that time or not.
    std::set<int32_t> times;  // layer times
    for (int s : streams)
        if (const Stream* st = streamOf(*camera, s))
            for (const auto& k : st->keys) times.insert(k.time);
    // A camera without keys still gives one sample, at the composition's current time turned into
    // layer time. This also means the set is never empty when its first element is read below.
    if (times.empty()) times.insert(comp.currentTime - camera->offset);
    const double fd = std::max(comp.frameDuration, 1);
    const int rotations[3] = {AEGP_LayerStream_ROTATE_X, AEGP_LayerStream_ROTATE_Y,
                              AEGP_LayerStream_ROTATE_Z};
    const Layer* footage = footageLayer(comp);
    // The parent's matrix is taken once, at the first sampled time, and stays the identity without
    // a parent. The camera's own world matrix is evaluated again for each sample.
    path.parentWorld.set_identity();
    if (camera->parent)
        path.parentWorld = layerToWorldMatrix(*camera->parent, *times.begin() + camera->offset);
    for (int32_t t : times) {
        CameraFrame f;
        // Frame numbers count from the composition's start and need not be whole: layer time 50
        // with offset 25 and a frame duration of 50 is frame 1.5.
        f.frame = (double(t) + camera->offset) / fd;
        for (int i = 0; i < 3; ++i) {
            f.position[i] = valueAt(*camera, AEGP_LayerStream_POSITION, t, i);
            f.orientation[i] = valueAt(*camera, AEGP_LayerStream_ORIENTATION, t, i);
            // Each rotation is a stream of its own, read at component 0, while position and
            // orientation are single streams of three components.
            f.rotation[i] = valueAt(*camera, rotations[i], t);
        }
        f.zoom = valueAt(*camera, AEGP_LayerStream_ZOOM, t);
        f.world = layerToWorldMatrix(*camera, t + camera->offset);
        f.image = footageFile(comp, footage, t + camera->offset);
        path.frames.push_back(f);
    }
    return true;
}

namespace {

// What rounds to zero at the printed precision prints as 0, not -0.
double shown(double x) {
    // The threshold is half a unit in the sixth decimal, so -4e-7 becomes 0. A NaN fails the
    // comparison and passes through unchanged.
    return std::fabs(x) < 5e-7 ? 0.0 : x;
}

// The side of the picture the film size measures, in composition pixels.
double filmSide(const CameraPath& path) {
    // The width is multiplied by the pixel aspect so that both sides are in the same unit: 1440 x
    // 1080 at an aspect of 4/3 counts as 1920 x 1080, with a diagonal of about 2203.
    const double w = path.width * path.pixelAspect, h = path.height;
    if (path.filmUnits == AEGP_FilmSizeUnits_VERTICAL) return h;
    if (path.filmUnits == AEGP_FilmSizeUnits_DIAGONAL) return std::hypot(w, h);
    // Units other than vertical and diagonal count as horizontal, as they do in sensorFit; the two
    // must agree, or the JSON would name one side and compute with another.
    return w;
}

}  // namespace

// Writes one row per sample below header lines marked with #. The layer's own values come first
// and the world position last, so for a camera with a parent the two positions can differ.
void printCameraPath(const CameraPath& path, std::ostream& out) {
    out << "camera \"" << path.name << "\"";
    if (!path.parent.empty()) out << ", parent \"" << path.parent << "\"";
    out << ", composition " << path.width << " x " << path.height << ", " << path.frames.size()
        << (path.frames.size() == 1 ? " frame" : " frames") << "\n";
    out << "# The host's axes: x right, y down, z into the picture; the camera looks along its\n"
           "# +z. Positions in composition pixels; angles in degrees. The layer turns by its\n"
           "# X, then Y, then Z rotation about its own axes, then by its orientation in the\n"
           "# same order. Position, orientation and rotations are the layer's keyed values,\n"
           "# in the space of its parent";
    if (!path.parent.empty()) out << " (\"" << path.parent << "\")";
    out << "; the world position has the parents'\n"
           "# transforms applied. Zoom is in composition pixels.\n";
    out << "# frame  position x y z  orientation x y z  rotation x y z  zoom  "
           "world position x y z\n";
    // The same guard against -0 as shown above, but with half a unit of the fourth decimal,
    // because this table prints four decimals.
    auto v = [](double x) { return std::fabs(x) < 5e-5 ? 0.0 : x; };
    char line[640];
    for (const auto& f : path.frames) {
        // Row 3 of the world matrix holds the translation, as the matrices here are for row
        // vectors. The arguments must stay in the order of the column header printed above.
        std::snprintf(line, sizeof line,
                      "%g  %.4f %.4f %.4f  %.4f %.4f %.4f  %.4f %.4f %.4f  %.4f  %.4f %.4f %.4f\n",
                      f.frame, v(f.position[0]), v(f.position[1]), v(f.position[2]),
                      v(f.orientation[0]), v(f.orientation[1]), v(f.orientation[2]),
                      v(f.rotation[0]), v(f.rotation[1]), v(f.rotation[2]), v(f.zoom),
                      v(f.world[3][0]), v(f.world[3][1]), v(f.world[3][2]));
        out << line;
    }
}

namespace {

// The film back as the control set it: the camera layer keeps it in points,
// and back in millimetres it carries the conversion's last-bit error
// (36.000000000000007). The effect sets it from a single-precision value, so
// the shortest decimal of that value is what the user typed.
double asSet(double mm) {
    // The limits keep the conversion to float in range, where a double too large for it would be
    // undefined. Zero falls under the lower limit and comes back as it is.
    if (!std::isfinite(mm) || std::fabs(mm) > 1e30 || std::fabs(mm) < 1e-30) return mm;
    char text[32];
    // The end pointer leaves one byte free because std::to_chars writes no terminator and strtod
    // needs one. 36.000000000000007 becomes the float 36, the text "36" and so exactly 36.
    const auto r = std::to_chars(text, text + sizeof text - 1, float(mm));
    if (r.ec != std::errc()) return mm;
    *r.ptr = '\0';
    return std::strtod(text, nullptr);
}

const char* sensorFit(int filmUnits) {
    if (filmUnits == AEGP_FilmSizeUnits_VERTICAL) return "vertical";
    if (filmUnits == AEGP_FilmSizeUnits_DIAGONAL) return "diagonal";
    return "horizontal";
}

Json triple(const double v[3]) {
    Json a = Json::array();
    for (int i = 0; i < 3; ++i) a.push(shown(v[i]));
    return a;
}

// The 3 x 3 part of a row-vector transform as a matrix for column vectors:
// its columns are the transformed axes.
Json columnAxes(const MultiView::Matrix44& m) {
    Json rows = Json::array();
    for (int r = 0; r < 3; ++r) {
        Json row = Json::array();
        // Swapping the indices transposes the matrix: m[0][1], the y part of the transformed x
        // axis, lands in row 1, column 0. Multiplying the result by the column (1, 0, 0) thus
        // gives the transformed x axis.
        for (int c = 0; c < 3; ++c) row.push(shown(m[c][r]));
        rows.push(std::move(row));
    }
    return rows;
}

Json lensJson(const CameraLens& lens) {
    // An absent lens is a JSON null, not an object of zeros, so a reader can tell it from a lens
    // whose coefficients happen to be zero.
    if (!lens.present) return Json();
    Json j = Json::object();
    j.set("source", lens.source);
    j.set("lensType", lens.anamorphic ? "anamorphic" : "spherical");
    j.set("k1", lens.k1);
    j.set("k2", lens.k2);
    Json centre = Json::array(), asymmetric = Json::array();
    for (int i = 0; i < 2; ++i) {
        centre.push(lens.centre[i]);
        asymmetric.push(lens.asymmetric[i]);
    }
    j.set("centre", centre);
    j.set("squeeze", lens.squeeze);
    j.set("asymmetric", asymmetric);
    return j;
}

}  // namespace

// Writes the whole path as one JSON document. What has no value, such as a missing parent, image
// or lens, is written as null with its key kept.
void printCameraPathJson(const CameraPath& path, std::ostream& out) {
    Json doc = Json::object();
    doc.set("camera", path.name);
    doc.set("parent", path.parent.empty() ? Json() : Json(path.parent));
    doc.set("width", path.width);
    doc.set("height", path.height);
    doc.set("pixelAspect", path.pixelAspect);
    doc.set("frameRate", path.frameRate);
    // These texts tell a reader how to apply the numbers written below. A change to an axis, a
    // matrix order or a focal length formula needs the matching text changed with it.
    Json conventions = Json::object();
    conventions.set("axes", "x right, y down, z into the picture; the camera looks along +z");
    conventions.set("units",
                    "positions and zoom in composition pixels, angles in degrees, "
                    "focal length and film back in millimetres");
    conventions.set("rotationOrder",
                    "X, then Y, then Z about the layer's own axes, then the orientation in the "
                    "same order");
    conventions.set("layerValues",
                    "position, orientation and rotations as keyed, in the "
                    "parent's space");
    conventions.set("world",
                    "position and rotation with the parents' transforms applied; "
                    "rotation maps camera axes to world axes: world = R * camera");
    conventions.set("projection",
                    "a world point X is seen at (x, y, z) = transpose(rotation) * (X - position) "
                    "and shows at u = principalPoint[0] + focalPixels * x / z, "
                    "v = principalPoint[1] + focalPixels * pixelAspect * y / z in composition "
                    "pixels of the undistorted frame");
    conventions.set("parentOffset",
                    "where the parent puts a layer position of (0, 0, 0) in the world: world "
                    "position = parentOffset + parentAxes * layerPosition; Create Scene's null "
                    "sits at the composition's centre with its anchor at (50, 50, 0), so the "
                    "solve's origin is the centre less (50, 50, 0), (910, 490, 0) in a 1920 x "
                    "1080 composition");
    conventions.set("lens",
                    "null without lens distortion; else the division model on captured "
                    "positions relative to the image centre less the centre, one unit half the "
                    "longer side in square pixels: x_u = x / (1 + k1x r^2 + k2x r^4 + ax y^2), "
                    "y_u = y / (1 + k1 r^2 + k2 r^4 + ay x^2), k1x = k1 / squeeze, k2x = k2 / "
                    "squeeze, ax = asymmetric[0] / squeeze, ay = asymmetric[1]");
    doc.set("conventions", conventions);
    // The side the film back measures is the base for the film backs and focal lengths below;
    // where it is not positive they are written as null, which avoids a division by zero.
    const double side = filmSide(path);
    // The film size is in points, 72 to the inch of 25.4 mm, so about 102.047 points are 36 mm.
    // asSet then removes the rounding left by the conversion.
    const double filmBack = asSet(path.filmSize * 25.4 / 72.0);
    doc.set("filmBack", filmBack);
    doc.set("sensorFit", sensorFit(path.filmUnits));
    // The film back measures one side; the other follows the picture's shape.
    auto across = [&](double pixels, int units) {
        if (!(side > 0)) return Json();
        // A horizontal film back of 36 mm on 1920 x 1080 square pixels gives 36 * 1080 / 1920 =
        // 20.25 mm vertically. The measured side takes the film back itself, free of rounding;
        // with diagonal units both sides are scaled.
        return Json(path.filmUnits == units ? filmBack : filmBack * pixels / side);
    };
    doc.set("filmBackHorizontal",
            across(path.width * path.pixelAspect, AEGP_FilmSizeUnits_HORIZONTAL));
    doc.set("filmBackVertical", across(path.height, AEGP_FilmSizeUnits_VERTICAL));
    Json principal = Json::array();
    // The centre is in composition pixels, so the width is halved without the pixel aspect, unlike
    // the film side.
    principal.push(path.width / 2.0);
    principal.push(path.height / 2.0);
    doc.set("principalPoint", principal);
    doc.set("lens", lensJson(path.lens));
    if (path.parent.empty()) {
        doc.set("parentOffset", Json());
        doc.set("parentAxes", Json());
    } else {
        // As in the frames, row 3 is the translation, which is where the parent puts the layer
        // position (0, 0, 0).
        const double offset[3] = {path.parentWorld[3][0], path.parentWorld[3][1],
                                  path.parentWorld[3][2]};
        doc.set("parentOffset", triple(offset));
        doc.set("parentAxes", columnAxes(path.parentWorld));
    }
    Json frames = Json::array();
    for (const auto& f : path.frames) {
        Json j = Json::object();
        j.set("frame", f.frame);
        j.set("image", f.image.empty() ? Json() : Json(f.image));
        const double world[3] = {f.world[3][0], f.world[3][1], f.world[3][2]};
        j.set("position", triple(world));
        // Rows of the matrix are the camera's axes in the world (row vectors):
        // its transpose maps camera to world for column vectors.
        j.set("rotation", columnAxes(f.world));
        j.set("layerPosition", triple(f.position));
        j.set("orientation", triple(f.orientation));
        j.set("rotationXYZ", triple(f.rotation));
        j.set("zoom", shown(f.zoom));
        // Zoom is the focal length in composition pixels along the film's side.
        const double focalPixels = path.pixelAspect > 0 ? f.zoom / path.pixelAspect : f.zoom;
        // This is the horizontal focal length, counted in pixels that are pixelAspect wide. With
        // zoom 2000 and aspect 2 it is 1000 across, and the projection's factor pixelAspect brings
        // it back to 2000 down the picture.
        j.set("focalPixels", shown(focalPixels));
        // Zoom relates to the film side as the focal length does to the film back: zoom 1920 on a
        // side of 1920 with a 36 mm film back is 36 mm. The zoom is used undivided because
        // filmSide has the pixel aspect in it already.
        j.set("focalMillimetres", side > 0 ? shown(f.zoom * filmBack / side) : Json());
        frames.push(std::move(j));
    }
    doc.set("frames", frames);
    out << doc.dump() << "\n";
}

namespace {

const char* typeName(int type) {
    switch (type) {
        case PF_Param_LAYER:
            return "layer";
        case PF_Param_SLIDER:
            return "integer";
        case PF_Param_FLOAT_SLIDER:
            return "number";
        case PF_Param_ANGLE:
            return "angle";
        case PF_Param_CHECKBOX:
            return "checkbox";
        case PF_Param_COLOR:
            return "colour";
        case PF_Param_POINT:
            return "point";
        case PF_Param_POPUP:
            return "choice";
        case PF_Param_NO_DATA:
            return "button";
        case PF_Param_ARBITRARY_DATA:
            return "text";
        case PF_Param_GROUP_START:
            return "group";
        default:
            return "other";
    }
}

// Whole numbers below 1e15 print in full, so 1234567 stays as it is, while 1234567.5 is cut to six
// significant digits as 1.23457e+06. Infinities are taken out first because they would pass as
// equal to their floor.
std::string number(double v) {
    char text[64];
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    if (v == std::floor(v) && std::fabs(v) < 1e15)
        std::snprintf(text, sizeof text, "%.0f", shown(v));
    else
        std::snprintf(text, sizeof text, "%.6g", shown(v));
    return text;
}

}  // namespace

// The labels keep the popup's order, so choice n, counted from 1, is element n - 1. An empty label
// between two bars is kept, which keeps the later ones in place; an empty string gives no choices.
std::vector<std::string> popupChoices(const ParamEntry& p) {
    std::vector<std::string> choices;
    std::stringstream ss(p.popupNames);
    for (std::string label; std::getline(ss, label, '|');) choices.push_back(label);
    return choices;
}

// Gives the valid range in the units a user sees. The result says whether lo and hi may be used;
// for types without a range they are not written at all, so callers should set them beforehand.
bool controlRange(const ParamEntry& p, double& lo, double& hi) {
    switch (p.def.param_type) {
        case PF_Param_SLIDER:
            lo = p.def.u.sd.valid_min, hi = p.def.u.sd.valid_max;
            return lo <= hi;
        case PF_Param_FLOAT_SLIDER:
            lo = p.def.u.fs_d.valid_min, hi = p.def.u.fs_d.valid_max;
            return lo <= hi;
        case PF_Param_ANGLE:
            // Angles are 16.16 fixed point, 65536 to the degree, so a stored 5898240 is 90.
            lo = p.def.u.ad.valid_min / 65536.0, hi = p.def.u.ad.valid_max / 65536.0;
            // Unlike the sliders, an angle with equal limits, such as 0 and 0, counts as having no
            // range.
            return lo < hi;
        case PF_Param_POPUP:
            lo = 1, hi = p.def.u.pd.num_choices;
            return hi >= 1;
        default:
            return false;
    }
}

// Prints one row per parameter other than group ends, in the host's order, with "-" for a column
// that has nothing to show. The value column is the stream's own value; keys are not looked at.
void printControls(Host& host, EffectInstance& e, std::ostream& out) {
    out << "# label | script name | type | range or choices | default | value\n";
    for (const auto& p : host.params()) {
        const int type = p.def.param_type;
        if (type == PF_Param_GROUP_END) continue;
        const Stream& s = e.streams[p.index];
        const PF_ParamDef& d = p.def;
        std::string range, dflt, now;
        double lo = 0, hi = 0;
        const std::vector<std::string> choices = popupChoices(p);
        auto choice = [&](double v) {
            const int i = int(std::lround(v));
            // A value outside the list prints as a plain number: with three choices, 2 gives the
            // second label in quotes and 7 gives 7.
            return i >= 1 && i <= int(choices.size()) ? "\"" + choices[i - 1] + "\"" : number(v);
        };
        switch (type) {
            case PF_Param_POPUP:
                for (std::size_t i = 0; i < choices.size(); ++i)
                    range += (i ? ", \"" : "\"") + choices[i] + "\"";
                dflt = choice(d.u.pd.dephault);
                now = choice(s.value.v[0]);
                break;
            case PF_Param_SLIDER:
            case PF_Param_FLOAT_SLIDER:
            case PF_Param_ANGLE:
                // A range open at both ends is left out, while one open at a single end is
                // printed, as "0 to inf".
                if (controlRange(p, lo, hi) && (std::isfinite(lo) || std::isfinite(hi)))
                    range = number(lo) + " to " + number(hi);
                dflt = number(type == PF_Param_SLIDER         ? d.u.sd.dephault
                              : type == PF_Param_FLOAT_SLIDER ? d.u.fs_d.dephault
                                                              : d.u.ad.dephault / 65536.0);
                now = number(s.value.v[0]);
                break;
            case PF_Param_CHECKBOX:
                range = "true, false";
                dflt = d.u.bd.dephault ? "true" : "false";
                now = s.value.v[0] != 0 ? "true" : "false";
                break;
            case PF_Param_COLOR: {
                range = "r,g,b[,a] from 0 to 1";
                const PF_Pixel& c = d.u.cd.dephault;
                // The default has 8-bit channels, divided by 255 to match the 0 to 1 scale given
                // in the range column.
                dflt = number(c.red / 255.0) + "," + number(c.green / 255.0) + "," +
                       number(c.blue / 255.0) + "," + number(c.alpha / 255.0);
                // The stream keeps alpha in component 0 and red, green and blue in 1 to 3, so the
                // components are reordered to the r,g,b,a form of the default.
                now = number(s.value.v[1]) + "," + number(s.value.v[2]) + "," +
                      number(s.value.v[3]) + "," + number(s.value.v[0]);
                break;
            }
            case PF_Param_POINT:
                range = "x,y";
                // Point defaults are 16.16 fixed point as the angles are, while the stream's
                // values print without scaling.
                dflt =
                    number(d.u.td.x_dephault / 65536.0) + "," + number(d.u.td.y_dephault / 65536.0);
                now = number(s.value.v[0]) + "," + number(s.value.v[1]);
                break;
            case PF_Param_LAYER: {
                range = "a layer's name, or none";
                dflt = "none";
                now = "none";
                // The stream stores a layer id, which is looked up among the layers of the
                // effect's own composition; an id that matches none stays "none".
                for (const auto& l : e.layer->comp->layers)
                    if (l->id == s.value.layerId) now = "\"" + l->displayName() + "\"";
                break;
            }
            case PF_Param_ARBITRARY_DATA:
                range = "text";
                if (s.value.arb) now = "\"" + host.arbString(&e, s.value.arb) + "\"";
                break;
            default:
                break;
        }
        // The label the plug-in shows now comes before the one it was defined with, which serves
        // when the control has no entry or its current name is empty.
        std::string label = std::size_t(p.index) < e.controls.size() ? e.controls[p.index].name
                                                                     : std::string(d.name);
        if (label.empty()) label = d.name;
        std::string script = diskIdScriptName(p.diskId);
        out << "\"" << label << "\" | " << (script.empty() ? "-" : script) << " | "
            << typeName(type) << " | " << (range.empty() ? "-" : range) << " | "
            << (dflt.empty() ? "-" : dflt) << " | " << (now.empty() ? "-" : now) << "\n";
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

// Disk identifiers are searched for instead of being used as indices, since they are separate from
// the place in the list. Null means the effect has no such parameter, and the callers test for it.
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

// A control that is not there reads as 0, just like one set to 0. For a popup counted from 1 that
// matches no choice, so a missing lensType makes the lens spherical.
double controlValue(Host& host, const EffectInstance& e, const char* scriptName) {
    const ParamEntry* p = byDiskId(host, scriptNameDiskId(scriptName));
    return p ? e.streams[p->index].value.v[0] : 0.0;
}

}  // namespace

// Reads the lens from the values the controls hold now, not from keys. Without the distortion type
// control, or with its first choice, the lens stays in its default state, which lensJson writes as
// null if present is false there.
void cameraLens(Host& host, const EffectInstance& e, CameraPath& path) {
    path.lens = CameraLens{};
    const ParamEntry* type = byDiskId(host, scriptNameDiskId("lensDistortionType"));
    // Choice 1 is "No Lens Distortion".
    if (!type || std::lround(e.streams[type->index].value.v[0]) <= 1) return;
    CameraLens& lens = path.lens;
    lens.present = true;
    lens.source = popupLabel(*type, e.streams[type->index].value.v[0]);
    // Choice 2 of Lens Type is "Anamorphic".
    lens.anamorphic = std::lround(controlValue(host, e, "lensType")) == 2;
    lens.k1 = controlValue(host, e, "distortion1");
    lens.k2 = controlValue(host, e, "distortion2");
    lens.centre[0] = controlValue(host, e, "distortionCentreX");
    lens.centre[1] = controlValue(host, e, "distortionCentreY");
    // A spherical lens has no squeeze and no asymmetric terms, whatever
    // those controls hold.
    if (lens.anamorphic) {
        // For a spherical lens these three keep the defaults of CameraLens, which go into the JSON
        // unchanged.
        lens.squeeze = controlValue(host, e, "anamorphicSqueeze");
        lens.asymmetric[0] = controlValue(host, e, "asymmetricDistortionX");
        lens.asymmetric[1] = controlValue(host, e, "asymmetricDistortionY");
    }
}

std::string oneLine(const std::string& message) {
    std::string text;
    for (char c : message) {
        const bool blank = c == '\n' || c == ' ' || c == '\t' || c == '\r';
        // Drops a blank at the start or after another blank, so " a\r\n b " becomes "a b". At most
        // one blank can then be left at the end, and it is removed after the loop.
        if (blank && (text.empty() || text.back() == ' ')) continue;
        text += blank ? ' ' : c;
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// Collects the run's figures from the effect's streams and its composition. Controls that are not
// found leave their part of the summary at its defaults instead of failing.
JobSummary summarize(Host& host, EffectInstance& e) {
    JobSummary s;
    const Comp& comp = *e.layer->comp;
    s.frames = comp.workAreaDuration / std::max(comp.frameDuration, 1);
    const ParamEntry* tracks = byDiskId(host, kNumTracksId);
    const ParamEntry* error = byDiskId(host, kOverallErrorId);
    const ParamEntry* solved = byDiskId(host, kCameraTranslationXId);
    const ParamEntry* focal = byDiskId(host, kCameraFocalLengthId);
    // The statistics are taken all or none, so the four pointers can be used below without further
    // tests.
    s.hasStatistics = tracks && error && solved && focal;
    if (s.hasStatistics) {
        const Stream& t = e.streams[tracks->index];
        double sum = 0;
        // Keys the effect left beyond the clip are no tracked frames of it.
        const int32_t first = comp.workAreaStart, end = first + comp.workAreaDuration;
        for (const auto& k : t.keys) {
            // Key times become composition times before the comparison. The end is exclusive: with
            // a work area from 0 to 300, a key at 300 is left out.
            if (k.time + e.layer->offset < first || k.time + e.layer->offset >= end) continue;
            const int n = int(std::lround(k.value.v[0]));
            // Frames without tracks are skipped, so they lower neither the minimum nor the mean:
            // counts of 0, 40 and 60 give 40 to 60, mean 50, on two frames.
            if (n <= 0) continue;
            // The first counted frame sets the minimum outright, as the initial value would
            // otherwise take part. This needs trackedFrames to be raised after this line.
            s.tracksMin = s.trackedFrames ? std::min(s.tracksMin, n) : n;
            s.tracksMax = std::max(s.tracksMax, n);
            sum += n;
            ++s.trackedFrames;
        }
        if (s.trackedFrames) s.tracksMean = sum / s.trackedFrames;
        // The keys of the camera's x translation are counted as solved cameras, with no limit to
        // the work area, unlike the track counts.
        s.solvedCameras = int(e.streams[solved->index].keys.size());
        s.solveError = e.streams[error->index].value.v[0];
        const Stream& f = e.streams[focal->index];
        // Without keys the stream's own value is both minimum and maximum; front() on an empty
        // list would be undefined.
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
        // The name is read only from a stream of the arbitrary kind that holds data; otherwise it
        // stays empty and no layer can match below.
        if (st.kind == ValueKind::Arbitrary && st.value.arb)
            s.camera = host.arbString(&e, st.value.arb);
        bool found = false;
        for (const auto& l : comp.layers)
            if (!found && !s.camera.empty() && l->objectType == AEGP_ObjectType_CAMERA &&
                l->displayName() == s.camera) {
                found = true;
                // The layer may lack a position stream, in which case the camera still counts as
                // found and the number of keys stays at its default.
                if (l->streams[AEGP_LayerStream_POSITION])
                    s.cameraKeys = int(l->streams[AEGP_LayerStream_POSITION]->keys.size());
            }
        // A name with no camera layer behind it is cleared, which makes printSummary leave out the
        // camera line.
        if (!found) s.camera.clear();
    }
    for (const auto& a : Halden::Platform::HeadlessUi::instance().alerts())
        s.messages.push_back(a.text);
    // The host's call messages follow the alerts, so the list is grouped by source and not in
    // order of time.
    for (const auto& c : host.calls())
        if (!c.message.empty()) s.messages.push_back(c.message);
    return s;
}

// Prints what summarize gathered, leaving out the statistics as a whole when the effect lacks
// their controls. Error and focal length appear only if at least one camera was solved.
void printSummary(const JobSummary& s, std::ostream& err) {
    char line[256];
    err << "vantage-run: summary\n";
    err << "  frames: " << s.frames << "\n";
    if (s.hasStatistics) {
        if (s.trackedFrames)
            std::snprintf(line, sizeof line,
                          "  tracks: %.1f per frame on average (%d to %d) on %d %s\n", s.tracksMean,
                          s.tracksMin, s.tracksMax, s.trackedFrames,
                          s.trackedFrames == 1 ? "frame" : "frames");
        else
            std::snprintf(line, sizeof line, "  tracks: none\n");
        err << line;
        err << "  solved cameras: " << s.solvedCameras << "\n";
        if (s.solvedCameras) {
            std::snprintf(line, sizeof line, "  average error: %.4f pixels (RMS)\n", s.solveError);
            err << line;
            // A constant focal length is one figure, also where its keys
            // differ in digits the line does not show.
            char lo[32], hi[32];
            std::snprintf(lo, sizeof lo, "%.4f", s.focalMin);
            std::snprintf(hi, sizeof hi, "%.4f", s.focalMax);
            // The comparison is between the printed texts, so 35.00001 and 35.00002 both read
            // 35.0000 and give one figure, not a range.
            if (std::string(lo) == hi)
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
    // One line per message, its line breaks shown as single spaces (the
    // reflowed text ends its lines with a blank); a repeat counted.
    for (std::size_t i = 0; i < s.messages.size();) {
        // Counts only repeats that follow one another: a, a, b, a prints a (2 times), then b, then
        // a again. The comparison uses the raw texts, so messages that differ just in their blanks
        // stay separate.
        std::size_t n = 1;
        while (i + n < s.messages.size() && s.messages[i + n] == s.messages[i]) ++n;
        err << "  message: " << oneLine(s.messages[i]);
        if (n > 1) err << " (" << n << " times)";
        err << "\n";
        // Steps over the whole run of equal messages. n is at least 1, so the loop always moves
        // on.
        i += n;
    }
    if (!s.failed.empty()) err << "  failed: " << s.failed << "\n";
}

}  // namespace Halden::StandIn
