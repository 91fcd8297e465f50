/*
 * Keeps a composition in memory as a list of plain layer records that a test can fill and inspect
 * directly. The layer calls log themselves first and then look the layer up by name, so a call on
 * a missing layer still shows in the log; a reader then returns false and a writer does nothing.
 * Values exist twice on a layer, as a static value and as keys by frame, and a reader takes the
 * key at exactly the asked frame or else the static value, without interpolating. The creating
 * calls log after adding the layer, because its final name is known only then.
 */
#pragma once

// A recording After Effects composition for FakeHost: layers found by name on
// their first 30 characters, their kinds ("Camera", "Solid", "NullObject",
// or any other a test adds), parents, the active camera, unique names made
// as After Effects makes them, static values and keys per frame, and the
// state stream. The forms by matrix of setHostSolid and setHostNullObject
// throw FunctionUnimplemented as After Effects does.

#include <array>
#include <cmath>
#include <cstdint>
#include <deque>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "kvException.h"
#include "kvWrapperAESpecific.h"
#include "kvWrapperHost.h"

namespace Halden {
namespace Test {

// The kind of a layer serves counting and naming only. Lookups go by name alone, so getHostSolid
// with a camera's name succeeds and returns that layer's size and colour.
class FakeAESpecific : public Wrapper::AESpecificI {
public:
    typedef std::array<float, 3> Vec3;

    // The fields are independent stores: writing one never updates another. Setting camera does
    // not move position, and setting zoom does not change camera.
    struct Layer {
        std::string name;
        std::string kind;
        std::string parent;
        CameraValue camera;
        Vec3 position{{0.0f, 0.0f, 0.0f}};
        Vec3 rotation{{0.0f, 0.0f, 0.0f}};
        Vec3 scale{{1.0f, 1.0f, 1.0f}};
        float size[2] = {0.0f, 0.0f};
        float colour[4] = {0.0f, 0.0f, 0.0f, 1.0f};
        double zoom = 0.0;
        // No method here writes this or derives it from position, rotation and scale. The matrix
        // readers return what the test stored, or identity.
        GmMatrix44 matrix = GmMatrix44::identity;
        // A camera's whole record for getLayerTransform; else only the matrix.
        bool hasCamera3D = false;
        Camera3D camera3D;
        // The key maps are searched for the exact double, so a key at 12 answers for frame 12 but
        // not for 12.5, which falls back to the static value.
        std::map<double, CameraValue> cameraKeys;
        std::map<double, Vec3> positionKeys;
        std::map<double, Vec3> rotationKeys;
        // Written by keyValues and read by copyValues, so scale keys are reached only through the
        // solid and null object calls that take a frame.
        std::map<double, Vec3> scaleKeys;
        std::map<double, double> zoomKeys;
    };

    // Applied both when a name is stored and when it is searched. A 35-character name is stored as
    // its first 30 characters and is still found by the full name, while two names that differ
    // only after character 30 lead to the same layer.
    static constexpr std::size_t kNameLength = 30;

    explicit FakeAESpecific(Wrapper::HostI* host = nullptr) : host(host) {}
    virtual ~FakeAESpecific() = default;

    // The name is cut but not checked for duplicates. A second layer of the same name is stored
    // and counted, yet find keeps returning the first. The returned reference lets a test fill in
    // the remaining fields.
    Layer& addLayer(const std::string& name, const std::string& kind) {
        layers.push_back(Layer());
        layers.back().name = name.substr(0, kNameLength);
        layers.back().kind = kind;
        return layers.back();
    }
    // By the first 30 characters of the name; the first match.
    Layer* find(const std::string& name) {
        const std::string key = name.substr(0, kNameLength);
        for (Layer& layer : layers)
            if (layer.name.substr(0, kNameLength) == key) return &layer;
        return nullptr;
    }
    int count(const std::string& kind) const {
        int n = 0;
        for (const Layer& layer : layers)
            if (layer.kind == kind) ++n;
        return n;
    }
    // effectName-kind(n), cut to 30 characters; n counts up from the number
    // of layers of that kind plus 1 until no layer of the kind has the name.
    std::string uniqueName(const std::string& kind) const {
        // Starting past the count means that gaps are not filled. With Vantage-Camera(1) and
        // Vantage-Camera(3) the count is 2, so n starts at 3, finds it taken and gives
        // Vantage-Camera(4). The longest name made with the default effect name,
        // Vantage-NullObject(1), has 21 characters, so the number survives the cut.
        for (int n = count(kind) + 1;; ++n) {
            std::string candidate =
                (effectName + "-" + kind + "(" + std::to_string(n) + ")").substr(0, kNameLength);
            bool taken = false;
            for (const Layer& layer : layers)
                if (layer.kind == kind && layer.name == candidate) taken = true;
            if (!taken) return candidate;
        }
    }

