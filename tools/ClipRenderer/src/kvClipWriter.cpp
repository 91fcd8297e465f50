/*
 * Writes a rendered clip into a folder: an image per frame, mattes in a subfolder when the
 * settings ask for them, and a cameras.json with the settings and each frame's true camera.
 * writeClip settles the full list of paths first, then runs a ClipJob whose threads draw frame
 * indices from one shared counter, render each frame and write it through writeImage. Failures are
 * kept per frame and thrown after the run. The old cameras.json is removed before the first frame
 * is written and the new one is renamed into place last, so the record is there only once the
 * images have been written.
 */
#include "kvClipWriter.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <stdexcept>

#include <OpenImageIO/imageio.h>

#include "kvJsonWriter.h"
#include "kvMultiThreader.h"

namespace Halden {
namespace ClipRender {

// imageFormatFromName accepts each of these names back, so a format survives being written to
// cameras.json and read again. The return after the switch only serves a value that is none of the
// enumerators.
const char* imageFormatName(ImageFormat format) {
    switch (format) {
        case ImageFormat::ePng8:
            return "png8";
        case ImageFormat::ePng16:
            return "png16";
        case ImageFormat::eExrFloat:
            return "exr";
    }
    return "png8";
}

// Plain "png" means the 8-bit format. For an unknown name the result is false and format keeps the
// value it had.
bool imageFormatFromName(const std::string& name, ImageFormat& format) {
    if (name == "png8" || name == "png") {
        format = ImageFormat::ePng8;
    } else if (name == "png16") {
        format = ImageFormat::ePng16;
    } else if (name == "exr") {
        format = ImageFormat::eExrFloat;
    } else {
        return false;
    }
    return true;
}

namespace {

// Both PNG depths share one extension, so the file name does not tell them apart; the depth comes
// from pixelType.
const char* extension(ImageFormat format) {
    return format == ImageFormat::eExrFloat ? "exr" : "png";
}

OIIO::TypeDesc pixelType(ImageFormat format) {
    switch (format) {
        case ImageFormat::ePng8:
            return OIIO::TypeDesc::UINT8;
        case ImageFormat::ePng16:
            return OIIO::TypeDesc::UINT16;
        case ImageFormat::eExrFloat:
            return OIIO::TypeDesc::FLOAT;
    }
    return OIIO::TypeDesc::UINT8;
}

std::string fileName(const char* stem, int32_t frame, int32_t frames, const char* ext) {
    int digits = 4;
    // Four digits reach frame 9999, and each further factor of ten in the last frame number adds
    // one: 10000 frames end at 9999 and keep four digits, 10001 frames end at 10000 and get five.
    // All numbers of a clip thus have one width, and name order is frame order.
    for (int32_t n = frames - 1; n >= 10000; n /= 10) ++digits;
    std::string number = std::to_string(frame);
    if (int(number.size()) < digits) number.insert(0, size_t(digits) - number.size(), '0');
    return std::string(stem) + "." + number + "." + ext;
}

// Floats in [0, 1] to integers of `levels` steps, rounding half up; a value
// outside the range is clamped.
template <class T>
void quantise(const float* in, size_t n, float levels, std::vector<T>& out) {
    out.resize(n);
    for (size_t i = 0; i < n; ++i) {
        // The order of the arguments matters for a NaN: std::max returns its first argument when
        // the comparison is false, so a NaN becomes 0 rather than reaching the cast to an integer.
        const float v = std::min(1.0f, std::max(0.0f, in[i]));
        // With 255 levels, 0.5 gives floor(127.5 + 0.5) = 128 and 1.0 gives floor(255.5) = 255, so
        // the clamped range never overflows T.
        out[i] = T(std::floor(v * levels + 0.5f));
    }
}

// Writes width x height x channels floats in the file's pixel type; empty on
// success, else why not. The data is converted here rather than by the
// writer so that the rounding is ours and no conversion threads start.
std::string writeImage(const std::string& path, const float* data, int width, int height,
                       int channels, OIIO::TypeDesc type) {
    // OpenImageIO picks the writer by the extension of the path, so the name has to agree with the
    // pixel type passed in.
    auto out = OIIO::ImageOutput::create(path);
    if (!out) return "no image writer: " + OIIO::geterror();
    // One thread per image: the frames themselves are spread over the
    // processors.
    out->threads(1);
    OIIO::ImageSpec spec(width, height, channels, type);
    // Fast compression: the frames are scratch data for tests and benchmarks.
    spec.attribute("png:compressionLevel", 1);
    spec.attribute("compression", "zip:1");
    // The EXR writer stamps the time of writing unless given one; a fixed
    // stamp keeps the bytes a function of the settings.
    if (type == OIIO::TypeDesc::FLOAT) spec.attribute("DateTime", "2000:01:01 00:00:00");
    // Widened before multiplying, so that a large frame does not overflow int.
    const size_t n = size_t(width) * size_t(height) * size_t(channels);
    std::vector<uint8_t> bytes;
    std::vector<uint16_t> words;
    // Float data is written straight from the caller's buffer. The other two types point into
    // bytes or words, which is why those vectors are declared out here and live until the image is
    // closed.
    const void* pixels = data;
    if (type == OIIO::TypeDesc::UINT8) {
        quantise(data, n, 255.0f, bytes);
        pixels = bytes.data();
    } else if (type == OIIO::TypeDesc::UINT16) {
        quantise(data, n, 65535.0f, words);
        pixels = words.data();
    }
    if (!out->open(path, spec)) return out->geterror();
    if (!out->write_image(type, pixels)) return out->geterror();
    // Closing can still write buffered data, so a failure may show only here and is reported like
    // the others.
    if (!out->close()) return out->geterror();
    return std::string();
}

// The frames of a clip, one at a time to each thread of a run: a frame is
// rendered (serially, inside the run) and written by the thread that took it.
class ClipJob : public Thread::Forker<ClipJob> {
public:
    // The renderer and the file list are held by reference and must outlive the job. The error
    // list gets one slot per frame up front and is never resized, so threads can write to
    // different slots at once.
    ClipJob(const ClipRenderer& renderer, const ClipFiles& files, ImageFormat format)
        : m_renderer(renderer),
          m_files(files),
          m_format(format),
          m_errors(files.frames.size()),
          m_next(0) {
        target = this;
    }

