/*
 * Tests the text that JsonWriter builds in a string owned by the caller. report() writes one
 * document through chained calls, and the layout test compares the result at two indents; the
 * other tests cover number formatting and writing after existing text. Calls must come in document
 * order: inside an object a key precedes each value or container, and each begin is matched by an
 * end.
 */
#include "kvJsonWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

using namespace Halden;

namespace {

using Layout = JsonWriter::Layout;

// A report with every kind of value: a block object holding an inline
// object, an inline array, a block array of inline objects and empty
// containers of both layouts.
void report(JsonWriter& w) {
    w.beginObject();
    // No commas or line breaks are given here; the writer adds them from its position in the
    // containers.
    w.key("name").string("clip \"a\"\n").key("count").integer(-3);
    w.key("seconds").beginObject(Layout::eInline);
    // The second argument is the number of significant digits, so a third to 4 digits is 0.3333.
    w.key("read").number(0.5).key("track").number(1.0 / 3.0, 4);
    w.endObject();
    w.key("list").beginArray(Layout::eInline).integer(1).integer(2).endArray();
    w.key("rows").beginArray();
    w.beginObject(Layout::eInline).key("ok").boolean(true).endObject();
    w.beginObject(Layout::eInline).key("ok").boolean(false).key("why").null().endObject();
    w.endArray();
    // An empty block container is written as [] on one line, just like an inline one.
    w.key("none").beginArray().endArray();
    w.key("nothing").beginObject(Layout::eInline).endObject();
    w.endObject();
}

}  // namespace

TEST(JsonWriter, LaysOutBlocksAndInlineContainersAsAsked) {
    struct Case {
        int indent;
        const char* expected;
    };
    // Indent 0 removes all white space between tokens, also the blanks that inline containers have
    // at indent 2.
    const Case cases[] = {
        {2,
         "{\n"
         "  \"name\": \"clip \\\"a\\\"\\n\",\n"
         "  \"count\": -3,\n"
         "  \"seconds\": {\"read\": 0.5, \"track\": 0.3333},\n"
         "  \"list\": [1, 2],\n"
         "  \"rows\": [\n"
         "    {\"ok\": true},\n"
         "    {\"ok\": false, \"why\": null}\n"
         "  ],\n"
         "  \"none\": [],\n"
         "  \"nothing\": {}\n"
         "}"},
        {0,
         "{\"name\":\"clip \\\"a\\\"\\n\",\"count\":-3,\"seconds\":{\"read\":0.5,\"track\":0.3333},"
         "\"list\":[1,2],\"rows\":[{\"ok\":true},{\"ok\":false,\"why\":null}],\"none\":[],"
         "\"nothing\":{}}"},
    };
    for (const Case& c : cases) {
        std::string text;
        JsonWriter w(text, c.indent);
        report(w);
        EXPECT_EQ(text, c.expected) << "indent " << c.indent;
    }
}

TEST(JsonWriter, NumbersTakeTheirDigitsAndNonFiniteOnesAreNull) {
    struct Case {
        double value;
        int digits;
        const char* expected;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // 17 significant digits are enough to restore any double, so 0.1 shows its rounding error,
    // which 9 digits hide. JSON has no notation for infinity or NaN, so null takes their place.
    const Case cases[] = {
        {0.1, 17, "0.10000000000000001"},
        {0.1, 9, "0.1"},
        {123456789012345.0, 17, "123456789012345"},  // whole numbers without an exponent
        {-0.0, 17, "-0"},
        {1e300, 17, "1.0000000000000001e+300"},
        {std::numeric_limits<double>::max(), 17, "1.7976931348623157e+308"},
        {inf, 17, "null"},
        {-inf, 9, "null"},
        {std::nan(""), 17, "null"},
    };
    for (const Case& c : cases) {
        std::string text;
        // A bare value needs no container around it.
        JsonWriter(text).number(c.value, c.digits);
        EXPECT_EQ(text, c.expected) << c.value << " to " << c.digits << " digits";
    }
}

TEST(JsonWriter, AppendsToTheTextItIsGiven) {
    std::string text = "report: ";
    // The temporary writer lives to the end of the statement, long enough for the whole chain.
    // What the string held before must stay in front.
    JsonWriter(text).beginArray(Layout::eInline).string("a").integer(7).endArray();
    EXPECT_EQ(text, "report: [\"a\", 7]");
}
