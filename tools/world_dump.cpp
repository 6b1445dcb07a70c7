// world-dump reference|solution UNIT FILE [NAME]: the World record built from FILE for the
// unit under test UNIT (its folder is where imported modules are read), under the world
// name NAME (default Reference, or Solution for `solution`). Built with the tests.
#include <cstdio>
#include <string>

#include "common/io.h"
#include "spec_tests/world.h"
#include "syntax_def/syntax_def.h"

int main(int argc, char** argv) {
  using namespace zorv;
  if (argc < 4 || (std::string(argv[1]) != "reference" && std::string(argv[1]) != "solution")) {
    std::fprintf(stderr, "usage: world-dump reference|solution UNIT FILE [NAME]\n");
    return 2;
  }
  const std::string mode = argv[1], unit = argv[2];
  auto text = Io::read_file(argv[3]);
  if (!text.ok()) {
    std::fprintf(stderr, "world-dump: %s\n", text.error().c_str());
    return 1;
  }
  auto syntax = Syntax_def::load_default();
  if (!syntax.ok()) {
    std::fprintf(stderr, "world-dump: %s\n", syntax.error().c_str());
    return 1;
  }
  CompileEnv env;
  env.syntax = syntax.value();
  const std::string name = argc > 4 ? argv[4] : (mode == "reference" ? "Reference" : "Solution");
  const World::World w = mode == "reference" ? World::of_reference(env, unit, name, text.value())
                                             : World::of_solution(env, unit, name, text.value());
  std::fputs(World::dump(w).c_str(), stdout);
  return 0;
}