    // writeClip reads the errors straight after this call, so it relies on run returning only when
    // every thread has finished.
    void go() { Forker<ClipJob>::run(&ClipJob::frames); }

    void frames() {
        // Each thread has its own buffers and reuses them from frame to frame.
        std::vector<float> rgb, matte;
        const ClipSettings& s = m_renderer.settings();
        for (;;) {
            // The atomic increment hands each index to exactly one thread. Every thread draws one
            // index past the end before it stops, so the counter finishes above the number of
            // frames.
            const int32_t i = m_next.fetch_add(1);
            if (i >= int32_t(m_files.frames.size())) return;
            // An exception is turned into the frame's message here, so that one bad frame neither
            // leaves the thread's function nor keeps the other frames from being written.
            try {
                m_renderer.renderFrame(i, rgb, &matte);
                std::string error = writeImage(m_files.frames[size_t(i)], rgb.data(), s.width,
                                               s.height, 3, pixelType(m_format));
                // The matte is skipped when its frame could not be written, which keeps the first
                // message. An empty matte list means the clip was asked for without mattes.
                if (error.empty() && !m_files.mattes.empty())
                    error = writeImage(m_files.mattes[size_t(i)], matte.data(), s.width, s.height,
                                       1, OIIO::TypeDesc::UINT8);
                if (!error.empty())
                    m_errors[size_t(i)] = "cannot write frame " + std::to_string(i) + ": " + error;
            } catch (const std::exception& e) {
                // Slot i belongs to the thread that drew index i, so no lock is needed.
                m_errors[size_t(i)] = "cannot render frame " + std::to_string(i) + ": " + e.what();
            }
        }
    }

