#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>

#include "kvMpUtilPthread.h"
#include "kvPixel.h"
#include "kvTexture.h"

typedef Halden::PixelSingleF PF;
typedef KvTexture<PF, PF> TexF;

// A texture of width x height whose texel (i, j) is f(i, j).
inline void fillTexture(TexF& t, int width, int height, const std::function<float(int, int)>& f) {
    t.resize(width, height);
    t.allocate();
    for (int j = 0; j < height; ++j)
        for (int i = 0; i < width; ++i) t.texel(i, j).v[0] = f(i, j);
}

// Reproducible texel values in [0, 1).
inline float noiseAt(int i, int j) {
    std::uint32_t h = std::uint32_t(i) * 73856093u ^ std::uint32_t(j) * 19349663u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return float(h & 0xffffu) / 65536.0f;
}

inline float at(const TexF& t, int i, int j) {
    return t.texel(i, j).v[0];
}

// Byte-wise equality of two textures' pixels.
template <class T>
bool samePixels(const T& a, const T& b) {
    if (a.width() != b.width() || a.height() != b.height()) return false;
    const std::size_t n = std::size_t(a.width()) * sizeof(typename T::Storage);
    for (int j = 0; j < a.height(); ++j)
        if (std::memcmp(a.row(j), b.row(j), n) != 0) return false;
    return true;
}

// The worker count of the test executable.
constexpr int kWorkers = 7;

// Runs f with one worker per run for the process.
inline void serially(const std::function<void()>& f) {
    Halden::Thread::setProcessorCount(1);
    f();
    Halden::Thread::setProcessorCount(kWorkers);
}
