/*
 * Pins down the parameter set that the effect describes to its host, so that a change to a name,
 * order, flag, default, option or place in the layout shows up as a failed test. Each fixture test
 * builds its own described set and looks parameters up by name, as a typed pointer where it needs
 * members of that type. The expected values are written out here in full and compared exactly. The
 * parameter list serves two tests, one for the order of declaration and one for the layout. The
 * last test needs no set and checks the factory and description texts.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kvParam.h"
#include "kvParamChoice.h"
#include "kvParamGroup.h"
#include "kvParamSet.h"
#include "kvVantageDescription.h"
#include "kvVantageTestSupport.h"

using Halden::auto_ref;
using Halden::Param::Param;
using Halden::Param::ParamSet;

namespace {

// The order in which the parameters are declared, groups left out. It is compared as a whole, so a
// new parameter must be entered at its exact place and the total of 76 in the first test raised
// with it. The layout test also walks this list, so the new name needs a place in a group as well.
const std::vector<std::string> kParamOrder = {"analysisRange",
                                              "analysisStart",
                                              "analysisStop",
                                              "displayType",
                                              "lineSelectable",
                                              "keyframePointsOnly",
                                              "renderAnalysis",
                                              "trackFeatures",
                                              "solveCamera",
                                              "createScene",
                                              "toggle2D3D",
                                              "toggle2D3DSelect",
                                              "numberFeatures",
                                              "featureThreshold",
                                              "featureSeparation",
                                              "previewFeatures",
                                              "matchThreshold",
                                              "smoothnessThreshold",
                                              "consistencyThreshold",
                                              "trackValidation",
                                              "focalLengthType",
                                              "filmBackUnits",
                                              "knownFocalLength",
                                              "filmBackSizeXInMM",
                                              "filmBackSizeYInMM",
                                              "filmBackSizeX",
                                              "filmBackSizeY",
                                              "cameraMotion",
                                              "keyframeSeparation",
                                              "rootKeyframe",
                                              "setRootframe",
                                              "accuracyType",
                                              "tripletInitialization",
                                              "lensDistortionType",
                                              "lensType",
                                              "distortion1",
                                              "distortion2",
                                              "distortionCentreX",
                                              "distortionCentreY",
                                              "anamorphicSqueeze",
                                              "asymmetricDistortionX",
                                              "asymmetricDistortionY",
                                              "undistort",
                                              "keyframe",
                                              "overallError",
                                              "rmsErrorPerFrame",
                                              "maxRMSErrorPerFrame",
                                              "maxErrorPerFrame",
                                              "marginErrorPerFrame",
                                              "serialData",
                                              "serialDataVersion",
                                              "renderFeatures",
                                              "renderFeaturesVersion",
                                              "hostCameraName",
                                              "hostCameraParentName",
                                              "redistort",
                                              "numTracks",
                                              "minTrackLength",
                                              "avgTrackLength",
                                              "avgTrackDistance",
                                              "maxTrackDistance",
                                              "minTrackLifetimeTh",
                                              "maxTrackDistanceTh",
                                              "maxSolvePerFrameErrorTh",
                                              "maxSolvePerTrackErrorTh",
                                              "deleteUnsolved",
                                              "deleteRejected",
                                              "myCam",
                                              "maskComponent",
                                              "scene_translate_x",
                                              "scene_translate_y",
                                              "scene_translate_z",
                                              "scene_rotate_x",
                                              "scene_rotate_y",
                                              "scene_rotate_z",
                                              "scene_scale"};

// Names follow the order of kParamOrder, because the test collects them in the same pass over the
// set; an entry in another order would fail even if the flags were right. Secret does not mean
// absent from the layout: of these, only the two millimetre sizes have no place in a group.
const std::vector<std::string> kSecret = {"renderAnalysis",
                                          "toggle2D3DSelect",
                                          "filmBackSizeXInMM",
                                          "filmBackSizeYInMM",
                                          "serialData",
                                          "serialDataVersion",
                                          "renderFeatures",
                                          "renderFeaturesVersion",
                                          "hostCameraName",
                                          "hostCameraParentName",
                                          "myCam",
                                          "scene_translate_x",
                                          "scene_translate_y",
                                          "scene_translate_z",
                                          "scene_rotate_x",
                                          "scene_rotate_y",
                                          "scene_rotate_z",
                                          "scene_scale"};

// The set is a member with an initialiser, so each test gets a newly described one and cannot see
// changes made by another.
class VantageDescription : public ::testing::Test {
protected:
    auto_ref<ParamSet> set = VantageTest::describedParamSet();

    template <class T>
    T* param(const std::string& name) {
        // The type of this pointer tells getTypedParam which kind of parameter is wanted, so the
        // caller names it, as in param<Halden::Param::Int>("numberFeatures"). The tests use the
        // result only while the fixture's set is alive and never free it.
        T* typed = nullptr;
        set->getTypedParam(name, typed, true);
        return typed;
    }
    std::string stringDefault(const std::string& name) {
        // Reads through the String type, so it suits only parameters described as strings.
        return param<Halden::Param::String>(name)->getDefaultValue();
    }
};

TEST_F(VantageDescription, SeventySixParametersInOrderEighteenOfThemSecret) {
    std::vector<std::string> names, secret;
    for (const auto_ref<Param>& p : set->getParams().list()) {
        // Groups are in the same list as the parameters and would upset both comparisons, so they
        // are passed over here and counted separately below.
        if (p->typeName() == "group") continue;
        names.push_back(p->name);
        if (p->secret) secret.push_back(p->name);
    }
    EXPECT_EQ(names, kParamOrder);
    // Compares names and order together, so a parameter that turns secret by mistake fails just as
    // one that stops being secret does.
    EXPECT_EQ(secret, kSecret);
    // The layout's groups follow the parameters.
    EXPECT_EQ(set->getNumParams(), 76 + 5);
}

TEST_F(VantageDescription, TypesLabelsFlagsAndScriptNames) {
    // One expected parameter, with its fields in the order the rows below fill them. The three
    // flags share one declaration, so a row reads: enabled, animatable, significant.
    struct Row {
        const char* name;
        const char* type;
        const char* label;
        const char* scriptName;
        bool enabled, animatable, significant;
    };
    // Flags the element leaves out keep their type's default (a switch or a
    // button is not animatable, a button not significant).
    const Row rows[] = {
        {"analysisRange", "choice", "Analysis Range", "range", true, false, false},
        {"analysisStart", "timepos", "Analysis Start", "start", false, false, false},
        {"analysisStop", "timepos", "Analysis Stop", "stop", false, false, false},
        {"lineSelectable", "bool", "Allow Line Selection", "lineSelectable", false, false, true},
        {"renderAnalysis", "bool", "Render During Analysis", "renderOn", true, false, false},
        {"trackFeatures", "pushbutton", "Track Features", "", true, false, false},
        {"knownFocalLength", "double", "Focal Length", "", false, true, true},
        {"filmBackSizeXInMM", "double", "", "", true, true, true},
        {"lensType", "choice", "Lens Type", "lensType", false, false, true},
        {"keyframe", "int", "Solve-Keyframe", "keyframe", true, true, true},
        {"serialDataVersion", "string", "serialDataVersion", "", true, true, true},
        {"redistort", "bool", "Redistort", "redistort", true, false, true},
        {"myCam", "camera", "My Cam", "", true, true, true},
        {"maskComponent", "choice", "Matte Source", "", true, false, true},
        {"scene_rotate_y", "angle", "Rotate Y", "", true, true, true},
    };
    for (const Row& row : rows) {
        // Adds the parameter's name to any failure inside the loop; without it a failed flag would
        // not tell which row it belongs to.
        SCOPED_TRACE(row.name);
        // Fetched as the base Param, since the rows cover many types and the fields compared here
        // are read through the base.
        auto_ref<Param> p = set->getParam(row.name, true);
        EXPECT_EQ(p->typeName(), row.type);
        EXPECT_EQ(p->label, row.label);
        EXPECT_EQ(p->scriptName, row.scriptName);
        EXPECT_EQ(p->enabled, row.enabled);
        EXPECT_EQ(p->animatable, row.animatable);
        EXPECT_EQ(p->significant, row.significant);
    }
    // Only the ends of the run are checked. From minTrackLifetimeTh to deleteRejected there are
    // six names in kParamOrder, which fits the ids 101 to 106, with 100 on the group that holds
    // them.
    EXPECT_EQ(set->getParam("minTrackLifetimeTh", true)->id, 101);
    EXPECT_EQ(set->getParam("deleteRejected", true)->id, 106);
    EXPECT_EQ(set->getParam("stats", true)->id, 100);
    // The text is compared word for word, so rewording it in the description means changing it
    // here too.
    EXPECT_EQ(set->getParam("serialData", true)->description, "Oh dear.");
}

TEST_F(VantageDescription, DefaultsAndBounds) {
    // Both defaults are the character "0" and not a number, as these are string parameters. The
    // four names in the loop below default to an empty string instead, so the two kinds must not
    // be merged.
    EXPECT_EQ(stringDefault("serialData"), "0");
    EXPECT_EQ(stringDefault("serialDataVersion"), "0");
    for (const char* name :
         {"renderFeatures", "renderFeaturesVersion", "hostCameraName", "hostCameraParentName"})
        EXPECT_EQ(stringDefault(name), "") << name;

    auto* z = param<Halden::Param::Double>("scene_translate_z");
    EXPECT_EQ(z->getDefaultValue(), -1000.0);
    auto* scale = param<Halden::Param::Double>("scene_scale");
    EXPECT_EQ(scale->getDefaultValue(), 1.0);
    // The visual bounds and the hard bounds are separate pairs, each with its own "has" flags.
    // Here only the visual pair is set, from -100 to 1, with the default of 1 at its upper end.
    EXPECT_TRUE(scale->hasVisualMin && scale->hasVisualMax);
    EXPECT_EQ(scale->visualMin, -100.0);
    EXPECT_EQ(scale->visualMax, 1.0);
    // False for the "or" of both flags means that neither hard bound exists, so values outside the
    // visual range are not limited by the description.
    EXPECT_FALSE(scale->hasMin || scale->hasMax);

    auto* features = param<Halden::Param::Int>("numberFeatures");
    EXPECT_EQ(features->getDefaultValue(), 150);
    // The hard range is open at the top: at least 0, with no maximum. The visual range of 50 to
    // 300 is narrower and holds the default of 150, so values such as 20 or 500 lie outside it but
    // within the hard bounds.
    EXPECT_TRUE(features->hasMin);
    EXPECT_FALSE(features->hasMax);
    EXPECT_EQ(features->min, 0);
    EXPECT_EQ(features->visualMin, 50);
    EXPECT_EQ(features->visualMax, 300);

    auto* squeeze = param<Halden::Param::Double>("anamorphicSqueeze");
    // The hard minimum is above zero, so the description does not admit a squeeze of 0. The visual
    // range starts higher still, at 0.1. The doubles are compared exactly, which holds as long as
    // the described number is read to the same double as the literal.
    EXPECT_EQ(squeeze->min, 0.01);
    EXPECT_EQ(squeeze->max, 1.0);
    EXPECT_EQ(squeeze->visualMin, 0.1);
    auto* back = param<Halden::Param::Double>("filmBackSizeX");
    // The default width is 36 in the visible parameter, while the height of 24 is checked further
    // down on its millimetre copy. The hard maximum of 5000 lies well above the visual one of
    // 1000.
    EXPECT_EQ(back->getDefaultValue(), 36.0);
    EXPECT_EQ(back->max, 5000.0);
    EXPECT_EQ(back->visualMax, 1000.0);
    EXPECT_EQ(param<Halden::Param::Double>("filmBackSizeYInMM")->getDefaultValue(), 24.0);
    // Same value as the good focal length in a sensible setup, and above 0, so an untouched
    // parameter never starts out as an unusable length.
    EXPECT_EQ(param<Halden::Param::Double>("knownFocalLength")->getDefaultValue(), 50.0);
    EXPECT_EQ(param<Halden::Param::Bool>("previewFeatures")->getDefaultValue(), true);
}

TEST_F(VantageDescription, ChoiceOptionsAndDefaultsByLabel) {
    // The default is the index of an option and not its label, so it must be recounted when labels
    // are added or moved.
    struct Row {
        const char* name;
        std::vector<std::string> labels;
        int defaultValue;
    };
    // Reading a default: focalLengthType has 4, which is the fifth label, "Unknown Constant";
    // trackValidation has 2, "Free Camera"; cameraMotion has 1, also "Free Camera". The same label
    // can thus stand for different values in different choices.
    const Row rows[] = {
        {"analysisRange", {"Source Clip Range", "Specified Range"}, 0},
        {"displayType", {"Tracks", "Track Quality", "Point Quality"}, 0},
        {"toggle2D3DSelect", {"2D View", "3D View"}, 0},
        {"trackValidation", {"None", "Rotating Camera", "Free Camera"}, 2},
        {"focalLengthType",
         {"Known", "Approximate Varying", "Approximate Constant", "Unknown Varying",
          "Unknown Constant"},
         4},
        {"filmBackUnits", {"mm", "inches"}, 0},
        {"cameraMotion", {"Rotation Only", "Free Camera"}, 1},
        {"accuracyType", {"Low", "Medium", "High"}, 0},
        {"lensDistortionType",
         {"No Lens Distortion", "Known Lens", "Refine Known Lens", "Unknown Lens"},
         0},
        {"lensType", {"Spherical", "Anamorphic"}, 0},
        {"maskComponent", {"None"}, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto* choice = param<Halden::Param::Choice>(row.name);
        std::vector<std::string> labels;
        // Labels are gathered in option order and compared as a list after the loop, which also
        // catches a missing or an extra option.
        for (int i = 0; i < choice->getNumOptions(); ++i) {
            labels.push_back(choice->getOption(i).label);
            // Each option's value must equal its position. A label inserted in the middle would
            // therefore shift the values of all the options after it, and code that tests for a
            // fixed number would then mean another option.
            EXPECT_EQ(choice->getOption(i).value, i);
        }
        EXPECT_EQ(labels, row.labels);
        EXPECT_EQ(choice->getDefaultValue(), row.defaultValue);
    }
}

TEST_F(VantageDescription, LayoutOrderWithTheMatteAndWithoutTheMillimetreCopies) {
    auto* root = param<Halden::Param::Group>("root");
    // The top level as the layout gives it, with the four inner groups listed by name among the
    // parameters. The entry "mask" is not in kParamOrder, so the placement check at the end of
    // this test does not look at it.
    const std::vector<std::string> top = {"maskComponent",
                                          "mask",
                                          "analysisRange",
                                          "analysisStart",
                                          "analysisStop",
                                          "displayType",
                                          "lineSelectable",
                                          "previewFeatures",
                                          "keyframePointsOnly",
                                          "renderAnalysis",
                                          "trackFeatures",
                                          "solveCamera",
                                          "createScene",
                                          "toggle2D3D",
                                          "toggle2D3DSelect",
                                          "trackingGroup",
                                          "solveGroup",
                                          "lensGroup",
                                          "stats",
                                          "scene_translate_x",
                                          "scene_translate_y",
                                          "scene_translate_z",
                                          "scene_rotate_x",
                                          "scene_rotate_y",
                                          "scene_rotate_z",
                                          "scene_scale",
                                          "myCam",
                                          "serialData",
                                          "serialDataVersion",
                                          "renderFeatures",
                                          "renderFeaturesVersion",
                                          "hostCameraName",
                                          "hostCameraParentName"};
    // An exact comparison of names and order; the contents of the inner groups are not part of it
    // and are checked below.
    EXPECT_EQ(root->getChildren(), top);

    auto* solve = param<Halden::Param::Group>("solveGroup");
    EXPECT_EQ(solve->label, "Solve");
    // The group is described as closed, so its children are folded away at first.
    EXPECT_FALSE(solve->isOpen());
    // The layout has its own order: setRootframe stands before rootKeyframe here, but after it in
    // kParamOrder. The eleven names are the solve parameters without the two millimetre sizes.
    const std::vector<std::string> solveChildren = {
        "focalLengthType", "filmBackUnits", "knownFocalLength",     "filmBackSizeX",
        "filmBackSizeY",   "cameraMotion",  "keyframeSeparation",   "setRootframe",
        "rootKeyframe",    "accuracyType",  "tripletInitialization"};
    EXPECT_EQ(solve->getChildren(), solveChildren);
    // Declared far from the other lens parameters, after the stored camera names, yet placed as
    // the last child of their group.
    EXPECT_EQ(param<Halden::Param::Group>("lensGroup")->getChildren().back(), "redistort");
    auto* stats = param<Halden::Param::Group>("stats");
    EXPECT_EQ(stats->label, "Refine");
    EXPECT_EQ(stats->getNumChildren(), 17);
    // Index 15 of 17 children is the last place but one, so deleteRejected does not end the group
    // although it is the last of the clean-up names in kParamOrder.
    EXPECT_EQ(stats->getChildren()[15], "deleteRejected");
    // Seven and not eight, since previewFeatures is declared among the tracking parameters but
    // placed at the top level.
    EXPECT_EQ(param<Halden::Param::Group>("trackingGroup")->getNumChildren(), 7);

    // Every parameter but the two millimetre copies has exactly one place.
    std::vector<std::string> placed;
    // Gathers the children of all five groups into one list, group names included. Of the 76
    // parameters 74 must turn up in it: 28 at the top level, 7 for tracking, 11 for the solve and
    // 17 in stats leave 11 for the lens group.
    for (const char* group : {"root", "trackingGroup", "solveGroup", "lensGroup", "stats"})
        for (const std::string& child : param<Halden::Param::Group>(group)->getChildren())
            placed.push_back(child);
    for (const std::string& name : kParamOrder) {
        // Counting, rather than searching, catches both mistakes: 0 is a parameter left out of the
        // layout, 2 is one placed twice.
        const long n = std::count(placed.begin(), placed.end(), name);
        // The conditional operator binds more loosely than "or", so the whole test of the two
        // names chooses between 0 and 1. A new parameter that is meant to stay out of the layout
        // must be added to this condition.
        EXPECT_EQ(n, name == "filmBackSizeXInMM" || name == "filmBackSizeYInMM" ? 0 : 1) << name;
    }
}

// A plain TEST without the fixture, because the texts come from free functions and no parameter
// set has to be described.
TEST(VantageDescriptionTexts, FactoryAttributesAndTheDescriptionParagraphs) {
    const std::string& factory = Halden::Vantage::factoryDescriptionText();
    // The space before the closing quote is part of the expected text, so trimming the attribute's
    // value would fail here.
    EXPECT_NE(factory.find("bitdepths='8 16 float '"), std::string::npos);
    EXPECT_NE(factory.find("contexts='filter'"), std::string::npos);
    // Takes the one element out of the larger text, so a match elsewhere in that text cannot
    // satisfy the two searches below.
    const std::string description =
        VantageTest::elementOf(Halden::Vantage::effectDescriptionText(), "description");
    // Looks for the two line breaks between paragraphs. If white space were folded while the text
    // is put together, the words would still be there but this search would fail.
    EXPECT_NE(description.find("AE.\n\n- Track Features"), std::string::npos);
    // The four spaces before the closing tag must be kept as they are. The search also relies on
    // elementOf returning the element with its closing tag and not just the text inside.
    EXPECT_NE(description.find("in-viewer menu.    </description>"), std::string::npos);
}

}  // namespace
