// quorvel-logger [config-file]: one row per run.
#include "logger/run.h"

int main(int argc, char** argv) {
  return quorvel::run_logger(argc > 1 ? argv[1] : nullptr);
}
