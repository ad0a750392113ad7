// quorvel-logger [config-file]: one row per run.
#include "logger/run.h"
#include "process/descriptors.h"

int main(int argc, char** argv) {
  // Before anything is opened: a closed 2 must not become the database's socket.
  if (!quorvel::open_standard_descriptors()) return 1;
  return quorvel::run_logger(argc > 1 ? argv[1] : nullptr);
}
