#pragma once

#include <cmath>
#include <string>

#include "kvCamera.h"
#include "kvGmMatrix.h"

namespace Halden {
namespace Wrapper {

// The After Effects-only host operations on the composition: its camera,
// solid and null-object layers, their values and keys, their parents, the
// instance state stream and forced re-renders. Layers are found afresh by
// name on every call; positions are in the effect's normalised composition
// units, rotations in degrees, frames in the effect's frames. Three-float
// values are passed as arrays of three, colours as four, sizes as two.
// Hosts other than After Effects have none (HostI::getAESpecific is null).
class AESpecificI {
public:
    // ---- Re-render and instance state ----
    virtual bool forceRerender() = 0;
    // Loads the state delegate from the stored sequence data.
    virtual bool readStateStream() = 0;

    // ---- Readers (an empty name means the active camera) ----
    virtual bool getHostCamera(const std::string& name, CameraValue& camera, double frame) = 0;
    virtual bool getLayerPosition(const std::string& name, float position[3], double frame) = 0;
    virtual bool getLayerRotation(const std::string& name, float rotation[3], double frame) = 0;
    virtual bool getCameraZoom(const std::string& name, double& zoom, double frame) = 0;
    // The camera's view; writes back the name of the camera it used.
    virtual bool getLayerTransform(std::string& name, Camera3D& camera, double frame) = 0;

    // ---- Camera and layer writers; "Key" forms key at the frame ----
    virtual void setHostCamera(const std::string& name, const CameraValue& camera) = 0;
    virtual void setLayerPosition(const std::string& name, const float position[3]) = 0;
    virtual void setLayerRotation(const std::string& name, const float rotation[3]) = 0;
    virtual void setCameraZoom(const std::string& name, const CameraValue& camera) = 0;
    virtual void setHostCameraKey(const std::string& name, const CameraValue& camera,
                                  double frame) = 0;
    virtual void setLayerPositionKey(const std::string& name, const float position[3],
                                     double frame) = 0;
    virtual void setLayerRotationKey(const std::string& name, const float rotation[3],
                                     double frame) = 0;
    virtual void setCameraZoomKey(const std::string& name, const CameraValue& camera,
                                  double frame) = 0;
    // Whether a key at this frame has a time the host can hold.
    virtual bool isKeyableFrame(double frame) { return std::isfinite(frame); }
    virtual void deleteHostCameraKey(const std::string& name, double frame) = 0;
    virtual void deleteLayerPositionKey(const std::string& name, double frame) = 0;
    virtual void deleteLayerRotationKey(const std::string& name, double frame) = 0;
    virtual void deleteCameraZoomKey(const std::string& name, double frame) = 0;
    virtual void clearHostCameraKeys(const std::string& name) = 0;
    virtual void clearLayerPositionKeys(const std::string& name) = 0;
    virtual void clearLayerRotationKeys(const std::string& name) = 0;
    virtual void clearCameraZoomKeys(const std::string& name) = 0;
    // A new camera layer named from the kind (unique) or the given base name;
    // answers its name, empty when none was made.
    virtual std::string createHostCamera(const CameraValue& camera, const std::string& kind) = 0;

    // ---- Solids; the forms by matrix are not available on After Effects ----
    virtual bool getHostSolid(const std::string& name, float size[2], GmMatrix44& transform,
                              float colour[4], double frame) = 0;
    virtual bool getHostSolid(const std::string& name, float size[2], float position[3],
                              float rotation[3], float scale[3], float colour[4], double frame) = 0;
    virtual void setHostSolid(const std::string& name, const GmMatrix44& transform,
                              const float colour[4]) = 0;
    virtual void setHostSolid(const std::string& name, const float position[3],
                              const float rotation[3], const float scale[3],
                              const float colour[4]) = 0;
    virtual void setHostSolid(const std::string& name, const GmMatrix44& transform,
                              const float colour[4], double frame) = 0;
    // The keyed form by values; nothing in the base.
    virtual void setHostSolid(const std::string& /*name*/, const float /*position*/[3],
                              const float /*rotation*/[3], const float /*scale*/[3],
                              const float /*colour*/[4], double /*frame*/) {}
    virtual std::string setHostSolid(const float size[2], const GmMatrix44& transform,
                                     const float colour[4], const std::string& baseName) = 0;
    virtual std::string setHostSolid(const float size[2], const float position[3],
                                     const float rotation[3], const float scale[3],
                                     const float colour[4], const std::string& baseName) = 0;

    // ---- Null objects ----
    virtual bool getHostNullObject(const std::string& name, GmMatrix44& transform,
                                   double frame) = 0;
    virtual bool getHostNullObject(const std::string& name, float position[3], float rotation[3],
                                   float scale[3], double frame) = 0;
    virtual void setHostNullObject(const std::string& name, const GmMatrix44& transform) = 0;
    virtual void setHostNullObject(const std::string& name, const float position[3],
                                   const float rotation[3], const float scale[3]) = 0;
    virtual void setHostNullObject(const std::string& name, const GmMatrix44& transform,
                                   double frame) = 0;
    virtual void setHostNullObject(const std::string& name, const float position[3],
                                   const float rotation[3], const float scale[3], double frame) = 0;
    virtual std::string setHostNullObject(const GmMatrix44& transform,
                                          const std::string& baseName) = 0;
    virtual std::string setHostNullObject(const float position[3], const float rotation[3],
                                          const float scale[3], const std::string& baseName) = 0;

    // ---- Layer transform and parenting ----
    // Column-major, ready to multiply an OpenGL modelview matrix.
    virtual bool getLayerMatrix(const std::string& name, GmMatrix44& matrix, double frame) = 0;
    // The parent comes first.
    virtual bool setLayerParent(const std::string& parent, const std::string& child) = 0;
    // Empty when the layer has no parent or is not found.
    virtual std::string getLayerParent(const std::string& name) = 0;

protected:
    ~AESpecificI() {}
};

}  // namespace Wrapper
}  // namespace Halden
