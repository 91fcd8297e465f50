/*
 * Lays out, draws and steers a pop-up menu whose rows are options or nested submenus. Drawing
 * drives the layout: when the viewport or the needsLayout flag has changed, draw calls arrange,
 * which sizes the box, hands each submenu its row and its own opening corner, and lets placeItems
 * set the option rows. Hit tests read the geometry the last draw left behind. A press opens the
 * menu or goes to the active row, and a release runs the option's command. Static members shared
 * by the menus carry the open submenu's name and the news that an option was chosen from a submenu
 * back to the root.
 */
#include "kvContextMenu.h"

#include <GL/glew.h>

#include <algorithm>

#include "kvWidgetManager.h"

namespace Halden::Widget {

namespace {
const Rgba white = {1.0f, 1.0f, 1.0f, 1.0f};
const Rgba black = {0.0f, 0.0f, 0.0f, 1.0f};
const Rgba grey = {0.7f, 0.7f, 0.7f, 1.0f};
const Rgba highlight = {0.1f, 0.1f, 0.95f, 1.0f};

void fillBox(const GmBox2& b) {
    glBegin(GL_QUADS);
    Draw::rectVertices(b);
    glEnd();
}

// In arrange, a box with all four bounds 0 counts as never laid out and gets a full layout even
// when needsLayout is false.
bool isZero(const GmBox2& b) {
    return b.x0 == 0 && b.x1 == 0 && b.y0 == 0 && b.y1 == 0;
}
}  // namespace

// Shared by every menu in the process: naming one submenu here shuts whichever was open before,
// and close on any menu clears all three.
std::string ContextMenu::openSubmenu;
bool ContextMenu::optionChosen = false;
bool ContextMenu::menuOpen = false;

MenuOption::MenuOption(const std::string& name, const std::string& label,
                       const std::string& command)
    : TextLabel(name, label, 12), command(command) {}

MenuOption::~MenuOption() = default;

// The bounds are strict and tolerance is ignored. With a baseline at 100, padBelow 3 and a text
// height of 12, the row answers for y between 97 and 112; the spacing between two rows hits
// neither.
int32_t MenuOption::hitTest(GmVec2 p, GmVec2) {
    bool inX = position.x - padX < p.x && p.x < position.x + width + padX;
    bool inY = position.y - padBelow < p.y && p.y < position.y + textHeight();
    return inX && inY ? hitActive : hitNone;
}

void MenuOption::penDown(GmVec2) {}

// The command runs on release, not on press, so a pen that slides to another row before lifting
// runs that row's command instead.
void MenuOption::penUp(GmVec2) {
    if (!disabled && manager) manager->eventManager.handleCommand(command);
}

void MenuOption::draw() {
    bool isHot = state == stateHot;
    {
        setColour(isHot ? highlight : white);
        pushBlend(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        AttributesPopper pop;
        fillBox(box);
    }
    setColour(isHot ? white : disabled ? grey : black);
    TextLabel::draw();
}

ContextMenu::ContextMenu(const std::string& name, const std::string& label)
    : TextLabel(name, label, 12) {}

ContextMenu::~ContextMenu() = default;

// Needs a current GL context. The first loop measures and the second places submenu labels,
// because the menu's width W is known only after every visible row has been measured.
void ContextMenu::arrange() {
    GmVec2 vp = viewportSize();
    // Without a viewport there is nothing to fit: a zero width would turn the
    // paddings into 0/0.
    if (!(vp.x > 0)) return;
    const float n = static_cast<float>(children.size());
    const float hm = textHeight();
    const float ax = anchor.x, ay = anchor.y;
    float H = spacing * (n - 1) + 2 * padY;
    float W = 0;
    // The top edge when opening upwards is the anchor plus the full height. With the anchor at
    // 100, three rows of 12 + 2, spacing 2 and padY 4, H starts at 12 and top is 100 + 12 + 42 =
    // 154.
    const float top = opensDown ? ay : ay + H + n * (padBelow + hm);
    for (const auto_ref<Widget>& child : children) {
        if (!child->visible) continue;
        if (auto* o = dynamic_cast<MenuOption*>(child.get())) {
            W = std::max(W, o->textWidth() + 2 * textIndent);
            H = H + padBelow + o->textHeight();
        } else if (auto* s = dynamic_cast<ContextMenu*>(child.get())) {
            // A temporary use of anchor: it holds the row's upper left corner until the second
            // loop has derived the label from it.
            s->anchor = GmVec2(ax, top + padY - H);
            s->needsLayout = true;
            s->opensDown = opensDown;
            W = std::max(W, s->textWidth() + 2 * textIndent);
            H = H + padBelow + s->textHeight();
        }
    }
    for (const auto_ref<Widget>& child : children) {
        auto* s = dynamic_cast<ContextMenu*>(child.get());
        if (!s) continue;
        const float sx = s->anchor.x, sy = s->anchor.y, hs = s->textHeight();
        s->labelBox = GmBox2(sx + inset, sx + W - inset, sy - padBelow - hs, sy);
        s->position = GmVec2(sx + textIndent, sy - hs);
        s->fromLeft = s->fromBottom = true;
        // From here on anchor is the corner the submenu opens from, at this menu's right edge.
        // ContextMenu::hitTest also relies on anchor.x as the right end of the submenu's row.
        s->anchor =
            opensDown ? GmVec2(sx + W, sy + padY) : GmVec2(sx + W, sy - padBelow - padY - hm);
        s->needsLayout = true;
    }
    float f = 1;
    if (isZero(box) || needsLayout) {
        // A menu too wide is cut to the viewport and its paddings shrink alike: W 400 in a
        // viewport of 300 gives f = 0.75.
        if (W >= vp.x) {
            f = vp.x / W;
            W = vp.x;
        }
        if (opensDown) {
            box = GmBox2(ax, ax + W, top - H, top);
        } else {
            float y0 = top - n * (hm + padBelow) - (n - 1) * spacing - 2 * padY;
            box = GmBox2(ax, ax + W, y0, y0 + H);
        }
    } else {
        // Only the viewport changed, so the paddings follow its width: from 400 to 800 doubles
        // them. A previous width of 0 leaves them as they are instead of dividing by it.
        f = lastViewport.x == 0 ? 1.0f : vp.x / lastViewport.x;
    }
    spacing *= f;
    textIndent *= f;
    padY *= f;
    lastViewport = vp;
    needsLayout = false;
    placeItems(W);
}

// Walks down from the top edge with the paddings arrange has just scaled. For a top of 200, padY
// 4, text height 12, padBelow 2 and spacing 2, the baselines are 184 and 168. A submenu row only
// moves y on, since arrange has set its label.
void ContextMenu::placeItems(float W) {
    float y = box.y1 - padY;
    for (const auto_ref<Widget>& child : children) {
        if (!child->visible) continue;
        if (auto* o = dynamic_cast<MenuOption*>(child.get())) {
            o->padX = textIndent;
            o->padBelow = padBelow;
            const float h = o->textHeight();
            y = y - h;
            o->position = GmVec2(box.x0 + textIndent, y);
            o->fromLeft = o->fromBottom = true;
            o->box = GmBox2(box.x0 + inset, box.x0 + W - inset, y - padBelow, y + h);
            o->width = W - 2 * padY;
            y = y - spacing - padBelow;
        } else if (auto* s = dynamic_cast<ContextMenu*>(child.get())) {
            y = y - s->textHeight() - spacing - padBelow;
        }
    }
}

// Folds any open submenu but, unlike close, leaves the menu itself open.
void ContextMenu::resetItems() {
    openSubmenu.clear();
    resetAll();
}

void ContextMenu::close() {
    openSubmenu.clear();
    resetAll();
    visible = false;
    optionChosen = false;
    menuOpen = false;
}

// The root answers hitActive even for a point outside it, so the next press still reaches penDown,
// which closes the menu. A submenu answers for its row, or for its children while it is open.
int32_t ContextMenu::hitTest(GmVec2 p, GmVec2 tolerance) {
    if (isRoot()) {
        int32_t r = hitTestChildren(p, tolerance);
        if (r == hitActive && !dynamic_cast<ContextMenu*>(activeChild().get())) openSubmenu.clear();
        return hitActive;
    }
    bool onRow = p.x > position.x - textIndent && p.x < anchor.x && p.y > position.y - padBelow &&
                 p.y < position.y + textHeight();
    if (onRow) {
        openSubmenu = name;
        return hitActive;
    }
    if (openSubmenu == name)
        return hitTestChildren(p, tolerance) == hitActive ? hitActive : hitNone;
    return hitNone;
}

// The first press only opens the menu at that point; later ones go to the active row, and one on
// no row closes the root.
void ContextMenu::penDown(GmVec2 p) {
    if (!menuOpen) {
        menuOpen = true;
        anchor = p;
        needsLayout = true;
        return;
    }
    penDownActive(p);
    if (isRoot() && !activeChild()) close();
}

void ContextMenu::penUp(GmVec2 p) {
    // The reference keeps the row alive while its command runs, as its state is written
    // afterwards.
    auto_ref<Widget> a = activeChild();
    if (!a) return;
    a->penUp(p);
    a->state = stateIdle;
    if (dynamic_cast<MenuOption*>(a.get())) optionChosen = true;
    // A submenu's penUp runs inside the root's and sets the shared flag, so the root closes for
    // options at any depth.
    if (optionChosen && isRoot()) close();
}

// The active row is found afresh at each step, so a release acts on the row under the pen.
void ContextMenu::penDrag(GmVec2 p) {
    resetAll();
    hitTest(p, GmVec2(1.0f, 1.0f));
    penDragActive(p);
}

void ContextMenu::draw() {
    pushBlend(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    AttributesPopper pop;
    if (viewportSize() != lastViewport || needsLayout) arrange();
    if (isRoot()) {
        setColour(white);
        fillBox(box);
        drawChildren();
        return;
    }
    const bool open = openSubmenu == name;
    setColour(open ? highlight : white);
    fillBox(labelBox);
    if (open) {
        setColour(white);
        fillBox(box);
    }
    setColour(open ? white : disabled ? grey : black);
    TextLabel::draw();
    setColour(open ? white : black);
    const float h = textHeight(), x1 = labelBox.x1, y1 = labelBox.y1;
    // An arrow 5 wide and 8 high pointing right, its lower corner on the label's baseline.
    glBegin(GL_TRIANGLES);
    glVertex2f(x1 - 7 - inset, y1 + 8 - h);
    glVertex2f(x1 - 7 - inset, y1 - h);
    glVertex2f(x1 - 2 - inset, y1 + 4 - h);
    glEnd();
    if (open) drawChildren();
}

}  // namespace Halden::Widget
