// The one program of the benchmarks: finds the benchmark file named by the program's name
// (a link build/bench/NAME) or by its first argument, registers that file's benchmarks
// and runs its main.
#include "bench_programs.h"

#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace zorv::Bench_programs {
namespace {

struct File {
  Main main = nullptr;
  std::vector<benchmark::internal::Benchmark*> kept;
};

// Filled by the files' static initialisers, which may run before this file's: built on
// first use.
std::map<std::string, File, std::less<>>& files() {
  static std::map<std::string, File, std::less<>> table;
  return table;
}

// "lexer_bench" of ".../bench/lexer_bench.cpp" (and of a program path ".../lexer_bench").
std::string_view file_name(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  if (path.size() > 4 && path.substr(path.size() - 4) == ".cpp") path.remove_suffix(4);
  return path;
}

}  // namespace

benchmark::internal::Benchmark* keep(const char* file, benchmark::internal::Benchmark* b) {
  files()[std::string(file_name(file))].kept.push_back(b);
  return b;
}

bool add_main(const char* file, Main main) {
  files()[std::string(file_name(file))].main = main;
  return true;
}

}  // namespace zorv::Bench_programs

int main(int argc, char** argv) {
  using namespace zorv::Bench_programs;
  auto& table = files();
  std::string_view self = argc > 0 ? file_name(argv[0]) : std::string_view();
  auto it = table.find(self);
  if (it == table.end() && argc > 1) {
    // Called by its own name: the benchmark is the first argument, and its main sees the
    // arguments from there on (its name in front, as through the link).
    it = table.find(file_name(argv[1]));
    if (it != table.end()) {
      ++argv;
      --argc;
    }
  }
  if (it == table.end() || !it->second.main) {
    if (argc > 1) std::fprintf(stderr, "zorv_benches: no benchmark named '%s'\n", argv[1]);
    std::fprintf(stderr, "usage: zorv_benches NAME [ARGS...], or a link named NAME; the benchmarks:\n");
    for (const auto& [name, file] : table)
      if (file.main) std::fprintf(stderr, "  %s\n", name.c_str());
    return 2;
  }
  for (benchmark::internal::Benchmark* b : it->second.kept) benchmark::internal::RegisterBenchmarkInternal(b);
  return it->second.main(argc, argv);
}