    // The first failure in frame order, so that the message does not depend
    // on the threads.
    std::string firstError() const {
        for (const std::string& e : m_errors)
            if (!e.empty()) return e;
        return std::string();
    }

private:
    const ClipRenderer& m_renderer;
    const ClipFiles& m_files;
    ImageFormat m_format;
    std::vector<std::string> m_errors;
    std::atomic<int32_t> m_next;
};

void numbers(JsonWriter& json, const char* name, const double* v, size_t n) {
    json.key(name).beginArray(JsonWriter::Layout::eInline);
    for (size_t i = 0; i < n; ++i) json.number(v[i]);
    json.endArray();
}

// Whether name is <stem>.<digits>.<ext>, a name of the clip's own files.
bool clipFileName(const std::string& name, const std::string& stem,
                  std::initializer_list<const char*> extensions) {
    // The length test comes before name[stem.size()] is read, so the index is in range and at
    // least one character follows the dot.
    if (name.compare(0, stem.size(), stem) != 0 || name.size() <= stem.size() + 1 ||
        name[stem.size()] != '.')
        return false;
    const size_t first = stem.size() + 1;
    // For "frame.0007.png" with the stem "frame", first is 6 and dot is 10, which leaves "0007" to
    // check and "png" as the extension. "frame..png" has no digits and is refused.
    const size_t dot = name.find('.', first);
    if (dot == std::string::npos || dot == first) return false;
    for (size_t i = first; i < dot; ++i)
        if (name[i] < '0' || name[i] > '9') return false;
    // Everything after the second dot counts as the extension, so "frame.0007.old.png" gives
    // "old.png", matches nothing and is left alone.
    const std::string ext = name.substr(dot + 1);
    for (const char* e : extensions)
        if (ext == e) return true;
    return false;
}

// Removes the files of folder named <stem>.<digits>.<ext> that are not in
// keep (full paths).
void removeStale(const std::string& folder, const std::string& stem,
                 std::initializer_list<const char*> extensions,
                 const std::vector<std::string>& keep) {
    namespace fs = std::filesystem;
    std::vector<std::string> names;
    // Only file names are compared, so it does not matter how the folder's path is spelled in
    // keep.
    for (const std::string& f : keep) names.push_back(fs::path(f).filename().string());
    std::error_code ec;
    // If the folder cannot be opened, the iterator starts at its end and nothing is removed.
    for (const fs::directory_entry& e : fs::directory_iterator(folder, ec)) {
        const std::string name = e.path().filename().string();
        if (!clipFileName(name, stem, extensions) || !e.is_regular_file(ec)) continue;
        if (std::find(names.begin(), names.end(), name) != names.end()) continue;
        fs::remove(e.path(), ec);
    }
}

}  // namespace

std::string camerasJson(const ClipRenderer& renderer, ImageFormat format) {
    const ClipSettings& s = renderer.settings();
    const char* ext = extension(format);
    std::string text;
    JsonWriter json(text);
    json.beginObject();
    // readClipSettings of MatteTracks accepts a record only if its format is exactly this string.
    json.key("format").string("vantage clip cameras").key("version").integer(1);
    json.key("convention")
        .string(
            "P = K [R | -R c], K = [[f, 0, -W/2], [0, f, -H/2], [0, 0, -1]] in window pixels "
            "of the undistorted frame; texel (i, j) centred on (i + 0.5, j + 0.5), rows from "
            "the top; x_cam = R (X - c), the camera looks down -z_cam, x_cam image right, "
            "y_cam image down, det R = +1; captured positions undistort to projected ones "
            "through the lens record (origin at the image centre, one unit half the longer "
            "side); world in metres, ground y = 0, +y up");
    json.key("width").integer(s.width).key("height").integer(s.height);
    json.key("frames").integer(s.frames).key("seed").integer(s.seed);
    json.key("path").string(cameraPathName(s.path));
    json.key("texture").string(s.texture == Texture::eChecker ? "checker" : "multiscale");
    json.key("imageFormat").string(imageFormatName(format)).key("samples").integer(s.samples);
    json.key("filmBackMm").number(s.filmBackMm);
    json.key("pixelAspect").integer(1).key("matte").boolean(s.matte);
    json.key("flicker").number(s.flicker).key("speed").number(s.speed);
    json.key("motionBlur").number(s.motionBlur).key("noise").number(s.noise);
    json.key("shake").beginObject(JsonWriter::Layout::eInline);
    json.key("degrees").number(s.shakeDegrees).key("cm").number(s.shakeCm);
    json.endObject();
    const LensDistortion::LensModel& l = s.lens;
    json.key("lens").beginObject(JsonWriter::Layout::eInline);
    json.key("identity").boolean(l.isIdentity());
    json.key("k1").number(double(l.coefficient(0))).key("k2").number(double(l.coefficient(1)));
    json.key("centreX").number(double(l.centreX)).key("centreY").number(double(l.centreY));
    json.key("asymmetricX").number(double(l.asymmetricX));
    json.key("asymmetricY").number(double(l.asymmetricY));
    json.key("squeeze").number(double(l.squeeze)).key("anamorphic").boolean(l.anamorphic);
    json.endObject();
    json.key("cameras").beginArray();
    // The order of the cameras carries meaning: readClipSettings takes the focal lengths of the
    // first and last entries as the two ends of the zoom.
    for (const TrueCamera& c : renderer.cameras()) {
        json.beginObject(JsonWriter::Layout::eInline);
        json.key("frame").integer(c.frame);
        json.key("image").string(fileName("frame", c.frame, s.frames, ext));
        // The path is relative to the clip folder, and the matte is a PNG even when the frames are
        // EXR.
        if (s.matte)
            json.key("matte").string("matte/" + fileName("matte", c.frame, s.frames, "png"));
        json.key("focalLengthPixels").number(c.focal).key("focalLengthMm").number(c.focalMm);
        const double pp[2] = {c.principalX, c.principalY};
        numbers(json, "principalPoint", pp, 2);
        double r[9];
        // Row by row: k = 5 is row 1, column 2. The projection below is laid out the same way with
        // four columns, so k = 7 is row 1, column 3.
        for (unsigned k = 0; k < 9; ++k) r[k] = c.rotation(k / 3, k % 3);
        numbers(json, "rotation", r, 9);
        const double centre[3] = {c.centre[0], c.centre[1], c.centre[2]};
        numbers(json, "centre", centre, 3);
        const MultiView::Matrix34 P = c.projection();
        double p[12];
        for (unsigned k = 0; k < 12; ++k) p[k] = P(k / 4, k % 4);
        numbers(json, "projection", p, 12);
        json.key("exposure").number(c.exposure);
        json.endObject();
    }
    json.endArray();
    json.endObject();
    return text + "\n";
}

ClipFiles writeClip(const ClipRenderer& renderer, const std::string& folder, ImageFormat format) {
    namespace fs = std::filesystem;
    const ClipSettings& s = renderer.settings();
    std::error_code ec;
    // Making the matte subfolder also makes the clip folder above it. The error code is not looked
    // at, because the directory test that follows decides.
    fs::create_directories(s.matte ? fs::path(folder) / "matte" : fs::path(folder), ec);
    if (!fs::is_directory(folder, ec) ||
        (s.matte && !fs::is_directory(fs::path(folder) / "matte", ec)))
        throw std::runtime_error("cannot make the clip folder " + folder);

    ClipFiles files;
    files.folder = folder;
    const char* ext = extension(format);
    for (int32_t i = 0; i < s.frames; ++i) {
        files.frames.push_back((fs::path(folder) / fileName("frame", i, s.frames, ext)).string());
        if (s.matte)
            files.mattes.push_back(
                (fs::path(folder) / "matte" / fileName("matte", i, s.frames, "png")).string());
    }
    files.cameras = (fs::path(folder) / "cameras.json").string();
    // A stale cameras.json must not vouch for frames that are being replaced.
    fs::remove(files.cameras, ec);
    // Frames of an earlier, longer clip or of another format would otherwise
    // be read as part of this one by whatever loads the folder as a sequence.
    removeStale(folder, "frame", {"png", "exr"}, files.frames);
    // Looked at even when this clip has no mattes: the list to keep is then empty, so the numbered
    // mattes of an earlier clip are all removed.
    const std::string matteFolder = (fs::path(folder) / "matte").string();
    if (fs::is_directory(matteFolder, ec)) {
        removeStale(matteFolder, "matte", {"png"}, files.mattes);
        if (!s.matte) fs::remove(matteFolder, ec);  // only when left empty
    }

    ClipJob job(renderer, files, format);
    job.go();
    const std::string error = job.firstError();
    // Thrown before the record is written, so a clip with a failed frame has no cameras.json.
    if (!error.empty()) throw std::runtime_error(error);

    // Written under another name in the same folder and then renamed, so a reader does not find a
    // half-written cameras.json.
    const std::string temporary = files.cameras + ".part";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << camerasJson(renderer, format);
        // Closed before the test, so that a failure while flushing shows in the stream's state.
        out.close();
        if (!out) throw std::runtime_error("cannot write " + temporary);
    }
    fs::rename(temporary, files.cameras, ec);
    if (ec) throw std::runtime_error("cannot write " + files.cameras + ": " + ec.message());
    return files;
}

}  // namespace ClipRender
}  // namespace Halden
