#ifndef KV_CLIP_WRITER_H
#define KV_CLIP_WRITER_H

#include <string>
#include <vector>

#include "kvClipRenderer.h"

// Writes a rendered clip as an image sequence through OpenImageIO, with the
// true cameras as JSON beside the frames:
//
//   <folder>/frame.0000.png ...   RGB frames (PNG 8 or 16 bit, or EXR float)
//   <folder>/matte/matte.0000.png ... 8-bit grey, white where the moving box
//                                 is (only when the settings ask for a matte;
//                                 a folder of its own, so that <folder> holds
//                                 the frames alone)
//   <folder>/cameras.json         settings, convention and one record per frame
//
// cameras.json is written last and in one step (to a temporary name, then
// renamed), so a folder that has it holds a complete clip. Files named like
// frames or mattes of another clip (frame.<digits>.png or .exr,
// matte/matte.<digits>.png) that this clip does not write are removed, so that
// the folder reads back as this clip's sequence; other files are left alone. Each camera record
// holds "frame", "image", "focalLengthPixels", "focalLengthMm",
// "principalPoint" [u, v], "rotation" (9 numbers, row by row, world to
// camera), "centre" [x, y, z], "projection" (12 numbers, row by row) and
// "exposure", the factor the frame's values were multiplied by (1 unless the
// settings' flicker is on); the lens record holds the lens model's terms. The convention is the one
// kvClipRenderer.h describes. A hand-held clip's shake is in each record's
// rotation, centre and projection; "motionBlur", "noise" and "shake"
// ("degrees", "cm") hold the settings.

namespace Halden {
namespace ClipRender {

enum class ImageFormat { ePng8, ePng16, eExrFloat };

const char* imageFormatName(ImageFormat format);
bool imageFormatFromName(const std::string& name, ImageFormat& format);

struct ClipFiles {
    std::string folder;
    std::vector<std::string> frames;  // full paths, frame order
    std::vector<std::string> mattes;  // empty without a matte
    std::string cameras;              // the JSON file
};

// Renders every frame and writes the clip into folder (made when missing).
// Frames are rendered and written on all processors; the bytes depend only
// on the settings and the format. Throws std::runtime_error naming the file
// that could not be written.
ClipFiles writeClip(const ClipRenderer& renderer, const std::string& folder, ImageFormat format);

// The JSON document of the true cameras (what cameras.json holds).
std::string camerasJson(const ClipRenderer& renderer, ImageFormat format);

}  // namespace ClipRender
}  // namespace Halden

#endif
