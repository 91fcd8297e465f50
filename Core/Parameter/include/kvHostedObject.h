#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "kvAttributeSet.h"
#include "kvAutoRef.h"
#include "kvException.h"
#include "kvRefCounter.h"
#include "kvTypeCodes.h"

namespace Halden {

// A value-changed callback. The host side fires it when the user changes the
// parameter (or presses the button) it is registered on; the reason is 0.
class ValueChangedCBI : public virtual KvRefCounter {
public:
    virtual void valueChanged(std::int32_t reason) = 0;
    ~ValueChangedCBI() override {}
};

// The named, reference-counted base of parameters and clips: presentation
// texts, the valid flag, an identifier and the registered callbacks.
class HostedObject : public KvRefCounter {
public:
    explicit HostedObject(const std::string& name);
    ~HostedObject() override;

    HostedObject(const HostedObject&) = delete;
    HostedObject& operator=(const HostedObject&) = delete;

    // Appends the callback; the list keeps one reference. A null callback is
    // refused with NullPointer, so the walk never meets one.
    void addCallback(const auto_ref<ValueChangedCBI>& callback);
    // Calls every callback in registration order. Each is held by an extra
    // reference during its call, so a callback may drop its last outside
    // reference; one registered during the walk is called in the same walk.
    // An exception from a callback ends the walk.
    void notifyCallbacks(std::int32_t reason);
    // Hook called when the owner's host attaches (true) or detaches (false).
    void setHostAttached(bool) {}

    // " name='n' " always; with full, the non-empty description, label and
    // shortLabel and then valid; the id whenever it is not 0. Texts are
    // escaped (xmlEscape), so that what is written reads back.
    virtual void writeXMLAttributes(std::ostream& os, bool full) const;
    // Takes description, label, shortLabel, valid, scriptName, icon and id,
    // each when present; never the name.
    virtual void readXMLAttributes(AttributeSet& attributes);

    bool isValid() const { return valid; }
    const std::string& getName() const { return name; }
    // The label when it is not empty, else the name.
    const std::string& getLabelOrName() const;
    // The short label when not empty, else the label when not empty, else the name.
    const std::string& getShortLabelOrName() const;
    std::size_t getNumCallbacks() const { return callbacks.size(); }

    std::string name;
    std::string label;
    std::string shortLabel;
    std::string description;
    std::string scriptName;
    std::string icon;
    bool valid;

protected:
    std::vector<auto_ref<ValueChangedCBI>> callbacks;

public:
    std::int32_t id;
};

// Named collection of reference-counted objects (T derives from
// HostedObject): a list in insertion order plus a name map that also holds
// aliases. Names compare as exact byte strings.
template <class T>
class HostedSet {
public:
    using List = std::vector<auto_ref<T>>;
    using Names = std::map<std::string, auto_ref<T>>;

    HostedSet() = default;

    // True for a member's name and for an alias.
    virtual bool contains(const std::string& name) const { return names_.count(name) != 0; }

    // The member under that key (member name or alias). Absent: a null handle,
    // or ObjectUndefined with the name when required.
    virtual auto_ref<T> find(const std::string& name, bool required) const {
        typename Names::const_iterator it = names_.find(name);
        if (it != names_.end()) return it->second;
        if (required)
            throw Exceptions::ObjectUndefined("unknown()", "Core/Parameter/include/kvHostedObject",
                                              __LINE__, name);
        return auto_ref<T>();
    }

    // Runs each member's hook in list order; aliases are not visited.
    virtual void setHostAttached(bool attached) {
        for (std::size_t i = 0; i < list_.size(); ++i) {
            auto_ref<T> member = list_[i];
            member->setHostAttached(attached);
        }
    }

    virtual void notify(const std::string& name, std::int32_t reason) {
        auto_ref<T> member = find(name, true);
        member->notifyCallbacks(reason);
    }

