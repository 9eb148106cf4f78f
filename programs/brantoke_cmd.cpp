/*
 * Entry point of the command-line program: start-up, the run and shutdown in that order, with
 * exceptions printed to stderr and turned into exit status 1.
 */
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "batch/program.h"

int main(int argc, char** argv) {
  // A closed pipe is a failed write that the run reports, not a silent end.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv, argv + argc);
  int status = 0;
  try {
    StartupUnits();
    status = RunProgram(args);
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", e.what());
    status = 1;
  }
  // Buffered output may fail to be written only now; a run already at status 1 gets no second
  // message.
  if (std::fflush(stdout) != 0 && status != 1) {
    std::fprintf(stderr, "Console write error: %s\n", std::strerror(errno));
    status = 1;
  }
  try {
    ShutdownUnits();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    status = 1;
  }
  return status;
}
