#pragma once

#include <list>
#include <string>

#include "kvAutoRef.h"
#include "kvRefCounter.h"

namespace Halden::Widget {

// A callback bound to command names; answers true when it did something.
class CommandHandler : public virtual KvRefCounter {
public:
    virtual bool execute(const std::string& command) = 0;
    ~CommandHandler() override = default;
};

// The command bindings of one widget manager.
class EventManager {
public:
    struct Binding {
        std::string name;
        auto_ref<CommandHandler> handler;
    };

    EventManager() = default;
    virtual ~EventManager() = default;
    EventManager(const EventManager&) = delete;
    EventManager& operator=(const EventManager&) = delete;

    // Runs every handler bound to the name, in binding order; true when any
    // answered true. A throwing handler stops the walk.
    virtual bool handleCommand(const std::string& name);
    // A (handler, name) pair is held at most once.
    void addHandler(auto_ref<CommandHandler> handler, const std::string& name);
    void removeHandler(const auto_ref<CommandHandler>& handler, const std::string& name);

    std::list<Binding> bindings;
};

}  // namespace Halden::Widget
