#include <cmath>
#include <cstdio>

#include "kvHostTestFixture.h"

namespace Halden::StandIn::Testing {

using TimeConventions = HostFixture;

// The records carry the layer's time, and the host reads every time the
// plug-in passes back in layer time with the call's scale, with time_step and
// local_time_step chosen apart on purpose.
TEST_F(TimeConventions, HoldWithDifferentTimeSteps) {
    struct Row {
        int32_t timeStep, localTimeStep;
        int32_t compTime, offset;
        double f;
    } rows[] = {
        {100, 100, 300, 0, 2},      // equal steps
        {50, 100, 300, 0, 3},       // time_step half the layer's frame
        {200, 100, 450, 100, 1.5},  // offset layer, fractional frame
        {100, 40, 520, -80, 7.25},  // negative offset
        {30, 100, 0, 0, 0},         // first frame
    };
    EffectInstance& e = applied();
    // Amount ramps 0 -> 100 over layer times 0 -> 10000.
    Stream& amount = e.streams[kAmount];
    amount.keys = {{0, num(0)}, {10000, num(100)}};
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.timeStep) + "/" + std::to_string(r.localTimeStep));
        host.config().timeStep = r.timeStep;
        host.config().localTimeStep = r.localTimeStep;
        comp->currentTime = r.compTime;
        layer->offset = r.offset;
        e.streams[kAngle].keys.clear();
        ASSERT_EQ(run(e, kTimeProbe, 1, r.f), 0);
        const uint32_t S = comp->timeScale;
        int32_t current = r.compTime - r.offset;
        int32_t check = static_cast<int32_t>(r.timeStep * r.f);
        int32_t key = static_cast<int32_t>(float(r.localTimeStep) * float(r.f));
        char expected[200];
        std::snprintf(expected, sizeof expected,
                      "frame=%.4f rate=%.4f last=%d check=%d key=%d amount=%.4f",
                      double(float(current) / float(r.localTimeStep)),
                      double(float(S) / float(r.localTimeStep)),
                      static_cast<int>(std::floor(double(layer->duration) / r.localTimeStep)) - 1,
                      check, key, std::clamp(check / 100.0, 0.0, 100.0));
        EXPECT_EQ(host.lastCall().message, expected);
        // The key landed at that layer time, whatever the offset.
        ASSERT_EQ(e.streams[kAngle].keys.size(), 1u);
        EXPECT_EQ(e.streams[kAngle].keys[0].time, key);
        EXPECT_EQ(e.streams[kAngle].keys[0].value.v[0], r.f);
    }
}

}  // namespace Halden::StandIn::Testing
