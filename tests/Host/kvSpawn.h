// Runs a built program as a user would, for the tests that drive the tools
// through their command lines.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace Halden::StandIn::Testing {

struct SpawnResult {
    int status = -1;  // the exit status, 128 + the signal, or -1 when not started
    std::string err, out;
    double seconds = 0;  // wall time from start to exit
};

struct SpawnOptions {
    // Runs in this folder; the caller's when empty.
    std::filesystem::path cwd;
    // Standard output into the error file as well, in order with the errors
    // (a shell prints its reports there); else into errFile + ".out".
    bool outputWithErrors = false;
    // When set, standard error is a terminal, so that the progress shows
    // while the job runs, and the program gets one SIGINT once this text
    // has appeared: the job has visibly started and the program catches the
    // signal. A program that shows nothing of the kind in five minutes is
    // killed.
    std::string interruptOn;
};

std::string readText(const std::filesystem::path& p);

// Runs program with args, its standard error into errFile.
SpawnResult spawn(const std::string& program, const std::vector<std::string>& args,
                  const std::filesystem::path& errFile, const SpawnOptions& options = {});

// Removes what spawn wrote for errFile: the file and its standard output
// beside it.
void removeSpawnLogs(const std::filesystem::path& errFile);

}  // namespace Halden::StandIn::Testing
