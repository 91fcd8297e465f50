#pragma once

#include <cstddef>
#include <string>

namespace Halden {

namespace XMLEscapeDetail {

// The length of the well-formed UTF-8 sequence at text[i] that encodes a
// character XML 1.0 can hold (U+0020 and up, without surrogates, U+FFFE and
// U+FFFF), or 0.
inline std::size_t xmlCharacterLength(const std::string& text, std::size_t i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) return c >= 0x20 ? 1 : 0;
    std::size_t n;
    unsigned long cp;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        cp = c & 0x1Fu;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        cp = c & 0x0Fu;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        cp = c & 0x07u;
    } else {
        return 0;
    }
    if (i + n > text.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        const unsigned char t = static_cast<unsigned char>(text[i + k]);
        if ((t & 0xC0u) != 0x80u) return 0;
        cp = (cp << 6) | (t & 0x3Fu);
    }
    const unsigned long lowest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < lowest[n] || cp > 0x10FFFF) return 0;  // overlong or beyond Unicode
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF) return 0;
    return n;
}

}  // namespace XMLEscapeDetail

// The text as it can stand inside an attribute in either quote style: the
// five XML special characters as entity references, tab, line feed and
// carriage return as character references (a parser would read them back as
// blanks otherwise), and whatever XML 1.0 cannot hold (other control
// characters, bytes that are not UTF-8) as U+FFFD. The replacement keeps
// the rest of the document readable; a refusal would lose the whole set.
// A text without any of these comes back unchanged.
inline std::string xmlEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 16);
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        const char* reference = nullptr;
        switch (c) {
            case '\'':
                reference = "&apos;";
                break;
            case '"':
                reference = "&quot;";
                break;
            case '&':
                reference = "&amp;";
                break;
            case '<':
                reference = "&lt;";
                break;
            case '>':
                reference = "&gt;";
                break;
            case '\t':
                reference = "&#9;";
                break;
            case '\n':
                reference = "&#10;";
                break;
            case '\r':
                reference = "&#13;";
                break;
            default:
                break;
        }
        if (reference) {
            out += reference;
            ++i;
            continue;
        }
        const std::size_t n = XMLEscapeDetail::xmlCharacterLength(text, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        out.append(text, i, n);
        i += n;
    }
    return out;
}

}  // namespace Halden
