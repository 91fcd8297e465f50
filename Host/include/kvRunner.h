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
// Footage frames are named relative to the folder of savedFile when given.
Json saveComposition(Host& host, EffectInstance& e, const std::string& savedFile = {});
bool loadComposition(const Json& doc, Host& host, Layer*& effectLayer, std::string* error);
// Finds the footage of a loaded composition: frames named relative to the
// saved file's folder (or, as older files have them, to the working folder),
// else by their names in relinkDir when given. False, naming the first
// missing frame and how many are missing, when a frame is found nowhere; or
// naming a frame and both sizes, when one found is of another size than its
// footage was saved with.
bool resolveFootage(Host& host, const std::string& savedFile, const std::string& relinkDir,
                    std::string* error);
bool restoreEffect(const Json& doc, Host& host, EffectInstance& e, std::string* error);

}  // namespace Halden::StandIn
