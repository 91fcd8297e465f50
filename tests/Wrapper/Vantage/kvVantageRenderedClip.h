#pragma once

// Rendered clips with known cameras for the tracker effect's accuracy tests:
// the frames as a source clip of the fake host, and the tracks and cameras
// of a scene measured against the renderer's truth.

#include <vnl/algo/vnl_determinant.h>
#include <vnl/algo/vnl_svd.h>
#include <vnl/vnl_det.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "kvClipRenderer.h"
#include "kvFakeHost.h"
#include "kvFeature.h"
#include "kvFeatureTrack.h"
#include "kvMultiViewCamera.h"
#include "kvMultiViewScene.h"

namespace VantageTest {

namespace ClipRender = Halden::ClipRender;
namespace MultiView = Halden::MultiView;

// A rendered clip held as 16-bit RGB, so that every host depth sees the
// same picture up to its own quantisation.
struct RenderedFrames {
    explicit RenderedFrames(const ClipRender::ClipSettings& s) : renderer(s) {
        std::vector<float> rgb;
        for (int f = 0; f < s.frames; ++f) {
            renderer.renderFrame(f, rgb);
            std::vector<std::uint16_t> q(rgb.size());
            for (std::size_t i = 0; i < rgb.size(); ++i)
                q[i] =
                    std::uint16_t(std::lround(std::min(1.0f, std::max(0.0f, rgb[i])) * 65535.0f));
            frames.push_back(std::move(q));
        }
    }
    int width() const { return renderer.settings().width; }
    int height() const { return renderer.settings().height; }
    int count() const { return int(frames.size()); }

    // The luma the library's own clip loop tracks on (white 1.0).
    void luma(int frame, KvTexture<Halden::PixelSingleF>& grey) const {
        const std::vector<std::uint16_t>& q = frames[std::size_t(frame)];
        grey.resize(width(), height());
        grey.allocate();
        for (int y = 0; y < height(); ++y)
            for (int x = 0; x < width(); ++x) {
                const std::size_t k = (std::size_t(y) * std::size_t(width()) + std::size_t(x)) * 3;
                grey.texel(x, y).value() =
                    (0.2989f * (float(q[k]) / 65535.0f) + 0.5866f * (float(q[k + 1]) / 65535.0f)) +
                    0.1144f * (float(q[k + 2]) / 65535.0f);
            }
        grey.setEdgeModes(KvTexAxis::eClamp, KvTexAxis::eClamp);
    }

    ClipRender::ClipRenderer renderer;
    std::vector<std::vector<std::uint16_t>> frames;
};

// The tracking parameters at their defaults, on a host with parameter
// storage, and an empty data store.
inline void setTrackingDefaults(Halden::Test::FakeHost& host) {
    host.interfaceMajor = 13;
    host.interfaceMinor = 9;
    host.strings["serialData"] = "0";
    host.strings["serialDataVersion"] = "0";
    host.ints["numberFeatures"] = 150;
    host.doubles["featureThreshold"] = 0.1;
    host.ints["featureSeparation"] = 12;
    host.doubles["matchThreshold"] = 0.7;
    host.doubles["smoothnessThreshold"] = 0.1;
    host.doubles["consistencyThreshold"] = 0.0;
    host.ints["trackValidation"] = 2;
    host.bools["renderAnalysis"] = false;
    host.ints["analysisRange"] = 0;
}

inline ClipRender::ClipSettings clipSettings(ClipRender::CameraPath path, int width, int height,
                                             int frames) {
    ClipRender::ClipSettings s;
    s.path = path;
    s.width = width;
    s.height = height;
    s.frames = frames;
    return s;
}

// The frames as the fake host's source clip, frame 0 first, full resolution,
// in the texture type asked for.
class RenderedSource : public Halden::Test::FakeClip {
public:
    explicit RenderedSource(const RenderedFrames& frames) : FakeClip("source"), frames(frames) {
        region = GmBox2(0.0f, float(frames.width()), 0.0f, float(frames.height()));
    }

