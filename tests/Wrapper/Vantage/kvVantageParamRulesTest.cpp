/*
 * Checks the rules that connect the effect's parameters: which ones are enabled, how film back and
 * focal length follow the unit, and how a lens model is read from and written to them. Each test
 * puts values straight into a fake host, calls a rule on the described parameter set and then
 * looks at the host's values, keys and enabled states. The rules see the host only through the
 * set, so it must be attached before any of them runs. The film back is held twice, as shown and
 * in millimetres, and the unit tests depend on that copy.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kvParamSet.h"
#include "kvVantageParamRules.h"
#include "kvVantageTestSupport.h"

using Halden::LensDistortion::LensModel;
using Halden::Vantage::kInchesPerMillimetre;
namespace Rules = Halden::Vantage::ParamRules;

namespace {

// The described set over a host that holds the values.
class VantageParamRules : public ::testing::Test {
protected:
    void SetUp() override {
        set->setHost(&host);
        // The shown film back and its millimetre copies start out equal, which matches millimetres
        // as the unit.
        host.doubles = {{"filmBackSizeXInMM", 36.0}, {"filmBackSizeYInMM", 24.0},
                        {"filmBackSizeX", 36.0},     {"filmBackSizeY", 24.0},
                        {"knownFocalLength", 50.0},  {"anamorphicSqueeze", 1.0}};
    }
    // host is declared after set and so destroyed before it; detaching keeps the set from pointing
    // at a dead host.
    void TearDown() override { set->setHost(nullptr); }

    // A parameter that no rule touched is reported as a failure and not mistaken for a disabled
    // one. The second test of the iterator is needed because EXPECT_NE does not stop the function.
    bool enabled(const std::string& name) {
        auto it = host.enabled.find(name);
        EXPECT_NE(it, host.enabled.end()) << name << " was never set";
        return it != host.enabled.end() && it->second;
    }

    Halden::auto_ref<Halden::Param::ParamSet> set = VantageTest::describedParamSet();
    VantageTest::KeyedParamHost host;
};

TEST_F(VantageParamRules, AnalysisRangeFocalLengthAndReferenceFrame) {
    for (int range : {0, 1}) {
        host.ints["analysisRange"] = range;
        Rules::enableAnalysisRange(*set);
        EXPECT_EQ(enabled("analysisStart"), range == 1);
        EXPECT_EQ(enabled("analysisStop"), range == 1);
    }
    // A position beyond the options reads as the first option's value, so only
    // the five types reach the rule.
    for (int type : {0, 1, 2, 3, 4}) {
        host.ints["focalLengthType"] = type;
        Rules::enableFocalLength(*set);
        // The known focal length is open for types 0 to 2 and closed for 3 and 4.
        EXPECT_EQ(enabled("knownFocalLength"), type <= 2) << type;
    }
    for (bool on : {true, false}) {
        host.bools["setRootframe"] = on;
        Rules::enableReferenceFrame(*set);
        EXPECT_EQ(enabled("rootKeyframe"), on);
    }
}

TEST_F(VantageParamRules, LensRuleLeavesTheSameStatesThroughEveryOperation) {
    struct Row {
        int distortionType, lensType;
        bool undistort, redistort;
    };
    // Type 0 must switch everything off whatever the other values are, even with both directions
    // on as in the second row. The remaining rows cover both lens types and each direction alone.
    const Row rows[] = {{0, 0, false, false}, {0, 1, true, true},  {1, 0, false, false},
                        {2, 1, false, false}, {3, 1, true, false}, {1, 0, false, true}};
    // Both functions run over the same rows and must leave the same states.
    void (*const operations[])(Halden::Param::ParamSet&) = {&Rules::enableLensParams,
                                                            &Rules::updateLensParamStates};
    for (const Row& row : rows)
        for (auto operation : operations) {
            SCOPED_TRACE(::testing::Message() << row.distortionType << " " << row.lensType << " "
                                              << row.undistort << " " << row.redistort);
            // Without this, a state left by the previous operation could hide that this one did
            // not set it.
            host.enabled.clear();
            host.ints["lensDistortionType"] = row.distortionType;
            host.ints["lensType"] = row.lensType;
            host.bools["undistort"] = row.undistort;
            host.bools["redistort"] = row.redistort;
            operation(*set);
            const bool on = row.distortionType != 0;
            for (const char* name : {"lensType", "distortion1", "distortion2", "distortionCentreX",
                                     "distortionCentreY"})
                EXPECT_EQ(enabled(name), on) << name;
            // Each direction is locked only by the other one. In the row 3, 1, true, false,
            // undistort stays enabled so that it can be turned off again, and redistort is
            // disabled.
            EXPECT_EQ(enabled("undistort"), on && !row.redistort);
            EXPECT_EQ(enabled("redistort"), on && !row.undistort);
            for (const char* name :
                 {"anamorphicSqueeze", "asymmetricDistortionX", "asymmetricDistortionY"})
                EXPECT_EQ(enabled(name), on && row.lensType == 1) << name;

            host.enabled.clear();
            Rules::enableAnamorphicLensParams(*set);
            EXPECT_EQ(enabled("anamorphicSqueeze"), on && row.lensType == 1);
            // Exactly three entries: this rule must not touch the other lens parameters.
            EXPECT_EQ(host.enabled.size(), 3u);
        }
}

TEST_F(VantageParamRules, UndistortAndRedistortExcludeEachOther) {
    host.bools["undistort"] = true;
    Rules::undistortChanged(*set);
    EXPECT_FALSE(enabled("redistort"));
    // Turning undistort off has to free redistort again, or neither direction could be chosen
    // afterwards.
    host.bools["undistort"] = false;
    Rules::undistortChanged(*set);
    EXPECT_TRUE(enabled("redistort"));
    host.bools["redistort"] = true;
    Rules::redistortChanged(*set);
    EXPECT_FALSE(enabled("undistort"));
}

TEST_F(VantageParamRules, UnitsConvertTheFilmBackFromItsCopiesAndTheFocalOnlyOnAChange) {
    // The film back's minimum of 1 holds in inches too, so a Y copy of 30 mm
    // shows unclamped.
    host.doubles["filmBackSizeYInMM"] = 30.0;
    host.ints["filmBackUnits"] = 1;
    Rules::filmBackUnitsChanged(*set);
    EXPECT_EQ(host.doubles["filmBackSizeX"], 36.0 * kInchesPerMillimetre);
    EXPECT_EQ(host.doubles["filmBackSizeY"], 30.0 * kInchesPerMillimetre);
    EXPECT_EQ(host.doubles["knownFocalLength"], 50.0 * kInchesPerMillimetre);

    // The host repeats the notification: nothing changes.
    Rules::filmBackUnitsChanged(*set);
    EXPECT_EQ(host.doubles["filmBackSizeX"], 36.0 * kInchesPerMillimetre);
    EXPECT_EQ(host.doubles["knownFocalLength"], 50.0 * kInchesPerMillimetre);

    host.ints["filmBackUnits"] = 0;
    Rules::filmBackUnitsChanged(*set);
    EXPECT_EQ(host.doubles["filmBackSizeX"], 36.0);
    EXPECT_EQ(host.doubles["filmBackSizeY"], 30.0);
    // The film back returns to exactly 36 and 30, but the focal length is multiplied there and
    // back. The expected value repeats the same operations because rounding may keep it from being
    // exactly 50.
    EXPECT_EQ(host.doubles["knownFocalLength"], 50.0 * kInchesPerMillimetre * 25.4);
    Rules::filmBackUnitsChanged(*set);
    EXPECT_EQ(host.doubles["knownFocalLength"], 50.0 * kInchesPerMillimetre * 25.4);
}

TEST_F(VantageParamRules, AnimatedFocalLengthIsRescaledAtEachOfItsKeys) {
    host.setKey("knownFocalLength", 0.0, 50.0);
    host.setKey("knownFocalLength", 12.0, 35.0);
    host.ints["filmBackUnits"] = 1;
    Rules::filmBackUnitsChanged(*set);
    // The values are rewritten at the existing key times, so no key is added or lost, and no key
    // is left pending.
    EXPECT_EQ(host.keys["knownFocalLength"], (std::vector<double>{0.0, 12.0}));
    EXPECT_EQ(host.keyValues["knownFocalLength"][0.0], 50.0 * kInchesPerMillimetre);
    EXPECT_EQ(host.keyValues["knownFocalLength"][12.0], 35.0 * kInchesPerMillimetre);
    EXPECT_TRUE(host.pendingKeys.empty());
}

TEST_F(VantageParamRules, EditedFilmBackKeepsItsMillimetreCopy) {
    host.doubles["filmBackSizeX"] = 2.0;
    host.doubles["filmBackSizeY"] = 3.0;
    host.ints["filmBackUnits"] = 1;
    // The second argument picks the axis, 0 for X and 1 for Y. With inches as the unit, 2.0 is
    // stored as 2.0 * 25.4 = 50.8 mm; with millimetres the value is copied as it is.
    Rules::filmBackSizeChanged(*set, 0);
    EXPECT_EQ(host.doubles["filmBackSizeXInMM"], 50.8);
    host.ints["filmBackUnits"] = 0;
    Rules::filmBackSizeChanged(*set, 0);
    Rules::filmBackSizeChanged(*set, 1);
    EXPECT_EQ(host.doubles["filmBackSizeXInMM"], 2.0);
    EXPECT_EQ(host.doubles["filmBackSizeYInMM"], 3.0);
}

TEST_F(VantageParamRules, LensModelReadsTheAnamorphicTermsOnlyForAnAnamorphicLens) {
    host.doubles["distortion1"] = -0.25;
    host.doubles["distortion2"] = 0.0625;
    host.doubles["distortionCentreX"] = 4.0;
    host.doubles["distortionCentreY"] = -2.0;
    host.doubles["anamorphicSqueeze"] = 0.5;
    host.doubles["asymmetricDistortionX"] = 7.0;
    host.doubles["asymmetricDistortionY"] = 9.0;

    // The host holds a squeeze of 0.5 and asymmetric terms of 7 and 9, yet a spherical lens must
    // read as neutral: squeeze 1 and both terms 0.
    LensModel spherical = Rules::readLensModel(*set);
    EXPECT_FALSE(spherical.anamorphic);
    EXPECT_EQ(spherical.squeeze, 1.0f);
    EXPECT_EQ(spherical.asymmetricX, 0.0f);
    EXPECT_EQ(spherical.asymmetricY, 0.0f);
    EXPECT_EQ(spherical.coefficients, (std::vector<float>{-0.25f, 0.0625f}));
    EXPECT_EQ(spherical.centreX, 4.0f);
    EXPECT_EQ(spherical.centreY, -2.0f);

    host.ints["lensType"] = 1;
    LensModel anamorphic = Rules::readLensModel(*set);
    EXPECT_TRUE(anamorphic.anamorphic);
    EXPECT_EQ(anamorphic.squeeze, 0.5f);
    EXPECT_EQ(anamorphic.asymmetricX, 7.0f);
    EXPECT_EQ(anamorphic.asymmetricY, 9.0f);
}

TEST_F(VantageParamRules, LensWriteBackFillsAllEightParameters) {
    // The model has a single coefficient. The second parameter is preset to 0.5 below and must be
    // overwritten with 0, so that no term of an earlier lens remains.
    LensModel lens(1);
    lens.setCoefficient(0, -0.125f);
    lens.centreX = 3.0f;
    lens.asymmetricY = 2.0f;
    lens.squeeze = 0.75f;  // ignored: not anamorphic
    host.doubles["distortion2"] = 0.5;
    host.ints["lensType"] = 1;
    Rules::writeLensParams(*set, lens);
    EXPECT_EQ(host.doubles["distortion1"], -0.125);
    EXPECT_EQ(host.doubles["distortion2"], 0.0);
    EXPECT_EQ(host.doubles["distortionCentreX"], 3.0);
    EXPECT_EQ(host.doubles["distortionCentreY"], 0.0);
    EXPECT_EQ(host.ints["lensType"], 0);
    EXPECT_EQ(host.doubles["anamorphicSqueeze"], 1.0);
    // Unlike the squeeze, the asymmetric term is written even when the lens is not anamorphic.
    EXPECT_EQ(host.doubles["asymmetricDistortionY"], 2.0);
    // The write-back sets plain values and creates no keys.
    EXPECT_EQ(host.count("setNextKeyTime"), 0);

    lens.anamorphic = true;
    lens.squeeze = 0.75f;
    Rules::writeLensParams(*set, lens);
    EXPECT_EQ(host.ints["lensType"], 1);
    EXPECT_EQ(host.doubles["anamorphicSqueeze"], 0.75);
}

}  // namespace
