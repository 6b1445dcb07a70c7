// bench-libs: zorv_search
// The search on a generated library (files of 100 signatures with aliases, constraints,
// effects and up to 7 parameters) and on lib/, each figure against a stage measured in the
// same run, in turn, best of several rounds of thread CPU time:
//   - a cold scan (file cache emptied) against reading, lexing, laying out and parsing the
//     same files (target: at most 1.2x); a rescan of unchanged files against the cold scan
//     (target: at most 0.1x);
//   - over 40,000 entries, a name query and five type queries (one of 6 permuted
//     parameters), each against the cold scan (target: at most 0.25x);
//   - at 10k, 20k, 40k and 80k entries, the time per entry of the cold scan and of a type
//     query (target: flat within 20%).
// Usage: search_bench [ROUNDS]
#include "bench_programs.h"

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "best_in_turn.h"
#include "common/io.h"
#include "common/module_tree.h"
#include "lexer/layout.h"
#include "lexer/lexer.h"
#include "parser/grammar.h"
#include "search/search.h"
#include "syntax_def/syntax_toml_embedded.h"
#include "thread_time.h"

namespace search_bench {

namespace {

using namespace zorv;
namespace fs = std::filesystem;

const Syntax_def& syntax() {
  static std::shared_ptr<const Syntax_def> s = Syntax_def::load_from_string(Syntax_toml_embedded::text).value();
  return *s;
}

// One module of 100 signatures: two aliases of its own, constraints on a quarter, effects
// on a fifth, 1 to 7 parameters.
std::string module_text(int file) {
  const std::string f = std::to_string(file);
  const char* atoms[] = {"Int", "String", "Bool", "Char", "Double", "List a", "Maybe b", "Either e a",
                         "Pair" /* alias */, "Name" /* alias */, "(a -> b)", "Result e (List a)"};
  std::string out = "module Gen.M" + f + "\n\n";
  out += "type Pair" + f + " a b = (a, b)\n";
  out += "type Name" + f + " = String\n\n";
  for (int i = 0; i < 100; ++i) {
    const int params = 1 + (i * 7 + file) % 7;
    std::string ty;
    if (i % 4 == 0) ty += (i % 8 == 0) ? "Eq a => " : "Ord a => Show b => ";
    for (int p = 0; p < params; ++p) {
      std::string atom = atoms[(i + p * 5 + file) % 12];
      if (atom == "Pair") atom = "Pair" + f + " a b";
      if (atom == "Name") atom = "Name" + f;
      ty += atom + " -> ";
    }
    ty += atoms[(i * 3 + file) % 8];
    if (i % 5 == 0) ty += (i % 10 == 0) ? " with IO" : " with State Int, IO";
    out += "fn" + std::to_string(i) + "_" + f + " : " + ty + "\n";
  }
  return out;
}

// A directory of `files` modules, removed at the end.
struct Library {
  std::string root;
  std::vector<std::string> paths;
  explicit Library(int files) {
    root = (fs::temp_directory_path() / ("zorv-search-bench-" + std::to_string(files))).string();
    fs::remove_all(root);
    fs::create_directories(root + "/Gen");
    for (int i = 0; i < files; ++i) {
      std::string path = root + "/Gen/M" + std::to_string(i) + ".zorv";
      std::ofstream(path) << module_text(i);
      paths.push_back(path);
    }
  }
  ~Library() { fs::remove_all(root); }
};

// The front end alone over the files: read, lex, lay out, parse.
double parse_files(const std::vector<std::string>& paths) {
  double t0 = thread_seconds();
  size_t decls = 0;
  for (const std::string& p : paths) {
    auto text = Io::read_file(p);
    LexResult lexed = Lexer::lex_full(syntax(), "<search>", text.value(), false, false);
    auto parsed = Parser::parse_decls(Layout::apply(syntax(), *lexed.tokens));
    decls += parsed.first.size();
  }
  if (decls == 0) std::abort();
  return thread_seconds() - t0;
}

template <typename F>
double timed(F&& f) {
  double t0 = thread_seconds();
  f();
  return thread_seconds() - t0;
}

double cold_scan(const std::string& root, SearchIndex* out = nullptr) {
  Search::reset_file_cache();
  return timed([&] {
    SearchIndex index = Search::scan_dir({}, true, syntax(), SearchOrigin::Workspace, root);
    if (out) *out = std::move(index);
  });
}

double query_time(const SearchIndex& index, const SearchQuery& q) {
  return timed([&] {
    std::vector<SearchHit> hits = Search::run(index, q);
    if (hits.size() > index.entries.size()) std::abort();
  });
}

SearchQuery query(const char* text) {
  auto q = Search::parse_query(syntax(), text);
  if (!q.ok()) {
    std::fprintf(stderr, "bad query %s\n", text);
    std::exit(2);
  }
  return q.value();
}

void verdict(const char* what, double ratio, double target) {
  std::printf("  %-46s %7.3fx   (target <= %.2fx)%s\n", what, ratio, target, ratio <= target ? "" : "   OVER");
}

}  // namespace

ZORV_BENCH_PROGRAM(argc, argv) {
  // Keep freed memory: the scans free and rebuild the same trees every round.
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;

  std::printf("Generated library, 400 files of 100 signatures (40,000 entries)\n");
  {
    Library lib(400);
    auto [scan, parse] = best_in_turn(rounds, [&] { return cold_scan(lib.root); }, [&] { return parse_files(lib.paths); });
    std::printf("  cold scan %.1f ms, front end %.1f ms\n", scan * 1e3, parse * 1e3);
    verdict("cold scan / front end", scan / parse, 1.2);

    SearchIndex index;
    cold_scan(lib.root, &index);
    auto [rescan, cold] = best_in_turn(
        rounds,
        [&] { return timed([&] { Search::scan_dir({}, true, syntax(), SearchOrigin::Workspace, lib.root); }); },
        [&] {
          double t = cold_scan(lib.root);
          cold_scan(lib.root, &index);  // leave the cache filled for the rescan
          return t;
        });
    verdict("rescan of unchanged files / cold scan", rescan / cold, 0.1);

    const char* queries[] = {"fn42_7",
                             "a -> a",
                             "Int -> String -> Bool",
                             "Eq a => List a -> Maybe b -> Int",
                             "(a -> b) -> Either e a -> Result e (List a)",
                             "Double -> Char -> Bool -> String -> Int -> List a -> Int"};
    std::printf("  over %zu entries (hits):\n", index.entries.size());
    for (const char* text : queries) {
      SearchQuery q = query(text);
      size_t hits = Search::run(index, q).size();
      auto [qt, scan_t] = best_in_turn(rounds, [&] { return query_time(index, q); }, [&] { return cold_scan(lib.root); });
      std::string label = std::string(text) + " (" + std::to_string(hits) + ") / cold scan";
      verdict(label.c_str(), qt / scan_t, 0.25);
    }
  }

  std::printf("Growth: time per entry\n");
  std::printf("  %8s %14s %16s %16s\n", "entries", "scan us/entry", "a -> a us/entry", "6 params us/entry");
  std::vector<double> scan_per, query_per, perm_per;
  for (int files : {100, 200, 400, 800}) {
    Library lib(files);
    SearchIndex index;
    cold_scan(lib.root, &index);
    SearchQuery simple = query("a -> a");
    SearchQuery perm = query("Double -> Char -> Bool -> String -> Int -> List a -> Int");
    double scan = 1e9, q1 = 1e9, q2 = 1e9;
    for (int r = 0; r < rounds; ++r) {
      scan = std::min(scan, cold_scan(lib.root));
      q1 = std::min(q1, query_time(index, simple));
      q2 = std::min(q2, query_time(index, perm));
    }
    const double n = static_cast<double>(index.entries.size());
    scan_per.push_back(scan / n * 1e6);
    query_per.push_back(q1 / n * 1e6);
    perm_per.push_back(q2 / n * 1e6);
    std::printf("  %8zu %14.3f %16.3f %16.3f\n", index.entries.size(), scan_per.back(), query_per.back(),
                perm_per.back());
  }
  auto spread = [](const std::vector<double>& v) {
    return *std::max_element(v.begin(), v.end()) / *std::min_element(v.begin(), v.end());
  };
  verdict("scan: largest / smallest time per entry", spread(scan_per), 1.2);
  verdict("a -> a: largest / smallest time per entry", spread(query_per), 1.2);
  verdict("6 params: largest / smallest time per entry", spread(perm_per), 1.2);

  std::printf("The standard library (lib/)\n");
  {
    const std::string root = std::string(ZORV_BENCH_SOURCE_DIR) + "/lib";
    std::vector<std::string> paths;
    auto accepts = [](const std::string& name) { return Lexer::is_module_name(syntax(), name); };
    for (const auto& m : Module_tree::modules(accepts, root, {})) paths.push_back(m.path);
    auto [scan, parse] = best_in_turn(
        rounds,
        [&] {
          Search::reset_file_cache();
          return timed([&] { Search::scan_stdlib(syntax(), root); });
        },
        [&] { return parse_files(paths); });
    std::printf("  %zu files: cold scan %.2f ms, front end %.2f ms\n", paths.size(), scan * 1e3, parse * 1e3);
    verdict("cold scan / front end", scan / parse, 1.2);
    auto [rescan, cold] = best_in_turn(
        rounds, [&] { return timed([&] { Search::scan_stdlib(syntax(), root); }); },
        [&] {
          Search::reset_file_cache();
          double t = timed([&] { Search::scan_stdlib(syntax(), root); });
          return t;
        });
    verdict("rescan / cold scan", rescan / cold, 0.1);
  }
  return 0;
}

}  // namespace search_bench
