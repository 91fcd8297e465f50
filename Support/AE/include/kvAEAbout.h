#pragma once

// The About command: the prepared text drawn over the plug-in's splash image
// in the middle of the display under the pointer, closed by the first
// mouse-button release; a short text in the host's own dialog when the
// picture cannot be shown.

#include <string>
#include <vector>

#include "kvSdk.h"

namespace Halden {
namespace AfterEffects {

extern const char* const aboutNotice;

// The plug-in's resource path through the host; empty when the query fails.
PF_Err queryPluginPath(PF_InData* in_data, std::string& path);

// Process-wide About state, prepared by parameter set-up.
const std::vector<std::string>& aboutLines();
const std::string& pluginResourcePath();
PF_Err storePluginPath(PF_InData* in_data);
void buildAboutLines(const std::string& name, const std::string& description);

// The first regular file of "<name>Splash.bmp", "<product>Splash.bmp" and
// "Splash.bmp" in the plug-in's folder, or empty.
std::string findSplashImage();

PF_Err aboutBox(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                PF_LayerDef* output);
void writeAboutMessage(PF_InData* in_data, PF_OutData* out_data);

}  // namespace AfterEffects
}  // namespace Halden
