/*
 * Keeps named collections of parameters that belong to a parameter set and fills them from XML. A
 * CollectionSet maps each name to a Collection and creates it on the first add. A Collection holds
 * references to parameters and turns names into parameters through its owner. The parse element
 * reads a collection's name and a whitespace-separated list of parameter names, then adds them one
 * at a time. Membership goes by object identity, not by name.
 */
#include "kvParamCollection.h"

#include <algorithm>
#include <sstream>

#include "kvParamSet.h"

namespace Halden {
namespace Param {

namespace {

// Pointers are compared, so a parameter reached through an alias matches the entry already listed.
bool listed(const std::vector<auto_ref<Param>>& params, const Param* p) {
    return std::any_of(params.begin(), params.end(),
                       [p](const auto_ref<Param>& q) { return q.get() == p; });
}

}  // namespace

void Collection::addParam(const std::string& paramName) {
    if (!owner) return;
    // An unknown name gives a null reference, which the other overload drops without an error.
    addParam(owner->getParam(paramName, false));
}

void Collection::addParam(const auto_ref<Param>& param) {
    if (!param || listed(params, param.get())) return;
    params.push_back(param);
}

bool Collection::containsParam(const std::string& paramName) const {
    if (!owner) return false;
    auto_ref<Param> param = owner->getParam(paramName, false);
    return param && listed(params, param.get());
}

bool Collection::containsParam(const auto_ref<Param>& param) const {
    return param && listed(params, param.get());
}

Collection& CollectionSet::getCollection(const std::string& name) {
    std::map<std::string, Collection>::iterator it = collections.find(name);
    if (it == collections.end())
        it = collections.insert(std::make_pair(name, Collection(owner, name))).first;
    return it->second;
}

// Looks up with find, because getCollection would create the collection just by asking about it.
bool CollectionSet::containsParam(const std::string& collection,
                                  const std::string& paramName) const {
    std::map<std::string, Collection>::const_iterator it = collections.find(collection);
    return it != collections.end() && it->second.containsParam(paramName);
}

bool CollectionSet::containsParam(const std::string& collection,
                                  const auto_ref<Param>& param) const {
    std::map<std::string, Collection>::const_iterator it = collections.find(collection);
    return it != collections.end() && it->second.containsParam(param);
}

void CollectionSet::addParam(const std::string& collection, const std::string& paramName) {
    getCollection(collection).addParam(paramName);
}

void CollectionSet::addParam(const std::string& collection, const auto_ref<Param>& param) {
    getCollection(collection).addParam(param);
}

void CollectionParseElement::start(XML::Parser& parser, AttributeSet& attributes) {
    std::string collection;
    if (!attributes.getString("name", collection)) {
        parser.elementError(name, "'" + name + "'  element needs a 'name' attribute");
        return;
    }
    std::string list;
    if (!attributes.getString("params", list)) {
        parser.elementError(name, "'" + name + "'  element needs a 'params' attribute");
        return;
    }
    // A bound on the reads keeps a pathological attribute from running long.
    std::istringstream words(list);
    for (int reads = 0; reads < 200000; ++reads) {
        std::string word;
        // The list "a b" makes two adds, and the third read fails and ends the loop. An empty list
        // makes no add, so no collection is created.
        if (!(words >> word)) break;
        set->addParam(collection, word);
    }
}

}  // namespace Param
}  // namespace Halden
