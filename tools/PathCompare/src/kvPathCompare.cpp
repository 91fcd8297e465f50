/*
 * Reads two camera paths from JSON files, pairs their cameras by frame number and measures how far
 * they differ in centre, orientation and focal length. A reader for the true cameras and one of
 * the two readers for the solved ones come first; comparePaths then takes their results, and
 * printPathErrors writes out what it found. Centres and orientations are aligned apart, each with
 * its own call of bestRotation, so an error in one does not leak into the other. Failures return
 * false with the reason in the caller's error string, which must not be null.
 */
#include "kvPathCompare.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "kvHostJson.h"
#include "kvRunner.h"

namespace Halden::PathCompare {

using StandIn::Json;

namespace {

using MultiView::Matrix33;
using MultiView::Matrix44;
using MultiView::Vector3;

const double kPi = 3.14159265358979323846;

// The returns use the comma operator: the message is assigned first, then false is the value
// returned. Parse errors get the file name in front, so callers pass them on unchanged.
bool readFile(const std::string& file, Json& doc, std::string* error) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return *error = "cannot open " + file, false;
    std::stringstream text;
    text << in.rdbuf();
    std::string why;
    if (!Json::parse(text.str(), doc, &why)) return *error = file + ": " + why, false;
    return true;
}

// Accepts an array of exactly n finite numbers. On failure out may already hold the elements
// before the bad one, so callers must not use it then.
bool numbers(const Json& j, double* out, std::size_t n) {
    if (j.type() != Json::Type::Array || j.items().size() != n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        if (j.items()[i].type() != Json::Type::Number || !std::isfinite(j.items()[i].asNumber()))
            return false;
        out[i] = j.items()[i].asNumber();
    }
    return true;
}

// Eigenvector of the largest eigenvalue of a symmetric 4 x 4 matrix (cyclic Jacobi).
std::array<double, 4> largestEigenvector(Matrix44& a) {
    // Collects the product of all the rotations applied to a; its columns end as the eigenvectors.
    // The caller's matrix is overwritten and ends nearly diagonal, with the eigenvalues on its
    // diagonal.
    Matrix44 v;
    v.set_identity();
    for (int sweep = 0; sweep < 50; ++sweep) {
        double off = 0;
        for (int p = 0; p < 4; ++p)
            for (int q = p + 1; q < 4; ++q) off += a[p][q] * a[p][q];
        // The sum of squares above the diagonal measures what is left to remove. The limit is
        // absolute, not relative to the size of the entries, so the cap of 50 sweeps is what
        // guarantees an end.
        if (off < 1e-30) break;
        for (int p = 0; p < 4; ++p)
            for (int q = p + 1; q < 4; ++q) {
                // An element already zero needs no rotation, and theta would divide by it.
                if (a[p][q] == 0) continue;
                const double theta = (a[q][q] - a[p][p]) / (2 * a[p][q]);
                // t is the tangent of the angle that zeroes a[p][q], the smaller of the two roots,
                // so the turn is at most 45 degrees. With a[p][p] = a[q][q] = 2 and a[p][q] = 1,
                // theta is 0, t is 1 and c = s = 0.7071; the diagonal becomes 1 and 3.
                const double t =
                    (theta >= 0 ? 1 : -1) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
                const double c = 1 / std::sqrt(t * t + 1), s = t * c;
                // Columns first, then rows on the result: the two loops together keep a symmetric
                // and its eigenvalues unchanged. Both old values are copied before either is
                // overwritten.
                for (int k = 0; k < 4; ++k) {
                    const double akp = a[k][p], akq = a[k][q];
                    a[k][p] = c * akp - s * akq;
                    a[k][q] = s * akp + c * akq;
                }
                for (int k = 0; k < 4; ++k) {
                    const double apk = a[p][k], aqk = a[q][k];
                    a[p][k] = c * apk - s * aqk;
                    a[q][k] = s * apk + c * aqk;
                }
                // Only the columns turn here, so column i of v stays matched with a[i][i].
                for (int k = 0; k < 4; ++k) {
                    const double vkp = v[k][p], vkq = v[k][q];
                    v[k][p] = c * vkp - s * vkq;
                    v[k][q] = s * vkp + c * vkq;
                }
            }
    }
    // Largest by signed value, not by magnitude. The sign of the returned vector is arbitrary,
    // which does no harm to bestRotation because q and -q give the same rotation. An all-zero
    // matrix yields (1, 0, 0, 0), the identity rotation.
    int best = 0;
    for (int i = 1; i < 4; ++i)
        if (a[i][i] > a[best][best]) best = i;
    return {v[0][best], v[1][best], v[2][best], v[3][best]};
}

// The rotation R maximising sum c_i · R p_i, given S = sum p_i c_i^T (Horn's
// quaternion method).
Matrix33 bestRotation(const Matrix33& S) {
    // Rows of S belong to the points being turned, columns to their targets; swapping them would
    // give the inverse rotation. If (1,0,0) should go to (0,1,0) and (0,1,0) to (-1,0,0), then sxy
    // = 1 and syx = -1, the quaternion is w = z = 0.7071, and the result is a quarter turn about
    // z.
    const double sxx = S[0][0], sxy = S[0][1], sxz = S[0][2];
    const double syx = S[1][0], syy = S[1][1], syz = S[1][2];
    const double szx = S[2][0], szy = S[2][1], szz = S[2][2];
    const double elements[16] = {sxx + syy + szz,  syz - szy, szx - sxz, sxy - syx, syz - szy,
                                 sxx - syy - szz,  sxy + syx, szx + sxz, szx - sxz, sxy + syx,
                                 -sxx + syy - szz, syz + szy, sxy - syx, szx + sxz, syz + szy,
                                 -sxx - syy + szz};
    Matrix44 n(elements);
    const auto q = largestEigenvector(n);
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    // This form needs a unit quaternion, which q is as a column of a product of rotations. It can
    // only give a proper rotation, never a reflection, so mirrored axes have to be put right
    // before S is built.
    const double r[9] = {1 - 2 * (y * y + z * z), 2 * (x * y - w * z),     2 * (x * z + w * y),
                         2 * (x * y + w * z),     1 - 2 * (x * x + z * z), 2 * (y * z - w * x),
                         2 * (x * z - w * y),     2 * (y * z + w * x),     1 - 2 * (x * x + y * y)};
    return Matrix33(r);
}

Matrix33 multiply(const Matrix33& a, const Matrix33& b) {
    // Starts at zero because the products are summed into it.
    Matrix33 r(0.0);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) r[i][j] += a[i][k] * b[k][j];
    return r;
}

