/*
 * Holds a JSON value tree, writes it as text through a JsonWriter and reads it back with a
 * recursive-descent parser; two functions at the end turn bytes into base64 and back. Text goes
 * either into one string or to a stream, where a Spill empties the writer's buffer whenever it
 * passes a megabyte, so a large document need not sit in memory whole. Arrays and strings can also
 * come from functions that run at write time. Parsing builds a temporary value and hands it over
 * only once the entire text is accepted.
 */
#include "kvHostJson.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "kvJsonWriter.h"
#include "kvString.h"

namespace Halden::StandIn {

// The linear search keeps members in insertion order, which is also the order written. A repeated
// key takes the new value at its old place: setting a=1, b=2, a=3 leaves a=3, b=2.
Json& Json::set(const std::string& key, Json v) {
    for (auto& m : members_)
        if (m.first == key) return m.second = std::move(v);
    members_.emplace_back(key, std::move(v));
    return members_.back().second;
}

// A missing key yields one shared null, so lookups can be chained through absent members and the
// reference stays valid. An absent member and a stored null look alike here; has() tells them
// apart.
const Json& Json::operator[](const std::string& key) const {
    static const Json null;
    for (const auto& m : members_)
        if (m.first == key) return m.second;
    return null;
}

// Unlike operator[], this adds a null member when the key is absent, so the caller gets a slot it
// can assign to.
Json& Json::member(const std::string& key) {
    for (auto& m : members_)
        if (m.first == key) return m.second;
    return set(key, Json());
}

bool Json::has(const std::string& key) const {
    for (const auto& m : members_)
        if (m.first == key) return true;
    return false;
}

// Only the count and the function are stored; items_ stays empty and write() makes the items one
// by one. The function runs again on each write, so whatever it captures by reference must outlive
// the last one.
Json Json::madeArray(std::size_t count, std::function<Json(std::size_t)> item) {
    Json j = array();
    j.make_ = std::make_shared<const std::function<Json(std::size_t)>>(std::move(item));
    j.madeCount_ = count;
    return j;
}

// The stored string stays empty, and write() asks the function for the text each time.
Json Json::madeString(std::function<std::string()> text) {
    Json j{std::string()};
    j.makeText_ = std::make_shared<const std::function<std::string()>>(std::move(text));
    return j;
}

// A value backed by a function equals nothing, not even itself, because comparing would mean
// running the function. Object members compare in order, so the same keys in another order are
// unequal.
bool Json::operator==(const Json& o) const {
    if (type_ != o.type_ || make_ || o.make_ || makeText_ || o.makeText_) return false;
    switch (type_) {
        case Type::Null:
            return true;
        case Type::Bool:
            return bool_ == o.bool_;
        case Type::Number:
            return number_ == o.number_;
        case Type::String:
            return string_ == o.string_;
        case Type::Array:
            return items_ == o.items_;
        case Type::Object:
            return members_ == o.members_;
    }
    return false;
}

// With a null spill everything stays in the writer's buffer. With one, the buffer is offered to
// drain() after each item and member, at every nesting level, so it holds little more than a chunk
// plus the last value.
void Json::write(JsonWriter& w, Spill* spill) const {
    switch (type_) {
        case Type::Null:
            w.null();
            break;
        case Type::Bool:
            w.boolean(bool_);
            break;
        case Type::Number:
            // JSON has no infinities and the reader takes none: the nearest
            // finite value, and 0 for NaN, keep the file loadable.
            w.number(std::isfinite(number_) ? number_
                     : std::isnan(number_)
                         ? 0.0
                         : std::copysign(std::numeric_limits<double>::max(), number_));
            break;
        case Type::String:
            if (makeText_)
                writeString(w, (*makeText_)(), spill);
            else
                writeString(w, string_, spill);
            break;
        case Type::Array:
            w.beginArray();
            for (const Json& item : items_) {
                item.write(w, spill);
                if (spill) spill->drain();
            }
            // Made items follow any stored ones. Each is a temporary that is gone before the next
            // is made, so memory use doesn't grow with the count.
            for (std::size_t i = 0; make_ && i < madeCount_; ++i) {
                (*make_)(i).write(w, spill);
                if (spill) spill->drain();
            }
            w.endArray();
            break;
        case Type::Object:
            w.beginObject();
            for (const auto& [key, value] : members_) {
                w.key(key);
                value.write(w, spill);
                if (spill) spill->drain();
            }
            w.endObject();
            break;
    }
}

// Spill->text must be the very buffer that w appends to, since this edits the writer's output
// directly. A string of 2.5 MiB goes out as pieces of 1, 1 and 0.5 MiB.
void Json::writeString(JsonWriter& w, const std::string& text, Spill* spill) {
    constexpr std::size_t kPiece = std::size_t(1) << 20;
    if (!spill || text.size() <= kPiece) {
        w.string(text);
        return;
    }
    // Escaping is byte by byte, so the pieces escape as the whole would:
    // the writer opens the string with the first piece, the rest follow
    // without their quotes, and the closing quote ends it.
    w.string(text.substr(0, kPiece));
    // Takes back the closing quote just written. This has to precede the drain, which may send the
    // buffer away with the quote in it.
    spill->text.pop_back();
    spill->drain();
    std::string piece;
    for (std::size_t at = kPiece; at < text.size(); at += kPiece) {
        piece.clear();
        appendJsonString(piece, text.substr(at, kPiece));
        // Skips the first and last characters, the quotes around the piece: of the five characters
        // in "abc" with its quotes, three are copied from index 1.
        spill->text.append(piece, 1, piece.size() - 2);
        spill->drain();
    }
    spill->text += '"';
}

std::string Json::dump(int indent) const {
    std::string out;
    JsonWriter w(out, indent);
    write(w, nullptr);
    if (indent > 0) out += '\n';
    return out;
}

// Below one chunk this does nothing, so callers can invoke it after every value without causing
// many small writes.
void Json::Spill::drain() {
    constexpr std::size_t kChunk = std::size_t(1) << 20;
    if (text.size() < kChunk) return;
    to.write(text.data(), std::streamsize(text.size()));
    text.clear();
    // A long string value grew the buffer; what follows needs only a chunk.
    if (text.capacity() > 4 * kChunk) {
        // Clearing a string keeps its capacity, so the large block is released by swapping. The
        // string object itself stays the same, which matters because the writer holds a reference
        // to it.
        std::string fresh;
        fresh.reserve(kChunk);
        text.swap(fresh);
    }
}

// Drain() leaves a tail shorter than a chunk, so the last write here is needed even for small
// documents. Stream error bits persist, so a failure in an earlier chunk also gives false,
// possibly with part of the text already written.
bool Json::dump(std::ostream& to, int indent) const {
    std::string text;
    JsonWriter w(text, indent);
    Spill spill{text, to};
    write(w, &spill);
    if (indent > 0) text += '\n';
    to.write(text.data(), std::streamsize(text.size()));
    return bool(to);
}

// Writes an object without ever holding all its members: each value is made, written and destroyed
// before the next maker runs. Keys are written as they come, so a duplicate is not merged as set()
// would do.
bool Json::dumpObject(std::ostream& to, const MemberMakers& members, int indent) {
    std::string text;
    JsonWriter w(text, indent);
    Spill spill{text, to};
    w.beginObject();
    for (const auto& [key, make] : members) {
        w.key(key);
        make().write(w, &spill);
        spill.drain();
    }
    w.endObject();
    if (indent > 0) text += '\n';
    to.write(text.data(), std::streamsize(text.size()));
    return bool(to);
}

namespace {

// Each reading method starts at i and, on success, leaves i just past what it accepted. There is
// no backtracking: after the first false the parser is finished with. The text is held by
// reference and must outlive it.
struct Parser {
    const std::string& s;
    std::size_t i = 0;
    std::string error;
    // The member names and item indices down to the value being read.
    std::vector<std::string> path;

