// Both lens passes against a CPU reference of their maps, per integer pixel
// type: within one storage unit everywhere, and truncated (not rounded)
// where the reference lies well inside a unit.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "kvFakeHost.h"
#include "kvLensModel.h"
#include "kvVantageEffect.h"
#include "kvVantageFactory.h"
#include "kvVantageLensPass.h"

using Halden::auto_ref;
using Halden::Test::FakeHost;
using Halden::Vantage::VantageEffect;
namespace LensDistortion = Halden::LensDistortion;
namespace Wrapper = Halden::Wrapper;

namespace {

const int kW = 96, kH = 64;

// The bilinear value of the red channel at absolute position (px, py),
// pixel centres at +0.5, transparent black outside.
template <class T>
double bilinear(const T& t, double px, double py) {
    // Position 1.25 gives fx 0.75, hence x0 = 0 and weights 0.25 and 0.75 for pixels 0 and 1.
    // floor matters left of the first centre: 0.2 gives -0.3 and x0 = -1, where a plain cast would
    // give 0.
    const double fx = px - 0.5, fy = py - 0.5;
    const int x0 = int(std::floor(fx)), y0 = int(std::floor(fy));
    const double ax = fx - x0, ay = fy - y0;
    auto at = [&](int x, int y) -> double {
        if (x < 0 || y < 0 || x >= t.x.size || y >= t.y.size) return 0.0;
        return double(t.texel(x, y).r());
    };
    return (1 - ay) * ((1 - ax) * at(x0, y0) + ax * at(x0 + 1, y0)) +
           ay * ((1 - ax) * at(x0, y0 + 1) + ax * at(x0 + 1, y0 + 1));
}

// Runs one pass through the effect, then works out each output pixel again from the lens model and
// compares the red channel. T decides the storage type, and with it the size of a unit.
template <class T>
void check(bool undistort) {
    typedef typename T::Storage P;
    SCOPED_TRACE(testing::Message() << sizeof(typename P::Channel) * 8 << " bit, "
                                    << (undistort ? "undistort" : "redistort"));
    FakeHost host;
    host.description = Halden::Test::aeHostDescription();
    Halden::Test::FakeClip& clip = host.addClip("source");
    // The region's upper limits are the last pixel's index, not the size.
    clip.region = GmBox2(0.0f, float(kW - 1), 0.0f, float(kH - 1));
    T& source = clip.setDefaultImage<T>(kW, kH);
    // Steep ramps, so that a sample between pixels lands between units.
    const double white = double(P::kWhite);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            P& p = source.texel(x, y);
            p.a() = typename P::Channel(white);
            // Neighbours in a row differ by 37 units except where the ramp wraps, and fmod keeps
            // each value below white, so it fits the channel.
            p.r() = typename P::Channel(std::fmod(x * 37.0 + y * 11.0, white));
        }
    auto_ref<Wrapper::EffectI> made = Halden::Vantage::createVantageEffectFactory()->createEffect(
        Halden::Test::aeHostDescription(), Wrapper::eContextMultiInput);
    VantageEffect* effect = dynamic_cast<VantageEffect*>(made.get());
    effect->setHost(&host);
    host.ints["lensDistortionType"] = 1;
    host.doubles["distortion1"] = -0.05;
    host.doubles["distortion2"] = 0.01;

    T output(kW, kH);
    if (undistort)
        effect->undistortImage(source, output);
    else
        effect->redistortImage(source, output);

    // Read back from the effect, so the reference uses the same parameters as the pass. Both
    // models below share this lens and geometry.
    LensDistortion::LensModel lens = effect->readLensModel();
    lens.squeeze = 1.0f;
    const LensDistortion::ImageGeometry geometry =
        Halden::Vantage::lensPassGeometry(clip.region, GmVec2(1, 1), 1.0);
    const LensDistortion::DistortionModel model =
        LensDistortion::DistortionModel::setup(lens, geometry);
    const LensDistortion::InverseDistortionModel inverse(lens, geometry, 50);
    int worst = 0, truncated = 0, rounded = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const GmVec2 centre(x + 0.5f, y + 0.5f);
            GmVec2 q;
            // q is the place in the source that an output pixel samples. An undistorted output
            // needs the distorted position, hence the inverse model; it is mapped back and must
            // return to the centre, which checks the reference itself.
            if (undistort) {
                q = model.normalisedToPixel(inverse.distortPoint(centre));
                const GmVec2 back = model.undistortPoint(q);
                ASSERT_NEAR(back.x, centre.x, 1e-3) << x << "," << y;
                ASSERT_NEAR(back.y, centre.y, 1e-3) << x << "," << y;
            } else {
                q = model.undistortPoint(centre);
            }
            const double ref = bilinear(source, q.x, q.y);
            const int got = int(output.texel(x, y).r());
            worst = std::max(worst, std::abs(got - int(ref)));
            const double frac = ref - std::floor(ref);
            // For a reference of 100.7, truncation gives 100 and rounding 101. Fractions near 0.5
            // or 1 are skipped, since a tiny arithmetic difference there could tip the result
            // either way.
            if (frac > 0.55 && frac < 0.95) {
                truncated += got == int(std::floor(ref));
                rounded += got == int(std::floor(ref)) + 1;
            }
        }
    EXPECT_LE(worst, 1);
    // Requires more than 614 of the 6144 pixels to show truncation, so the zero count for rounding
    // can't pass merely because few pixels were examined.
    EXPECT_GT(truncated, kW * kH / 10);
    EXPECT_EQ(rounded, 0);
    effect->setHost(nullptr);
}

}  // namespace

TEST(VantageLensPass, BothPassesFollowTheModelsMapsAndTruncate) {
    for (bool undistort : {true, false}) {
        check<KvTextureARGB8>(undistort);
        check<KvTextureARGB16>(undistort);
    }
}
