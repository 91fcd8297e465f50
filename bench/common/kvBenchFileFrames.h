#ifndef KV_BENCH_FILE_FRAMES_H
#define KV_BENCH_FILE_FRAMES_H

// A clip's frames read from image files for the benchmarks that run the clip
// loop: the grey image of each file, read in batches on the fork-join
// workers ahead of the tracker.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <OpenImageIO/imageio.h>

#include "kvClipSession.h"
#include "kvFrameSource.h"
#include "kvMpUtilPthread.h"
#include "kvMultiThreader.h"
#include "kvTexture.h"

namespace Halden::Bench {

// How a colour frame becomes grey: the luma weights, or the plain mean of
// red, green and blue (as the effect takes it).
enum class Grey { eLuma, eMean };

// The grey image of one file into grey (resized), white 1.0; with asEffect
// as the effect is handed a frame: its last row first (positions y up from
// the bottom edge), black outside and (of 8-bit colour, by the mean) in the
// effect's arithmetic; false with the reason.
inline bool readGreyInto(const std::string& path, Grey weights, KvTexture<PixelSingleF>& grey,
                         std::string& why, bool asEffect = false) {
    auto in = OIIO::ImageInput::open(path);
    if (!in) return why = OIIO::geterror(), false;
    const OIIO::ImageSpec& header = in->spec();
    const int w = header.width, h = header.height, n = header.nchannels;
    if (w <= 0 || h <= 0 || n <= 0) return why = "it holds no pixels", false;
    grey.resize(w, h);
    grey.allocate();
    // The effect's frames are black outside, the benchmarks' own clamped.
    const int edge = asEffect ? KvTexAxis::eBlack : KvTexAxis::eClamp;
    grey.setEdgeModes(edge, edge);
    bool read;
    if (n == 1) {
        // One channel goes straight into the texture's rows.
        read = in->read_image(0, 0, 0, 1, OIIO::TypeDesc::FLOAT, &grey.row(0)->value(),
                              sizeof(float), OIIO::stride_t(grey.rowBytes));
    } else if (asEffect && weights == Grey::eMean && n >= 3 &&
               header.format == OIIO::TypeDesc::UINT8) {
        // Bytes to grey in the effect's arithmetic (the mean of the stored
        // values, then over white), to its last bit: a grey one bit off
        // already changes where some tracks end.
        std::vector<unsigned char> pixels(size_t(w) * size_t(h) * size_t(n));
        read = in->read_image(0, 0, 0, n, OIIO::TypeDesc::UINT8, pixels.data());
        for (int y = 0; read && y < h; ++y) {
            const unsigned char* p = &pixels[size_t(y) * size_t(w) * size_t(n)];
            PixelSingleF* out = grey.row(y);
            for (int x = 0; x < w; ++x, p += n)
                out[x].value() = (((float(p[0]) + float(p[1])) + float(p[2])) / 3.0f) / 255.0f;
        }
    } else {
        std::vector<float> pixels(size_t(w) * size_t(h) * size_t(n));
        read = in->read_image(0, 0, 0, n, OIIO::TypeDesc::FLOAT, pixels.data());
        for (int y = 0; read && y < h; ++y) {
            const float* p = &pixels[size_t(y) * size_t(w) * size_t(n)];
            PixelSingleF* out = grey.row(y);
            for (int x = 0; x < w; ++x, p += n)
                out[x].value() = n < 3 ? p[0]
                                 : weights == Grey::eMean
                                     ? (p[0] + p[1] + p[2]) / 3.0f
                                     : (0.2989f * p[0] + 0.5866f * p[1]) + 0.1144f * p[2];
        }
    }
    if (!read) return why = in->geterror(), false;
    in->close();
    if (asEffect)
        for (int y = 0; y < h / 2; ++y)
            std::swap_ranges(grey.row(y), grey.row(y) + w, grey.row(h - 1 - y));
    return true;
}

// The same into a new texture, the reason on the standard error stream after
// the program's name.
inline bool readGrey(const char* program, const std::string& path, Grey weights,
                     std::unique_ptr<KvTexture<PixelSingleF>>& grey, int& width, int& height,
                     bool asEffect = false) {
    grey.reset(new KvTexture<PixelSingleF>());
    std::string why;
    if (!readGreyInto(path, weights, *grey, why, asEffect)) {
        std::fprintf(stderr, "%s: cannot read %s: %s\n", program, path.c_str(), why.c_str());
        return false;
    }
    width = grey->x.size;
    height = grey->y.size;
    return true;
}

// Reads a batch of frames ahead of the tracker, one frame per worker at a
// time, in the run's fork-join workers.
class FrameReader : public Thread::Forker<FrameReader> {
public:
    FrameReader(const char* program, const std::vector<std::string>& paths, Grey weights,
                bool asEffect = false)
        : m_program(program), m_paths(paths), m_weights(weights), m_asEffect(asEffect) {}

