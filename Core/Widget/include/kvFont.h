#pragma once

#include <cstddef>
#include <string>

#include "kvGmBox.h"

class FTFont;

// One overlay font: a thin owner of an FTGL pixmap font. Text is handed to FTGL
// as UTF-8; bytes that do not form a valid sequence are drawn and measured as
// '?', since FTGL reads past a cut or malformed sequence.
class KvFont {
public:
    // Takes ownership; a null font draws nothing and measures as empty.
    explicit KvFont(FTFont* font);
    ~KvFont();
    KvFont(const KvFont&) = delete;
    KvFont& operator=(const KvFont&) = delete;

    // Draws at the current raster position; needs a current GL context.
    void render(const std::string& text) const;
    float ascender() const;
    float descender() const;
    float lineHeight() const;
    // Relative to the raster position; the empty box without a font.
    GmBox2 boundingBox(const std::string& text) const;

private:
    FTFont* font_;
};

// Process-wide cache of fonts by (name, size). "default" is the built-in face;
// any other name is a file searched for in the folders, first folder first.
// The key is the name followed by the size in decimal, so "a1"@23 and "a12"@3
// share one font.
class KvFontRegistry {
public:
    // Owned by the registry and valid until it is destroyed; null when the font
    // cannot be made (nothing is cached then, so the next request tries again).
    static KvFont* getFont(const std::string& name, int size);
    static bool hasFont(const std::string& name, int size);
    // A folder is a prefix: the file name is appended to it unchanged.
    static void addSearchFolder(const std::string& folder);
    static void setSearchFolder(const std::string& folder);
    // Deletes every font now; the next call starts afresh with the default folders.
    static void destroy();
};

namespace Halden::Widget {

// The text with every byte that is not part of a valid UTF-8 sequence as '?'.
std::string validUtf8(const std::string& text);
// Removes the last character of valid UTF-8 text (a whole sequence).
void dropLastCharacter(std::string& text);

}  // namespace Halden::Widget
