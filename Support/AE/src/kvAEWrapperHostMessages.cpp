/*
 * Shows an effect's message in a platform alert: showMessage builds the title, wraps the text to a
 * fixed width and passes both to runAlertPanel, which maps the panel's answer to result codes.
 */
#include "kvAEMessages.h"
#include "kvAEWrapperHost.h"
#include "kvHeadlessUi.h"
#include "kvString.h"

namespace Halden {
namespace AfterEffects {

namespace {

const std::size_t kLineWidth = 45;

}  // namespace

// Product "Tools" and effect "Blur" give "Tools - Blur"; an effect itself called "Tools" gives
// "Halden - Tools", so the name is not repeated.
std::string messageBoxTitle(const Wrapper::EffectInfo& effect) {
    const std::string owner = effect.product.empty() ? effect.group : effect.product;
    const std::string first = effect.name != owner ? owner : std::string("Halden");
    return first + " - " + effect.name;
}

std::string reflowMessage(const std::string& message) {
    std::string text;
    for (const std::string& line : tokenize("\n", message)) {
        if (!text.empty()) text += '\n';
        if (line.size() <= kLineWidth) {
            text += line;
            continue;
        }
        std::size_t column = 0;
        for (const std::string& word : tokenize(" ", line)) {
            // The width is tested before the trailing space is counted: two words of 22 letters
            // make 22 + 1 + 22 = 45 and still fit. A longer word is moved to its own line, never
            // split.
            column += word.size();
            if (column > kLineWidth) {
                text += '\n';
                column = word.size();
            }
            text += word;
            text += ' ';
            ++column;
        }
    }
    return text;
}

std::int32_t runAlertPanel(const std::string& title, const std::string& text, std::int32_t type) {
    // The backend answers 1 or 0 for the default button and 2 otherwise.
    const int answer = Platform::runAlertPanel(
        title, text, type == 4 ? Platform::kAlertYesNo : Platform::kAlertPlain);
    // Yes/no panels answer 1 or 2, plain ones 0 or 2.
    if (type == 4) return answer == 1 ? 1 : 2;
    return answer == 0 ? 0 : 2;
}

std::int32_t Host::showMessage(const std::string& text, std::int32_t type, const std::string&) {
    const std::string title = effect ? messageBoxTitle(*effect) : std::string("Halden - ");
    return runAlertPanel(title, reflowMessage(text), type);
}

}  // namespace AfterEffects
}  // namespace Halden