// For a rotation this is also its inverse, which is how the callers below use it.
Matrix33 transpose(const Matrix33& a) {
    Matrix33 r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r[i][j] = a[j][i];
    return r;
}

Vector3 turn(const Matrix33& a, const Vector3& v) {
    Vector3 r(0.0);
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) r[i] += a[i][k] * v[k];
    return r;
}

double distance(const Vector3& a, const Vector3& b) {
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                     (a[2] - b[2]) * (a[2] - b[2]));
}

// The angle of a rotation, accurate for small ones.
double angleDegrees(const Matrix33& r) {
    // s is the sine and c the cosine of the angle. An arc cosine alone would lose small angles,
    // since the cosine rounds to 1 there, while the sine still resolves them. A quarter turn about
    // z has r[1][0] = 1, r[0][1] = -1 and trace 1, so s = 1, c = 0 and the angle is 90. As s is
    // not negative, the result lies between 0 and 180.
    const double s = 0.5 * std::sqrt((r[2][1] - r[1][2]) * (r[2][1] - r[1][2]) +
                                     (r[0][2] - r[2][0]) * (r[0][2] - r[2][0]) +
                                     (r[1][0] - r[0][1]) * (r[1][0] - r[0][1]));
    const double c = 0.5 * (r[0][0] + r[1][1] + r[2][2] - 1);
    return std::atan2(s, c) * 180 / kPi;
}

}  // namespace

bool readTruePath(const std::string& file, TruePath& path, std::string* error) {
    Json doc;
    if (!readFile(file, doc, error)) return false;
    // Drops cameras from an earlier read. A file that cannot be opened or parsed leaves the
    // caller's path as it was; a later failure leaves it partly filled.
    path = TruePath{};
    path.width = int(doc["width"].asNumber());
    path.height = int(doc["height"].asNumber());
    if (doc["cameras"].type() != Json::Type::Array || path.width <= 0 || path.height <= 0)
        return *error = file + " holds no cameras", false;
    for (const auto& c : doc["cameras"].items()) {
        TrueCamera t;
        double r[9];
        if (c["frame"].type() != Json::Type::Number || !numbers(c["rotation"], r, 9) ||
            !numbers(c["centre"], t.centre.data_block(), 3) ||
            c["focalLengthPixels"].type() != Json::Type::Number)
            return *error = file + ": a camera without frame, rotation, centre or focal length",
                   false;
        t.frame = int(c["frame"].asNumber());
        // The nine numbers are flat and row by row: element 5 goes to row 1, column 2.
        for (int i = 0; i < 9; ++i) t.rotation[i / 3][i % 3] = r[i];
        t.focal = c["focalLengthPixels"].asNumber();
        // The negated comparison also refuses NaN. comparePaths divides by this focal length, so
        // it must be positive.
        if (!(t.focal > 0) || !std::isfinite(t.focal))
            return *error = file + ": a camera without a positive focal length", false;
        path.cameras.push_back(t);
    }
    return true;
}

