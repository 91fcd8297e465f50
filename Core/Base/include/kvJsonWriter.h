// JSON text written value by value, for the files and reports the tools and
// the stand-in host produce. Each object or array is laid out as a block (one
// item per line, indented by its depth) or inline (on one line, ", " between
// items); the text is byte for byte what its writer asks for, so that
// fingerprints and scripts that read it stay stable.
#pragma once

#include <string>
#include <vector>

namespace Halden {

class JsonWriter {
public:
    enum class Layout { eBlock, eInline };

    // Appends to out; indent spaces per level of a block, 0 for the compact
    // form (no line breaks, "," and ":" without blanks).
    explicit JsonWriter(std::string& out, int indent = 2) : m_out(out), m_indent(indent) {}

    // The name of the next member of the open object.
    JsonWriter& key(const std::string& name);
    JsonWriter& beginObject(Layout layout = Layout::eBlock);
    JsonWriter& endObject();
    JsonWriter& beginArray(Layout layout = Layout::eBlock);
    JsonWriter& endArray();

    JsonWriter& string(const std::string& text);
    JsonWriter& boolean(bool value);
    JsonWriter& null();
    JsonWriter& integer(long long value);
    // printf's %.<digits>g; JSON has no NaN or infinity, so those are null.
    JsonWriter& number(double value, int digits = 17);

private:
    struct Level {
        Layout layout;
        bool empty = true;
    };
    // Separates the coming value from what came before in its container.
    void beginValue();
    void newline(std::size_t depth);
    JsonWriter& close(char bracket);

    std::string& m_out;
    int m_indent;
    std::vector<Level> m_levels;
    bool m_afterKey = false;
};

}  // namespace Halden