    // Item indices attach without a dot: the parts layers, [2] and name give layers[2].name.
    std::string pathText() const {
        std::string text;
        for (const std::string& part : path) {
            if (!text.empty() && part[0] != '[') text += '.';
            text += part;
        }
        return text.empty() ? "the document" : text;
    }

    // Returns false so that callers can report and leave in one statement. The first message is
    // kept, as it lies closest to the cause.
    bool fail(const std::string& what) {
        if (error.empty()) error = what + " at offset " + std::to_string(i);
        return false;
    }
    void ws() {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\n' || s[i] == '\r' || s[i] == '\t')) ++i;
    }
    // Text shorter than the word fails the comparison too. What follows the word isn't examined:
    // in nullx the x is left for the caller to reject.
    bool literal(const char* word) {
        std::size_t n = std::strlen(word);
        if (s.compare(i, n, word) != 0) return fail("unexpected text");
        i += n;
        return true;
    }
    // Appends to out, so callers pass an empty string.
    bool string(std::string& out) {
        if (i >= s.size() || s[i] != '"') return fail("expected a string");
        ++i;
        while (i < s.size() && s[i] != '"') {
            char c = s[i++];
            // Without the cast, bytes from 0x80 up would be negative where char is signed and be
            // refused as control characters. As it is, UTF-8 text passes through byte for byte.
            if (static_cast<unsigned char>(c) < 0x20) return fail("control character in a string");
            if (c != '\\') {
                out += c;
                continue;
            }
            if (i >= s.size()) return fail("unterminated escape");
            char e = s[i++];
            switch (e) {
                case '"':
                case '\\':
                case '/':
                    out += e;
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'u': {
                    // This one check covers the four reads in the loop below.
                    if (i + 4 > s.size()) return fail("short \\u escape");
                    unsigned v = 0;
                    for (int k = 0; k < 4; ++k) {
                        char h = s[i++];
                        v <<= 4;
                        if (h >= '0' && h <= '9')
                            v |= unsigned(h - '0');
                        else if (h >= 'a' && h <= 'f')
                            v |= unsigned(h - 'a' + 10);
                        else if (h >= 'A' && h <= 'F')
                            v |= unsigned(h - 'A' + 10);
                        else
                            return fail("bad \\u escape");
                    }
                    // Only 8-bit text is written; wider characters are kept as UTF-8.
                    if (v < 0x80) {
                        out += char(v);
                    } else if (v < 0x800) {
                        out += char(0xC0 | (v >> 6));
                        out += char(0x80 | (v & 0x3F));
                    } else {
                        out += char(0xE0 | (v >> 12));
                        out += char(0x80 | ((v >> 6) & 0x3F));
                        out += char(0x80 | (v & 0x3F));
                    }
                    break;
                }
                default:
                    return fail("bad escape");
            }
        }
        // The loop also stops at the end of the text, so a missing closing quote shows up here.
        if (i >= s.size()) return fail("unterminated string");
        ++i;
        return true;
    }
    // Reads one value of any kind and recurses for items and members. The depth limit bounds stack
    // use on deeply nested input. On failure out may be half filled, which is why parse() passes a
    // temporary.
    bool value(Json& out, int depth) {
        if (depth > 200) return fail("nesting too deep");
        ws();
        if (i >= s.size()) return fail("unexpected end");
        char c = s[i];
        // The comma expression assigns out only after the word matched, and then yields true.
        if (c == 'n') return literal("null") && (out = Json(), true);
        if (c == 't') return literal("true") && (out = Json(true), true);
        if (c == 'f') return literal("false") && (out = Json(false), true);
        if (c == '"') {
            std::string str;
            if (!string(str)) return false;
            out = Json(std::move(str));
            return true;
        }
        if (c == '[') {
            ++i;
            out = Json::array();
            ws();
            // The empty array is settled here because the loop demands a value after every comma,
            // so [1,] is refused.
            if (i < s.size() && s[i] == ']') return ++i, true;
            for (std::size_t n = 0;; ++n) {
                Json item;
                // Pushed before the item is read, so that a range error inside can name its place.
                // A failed read leaves it on the path, which does no harm as parsing ends there.
                path.push_back("[" + std::to_string(n) + "]");
                if (!value(item, depth + 1)) return false;
                path.pop_back();
                out.push(std::move(item));
                ws();
                if (i < s.size() && s[i] == ',') {
                    ++i;
                    continue;
                }
                if (i < s.size() && s[i] == ']') return ++i, true;
                return fail("expected , or ]");
            }
        }
        if (c == '{') {
            ++i;
            out = Json::object();
            ws();
            if (i < s.size() && s[i] == '}') return ++i, true;
            for (;;) {
                ws();
                std::string key;
                if (!string(key)) return false;
                ws();
                if (i >= s.size() || s[i] != ':') return fail("expected :");
                ++i;
                Json v;
                path.push_back(key);
                if (!value(v, depth + 1)) return false;
                path.pop_back();
                // For a duplicate key the last value wins, at the position of the first.
                out.set(key, std::move(v));
                ws();
                if (i < s.size() && s[i] == ',') {
                    ++i;
                    continue;
                }
                if (i < s.size() && s[i] == '}') return ++i, true;
                return fail("expected , or }");
            }
        }
        if (c == '-' || (c >= '0' && c <= '9')) {
            std::size_t start = i;
            if (s[i] == '-') ++i;
            // The scan takes any run of number characters, and strtod then judges it whole: 1-2 is
            // collected, conversion stops at the minus sign, and the number is refused.
            while (i < s.size() && (std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == '.' ||
                                    s[i] == 'e' || s[i] == 'E' || s[i] == '+' || s[i] == '-'))
                ++i;
            std::string num = s.substr(start, i - start);
            char* end = nullptr;
            double v = std::strtod(num.c_str(), &end);
            if (!end || *end != '\0' || num == "-") return fail("bad number");
            // Past the double range strtod answers infinity, which no field holds.
            if (!std::isfinite(v))
                return fail("the number " + num + " of " + pathText() + " is out of range");
            out = Json(v);
            return true;
        }
        return fail("unexpected character");
    }
};

}  // namespace

// On failure out is untouched, and error is filled in if given. White space may follow the value,
// but other text makes the parse fail.
bool Json::parse(const std::string& text, Json& out, std::string* error) {
    Parser p{text, 0, {}, {}};
    Json v;
    bool ok = p.value(v, 0);
    if (ok) {
        p.ws();
        if (p.i != text.size()) ok = p.fail("trailing text");
    }
    if (!ok) {
        if (error) *error = p.error;
        return false;
    }
    out = std::move(v);
    return true;
}

static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Three bytes become four characters, and a short last group is padded. The single byte 0x4D gives
// v = 0x4D0000, six-bit values 19 and 16, and so TQ==.
std::string base64Encode(const std::vector<uint8_t>& b) {
    std::string out;
    for (std::size_t i = 0; i < b.size(); i += 3) {
        uint32_t v = uint32_t(b[i]) << 16;
        if (i + 1 < b.size()) v |= uint32_t(b[i + 1]) << 8;
        if (i + 2 < b.size()) v |= b[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < b.size() ? kAlphabet[(v >> 6) & 63] : '=';
        out += i + 2 < b.size() ? kAlphabet[v & 63] : '=';
    }
    return out;
}

// Accepts only whole groups of four with no white space. TQ== gives back the single byte 0x4D. On
// false, out may hold the bytes of the groups before the bad one.
bool base64Decode(const std::string& text, std::vector<uint8_t>& out) {
    out.clear();
    if (text.size() % 4) return false;
    auto val = [](char c) -> int {
        // Strchr also finds the terminating zero, so a zero character has to be excluded
        // separately. The equals sign isn't in the alphabet and yields -1, which refuses padding
        // in the first two places.
        const char* p = std::strchr(kAlphabet, c);
        return c && p ? int(p - kAlphabet) : -1;
    };
    for (std::size_t i = 0; i < text.size(); i += 4) {
        int a = val(text[i]), b = val(text[i + 1]);
        bool pad2 = text[i + 2] == '=', pad3 = text[i + 3] == '=';
        int c = pad2 ? 0 : val(text[i + 2]), d = pad3 ? 0 : val(text[i + 3]);
        if (a < 0 || b < 0 || c < 0 || d < 0 || (pad2 && !pad3)) return false;
        // Padding is allowed in the last group only.
        if ((pad2 || pad3) && i + 4 != text.size()) return false;
        uint32_t v = (uint32_t(a) << 18) | (uint32_t(b) << 12) | (uint32_t(c) << 6) | uint32_t(d);
        out.push_back(uint8_t(v >> 16));
        if (!pad2) out.push_back(uint8_t(v >> 8));
        if (!pad3) out.push_back(uint8_t(v));
    }
    return true;
}

}  // namespace Halden::StandIn
