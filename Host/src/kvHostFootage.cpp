// Pixels of layer worlds: frames of a footage item's image sequence (read with
// OpenImageIO), a solid's colour, or transparent black. Worlds are ARGB, rows
// top-down, in the call's depth (white 255, 32768 or 1.0).
#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

#include "kvHost.h"

namespace Halden::StandIn {

namespace {

// RGBA floats of one frame, or empty when the file cannot be read whole.
std::vector<float> readFrame(const std::string& path, int width, int height) {
    if (!imageFileWhole(path)) return {};
    auto in = OIIO::ImageInput::open(path);
    if (!in) return {};
    const OIIO::ImageSpec& spec = in->spec();
    if (spec.width != width || spec.height != height || spec.nchannels < 1) return {};
    std::vector<float> raw(static_cast<std::size_t>(width) * height * spec.nchannels);
    // A file cut short may still report success: a pending error counts too.
    if (!in->read_image(0, 0, 0, spec.nchannels, OIIO::TypeDesc::FLOAT, raw.data()) ||
        in->has_error()) {
        in->geterror();  // taken, so that no message is left pending
        return {};
    }
    int n = spec.nchannels;
    int alpha = spec.alpha_channel;
    std::vector<float> rgba(static_cast<std::size_t>(width) * height * 4);
    for (std::size_t p = 0; p < static_cast<std::size_t>(width) * height; ++p) {
        const float* s = &raw[p * n];
        float r = s[0], g = n > 2 ? s[1] : s[0], b = n > 2 ? s[2] : s[0];
        float a = alpha >= 0 ? s[alpha] : (n == 4 ? s[3] : 1.0f);
        rgba[p * 4 + 0] = r;
        rgba[p * 4 + 1] = g;
        rgba[p * 4 + 2] = b;
        rgba[p * 4 + 3] = a;
    }
    return rgba;
}

// lround of a non-negative float, without the library call: v + 0.5 is exact
// in double, so its truncation rounds half away from zero as lround does.
inline long roundUp(float v) {
    return static_cast<long>(double(v) + 0.5);
}

void store(World& w, int x, int y, float a, float r, float g, float b) {
    uint8_t* row =
        static_cast<uint8_t*>(w.def.data) + static_cast<std::ptrdiff_t>(y) * w.def.rowbytes;
    float c[4] = {a, r, g, b};
    if (w.format == PF_PixelFormat_ARGB128) {
        std::memcpy(row + x * 16, c, 16);
    } else if (w.format == PF_PixelFormat_ARGB64) {
        uint16_t v[4];
        for (int i = 0; i < 4; ++i)
            v[i] = static_cast<uint16_t>(roundUp(std::clamp(c[i], 0.0f, 1.0f) * PF_MAX_CHAN16));
        std::memcpy(row + x * 8, v, 8);
    } else {
        for (int i = 0; i < 4; ++i)
            row[x * 4 + i] = static_cast<uint8_t>(roundUp(std::clamp(c[i], 0.0f, 1.0f) * 255));
    }
}

}  // namespace

bool imageFileWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    char head[8] = {};
    if (!in.read(head, 8)) return true;  // not a PNG; its reader decides
    if (std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) != 0) return true;
    // Every PNG ends with the same 12-byte IEND chunk.
    static const char iend[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', '\xae', 'B', '`', '\x82'};
    char tail[12] = {};
    in.seekg(-12, std::ios::end);
    return in.read(tail, 12) && std::memcmp(tail, iend, 12) == 0;
}

void Host::fillLayerWorld(World& w, Layer* layer, int32_t layerTime) {
    if (!layer || !layer->source) return;
    const Item& src = *layer->source;
    int width = w.def.width, height = w.def.height;
    if (src.signature == AEGP_FootageSignature_SOLID) {
        const AEGP_ColorVal& c = src.solidColor;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                store(w, x, y, float(c.alpha), float(c.red), float(c.green), float(c.blue));
        return;
    }
    if (src.frames.empty()) return;
    double seconds = double(layerTime) / layer->comp->timeScale;
    int frame = static_cast<int>(std::floor(seconds * src.frameRate + 1e-9));
    frame = std::clamp(frame, 0, static_cast<int>(src.frames.size()) - 1);
    const int sw = src.width > 0 ? src.width : width, sh = src.height > 0 ? src.height : height;
    const std::string& path = src.frames[frame];
    const std::size_t pixelBytes =
        w.format == PF_PixelFormat_ARGB128 ? 16 : w.format == PF_PixelFormat_ARGB64 ? 8 : 4;
    const std::size_t rowBytes = pixelBytes * std::size_t(width);
    auto copyOut = [&](const std::vector<uint8_t>& rows) {
        for (int y = 0; y < height; ++y)
            std::memcpy(static_cast<uint8_t*>(w.def.data) + std::ptrdiff_t(y) * w.def.rowbytes,
                        &rows[std::size_t(y) * rowBytes], rowBytes);
    };
    for (std::size_t i = 0; i < filledFrames_.size(); ++i) {
        const FilledFrame& f = filledFrames_[i];
        if (f.path == path && f.width == width && f.height == height && f.format == w.format) {
            copyOut(f.rows);
            std::rotate(filledFrames_.begin(), filledFrames_.begin() + std::ptrdiff_t(i),
                        filledFrames_.begin() + std::ptrdiff_t(i) + 1);
            return;
        }
    }
    std::vector<float> rgba = readFrame(path, sw, sh);
    if (rgba.empty()) {
        anomalies_.push_back("cannot read footage frame " + src.frames[frame]);
        return;
    }
    // A world at a render scale takes the nearest source pixel.
    for (int y = 0; y < height; ++y) {
        const int yy = std::min(sh - 1, int(int64_t(y) * sh / height));
        for (int x = 0; x < width; ++x) {
            const int xx = std::min(sw - 1, int(int64_t(x) * sw / width));
            const float* p = &rgba[(static_cast<std::size_t>(yy) * sw + xx) * 4];
            store(w, x, y, p[3], p[0], p[1], p[2]);
        }
    }
    // Kept in world form; a few frames cover an analysis's back and forth.
    FilledFrame kept{path, width, height, w.format, std::vector<uint8_t>(rowBytes * height)};
    for (int y = 0; y < height; ++y)
        std::memcpy(&kept.rows[std::size_t(y) * rowBytes],
                    static_cast<const uint8_t*>(w.def.data) + std::ptrdiff_t(y) * w.def.rowbytes,
                    rowBytes);
    filledFrames_.insert(filledFrames_.begin(), std::move(kept));
    const std::size_t keep = 6;
    if (filledFrames_.size() > keep) filledFrames_.resize(keep);
}

}  // namespace Halden::StandIn
