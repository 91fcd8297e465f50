#include "kvAEAbout.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H
#include FT_STROKER_H

#include <algorithm>
#include <cstdint>
#include <filesystem>

#include "kvAEEntry.h"
#include "kvAEHaldenFunctions.h"
#include "kvBmpReader.h"
#include "kvHeadlessUi.h"

namespace Halden {
namespace AfterEffects {

const char* const aboutNotice = "Copyright (c) 2017 Halden. All rights reserved.";

namespace UI = Halden::Platform;

namespace {

const char* const kVersion = "1.0v10";

struct AboutState {
    std::vector<std::string> lines;
    std::string resourcePath;
    std::uint32_t displayId = 0;
    bool tap = false;
};

AboutState& about() {
    static auto* s = new AboutState;
    return *s;
}

void releaseAboutDisplay() {
    if (about().displayId != 0) UI::releaseDisplay(about().displayId);
    about().displayId = 0;
}

// The display under the pointer, else the main one; kept until released.
std::uint32_t aboutDisplay() {
    if (about().displayId != 0) return about().displayId;
    std::uint32_t id = UI::mainDisplayId();
    double x = 0, y = 0;
    UI::pointerLocation(x, y);
    for (const UI::DisplayInfo& d : UI::displays())
        if (x >= d.bounds.x && x < d.bounds.x + d.bounds.width && y >= d.bounds.y &&
            y < d.bounds.y + d.bounds.height) {
            id = d.id;
            break;
        }
    return about().displayId = id;
}

void aboutClickCallback(UI::MouseUp) {
    releaseAboutDisplay();
    UI::removeClickTap();
    about().tap = false;
}

// Cuts a paragraph into lines of under 65 characters at blanks or tabs.
void addParagraph(std::vector<std::string>& lines, std::string rest) {
    while (!rest.empty()) {
        if (rest.size() < 65) {
            lines.push_back(rest);
            return;
        }
        std::size_t cut = rest.find_last_of(" \t", 64);
        if (cut == std::string::npos) cut = rest.find_first_of(" \t", 65);
        if (cut == std::string::npos) {
            lines.push_back(rest);
            return;
        }
        lines.push_back(rest.substr(0, cut));
        rest.erase(0, cut + 1);
    }
}

// The next code point of UTF-8 text; a byte that starts no valid sequence
// stands for itself.
std::uint32_t nextCodePoint(const std::string& s, std::size_t& i) {
    const std::uint8_t c = std::uint8_t(s[i]);
    const int n = c >= 0xf0 && c < 0xf8   ? 3
                  : c >= 0xe0 && c < 0xf0 ? 2
                  : c >= 0xc0 && c < 0xe0 ? 1
                                          : 0;
    std::uint32_t cp = c & (0x3fu >> n);
    bool valid = n > 0 && i + n < s.size();
    for (int k = 1; valid && k <= n; ++k) {
        const std::uint8_t b = std::uint8_t(s[i + k]);
        valid = (b & 0xc0) == 0x80;
        cp = cp << 6 | (b & 0x3fu);
    }
    if (!valid) {
        ++i;
        return c;
    }
    i += std::size_t(n) + 1;
    return cp;
}

// Text in black at alpha 0.75, filled and stroked, on an RGBA picture with
// top-down rows; (x, y) is the baseline's start with y counted up from the
// bottom, as the picture's drawing coordinates are.
class TextPainter {
public:
    TextPainter() {
        if (FT_Init_FreeType(&library)) return;
        for (const char* path : {"/usr/local/halden/fonts/FreeSans.ttf",
                                 "/usr/share/fonts/truetype/freefont/FreeSans.ttf"})
            if (!FT_New_Face(library, path, 0, &face)) break;
        if (face) FT_Set_Pixel_Sizes(face, 0, 12);
        if (face) FT_Stroker_New(library, &stroker);
        // A line width of one pixel: half of it on either side of the outline.
        if (stroker)
            FT_Stroker_Set(stroker, 32, FT_STROKER_LINECAP_ROUND, FT_STROKER_LINEJOIN_ROUND, 0);
    }
    ~TextPainter() {
        if (stroker) FT_Stroker_Done(stroker);
        if (face) FT_Done_Face(face);
        if (library) FT_Done_FreeType(library);
    }
    TextPainter(const TextPainter&) = delete;
    TextPainter& operator=(const TextPainter&) = delete;