bool readSolvedPath(const std::string& file, StandIn::CameraPath& path, std::string* error) {
    Json doc;
    if (!readFile(file, doc, error)) return false;
    StandIn::Host host;
    StandIn::Layer* layer = nullptr;
    std::string why;
    if (!StandIn::loadComposition(doc, host, layer, &why))
        return *error = "cannot load " + file + ": " + why, false;
    // The camera the effect keeps the name of.
    const int32_t hostCameraName = StandIn::scriptNameDiskId("hostCameraName");
    std::string name;
    // The parameter is found by its numeric id, not by a readable name. If several carry the id,
    // the last one's text wins.
    for (const auto& p : doc["effect"]["params"].items())
        if (p["diskId"].type() == Json::Type::Number && p["diskId"].asNumber() == hostCameraName)
            name = p["text"].asString();
    if (!StandIn::cameraPath(*layer->comp, name, path, &why))
        return *error = file + ": " + why, false;
    return true;
}

bool readPeerPath(const std::string& file, StandIn::CameraPath& path, std::string* error) {
    Json doc;
    if (!readFile(file, doc, error)) return false;
    path = StandIn::CameraPath{};
    path.name = "COLMAP";
    path.width = int(doc["width"].asNumber());
    path.height = int(doc["height"].asNumber());
    if (doc["cameras"].type() != Json::Type::Array || path.width <= 0 || path.height <= 0)
        return *error = file + " holds no cameras", false;
    for (const auto& c : doc["cameras"].items()) {
        double r[9] = {}, centre[3] = {};
        const std::string name =
            c["image"].type() == Json::Type::String ? c["image"].asString() : std::string();
        // Position of the last digit in the name; npos, meaning no digit at all, is refused below.
        const size_t last = name.find_last_of("0123456789");
        // The rotation is written as three rows.
        const Json& rows = c["rotation"];
        // The flag guards the loop: rows are only indexed when there are exactly three, and the
        // first bad row ends the reading.
        bool rotation = rows.type() == Json::Type::Array && rows.items().size() == 3;
        for (std::size_t i = 0; rotation && i < 3; ++i)
            rotation = numbers(rows.items()[i], r + 3 * i, 3);
        if (last == std::string::npos || !rotation || !numbers(c["centre"], centre, 3) ||
            c["focalLengthPixels"].type() != Json::Type::Number)
            return *error = file +
                            ": a camera without a numbered image, rotation, centre or "
                            "focal length",
                   false;
        // Walks back over the digits that end at last. For "cam2_0017.png" it stops at the first 0
        // of "0017", giving frame 17; the 2 is not part of that run. The cast keeps isdigit
        // defined for bytes above 127.
        size_t first = last;
        while (first > 0 && std::isdigit(static_cast<unsigned char>(name[first - 1]))) --first;
        StandIn::CameraFrame f;
        f.frame = std::stod(name.substr(first, last - first + 1));
        f.zoom = c["focalLengthPixels"].asNumber();
        // Rows of R are the camera's right, down and viewing axes, as the
        // host's camera has them; the host world is COLMAP's.
        for (int axis = 0; axis < 3; ++axis)
            for (int k = 0; k < 3; ++k) f.world[axis][k] = r[3 * axis + k];
        // The position goes in the fourth row, where pairFrames reads it, and the axes in the
        // first three.
        for (int k = 0; k < 3; ++k) f.world[3][k] = centre[k];
        f.world[3][3] = 1;
        path.frames.push_back(f);
    }
    return true;
}

