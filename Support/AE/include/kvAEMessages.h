#pragma once

// Message boxes on After Effects: an application-modal alert with OK, or Yes
// and No for a question.

#include <cstdint>
#include <string>

#include "kvWrapperEffectInfo.h"

namespace Halden {
namespace AfterEffects {

// The owner word (product, else group), " - " and the name; "Halden" stands
// for the owner word when it equals the name.
std::string messageBoxTitle(const Wrapper::EffectInfo& effect);
// Empty lines dropped; lines longer than 45 bytes re-flowed at word breaks.
std::string reflowMessage(const std::string& message);
// 1 for Yes, 0 for OK, 2 for No or any other answer.
std::int32_t runAlertPanel(const std::string& title, const std::string& text, std::int32_t type);

}  // namespace AfterEffects
}  // namespace Halden
