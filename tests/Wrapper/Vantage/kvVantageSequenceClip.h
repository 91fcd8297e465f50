#pragma once

// A source clip of the fake host over an image sequence on disk (as
// render_clip writes it), read through OpenImageIO: each frame is decoded
// once into one float RGB buffer, which every host depth (ARGB 8-bit,
// 16-bit, float) is converted from, at the host's render scale (every n-th
// pixel of the full frame).

#include <OpenImageIO/imageio.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kvFakeHost.h"

namespace VantageTest {

class SequenceClip : public Halden::Test::FakeClip {
public:
    // frames[i] is the file of frame first + i.
    SequenceClip(const std::vector<std::string>& frames, double first, Halden::Test::FakeHost& host)
        : FakeClip("source"), paths(frames), firstFrame(first), host(host) {
        if (!paths.empty() && decode(0)) {
            region = GmBox2(0.0f, float(width), 0.0f, float(height));
            setRange(first, first + double(paths.size()) - 1.0);
        }
    }

    bool fetchImage(KvTexIndexer& texture, std::int32_t planes, std::int32_t, const KvRectI*,
                    double frame) override {
        fetches.push_back(Fetch{frame, planes});
        const double index = frame - firstFrame;
        if (!(index >= 0.0) || index >= double(paths.size()) || index != std::floor(index))
            return false;
        const std::vector<float>* rgb = decode(std::size_t(index));
        if (!rgb) return false;
        const float s = host.renderScale.x;
        const int step = s > 0.0f && s < 1.0f ? int(std::lround(1.0 / double(s))) : 1;
        if (auto* t8 = dynamic_cast<KvTextureARGB8*>(&texture))
            return fill(*t8, *rgb, step,
                        [](float v) { return std::uint8_t(std::lround(double(v) * 255.0)); });
        if (auto* t16 = dynamic_cast<KvTextureARGB16*>(&texture))
            return fill(*t16, *rgb, step,
                        [](float v) { return std::uint16_t(std::lround(double(v) * 32768.0)); });
        if (auto* tf = dynamic_cast<KvTextureARGBF*>(&texture))
            return fill(*tf, *rgb, step, [](float v) { return v; });
        return false;
    }

    int width = 0, height = 0;
    int decodes = 0;  // files read so far

private:
    // The frame's buffer, read on first use; null when the file cannot be
    // read as an RGB image of the first frame's size.
    const std::vector<float>* decode(std::size_t index) {
        auto found = buffers.find(index);
        if (found != buffers.end()) return found->second.get();
        std::unique_ptr<std::vector<float>>& slot = buffers[index];
        auto in = OIIO::ImageInput::open(paths[index]);
        if (!in) return nullptr;
        const OIIO::ImageSpec& spec = in->spec();
        if (spec.nchannels < 3 || spec.width <= 0 || spec.height <= 0) return nullptr;
        if (width == 0) {
            width = spec.width;
            height = spec.height;
        }
        if (spec.width != width || spec.height != height) return nullptr;
        std::unique_ptr<std::vector<float>> rgb(
            new std::vector<float>(std::size_t(width) * std::size_t(height) * 3));
        if (!in->read_image(0, 0, 0, 3, OIIO::TypeDesc::FLOAT, rgb->data())) return nullptr;
        ++decodes;
        slot = std::move(rgb);
        return slot.get();
    }

    template <class T, class C>
    bool fill(T& t, const std::vector<float>& rgb, int step, C convert) {
        const int w = width / step, h = height / step;
        t.resize(w, h);
        t.allocate();
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const std::size_t i =
                    (std::size_t(y * step) * std::size_t(width) + std::size_t(x * step)) * 3;
                auto& p = t.texel(x, y);
                p.a() = convert(1.0f);
                p.r() = convert(rgb[i]);
                p.g() = convert(rgb[i + 1]);
                p.b() = convert(rgb[i + 2]);
            }
        return true;
    }

    std::vector<std::string> paths;
    double firstFrame;
    Halden::Test::FakeHost& host;
    std::map<std::size_t, std::unique_ptr<std::vector<float>>> buffers;
};

}  // namespace VantageTest