    // ---- Re-render and instance state ----
    bool forceRerender() override {
        record("forceRerender");
        ++rerenders;
        return true;
    }
    bool readStateStream() override {
        record("readStateStream");
        // The host pointer may be null. No host, no delegate and an empty stream all give false
        // without calling load; otherwise the result is that of load.
        KvSerializable* delegate = host ? host->getStateDelegate() : nullptr;
        if (!delegate || stateStream.empty()) return false;
        // The stream works on a copy of the bytes, so stateStream stays unchanged and a repeated
        // call loads from the beginning again.
        std::stringstream stream(stateStream);
        return delegate->load(stream);
    }

    // ---- Readers ----
    bool getHostCamera(const std::string& name, CameraValue& camera, double frame) override {
        record("getHostCamera", name);
        Layer* layer = findOrActive(name);
        if (!layer) return false;
        std::map<double, CameraValue>::const_iterator key = layer->cameraKeys.find(frame);
        camera = key != layer->cameraKeys.end() ? key->second : layer->camera;
        return true;
    }
    bool getLayerPosition(const std::string& name, float position[3], double frame) override {
        record("getLayerPosition", name);
        Layer* layer = findOrActive(name);
        if (!layer) return false;
        copy(at(layer->positionKeys, layer->position, frame), position);
        return true;
    }
    bool getLayerRotation(const std::string& name, float rotation[3], double frame) override {
        record("getLayerRotation", name);
        Layer* layer = findOrActive(name);
        if (!layer) return false;
        copy(at(layer->rotationKeys, layer->rotation, frame), rotation);
        return true;
    }
    // Returns what setCameraZoom or setCameraZoomKey stored, which is the focalLength of the
    // camera they were given. The focal length inside the layer's own camera value is not
    // consulted.
    bool getCameraZoom(const std::string& name, double& zoom, double frame) override {
        record("getCameraZoom", name);
        Layer* layer = findOrActive(name);
        if (!layer) return false;
        std::map<double, double>::const_iterator key = layer->zoomKeys.find(frame);
        zoom = key != layer->zoomKeys.end() ? key->second : layer->zoom;
        return true;
    }
    // The name is also an output: an empty one comes back as the active camera's name, a long one
    // as the stored 30 characters. The frame is ignored, since neither the matrix nor the camera
    // record has keys.
    bool getLayerTransform(std::string& name, Camera3D& camera, double) override {
        record("getLayerTransform", name);
        Layer* layer = findOrActive(name);
        if (!layer) return false;
        name = layer->name;
        if (layer->hasCamera3D) camera = layer->camera3D;
        // Done after the record is copied, so the layer's matrix wins over the one inside
        // camera3D. Without hasCamera3D the other fields keep the values the caller passed in.
        camera.matrix = layer->matrix;
        return true;
    }

