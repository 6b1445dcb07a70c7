// The one program of the benchmarks: finds the benchmark file named by the program's name
// (a link build/bench/NAME) or by its first argument, registers that file's benchmarks
// and runs its main.
#include "bench_programs.h"

#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "multi_program.h"

namespace zorv::Bench_programs {
namespace {

// The benchmarks each file declares. Filled by the files' static initialisers, which may run
// before this file's: built on first use.
std::map<std::string, std::vector<benchmark::internal::Benchmark*>, std::less<>>& kept() {
  static std::map<std::string, std::vector<benchmark::internal::Benchmark*>, std::less<>> table;
  return table;
}

// "lexer_bench" of ".../bench/lexer_bench.cpp".
std::string_view file_name(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  if (path.size() > 4 && path.substr(path.size() - 4) == ".cpp") path.remove_suffix(4);
  return path;
}

// Registers the benchmarks of the file whose main is about to run.
void register_kept(std::string_view name) {
  auto it = kept().find(name);
  if (it == kept().end()) return;
  for (benchmark::internal::Benchmark* b : it->second) benchmark::internal::RegisterBenchmarkInternal(b);
}

}  // namespace

benchmark::internal::Benchmark* keep(const char* file, benchmark::internal::Benchmark* b) {
  kept()[std::string(file_name(file))].push_back(b);
  return b;
}

bool add_main(const char* file, Main main) { return Multi_program::add(file_name(file), main); }

std::string capture_out(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

}  // namespace zorv::Bench_programs

int main(int argc, char** argv) {
  return zorv::Multi_program::run("zorv_benches", argc, argv, zorv::Bench_programs::register_kept);
}
