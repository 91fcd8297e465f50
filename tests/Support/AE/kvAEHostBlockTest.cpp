// The host object's keyframe blocks and undo groups, run by the test plug-in
// inside parameter changes of the stand-in host: the host calls they make,
// the keys they leave in the model and the stand-in's undo record.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "kvHost.h"

namespace {

using namespace Halden::StandIn;

class PluginBlock : public ::testing::Test {
protected:
    void SetUp() override {
        out = ::testing::TempDir() + "host_block_answers-" + std::to_string(::getpid()) + ".txt";
        std::remove(out.c_str());
        setenv("KV_SHELL_TEST_OUT", out.c_str(), 1);
        std::string error;
        ASSERT_TRUE(host.load(KV_SHELL_TEST_PLUGIN, &error)) << error;
        Item* footage = &host.project().addFootage("plate", 64, 32, 10, 24);
        Item& c = host.project().addComp("Comp", 64, 32, 24, 10, 2400);
        layer = &host.project().addLayer(*c.comp, footage, "plate");
        ASSERT_EQ(host.globalSetup(), 0);
        ASSERT_EQ(host.paramsSetup(), 0) << host.lastCall().message;
        instance = host.apply(*layer);
        ASSERT_NE(instance, nullptr);
        count = host.paramIndex("Count");
        amount = host.paramIndex("Amount");
        wide = host.paramIndex("Wide");
        ASSERT_GT(count, 0);
        ASSERT_GT(amount, 0);
        ASSERT_GT(wide, 0);
    }
    void TearDown() override {
        unsetenv("KV_SHELL_TEST_KEYS");
        unsetenv("KV_SHELL_TEST_OUT");
        host.unload();
        EXPECT_TRUE(host.leaks().empty());
        std::remove(out.c_str());
    }
    void key(int index, double frame, double value) {
        Value v;
        v.v[0] = value;
        host.setParamValue(*instance, index, v, frame);
    }
    // Runs the operations inside one parameter change; their answers. The
    // call's result is the host object's recorded error.
    std::vector<std::string> run(const std::string& script, PF_Err result = 0) {
        std::remove(out.c_str());
        mark = host.log().size();
        setenv("KV_SHELL_TEST_KEYS", script.c_str(), 1);
        EXPECT_EQ(host.userChangedParam(*instance, count), result) << host.lastCall().message;
        unsetenv("KV_SHELL_TEST_KEYS");
        std::vector<std::string> lines;
        std::ifstream in(out);
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }
    // The last run's calls of the functions, as "function args", from the
    // first call of `from` on when it is given.
    std::vector<std::string> calls(const std::set<std::string>& functions,
                                   const std::string& from = std::string()) const {
        std::vector<std::string> seen;
        bool on = from.empty();
        for (std::size_t i = mark; i < host.log().size(); ++i) {
            const CallEntry& c = host.log()[i];
            if (c.function == from) on = true;
            if (on && functions.count(c.function))
                seen.push_back(c.function + (c.args.empty() ? "" : " " + c.args));
        }
        return seen;
    }
    std::size_t callCount(const std::string& function) const { return calls({function}).size(); }
    std::vector<Keyframe>& keys(int index) { return instance->streams[std::size_t(index)].keys; }
    std::string stream(int index) const {
        return "AEGP_GetNewEffectStreamByIndex " + std::to_string(index);
    }