    // ---- Camera and layer writers ----
    void setHostCamera(const std::string& name, const CameraValue& camera) override {
        record("setHostCamera", name);
        if (Layer* layer = find(name)) layer->camera = camera;
    }
    void setLayerPosition(const std::string& name, const float position[3]) override {
        record("setLayerPosition", name);
        if (Layer* layer = find(name)) layer->position = vec(position);
    }
    void setLayerRotation(const std::string& name, const float rotation[3]) override {
        record("setLayerRotation", name);
        if (Layer* layer = find(name)) layer->rotation = vec(rotation);
    }
    // Takes the focal length alone from the camera; the rest of it is ignored and the layer's
    // camera value stays as it was.
    void setCameraZoom(const std::string& name, const CameraValue& camera) override {
        record("setCameraZoom", name);
        if (Layer* layer = find(name)) layer->zoom = camera.focalLength;
    }
    // Setting a key at a frame that already has one replaces it. The static value is not touched,
    // so frames without a key still read the old one.
    void setHostCameraKey(const std::string& name, const CameraValue& camera,
                          double frame) override {
        record("setHostCameraKey", name, frame);
        if (Layer* layer = find(name)) layer->cameraKeys[frame] = camera;
    }
    void setLayerPositionKey(const std::string& name, const float position[3],
                             double frame) override {
        record("setLayerPositionKey", name, frame);
        if (Layer* layer = find(name)) layer->positionKeys[frame] = vec(position);
    }
    void setLayerRotationKey(const std::string& name, const float rotation[3],
                             double frame) override {
        record("setLayerRotationKey", name, frame);
        if (Layer* layer = find(name)) layer->rotationKeys[frame] = vec(rotation);
    }
    void setCameraZoomKey(const std::string& name, const CameraValue& camera,
                          double frame) override {
        record("setCameraZoomKey", name, frame);
        if (Layer* layer = find(name)) layer->zoomKeys[frame] = camera.focalLength;
    }
    // Frames whose time the fake host can hold: |frame| below keyableLimit.
    bool isKeyableFrame(double frame) override {
        // NaN and infinities are refused, and the limit itself is excluded: with 1e7, frame
        // 9999999 passes and 10000000 does not, likewise below zero. The key setters do not ask
        // this themselves, and the question is not logged.
        return std::isfinite(frame) && std::fabs(frame) < keyableLimit;
    }
    // Public so that a test can lower it and bring ordinary frames out of range.
    double keyableLimit = 1e7;
    // Erasing needs the exact frame that was set. A frame without a key is no error: nothing
    // changes, but the call is logged.
    void deleteHostCameraKey(const std::string& name, double frame) override {
        record("deleteHostCameraKey", name, frame);
        if (Layer* layer = find(name)) layer->cameraKeys.erase(frame);
    }
    void deleteLayerPositionKey(const std::string& name, double frame) override {
        record("deleteLayerPositionKey", name, frame);
        if (Layer* layer = find(name)) layer->positionKeys.erase(frame);
    }
    void deleteLayerRotationKey(const std::string& name, double frame) override {
        record("deleteLayerRotationKey", name, frame);
        if (Layer* layer = find(name)) layer->rotationKeys.erase(frame);
    }
    void deleteCameraZoomKey(const std::string& name, double frame) override {
        record("deleteCameraZoomKey", name, frame);
        if (Layer* layer = find(name)) layer->zoomKeys.erase(frame);
    }
    // Removes the keys only. Readers then return the static value again for all frames.
    void clearHostCameraKeys(const std::string& name) override {
        record("clearHostCameraKeys", name);
        if (Layer* layer = find(name)) layer->cameraKeys.clear();
    }
    void clearLayerPositionKeys(const std::string& name) override {
        record("clearLayerPositionKeys", name);
        if (Layer* layer = find(name)) layer->positionKeys.clear();
    }
    void clearLayerRotationKeys(const std::string& name) override {
        record("clearLayerRotationKeys", name);
        if (Layer* layer = find(name)) layer->rotationKeys.clear();
    }
    void clearCameraZoomKeys(const std::string& name) override {
        record("clearCameraZoomKeys", name);
        if (Layer* layer = find(name)) layer->zoomKeys.clear();
    }
    // Despite its name, the kind argument is the wanted layer name; the layer's kind is always
    // "Camera". An empty one asks for a unique name, while a given one is used as it is, cut to 30
    // characters but not made unique.
    std::string createHostCamera(const CameraValue& camera, const std::string& kind) override {
        Layer& layer = addLayer(kind.empty() ? uniqueName("Camera") : kind, "Camera");
        layer.camera = camera;
        record("createHostCamera", layer.name);
        // The stored name, which may be shorter than the one asked for. Callers should use this
        // one to address the layer.
        return layer.name;
    }

