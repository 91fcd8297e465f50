// Pixels of layer worlds: frames of a footage item's image sequence (read with
// OpenImageIO), a solid's colour, or transparent black. Worlds are ARGB, rows
// top-down, in the call's depth (white 255, 32768 or 1.0).
#include <OpenImageIO/imageio.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <thread>

#include "kvHost.h"

namespace Halden::StandIn {

namespace {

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

// The bytes of a world's pixel in the format.
std::size_t pixelBytesOf(PF_PixelFormat format) {
    return format == PF_PixelFormat_ARGB128 ? 16 : format == PF_PixelFormat_ARGB64 ? 8 : 4;
}

// Reads source rows y0 .. y1 - 1 into a band: as bytes (byteBand) or floats
// (band), in the file's own type where its channels share one (nativeBand
// holds those of another type on their way to float). Bands are read in the
// file's own type and float rows converted here: through read_scanlines
// OpenImageIO allocates a 64 MB buffer on every call (a file whose channels
// differ in type still goes that way). False when the rows
// cannot be read, a pending error included: a file cut short may still
// report success.
bool readBand(OIIO::ImageInput& in, bool bytes, int y0, int y1, std::vector<float>& band,
              std::vector<uint8_t>& byteBand, std::vector<unsigned char>& nativeBand) {
    const OIIO::ImageSpec& header = in.spec();
    const int n = header.nchannels, sw = header.width;
    const bool native = header.channelformats.empty();
    const bool convert = native && !bytes && header.format != OIIO::TypeDesc::FLOAT;
    bool read;
    if (!native)
        read =
            bytes ? in.read_scanlines(0, 0, y0, y1, 0, 0, n, OIIO::TypeDesc::UINT8, byteBand.data())
                  : in.read_scanlines(0, 0, y0, y1, 0, 0, n, OIIO::TypeDesc::FLOAT, band.data());
    else if (bytes)
        read = in.read_native_scanlines(0, 0, y0, y1, 0, byteBand.data());
    else if (convert)
        read = in.read_native_scanlines(0, 0, y0, y1, 0, nativeBand.data()) &&
               OIIO::convert_pixel_values(header.format, nativeBand.data(), OIIO::TypeDesc::FLOAT,
                                          band.data(), (y1 - y0) * sw * n);
    else
        read = in.read_native_scanlines(0, 0, y0, y1, 0, band.data());
    if (!read || in.has_error()) {
        in.geterror();  // taken, so that no message is left pending
        return false;
    }
    return true;
}

// One world row of an 8-bit file's source row src (n channels), each pixel
// from its nearest source column: RGB when packed, else ARGB from the file's
// alpha. from names the source channels of R, G, B and A.
void copyByteRow(uint8_t* row, const uint8_t* src, const std::vector<int>& column, int n,
                 const int from[4], bool packed) {
    const int width = int(column.size());
    if (packed) {
        for (int x = 0; x < width; ++x) {
            const uint8_t* q = &src[std::size_t(column[std::size_t(x)]) * n];
            row[x * 3] = q[from[0]];
            row[x * 3 + 1] = q[from[1]];
            row[x * 3 + 2] = q[from[2]];
        }
        return;
    }
    for (int x = 0; x < width; ++x) {
        const uint8_t* q = &src[std::size_t(column[std::size_t(x)]) * n];
        row[x * 4] = q[from[3]];
        row[x * 4 + 1] = q[from[0]];
        row[x * 4 + 2] = q[from[1]];
        row[x * 4 + 3] = q[from[2]];
    }
}

// Decodes a frame straight into world rows of the frame's size (the nearest
// source pixel at a render scale), a band of source rows at a time, so that
// no whole float copy of the frame is held. Every band is read, so that a
// damaged tail is found: false when the file cannot be read whole.
bool readFrameInto(Host::FilledFrame& frame, int sw, int sh) {
    const std::string& path = frame.path;
    const PF_PixelFormat format = frame.format;
    const int width = frame.width, height = frame.height;
    if (!imageFileWhole(path)) return false;
    // The colour as the file holds it: OpenImageIO would multiply a PNG's
    // colour by its alpha, blacking out what lies under a transparent pixel,
    // while the effect tracks the source's colour everywhere and reads its
    // alpha only as a matte ("Src Alpha").
    OIIO::ImageSpec config;
    config.attribute("oiio:UnassociatedAlpha", 1);
    auto in = OIIO::ImageInput::open(path, &config);
    if (!in) return false;
    const OIIO::ImageSpec& header = in->spec();
    if (header.width != sw || header.height != sh || header.nchannels < 1) return false;
    const int n = header.nchannels;
    // The source channels of R, G, B and A; -1: opaque.
    const int alpha = header.alpha_channel;
    const int from[4] = {0, n > 2 ? 1 : 0, n > 2 ? 2 : 0, alpha >= 0 ? alpha : (n == 4 ? 3 : -1)};
    // An 8-bit file into an 8-bit world is copied as bytes: through float and
    // back each byte comes out as it went in, at several times the cost.
    const bool bytes = header.format == OIIO::TypeDesc::UINT8 && format == PF_PixelFormat_ARGB32;
    // Without alpha such a frame is kept as RGB; its alpha is all 255.
    frame.packed = bytes && from[3] < 0;
    const std::size_t pixelBytes = frame.packed ? 3 : pixelBytesOf(format);
    const std::size_t rowBytes = pixelBytes * std::size_t(std::max(width, 0));
    // Spare rows of another size are let go rather than held oversized.
    const std::size_t frameBytes = rowBytes * std::size_t(std::max(height, 0));
    if (frame.rows.size() != frameBytes) frame.rows = std::vector<uint8_t>(frameBytes);
    uint8_t* rows = frame.rows.data();
    constexpr int kBand = 32;
    std::vector<float> band(bytes ? 0 : std::size_t(kBand) * sw * n);
    std::vector<uint8_t> byteBand(bytes ? std::size_t(kBand) * sw * n : 0);
    const bool convert =
        header.channelformats.empty() && !bytes && header.format != OIIO::TypeDesc::FLOAT;
    std::vector<unsigned char> nativeBand(convert ? header.scanline_bytes(true) * kBand : 0);
    // The nearest source column of each world column, worked out once: a
    // 64-bit division per pixel costs a good share of a frame's decoding.
    std::vector<int> column(std::size_t(std::max(width, 0)));
    for (int x = 0; x < width; ++x)
        column[std::size_t(x)] = std::min(sw - 1, int(int64_t(x) * sw / width));
    World out;
    out.format = format;
    out.def.width = width;
    out.def.height = height;
    out.def.rowbytes = static_cast<int32_t>(rowBytes);
    out.def.data = rows;
    int y = 0;
    for (int y0 = 0; y0 < sh; y0 += kBand) {
        const int y1 = std::min(sh, y0 + kBand);
        if (!readBand(*in, bytes, y0, y1, band, byteBand, nativeBand)) return false;
        for (; y < height; ++y) {
            const int yy = std::min(sh - 1, int(int64_t(y) * sh / height));
            if (yy >= y1) break;
            if (bytes) {
                copyByteRow(rows + std::size_t(y) * rowBytes,
                            &byteBand[std::size_t(yy - y0) * sw * n], column, n, from,
                            frame.packed);
                continue;
            }
            const float* src = &band[std::size_t(yy - y0) * sw * n];
            for (int x = 0; x < width; ++x) {
                const float* q = &src[std::size_t(column[std::size_t(x)]) * n];
                const float a = from[3] >= 0 ? q[from[3]] : 1.0f;
                store(out, x, y, a, q[from[0]], q[from[1]], q[from[2]]);
            }
        }
    }
    return y == height;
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

namespace {

// Every row decoded, in the file's own type and a band of rows at a time (a
// whole float copy per thread would hold gigabytes at 4K).
bool decodesWhole(const std::string& path, std::string& why) {
    auto in = OIIO::ImageInput::open(path);
    if (!in) {
        why = OIIO::geterror();
        return false;
    }
    const OIIO::ImageSpec& header = in->spec();
    constexpr int kBand = 32;
    // Native bands, as the reader takes them: read_scanlines would allocate
    // a 64 MB buffer on every call.
    const bool native = header.channelformats.empty() && header.tile_width == 0;
    std::vector<unsigned char> band(header.scanline_bytes(native) * kBand);
    bool ok = true;
    for (int y = 0; ok && y < header.height; y += kBand) {
        const int y1 = std::min(header.height, y + kBand);
        ok = (native ? in->read_native_scanlines(0, 0, y, y1, 0, band.data())
                     : in->read_scanlines(0, 0, y, y1, 0, 0, header.nchannels, header.format,
                                          band.data())) &&
             !in->has_error();
    }
    if (!ok) why = in->geterror();
    return ok;
}

}  // namespace

bool imageFileSound(const std::string& path, std::string& why) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    // What the chunks may still claim: a damaged length must not have a
    // buffer of gigabytes made for it.
    const std::streamoff size = in ? std::streamoff(in.tellg()) : std::streamoff(0);
    in.seekg(0);
    unsigned char head[8] = {};
    if (!in.read(reinterpret_cast<char*>(head), 8) ||
        std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) != 0)
        return decodesWhole(path, why);
    // Chunk by chunk: length, type, data, and the CRC of type and data.
    std::vector<unsigned char> chunk;
    for (;;) {
        unsigned char lengthBytes[4];
        if (!in.read(reinterpret_cast<char*>(lengthBytes), 4))
            return why = "the file ends before its IEND chunk", false;
        const uint32_t length = uint32_t(lengthBytes[0]) << 24 | uint32_t(lengthBytes[1]) << 16 |
                                uint32_t(lengthBytes[2]) << 8 | uint32_t(lengthBytes[3]);
        if (length > 0x7fffffffu) return why = "a chunk's length is out of range", false;
        if (std::streamoff(length) + 8 > size - std::streamoff(in.tellg()))
            return why = "the file ends before its IEND chunk", false;
        chunk.resize(std::size_t(length) + 8);
        if (!in.read(reinterpret_cast<char*>(chunk.data()), std::streamsize(chunk.size())))
            return why = "the file ends before its IEND chunk", false;
        const unsigned char* crcBytes = chunk.data() + 4 + length;
        const uint32_t stored = uint32_t(crcBytes[0]) << 24 | uint32_t(crcBytes[1]) << 16 |
                                uint32_t(crcBytes[2]) << 8 | uint32_t(crcBytes[3]);
        const uLong crc = crc32(crc32(0L, Z_NULL, 0), chunk.data(), uInt(length + 4));
        if (uint32_t(crc) != stored) {
            const std::string type(reinterpret_cast<const char*>(chunk.data()), 4);
            return why = "the CRC of a " + type + " chunk does not match its data", false;
        }
        if (std::memcmp(chunk.data(), "IEND", 4) == 0) return true;
    }
}

namespace {

// Runs part(0) to part(n - 1) side by side, part(0) on the calling thread.
// These threads, and the prefetch's, stand for the host application's own:
// a host decodes footage on threads of its own, beside the plug-in's work,
// not through the plug-in's fork-join runner, which serves the plug-in one
// run at a time (a host share in it would turn the plug-in's runs serial
// while it lasted); and Host may not include Core/Thread.
template <class Part>
void sideBySide(int n, Part part) {
    std::vector<std::thread> threads;
    for (int k = 1; k < n; ++k) threads.emplace_back(part, k);
    if (n > 0) part(0);
    for (auto& t : threads) t.join();
}

// Decodes the frames side by side into their rows; a frame that cannot be
// read is left without rows. Touches no host state, so that a prefetch can run
// it on its own thread.
void decodeFrames(std::vector<Host::FilledFrame>& frames, int sw, int sh) {
    sideBySide(int(frames.size()), [&](int k) {
        Host::FilledFrame& out = frames[std::size_t(k)];
        if (!readFrameInto(out, sw, sh)) out.rows = std::vector<uint8_t>();
    });
}

// The least share of a frame's bytes worth a thread of its own.
const std::size_t kLeastBandBytes = std::size_t(1) << 20;
const std::size_t kMostBands = 4;

// RGB pixels into opaque ARGB ones, four at a time through 32-bit words
// where the byte order allows: byte by byte, the copy of a 1920 x 1080 frame
// took about 2 ms of every checkout.
void expandRgb(uint8_t* to, const uint8_t* from, int width) {
    int x = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    for (; x + 4 <= width; x += 4) {
        uint32_t w[3];
        std::memcpy(w, from + x * 3, 12);
        const uint32_t out[4] = {w[0] << 8 | 0xffu, (w[0] >> 24) << 8 | w[1] << 16 | 0xffu,
                                 (w[1] >> 16) << 8 | w[2] << 24 | 0xffu,
                                 (w[2] & 0xffffff00u) | 0xffu};
        std::memcpy(to + x * 4, out, 16);
    }
#endif
    for (; x < width; ++x) {
        to[x * 4] = 255;
        to[x * 4 + 1] = from[x * 3];
        to[x * 4 + 2] = from[x * 3 + 1];
        to[x * 4 + 3] = from[x * 3 + 2];
    }
}

// Runs fn over bands of the rows side by side: a checkout copies the whole
// frame on the plug-in's thread, which waits for it. At 1920 x 1080 one
// thread's copy took about 1 ms of every checkout, four bands 0.4 ms; the
// copy is bound by memory, and more bands were no faster.
template <class Fn>
void forRowBands(int height, std::size_t bytes, Fn fn) {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const int bands = int(std::min<std::size_t>(
        {cores, kMostBands, bytes / kLeastBandBytes + 1, std::size_t(std::max(height, 1))}));
    if (bands <= 1) return fn(0, height);
    sideBySide(bands, [&](int b) { fn(height * b / bands, height * (b + 1) / bands); });
}

}  // namespace

void Host::keepWithin(std::vector<FilledFrame>& frames, int spares) {
    const std::size_t budget = config_.footageCacheBytes;
    std::size_t total = 0, n = 0;
    while (n < frames.size() && (n < 2 || total + frames[n].rows.size() <= budget))
        total += frames[n++].rows.size();
    for (std::size_t i = n; i < frames.size(); ++i)
        if (int(spareRows_.size()) < spares && !frames[i].rows.empty())
            spareRows_.push_back(std::move(frames[i].rows));
    frames.resize(n);
}

Host::FilledFrame Host::frameToFill(const std::string& path, int width, int height,
                                    PF_PixelFormat format) {
    FilledFrame f{path, width, height, format, {}, false};
    if (!spareRows_.empty()) {
        f.rows = std::move(spareRows_.back());
        spareRows_.pop_back();
    }
    return f;
}

void Host::joinPrefetch(bool wait) {
    if (!prefetch_ || (!wait && !prefetch_->done.load())) return;
    prefetch_->thread.join();
    std::vector<FilledFrame> kept;
    for (FilledFrame& f : prefetch_->frames) {
        if (f.rows.empty()) continue;
        bool known = false;
        for (const FilledFrame& c : filledFrames_)
            known = known || (c.path == f.path && c.width == f.width && c.height == f.height &&
                              c.format == f.format);
        if (!known) kept.push_back(std::move(f));
    }
    const int spares = int(prefetch_->frames.size());
    prefetch_.reset();
    for (FilledFrame& f : filledFrames_) kept.push_back(std::move(f));
    keepWithin(kept, spares);
    filledFrames_ = std::move(kept);
}

namespace {

void clearWorld(World& w) {
    for (int y = 0; y < w.def.height; ++y)
        std::memset(static_cast<uint8_t*>(w.def.data) + std::ptrdiff_t(y) * w.def.rowbytes, 0,
                    std::size_t(w.def.rowbytes));
}

void fillSolid(World& w, const AEGP_ColorVal& c) {
    for (int y = 0; y < w.def.height; ++y)
        for (int x = 0; x < w.def.width; ++x)
            store(w, x, y, float(c.alpha), float(c.red), float(c.green), float(c.blue));
}

// A held frame of the world's size and format into the world's rows.
void copyHeldFrame(World& w, const Host::FilledFrame& f) {
    const int width = w.def.width, height = w.def.height;
    const std::size_t rowBytes = pixelBytesOf(w.format) * std::size_t(width);
    const std::size_t heldRowBytes = f.packed ? 3 * std::size_t(width) : rowBytes;
    forRowBands(height, rowBytes * std::size_t(height), [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            uint8_t* to = static_cast<uint8_t*>(w.def.data) + std::ptrdiff_t(y) * w.def.rowbytes;
            const uint8_t* from = &f.rows[std::size_t(y) * heldRowBytes];
            if (f.packed)
                expandRgb(to, from, width);
            else
                std::memcpy(to, from, rowBytes);
        }
    });
}

}  // namespace

