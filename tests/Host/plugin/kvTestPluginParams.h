#ifndef KV_TEST_PLUGIN_PARAMS_H
#define KV_TEST_PLUGIN_PARAMS_H

// The test plug-in's parameter indices and the actions its "Action" popup
// selects, shared by the plug-in and the tests that drive it.
namespace Halden::StandIn::TestPlugin {

enum Param {
    kInput = 0,
    kAction,
    kAmount,
    kCount,
    kAngle,
    kEnabled,
    kTint,
    kCentre,
    kNotes,
    kMatte,
    kFrame,
    kRun,
    kNumParams
};

enum Action {
    kNone = 1,
    kKeyframes,
    kLayers,
    kCheckout,
    kFail,
    kTimeProbe,
    kSuites,
    kText,
    kDialogs,
    kTrack
};

}  // namespace Halden::StandIn::TestPlugin

#endif