    // ---- Solids ----
    bool getHostSolid(const std::string& name, float size[2], GmMatrix44& transform,
                      float colour[4], double) override {
        record("getHostSolid", name);
        transform = GmMatrix44::identity;
        Layer* layer = find(name);
        if (!layer) return false;
        transform = layer->matrix;
        copySolid(*layer, size, colour);
        return true;
    }
    // This form follows the keys: position, rotation and scale are each looked up at the frame on
    // their own, so a key for one can be combined with the static values of the others. Nothing is
    // written when the layer is missing.
    bool getHostSolid(const std::string& name, float size[2], float position[3], float rotation[3],
                      float scale[3], float colour[4], double frame) override {
        record("getHostSolid", name);
        Layer* layer = find(name);
        if (!layer) return false;
        copyValues(*layer, position, rotation, scale, frame);
        copySolid(*layer, size, colour);
        return true;
    }
    void setHostSolid(const std::string&, const GmMatrix44&, const float[4]) override {
        throwSolidByMatrix();
    }
    // Replaces the static transform and colour; the size stays as it was given at creation.
    void setHostSolid(const std::string& name, const float position[3], const float rotation[3],
                      const float scale[3], const float colour[4]) override {
        record("setHostSolid", name);
        if (Layer* layer = find(name)) {
            writeValues(*layer, position, rotation, scale);
            for (int i = 0; i < 4; ++i) layer->colour[i] = colour[i];
        }
    }
    void setHostSolid(const std::string&, const GmMatrix44&, const float[4], double) override {
        throwSolidByMatrix();
    }
    // Only the transform is keyed. The colour has no keys, so the last one written is read back at
    // every frame.
    void setHostSolid(const std::string& name, const float position[3], const float rotation[3],
                      const float scale[3], const float colour[4], double frame) override {
        record("setHostSolid", name, frame);
        if (Layer* layer = find(name)) {
            keyValues(*layer, position, rotation, scale, frame);
            for (int i = 0; i < 4; ++i) layer->colour[i] = colour[i];
        }
    }
    std::string setHostSolid(const float size[2], const GmMatrix44&, const float colour[4],
                             const std::string& baseName) override {
        // The solid is added and logged before the exception, so it remains in layers with its
        // size and colour, at the default position, rotation and scale.
        createSolid(size, colour, baseName);
        throwSolidByMatrix();
    }
    // With a size in front this form creates a new layer instead of changing one, even if a layer
    // called baseName exists. The values go in as static ones, without keys.
    std::string setHostSolid(const float size[2], const float position[3], const float rotation[3],
                             const float scale[3], const float colour[4],
                             const std::string& baseName) override {
        Layer& layer = createSolid(size, colour, baseName);
        writeValues(layer, position, rotation, scale);
        return layer.name;
    }

    // ---- Null objects ----
    bool getHostNullObject(const std::string& name, GmMatrix44& transform, double) override {
        record("getHostNullObject", name);
        transform = GmMatrix44::identity;
        Layer* layer = find(name);
        if (!layer) return false;
        transform = layer->matrix;
        return true;
    }
    bool getHostNullObject(const std::string& name, float position[3], float rotation[3],
                           float scale[3], double frame) override {
        record("getHostNullObject", name);
        Layer* layer = find(name);
        if (!layer) return false;
        copyValues(*layer, position, rotation, scale, frame);
        return true;
    }
    void setHostNullObject(const std::string&, const GmMatrix44&) override { throwNullByMatrix(); }
    void setHostNullObject(const std::string& name, const float position[3],
                           const float rotation[3], const float scale[3]) override {
        record("setHostNullObject", name);
        if (Layer* layer = find(name)) writeValues(*layer, position, rotation, scale);
    }
    void setHostNullObject(const std::string&, const GmMatrix44&, double) override {
        throwNullByMatrix();
    }
    // Writes the same position and rotation maps as setLayerPositionKey and setLayerRotationKey,
    // so those keys can also be read or deleted through the layer calls.
    void setHostNullObject(const std::string& name, const float position[3],
                           const float rotation[3], const float scale[3], double frame) override {
        record("setHostNullObject", name, frame);
        if (Layer* layer = find(name)) keyValues(*layer, position, rotation, scale, frame);
    }
    std::string setHostNullObject(const GmMatrix44&, const std::string& baseName) override {
        // The null object stays in the composition although the call then throws, and the log
        // holds a createNull entry for it.
        createNull(baseName);
        throwNullByMatrix();
    }
    std::string setHostNullObject(const float position[3], const float rotation[3],
                                  const float scale[3], const std::string& baseName) override {
        Layer& layer = createNull(baseName);
        writeValues(layer, position, rotation, scale);
        return layer.name;
    }

    // ---- Layer transform and parenting ----
    bool getLayerMatrix(const std::string& name, GmMatrix44& matrix, double) override {
        record("getLayerMatrix", name);
        Layer* layer = find(name);
        if (!layer) return false;
        matrix = layer->matrix;
        return true;
    }
    // The parent comes first, in the arguments and in the log line. Both layers must exist,
    // otherwise false is returned and no link changes. The link is the parent's stored name, not a
    // pointer.
    bool setLayerParent(const std::string& parent, const std::string& child) override {
        record("setLayerParent", parent + " " + child);
        Layer* parentLayer = find(parent);
        Layer* childLayer = find(child);
        if (!parentLayer || !childLayer) return false;
        childLayer->parent = parentLayer->name;
        return true;
    }
    // An empty string can mean either a layer without a parent or no such layer.
    std::string getLayerParent(const std::string& name) override {
        record("getLayerParent", name);
        Layer* layer = find(name);
        return layer ? layer->parent : std::string();
    }

