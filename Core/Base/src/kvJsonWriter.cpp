/*
 * Builds JSON text in m_out, one call per token, with m_levels holding the open objects and
 * arrays. Keys and values pass through beginValue, which places commas and line breaks. The caller
 * must pair begins with ends and follow a key with its value. With indent 2, a block object
 * holding "a" as 1 becomes '{', a line "  \"a\": 1" and '}'.
 */
#include "kvJsonWriter.h"

#include <cmath>
#include <cstdio>

#include "kvString.h"

namespace Halden {

void JsonWriter::newline(std::size_t depth) {
    if (m_indent <= 0) return;
    m_out += '\n';
    m_out.append(depth * std::size_t(m_indent), ' ');
}

void JsonWriter::beginValue() {
    // A value after its key continues the same member, so it gets no comma or break.
    if (m_afterKey) {
        m_afterKey = false;
        return;
    }
    if (m_levels.empty()) return;
    Level& level = m_levels.back();
    // Without indentation both layouts give the same compact text, since newline then adds
    // nothing.
    const bool block = level.layout == Layout::eBlock || m_indent <= 0;
    if (!level.empty) m_out += block ? "," : ", ";
    level.empty = false;
    if (block) newline(m_levels.size());
}

JsonWriter& JsonWriter::key(const std::string& name) {
    beginValue();
    appendJsonString(m_out, name);
    m_out += m_indent > 0 ? ": " : ":";
    m_afterKey = true;
    return *this;
}

JsonWriter& JsonWriter::beginObject(Layout layout) {
    beginValue();
    m_out += '{';
    m_levels.push_back({layout});
    return *this;
}

JsonWriter& JsonWriter::beginArray(Layout layout) {
    beginValue();
    m_out += '[';
    m_levels.push_back({layout});
    return *this;
}

JsonWriter& JsonWriter::close(char bracket) {
    if (!m_levels.empty()) {
        const Level level = m_levels.back();
        m_levels.pop_back();
        // The level is popped first, so the bracket lines up with the opening line. An empty
        // container stays "{}" or "[]".
        if (level.layout == Layout::eBlock && !level.empty) newline(m_levels.size());
    }
    m_out += bracket;
    return *this;
}

JsonWriter& JsonWriter::endObject() {
    return close('}');
}

JsonWriter& JsonWriter::endArray() {
    return close(']');
}

JsonWriter& JsonWriter::string(const std::string& text) {
    beginValue();
    appendJsonString(m_out, text);
    return *this;
}

JsonWriter& JsonWriter::boolean(bool value) {
    beginValue();
    m_out += value ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::null() {
    beginValue();
    m_out += "null";
    return *this;
}

JsonWriter& JsonWriter::integer(long long value) {
    beginValue();
    m_out += std::to_string(value);
    return *this;
}

JsonWriter& JsonWriter::number(double value, int digits) {
    beginValue();
    // JSON has no form for NaN or infinity.
    if (!std::isfinite(value)) {
        m_out += "null";
        return *this;
    }
    char text[40];
    // digits counts significant digits: 1234.5678 with 6 gives 1234.57.
    std::snprintf(text, sizeof text, "%.*g", digits, value);
    m_out += text;
    return *this;
}

}  // namespace Halden