    Host host;
    Layer* layer = nullptr;
    EffectInstance* instance = nullptr;
    int count = 0, amount = 0, wide = 0;
    std::size_t mark = 0;
    std::string out;
};

// Parameter index, layer time and value of keys.
struct KeyAt {
    int index;
    int32_t time;
    double value;
};

TEST_F(PluginBlock, AGroupCollectsABatchPerNameAndCommitsInNameOrder) {
    layer->offset = 250;  // keys go in layer time, not composition time
    key(amount, 2, 99);   // a key already there shifts the batch's indices
    // Added in the order wide, count, amount; three, one and two keys so that
    // the commit's order shows in the batch sizes.
    const std::vector<std::string> answers =
        run("begin Solve Stats Key;add wide 0 5;add wide 1 6;add wide 2 7;add count 1 10;"
            "add amount 1 6;add amount 3 8;block;end;block");
    EXPECT_EQ(answers,
              (std::vector<std::string>{"", "0", "0", "0", "0", "0", "0", "4 6", "", "0 0"}));
    EXPECT_EQ(callCount("AEGP_StartAddKeyframes"), 3u);
    EXPECT_EQ(callCount("AEGP_AddKeyframes"), 6u);
    EXPECT_EQ(callCount("AEGP_InsertKeyframe"), 0u);
    const std::vector<std::string> commit =
        calls({"AEGP_EndAddKeyframes", "AEGP_GetNewEffectStreamByIndex", "AEGP_SetKeyframeValue",
               "AEGP_DisposeStream", "AEGP_DisposeEffect", "AEGP_EndUndoGroup"},
              "AEGP_EndAddKeyframes");
    EXPECT_EQ(commit,
              (std::vector<std::string>{
                  "AEGP_EndAddKeyframes 2 added", stream(amount), "AEGP_SetKeyframeValue 0",
                  "AEGP_SetKeyframeValue 2", "AEGP_DisposeStream", "AEGP_EndAddKeyframes 1 added",
                  stream(count), "AEGP_SetKeyframeValue 0", "AEGP_DisposeStream",
                  "AEGP_EndAddKeyframes 3 added", stream(wide), "AEGP_SetKeyframeValue 0",
                  "AEGP_SetKeyframeValue 1", "AEGP_SetKeyframeValue 2", "AEGP_DisposeStream",
                  "AEGP_DisposeEffect", "AEGP_EndUndoGroup"}));

    const KeyAt expected[] = {{amount, 100, 6}, {amount, 200, 99}, {amount, 300, 8},
                              {count, 100, 10}, {wide, 0, 5},      {wide, 100, 6},
                              {wide, 200, 7}};
    std::map<int, std::size_t> seen;
    for (const KeyAt& k : expected) {
        const std::size_t i = seen[k.index]++;
        ASSERT_LT(i, keys(k.index).size()) << k.index;
        EXPECT_EQ(keys(k.index)[i].time, k.time) << k.index;
        EXPECT_EQ(keys(k.index)[i].value.v[0], k.value) << k.index << " " << k.time;
    }
    EXPECT_EQ(keys(amount).size(), 3u);
    EXPECT_EQ(keys(count).size(), 1u);
    EXPECT_EQ(keys(wide).size(), 3u);

    // The stand-in's undo step holds the six keys and their values; the
    // values were set naming the live commit stream, so no finding.
    ASSERT_EQ(host.undoRecords().size(), 1u);
    const UndoGroup& g = host.undoRecords()[0];
    EXPECT_EQ(g.name, "Solve Stats Key");
    EXPECT_EQ(g.keysAdded.size(), 6u);
    ASSERT_EQ(g.valuesSet.size(), 6u);
    EXPECT_EQ(g.valuesSet[0].index, amount);
    EXPECT_EQ(g.valuesSet[0].time, 100);
    EXPECT_EQ(g.valuesSet[0].value.v[0], 6);
    EXPECT_EQ(g.valuesSet[5].index, wide);
    EXPECT_EQ(g.valuesSet[5].time, 200);
    EXPECT_EQ(g.valuesSet[5].value.v[0], 7);
    EXPECT_EQ(host.openUndoDepth(), 0);
    EXPECT_TRUE(host.lastCall().findings.empty());
    EXPECT_TRUE(host.anomalies().empty());
}

TEST_F(PluginBlock, ABatchOverAnAlreadyKeyedTimeIndexesEachKeyOnce) {
    key(amount, 2, 99);
    // Frame 2 is keyed already: the batch's three times make three keys.
    run("begin Solve Stats Key;add amount 1 6;add amount 2 7;add amount 4 8;block;end;block");
    EXPECT_EQ(calls({"AEGP_SetKeyframeValue"}),
              (std::vector<std::string>{"AEGP_SetKeyframeValue 0", "AEGP_SetKeyframeValue 1",
                                        "AEGP_SetKeyframeValue 2"}));
    const KeyAt expected[] = {{amount, 100, 6}, {amount, 200, 7}, {amount, 400, 8}};
    ASSERT_EQ(keys(amount).size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(keys(amount)[i].time, expected[i].time) << i;
        EXPECT_EQ(keys(amount)[i].value.v[0], expected[i].value) << i;
    }
}

TEST_F(PluginBlock, AKeyDeletedInTheBlockLeavesEachValueOnItsFrame) {
    key(amount, 1, 91);
    key(amount, 3, 93);
    // The deletion moves the keys after frame 1 down by one before the batch
    // is committed: the values must follow their frames, not the indices the
    // batch answered when they were added.
    EXPECT_EQ(run("beginBlock;add amount 3 7;add amount 4 8;deleteAt amount 1;endBlock"),
              (std::vector<std::string>{"", "0", "0", "", ""}));
    const KeyAt expected[] = {{amount, 300, 7}, {amount, 400, 8}};
    ASSERT_EQ(keys(amount).size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(keys(amount)[i].time, expected[i].time) << i;
        EXPECT_EQ(keys(amount)[i].value.v[0], expected[i].value) << i;
    }
    EXPECT_TRUE(host.lastCall().findings.empty());

    // Keys the commit cannot read back leave the values unset and fail the
    // call with the host's answer.
    keys(amount).clear();
    host.faults().failNth("AEGP_GetKeyframeTime", 1, 7);
    run("beginBlock;add amount 1 4;endBlock", 7);
    EXPECT_EQ(callCount("AEGP_EndAddKeyframes"), 1u);
    EXPECT_EQ(callCount("AEGP_SetKeyframeValue"), 0u);
    EXPECT_EQ(keys(amount).size(), 1u);
}

TEST_F(PluginBlock, NestedGroupsCommitAtTheInnerEnd) {
    EXPECT_EQ(run("begin Outer;begin Inner;add amount 1 1;end;add amount 2 2;block;end;block"),
              (std::vector<std::string>{"", "", "0", "", "0", "0 0", "", "0 0"}));
    // The key after the inner end goes straight in; the outer end commits nothing.
    EXPECT_EQ(calls({"AEGP_EndAddKeyframes", "AEGP_InsertKeyframe", "AEGP_EndUndoGroup"}),
              (std::vector<std::string>{"AEGP_EndAddKeyframes 1 added", "AEGP_EndUndoGroup",
                                        "AEGP_InsertKeyframe 200/2400 -> 1", "AEGP_EndUndoGroup"}));
    ASSERT_EQ(keys(amount).size(), 2u);
    EXPECT_EQ(keys(amount)[0].value.v[0], 1);
    EXPECT_EQ(keys(amount)[1].value.v[0], 2);
    EXPECT_EQ(host.undoGroups(), (std::vector<std::string>{"Outer", "  Inner"}));
    const std::vector<UndoGroup>& g = host.undoRecords();
    ASSERT_EQ(g.size(), 2u);
    EXPECT_EQ(g[0].depth, 0);
    EXPECT_EQ(g[1].depth, 1);
    ASSERT_EQ(g[1].keysAdded.size(), 1u);
    EXPECT_EQ(g[1].keysAdded[0].time, 100);
    ASSERT_EQ(g[0].valuesSet.size(), 1u);
    EXPECT_EQ(g[0].valuesSet[0].time, 200);
    EXPECT_EQ(g[0].valuesSet[0].value.v[0], 2);
    EXPECT_TRUE(host.lastCall().findings.empty());
}

TEST_F(PluginBlock, EndsWithNothingCollectedMakeNoKeyframeCall) {
    const std::set<std::string> keyCalls = {"AEGP_StartAddKeyframes", "AEGP_AddKeyframes",
                                            "AEGP_EndAddKeyframes",   "AEGP_InsertKeyframe",
                                            "AEGP_SetKeyframeValue",  "AEGP_GetNewEffectForEffect"};
    for (const char* script : {"endBlock;block", "beginBlock;endBlock;block",
                               "beginBlock;beginBlock;endBlock;endBlock;block"}) {
        EXPECT_EQ(run(script).back(), "0 0") << script;
        EXPECT_TRUE(calls(keyCalls).empty()) << script;
    }
    // A second begin keeps what the block collected; the first end commits it
    // and the second finds nothing.
    EXPECT_EQ(run("beginBlock;add amount 1 3;beginBlock;block;endBlock;endBlock;block"),
              (std::vector<std::string>{"", "0", "", "2 1", "", "", "0 0"}));
    EXPECT_EQ(callCount("AEGP_EndAddKeyframes"), 1u);
    ASSERT_EQ(keys(amount).size(), 1u);
    EXPECT_EQ(keys(amount)[0].value.v[0], 3);
    EXPECT_TRUE(host.undoRecords().empty());
}

TEST_F(PluginBlock, KeysThatGoStraightIn) {
    struct Case {
        const char* what;
        const char* fault;  // the first call of it refused with 7
        const char* script;
        std::vector<std::string> answers;
        PF_Err result;
        std::size_t inserts, starts;
    } cases[] = {
        {"no block", "", "add amount 1 4;add amount 2 5", {"0", "0"}, 0, 2, 0},
        {"empty name",
         "",
         "beginBlock;add amount 1 4 -;add amount 2 5 -;block;endBlock",
         {"", "0", "0", "1 0", ""},
         0,
         2,
         0},
        {"refused batch",
         "AEGP_StartAddKeyframes",
         "beginBlock;add amount 1 4;add amount 2 5;block;endBlock",
         {"", "7", "7", "2 0", ""},
         7,
         2,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        keys(amount).clear();
        if (*c.fault) host.faults().failNth(c.fault, 1, 7);
        EXPECT_EQ(run(c.script, c.result), c.answers);
        EXPECT_EQ(callCount("AEGP_InsertKeyframe"), c.inserts);
        EXPECT_EQ(callCount("AEGP_StartAddKeyframes"), c.starts);
        EXPECT_EQ(callCount("AEGP_EndAddKeyframes"), 0u);
        ASSERT_EQ(keys(amount).size(), 2u);
        EXPECT_EQ(keys(amount)[0].value.v[0], 4);
        EXPECT_EQ(keys(amount)[1].value.v[0], 5);
        EXPECT_TRUE(host.lastCall().findings.empty());
    }
}

TEST_F(PluginBlock, ARefusedKeyLeavesTheOtherKeysValues) {
    // A refused insertion or batch add names no key: its value must not be
    // set on key 0, which belongs to another frame.
    struct Case {
        const char* fault;
        const char* script;
    } cases[] = {{"AEGP_InsertKeyframe", "add amount 1 4;add amount 2 5"},
                 {"AEGP_AddKeyframes", "beginBlock;add amount 1 4;add amount 2 5;endBlock"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        keys(amount).clear();
        key(amount, 0, 99);
        host.faults().failNth(c.fault, 1, 7);
        run(c.script, 7);
        ASSERT_EQ(keys(amount).size(), 2u);
        EXPECT_EQ(keys(amount)[0].time, 0);
        EXPECT_EQ(keys(amount)[0].value.v[0], 99);
        EXPECT_EQ(keys(amount)[1].time, 200);
        EXPECT_EQ(keys(amount)[1].value.v[0], 5);
    }
}

TEST_F(PluginBlock, ACommitLeftByAnUnknownNameDropsTheRestAndReleasesEverything) {
    // "bogus" sorts between "amount" and "wide": its lookup fails after
    // amount is committed, and wide's batch is dropped. The block's end
    // throws; the group's end, which the effect calls from a destructor,
    // fails the call instead.
    EXPECT_EQ(run("beginBlock;add count 1 3 bogus;endBlock;block"),
              (std::vector<std::string>{"", "0", "throws ParamUndefined", "0 0"}));
    keys(count).clear();
    EXPECT_EQ(run("begin Solve Stats Key;add amount 1 5;add count 1 3 bogus;add wide 1 4;end;block",
                  PF_Err_INVALID_CALLBACK),
              (std::vector<std::string>{"", "0", "0", "0", "", "0 0"}));
    EXPECT_EQ(
        calls({"AEGP_EndAddKeyframes"}),
        (std::vector<std::string>{"AEGP_EndAddKeyframes 1 added", "AEGP_EndAddKeyframes 1 added",
                                  "AEGP_EndAddKeyframes 1 dropped"}));
    ASSERT_EQ(keys(amount).size(), 1u);
    EXPECT_EQ(keys(amount)[0].value.v[0], 5);
    EXPECT_TRUE(keys(wide).empty());
    // The effect reference and every stream went back, the host's undo group closed.
    EXPECT_EQ(host.openUndoDepth(), 0);
    EXPECT_EQ(callCount("AEGP_EndUndoGroup"), 1u);
    EXPECT_TRUE(host.lastCall().findings.empty());
    // A later block starts clean.
    EXPECT_EQ(run("begin Again;add wide 2 8;end"), (std::vector<std::string>{"", "0", ""}));
    ASSERT_EQ(keys(wide).size(), 1u);
    EXPECT_EQ(keys(wide)[0].value.v[0], 8);
}

TEST_F(PluginBlock, ACommitThatCannotSetItsValuesRecordsTheHostsAnswer) {
    struct Case {
        const char* what;
        const char* fault;  // its second call refused
        const char* forget;
        PF_Err result;
    } cases[] = {
        {"effect reference refused", "AEGP_GetNewEffectForEffect", "", 9},
        {"stream refused", "AEGP_GetNewEffectStreamByIndex", "", 9},
        {"no interface suite", "AcquireSuite AEGP PF Interface Suite 1", "forget pf;", 516},
        {"no stream suite", "AcquireSuite AEGP Stream Suite 9", "forget stream;", 516},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        keys(amount).clear();
        host.faults().failNth(c.fault, 2, 9);
        const std::vector<std::string> answers =
            run(std::string("beginBlock;add amount 1 4;") + c.forget + "endBlock;block", c.result);
        EXPECT_EQ(answers.back(), "0 0");
        // The key came with its batch; its value could not be set.
        EXPECT_EQ(callCount("AEGP_EndAddKeyframes"), 1u);
        EXPECT_EQ(callCount("AEGP_SetKeyframeValue"), 0u);
        EXPECT_EQ(keys(amount).size(), 1u);
        EXPECT_TRUE(host.lastCall().findings.empty());
    }
}

TEST_F(PluginBlock, AValueNamingADisposedStreamIsAFinding) {
    run("stale amount 1 4");
    ASSERT_EQ(keys(amount).size(), 1u);
    EXPECT_EQ(
        host.lastCall().findings,
        (std::vector<std::string>{"AEGP_SetKeyframeValue: the value names a disposed stream"}));
}

TEST_F(PluginBlock, GoingToAFrameMovesTheCompositionAndRequestsTheFrame) {
    layer->offset = 250;  // the layer's frame is converted to composition time
    EXPECT_EQ(run("goto 2.5"), (std::vector<std::string>{"2.5 "}));
    EXPECT_EQ(layer->comp->currentTime, 500);
    // The later frame replaces the pending request; a frame that is no
    // number moves nothing.
    EXPECT_EQ(run("goto 3;goto 1;goto nan"),
              (std::vector<std::string>{"3 ", "1 ", "throws BadValue"}));
    EXPECT_EQ(layer->comp->currentTime, 350);
    EXPECT_TRUE(host.lastCall().findings.empty());
}

TEST_F(PluginBlock, GoingToAFrameWithoutTheItemSuiteDoesNothing) {
    host.setSuiteMode("AEGP Item Suite", 13, SuiteMode::Absent);
    const int32_t before = layer->comp->currentTime;
    EXPECT_EQ(run("goto 4"), (std::vector<std::string>{""}));
    EXPECT_EQ(layer->comp->currentTime, before);
}

}  // namespace
