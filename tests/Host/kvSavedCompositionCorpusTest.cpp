// The saved-composition fuzzer's seed corpus through the composition reader
// and writer, as --load-json and --save-json use them: a hand-edited layer
// whose flags contradict its kind is refused by its name; every other case
// saves back to a composition that loads again and saves the same.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "kvHost.h"
#include "kvHostJson.h"
#include "kvRunner.h"

namespace Halden::StandIn::Testing {
namespace {

namespace fs = std::filesystem;

// The composition record a loaded composition saves, without a plug-in (so
// with no controls), the effect on effectLayer.
Json savedComposition(Host& host, Layer& effectLayer, EffectInstance& effect) {
    effect.layer = &effectLayer;
    effectLayer.effects.push_back(&effect);
    return saveComposition(host, effect);
}

TEST(SavedCompositionCorpus, ContradictedKindsAreRefusedAndTheRestSaveBackAlike) {
    // The cases refused, with what the refusal says.
    const std::map<std::string, std::string> refused = {
        {"null-without-its-flag",
         "the layer \"Vantage-NullObject(1)\" is saved as a null but lacks a null's flag"},
        {"footage-with-a-null-flag",
         "the layer \"free\" is saved as footage but has a null's flag"},
        {"camera-with-a-null-flag",
         "the layer \"Vantage-Camera(1)\" is saved as a camera but has a null's flag"},
        {"parent-cycle", "layer parents form a cycle"},
        {"number-out-of-range", "out of range"},
    };
    int loaded = 0;
    for (const auto& entry : fs::directory_iterator(KV_SAVED_COMPOSITION_CORPUS)) {
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        Json doc;
        std::string error;
        Host host;
        Layer* layer = nullptr;
        const bool ok =
            Json::parse(text.str(), doc, &error) && loadComposition(doc, host, layer, &error);
        const auto refusal = refused.find(name);
        if (refusal != refused.end()) {
            EXPECT_FALSE(ok);
            EXPECT_NE(error.find(refusal->second), std::string::npos) << error;
            continue;
        }
        ASSERT_TRUE(ok) << error;
        ++loaded;
        EffectInstance effect;
        const Json saved = savedComposition(host, *layer, effect);
        Host again;
        Layer* reloaded = nullptr;
        ASSERT_TRUE(loadComposition(saved, again, reloaded, &error)) << error;
        EffectInstance second;
        EXPECT_EQ(savedComposition(again, *reloaded, second)["composition"], saved["composition"]);
        // Each layer keeps the kind it was saved as.
        const auto& before = doc["composition"]["layers"].items();
        const auto& after = saved["composition"]["layers"].items();
        ASSERT_EQ(before.size(), after.size());
        for (std::size_t i = 0; i < before.size(); ++i)
            EXPECT_EQ(after[i]["kind"].asString(), before[i]["kind"].asString()) << i;
    }
    EXPECT_GE(loaded, 3);
}

}  // namespace
}  // namespace Halden::StandIn::Testing
