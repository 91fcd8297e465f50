#ifndef KV_SYNTHETIC_PAIR_H
#define KV_SYNTHETIC_PAIR_H

// Two cameras of a synthetic scene with shared tracks, for the two-view tests.
// Positions are generated in normalised coordinates and stored as pixels of a
// 720 x 576 window (so they pass through the features' 1/1000-pixel rounding).

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include <vnl/vnl_matrix.h>
#include <vnl/vnl_vector.h>

#include "kvFeature.h"
#include "kvFeatureMatch.h"
#include "kvFeatureTrack.h"
#include "kvMultiViewCamera.h"
#include "kvProjectionMatrix.h"

namespace Synthetic {

using namespace Halden::MultiView;

enum class Motion { General, Rotation, Plane };

// Portable uniform and Gaussian draws from the raw 32-bit engine output.
struct Random {
    explicit Random(uint32_t seed) : engine(seed) {}
    double uniform(double a, double b) { return a + (b - a) * (engine() / 4294967296.0); }
    double gaussian() {
        const double u1 = (engine() + 1.0) / 4294967297.0, u2 = engine() / 4294967296.0;
        return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
    }
    std::mt19937 engine;
};

inline vnl_matrix<double> rotation(double ax, double ay, double az) {
    vnl_matrix<double> X(3, 3, 0.0), Y(3, 3, 0.0), Z(3, 3, 0.0);
    X(0, 0) = 1;
    X(1, 1) = std::cos(ax), X(1, 2) = -std::sin(ax), X(2, 1) = std::sin(ax), X(2, 2) = std::cos(ax);
    Y(1, 1) = 1;
    Y(0, 0) = std::cos(ay), Y(0, 2) = std::sin(ay), Y(2, 0) = -std::sin(ay), Y(2, 2) = std::cos(ay);
    Z(2, 2) = 1;
    Z(0, 0) = std::cos(az), Z(0, 1) = -std::sin(az), Z(1, 0) = std::sin(az), Z(1, 1) = std::cos(az);
    return Z * Y * X;
}

struct Pair {
    // Camera 1 is K [I | 0], camera 2 is K [R | t], K = diag(1.5, 1.5, 1), in
    // normalised coordinates.
    Pair(Motion m, int count, double outlierFraction, double noisePixels, uint32_t seed = 7)
        : motion(m), random(seed) {
        c1.reset(new Camera(0, KvRectI(0, 0, 719, 575), 0.0, 1.0f));
        c2.reset(new Camera(0, KvRectI(0, 0, 719, 575), 1.0, 1.0f));
        R = rotation(0.02, -0.08, 0.03);
        t = vnl_vector<double>(3, 0.0);
        if (m != Motion::Rotation) t[0] = 0.6, t[1] = 0.1, t[2] = 0.2;
        const int outliers = int(std::lround(count * outlierFraction));
        for (int i = 0; i < count; ++i) {
            vnl_vector<double> X(3);
            X[0] = random.uniform(-2.0, 2.0);
            X[1] = random.uniform(-1.6, 1.6);
            X[2] = m == Motion::Plane ? 6.0 + 0.4 * X[0] - 0.3 * X[1] : random.uniform(4.0, 9.0);
            const vnl_vector<double> X2 = R * X + t;
            double p[2] = {1.5 * X[0] / X[2], 1.5 * X[1] / X[2]};
            double q[2] = {1.5 * X2[0] / X2[2], 1.5 * X2[1] / X2[2]};
            const bool outlier = i % 10 < 10 * outliers / count;  // spread through the list
            if (outlier) {
                q[0] = random.uniform(-0.9, 0.9);
                q[1] = random.uniform(-0.9, 0.9);
            }
            // Every coordinate displaced by up to noisePixels, uniformly.
            for (int k = 0; k < 2; ++k) {
                const double toNormalised = 2.0 / (k == 0 ? 720.0 : 576.0);
                p[k] += noisePixels * random.uniform(-1.0, 1.0) * toNormalised;
                q[k] += noisePixels * random.uniform(-1.0, 1.0) * toNormalised;
            }
            addTrack(p, q);
            isOutlier.push_back(outlier);
        }
    }

    void addTrack(const double p[2], const double q[2]) {
        tracks.emplace_back(new FeatureTrack);
        FeatureTrack* track = tracks.back().get();
        track->addFeature(feature(c1.get(), p), 1.0f);
        track->addFeature(feature(c2.get(), q), 1.0f);
    }

    static Feature* feature(Camera* c, const double n[2]) {
        Feature* f = new Feature(c);
        f->setPosition(GmVec2(float((n[0] + 1.0) * 360.0), float((n[1] + 1.0) * 288.0)));
        c->features.push_back(f);
        return f;
    }

    // One match per track, in track order; owned by the pair.
    FeatureMatchList& matchList() {
        if (owned.empty())
            for (auto& track : tracks)
                owned.emplace_back(
                    new FeatureMatch(track->getFeature(c1.get()), track->getFeature(c2.get()), 0));
        if (list.empty())
            for (auto& m : owned) list.push_back(m.get());
        return list;
    }

    // The true relation in normalised coordinates.
    Matrix34 projection1() const {
        Matrix34 P(0.0);
        P(0, 0) = 1.5, P(1, 1) = 1.5, P(2, 2) = 1.0;
        return P;
    }
    Matrix34 projection2() const {
        Matrix34 P;
        for (unsigned r = 0; r < 3; ++r) {
            const double k = r < 2 ? 1.5 : 1.0;
            for (unsigned c = 0; c < 3; ++c) P(r, c) = k * R(r, c);
            P(r, 3) = k * t[r];
        }
        return P;
    }

    Motion motion;
    Random random;
    vnl_matrix<double> R;
    vnl_vector<double> t;
    std::vector<std::unique_ptr<FeatureMatch>> owned;
    FeatureMatchList list;
    std::vector<std::unique_ptr<FeatureTrack>> tracks;  // destroyed after the cameras
    std::unique_ptr<Camera> c1, c2;
    std::vector<bool> isOutlier;
};

}  // namespace Synthetic

#endif
