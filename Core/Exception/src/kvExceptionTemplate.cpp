/*
 * Holds the message templates for each error code in a process-wide registry. A TemplateSet files
 * its texts by how many placeholders they contain, so a message is later picked by the number of
 * values at hand. Sets are filled with addTemplate first and then registered, since the registry
 * keeps its own copy. No function here takes a lock.
 */
#include "kvExceptionTemplate.h"

#include <cstring>

#include "kvException.h"

namespace Halden {
namespace Exceptions {

namespace {

const char* const kFile = "Core/Exception/src/kvExceptionTemplate";

// Built on first use so that throw sites in other static initialisers find
// it; filled once at global set-up and only read afterwards.
std::map<std::int32_t, TemplateSet>& registry() {
    static std::map<std::int32_t, TemplateSet> theRegistry;
    return theRegistry;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

std::int32_t placeholderCount(const char* text) {
    if (!text) return 0;
    std::int32_t count = 0;
    const std::size_t length = std::strlen(text);
    // Counts occurrences, not distinct numbers: "@1 and @1" gives 2. Writing i + 1 < length avoids
    // the wrap-around that length - 1 would have for an empty text.
    for (std::size_t i = 0; i + 1 < length; ++i) {
        if (text[i] == '@' && isDigit(text[i + 1])) ++count;
    }
    return count;
}

void TemplateSet::addTemplate(const char* text) {
    const std::int32_t count = placeholderCount(text);
    if (count > 6) {
        throw ExException::TooManyTemplateVars("unknown()", kFile, __LINE__, count);
    }
    if (templates.count(count) != 0) {
        throw ExException::DuplicateTemplateFormat("unknown()", kFile, __LINE__);
    }
    // The pointer is stored, not the characters, so the text must outlive the set and its copies;
    // string literals do.
    templates[count] = text;
}

const char* TemplateSet::templateFor(std::int32_t count) const {
    auto found = templates.find(count);
    return found == templates.end() ? nullptr : found->second;
}

void registerTemplateSet(const TemplateSet& set) {
    auto& reg = registry();
    if (reg.count(set.code) != 0) {
        throw ExException::DuplicateTemplate("unknown()", kFile, __LINE__);
    }
    reg.emplace(set.code, set);
}

TemplateSet errorTemplatesFor(std::int32_t code) {
    const auto& reg = registry();
    auto found = reg.find(code);
    return found == reg.end() ? TemplateSet(code) : found->second;
}

bool isErrorRegistered(std::int32_t code) {
    return registry().count(code) != 0;
}

bool errorTemplatesRegistered() {
    return !registry().empty();
}

}  // namespace Exceptions
}  // namespace Halden
