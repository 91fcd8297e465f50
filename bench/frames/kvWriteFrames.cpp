// write_frames: writes a deterministic 8-bit grey PNG sequence of a camera
// dollying and panning over a ground plane in front of a back wall, both
// covered with a blocky multi-scale texture (strong corners at every scale).
//
//   write_frames [--size WxH] [--frames N] FOLDER
//
// Frame i is FOLDER/frame_NNNN.png. The same arguments give the same bytes.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <OpenImageIO/imageio.h>

#include "kvCommandLine.h"

namespace {

std::uint32_t hash(std::int64_t x, std::int64_t y, std::uint32_t octave) {
    std::uint64_t h =
        std::uint64_t(x) * 0x9E3779B97F4A7C15ull ^ std::uint64_t(y) * 0xC2B2AE3D27D4EB4Full;
    h ^= octave * 0x165667B19E3779F9ull;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 32;
    return std::uint32_t(h);
}

// Blocks of random grey at cell sizes 4, 1, 0.25 and 0.0625 scene units.
double texture(double u, double v) {
    double value = 0.0, weight = 0.5, cell = 4.0;
    for (std::uint32_t octave = 0; octave < 4; ++octave) {
        const std::uint32_t h =
            hash(std::int64_t(std::floor(u / cell)), std::int64_t(std::floor(v / cell)), octave);
        value += weight * (double(h >> 8) / 16777216.0);
        weight *= 0.5;
        cell *= 0.25;
    }
    return value / 0.9375;
}

// The grey seen along the ray from c in direction d: the ground y = 0 below,
// the wall z = 40 behind, a dim sky elsewhere.
double shade(const double c[3], const double d[3]) {
    double best = 1e30, value = 0.1;
    if (d[1] < -1e-9) {
        const double t = -c[1] / d[1];
        if (t < best) {
            best = t;
            value = texture(c[0] + t * d[0], c[2] + t * d[2]);
        }
    }
    if (d[2] > 1e-9) {
        const double t = (40.0 - c[2]) / d[2];
        if (t < best) value = texture(c[0] + t * d[0] + 100.0, c[1] + t * d[1]);
    }
    return value;
}

void renderFrame(int width, int height, int index, int frames, std::vector<unsigned char>& out) {
    const double s = frames > 1 ? double(index) / double(frames - 1) : 0.0;
    // Dolly sideways and forward while panning and tilting a little.
    const double centre[3] = {-3.0 + 6.0 * s, 3.0 + 0.5 * s, -6.0 + 4.0 * s};
    const double pan = -0.15 + 0.3 * s, tilt = -0.25 - 0.05 * s;
    const double focal = 1.1 * double(width);
    const double cp = std::cos(pan), sp = std::sin(pan), ct = std::cos(tilt), st = std::sin(tilt);
    out.assign(size_t(width) * size_t(height), 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            double sum = 0.0;
            for (int sy = 0; sy < 2; ++sy)
                for (int sx = 0; sx < 2; ++sx) {
                    const double px = (x + 0.25 + 0.5 * sx - 0.5 * width) / focal;
                    const double py = -(y + 0.25 + 0.5 * sy - 0.5 * height) / focal;
                    // Camera looks along +z; tilt about x, then pan about y.
                    const double dy = py * ct + st, dz = -py * st + ct;
                    const double d[3] = {px * cp + dz * sp, dy, -px * sp + dz * cp};
                    sum += shade(centre, d);
                }
            const double v = sum / 4.0;
            out[size_t(y) * size_t(width) + size_t(x)] =
                (unsigned char)std::lround(std::fmin(1.0, std::fmax(0.0, v)) * 255.0);
        }
}

[[noreturn]] void usage() {
    std::fprintf(stderr, "usage: write_frames [--size WxH] [--frames N] FOLDER\n");
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    int width = 960, height = 540, frames = 120;
    std::string folder;
    const std::string taken, refused = "refused";
    Halden::CommandLine line(Halden::CommandLine::MissingValue::eUnknown);
    line.option("--size", [&](const std::string& v) {
        return Halden::CommandLine::integers(v, 'x', 16, 8192, width, height) ? taken : refused;
    });
    line.option("--frames", [&](const std::string& v) {
        return Halden::CommandLine::integer(v, 1, 10000, frames) ? taken : refused;
    });
    line.operands(Halden::CommandLine::Operands::eNoDash, [&](const std::string& v) {
        if (v.empty() || !folder.empty()) return refused;
        folder = v;
        return taken;
    });
    if (!line.read(argc, argv)) usage();
    if (folder.empty() || width < 16 || height < 16 || width > 8192 || height > 8192 ||
        frames < 1 || frames > 10000)
        usage();

    // Frames are independent and the program links only Base, so plain
    // threads, one frame at a time each, rather than the library's runner.
    const unsigned workers = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::thread> pool;
    std::vector<int> failed(workers, 0);
    for (unsigned w = 0; w < workers; ++w)
        pool.emplace_back([&, w] {
            std::vector<unsigned char> pixels;
            for (int i = int(w); i < frames; i += int(workers)) {
                renderFrame(width, height, i, frames, pixels);
                char name[32];
                std::snprintf(name, sizeof name, "/frame_%04d.png", i);
                const std::string path = folder + name;
                auto file = OIIO::ImageOutput::create(path);
                const OIIO::ImageSpec spec(width, height, 1, OIIO::TypeDesc::UINT8);
                if (!file || !file->open(path, spec) ||
                    !file->write_image(OIIO::TypeDesc::UINT8, pixels.data()) || !file->close())
                    failed[w] = 1;
            }
        });
    for (std::thread& t : pool) t.join();
    for (int f : failed)
        if (f) {
            std::fprintf(stderr, "write_frames: cannot write into %s\n", folder.c_str());
            return 1;
        }
    return 0;
}
