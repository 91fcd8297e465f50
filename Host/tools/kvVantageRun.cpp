/*
 * Runs runVantage on the arguments after argv[0]; its result becomes the exit status.
 */
#include <iostream>

#include "kvRunner.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return Halden::StandIn::runVantage(args, std::cout, std::cerr);
}
