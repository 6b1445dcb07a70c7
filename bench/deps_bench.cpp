// bench-libs: zorv_packages
// The package manager's costs:
// - BM_tree_hash: the content hash of a 1,000-file, 20 MB tree, against a Python hashlib
//   script computing the same serialisation over the same tree (timed inside the script, so
//   the interpreter's start-up is not counted). Target: x_python at most 1.0.
// - BM_resolve_fanout / BM_resolve_chain: resolving 1, 2, 4 ... 64 local git dependencies
//   from an empty cache, all declared by the project (fan-out) or each by the previous one
//   (chain). per_dep_ms must stay flat as the count doubles (linear growth).
// - BM_locked_roots_fresh: the dependency roots from a fresh lock with a warm cache (no
//   child process), against one `zorv check examples/hello.zorv`. Target: x_check below 0.02.
#include "bench_programs.h"
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "packages/deps.h"

namespace deps_bench {

namespace {

using namespace zorv;

std::string g_root;

int sh(const std::string& command) {
  int status = std::system(("(" + command + ") >/dev/null 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A scratch root for the whole run, with its own cache and a git identity.
const std::string& root() {
  if (g_root.empty()) {
    char tmpl[] = "/tmp/zorv-deps-bench-XXXXXX";
    g_root = mkdtemp(tmpl);
    setenv("ZORV_CACHE", (g_root + "/cache").c_str(), 1);
    setenv("HOME", g_root.c_str(), 1);
    setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    for (const char* v : {"GIT_AUTHOR_NAME", "GIT_COMMITTER_NAME"}) setenv(v, "Bench", 1);
    for (const char* v : {"GIT_AUTHOR_EMAIL", "GIT_COMMITTER_EMAIL"}) setenv(v, "bench@example.org", 1);
  }
  return g_root;
}

const char* const python_hash = R"PY(
import hashlib, os, stat, sys, time
root = sys.argv[1]
start = time.perf_counter()
recs = []
def walk(d, rel):
    for name in os.listdir(d):
        full = os.path.join(d, name)
        path = name if not rel else rel + "/" + name
        st = os.lstat(full)
        if stat.S_ISREG(st.st_mode):
            with open(full, "rb") as f: recs.append((path.encode(), b"F", f.read()))
        elif stat.S_ISLNK(st.st_mode): recs.append((path.encode(), b"L", os.readlink(full).encode()))
        elif stat.S_ISDIR(st.st_mode): walk(full, path)
walk(root, "")
recs.sort(key=lambda r: r[0])
h = hashlib.sha256()
for p, k, c in recs: h.update(k + b" " + p + b"\n" + str(len(c)).encode() + b"\n" + c + b"\n")
print("sha256:" + h.hexdigest(), time.perf_counter() - start)
)PY";

void BM_tree_hash(benchmark::State& state) {
  const std::string tree = root() + "/tree";
  sh("mkdir -p " + tree);
  for (int d = 0; d < 10; ++d) {
    sh("mkdir -p " + tree + "/d" + std::to_string(d));
    for (int f = 0; f < 100; ++f) {
      std::ofstream out(tree + "/d" + std::to_string(d) + "/f" + std::to_string(f) + ".zorv", std::ios::binary);
      std::string block(20 * 1024, 'a' + static_cast<char>((d * 100 + f) % 26));
      out << block;
    }
  }
  const std::string script = root() + "/hash.py";
  std::ofstream(script) << python_hash;
  std::string ours;
  for (auto _ : state) {
    ours = Deps::tree_hash(tree);
    benchmark::DoNotOptimize(ours);
  }
  // The peer, several times: its best run against our mean.
  double best_py = 1e9;
  std::string theirs;
  for (int i = 0; i < 5; ++i) {
    std::string out = Bench_programs::capture_out("python3 " + script + " " + tree);
    size_t space = out.find(' ');
    if (space == std::string::npos) {
      state.SkipWithError("python3 failed");
      return;
    }
    theirs = out.substr(0, space);
    best_py = std::min(best_py, std::atof(out.c_str() + space + 1));
  }
  if (theirs != ours) state.SkipWithError("the two hashes differ");
  state.counters["python_ms"] = best_py * 1000;
  state.counters["x_python"] =
      benchmark::Counter(best_py, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.SetBytesProcessed(state.iterations() * 20 * 1024 * 1000);
}
BENCHMARK(BM_tree_hash)->Unit(benchmark::kMillisecond)->UseRealTime();

// N repositories dep0 .. dep{N-1}, each with one module; with `chain`, dep i declares dep i+1.
std::vector<Deps::DependencySpec> make_deps(int n, bool chain) {
  const std::string base = root() + (chain ? "/chain" : "/fan") + std::to_string(n);
  std::vector<Deps::DependencySpec> specs;
  for (int i = n - 1; i >= 0; --i) {
    const std::string dir = base + "/dep" + std::to_string(i);
    sh("mkdir -p " + dir);
    std::ofstream(dir + "/M" + std::to_string(i) + ".zorv") << "module M" << i << "\n";
    if (chain && i + 1 < n)
      std::ofstream(dir + "/zorv.toml") << "[dependencies]\nd" << i + 1 << " = { git = \"" << base << "/dep" << i + 1
                                        << "\", tag = \"v1\" }\n";
    sh("cd " + dir + " && git init -q && git add -A && git commit -qm m && git tag v1");
    if (!chain || i == 0)
      specs.insert(specs.begin(), {Deps::DependencySpec::Git{"d" + std::to_string(i), dir, {Deps::GitPin::Tag{"v1"}}}});
  }
  return specs;
}

void resolve_bench(benchmark::State& state, bool chain) {
  const int n = static_cast<int>(state.range(0));
  auto specs = make_deps(n, chain);
  size_t resolved = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Deps::rm_rf(Deps::cache_root());
    state.ResumeTiming();
    resolved = Deps::resolve_all({}, specs).size();
  }
  if (resolved != static_cast<size_t>(n)) state.SkipWithError("wrong number of packages");
  state.counters["per_dep_ms"] = benchmark::Counter(
      n / 1000.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
void BM_resolve_fanout(benchmark::State& state) { resolve_bench(state, false); }
void BM_resolve_chain(benchmark::State& state) { resolve_bench(state, true); }
BENCHMARK(BM_resolve_fanout)->RangeMultiplier(2)->Range(1, 64)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_resolve_chain)->RangeMultiplier(2)->Range(1, 64)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

double check_hello_ms() {
  const std::string zorv = ZORV_BENCH_BINARY_DIR "/bin/zorv";
  const std::string hello = ZORV_BENCH_SOURCE_DIR "/examples/hello.zorv";
  double best = 1e9;
  for (int i = 0; i < 5; ++i) {
    auto start = std::chrono::steady_clock::now();
    if (sh(zorv + " check " + hello) != 0) return -1;
    best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

void BM_locked_roots_fresh(benchmark::State& state) {
  auto specs = make_deps(8, false);
  const std::string project = root() + "/project";
  sh("mkdir -p " + project);
  Deps::write_lock(project, "0.0.7", Deps::resolve_all({}, specs));
  const char* path = std::getenv("PATH");
  const std::string saved = path ? path : "";
  setenv("PATH", "/nonexistent", 1);  // no child may run
  for (auto _ : state) benchmark::DoNotOptimize(Deps::locked_roots(true, project, specs));
  setenv("PATH", saved.c_str(), 1);
  const double check_ms = check_hello_ms();
  if (check_ms < 0) {
    state.SkipWithError("zorv check failed");
    return;
  }
  state.counters["check_ms"] = check_ms;
  state.counters["x_check"] = benchmark::Counter(check_ms / 1000.0, benchmark::Counter::kIsIterationInvariantRate |
                                                                        benchmark::Counter::kInvert);
}
BENCHMARK(BM_locked_roots_fresh)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

ZORV_BENCH_PROGRAM(argc, argv) {
  benchmark::Initialize(&argc, argv);
  root();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  Deps::rm_rf_best_effort(g_root);
  return 0;
}

}  // namespace deps_bench
