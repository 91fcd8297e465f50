#pragma once

#include <map>
#include <string>
#include <vector>

#include "kvAutoRef.h"
#include "kvParam.h"
#include "kvParseElement.h"

namespace Halden {
namespace Param {

class ParamSet;

// A named, ordered list of parameters of one set (the effect's dependency
// map lists, per aspect, the parameters it depends on). A parameter object
// is listed at most once; null handles are never listed.
class Collection {
public:
    Collection() : owner(nullptr) {}
    Collection(ParamSet* owner, const std::string& name) : owner(owner), name(name) {}

    // Looked up in the owner (an alias finds its parameter); a name that
    // finds nothing, or a collection without an owner, adds nothing.
    void addParam(const std::string& paramName);
    // Whether the parameter belongs to the owner is not checked.
    void addParam(const auto_ref<Param>& param);
    bool containsParam(const std::string& paramName) const;
    bool containsParam(const auto_ref<Param>& param) const;

    ParamSet* owner;
    std::string name;
    std::vector<auto_ref<Param>> params;
};

// Collections by exact name; a collection, once made, stays for the life of
// the set, so references to it stay valid.
class CollectionSet {
public:
    explicit CollectionSet(ParamSet* owner = nullptr) : owner(owner) {}

    bool hasCollection(const std::string& name) const { return collections.count(name) != 0; }
    // Creates an empty collection of that name when there is none.
    Collection& getCollection(const std::string& name);
    // False, and nothing created, for a collection that does not exist.
    bool containsParam(const std::string& collection, const std::string& paramName) const;
    bool containsParam(const std::string& collection, const auto_ref<Param>& param) const;
    // Creates the collection when needed, even when the parameter is then ignored.
    void addParam(const std::string& collection, const std::string& paramName);
    void addParam(const std::string& collection, const auto_ref<Param>& param);

    ParamSet* owner;
    std::map<std::string, Collection> collections;
};

// Handler of a "dependency" element: attributes "name" (the collection) and
// "params" (parameter names separated by white space).
class CollectionParseElement : public XML::ParseElement {
public:
    CollectionParseElement(const std::string& elementName, CollectionSet* set)
        : XML::ParseElement(elementName), set(set) {}

    void start(XML::Parser& parser, AttributeSet& attributes) override;

    CollectionSet* set;
};

}  // namespace Param
}  // namespace Halden