namespace {

// A solved frame and the true camera of the same frame. The host's camera
// looks along its +z with y down, in a world of x right, y down and z away
// from the viewer; the renderer's looks along -z with y down: mirroring the
// host's z makes the two worlds alike, and the camera's z turns round.
struct Pair {
    // Points into the cameras of the TruePath, which must outlive the pairs and not be resized
    // meanwhile.
    const TrueCamera* truth;
    Vector3 centre;  // solved, host z mirrored
    Matrix33 axes;   // solved camera to world, columns the camera's axes
    double zoom;
};

bool pairFrames(const StandIn::CameraPath& solved, const TruePath& truth, std::vector<Pair>& pairs,
                std::string* error) {
    std::map<int, const TrueCamera*> byFrame;
    // If a frame number occurs twice among the true cameras, the later one is kept.
    for (const auto& c : truth.cameras) byFrame[c.frame] = &c;
    for (const auto& f : solved.frames) {
        auto it = byFrame.find(int(std::lround(f.frame)));
        // Solved frames without a true camera, or lying between whole frames, are skipped without
        // an error: 12.5 is left out, 12.0000001 is paired with 12. comparePaths checks that
        // enough remain.
        if (it == byFrame.end() || std::fabs(f.frame - std::round(f.frame)) > 1e-6) continue;
        Pair p{it->second, Vector3(f.world[3][0], f.world[3][1], -f.world[3][2]), Matrix33(0.0),
               f.zoom};
        for (int axis = 0; axis < 3; ++axis) {
            const Vector3 a(f.world[axis][0], f.world[axis][1], -f.world[axis][2]);
            const double n = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
            // Catches a zero axis and, through the negated comparison, NaN as well. Dividing by n
            // below removes any scale held in the axes.
            if (!(n > 0)) return *error = "a camera key without a usable orientation", false;
            // Mirroring z flips the handedness of the axes, and negating the third axis flips it
            // back, so p.axes stays a proper rotation. An unrotated host camera shows it: its axis
            // (0,0,1) is mirrored to (0,0,-1) and negated to (0,0,1), giving the identity.
            for (int i = 0; i < 3; ++i) p.axes[i][axis] = (axis == 2 ? -a[i] : a[i]) / n;
        }
        pairs.push_back(p);
    }
    return true;
}

// Centres: the similarity that best places the solved centres on the true
// ones, and how far each lies from its true centre after it.
void compareCentres(const std::vector<Pair>& pairs, const Vector3& solvedMean,
                    const Vector3& trueMean, PathErrors& e) {
    // Built from offsets to the means, so the translation drops out and only rotation and scale
    // are left to find. The caller must have set e.frames and a path length above zero.
    Matrix33 S(0.0);
    double solvedSq = 0;
    for (const auto& p : pairs)
        for (int a = 0; a < 3; ++a) {
            const double pa = p.centre[a] - solvedMean[a];
            solvedSq += pa * pa;
            for (int b = 0; b < 3; ++b) S[a][b] += pa * (p.truth->centre[b] - trueMean[b]);
        }
    const Matrix33 turnCentres = bestRotation(S);
    double dot = 0;
    for (const auto& p : pairs) {
        const Vector3 d(p.centre[0] - solvedMean[0], p.centre[1] - solvedMean[1],
                        p.centre[2] - solvedMean[2]);
        const Vector3 r = turn(turnCentres, d);
        for (int i = 0; i < 3; ++i) dot += r[i] * (p.truth->centre[i] - trueMean[i]);
    }
    // The least-squares scale for the rotation just found. Solved offsets of (1,0,0) and (-1,0,0)
    // against true ones twice as long give dot = 4, solvedSq = 2 and scale 2. solvedSq is not zero
    // because comparePaths calls this only when the solved centres spread.
    const double scale = dot / solvedSq;
    double sum = 0;
    for (const auto& p : pairs) {
        const Vector3 d(p.centre[0] - solvedMean[0], p.centre[1] - solvedMean[1],
                        p.centre[2] - solvedMean[2]);
        const Vector3 r = turn(turnCentres, d);
        const Vector3 moved(scale * r[0] + trueMean[0], scale * r[1] + trueMean[1],
                            scale * r[2] + trueMean[2]);
        // Relative to the distance travelled: 0.02 m off on a 4 m path counts as 0.5 percent.
        const double err = 100 * distance(moved, p.truth->centre) / e.pathLength;
        sum += err * err;
        e.centreMax = std::max(e.centreMax, err);
    }
    e.centreRms = std::sqrt(sum / e.frames);
}

// Orientations: the turn between the worlds that best maps each solved
// orientation onto the true one (Q_i = R_i^T A_i^T, averaged). Centres do
// not fix it on a near-straight dolly, the renderer's free path, whose turn
// about its own line they leave open.
Matrix33 alignOrientations(const std::vector<Pair>& pairs) {
    Matrix33 S(0.0);
    for (const auto& p : pairs) {
        // A^T takes the solved world into the camera and R^T takes the camera into the true world,
        // so q maps solved world to true world. Without errors it would be the same matrix for
        // every pair.
        const Matrix33 q = multiply(transpose(p.truth->rotation), transpose(p.axes));
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) S[i][j] += q[j][i];
    }
    return bestRotation(S);
}

}  // namespace