    struct Frame {
        std::unique_ptr<KvTexture<PixelSingleF>> grey;
        int width = 0, height = 0;
        bool read = false;
    };

    // Frames first .. first + frames.size() - 1 into frames.
    void read(std::size_t first, std::vector<Frame>& frames) {
        Forker<FrameReader>::run(&FrameReader::share, first, frames);
    }

private:
    void share(const std::size_t& first, std::vector<Frame>& frames) {
        const std::size_t t = std::size_t(std::max(0, threadIndex()));
        const std::size_t T = std::size_t(std::max(1, threadCount()));
        for (std::size_t k = t; k < frames.size(); k += T) {
            Frame& f = frames[k];
            f.read = readGrey(m_program, m_paths[first + k], m_weights, f.grey, f.width, f.height,
                              m_asEffect);
        }
    }

    const char* m_program;
    const std::vector<std::string>& m_paths;
    Grey m_weights;
    bool m_asEffect;
};

// The clip's frames from files, read in batches of the worker count, each
// batch on every worker. A frame is dropped once the next is asked for, or
// kept for a later pass (a backward pass asks for every frame again).
class FileFrames final : public MultiView::FrameSource {
public:
    // Stops the job; the reason is already on the standard error stream.
    struct Stop {};

    FileFrames(const char* program, const std::vector<std::string>& paths, Grey weights, bool keep,
               double& readSeconds, bool asEffect = false)
        : m_program(program),
          m_paths(paths),
          m_reader(program, paths, weights, asEffect),
          m_keep(keep),
          m_readSeconds(readSeconds) {}

    KvRectI window() const override {
        const_cast<FileFrames*>(this)->frame(0);
        return KvRectI(0, 0, width - 1, height - 1);
    }
    KvTexture<PixelSingleF>& luma(int, double f, KvTexture<PixelSingleF>&) override {
        return *frame(std::size_t(f)).grey;
    }

    int width = 0, height = 0;

private:
    FrameReader::Frame& frame(std::size_t i) {
        if (m_keep) {
            if (m_kept.size() < m_paths.size()) m_kept.resize(m_paths.size());
            if (m_kept[i].read || m_kept[i].grey) return m_kept[i];
        }
        if (i < m_first || i >= m_first + m_frames.size()) {
            typedef std::chrono::steady_clock Clock;
            const std::size_t batch = std::size_t(std::max(1, Thread::processorCount()));
            const Clock::time_point t0 = Clock::now();
            m_first = i;
            m_frames.clear();
            m_frames.resize(std::min(batch, m_paths.size() - i));
            m_reader.read(i, m_frames);
            m_readSeconds += std::chrono::duration<double>(Clock::now() - t0).count();
        }
        if (!m_keep && i > m_first) m_frames[i - m_first - 1].grey.reset();
        FrameReader::Frame* f = &m_frames[i - m_first];
        if (!f->read) throw Stop();
        if (m_keep) {
            m_kept[i] = std::move(*f);
            *f = FrameReader::Frame();
            f = &m_kept[i];
        }
        if (i == 0) {
            width = f->width;
            height = f->height;
        } else if (f->width != width || f->height != height) {
            std::fprintf(stderr, "%s: %s is not %d x %d like the first image\n", m_program,
                         m_paths[i].c_str(), width, height);
            throw Stop();
        }
        return *f;
    }

    const char* m_program;
    const std::vector<std::string>& m_paths;
    FrameReader m_reader;
    bool m_keep;
    double& m_readSeconds;
    std::size_t m_first = 0;
    std::vector<FrameReader::Frame> m_frames;
    std::vector<FrameReader::Frame> m_kept;
};

// Tracks the clip of the files given (forward, and back where the options
// say) into scene, with asEffect on the frames as the effect is handed them
// (see readGreyInto); false when a frame could not be read (said on the
// standard error stream).
inline bool trackFiles(const char* program, const std::vector<std::string>& images, Grey weights,
                       const MultiView::TrackingOptions& options, MultiView::Scene& scene,
                       MultiView::ClipSummary& summary, int& width, int& height,
                       bool asEffect = false) {
    FileFrames frames(program, images, weights, options.backwardPass, summary.seconds.read,
                      asEffect);
    MultiView::ClipSession session(scene, frames, options);
    try {
        session.begin(0.0, double(images.size() - 1));
        session.track(summary);
    } catch (const FileFrames::Stop&) {
        return false;
    }
    width = frames.width;
    height = frames.height;
    return true;
}

}  // namespace Halden::Bench

#endif  // KV_BENCH_FILE_FRAMES_H
