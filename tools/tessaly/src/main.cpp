#include "tessaly.h"

#include <cstdio>

int main(int argc, char** argv) {
  tessaly::FdSink out(1);
  try {
    return tessaly::run(argc, argv, 0, out, stderr);
  } catch (const tessaly::Failure& failure) {
    // What was written before the error stays written.
    out.flush();
    std::fprintf(stderr, "tessaly: %s\n", failure.what());
    return 1;
  }
}
