/*
 * Pins the words that typeCodeName and parameterTypeName give for numeric codes, and the identity
 * rules of HostKind. The two name functions read the same codes differently, so one table of cases
 * runs both side by side. The host kinds are checked for their ids, their exact names and the way
 * they compare.
 */
#include "kvTypes.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace Halden;

TEST(TypeNames, ValueAndParameterCodes) {
    // Codes beyond each table, and codes whose word the tables leave out,
    // are "unknown"; 0 differs between the two tables.
    struct Case {
        std::int32_t code;
        const char* typeName;
        const char* parameterName;
    };
    // Code 7 shows the split between the tables: it is "char" as a value type but "popup" as a
    // parameter type. The angle is 11 in the first table and 15 in the second. Negative codes are
    // covered too, so a lookup must check both ends of its range.
    const Case cases[] = {
        {0, "none", "unknown"},       {1, "boolean", "boolean"},
        {2, "double", "double"},      {3, "float", "float"},
        {4, "integer", "integer"},    {5, "RGB", "RGB"},
        {6, "RGBA", "RGBA"},          {7, "char", "popup"},
        {8, "string", "push button"}, {9, "string", "unknown"},
        {10, "unknown", "unknown"},   {11, "angle", "unknown"},
        {12, "unknown", "unknown"},   {14, "unknown", "colour gradient"},
        {15, "unknown", "angle"},     {16, "unknown", "unknown"},
        {18, "unknown", "unknown"},   {19, "unknown", "unknown"},
        {-1, "unknown", "unknown"},   {99, "unknown", "unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // Unknown codes must still give a string, so a null pointer ends the test here.
        ASSERT_NE(typeCodeName(c.code), nullptr);
        ASSERT_NE(parameterTypeName(c.code), nullptr);
        EXPECT_STREQ(typeCodeName(c.code), c.typeName);
        EXPECT_STREQ(parameterTypeName(c.code), c.parameterName);
    }
    EXPECT_STREQ(typeCodeName(Type::eStdString), "string");
}

TEST(HostKind, ConstantsAndComparisons) {
    const HostKind* kinds[] = {&API::kNone,  &API::kAfterEffects, &API::kSparks,
                               &API::kShake, &API::kOfx,          &API::kFxPlug};
    const char* names[] = {"none", "ae", "sparks", "shake", "ofx", "fxPlug"};
    for (int i = 0; i < 6; ++i) {
        // The id equals the position in the array, so the order of kinds and names must follow the
        // ids.
        EXPECT_EQ(kinds[i]->id(), i);
        EXPECT_EQ(kinds[i]->name(), names[i]);
    }
    EXPECT_TRUE(HostKind::nameEquals("ae", API::kAfterEffects));
    EXPECT_FALSE(HostKind::nameEquals("AE", API::kAfterEffects));
    EXPECT_FALSE(HostKind::nameEquals("ae ", API::kAfterEffects));
    EXPECT_FALSE(HostKind::nameEquals("fxplug", API::kFxPlug));

    // Kinds compare by id, names exactly.
    EXPECT_TRUE(HostKind(1, "other") == API::kAfterEffects);
    // Different ids make different kinds.
    EXPECT_FALSE(API::kOfx == API::kFxPlug);
    EXPECT_TRUE(API::kFxPlug == std::string("fxPlug"));
}

}  // namespace
