#include "kvEventManager.h"

#include <vector>

namespace Halden::Widget {

bool EventManager::handleCommand(const std::string& name) {
    // A handler may bind or unbind while it runs: walk a copy of the matches,
    // which also keeps each handler alive during its call.
    std::vector<auto_ref<CommandHandler>> matching;
    for (const Binding& b : bindings)
        if (b.name == name) matching.push_back(b.handler);
    bool result = false;
    for (const auto_ref<CommandHandler>& h : matching)
        if (h->execute(name)) result = true;
    return result;
}

void EventManager::addHandler(auto_ref<CommandHandler> handler, const std::string& name) {
    if (!handler) return;
    for (const Binding& b : bindings)
        if (b.handler == handler && b.name == name) return;
    bindings.push_back(Binding{name, std::move(handler)});
}

void EventManager::removeHandler(const auto_ref<CommandHandler>& handler, const std::string& name) {
    bindings.remove_if([&](const Binding& b) { return b.handler == handler && b.name == name; });
}

}  // namespace Halden::Widget
