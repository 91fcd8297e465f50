#ifndef KV_RENDER_FEATURE_ARCHIVE_H
#define KV_RENDER_FEATURE_ARCHIVE_H

#include <cstdint>
#include <istream>
#include <ostream>
#include <vector>

#include "kvArchiveError.h"
#include "kvGmVec.h"

namespace Halden {
namespace Vantage {

// One feature marker of the overlay, as the 3D view keeps it.
class Render3DFeatureData {
public:
    Render3DFeatureData() = default;
    Render3DFeatureData(int32_t id, const GmVec2& position, bool spareFlag, bool selected)
        : id(id), position(position), spareFlag(spareFlag), selected(selected) {}
    virtual ~Render3DFeatureData() = default;
    Render3DFeatureData(const Render3DFeatureData&) = default;
    Render3DFeatureData& operator=(const Render3DFeatureData&) = default;

    int32_t id = 0;  // index into the features of the principal view's camera at frame
    GmVec2 position;
    bool spareFlag = false;
    bool selected = false;
};

// The markers of one frame.
class Render3DFeatureContainer {
public:
    double frame = 0.0;
    std::vector<Render3DFeatureData> features;
};

// Writes the container as a boost.serialization text archive; throws
// MultiView::ArchiveError when the stream fails.
void saveRenderFeatureArchive(std::ostream& os, const Render3DFeatureContainer& container);

// Reads such an archive; the container is replaced only when the whole
// archive was read, else it is unchanged and MultiView::ArchiveError is
// thrown with the cause. Ids are taken as read (the 3D view checks them
// against the camera's features).
void loadRenderFeatureArchive(std::istream& is, Render3DFeatureContainer& container);

// One record on its own, in the same archive form; the load replaces the
// record only when the whole archive was read.
void saveRenderFeatureRecordArchive(std::ostream& os, const Render3DFeatureData& record);
void loadRenderFeatureRecordArchive(std::istream& is, Render3DFeatureData& record);

}  // namespace Vantage
}  // namespace Halden

#endif
