#pragma once

// The scene writer's ground shared with the rest of the adaptor: the
// plug-in's AEGP identity and the layer lookups by name.

#include <string>
#include <vector>

#include "kvSdk.h"

namespace Halden {
namespace AfterEffects {

class Host;

// The process-wide AEGP plug-in id, registered under the effect's name and
// retried on every use until a registration succeeds once.
AEGP_PluginID aegpPluginId(Host& host);

// The first layer of the effect's composition, of any kind, whose display
// name (its name, else its source's) equals the name cut to 30 characters.
AEGP_LayerH findLayerByName(Host& host, const std::string& name);
// The display name; empty when the host cannot give the names.
std::string getLayerDisplayName(AEGP_LayerH layer);
// The effect's name, "-", the kind and "(n)", at most 30 characters, renumbered
// until it differs from every existing name.
std::string makeUniqueLayerName(Host& host, int n, const std::string& kind,
                                const std::vector<std::string>& existing);

}  // namespace AfterEffects
}  // namespace Halden