bool comparePaths(const StandIn::CameraPath& solved, const TruePath& truth, PathErrors& e,
                  std::string* error) {
    // The maxima and the means below build on these zeros, so results of an earlier comparison
    // cannot carry over.
    e = PathErrors{};
    std::vector<Pair> pairs;
    if (!pairFrames(solved, truth, pairs, error)) return false;
    e.frames = int(pairs.size());
    // Also keeps the divisions by e.frames below away from zero. The count itself stays in e when
    // this fails.
    if (e.frames < 3) return *error = "fewer than three frames in both paths", false;

    const TrueCamera* previous = nullptr;
    for (const auto& p : pairs) {
        // Straight steps between paired frames, in the order of solved.frames; frames out of time
        // order would lengthen the path and so shrink the centre errors in percent.
        if (previous) e.pathLength += distance(p.truth->centre, previous->centre);
        previous = p.truth;
    }
    Vector3 solvedMean(0.0), trueMean(0.0);
    for (const auto& p : pairs)
        for (int i = 0; i < 3; ++i) {
            solvedMean[i] += p.centre[i] / e.frames;
            trueMean[i] += p.truth->centre[i] / e.frames;
        }
    // Zero when all solved centres coincide. No scale can be found then, so the centres are left
    // out even if the true camera moves.
    double solvedSpread = 0;
    for (const auto& p : pairs) solvedSpread += distance(p.centre, solvedMean);
    // A camera that moves less than a millimetre in all is a turning one.
    e.centresUsed = e.pathLength > 1e-3 && solvedSpread > 0;
    // When skipped, the centre errors stay 0 and centresUsed tells the printer not to show them as
    // measured.
    if (e.centresUsed) compareCentres(pairs, solvedMean, trueMean, e);

    const Matrix33 align = alignOrientations(pairs);  // solved world to true world
    double rotSum = 0, focalSum = 0;
    for (const auto& p : pairs) {
        // Solved world to camera in the true world: (align A)^T.
        const Matrix33 solvedR = transpose(multiply(align, p.axes));
        // What remains of the solved rotation after undoing the true one: the identity, and so 0
        // degrees, when they agree.
        const double deg = angleDegrees(multiply(solvedR, transpose(p.truth->rotation)));
        rotSum += deg * deg;
        e.rotationMean += deg / e.frames;
        e.rotationMax = std::max(e.rotationMax, deg);
        // Zoom is in composition pixels; the true focal length in frame pixels.
        const double trueFocal =
            p.truth->focal *
            (truth.width > 0 && solved.width > 0 ? double(solved.width) / truth.width : 1.0);
        // With a true focal length of 1000 in a frame 1920 wide and a composition 960 wide,
        // trueFocal is 500, and a zoom of 510 is 2 percent off. No alignment is applied here, as a
        // similarity does not change the focal length.
        const double err = 100 * std::fabs(p.zoom - trueFocal) / trueFocal;
        focalSum += err * err;
        e.focalMax = std::max(e.focalMax, err);
    }
    e.rotationRms = std::sqrt(rotSum / e.frames);
    e.focalRms = std::sqrt(focalSum / e.frames);
    return true;
}

void printPathErrors(const PathErrors& e, std::ostream& out) {
    char line[256];
    // snprintf cuts the text at the buffer's size and ends it with a null. The same buffer is
    // reused, so each line must be written out before the next is formatted.
    std::snprintf(line, sizeof line, "  compared frames: %d\n", e.frames);
    out << line;
    if (e.centresUsed) {
        std::snprintf(line, sizeof line,
                      "  centre error: %.4f %% of the path length (RMS), %.4f %% at most "
                      "(path %.3f m)\n",
                      e.centreRms, e.centreMax, e.pathLength);
    } else {
        // Replaces the numbers, which would otherwise read as a perfect 0 percent.
        std::snprintf(line, sizeof line,
                      "  centre error: not measured (the true camera only turns)\n");
    }
    out << line;
    std::snprintf(line, sizeof line,
                  "  rotation error: %.4f degrees (RMS), %.4f on average, %.4f at most\n",
                  e.rotationRms, e.rotationMean, e.rotationMax);
    out << line;
    std::snprintf(line, sizeof line, "  focal error: %.4f %% (RMS), %.4f %% at most\n", e.focalRms,
                  e.focalMax);
    out << line;
}

}  // namespace Halden::PathCompare
