/*
 * Turns the solved cameras, the reprojection errors and the feature tracks into keys and
 * thresholds on the effect's parameters, so that they can be read frame by frame. The two
 * statistics methods first compute their figures on worker threads, each block writing only its
 * own slots, and then key them on the calling thread, because the host is called only from there.
 * After a solve the camera keys come first, then the solve results, then the per-feature errors.
 * Updating the track statistics with clearing also zeroes the solve's figures, so it has to run
 * before the solve results are written, not after.
 */
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kvBlockRun.h"
#include "kvFeature.h"
#include "kvFeatureTrack.h"
#include "kvMultiViewCamera.h"
#include "kvMultiViewScene.h"
#include "kvPoint3D.h"
#include "kvProgress.h"
#include "kvVantageEffect.h"
#include "kvVantageUndoGroup.h"
#include "kvVantageUtilities.h"
#include "kvWrapperAESpecific.h"
#include "kvWrapperClip.h"
#include "kvWrapperHost.h"

namespace Halden {
namespace Vantage {

namespace {

// Degrees per radian: multiplying turns radians into degrees, dividing goes the other way.
const double kDegrees = 180.0 / 3.14159265358979323846;

// The double parameters that are zeroed together when solve results are cleared. The "keyframe"
// parameter is an integer and is therefore keyed apart from this list.
const char* const kSolveKeys[] = {"rmsErrorPerFrame", "maxRMSErrorPerFrame", "maxErrorPerFrame",
                                  "marginErrorPerFrame"};
const char* const kTrackKeys[] = {"numTracks", "minTrackLength", "avgTrackLength",
                                  "avgTrackDistance", "maxTrackDistance"};

struct Vec3d {
    double x, y, z;
};

Vec3d cross(const Vec3d& a, const Vec3d& b) {
    return Vec3d{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

Vec3d normalise(const Vec3d& a) {
    const double n = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
    // A zero vector comes back unchanged instead of being divided by zero.
    return n > 0.0 ? Vec3d{a.x / n, a.y / n, a.z / n} : a;
}

// A progress panel when there is a host to show one.
auto_ref<KvProgressI> openProgress(Wrapper::EffectI& effect, const char* title) {
    // The result may be empty, without a host or when the host gives no panel; setProgress accepts
    // that, so callers need no test.
    auto_ref<KvProgressI> progress;
    if (effect.getHost()) progress = effect.getHost()->createProgress(title);
    if (progress) progress->setProgress(0.0f);
    return progress;
}

void setProgress(const auto_ref<KvProgressI>& progress, double value) {
    if (progress) progress->setProgress(float(value));
}

// Every whole frame of the source clip when the clip knows its range.
bool sourceFrames(Wrapper::EffectI& effect, std::int32_t& first, std::int32_t& last) {
    double lo = 0.0, hi = 0.0;
    // Only the code 2 means that the range is known. On any other code first and last are left
    // untouched, so callers start them as an empty range.
    if (effect.getClip("source", true)->getFrameRange(lo, hi) != 2) return false;
    first = truncateToInt(lo);
    last = truncateToInt(hi);
    return true;
}

// Whether the host can key this frame; a camera at any other (damaged or
// hand-made data) keys no statistic.
bool keyable(Wrapper::EffectI& effect, double frame) {
    Wrapper::AESpecificI* ae = effect.getHost() ? effect.getHost()->getAESpecific() : nullptr;
    // Without the After Effects interface any finite frame will do; NaN and infinity are refused.
    return ae ? ae->isKeyableFrame(frame) : std::isfinite(frame);
}

void keyDouble(Wrapper::EffectI& effect, const char* name, double frame, double value) {
    // The time applies to the value set next, so the two calls must stay together and in this
    // order.
    effect.setNextKeyTime(name, frame);
    effect.setDoubleParam(name, value);
}

void keyInt(Wrapper::EffectI& effect, const char* name, double frame, std::int32_t value) {
    effect.setNextKeyTime(name, frame);
    effect.setIntParam(name, value);
}

// Distance between two feature positions: the squares summed in single
// precision, the root in double.
double stepLength(const MultiView::Feature* a, const MultiView::Feature* b) {
    const float dx = a->position.x - b->position.x;
    const float dy = a->position.y - b->position.y;
    return std::sqrt(double(dx * dx + dy * dy));
}

// Angles (rx, ry, rz) in degrees with Ry(ry) Rx(rx) Rz(rz) = R transposed,
// the camera's orientation in the world; rx lies in [-90, 90].
void cameraAnglesFromRotation(const double R[3][3], float angles[3]) {
    // The axes are rebuilt from the second and third rows alone, so a matrix that is scaled or
    // slightly skewed still gives perpendicular unit axes. For a true rotation, x and y equal the
    // first and second rows. A second row (0, 1, 0) with a third row (0.5, 0, 0.866) gives ry 30
    // and the other two angles 0.
    const Vec3d r1{R[1][0], R[1][1], R[1][2]};
    const Vec3d r2{R[2][0], R[2][1], R[2][2]};
    const Vec3d x = normalise(cross(r1, r2));
    const Vec3d y = normalise(cross(r2, x));
    const Vec3d n = normalise(r2);
    const Vec3d z{-n.x, -n.y, -n.z};
    double rx, ry, rz;
    // z.y is the sine of rx. Within about 0.08 degrees of straight up or down, ry and rz turn
    // about the same axis and cannot be told apart, so ry is set to 0 and rz takes the whole turn.
    // The general formulas would take angles from values near zero here and jump between frames.
    if (std::fabs(z.y) > 0.999999) {
        rx = z.y > 0.0 ? 90.0 / kDegrees : -90.0 / kDegrees;
        ry = 0.0;
        rz = std::atan2(-y.x, x.x);
    } else {
        // The second argument is a length and never negative, which is what keeps rx within -90 to
        // 90.
        rx = std::atan2(z.y, std::sqrt(z.x * z.x + z.z * z.z));
        ry = std::atan2(-z.x, -z.z);
        rz = std::atan2(x.y, y.y);
    }
    angles[0] = float(rx * kDegrees);
    angles[1] = float(ry * kDegrees);
    angles[2] = float(rz * kDegrees);
}

}  // namespace

// Reads each view's cameras only to learn whether they can be read; the records themselves are
// dropped. The first damaged view ends the check, so the user gets one message however many are
// damaged. With no views the solve counts as intact.
bool VantageEffect::checkSolveIntact() {
    std::vector<SolvedCameraRecord> records;
    for (std::int32_t view = 0; view < getNumberOfViews(); ++view)
        if (!getSolvedCameras(records, view)) {
            sendMessage("Warning!\nThe solve is damaged; solve the camera again.", 2, "");
            return false;
        }
    return true;
}

bool VantageEffect::setCameraData() {
    // Every view is checked before the first key changes: keying only the
    // cameras that can be shown would hold or zero the others.
    if (!checkSolveIntact()) return false;
    auto_ref<KvProgressI> progress = openProgress(*this, "Setting Camera Data");
    VantageDataStore& data = dataStore();
    const std::int32_t views = getNumberOfViews();
    const double filmBackX = getDoubleParam("filmBackSizeX");
    const double filmBackY = getDoubleParam("filmBackSizeY");
    Wrapper::AESpecificI* ae = getHost() ? getHost()->getAESpecific() : nullptr;
    // Hides the function of the same name and asks for the interface once, not for each frame. No
    // test for finite values is needed, as the frames passed here come from integers.
    const auto keyable = [ae](double frame) { return !ae || ae->isKeyableFrame(frame); };

    // Lives until the method returns, so the keys set and the keys deleted below fall into one
    // group.
    UndoGroup group(*this, "Camera Data Key");
    double done = 0.0;
    std::size_t outOfRange = 0;
    for (std::int32_t view = 0; view < views; ++view) {
        std::vector<SolvedCameraRecord> records;
        getSolvedCameras(records, view);
        // Each view gets an equal share of the bar: 50 cameras in each of 2 views advance it by
        // 0.01 apiece. A view without cameras makes the step infinite, but then the loop that adds
        // it does not run.
        const double step = double((1.0f / float(records.size())) / float(views));
        std::set<std::int32_t> solvedFrames;
        for (const SolvedCameraRecord& r : records) {
            done += step;
            setProgress(progress, done);
            // The host cannot key this frame, so the camera is only counted, for the single
            // warning at the end.
            if (!keyable(double(r.frame))) {
                ++outOfRange;
                continue;
            }
            CameraValue camera;
            // From pixels to the units of the film back: a 36 wide film back, an image 1920 pixels
            // wide and a focal length of 1600 pixels give 30.
            camera.focalLength = filmBackX / r.width * r.focalLength;
            double R[3][3], t[3];
            // The view matrix is stored column by column, with the translation in elements 12 to
            // 14.
            for (int row = 0; row < 3; ++row) {
                for (int col = 0; col < 3; ++col) R[row][col] = r.viewMatrix[4 * col + row];
                t[row] = r.viewMatrix[12 + row];
            }
            // The camera's position in the world is minus R transposed times t, because the view
            // matrix maps world to camera. With no rotation and t (0, 0, 5) the camera stands at
            // (0, 0, -5).
            for (int i = 0; i < 3; ++i)
                camera.translation[i] = float(-(R[0][i] * t[0] + R[1][i] * t[1] + R[2][i] * t[2]));
            cameraAnglesFromRotation(R, camera.rotation);
            camera.flag = 1;
            camera.filmBack[0] = float(filmBackX);
            camera.filmBack[1] = float(filmBackY);
            camera.units = std::int32_t(Choices(*this).filmBackUnits());
            camera.centrePtShift[0] = camera.centrePtShift[1] = 0.0f;
            camera.windowScale[0] = camera.windowScale[1] = 1.0f;
            camera.imageSize[0] = float(r.width);
            camera.imageSize[1] = float(r.height);
            camera.pixelAspect = r.pixelAspect;
            setNextKeyTime("myCam", double(r.frame));
            setCameraParam("myCam", camera);
            solvedFrames.insert(r.frame);
        }
        // An analysed frame that is no longer solved (the range narrowed, a
        // camera lost) must not keep the pose of an older solve.
        for (const MultiView::Camera* c : data.scene.cameras) {
            // This pass needs the complete set of solved frames, so it can only follow the loop
            // above. It visits the frames of the scene's cameras; a key on a frame that has no
            // camera is left alone.
            const std::int32_t frame = truncateToInt(c->frame);
            if (c->view != view || solvedFrames.count(frame) || !keyable(double(frame))) continue;
            if (hasKeyAt("myCam", double(frame))) deleteKeyAtTime("myCam", double(frame));
        }
    }
    // Cameras that could not be keyed are reported but are no failure: the method still returns
    // true.
    if (outOfRange)
        sendMessage("Warning!\n" + std::to_string(outOfRange) +
                        " solved cameras lie outside the host's time range and were not keyed.",
                    2, "");
    return true;
}

void VantageEffect::setSolveResults(bool clearFirst) {
    VantageDataStore& data = dataStore();
    const MultiView::Scene& scene = data.scene;
    auto_ref<KvProgressI> progress = openProgress(*this, "Setting Solve Results");
    const double step = double(1.0f / float(scene.cameras.size()));

    // A scene without solved points has no average error: it reads as
    // nothing solved (0), as the reset writes it, never as NaN.
    const float overall = getSolveSummary().rmsError;
    setDoubleParam("overallError", std::isfinite(overall) ? double(overall) : 0.0);
    UndoGroup group(*this, "Solve Stats Key");
    // An empty range, so nothing would be cleared if the clip's range is unknown. The clip is
    // asked only when clearing is wanted.
    std::int32_t first = 0, last = -1;
    // Clearing covers the whole clip, so that frames without a camera read 0. It must come before
    // the keying below, which overwrites the zeros where there are figures.
    if (clearFirst && sourceFrames(*this, first, last))
        for (std::int32_t f = first; f <= last; ++f) {
            keyInt(*this, "keyframe", f, 0);
            for (const char* name : kSolveKeys) keyDouble(*this, name, f, 0.0);
        }

    // Each point's error once (a point is seen from every frame of its
    // track), then each camera's figures on the workers; only the keying,
    // which talks to the host, runs here.
    std::vector<const MultiView::Point3D*> points(scene.points.begin(), scene.points.end());
    // Sorted by address so that pointError can find a point by binary search; std::less gives
    // pointers a total order, which the plain operator does not promise.
    std::sort(points.begin(), points.end(), std::less<const MultiView::Point3D*>());
    std::vector<double> pointErrors(points.size());
    // Each index is written by one block only, so no lock is needed, but the scene must not change
    // while the blocks run.
    Thread::forEachBlock(points.size(), 256, [&](std::size_t i0, std::size_t i1) {
        for (std::size_t i = i0; i < i1; ++i)
            pointErrors[i] = scene.pointReprojectionError(points[i]);
    });
    auto pointError = [&](const MultiView::Point3D* point) {
        const auto at = std::lower_bound(points.begin(), points.end(), point,
                                         std::less<const MultiView::Point3D*>());
        if (at != points.end() && *at == point)
            return pointErrors[std::size_t(at - points.begin())];
        // A point that a feature refers to but the scene's list does not hold is measured on the
        // spot.
        return scene.pointReprojectionError(point);
    };
    // The defaults are what a camera without a measured feature gets: zeros for the error figures,
    // and measured false so that no margin is keyed.
    struct FrameErrors {
        float rms = 0.0f;
        double maxTrack = 0.0, maxError = 0.0;
        bool measured = false;
        double margin = 0.0;
    };
    const std::vector<MultiView::Camera*>& cameras = scene.cameras;
    std::vector<FrameErrors> frames(cameras.size());
    Thread::forEachBlock(cameras.size(), 4, [&](std::size_t c0, std::size_t c1) {
        // One buffer per block, emptied for each camera, saves an allocation per camera.
        std::vector<double> errors;
        for (std::size_t c = c0; c < c1; ++c) {
            const MultiView::Camera* camera = cameras[c];
            FrameErrors& out = frames[c];
            errors.clear();
            double sum = 0.0;
            // A camera without a valid projection collects no errors and so ends like one that
            // sees no solved point.
            if (camera->projection.valid)
                for (const MultiView::Feature* f : camera->features) {
                    const MultiView::Point3D* point = f->point3D();
                    if (!point || !point->solved) continue;
                    const double e = scene.reprojectionError(f);
                    const double t = pointError(point);
                    errors.push_back(e);
                    out.maxTrack = std::max(out.maxTrack, t);
                    out.maxError = std::max(out.maxError, e);
                    sum += e * e;
                }
            // The root of the mean square: errors of 3 and 4 pixels give about 3.54.
            out.rms = errors.empty() ? 0.0f : float(std::sqrt(sum / double(errors.size())));
            if (errors.empty()) continue;
            std::sort(errors.begin(), errors.end());
            const std::size_t n = errors.size();
            out.measured = true;
            // The spread between the 90th percentile and the median, which needs the sorted order.
            // With 10 errors it is the last minus the sixth; with a single error both indices are
            // 0 and the margin is 0. The integer division keeps the index below n.
            out.margin = errors[n * 90 / 100] - errors[n / 2];
        }
    });

    float largestError = 0.0f, largestTrackError = 0.0f;
    double done = 0.0;
    for (std::size_t c = 0; c < cameras.size(); ++c) {
        const MultiView::Camera* camera = cameras[c];
        done += step;
        setProgress(progress, done);
        // A camera that cannot be keyed is also left out of the two maxima, which therefore
        // describe only frames the user can see.
        if (!keyable(*this, camera->frame)) continue;
        keyInt(*this, "keyframe", camera->frame, camera->keyframe ? 1 : 0);
        const FrameErrors& e = frames[c];
        const double frame = double(truncateToInt(camera->frame));
        keyDouble(*this, "rmsErrorPerFrame", frame, e.rms);
        keyDouble(*this, "maxRMSErrorPerFrame", frame, float(e.maxTrack));
        keyDouble(*this, "maxErrorPerFrame", frame, float(e.maxError));
        // Without a measured error no margin is written, so the frame keeps the cleared 0, or its
        // earlier key if nothing was cleared.
        if (e.measured) keyDouble(*this, "marginErrorPerFrame", frame, e.margin);
        largestError = std::max(largestError, float(e.maxError));
        largestTrackError = std::max(largestTrackError, float(e.maxTrack));
    }
    // Both thresholds equal the largest value keyed above, rounded to float in the same way, so no
    // frame just keyed lies beyond them.
    setDoubleParam("maxSolvePerFrameErrorTh", largestError);
    setDoubleParam("maxSolvePerTrackErrorTh", largestTrackError);
}

void VantageEffect::updateTrackStats(bool clearFirst) {
    VantageDataStore& data = dataStore();
    const MultiView::Scene& scene = data.scene;
    float minLifetime = std::numeric_limits<float>::max();
    float maxDistance = 0.0f;
    {
        UndoGroup group(*this, "Track Stats Key");
        std::int32_t first = 0, last = -1;
        // New track figures reset the solve's figures as well: their keys over the whole clip and
        // the three overall values. Without the clip's range none of this happens.
        if (clearFirst && sourceFrames(*this, first, last)) {
            for (std::int32_t f = first; f <= last; ++f) {
                for (const char* name : kTrackKeys) keyDouble(*this, name, f, 0.0);
                keyInt(*this, "keyframe", f, 0);
                for (const char* name : kSolveKeys) keyDouble(*this, name, f, 0.0);
            }
            setDoubleParam("overallError", 0.0);
            setDoubleParam("maxSolvePerFrameErrorTh", 0.0);
            setDoubleParam("maxSolvePerTrackErrorTh", 0.0);
        }

        // Each camera's figures on the workers; only the keying, which
        // talks to the host, runs here.
        struct FrameTracks {
            // The smallest, the sum and the count of the track lengths on one frame, and the
            // movement since the frame before. A count of 0 marks a camera without tracked
            // features.
            std::int32_t min = 0;
            std::int64_t lifetimeSum = 0, count = 0;
            double distanceSum = 0.0, max = 0.0;
        };
        const std::vector<MultiView::Camera*>& cameras = scene.cameras;
        // Each track's length in each view counted once, not once for every
        // frame the track passes.
        std::vector<std::int32_t> views;
        for (const MultiView::Camera* camera : cameras)
            if (std::find(views.begin(), views.end(), camera->view) == views.end())
                views.push_back(camera->view);
        // The sort and the later binary search must use this same order, or the search could miss
        // tracks that are in the list.
        const std::less<const MultiView::FeatureTrack*> before;
        std::vector<const MultiView::FeatureTrack*> tracks(scene.tracks.begin(),
                                                           scene.tracks.end());
        std::sort(tracks.begin(), tracks.end(), before);
        // One row per track and one column per view: with 2 views, track 5 in the second view is
        // at 5 * 2 + 1 = 11.
        std::vector<std::int32_t> lengths(tracks.size() * views.size());
        Thread::forEachBlock(tracks.size(), 64, [&](std::size_t t0, std::size_t t1) {
            for (std::size_t t = t0; t < t1; ++t)
                for (std::size_t v = 0; v < views.size(); ++v)
                    lengths[t * views.size() + v] = tracks[t]->countFeaturesInView(views[v]);
        });
        // Looks the length up in the table; a track or view that is not in it is counted directly,
        // so the answer is the same, only slower.
        auto lifetimeOf = [&](const MultiView::FeatureTrack* track, std::int32_t view) {
            const auto at = std::lower_bound(tracks.begin(), tracks.end(), track, before);
            const auto v = std::find(views.begin(), views.end(), view);
            if (at == tracks.end() || *at != track || v == views.end())
                return track->countFeaturesInView(view);
            return lengths[std::size_t(at - tracks.begin()) * views.size() +
                           std::size_t(v - views.begin())];
        };
        std::vector<FrameTracks> frames(cameras.size());
        Thread::forEachBlock(cameras.size(), 4, [&](std::size_t c0, std::size_t c1) {
            for (std::size_t c = c0; c < c1; ++c) {
                const MultiView::Camera* camera = cameras[c];
                const std::int32_t F = truncateToInt(camera->frame);
                FrameTracks& out = frames[c];
                // Starts at the number of cameras and can only go down; it is keyed only when at
                // least one track was counted.
                out.min = std::int32_t(cameras.size());
                for (const MultiView::Feature* f : camera->features) {
                    if (!f->track) continue;
                    const std::int32_t lifetime = lifetimeOf(f->track, camera->view);
                    out.min = std::min(out.min, lifetime);
                    out.lifetimeSum += lifetime;
                    ++out.count;
                    // Frame 0 and below get no movement; their distances stay 0.
                    if (F <= 0) continue;
                    // Looks for the track's feature on the frame just before and stops at the
                    // first one. A track with a gap there adds no distance but is still counted,
                    // so one track that moved 4 pixels and one that just began average 2.
                    for (const MultiView::Feature* g : f->track->features)
                        if (g->camera && g->camera->frame == double(F) - 1.0) {
                            const double d = stepLength(f, g);
                            out.distanceSum += d;
                            out.max = std::max(out.max, d);
                            break;
                        }
                }
            }
        });

        for (std::size_t c = 0; c < cameras.size(); ++c) {
            const MultiView::Camera* camera = cameras[c];
            const std::int32_t F = truncateToInt(camera->frame);
            if (!keyable(*this, F)) continue;
            // Counts all features of the camera, also those without a track, which the figures
            // below leave out.
            keyDouble(*this, "numTracks", F, double(camera->features.size()));
            const FrameTracks& t = frames[c];
            if (t.count == 0) continue;
            keyDouble(*this, "minTrackLength", F, double(t.min));
            // An integer division, so the average is cut to a whole number of frames: lengths 3
            // and 4 give 3.
            keyDouble(*this, "avgTrackLength", F, double(t.lifetimeSum / t.count));
            keyDouble(*this, "maxTrackDistance", F, t.max);
            keyDouble(*this, "avgTrackDistance", F, float(t.distanceSum / double(t.count)));
            maxDistance = std::max(maxDistance, float(t.max));
            minLifetime = std::min(minLifetime, float(t.min));
        }
        setDoubleParam("minTrackLifetimeTh", minLifetime);
        setDoubleParam("maxTrackDistanceTh", maxDistance);
    }
    // Reached only when everything was keyed; an exception on the way leaves the statistics
    // pending.
    trackStatsPending = false;
}

// Stores on each feature the worst reprojection error of its whole track, so all features of one
// track carry the same value. This changes the scene in memory only and sets no parameter.
void VantageEffect::updateSolveStats() {
    VantageDataStore& data = dataStore();
    const MultiView::Scene& scene = data.scene;
    auto_ref<KvProgressI> progress = openProgress(*this, "Setting Solve Stats");
    const double step = double(1.0f / float(scene.cameras.size()));
    // Each track's largest error once, not once per feature of the track.
    std::map<const MultiView::FeatureTrack*, double> largest;
    double done = 0.0;
    for (MultiView::Camera* camera : scene.cameras) {
        for (MultiView::Feature* f : camera->features) {
            // A feature without a track or a 3D point gets 0, which also replaces a value left
            // from an earlier solve.
            double e = 0.0;
            if (f->track && f->point3D()) {
                // The first feature met on a track measures all of it; the others find the result
                // here. A track of 100 features thus costs 100 measurements, not 10000.
                auto known = largest.find(f->track);
                if (known == largest.end()) {
                    double worst = 0.0;  // unsolved cameras answer -1
                    for (const MultiView::Feature* g : f->track->features)
                        worst = std::max(worst, double(float(scene.reprojectionError(g))));
                    known = largest.emplace(f->track, worst).first;
                }
                e = known->second;
            }
            f->auxValue = e;
        }
        done += step;
        setProgress(progress, done);
    }
}

}  // namespace Vantage
}  // namespace Halden