    // Not owned, and used only by readStateStream, so it may stay null in tests that load no
    // state.
    Wrapper::HostI* host;  // whose state delegate readStateStream loads
    std::string effectName = "Vantage";
    std::deque<Layer> layers;  // references stay valid as layers are added
    // The camera an empty name stands for; none when empty.
    std::string activeCamera;
    // The bytes of the sequence data.
    std::string stateStream;
    int rerenders = 0;
    // One entry per recorded call, in call order: the operation, then the name if there is one,
    // then the frame for calls that set or delete a key.
    std::vector<std::string> log;

private:
    void record(const std::string& op, const std::string& name = std::string()) {
        log.push_back(name.empty() ? op : op + " " + name);
    }
    // Frames are printed with the stream's default of six significant digits: 12 gives "12" and
    // 12.5 gives "12.5", but 1234567 gives "1.23457e+06". Tests that compare log lines have to
    // expect that form.
    void record(const std::string& op, const std::string& name, double frame) {
        std::ostringstream os;
        os << op << " " << name << " " << frame;
        log.push_back(os.str());
    }
    // A name that is given but not found gives null; it does not fall back to the active camera.
    // An activeCamera that names no layer gives null as well.
    Layer* findOrActive(const std::string& name) {
        if (!name.empty()) return find(name);
        return activeCamera.empty() ? nullptr : find(activeCamera);
    }
    static Vec3 vec(const float v[3]) { return Vec3{{v[0], v[1], v[2]}}; }
    static void copy(const Vec3& from, float to[3]) {
        for (int i = 0; i < 3; ++i) to[i] = from[i];
    }
    // Returns a reference into the map or to the value passed in, not a copy. The callers pass
    // members of a layer and copy the result at once; a temporary as value would leave the
    // reference dangling.
    static const Vec3& at(const std::map<double, Vec3>& keys, const Vec3& value, double frame) {
        std::map<double, Vec3>::const_iterator key = keys.find(frame);
        return key != keys.end() ? key->second : value;
    }
    static void copyValues(const Layer& layer, float position[3], float rotation[3], float scale[3],
                           double frame) {
        copy(at(layer.positionKeys, layer.position, frame), position);
        copy(at(layer.rotationKeys, layer.rotation, frame), rotation);
        copy(at(layer.scaleKeys, layer.scale, frame), scale);
    }
    static void copySolid(const Layer& layer, float size[2], float colour[4]) {
        for (int i = 0; i < 2; ++i) size[i] = layer.size[i];
        for (int i = 0; i < 4; ++i) colour[i] = layer.colour[i];
    }
    static void writeValues(Layer& layer, const float position[3], const float rotation[3],
                            const float scale[3]) {
        layer.position = vec(position);
        layer.rotation = vec(rotation);
        layer.scale = vec(scale);
    }
    // Sets all three keys at the frame together, so a later read at that frame takes nothing from
    // the static transform.
    static void keyValues(Layer& layer, const float position[3], const float rotation[3],
                          const float scale[3], double frame) {
        layer.positionKeys[frame] = vec(position);
        layer.rotationKeys[frame] = vec(rotation);
        layer.scaleKeys[frame] = vec(scale);
    }
    // Shared by both creating forms of setHostSolid, so the matrix form leaves the same layer and
    // log entry before it throws.
    Layer& createSolid(const float size[2], const float colour[4], const std::string& baseName) {
        Layer& layer = addLayer(baseName.empty() ? uniqueName("Solid") : baseName, "Solid");
        for (int i = 0; i < 2; ++i) layer.size[i] = size[i];
        for (int i = 0; i < 4; ++i) layer.colour[i] = colour[i];
        record("createSolid", layer.name);
        return layer;
    }
    Layer& createNull(const std::string& baseName) {
        Layer& layer =
            addLayer(baseName.empty() ? uniqueName("NullObject") : baseName, "NullObject");
        record("createNull", layer.name);
        return layer;
    }
    // The attribute tells the compiler that control does not come back, which is why the
    // string-returning matrix forms can end with this call and no return statement.
    [[noreturn]] static void throwSolidByMatrix() {
        throw Exceptions::FunctionUnimplemented(
            "unknown()", "tests/Core/Wrapper/kvFakeAESpecific", __LINE__,
            "Halden::AfterEffects::Host::setHostSolid() by Matrix, not implemented.");
    }
    [[noreturn]] static void throwNullByMatrix() {
        throw Exceptions::FunctionUnimplemented(
            "unknown()", "tests/Core/Wrapper/kvFakeAESpecific", __LINE__,
            "Halden::AfterEffects::Host::setHostNullObject() by Matrix, not implemented.");
    }
};

}  // namespace Test
}  // namespace Halden
