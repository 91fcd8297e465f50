/*
 * Checks how an AttributeSet stores, looks up and consumes the attributes that expat hands over as
 * a flat array of names and values. The tests turn name/value pairs into such an array, build a
 * set from it and compare what lookups find, what typed reads leave in their destination and what
 * stays behind in the set. A successful get call takes its attribute out, so the order of calls
 * inside a test matters.
 */
#include "kvAttributeSet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Builds expat's null-terminated name/value array from pairs.
class Attributes {
public:
    Attributes(std::initializer_list<std::pair<std::string, std::string>> pairs) : pairs_(pairs) {}
    void add(const std::string& name, const std::string& value) { pairs_.push_back({name, value}); }

    AttributeSet make(bool caseInsensitive = true) {
        // The array points into the strings of pairs_. A later add() may move those strings, so
        // the pointers are rebuilt on each call rather than kept.
        array_.clear();
        for (const auto& pair : pairs_) {
            array_.push_back(pair.first.c_str());
            array_.push_back(pair.second.c_str());
        }
        // The null stands where the next name would be and ends the list. Without pairs it is the
        // only entry, which gives an empty set.
        array_.push_back(nullptr);
        return AttributeSet(array_.data(), caseInsensitive);
    }

private:
    std::vector<std::pair<std::string, std::string>> pairs_;
    std::vector<const char*> array_;
};

TEST(AttributeSet, FoldedNamesAreFoundInAnyCase) {
    Attributes attributes{{"Name", "track1"}, {"visualMin", "0"}};
    AttributeSet set = attributes.make();
    EXPECT_TRUE(set.has("NAME"));
    EXPECT_EQ(set.value("name"), "track1");
    EXPECT_TRUE(set.has("visualmin"));

    std::string out;
    EXPECT_TRUE(set.getString("NAME", out));
    EXPECT_EQ(out, "track1");
    // The leftover is listed in its folded spelling, visualmin for visualMin. Name is gone because
    // getString() took it, while has() and value() took nothing.
    EXPECT_EQ(set.unusedList(), " 'visualmin'");
}

TEST(AttributeSet, WithoutFoldingNamesAreExact) {
    Attributes attributes{{"Name", "a"}};
    AttributeSet set = attributes.make(false);
    EXPECT_FALSE(set.has("name"));
    // A failed read must leave its destination alone, so the text starts with something that no
    // attribute holds.
    std::string out = "unchanged";
    EXPECT_FALSE(set.getString("name", out));
    EXPECT_EQ(out, "unchanged");
    EXPECT_TRUE(set.getString("Name", out));
    EXPECT_EQ(out, "a");
}

TEST(AttributeSet, TypedReadsConsumeButPeeksDoNot) {
    Attributes attributes{{"label", "Track"}, {"name", "t"}};
    AttributeSet set = attributes.make();

    EXPECT_TRUE(set.has("label"));
    EXPECT_EQ(set.value("label"), "Track");
    // A missing name also gives an empty text, so value() alone cannot tell it from an attribute
    // that is present but empty; has() can.
    EXPECT_EQ(set.value("missing"), "");
    EXPECT_EQ(set.size(), 2u);

    std::string out;
    EXPECT_TRUE(set.getString("name", out));
    out = "kept";
    EXPECT_FALSE(set.getString("name", out));  // the second read finds nothing
    EXPECT_EQ(out, "kept");
    EXPECT_EQ(set.size(), 1u);
    EXPECT_EQ(set.unusedList(), " 'label'");
}