    bool fetchImage(KvTexIndexer& texture, std::int32_t planes, std::int32_t, const KvRectI*,
                    double frame) override {
        fetches.push_back(Fetch{frame, planes});
        if (!(frame >= 0.0) || frame >= double(frames.count()) || frame != std::floor(frame))
            return false;
        const std::vector<std::uint16_t>& q = frames.frames[std::size_t(frame)];
        if (auto* t8 = dynamic_cast<KvTextureARGB8*>(&texture))
            return fill(*t8, q, [](std::uint16_t v) {
                return std::uint8_t(std::lround(double(v) * 255.0 / 65535.0));
            });
        if (auto* t16 = dynamic_cast<KvTextureARGB16*>(&texture))
            return fill(*t16, q, [](std::uint16_t v) {
                return std::uint16_t(std::lround(double(v) * 32768.0 / 65535.0));
            });
        if (auto* tf = dynamic_cast<KvTextureARGBF*>(&texture))
            return fill(*tf, q, [](std::uint16_t v) { return float(v) / 65535.0f; });
        return false;
    }

    const RenderedFrames& frames;

private:
    template <class T, class C>
    bool fill(T& t, const std::vector<std::uint16_t>& q, C convert) {
        const int w = frames.width(), h = frames.height();
        t.resize(w, h);
        t.allocate();
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const std::size_t i = (std::size_t(y) * std::size_t(w) + std::size_t(x)) * 3;
                auto& p = t.texel(x, y);
                p.a() = convert(65535);
                p.r() = convert(q[i]);
                p.g() = convert(q[i + 1]);
                p.b() = convert(q[i + 2]);
            }
        return true;
    }
};

// The static world point a track's reference feature sees; false for the
// sky and the moving box.
inline bool trackWorldPoint(const MultiView::FeatureTrack& track, const RenderedFrames& clip,
                            ClipRender::Vector3& point) {
    const MultiView::Feature* ref = track.referenceFeature;
    if (!ref || !ref->camera) return false;
    ClipRender::SceneHit hit;
    if (!clip.renderer.worldPoint(int(ref->camera->frame), ref->position, hit) || hit.moving)
        return false;
    point = hit.point;
    return true;
}

// Whether a track's reference feature lies within a few pixels of a depth
// edge (another surface, the sky or the moving box): the window there sees
// two surfaces, and which of them the track follows is not the tracker's
// error, while its seed's own pixel names only one.
inline bool seedNearDepthEdge(const MultiView::FeatureTrack& track, const RenderedFrames& clip) {
    const MultiView::Feature* ref = track.referenceFeature;
    const int frame = int(ref->camera->frame);
    ClipRender::SceneHit centre;
    if (!clip.renderer.worldPoint(frame, ref->position, centre)) return true;
    for (int dy = -4; dy <= 4; dy += 2)
        for (int dx = -4; dx <= 4; dx += 2) {
            ClipRender::SceneHit hit;
            const GmVec2 p(ref->position.x + float(dx), ref->position.y + float(dy));
            if (!clip.renderer.worldPoint(frame, p, hit) || hit.moving ||
                std::fabs(hit.distance - centre.distance) > 0.05 * centre.distance)
                return true;
        }
    return false;
}

// Distances (pixels, sorted) of every feature from where its frame shows
// the world point of its track's reference feature; by frames from the
// reference when `apart` is given (0: any); only of tracks seeded away from
// depth edges with `awayFromEdges`.
inline std::vector<double> trackErrors(const MultiView::Scene& scene, const RenderedFrames& clip,
                                       int apart = 0, bool awayFromEdges = false) {
    std::vector<double> errors;
    for (const MultiView::FeatureTrack* track : scene.tracks) {
        ClipRender::Vector3 X{};
        if (!trackWorldPoint(*track, clip, X)) continue;
        if (awayFromEdges && seedNearDepthEdge(*track, clip)) continue;
        const double from = track->referenceFeature->camera->frame;
        for (const MultiView::Feature* f : track->features) {
            if (f == track->referenceFeature) continue;
            if (apart > 0 && std::fabs(f->camera->frame - from) != double(apart)) continue;
            GmVec2 truth;
            if (!clip.renderer.camera(int(f->camera->frame)).project(X, truth)) continue;
            errors.push_back(
                std::hypot(double(f->position.x) - truth.x, double(f->position.y) - truth.y));
        }
    }
    std::sort(errors.begin(), errors.end());
    return errors;
}

inline double quantile(const std::vector<double>& sorted, double q) {
    if (sorted.empty()) return 0.0;
    return sorted[std::min(sorted.size() - 1, std::size_t(double(sorted.size()) * q))];
}

