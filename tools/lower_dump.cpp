// lower-dump [--after guards|pure|arrays|dicts|iter] FILE: the Core lowering passes on a typed
// program, printing the diagnostics as "CODE key LINE:COL" and then the program after the
// named pass (all of them by default) through Core_dump::dump. Typed Core is not read from
// source files in this build yet (there is no type checker to produce it): the tool checks
// its arguments and says so. Until it can, the golden tests of tests/core run the passes on
// hand-built Core and dump it with the same Core_dump::dump. Exit status 2 on bad usage and
// for any file for now.
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

bool known_pass(std::string_view p) {
  return p == "guards" || p == "pure" || p == "arrays" || p == "dicts" || p == "iter";
}

int usage() {
  std::fprintf(stderr, "usage: lower-dump [--after guards|pure|arrays|dicts|iter] FILE\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int i = 1;
  if (i < argc && std::strcmp(argv[i], "--after") == 0) {
    if (i + 1 >= argc || !known_pass(argv[i + 1])) return usage();
    i += 2;
  }
  if (argc - i != 1) return usage();
  std::fprintf(stderr, "lower-dump: %s: typed Core from source files is not available in this build\n", argv[i]);
  return 2;
}
