#pragma once

#include <string>

namespace Halden {

// The text with the five XML special characters replaced by their entity
// references, so that it can stand inside an attribute in either quote
// style; a text without them comes back unchanged.
inline std::string xmlEscape(const std::string& text) {
    if (text.find_first_of("'\"&<>") == std::string::npos) return text;
    std::string out;
    out.reserve(text.size() + 16);
    for (char c : text) {
        switch (c) {
            case '\'':
                out += "&apos;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace Halden
