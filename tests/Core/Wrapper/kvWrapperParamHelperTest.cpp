/*
 * Checks the helpers that add standard parameters to an effect: edge and crop controls for its
 * clips, the layout of the blending controls, and the choice of a mask component. A rig builds an
 * effect with a root group and the clips a test asks for, one helper runs on it, and the test then
 * reads back names, labels, options and page positions. The helpers take their wording and names
 * partly from the host description, so some tests change its kind or host name first. They add to
 * the effect in place, so the parameter set must be open when they run; the last test follows that
 * order through to the final freeze.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kvBlendTestSupport.h"
#include "kvParam.h"
#include "kvParamChoice.h"
#include "kvParamGroup.h"
#include "kvWrapperParamHelper.h"

using namespace Halden;
using namespace Halden::Test;
namespace PH = Halden::Wrapper::ParamHelper;

namespace {

// An effect with a root group and the clips the test adds.
struct HelperRig {
    explicit HelperRig(std::int32_t context = Wrapper::eContextMultiInput)
        : effect(new TestEffect(context)), host(aeHostDescription()) {
        // The root group is the first parameter, so it heads every list from names(), and it is
        // where the helpers place the groups they make.
        effect->addParam(auto_ref<Param::Param>(new Param::Group("root")));
    }
    Wrapper::Clip& clip(const std::string& name, const std::string& label = std::string(),
                        const std::string& shortLabel = std::string()) {
        auto_ref<Wrapper::Clip> c(new Wrapper::Clip(effect.get(), name));
        c->label = label;
        c->shortLabel = shortLabel;
        effect->addClip(c);
        // The effect holds its own reference after addClip, so the clip survives the local one and
        // the returned reference is good as long as the effect keeps the clip.
        return *c;
    }
    // Lists the parameters in the order of the set, which is the order they were added, so tests
    // can check the sequence as well as the names.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (int i = 0; i < effect->getNumParams(); ++i)
            out.push_back(effect->getParam(i, true)->name);
        return out;
    }
    Param::Group& group(const std::string& name) { return *typed<Param::Group>(*effect, name); }
    Param::Page& page(const std::string& name) { return *typed<Param::Page>(*effect, name); }
    std::string cell(const std::string& page, int row, int column) {
        // The parameter named page hides the member function, hence this->. An empty cell comes
        // back as null and is shown as a dash, so a test can expect emptiness by value.
        const std::string* name = this->page(page).getParamAtPosition(row, column);
        return name ? *name : std::string("-");
    }
    std::vector<std::string> options(const std::string& choice) {
        std::vector<std::string> out;
        // Joins label and stored value, not the index: an option with value 3 may well be the
        // second in the list.
        for (const auto& o : typed<Param::Choice>(*effect, choice)->getOptions())
            out.push_back(o.label + "=" + std::to_string(o.value));
        return out;
    }

    auto_ref<TestEffect> effect;
    Wrapper::HostDescription host;
};

typedef std::vector<std::string> Names;

TEST(ClipParams, OneClipWithCropsAndEdges) {
    HelperRig rig;
    Wrapper::Clip& source = rig.clip("source", "Source");
    source.cropping = Wrapper::Clip::eCroppingCrops;
    source.xEdge = 1;
    source.yEdge = 3;
    PH::addClipParams(rig.effect, rig.host);

    const Names params = {"sourceXMethod", "sourceYMethod", "sourceEdgeColour", "sourceCropL",
                          "sourceCropR",   "sourceCropB",   "sourceCropT"};
    // The seven parameters come first, and the group and the page that refer to them by name
    // follow.
    Names expected = {"root"};
    expected.insert(expected.end(), params.begin(), params.end());
    expected.push_back("sourceControls");
    expected.push_back("common");
    EXPECT_EQ(rig.names(), expected);

    Param::Choice* x = typed<Param::Choice>(*rig.effect, "sourceXMethod");
    EXPECT_EQ(x->label, "X Method");
    // The clip's edge settings become the default indexes: xEdge 1 selects Repeat and yEdge 3
    // selects Wrap.
    EXPECT_EQ(x->getDefaultIndex(), 1);
    EXPECT_EQ(typed<Param::Choice>(*rig.effect, "sourceYMethod")->getDefaultIndex(), 3);
    EXPECT_FALSE(x->animatable);
    EXPECT_EQ(rig.options("sourceXMethod"), (Names{"Colour=0", "Repeat=1", "Reflect=2", "Wrap=3"}));
    // The two spaces mark the place of the clip's name, which is left out when only one clip has
    // these controls. With two clips the same text reads "the Back  clip".
    EXPECT_EQ(x->description, "The method to use at the edges of the  clip.");

    Param::RGBAColour* colour = typed<Param::RGBAColour>(*rig.effect, "sourceEdgeColour");
    EXPECT_EQ(colour->label, "Edge Colour");
    EXPECT_EQ(colour->value, PixelRGBAF(0, 0, 0, 0));
    EXPECT_EQ(colour->defaultValue, PixelRGBAF(0, 0, 0, 0));
    EXPECT_EQ(colour->description,
              "The colour to use at the edges of the  clip when the edge methods are set to "
              "Colour.");

    // The defaults differ by side: left and bottom start at 0, right and top at 1, the two ends of
    // the range checked below.
    const struct {
        const char* name;
        const char* label;
        double value;
        const char* description;
    } crops[] = {{"sourceCropL", "Left", 0.0, "Crop the  input by this amount on the left."},
                 {"sourceCropR", "Right", 1.0, "Crop the  input by this amount on the right."},
                 {"sourceCropB", "Bottom", 0.0, "Crop the  input by this amount at the bottom."},
                 {"sourceCropT", "Top", 1.0, "Crop the  input by this amount at the top."}};
    for (const auto& c : crops) {
        Param::Scale* crop = typed<Param::Scale>(*rig.effect, c.name);
        EXPECT_EQ(crop->label, c.label);
        EXPECT_EQ(crop->defaultValue, c.value);
        EXPECT_EQ(crop->description, c.description);
        EXPECT_EQ(crop->min, 0.0);
        EXPECT_EQ(crop->max, 1.0);
        // The range 0 to 1 is stored, but both flags stay off, so code that looks at the flags
        // sees no limit.
        EXPECT_FALSE(crop->hasMin || crop->hasMax) << c.name;
        EXPECT_TRUE(crop->animatable);
    }

    Param::Group& controls = rig.group("sourceControls");
    EXPECT_EQ(controls.label, "Crops");
    EXPECT_EQ(controls.getChildren(), params);
    // Only the new group hangs directly under root; the seven parameters are reached through it
    // and are not listed here a second time.
    EXPECT_EQ(rig.group("root").getChildren(), (Names{"sourceControls"}));
    EXPECT_EQ(rig.page("common").label, "Common");
    // One clip fills one column of the page, with its parameters going down the rows in the same
    // order as in the group.
    for (int j = 0; j < 7; ++j) EXPECT_EQ(rig.cell("common", j, 0), params[j]);
}

TEST(ClipParams, TwoClipsAreNamedInTheirTextsAndColumns) {
    // The kind of host decides the group label. On ae it uses the short label, or the label when
    // there is no short one: Src Crops and Back Crops. On fxPlug it uses the full label and two
    // spaces.
    for (const char* kind : {"ae", "fxPlug"}) {
        HelperRig rig;
        rig.host.kind = kind;
        rig.clip("source", "Source", "Src").cropping = Wrapper::Clip::eCroppingCrops;
        rig.clip("back", "Back").cropping = Wrapper::Clip::eCroppingCrops;
        PH::addClipParams(rig.effect, rig.host);
        // With two clips the texts have to say which one they mean, so the label now appears in
        // the descriptions.
        EXPECT_EQ(typed<Param::Scale>(*rig.effect, "sourceCropL")->description,
                  "Crop the Source  input by this amount on the left.");
        EXPECT_EQ(typed<Param::Choice>(*rig.effect, "backYMethod")->description,
                  "The method to use at the edges of the Back  clip.");
        const bool fx = std::string(kind) == "fxPlug";
        EXPECT_EQ(rig.group("sourceControls").label, fx ? "Source  Crops" : "Src Crops");
        EXPECT_EQ(rig.group("backControls").label, fx ? "Back  Crops" : "Back Crops");
        EXPECT_EQ(rig.cell("common", 6, 0), "sourceCropT");
        // The second clip starts a new column at row 0 instead of carrying on below the seven rows
        // of the first.
        EXPECT_EQ(rig.cell("common", 0, 1), "backXMethod");
        EXPECT_EQ(rig.group("root").getChildren(), (Names{"sourceControls", "backControls"}));
    }
}

TEST(ClipParams, MethodsOnlyInvalidClipsAndNoCropping) {
    {
        // An invalid clip adds nothing but keeps its column; methods only
        // give three parameters.
        HelperRig rig;
        Wrapper::Clip& hidden = rig.clip("hidden");
        hidden.cropping = Wrapper::Clip::eCroppingCrops;
        hidden.valid = false;
        rig.clip("back", "Back").cropping = Wrapper::Clip::eCroppingMethods;
        PH::addClipParams(rig.effect, rig.host);
        EXPECT_FALSE(rig.effect->hasParam("hiddenCropL"));
        EXPECT_EQ(rig.group("backControls").getChildren(),
                  (Names{"backXMethod", "backYMethod", "backEdgeColour"}));
        // The count that decides about naming leaves out the invalid clip, although its column
        // stays reserved.
        EXPECT_EQ(rig.group("backControls").label, "Crops");  // one qualifying clip
        EXPECT_EQ(rig.cell("common", 2, 1), "backEdgeColour");
        EXPECT_EQ(rig.cell("common", 0, 0), "-");
    }
    {
        HelperRig rig;
        rig.clip("source");
        rig.clip("mask");
        PH::addClipParams(rig.effect, rig.host);
        // Neither clip asks for cropping, so nothing is made at all, not even an empty common
        // page.
        EXPECT_EQ(rig.names(), (Names{"root"}));
    }
    {
        // Without a root group the group is made but placed nowhere.
        TestEffect* bare = new TestEffect();
        // Built without HelperRig, because the rig would add the root group that this case has to
        // lack. The raw pointer is kept only to hand the effect to the clip.
        auto_ref<TestEffect> effect(bare);
        auto_ref<Wrapper::Clip> c(new Wrapper::Clip(bare, "source"));
        c->cropping = Wrapper::Clip::eCroppingMethods;
        effect->addClip(c);
        PH::addClipParams(effect, aeHostDescription());
        EXPECT_TRUE(effect->hasParam("sourceControls"));
        EXPECT_FALSE(effect->hasParam("root"));
    }
    {
        // A name the description already uses stops at the duplicate.
        HelperRig rig;
        rig.clip("source").cropping = Wrapper::Clip::eCroppingCrops;
        rig.effect->addParam(auto_ref<Param::Param>(new Param::Int("sourceYMethod")));
        EXPECT_THROW(PH::addClipParams(rig.effect, rig.host), Exceptions::DuplicateObject);
        // The X method is added before the clash on the Y method, and the edge colour would have
        // come after it. Nothing is rolled back, so a caller that catches the exception is left
        // with a partly filled effect.
        EXPECT_TRUE(rig.effect->hasParam("sourceXMethod"));
        EXPECT_FALSE(rig.effect->hasParam("sourceEdgeColour"));
    }
}

// The blend post-process's parameters placed by the blending group and page.
TEST(BlendingLayout, ProcessFirstAndBlendParametersInTheirColumn) {
    for (bool withProcess : {true, false}) {
        BlendRig rig;
        rig.effect->addParam(auto_ref<Param::Param>(new Param::Group("root")));
        Param::Group& root = *typed<Param::Group>(*rig.effect, "root");
        // A child that is there beforehand shows both ends of the insertion: process goes in front
        // of it and the blending group after it.
        root.insertChild("other", Param::eLast);
        // The blend parameters have to exist before the group and page are made, because those two
        // only arrange what the effect already has.
        rig.setupBlend(true, withProcess);
        auto_ref<Param::Group> group = PH::addBlendingGroup(rig.effect, rig.description);
        auto_ref<Param::Page> page = PH::addBlendingPage(rig.effect, rig.description);
        ASSERT_TRUE(group && page);
        EXPECT_EQ(group->label, "Blending");
        EXPECT_EQ(page->label, "Blending");
        const Names blend = {"blendMethod", "blendMix", "blendSrcGain", "blendEffectGain",
                             "blendClampValues"};
        EXPECT_EQ(group->getChildren(), blend);
        if (withProcess)
            EXPECT_EQ(root.getChildren(), (Names{"process", "other", "blendingGroup"}));
        else
            EXPECT_EQ(root.getChildren(), (Names{"other", "blendingGroup"}));
        // The process parameter takes column 0 for itself when present and moves the five blend
        // parameters to column 1. Without it they start in column 0.
        const int column = withProcess ? 1 : 0;
        for (int j = 0; j < 5; ++j) EXPECT_EQ(*page->getParamAtPosition(j, column), blend[j]);
        const std::string* first = page->getParamAtPosition(0, 0);
        // The lookup gives a pointer that may be null, so an empty cell is turned into an empty
        // string and reported as a mismatch instead of being followed.
        EXPECT_EQ(first ? *first : "", withProcess ? "process" : "blendMethod");
    }
    // A name taken by another class: nothing to fill.
    BlendRig rig;
    rig.effect->addParam(auto_ref<Param::Param>(new Param::Int("blendingPage")));
    rig.setupBlend(true, true);
    // The name belongs to an Int parameter and not a page. The helper answers with an empty
    // reference and does not throw, so callers have to test the result.
    EXPECT_FALSE(PH::addBlendingPage(rig.effect, rig.description));
}

// The tracker effect's matte clip: names the existing "maskComponent" and
// falls back on "source".
struct MaskRig : HelperRig {
    explicit MaskRig(std::int32_t context = Wrapper::eContextMultiInput) : HelperRig(context) {
        rig_source = &clip("source", "Source", "Src");
        mask = &clip("mask", "Matte");
        mask->planes = Wrapper::ePlaneMask;
        // The fallback and the choice are given by name and looked up when the helper runs, so the
        // choice can be added after the clip has named it.
        mask->fallback = "source";
        mask->optional = true;
        mask->maskComponentChoiceParam = "maskComponent";
        auto_ref<Param::Choice> choice(new Param::Choice("maskComponent"));
        // The existing option has the value 0. The helper numbers its own from 1 to 8, so the two
        // do not collide.
        choice->addOption("None", 0);
        effect->addParam(choice);
    }
    // Both point to clips held by the effect in the base struct, so they are good as long as the
    // rig is.
    Wrapper::Clip* rig_source;
    Wrapper::Clip* mask;
};

TEST(MaskComponent, TheTrackerMatteInEachContext) {
    MaskRig general;
    PH::addMaskComponentParam(general.effect, general.host);
    // The values are fixed per component and not counted up: 3 and 4 are the fallback's alpha, 5
    // to 8 the clip's own components. 1 and 2 are missing because fallback luminance is not
    // switched on.
    EXPECT_EQ(general.options("maskComponent"),
              (Names{"None=0", "Src Alpha=3", "Src Inverted Alpha=4", "Matte Luminance=5",
                     "Matte Inverted Luminance=6", "Matte Alpha=7", "Matte Inverted Alpha=8"}));
    // In these contexts the clip's own components are not offered, so 5 to 8 are gone and only the
    // fallback's alpha remains.
    for (std::int32_t context : {Wrapper::eContextFilter, Wrapper::eContextRetimer}) {
        MaskRig filter(context);
        PH::addMaskComponentParam(filter.effect, filter.host);
        EXPECT_EQ(filter.options("maskComponent"),
                  (Names{"None=0", "Src Alpha=3", "Src Inverted Alpha=4"}));
    }
}

TEST(MaskComponent, AGeneratedChoiceIsNamedForTheHost) {
    MaskRig rig;
    // With no choice named, the helper has to make one and also write its name back to the clip,
    // as checked below, so that later code can find it.
    rig.mask->maskComponentChoiceParam.clear();
    PH::addMaskComponentParam(rig.effect, rig.host);
    Param::Choice* choice = typed<Param::Choice>(*rig.effect, "maskSource");
    EXPECT_EQ(choice->label, "Matte Source");
    EXPECT_EQ(choice->description, "Which component of the Matte clip to use.");
    EXPECT_EQ(choice->getDefaultIndex(), 0);
    EXPECT_EQ(rig.mask->maskComponentChoiceParam, "maskSource");
    EXPECT_EQ(rig.options("maskSource"),
              (Names{"None=0", "Src Alpha=3", "Src Inverted Alpha=4", "Matte Luminance=5",
                     "Matte Inverted Luminance=6", "Matte Alpha=7", "Matte Inverted Alpha=8"}));

    // On another host, for a set without the tracker's choice.
    HelperRig other;
    Wrapper::Clip& mask = other.clip("mask", "Matte");
    mask.planes = Wrapper::ePlaneMask;
    // The host name decides both the name and the label of a generated choice: here maskComponent
    // and Matte Component, where the first part has maskSource and Matte Source.
    other.host.hostName = "Nuke";
    PH::addMaskComponentParam(other.effect, other.host);
    EXPECT_EQ(typed<Param::Choice>(*other.effect, "maskComponent")->label, "Matte Component");
    // No fallback: the clip's own components without its name.
    EXPECT_EQ(
        other.options("maskComponent"),
        (Names{"None=0", "Luminance=5", "Inverted Luminance=6", "Alpha=7", "Inverted Alpha=8"}));
}

TEST(MaskComponent, FallbackTextsAndRefusals) {
    {
        // A fallback name that is no clip leaves F empty.
        MaskRig rig;
        rig.mask->fallback = "nothing";
        PH::addMaskComponentParam(rig.effect, rig.host);
        // Index 1 is the first option after None. The label is put together as name, space,
        // component, so an empty name leaves the leading space.
        EXPECT_EQ(rig.options("maskComponent")[1], " Alpha=3");
    }
    {
        MaskRig rig(Wrapper::eContextFilter);
        rig.mask->maskComponentChoiceParam.clear();
        // This flag adds 1 and 2, the fallback's luminance. As the filter context offers none of
        // the clip's own components, the description speaks of the fallback clip instead.
        rig.mask->maskComponentChoiceHasFallbackLuminance = true;
        PH::addMaskComponentParam(rig.effect, rig.host);
        Param::Choice* choice = typed<Param::Choice>(*rig.effect, "maskSource");
        EXPECT_EQ(choice->description, "Which component of the Src to use as a Matte .");
        EXPECT_EQ(rig.options("maskSource"),
                  (Names{"None=0", "Src Luminance=1", "Src Inverted Luminance=2", "Src Alpha=3",
                         "Src Inverted Alpha=4"}));
    }
    {
        // The clip's own components are there already.
        MaskRig rig;
        // 6 is the value of the clip's own inverted luminance, so adding the components would give
        // two options with one value. The helper refuses with BadValue, naming the parameter in
        // the first value of the record and the reason in the second.
        typed<Param::Choice>(*rig.effect, "maskComponent")->addOption("Old", 6);
        // The flag shows that the catch block ran; without it the test would pass if nothing were
        // thrown.
        bool thrown = false;
        try {
            PH::addMaskComponentParam(rig.effect, rig.host);
        } catch (Exceptions::BadValue& e) {
            thrown = true;
            const Exceptions::ExceptionRecord& r = e.record();
            ASSERT_EQ(r.values.size(), 2u);
            EXPECT_EQ(r.values.at(0).text(), "maskComponent");
            EXPECT_EQ(r.values.at(1).text(),
                      "Mask Component Extraction Choice Param already has options with values "
                      "used to specify component types!");
        }
        EXPECT_TRUE(thrown);
    }
    {
        MaskRig rig;
        rig.mask->maskComponentChoiceParam = "absent";
        // A choice that the clip names has to exist: the helper does not create one under that
        // name. Once an Int takes the name, the same call fails with WrongType, so the parameter
        // must also be a choice.
        EXPECT_THROW(PH::addMaskComponentParam(rig.effect, rig.host), Exceptions::ObjectUndefined);
        rig.effect->addParam(auto_ref<Param::Param>(new Param::Int("absent")));
        EXPECT_THROW(PH::addMaskComponentParam(rig.effect, rig.host), Exceptions::WrongType);
    }
}

// The host adaptor's creation sequence: unfreeze, the standard parameters,
// freeze the parameter set.
TEST(StandardParameters, CreationSequenceLeavesTheSetFrozen) {
    MaskRig rig;
    // Freezing first puts the set in the state that a factory leaves it in, so the next line has
    // something to undo. The helpers could not add parameters to a frozen set.
    rig.effect->setFixed(true);
    rig.effect->setFixed(false);
    const Wrapper::PostProcessingHelper& post = *rig.effect->getPostProcessingHelper();
    // Blending controls are wanted only if the post-process is in use. It is not here, which is
    // why blendingGroup is missing below.
    if (post.blendEnabled || post.processChannels) {
        PH::addBlendingGroup(rig.effect, rig.host);
        PH::addBlendingPage(rig.effect, rig.host);
    }
    PH::addClipParams(rig.effect, rig.host);
    PH::addMaskComponentParam(rig.effect, rig.host);
    rig.effect->setParamSetFixed(true);
    EXPECT_FALSE(rig.effect->hasParam("blendingGroup"));
    EXPECT_FALSE(rig.effect->hasParam("common"));
    // None, two alpha options of the fallback and four of the clip's own make 7.
    EXPECT_EQ(typed<Param::Choice>(*rig.effect, "maskComponent")->getNumOptions(), 7);
    EXPECT_THROW(rig.effect->addParam(auto_ref<Param::Param>(new Param::Int("late"))),
                 Exceptions::Locked);
}

}  // namespace