TEST(AttributeSet, NumbersAreReadAsStreamPrefixes) {
    // A number that cannot be read leaves the destination as it was; the
    // attribute is consumed either way.
    struct Case {
        const char* text;
        bool intRead;
        int asInt;
        bool realRead;
        double asReal;
    };
    // An int read stops at the first character that is no digit, so "2.5" gives 2 and "1e3" gives
    // 1, where the real reads give 2.5 and 1000. 99999999999 does not fit an int and counts as
    // unreadable there, yet it is a valid real.
    const Case cases[] = {
        {"12px", true, 12, true, 12.0},
        {"  -7", true, -7, true, -7.0},
        {"2.5", true, 2, true, 2.5},
        {"1e3", true, 1, true, 1000.0},
        {"99999999999", false, 0, true, 99999999999.0},
        {"abc", false, 0, false, 0.0},
        {"", false, 0, false, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Each read consumes its attribute, so the same text is given under three names, one for
        // each type.
        Attributes attributes{{"i", c.text}, {"f", c.text}, {"d", c.text}};
        AttributeSet set = attributes.make();
        // The starting values occur nowhere in the table, so a destination left as it was differs
        // from one that was set to 0.
        int i = 42;
        float f = 4.5f;
        double d = 8.25;
        // True here means that the attribute was present, not that it held a number: "abc" gives
        // true as well and leaves i at 42.
        EXPECT_TRUE(set.getInt("i", i));
        EXPECT_TRUE(set.getFloat("f", f));
        EXPECT_TRUE(set.getDouble("d", d));
        EXPECT_EQ(set.size(), 0u);
        EXPECT_EQ(i, c.intRead ? c.asInt : 42);
        EXPECT_FLOAT_EQ(f, c.realRead ? static_cast<float>(c.asReal) : 4.5f);
        EXPECT_DOUBLE_EQ(d, c.realRead ? c.asReal : 8.25);
    }
    AttributeSet empty = Attributes{}.make();
    int untouched = 3;
    EXPECT_FALSE(empty.getInt("i", untouched));
    EXPECT_EQ(untouched, 3);
}

TEST(AttributeSet, BooleansUseParseBool) {
    Attributes attributes{{"a", "Yes"}, {"b", "2"}, {"c", "off"}, {"d", "0x10"}};
    AttributeSet set = attributes.make();
    // Each variable starts as the opposite of the value expected for it, so a read that writes
    // nothing is noticed.
    bool a = false, b = false, c = true, d = false;
    EXPECT_TRUE(set.getBool("a", a));
    EXPECT_TRUE(set.getBool("b", b));
    EXPECT_TRUE(set.getBool("c", c));
    EXPECT_TRUE(set.getBool("d", d));
    EXPECT_TRUE(a);
    EXPECT_TRUE(b);
    EXPECT_FALSE(c);
    EXPECT_TRUE(d);
    bool untouched = true;
    EXPECT_FALSE(set.getBool("a", untouched));
    EXPECT_TRUE(untouched);
}

TEST(AttributeSet, NamesThatFoldTogetherKeepTheLaterValue) {
    Attributes attributes{{"Label", "first"}, {"LABEL", "second"}};
    AttributeSet set = attributes.make();
    EXPECT_EQ(set.size(), 1u);
    EXPECT_EQ(set.value("label"), "second");
}

TEST(AttributeSet, KeepsOnlyTheFirst500Pairs) {
    Attributes attributes{};
    // The names run from a0 to a501. The set stops after 500 pairs, so a499 is the last one kept,
    // and a500 is not reported as unused either.
    for (int i = 0; i < 502; ++i) attributes.add("a" + std::to_string(i), std::to_string(i));
    AttributeSet set = attributes.make();
    EXPECT_EQ(set.size(), 500u);
    EXPECT_TRUE(set.has("a499"));
    EXPECT_FALSE(set.has("a500"));
    EXPECT_EQ(set.unusedList().find("a500"), std::string::npos);
}

TEST(AttributeSet, InsertStoresTheNameUnfolded) {
    AttributeSet set = Attributes{}.make();
    set.insert("name", "root");
    std::string out;
    EXPECT_TRUE(set.getString("Name", out));
    EXPECT_EQ(out, "root");

    set.insert("NAME", "x");
    EXPECT_FALSE(set.getString("NAME", out));  // looked up folded, stored as given
    EXPECT_EQ(set.size(), 1u);
    EXPECT_EQ(set.unusedList(), " 'NAME'");
}

TEST(AttributeSet, UnusedListIsInNameOrder) {
    Attributes attributes{{"size", "3"}, {"colour", "red"}};
    AttributeSet set = attributes.make();
    EXPECT_EQ(set.unusedList(), " 'colour' 'size'");
    AttributeSet none(nullptr, true);
    EXPECT_EQ(none.size(), 0u);
    EXPECT_EQ(none.unusedList(), "");
}

}  // namespace