    // DuplicateObject with the name when a member has it (aliases are not
    // searched, so a same-named alias is replaced). NullPointer for null.
    void add(const auto_ref<T>& object) {
        if (!object)
            throw Exceptions::NullPointer("unknown()", "Core/Parameter/include/kvHostedObject",
                                          __LINE__, "object");
        if (indexOf(object->name) >= 0)
            throw Exceptions::DuplicateObject("unknown()", "Core/Parameter/include/kvHostedObject",
                                              __LINE__, object->name);
        list_.push_back(object);
        names_[object->name] = object;
    }

    // DuplicateObject with the target's name when a member is named like the
    // alias; ObjectUndefined when the target (which may be an alias) is absent.
    void addAlias(const std::string& alias, const std::string& target) {
        if (indexOf(alias) >= 0)
            throw Exceptions::DuplicateObject("unknown()", "Core/Parameter/include/kvHostedObject",
                                              __LINE__, target);
        auto_ref<T> member = find(target, true);
        names_[alias] = member;
    }

    // Removes the member of that name and its own key; a name that is absent
    // or only an alias changes nothing. Aliases of the member stay.
    void remove(const std::string& name) {
        int index = indexOf(name);
        if (index < 0) return;
        list_.erase(list_.begin() + index);
        names_.erase(name);
    }

    // The member at a position; out of range: null, or ObjectUndefined with
    // the index when required.
    auto_ref<T> at(int index, bool required) const {
        if (index >= 0 && index < size()) return list_[static_cast<std::size_t>(index)];
        if (required)
            throw Exceptions::ObjectUndefined("unknown()", "Core/Parameter/include/kvHostedObject",
                                              __LINE__, std::int32_t(index));
        return auto_ref<T>();
    }

    int size() const { return static_cast<int>(list_.size()); }

    // find, then a checked cast; a null result or another class raises
    // WrongType (an absent required name raises ObjectUndefined first).
    template <class U>
    auto_ref<U> findAs(const std::string& name, bool required) const {
        auto_ref<T> member = find(name, required);
        U* typed = dynamic_cast<U*>(member.get());
        if (!typed)
            throw Exceptions::WrongType("unknown()", "Core/Parameter/include/kvHostedObject",
                                        __LINE__);
        static_cast<KvRefCounter*>(typed)->addRef();  // the handle's own reference
        return auto_ref<U>(typed);
    }

    // Whether the member of that name is a U. An absent name raises
    // ObjectUndefined whatever required says; another class sets out to null
    // and raises WrongType when required, else answers false. The set keeps
    // the member alive, so out stays valid while the set holds it.
    template <class U>
    bool getTyped(const std::string& name, U*& out, bool required) const {
        auto_ref<T> member = find(name, true);
        out = dynamic_cast<U*>(member.get());
        if (out) return true;
        if (required)
            throw Exceptions::WrongType("unknown()", "Core/Parameter/include/kvHostedObject",
                                        __LINE__);
        return false;
    }

    const List& list() const { return list_; }
    const Names& nameMap() const { return names_; }

protected:
    int indexOf(const std::string& name) const {
        for (std::size_t i = 0; i < list_.size(); ++i)
            if (list_[i]->name == name) return static_cast<int>(i);
        return -1;
    }

    List list_;
    Names names_;
};

// Value tags: a double in a type of its own, so the by-name interface tells
// scales and angles from plain doubles.
class BaseType {
public:
    virtual Type::Code getType() const = 0;
    // Builds the exception value that records the tag (a plain double).
    virtual void toValue(Exceptions::ExceptionValue& out) const = 0;
    virtual ~BaseType() {}
};

class Scale : public BaseType {
public:
    explicit Scale(double value = 0.0) : value(value) {}
    Type::Code getType() const override { return Type::eScale; }
    void toValue(Exceptions::ExceptionValue& out) const override {
        out = Exceptions::ExceptionValue(value);
    }
    operator double() const { return value; }

    double value;
};

// An angle in radians, as the by-name interface carries it.
class Angle : public BaseType {
public:
    explicit Angle(double value = 0.0) : value(value) {}
    Type::Code getType() const override { return Type::eAngle; }
    void toValue(Exceptions::ExceptionValue& out) const override {
        out = Exceptions::ExceptionValue(value);
    }
    operator double() const { return value; }

    double value;
};

}  // namespace Halden
