#pragma once

#include <string>

namespace Halden {
namespace Vantage {

// The tracker effect's built-in description texts. Built once, on first use,
// and never changed afterwards.

// The empty "factory" element whose attributes describe the effect.
const std::string& factoryDescriptionText();
// The "effect" element with the description, the clip set and the 76
// parameters, in the order the host shows and stores them.
const std::string& effectDescriptionText();
// A second "effect" element holding only the layout.
const std::string& layoutDescriptionText();

// The plug-in's category, the factory's group.
extern const char* const kPluginGroup;

}  // namespace Vantage
}  // namespace Halden