// Every feature moved to where its frame shows its track's world point.
inline void snapTracksToTruth(MultiView::Scene& scene, const RenderedFrames& clip) {
    for (MultiView::FeatureTrack* track : scene.tracks) {
        ClipRender::Vector3 X{};
        if (!trackWorldPoint(*track, clip, X)) continue;
        for (MultiView::Feature* f : track->features) {
            GmVec2 truth;
            if (clip.renderer.camera(int(f->camera->frame)).project(X, truth))
                f->setPosition(truth);
        }
    }
}

struct SolveErrors {
    int unsolved = 0;
    double focal = 0.0;     // largest relative error
    double rotation = 0.0;  // degrees, largest, after the best common rotation
    double centres = 0.0;   // largest, after the best similarity, relative to the path length
};

inline MultiView::Matrix33 properRotation(const MultiView::Matrix33& R) {
    return vnl_det(R) < 0.0 ? MultiView::Matrix33(R * -1.0) : R;
}

// The solved cameras of the scene (frame = clip frame) against the truth.
inline SolveErrors solveErrors(const MultiView::Scene& scene, const RenderedFrames& clip) {
    SolveErrors out;
    std::vector<MultiView::Matrix33> solvedR, trueR;
    std::vector<vnl_vector<double>> solvedC, trueC;
    for (const MultiView::Camera* c : scene.cameras) {
        if (!c->projection.valid) {
            ++out.unsolved;
            continue;
        }
        const ClipRender::TrueCamera& t = clip.renderer.camera(int(c->frame));
        out.focal =
            std::max(out.focal, std::fabs(c->projection.intrinsics(0, 0) - t.focal) / t.focal);
        solvedR.push_back(properRotation(c->projection.rotation));
        MultiView::ProjectionMatrix p;
        p.set(t.projection());
        trueR.push_back(properRotation(p.rotation));
        vnl_vector<double> a(3), b(3);
        for (unsigned k = 0; k < 3; ++k) a[k] = c->projection.centre[k];
        b[0] = t.centre[0];
        b[1] = t.centre[1];
        b[2] = t.centre[2];
        solvedC.push_back(a);
        trueC.push_back(b);
    }
    const std::size_t n = solvedR.size();
    if (n == 0) return out;

    vnl_matrix<double> M(3, 3, 0.0);
    for (std::size_t i = 0; i < n; ++i) M += (solvedR[i].transpose() * trueR[i]).as_matrix();
    vnl_svd<double> rsvd(M);
    const vnl_matrix<double> G = rsvd.U() * rsvd.V().transpose();
    for (std::size_t i = 0; i < n; ++i) {
        const vnl_matrix<double> D =
            (solvedR[i].as_matrix() * G).transpose() * trueR[i].as_matrix();
        const double c = std::max(-1.0, std::min(1.0, (D(0, 0) + D(1, 1) + D(2, 2) - 1.0) / 2.0));
        out.rotation = std::max(out.rotation, std::acos(c) * 180.0 / 3.14159265358979323846);
    }

    vnl_vector<double> ms(3, 0.0), mt(3, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        ms += solvedC[i] / double(n);
        mt += trueC[i] / double(n);
    }
    vnl_matrix<double> S(3, 3, 0.0);
    double vs = 0.0, path = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        S += outer_product(trueC[i] - mt, solvedC[i] - ms);
        vs += dot_product(solvedC[i] - ms, solvedC[i] - ms);
        if (i > 0) path += (trueC[i] - trueC[i - 1]).magnitude();
    }
    // A nodal clip has no path to compare the centres with.
    if (!(path > 1e-9) || !(vs > 0.0)) return out;
    vnl_svd<double> csvd(S);
    vnl_matrix<double> D(3, 3, 0.0);
    D(0, 0) = D(1, 1) = 1.0;
    D(2, 2) = vnl_determinant(csvd.U() * csvd.V().transpose()) < 0 ? -1.0 : 1.0;
    const vnl_matrix<double> R = csvd.U() * D * csvd.V().transpose();
    double trace = 0.0;
    for (unsigned k = 0; k < 3; ++k) trace += csvd.W(k) * D(k, k);
    const double s = trace / vs;
    for (std::size_t i = 0; i < n; ++i)
        out.centres =
            std::max(out.centres, (s * (R * (solvedC[i] - ms)) + mt - trueC[i]).magnitude() / path);
    return out;
}

}  // namespace VantageTest
