#include <gtest/gtest.h>

#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "kvHostJson.h"

namespace Halden::StandIn {

TEST(HostJson, ValuesRoundTrip) {
    Json doc = Json::object();
    doc.set("text", "quote \" backslash \\ tab \t newline \n bell \x07");
    doc.set("int", 2400);
    doc.set("negative", -80);
    doc.set("fraction", 0.1);
    doc.set("third", 1.0 / 3.0);
    doc.set("null", Json());
    doc.set("yes", true);
    Json list = Json::array();
    list.push(Json::object());
    list.push(Json::array());
    doc.set("list", list);
    for (int indent : {0, 2}) {
        Json back;
        std::string error;
        ASSERT_TRUE(Json::parse(doc.dump(indent), back, &error)) << error;
        EXPECT_EQ(back, doc);
    }
    Json u;
    ASSERT_TRUE(Json::parse(R"("\u0041\u00e9")", u, nullptr));
    EXPECT_EQ(u.asString(), "A\xc3\xa9");
}

TEST(HostJson, MalformedTextIsRefusedWithAPosition) {
    for (const char* bad : {"", "{", "[1,]", "{\"a\" 1}", "tru", "\"open", "1 2", "\"\\x\"", "-",
                            "{\"a\":1,}", "\"\x01\""}) {
        Json out;
        std::string error;
        EXPECT_FALSE(Json::parse(bad, out, &error)) << bad;
        EXPECT_NE(error.find("offset"), std::string::npos) << bad;
    }
    std::string deep(500, '[');
    Json out;
    EXPECT_FALSE(Json::parse(deep, out, nullptr));
}

// A number past the double range would read as infinity, which the loader
// then meets as no number at all: it is refused with the field's place.
TEST(HostJson, NumbersOutOfRangeAreRefusedNamingTheField) {
    const struct {
        const char* text;
        const char* field;
    } cases[] = {{"1e999", "the document"},
                 {R"({"a": {"b": [0, -1e400]}})", "a.b[1]"},
                 {R"([{"x": 1}, {"value": [2, 1E+999]}])", "[1].value[1]"}};
    for (const auto& c : cases) {
        Json out;
        std::string error;
        EXPECT_FALSE(Json::parse(c.text, out, &error)) << c.text;
        EXPECT_NE(error.find(std::string("of ") + c.field + " is out of range"), std::string::npos)
            << error;
    }
    // Small numbers underflow to zero or a subnormal, which is a value.
    Json tiny;
    ASSERT_TRUE(Json::parse("1e-400", tiny, nullptr));
    EXPECT_EQ(tiny.asNumber(), 0.0);
}

// What the writer writes, the reader reads: no null, no infinity for a number.
TEST(HostJson, NonFiniteNumbersAreWrittenAsNumbersTheReaderTakes) {
    Json doc = Json::array();
    doc.push(std::numeric_limits<double>::infinity());
    doc.push(-std::numeric_limits<double>::infinity());
    doc.push(std::numeric_limits<double>::quiet_NaN());
    Json back;
    std::string error;
    ASSERT_TRUE(Json::parse(doc.dump(0), back, &error)) << error << " in " << doc.dump(0);
    ASSERT_EQ(back.items().size(), 3u);
    for (const Json& v : back.items()) EXPECT_EQ(v.type(), Json::Type::Number);
    EXPECT_EQ(back.items()[0].asNumber(), std::numeric_limits<double>::max());
    EXPECT_EQ(back.items()[1].asNumber(), -std::numeric_limits<double>::max());
    EXPECT_EQ(back.items()[2].asNumber(), 0.0);
}

// A saved composition is written as it is made: byte for byte the text of
// dump(), across the points where the written part is handed on, and a
// stream that fails says so.
TEST(HostJson, StreamedTextIsTheDumpedText) {
    Json doc = Json::object();
    Json layers = Json::array();
    for (int i = 0; i < 3000; ++i) {
        Json layer = Json::object();
        layer.set("index", i);
        layer.set("name", std::string(300, char('a' + i % 26)));
        layer.set("keys", Json::array()).push(0.25 * i);
        layers.push(std::move(layer));
    }
    doc.set("layers", std::move(layers));
    doc.set("sequence", std::string(3 << 20, 'Q'));
    doc.set("last", Json::object());
    for (int indent : {0, 2}) {
        SCOPED_TRACE(indent);
        std::ostringstream out;
        EXPECT_TRUE(doc.dump(out, indent));
        EXPECT_EQ(out.str(), doc.dump(indent));
    }
    std::ostringstream broken;
    broken.setstate(std::ios::badbit);
    EXPECT_FALSE(doc.dump(broken));
}

// A document written member by member, with items and strings made only as
// they are written, is the text of the same document made whole; long
// strings with escapes on either side of where they are cut stay whole.
TEST(HostJson, MadeAsWrittenIsTheDumpedText) {
    const std::size_t piece = std::size_t(1) << 20;
    std::string escapes(3 * piece + 5, 'x');
    for (std::size_t at : {piece - 1, piece, 2 * piece - 1, 2 * piece + 1, 3 * piece + 4})
        escapes[at] = at % 2 ? '\n' : '"';
    escapes[piece + 7] = '\x01';
    const std::vector<std::string> texts = {"", "short \"q\"", escapes, std::string(piece, '\\'),
                                            std::string(piece + 1, 'a')};
    const auto item = [&](std::size_t i) {
        Json j = Json::object();
        j.set("i", int(i));
        j.set("text", texts[i]);
        return j;
    };

    Json whole = Json::object();
    Json items = Json::array();
    for (std::size_t i = 0; i < texts.size(); ++i) items.push(item(i));
    whole.set("items", std::move(items));
    whole.set("none", Json::array());
    Json strings = Json::array();
    for (const std::string& t : texts) strings.push(t);
    whole.set("strings", std::move(strings));

    int made = 0;
    const Json::MemberMakers members = {
        {"items", [&] { return Json::madeArray(texts.size(), item); }},
        {"none", [] { return Json::madeArray(0, [](std::size_t) { return Json(); }); }},
        {"strings", [&] {
             Json a = Json::array();
             for (const std::string& t : texts)
                 a.push(Json::madeString([&made, &t] {
                     ++made;
                     return t;
                 }));
             return a;
         }}};
    for (int indent : {0, 2}) {
        SCOPED_TRACE(indent);
        std::ostringstream out;
        EXPECT_TRUE(Json::dumpObject(out, members, indent));
        EXPECT_EQ(out.str(), whole.dump(indent));
        Json back;
        ASSERT_TRUE(Json::parse(out.str(), back, nullptr));
        EXPECT_EQ(back, whole);
    }
    EXPECT_EQ(made, 2 * int(texts.size()));  // once per writing
    std::ostringstream broken;
    broken.setstate(std::ios::badbit);
    EXPECT_FALSE(Json::dumpObject(broken, members));
}

TEST(HostJson, Base64) {
    for (std::size_t n = 0; n < 7; ++n) {
        std::vector<uint8_t> bytes;
        for (std::size_t i = 0; i < n; ++i) bytes.push_back(uint8_t(250 + i));
        std::vector<uint8_t> back;
        ASSERT_TRUE(base64Decode(base64Encode(bytes), back));
        EXPECT_EQ(back, bytes);
    }
    EXPECT_EQ(base64Encode({'h', 'i'}), "aGk=");
    std::vector<uint8_t> out;
    for (const char* bad : {"a", "a===", "ab=c", "****", "aGk=aGk="})
        EXPECT_FALSE(base64Decode(bad, out)) << bad;
}

}  // namespace Halden::StandIn
