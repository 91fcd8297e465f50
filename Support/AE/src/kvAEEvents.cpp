// Event routing: the host's window events reach the window's overlay.

#include "kvAEOverlay.h"
#include "kvAESequenceData.h"
#include "kvAESuite.h"
#include "kvAEWrapperHost.h"
#include "kvException.h"
#include "kvWidget.h"
#include "kvWidgetManager.h"

namespace Halden {
namespace AfterEffects {

namespace {

const char* const kSource = "Support/AE/src/kvAEEvents";

// contextH is a handle, so both the handle and the pointer behind it are tested before the window
// type is read. An event without a context yields -1.
std::int32_t windowOf(const PF_EventExtra* extra) {
    if (!extra->contextH || !*extra->contextH) return -1;
    return (*extra->contextH)->w_type;
}

// The instance's recorded error after the window has an overlay.
PF_Err attachOverlay(Host& host, std::int32_t window) {
    // An overlay already in place is kept, so repeated draws on one window reuse it.
    if (!host.hasOverlay(window)) {
        auto_ref<Overlay> overlay(new Overlay(&host, window));
        // setOverlay takes a reference of its own, so the local one may end with this block.
        host.setOverlay(window, overlay.get());
    }
    // Read whether or not an overlay was just made, so an error already recorded on the host also
    // stops the caller.
    return host.getError();
}

PF_Err drawEvent(PF_InData* in_data, PF_OutData* out_data, PF_EventExtra* extra) {
    auto_ref<Host> host = getInstance(in_data, out_data);
    const std::int32_t window = windowOf(extra);
    PF_Err result = 0;
    bool askCancel = true;
    // An exact comparison: drawing is skipped when the input flags equal this value, not when they
    // merely contain it.
    if (extra->evt_in_flags != PF_EI_DONT_DRAW) {
        const PF_Err attached = attachOverlay(*host, window);
        if (attached) {
            // The failed overlay's error is the answer; no cancel is asked for.
            result = attached;
            askCancel = false;
        } else if (host->hasOverlay(window)) {
            // The event is marked as handled even if draw returns an error; that error still
            // travels back in result.
            result = host->getOverlay(window)->draw();
            extra->evt_out_flags |= PF_EO_HANDLED_EVENT;
        }
    }
    // An interrupt takes precedence over the result of the draw: the pending rerender request is
    // dropped and cancel is returned. After a failed attach the question is skipped, because
    // cancel would hide the error.
    if (askCancel && host->isInterrupted()) {
        host->clearRerenderRequest();
        return PF_Interrupt_CANCEL;
    }
    host->updateRerenderRequest(4);
    return result;
}

PF_Err keyEvent(PF_InData* in_data, PF_OutData* out_data, PF_EventExtra* extra) {
    auto_ref<Host> host = getInstance(in_data, out_data);
    const std::int32_t window = windowOf(extra);
    // Keys pressed with a modifier, or in a window without an overlay, go back unhandled. This
    // test also keeps getOverlay below from throwing.
    if (!host->hasOverlay(window) || extra->u.key_down.modifiers != 0) return 0;
    Widget::Manager* manager = host->getOverlay(window)->getManager();
    if (!manager) return 0;
    // Flips the top bit and leaves the others alone: 0x41 becomes 0x80000041, and 0x80000041 would
    // become 0x41. The manager receives this form, not the host's code.
    const std::uint32_t key = std::uint32_t(extra->u.key_down.key_code) ^ 0x80000000u;
    // A key command that fails is reported and answered as a menu command is.
    try {
        if (manager->keyDown(key)) extra->evt_out_flags |= PF_EO_HANDLED_EVENT;
    } catch (Exceptions::ExceptionI& e) {
        host->setError(PF_Err_INTERNAL_STRUCT_DAMAGED);
        host->reportException(e, "During Overlay keyDown");
        // Dealt with here: a kept entry would classify later failures.
        Exceptions::ExceptionStack::clear();
    }
    return host->getError();
}

// Delivers the click to the overlay once; a taken click asks for drags.
void deliverPenDown(Overlay& overlay, PF_EventExtra* extra, bool& delivered) {
    if (delivered) return;
    // Set before the call, so a click that the overlay refuses is not offered to it a second time.
    delivered = true;
    if (overlay.penDown()) {
        extra->u.do_click.send_drag = 1;
        extra->evt_out_flags |= PF_EO_HANDLED_EVENT;
    }
}

PF_Err penEvent(PF_InData* in_data, PF_OutData* out_data, PF_EventExtra* extra) {
    // Without the helper suite the host cannot tell whether pen events are
    // the overlay's: they are left to the host.
    PF_HelperSuite2* helper = Suite<PF_HelperSuite2>::acquire(false);
    if (extra->e_type == PF_Event_ADJUST_CURSOR && extra->evt_in_flags == PF_EI_DONT_DRAW) return 0;
    auto_ref<Host> host = getInstance(in_data, out_data);
    const std::int32_t window = windowOf(extra);
    // The suite was acquired as optional, so both the pointer and its function are tested before
    // use.
    if (!host->hasOverlay(window) || !helper || !helper->PF_QueryOverlayRouting) return 0;
    std::int32_t routing = 1;
    if (const PF_Err err = helper->PF_QueryOverlayRouting(&routing)) return err;
    // The effect window takes pen events under any routing; the other windows take them only when
    // the routing is 1.
    if (window != PF_Window_EFFECT && routing != 1) return 0;
    // A counted reference held for the whole switch, so the overlay stays alive even if a handler
    // replaces the window's entry.
    auto_ref<Overlay> overlay = host->getOverlay(window);
    switch (extra->e_type) {
        case PF_Event_DO_CLICK: {
            // Stored before the overlay is called, so that code reached from penDown finds this
            // click's modifiers on the host.
            host->modifiers = extra->u.do_click.modifiers;
            bool delivered = false;
            if (window == PF_Window_COMP) {
                const bool command = (extra->u.do_click.modifiers & PF_Mod_CMD_CTRL_KEY) != 0;
                // A copy: a click may change the list of managers.
                const std::vector<Widget::Manager*> managers = host->effect->overlayManagers();
                for (Widget::Manager* m : managers) {
                    auto_ref<Widget::Widget> menu = m->findWidget("ContextMenu");
                    if (!menu) continue;
                    // A hidden menu is only made visible, and only with the command key down; the
                    // click itself then goes out after the loop. A menu already visible delivers
                    // it at once. With two visible menus the second delivery, and the one after
                    // the loop, do nothing.
                    if (!menu->visible) {
                        if (command) menu->visible = true;
                    } else {
                        deliverPenDown(*overlay, extra, delivered);
                    }
                }
            }
            deliverPenDown(*overlay, extra, delivered);
            break;
        }
        case PF_Event_DRAG:
            host->modifiers = extra->u.do_click.modifiers;
            // The last drag event ends the stroke with penUp instead of another motion, and asks
            // the host to update at once.
            if (extra->u.do_click.last_time) {
                overlay->penUp();
                extra->evt_out_flags |= PF_EO_UPDATE_NOW;
            } else {
                overlay->penMotion();
            }
            break;
        case PF_Event_ADJUST_CURSOR:
            // While frames wait for a rerender, cursor moves are dropped and the stored modifiers
            // stay as they were.
            if (host->rerenderFrames.empty()) {
                host->modifiers = extra->u.adjust_cursor.modifiers;
                overlay->penMotion();
            }
            break;
        default:
            break;
    }
    return host->getError();
}

}  // namespace

// An entry holding a null reference counts as no overlay, which is what setOverlay leaves when
// given null. The lookup inserts nothing.
bool Host::hasOverlay(std::int32_t windowType) const {
    auto it = overlays.find(windowType);
    return it != overlays.end() && it->second;
}

// Throws in exactly the cases where hasOverlay is false, so callers ask that first.
auto_ref<Overlay> Host::getOverlay(std::int32_t windowType) const {
    auto it = overlays.find(windowType);
    if (it == overlays.end() || !it->second)
        throw Exceptions::ObjectUndefined("unknown()", kSource, __LINE__,
                                          "No overlay instance found for given context");
    return it->second;
}

void Host::setOverlay(std::int32_t windowType, Overlay* overlay) {
    // The reference is added before reset, so setting the overlay that is already stored cannot
    // destroy it on the way.
    if (overlay) overlay->addRef();
    overlays[windowType].reset(overlay);
}

const std::string& Host::overlayMessage() {
    // Static, so the reference returned when there is no effect stays valid after the call.
    static const std::string none;
    return effect ? effect->getUserMessage() : none;
}

PF_Err handleEvent(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef*[], PF_LayerDef*,
                   PF_EventExtra* extra) {
    if (!extra) return 0;
    switch (extra->e_type) {
        case PF_Event_NEW_CONTEXT: {
            const std::int32_t window = windowOf(extra);
            // Other window types are answered before an instance is fetched, and get no overlay
            // here.
            if (window != PF_Window_COMP && window != PF_Window_LAYER && window != PF_Window_EFFECT)
                return 0;
            auto_ref<Host> host = getInstance(in_data, out_data);
            if (const PF_Err err = attachOverlay(*host, window)) return err;
            if (host->hasOverlay(window)) extra->evt_out_flags |= PF_EO_HANDLED_EVENT;
            return 0;
        }
        case PF_Event_DO_CLICK:
        case PF_Event_DRAG:
        case PF_Event_ADJUST_CURSOR:
            return penEvent(in_data, out_data, extra);
        case PF_Event_DRAW:
            return drawEvent(in_data, out_data, extra);
        case PF_Event_IDLE: {
            auto_ref<Host> host = getInstance(in_data, out_data);
            // Idle time carries a waiting rerender forward; with no frames waiting nothing is
            // requested.
            if (!host->rerenderFrames.empty()) host->updateRerenderRequest(4);
            return 0;
        }
        case PF_Event_KEYDOWN:
            return keyEvent(in_data, out_data, extra);
        default:
            return 0;
    }
}

}  // namespace AfterEffects
}  // namespace Halden