void Host::fillLayerWorld(World& w, Layer* layer, int32_t layerTime) {
    const auto clear = [&w] { clearWorld(w); };
    if (!layer || !layer->source) return clear();
    const Item& src = *layer->source;
    int width = w.def.width, height = w.def.height;
    if (src.signature == AEGP_FootageSignature_SOLID) return fillSolid(w, src.solidColor);
    if (src.frames.empty()) return clear();
    double seconds = double(layerTime) / layer->comp->timeScale;
    int frame = static_cast<int>(std::floor(seconds * src.frameRate + 1e-9));
    frame = std::clamp(frame, 0, static_cast<int>(src.frames.size()) - 1);
    const int sw = src.width > 0 ? src.width : width, sh = src.height > 0 ? src.height : height;
    const std::size_t rowBytes = pixelBytesOf(w.format) * std::size_t(width);
    const std::size_t frameBytes = rowBytes * std::size_t(height);
    const std::size_t budget = config_.footageCacheBytes;
    // Read ahead in the direction the checkouts go (an analysis walks the
    // clip forwards, then back), the frames decoded side by side.
    const int step = frame < lastFilledFrame_ ? -1 : 1;
    const int ahead =
        int(std::clamp<std::size_t>(budget / 2 / std::max<std::size_t>(frameBytes, 1), 1, 8));
    const int count = static_cast<int>(src.frames.size());
    auto cached = [&](const std::string& path) -> FilledFrame* {
        for (FilledFrame& f : filledFrames_)
            if (f.path == path && f.width == width && f.height == height && f.format == w.format)
                return &f;
        return nullptr;
    };
    const std::string& path = src.frames[std::size_t(frame)];
    joinPrefetch(false);
    if (!cached(path) && prefetch_) joinPrefetch(true);
    if (!cached(path)) {
        std::vector<FilledFrame> fresh;
        for (int k = 0; k < ahead; ++k) {
            const int f = frame + k * step;
            if (f < 0 || f >= count) break;
            if (k > 0 && cached(src.frames[std::size_t(f)])) continue;
            fresh.push_back(frameToFill(src.frames[std::size_t(f)], width, height, w.format));
        }
        decodeFrames(fresh, sw, sh);
        if (fresh[0].rows.empty()) {
            anomalies_.push_back("cannot read footage frame " + path);
            return clear();
        }
        // Newest first: the asked frame in front, read-ahead behind it.
        std::vector<FilledFrame> kept;
        for (FilledFrame& f : fresh)
            if (!f.rows.empty()) kept.push_back(std::move(f));
        for (FilledFrame& f : filledFrames_) kept.push_back(std::move(f));
        keepWithin(kept, ahead);
        filledFrames_ = std::move(kept);
    }
    lastFilledFrame_ = frame;
    const FilledFrame* found = cached(path);
    if (!found) clear();
    for (std::size_t i = 0; i < filledFrames_.size(); ++i) {
        if (&filledFrames_[i] != found) continue;
        copyHeldFrame(w, filledFrames_[i]);
        std::rotate(filledFrames_.begin(), filledFrames_.begin() + std::ptrdiff_t(i),
                    filledFrames_.begin() + std::ptrdiff_t(i) + 1);
        break;
    }
    // The next frames not yet decoded are read while the plug-in works on
    // this one.
    if (prefetch_) return;
    int first = frame + step;
    while (first >= 0 && first < count && first != frame + step * (ahead + 1) &&
           cached(src.frames[std::size_t(first)]))
        first += step;
    if (first < 0 || first >= count || first == frame + step * (ahead + 1)) return;
    auto next = std::make_unique<Prefetch>();
    for (int f = first; f >= 0 && f < count && int(next->frames.size()) < ahead; f += step)
        if (!cached(src.frames[std::size_t(f)]))
            next->frames.push_back(
                frameToFill(src.frames[std::size_t(f)], width, height, w.format));
    Prefetch* p = next.get();
    // A host thread, as sideBySide's.
    p->thread = std::thread([p, sw, sh] {
        decodeFrames(p->frames, sw, sh);
        p->done.store(true);
    });
    prefetch_ = std::move(next);
}

}  // namespace Halden::StandIn
