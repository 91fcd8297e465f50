/*
 * Wraps FTGL pixmap fonts and keeps them in a process-wide registry, keyed by name and size. Text
 * passes through validUtf8 before it is measured or rendered, so FTGL sees only well-formed UTF-8.
 * The registry owns its KvFont objects and each KvFont owns its FTFont: pointers from getFont must
 * not be deleted by the caller and end with KvFontRegistry::destroy, which also runs at exit once
 * a font load has been tried.
 */
#include "kvFont.h"

#include <FTGL/ftgl.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include "kvDefaultFont.h"

namespace Halden::Widget {

namespace {

// Length of the valid UTF-8 sequence starting at s[i], 0 when there is none.
std::size_t sequenceLength(const std::string& s, std::size_t i) {
    // char may be signed, so bytes from 0x80 up would compare as negative without the cast.
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = byte(i);
    if (c < 0x80) return 1;
    std::size_t n;
    unsigned char lo = 0x80, hi = 0xBF;
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII characters.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) lo = 0xA0;  // overlong
        if (c == 0xED) hi = 0x9F;  // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) lo = 0x90;  // overlong
        if (c == 0xF4) hi = 0x8F;  // beyond U+10FFFF
    } else {
        return 0;
    }
    // The text ends inside the sequence: E2 82 without its third byte gives 0.
    if (i + n > s.size()) return 0;
    // Only the second byte can have a narrowed range (lo..hi), so it is tested apart; later bytes
    // just need the continuation pattern 10xxxxxx.
    unsigned char second = byte(i + 1);
    if (second < lo || second > hi) return 0;
    for (std::size_t k = 2; k < n; ++k)
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
    return n;
}

}  // namespace

std::string validUtf8(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::size_t n = sequenceLength(text, i);
        if (n == 0) {
            out += '?';
            ++i;
        } else {
            out.append(text, i, n);
            i += n;
        }
    }
    return out;
}

// Steps back over continuation bytes to the lead byte and cuts there. For 61 C3 A9, end goes from
// 2 to 1 and only 61 remains. The empty check matters because size() - 1 would wrap around.
void dropLastCharacter(std::string& text) {
    if (text.empty()) return;
    std::size_t end = text.size() - 1;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.erase(end);
}

}  // namespace Halden::Widget

using Halden::Widget::validUtf8;

// Takes ownership of font. Null is accepted: rendering then does nothing, the metrics are 0 and
// the bounding box is the empty one.
KvFont::KvFont(FTFont* font) : font_(font) {}

KvFont::~KvFont() {
    delete font_;
}

void KvFont::render(const std::string& text) const {
    if (!font_ || text.empty()) return;
    font_->Render(validUtf8(text).c_str());
}

float KvFont::ascender() const {
    return font_ ? font_->Ascender() : 0.0f;
}

float KvFont::descender() const {
    return font_ ? font_->Descender() : 0.0f;
}

float KvFont::lineHeight() const {
    return font_ ? font_->LineHeight() : 0.0f;
}

GmBox2 KvFont::boundingBox(const std::string& text) const {
    if (!font_) return GmBox2::emptyBox();
    FTBBox b = font_->BBox(validUtf8(text).c_str());
    return GmBox2(b.Lower().Xf(), b.Upper().Xf(), b.Lower().Yf(), b.Upper().Yf());
}

namespace {

struct Registry {
    std::map<std::string, std::unique_ptr<KvFont>> cache;
    std::vector<std::string> folders;
};

// The registry slot: empty until the first registry call.
Registry* registrySlot = nullptr;
bool exitHookRegistered = false;

void destroyAtExit() {
    KvFontRegistry::destroy();
}

// FTGL closes its own FreeType library in an exit-time destructor made when
// the first face opens. The hook that deletes our fonts is registered after
// that, so it runs first and every face is closed while its library lives.
void registerExitHook() {
    if (exitHookRegistered) return;
    exitHookRegistered = true;
    std::atexit(destroyAtExit);
}

// Creates the registry on first use. After destroy the next call builds a new one, with the
// default folders only.
Registry& registry() {
    if (!registrySlot) {
        registrySlot = new Registry;
        registrySlot->folders = {"/usr/local/halden/fonts/", "/usr/share/fonts/truetype/freefont/"};
    }
    return *registrySlot;
}

std::string cacheKey(const std::string& name, int size) {
    return name + std::to_string(size);
}

// A sized font, or null; the FTGL object is deleted on any failure.
FTFont* sized(FTFont* font, int size) {
    // The font passed in is already constructed, so FTGL has made its own exit-time object by now.
    // Registering the hook any earlier would reverse the order at exit.
    registerExitHook();
    if (font->Error() != 0 || !font->FaceSize(static_cast<unsigned int>(size), 72)) {
        delete font;
        return nullptr;
    }
    return font;
}

}  // namespace

// Returns the cached font, or loads and caches it. Failures give null and are not cached, so a
// later call tries again, for instance after a folder has been added.
KvFont* KvFontRegistry::getFont(const std::string& name, int size) {
    Registry& r = registry();
    std::string key = cacheKey(name, size);
    auto found = r.cache.find(key);
    if (found != r.cache.end()) return found->second.get();
    // The size is cast to unsigned further on, where a negative value would turn into a huge one.
    if (size <= 0) return nullptr;
    FTFont* font = nullptr;
    if (name == "default") {
        font = sized(
            new FTPixmapFont(Halden::Widget::defaultFontData(), Halden::Widget::defaultFontSize()),
            size);
    } else {
        for (const std::string& folder : r.folders) {
            // Folder and name are joined as they are, so a folder must end with its separator. The
            // first folder that yields a usable font wins.
            font = sized(new FTPixmapFont((folder + name).c_str()), size);
            if (font) break;
        }
    }
    if (!font) return nullptr;
    KvFont* result = new KvFont(font);
    r.cache[key].reset(result);
    return result;
}

// Looks in the cache only: false means not loaded yet, not that the font can't be found.
bool KvFontRegistry::hasFont(const std::string& name, int size) {
    return registry().cache.count(cacheKey(name, size)) != 0;
}

void KvFontRegistry::addSearchFolder(const std::string& folder) {
    registry().folders.push_back(folder);
}

void KvFontRegistry::setSearchFolder(const std::string& folder) {
    registry().folders.assign(1, folder);
}

void KvFontRegistry::destroy() {
    Registry* r = registrySlot;
    // The slot is emptied before anything is deleted, so a second call finds null and returns.
    registrySlot = nullptr;
    if (!r) return;
    r->cache.clear();  // fonts first: each closes its face
    delete r;
}
