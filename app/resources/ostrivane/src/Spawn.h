#pragma once

// Starting child processes directly (no shell) with exactly the file
// descriptors they should have and default signal handling.

#include <signal.h>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace ostrivane {

struct SpawnRequest {
    std::vector<std::string> argv;        // argv[0]: the program's path
    std::vector<std::pair<int, int>> fds; // (descriptor of ours, number in the child)
};

// Returns the child's pid, or -1 with `error` set. Descriptors not listed are
// not inherited (ours are all close-on-exec); stdin is /dev/null unless given.
// The child gets SIGKILL when the thread that started it ends, so call it
// from the main thread only: then no child outlives this program.
pid_t spawnChild(const SpawnRequest& request, std::string& error);

// Runs a program to its end and collects its standard output (stderr goes to
// `errors`). Returns the exit status (128 + signal when killed), or -1 when it
// could not start.
int runAndCapture(const std::vector<std::string>& argv, std::string& output, std::string& errors);

// The same for `first | second`: the first program's output feeds the second.
int runPipelineAndCapture(const std::vector<std::string>& first,
                          const std::vector<std::string>& second, std::string& output,
                          std::string& errors);

// Asked while a capture waits: when it answers true (a terminating signal
// came), the programs are killed and the capture returns -1.
void setCaptureInterrupt(bool (*interrupted)());

// Signals that this program handles or ignores and that children must get
// back at their default action.
void defaultChildSignals(sigset_t* set);

} // namespace ostrivane
