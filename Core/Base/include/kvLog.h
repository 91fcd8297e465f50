#pragma once

#include <ostream>

// The one sink for the libraries' diagnostic lines (solver stages, frame
// lists, reader warnings). It is silent unless verbose: a user's standard
// error carries only what they act on. Verbose comes from setVerbose or, for
// a library loaded into another program (the plug-in), from HALDEN_VERBOSE
// being set when the sink is first used.
namespace Halden::Log {

bool verbose();
void setVerbose(bool on);

// printf-style; nothing is formatted while silent.
void print(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A stream for `<<` diagnostics: standard error when verbose, else discarded.
std::ostream& err();

}  // namespace Halden::Log
