// Ending a program a test started (a display server, a bus, a compositor, a service).
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

namespace tw::test {

// Asks the child to end (SIGTERM) and waits for it; its wait status, or 0 when `pid` names
// no child (not started).
inline int StopChild(pid_t pid) {
  if (pid <= 0) return 0;
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

}  // namespace tw::test
