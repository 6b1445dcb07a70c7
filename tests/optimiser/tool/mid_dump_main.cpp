// mid-dump FILE | mid-dump --audit FILE: the middle end's pruning and simplification, or
// the audit report, of a typed program. Typed Core is not read from source files in this
// build yet; the same texts (tests/optimiser/mid_dump.h) serve the golden tests on
// hand-built Core until it is.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  bool audit = argc > 1 && std::strcmp(argv[1], "--audit") == 0;
  if (argc != (audit ? 3 : 2)) {
    std::fprintf(stderr, "usage: mid-dump [--audit] FILE\n");
    return 2;
  }
  std::fprintf(stderr, "mid-dump: %s: typed Core from source files is not available in this build\n",
               argv[audit ? 2 : 1]);
  return 2;
}
