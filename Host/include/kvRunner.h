// vantage-run: loads an image sequence into a composition, runs the effect
// plug-in over it as the host would, and saves the whole composition as JSON.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "kvHost.h"
#include "kvHostJson.h"

namespace Halden::StandIn {

// Runs the command line (without the program name); the exit status.
int runVantage(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

std::string runnerUsage();

// The saved form of a composition and its effect, and back. Loading rebuilds
// the model only; the effect's values are restored after the plug-in is set up.
Json saveComposition(Host& host, EffectInstance& e);
bool loadComposition(const Json& doc, Host& host, Layer*& effectLayer, std::string* error);
bool restoreEffect(const Json& doc, Host& host, EffectInstance& e, std::string* error);

}  // namespace Halden::StandIn