    void draw(UI::BmpImage& picture, int x, int y, const std::string& text) {
        if (!face) return;
        FT_Pos pen = FT_Pos(x) * 64;
        for (std::size_t i = 0; i < text.size();) {
            const std::uint32_t cp = nextCodePoint(text, i);
            if (FT_Load_Char(face, cp, FT_LOAD_NO_BITMAP)) continue;
            FT_Glyph fill = nullptr, outline = nullptr;
            if (!FT_Get_Glyph(face->glyph, &fill)) {
                if (stroker && !FT_Glyph_Copy(fill, &outline) &&
                    FT_Glyph_Stroke(&outline, stroker, 1) != 0) {
                    FT_Done_Glyph(outline);
                    outline = nullptr;
                }
                paint(picture, fill, pen, y);
                if (outline) paint(picture, outline, pen, y);
            }
            if (fill) FT_Done_Glyph(fill);
            if (outline) FT_Done_Glyph(outline);
            pen += face->glyph->advance.x;
        }
    }

private:
    void paint(UI::BmpImage& picture, FT_Glyph glyph, FT_Pos pen, int baseline) {
        FT_Vector origin = {pen & 63, 0};
        // The caller keeps the outline glyph; this one is the rendered copy.
        if (FT_Glyph_To_Bitmap(&glyph, FT_RENDER_MODE_NORMAL, &origin, 0)) return;
        const FT_BitmapGlyph g = reinterpret_cast<FT_BitmapGlyph>(glyph);
        const int left = int(pen >> 6) + g->left;
        // Bitmap row r lies at top-down row h - baseline - top + r.
        const int top = picture.height - baseline - g->top;
        for (unsigned r = 0; r < g->bitmap.rows; ++r)
            for (unsigned c = 0; c < g->bitmap.width; ++c) {
                const int px = left + int(c), py = top + int(r);
                if (px < 0 || py < 0 || px >= picture.width || py >= picture.height) continue;
                const float a =
                    0.75f * g->bitmap.buffer[r * unsigned(g->bitmap.pitch) + c] / 255.0f;
                if (a <= 0) continue;
                std::uint8_t* p = &picture.rgba[(std::size_t(py) * picture.width + px) * 4];
                for (int k = 0; k < 3; ++k) p[k] = std::uint8_t(p[k] * (1 - a) + 0.5f);
                p[3] = std::uint8_t(std::min(255.0f, a * 255 + p[3] * (1 - a) + 0.5f));
            }
        FT_Done_Glyph(glyph);
    }

