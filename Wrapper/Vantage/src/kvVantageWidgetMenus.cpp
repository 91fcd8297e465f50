// The overlay's vocabulary: the context-menu tree with its option names,
// labels and command strings, the command names of the two handlers and the
// hot-key table.

#include <cstdint>

#include "kvContextMenu.h"
#include "kvVantageWidget.h"
#include "kvWidgetManager.h"

namespace Halden {

namespace {

// Filled by position in menuTree(), so field order matters: all three are const char*, and a
// swapped pair would still compile. They point to string literals, which last for the whole
// program, so nothing has to free them.
struct OptionEntry {
    // Key by which updateMenu() finds the option to grey it out, so a rename has to be made in its
    // rules table too; a rule whose name finds no option is skipped silently. trackFeaturesOption,
    // switchRenderMode and updateStats have no rule there, so updateMenu() leaves their disabled
    // flag alone.
    const char* name;
    // A shortcut shown in a label is plain text: the (Q) of "Cycle Per Track Error Selection (Q)"
    // holds only because hotKeys has a row for 0x51, the code of Q.
    const char* label;
    // Tied to its handler by text alone, so a command changed or added in the tree needs the same
    // string in menuCommands.
    const char* command;
};

// One submenu; its options keep their vector order when buildMenus() adds them.
struct MenuEntry {
    const char* name;
    const char* label;
    std::vector<OptionEntry> options;
};

// Built on the first call and shared afterwards; the language guarantees that a local static is
// initialised once, even with several threads calling.
const std::vector<MenuEntry>& menuTree() {
    static const std::vector<MenuEntry> tree = {
        {"actionsMenu",
         "Actions",
         {{"trackFeaturesOption", "Track Features", "Execute Track Features"},
          {"solveCameraOption", "Solve Camera", "Execute Solve Camera"},
          {"createSceneOption", "Create Scene", "Execute Create Scene"},
          {"switchRenderMode", "Toggle 2D/3D", "Switch render mode"}}},
        {"tracksMenu",
         "Tracks",
         {{"deleteSelected", "Delete Selected (del)", "Execute delete"},
          {"cycleErrorPerTrack", "Cycle Per Track Error Selection (Q)", "Execute Cycle Per Track"},
          {"cycleErrorPerFrame", "Cycle Per Frame Error Selection (W)", "Execute Cycle Per Frame"},
          {"cycleTrackDistance", "Cycle Per Track Distance Selection (E)",
           "Execute Cycle Per Track Distance"},
          {"removeSelection", "Deselect (ESC)", "Execute Remove Selection"},
          {"updateStats", "Refresh Stats (R)", "Execute Update Stats"},
          {"toggleGoodTrack", "Toggle Verified Track (T)", "Execute Toggle Good Track"}}},
        {"groundPlaneMenu",
         "Ground Plane",
         {{"setToSelectedOption", "Set to Selected", "Execute Set On Ground Plane"},
          {"setOriginOption", "Set Origin", "Execute Set Origin"},
          {"setXOption", "Set X", "Execute Set X"},
          {"setYOption", "Set Y", "Execute Set Y"},
          {"setZOption", "Set Z", "Execute Set Z"},
          {"resetOption", "Reset", "Execute Reset Ground Plane"}}},
        {"createMenu",
         "Create",
         {{"nullObject", "Null Object (D)", "Execute null object"},
          {"multipleNullObjects", "Multiple Null Objects (F)", "Execute multiple null objects"},
          {"solid", "Solid (S)", "Execute create solid"},
          {"solidXY", "Solid XY", "Execute create solid XY"},
          {"solidYZ", "Solid YZ", "Execute create solid YZ"},
          {"solidZX", "Solid ZX", "Execute create solid ZX"}}},
    };
    return tree;
}

// The menu handler's registrations differ from the tree's order.
const char* const menuCommands[] = {"Execute delete",
                                    "Execute Cycle Per Track",
                                    "Execute Cycle Per Frame",
                                    "Execute Cycle Per Track Distance",
                                    "Execute Remove Selection",
                                    "Execute Update Stats",
                                    "Switch render mode",
                                    "Execute Set On Ground Plane",
                                    "Execute Reset Ground Plane",
                                    "Execute Set Origin",
                                    "Execute Set X",
                                    "Execute Set Y",
                                    "Execute Set Z",
                                    "Execute create solid",
                                    "Execute create solid XY",
                                    "Execute create solid YZ",
                                    "Execute create solid ZX",
                                    "Execute null object",
                                    "Execute multiple null objects",
                                    "Execute Track Features",
                                    "Execute Solve Camera",
                                    "Execute Create Scene",
                                    "Execute Toggle Good Track"};

// Names separate from the menu's: Q sends "Cycle Error Per Track" to KeyDownCallbackHandler, while
// the menu row sends "Execute Cycle Per Track" to MenuOptionCommandHandler. The hot keys for
// "Execute delete" and "Switch render mode" reuse menu commands, so those two are absent here and
// rely on registerMenuCommands().
const char* const hotKeyCommands[] = {
    "Cycle Error Per Track", "Cycle Error Per Frame", "Cycle Track Distance",
    "Remove Selection",      "Update Stats",          "Create Solid",
    "Create Null",           "Create Multiple Nulls", "Toggle Verified Track"};

// Character keys by their upper-case code; other keys with bit 31 set and
// the host's control-key number below it.
const struct {
    // Unsigned, as a code with bit 31 set does not fit a signed 32-bit integer and the braces
    // would reject it as narrowing. 0x80000023 is bit 31 plus control-key number 0x23.
    std::uint32_t code;
    // Has to match an entry of hotKeyCommands or menuCommands exactly. Several keys may share one
    // command, as the two delete rows do.
    const char* command;
} hotKeys[] = {{0x80000002u, "Execute delete"},
               {0x80000023u, "Execute delete"},
               {0x80000003u, "Switch render mode"},
               {0x51u, "Cycle Error Per Track"},
               {0x57u, "Cycle Error Per Frame"},
               {0x45u, "Cycle Track Distance"},
               {0x80000006u, "Remove Selection"},
               {0x52u, "Update Stats"},
               {0x53u, "Create Solid"},
               {0x44u, "Create Null"},
               {0x46u, "Create Multiple Nulls"},
               {0x54u, "Toggle Verified Track"}};

}  // namespace

// Makes new menus on every call without looking for ones root already holds.
void VantageWidget::buildMenus(Halden::Widget::ContextMenu& root) {
    for (const MenuEntry& entry : menuTree()) {
        auto_ref<Halden::Widget::ContextMenu> menu(
            new Halden::Widget::ContextMenu(entry.name, entry.label));
        menu->setManager(containerManager);
        for (const OptionEntry& o : entry.options)
            menu->addChild(auto_ref<Halden::Widget::Widget>(
                new Halden::Widget::MenuOption(o.name, o.label, o.command)));
        // Added only when complete, as the menu lays out its rows on first draw.
        root.addChild(auto_ref<Halden::Widget::Widget>(menu));
    }
}

// One handler object, bound to this widget, serves all the menu commands, so it has to tell them
// apart by itself.
void VantageWidget::registerMenuCommands(Halden::Widget::EventManager& events) {
    auto_ref<Halden::Widget::CommandHandler> handler(new MenuOptionCommandHandler(this));
    for (const char* command : menuCommands) events.addHandler(handler, command);
}

// The host is fetched once, when the handler is constructed, and the one handler is registered
// under each name in hotKeyCommands.
void VantageWidget::registerHotKeys(Halden::Widget::Manager& manager) {
    auto_ref<Halden::Widget::CommandHandler> handler(
        new KeyDownCallbackHandler(hostOfEffect(), this));
    for (const char* command : hotKeyCommands) manager.eventManager.addHandler(handler, command);
    for (const auto& key : hotKeys) manager.addHotKey(key.code, key.command);
}

}  // namespace Halden
