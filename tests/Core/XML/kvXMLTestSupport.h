#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "kvAutoRef.h"
#include "kvException.h"
#include "kvXML.h"

namespace XMLTest {

using Halden::XML::AttributeSet;
using Halden::XML::ParseElement;
using Halden::XML::Parser;

// What the handlers of one parse did, in order.
struct Journal {
    std::vector<std::string> events;
    std::map<std::string, int> deletions;  // by element name
};

// A handler whose behaviour is chosen by its element's name:
//   "leaf"       takes no children (the default childElement)
//   "liar"       reports an error for any child and still answers one
//   "null..."    (as a child name) is answered with null and no report
//   "throwstart", "throwend", "throwtext", "badvalue" raise in start, end,
//                characters and start (a BadValue)
// Every other child is accepted. start() takes "name" only.
class Recorder : public ParseElement {
public:
    Recorder(const std::string& name, Journal& journal) : ParseElement(name), journal_(journal) {}
    ~Recorder() override { ++journal_.deletions[name]; }

    ParseElement* childElement(Parser& parser, const std::string& child) override {
        if (name == "leaf") return ParseElement::childElement(parser, child);
        if (name == "liar") {
            parser.elementError(child, "is refused");
            return new Recorder(child, journal_);
        }
        if (child.compare(0, 4, "null") == 0) return nullptr;
        return new Recorder(child, journal_);
    }
    void start(Parser&, AttributeSet& attributes) override {
        std::string value;
        attributes.getString("name", value);
        journal_.events.push_back("start " + name + (value.empty() ? "" : "(" + value + ")"));
        if (name == "throwstart") throw std::runtime_error("start failed");
        if (name == "badvalue") {
            throw Halden::Exceptions::BadValue("unknown()", "tests/Core/XML", __LINE__, "v");
        }
    }
    void characters(Parser&, const char* data, int length) override {
        if (name == "throwtext") throw std::runtime_error("characters failed");
        text_.append(data, length);
        pieces.push_back(length);
    }
    void end(Parser&) override {
        journal_.events.push_back("end " + name + (text_.empty() ? "" : " \"" + text_ + "\""));
        if (name == "throwend") throw std::runtime_error("end failed");
    }

    std::vector<int> pieces;  // lengths of the character-data calls

private:
    Journal& journal_;
    std::string text_;
};

// Both values of the XML::Parse that action raises (code 4).
inline std::pair<std::string, std::string> parseFailure(const std::function<void()>& action) {
    try {
        action();
    } catch (Halden::Exceptions::XML::Parse& e) {
        EXPECT_EQ(e.errorCode(), Halden::Errors::eFailed);
        const auto& values = e.record().values;
        EXPECT_EQ(values.size(), 2u);
        if (values.size() != 2) return {};
        return {values.at(0).text(), values.at(1).text()};
    }
    ADD_FAILURE() << "no XML::Parse raised";
    return {};
}

}  // namespace XMLTest
