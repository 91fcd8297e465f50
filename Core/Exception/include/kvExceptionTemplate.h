#pragma once

#include <cstdint>
#include <map>

#include "kvErrors.h"

namespace Halden {
namespace Exceptions {

// The message templates of one error code, keyed by placeholder count. A
// placeholder is '@' and one digit; count 0 is the code's default text. The
// texts are literals and are shared, never copied.
class TemplateSet {
public:
    explicit TemplateSet(std::int32_t code = Errors::eUnknown) : code(code) {}

    // Stores the text under its placeholder count. Raises
    // ExException::TooManyTemplateVars for more than six placeholders and
    // ExException::DuplicateTemplateFormat when the count is taken.
    void addTemplate(const char* text);

    // The text registered with exactly this count, or null.
    const char* templateFor(std::int32_t count) const;

    std::int32_t code;
    std::map<std::int32_t, const char*> templates;
};

// Number of positions where '@' is immediately followed by a decimal digit.
std::int32_t placeholderCount(const char* text);

// Fills the process-wide registry with the templates of codes 0 to 24 and
// checks it. Does nothing when the registry already holds a code.
void registerErrorTemplates();

// Stores a copy of the set; raises ExException::DuplicateTemplate when its
// code is registered already.
void registerTemplateSet(const TemplateSet& set);

// A copy of the code's registered set, or a set with that code and no
// templates. Never raises an exception of the family.
TemplateSet errorTemplatesFor(std::int32_t code);

bool isErrorRegistered(std::int32_t code);
bool errorTemplatesRegistered();

}  // namespace Exceptions
}  // namespace Halden
