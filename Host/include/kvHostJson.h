// A small JSON value with a writer and a strict reader, for the runner's saved
// compositions. Saved files are outside input: the reader reports a clear error
// for anything malformed and never crashes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace Halden {
class JsonWriter;
}

namespace Halden::StandIn {

class Json {
public:
    enum class Type { Null, Bool, Number, String, Array, Object };

    Json() = default;
    Json(bool b) : type_(Type::Bool), bool_(b) {}
    Json(double n) : type_(Type::Number), number_(n) {}
    Json(int n) : type_(Type::Number), number_(n) {}
    Json(int64_t n) : type_(Type::Number), number_(double(n)) {}
    Json(uint32_t n) : type_(Type::Number), number_(n) {}
    Json(const char* s) : type_(Type::String), string_(s) {}
    Json(std::string s) : type_(Type::String), string_(std::move(s)) {}
    static Json array() {
        Json j;
        j.type_ = Type::Array;
        return j;
    }
    static Json object() {
        Json j;
        j.type_ = Type::Object;
        return j;
    }
    // An array of count items made one at a time as it is written, each let
    // go once written: for long records that are only written out. It has
    // no items() and equals no other value.
    static Json madeArray(std::size_t count, std::function<Json(std::size_t)> item);
    // A string made only when it is written and let go after; no asString().
    static Json madeString(std::function<std::string()> text);

    Type type() const { return type_; }
    bool isNull() const { return type_ == Type::Null; }
    bool asBool() const { return bool_; }
    double asNumber() const { return number_; }
    const std::string& asString() const { return string_; }
    const std::vector<Json>& items() const { return items_; }
    std::vector<Json>& items() { return items_; }
    const std::vector<std::pair<std::string, Json>>& members() const { return members_; }

    Json& push(Json v) {
        items_.push_back(std::move(v));
        return items_.back();
    }
    Json& set(const std::string& key, Json v);
    // Null for a missing member.
    const Json& operator[](const std::string& key) const;
    // The member, made (null) when missing.
    Json& member(const std::string& key);
    bool has(const std::string& key) const;

    std::string dump(int indent = 2) const;
    // The same text written out as it is made, so that a large document is
    // never held twice; false when the stream failed.
    bool dump(std::ostream& to, int indent = 2) const;
    // An object written as dump(to, indent) writes it, each member's value
    // made only when its turn comes and let go once written, so that the
    // members of a large document are never all held at once.
    typedef std::vector<std::pair<std::string, std::function<Json()>>> MemberMakers;
    static bool dumpObject(std::ostream& to, const MemberMakers& members, int indent = 2);
    // False with a message naming the position of the fault.
    static bool parse(const std::string& text, Json& out, std::string* error);

    bool operator==(const Json& o) const;
    bool operator!=(const Json& o) const { return !(*this == o); }

private:
    // The text made so far, written out between values once it is large.
    struct Spill {
        std::string& text;
        std::ostream& to;
        void drain();
    };
    void write(JsonWriter& w, Spill* spill) const;
    // A long text goes out in pieces, never whole in the spill's buffer.
    static void writeString(JsonWriter& w, const std::string& text, Spill* spill);
    Type type_ = Type::Null;
    bool bool_ = false;
    double number_ = 0;
    std::string string_;
    std::vector<Json> items_;
    std::vector<std::pair<std::string, Json>> members_;             // in insertion order
    std::shared_ptr<const std::function<Json(std::size_t)>> make_;  // madeArray's items
    std::size_t madeCount_ = 0;
    std::shared_ptr<const std::function<std::string()>> makeText_;  // madeString's text
};

std::string base64Encode(const std::vector<uint8_t>& bytes);
// False for text that is not base64.
bool base64Decode(const std::string& text, std::vector<uint8_t>& out);

}  // namespace Halden::StandIn
