/*
 * Starts a program with fork and execv, waits for it to end, and returns its status, its output
 * and the time it took. Output normally goes to log files that are read back after the exit. With
 * options.interruptOn set, standard error is a pseudo-terminal instead, which watchTerminal drains
 * while the program runs and uses to time the SIGINT. The second log's name comes from outFileOf
 * in both spawn and removeSpawnLogs, so the two agree on what to delete.
 */
#include "kvSpawn.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace Halden::StandIn::Testing {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string readText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

namespace {

// Where spawn puts a program's standard output when it is not in errFile.
fs::path outFileOf(const fs::path& errFile) {
    return errFile.string() + ".out";
}

// Reads the terminal until the program closes it, interrupting the program
// once the text has appeared; what it read is the program's standard error.
void watchTerminal(int terminal, pid_t pid, const std::string& interruptOn, std::string& err) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    bool sent = false;
    char buffer[4096];
    for (;;) {
        pollfd ready{terminal, POLLIN, 0};
        // The 200 ms limit lets the deadline below be checked even while the program prints
        // nothing.
        const int n = poll(&ready, 1, 200);
        if (n > 0) {
            const ssize_t got = read(terminal, buffer, sizeof buffer);
            // Linux reports a closed terminal as a read error rather than as end of file, so both
            // end the loop.
            if (got <= 0) break;  // the program closed its side
            err.append(buffer, std::size_t(got));
            // The search covers everything read so far, so a text split over two reads is still
            // found.
            if (!sent && err.find(interruptOn) != std::string::npos) {
                kill(pid, SIGINT);
                sent = true;
            }
        } else if (n < 0 && errno != EINTR) {
            break;
        }
        if (std::chrono::steady_clock::now() > giveUp) {
            kill(pid, SIGKILL);
            err += "\n(killed: no \"" + interruptOn + "\" in time)";
            break;
        }
    }
}

}  // namespace

void removeSpawnLogs(const fs::path& errFile) {
    // The error_code overloads keep a missing file from throwing.
    std::error_code ignored;
    fs::remove(errFile, ignored);
    fs::remove(outFileOf(errFile), ignored);
}

SpawnResult spawn(const std::string& program, const std::vector<std::string>& args,
                  const fs::path& errFile, const SpawnOptions& options) {
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    // These pointers lead into the strings of all, which must not change from here on.
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    SpawnResult r;
    const std::string outFile = outFileOf(errFile).string();
    int terminal = -1, side = -1;
    if (!options.interruptOn.empty()) {
        if (openpty(&terminal, &side, nullptr, nullptr, nullptr) != 0) return r;
        termios mode;
        if (tcgetattr(side, &mode) == 0) {
            cfmakeraw(&mode);  // the text as written, no line-end translation
            tcsetattr(side, TCSANOW, &mode);
        }
    }
    std::fflush(stdout);  // not printed twice by the child
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(125);
        if (!std::freopen(errFile.c_str(), "w", stderr)) _exit(126);
        // With dup2 both streams share one file position, so their lines keep their order.
        if (options.outputWithErrors ? dup2(2, 1) < 0 : !std::freopen(outFile.c_str(), "w", stdout))
            _exit(126);
        if (side >= 0 && (dup2(side, STDERR_FILENO) < 0 || close(side) != 0 || close(terminal)))
            _exit(126);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    // While the parent held this side open, watchTerminal would never see the terminal close.
    if (side >= 0) close(side);
    if (pid < 0) {
        if (terminal >= 0) close(terminal);
        return r;
    }
    if (terminal >= 0) {
        watchTerminal(terminal, pid, options.interruptOn, r.err);
        close(terminal);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // An exit with 3 gives 3; death by SIGINT, signal 2, gives 130.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (terminal < 0) r.err = readText(errFile);
    if (!options.outputWithErrors) r.out = readText(outFile);
    return r;
}

}  // namespace Halden::StandIn::Testing