    FT_Library library = nullptr;
    FT_Face face = nullptr;
    FT_Stroker stroker = nullptr;
};

// Source-over of the picture onto the captured display, its bottom-left
// corner at (left, bottom) counted up from the display's bottom.
void placePicture(const UI::BmpImage& picture, UI::DisplayCapture& display, int left, int bottom) {
    const int top = display.height - (bottom + picture.height);
    for (int y = 0; y < picture.height; ++y) {
        const int dy = top + y;
        if (dy < 0 || dy >= display.height) continue;
        for (int x = 0; x < picture.width; ++x) {
            const int dx = left + x;
            if (dx < 0 || dx >= display.width) continue;
            const std::uint8_t* s = &picture.rgba[(std::size_t(y) * picture.width + x) * 4];
            std::uint8_t* d = &display.rgba[(std::size_t(dy) * display.width + dx) * 4];
            const float a = s[3] / 255.0f;
            for (int k = 0; k < 3; ++k) d[k] = std::uint8_t(s[k] * a + d[k] * (1 - a) + 0.5f);
            d[3] = std::uint8_t(std::min(255.0f, s[3] + d[3] * (1 - a) + 0.5f));
        }
    }
}

// Rounds toward minus infinity, as halving a signed size should.
int halfDown(int v) {
    return v >= 0 ? v / 2 : -((-v + 1) / 2);
}

}  // namespace

PF_Err queryPluginPath(PF_InData* in_data, std::string& path) {
    path.clear();
    if (!in_data || !in_data->utils || !in_data->utils->get_platform_data) return PF_Err_NONE;
    // Zero-filled with room for a terminator the host may leave out.
    char buffer[AEFX_MAX_PATH + 1] = {};
    const PF_Err err = in_data->utils->get_platform_data(
        in_data->effect_ref, PF_PlatData_RES_FILE_PATH_DEPRECATED, buffer);
    buffer[AEFX_MAX_PATH] = '\0';
    if (err == PF_Err_NONE) path = buffer;
    return err;
}

const std::vector<std::string>& aboutLines() {
    return about().lines;
}

const std::string& pluginResourcePath() {
    return about().resourcePath;
}

PF_Err storePluginPath(PF_InData* in_data) {
    return queryPluginPath(in_data, about().resourcePath);
}

void buildAboutLines(const std::string& name, const std::string& description) {
    std::vector<std::string> paragraphs(1);
    for (std::size_t i = 0; i < description.size();) {
        if (description[i] != '\n') {
            paragraphs.back() += description[i++];
            continue;
        }
        std::size_t run = 0;
        while (i < description.size() && description[i] == '\n') ++i, ++run;
        if (run == 1)
            paragraphs.back() += ' ';
        else
            paragraphs.emplace_back();
    }
    std::vector<std::string>& lines = about().lines;
    lines.clear();
    lines.push_back(name + " " + kVersion + " (" + __TIME__ + " " + __DATE__ + ")");
    lines.emplace_back();
    for (const std::string& p : paragraphs) {
        addParagraph(lines, p);
        lines.emplace_back();
    }
    lines.emplace_back();
    lines.push_back(aboutNotice);
}

std::string findSplashImage() {
    const std::string& path = about().resourcePath;
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return std::string();
    const std::string folder = path.substr(0, slash) + "/";
    for (const std::string& name :
         {getEffectName() + "Splash.bmp", std::string(productName) + "Splash.bmp",
          std::string("Splash.bmp")}) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(folder + name, ec)) return folder + name;
    }
    return std::string();
}

void writeAboutMessage(PF_InData* in_data, PF_OutData* out_data) {
    if (!out_data) return;
    copyToHostField(in_data, out_data->return_msg, sizeof(out_data->return_msg),
                    std::string(productName) + " " + kVersion + "\n\n" + aboutNotice);
}

PF_Err aboutBox(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef*[], PF_LayerDef*) {
    if (out_data) copyToHostField(in_data, out_data->return_msg, sizeof(out_data->return_msg), "");
    if (about().lines.empty()) {
        writeAboutMessage(in_data, out_data);
        return PF_Err_NONE;
    }
    const PF_Err pathResult = storePluginPath(in_data);
    if (about().tap) return pathResult;

    // The image first: without one the display is never captured.
    UI::BmpImage picture;
    const std::string image = findSplashImage();
    if (image.empty() || !UI::readBmp(image, picture)) {
        writeAboutMessage(in_data, out_data);
        return PF_Err_NONE;
    }
    UI::DisplayCapture* display = UI::captureDisplay(aboutDisplay());
    if (!display) {
        writeAboutMessage(in_data, out_data);
        return PF_Err_NONE;
    }
    {
        TextPainter text;
        const int h = picture.height;
        for (std::size_t i = 0; i < about().lines.size(); ++i)
            text.draw(picture, 80, h - 80 - 18 * int(i), about().lines[i]);
        text.draw(picture, 80, 80, std::string("Version ") + kVersion);
    }
    placePicture(picture, *display, halfDown(display->width) - halfDown(picture.width),
                 halfDown(display->height) - halfDown(picture.height));
    if (!UI::createClickTap(aboutClickCallback)) {
        releaseAboutDisplay();
        writeAboutMessage(in_data, out_data);
        return PF_Err_NONE;
    }
    about().tap = true;
    return pathResult;
}

}  // namespace AfterEffects
}  // namespace Halden
