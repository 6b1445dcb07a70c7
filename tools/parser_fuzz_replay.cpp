// parser-fuzz-replay [--count N] [--seed S] [--max-ms M] DIR...: the parser's fuzz target
// without libFuzzer, for the ordinary build and the test suite. Runs every file of the given
// directories, then N deterministic mutations of them (default 2000; bytes flipped, tokens
// inserted, ranges deleted, duplicated or indented deeper, files spliced), drawn from a
// generator seeded with S: the same inputs on every machine, however fast. An input that
// takes more than M milliseconds of this process's CPU time (default 5000) counts as a hang:
// processor time, not wall time, so that a loaded machine pausing the process does not make
// an input look hung; a crash leaves the input in
// ./parser_fuzz_crash.bin. Exit status 0 when every input ended.
#include <signal.h>
#include <unistd.h>
#include <fcntl.h>

#include <algorithm>
#include <ctime>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "../fuzz/parser_fuzz_target.h"
#include "multi_program.h"
#include "support/text.h"

namespace parser_fuzz_replay_tool {

namespace {

namespace fs = std::filesystem;

// The input being run, for the crash handler.
struct Current {
  std::string bytes;
};
Current& current() {
  static Current* c = new Current();
  return *c;
}

void on_fatal(int sig) {
  const std::string& b = current().bytes;
  int fd = open("parser_fuzz_crash.bin", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd >= 0) {
    ssize_t ignored = write(fd, b.data(), b.size());
    (void)ignored;
    close(fd);
  }
  const char msg[] = "parser-fuzz-replay: fatal signal, input left in parser_fuzz_crash.bin\n";
  ssize_t ignored = write(2, msg, sizeof msg - 1);
  (void)ignored;
  signal(sig, SIG_DFL);
  raise(sig);
}

// xorshift64*: the mutations are the same on every run.
struct Rng {
  uint64_t s;
  uint64_t next() {
    s ^= s >> 12;
    s ^= s << 25;
    s ^= s >> 27;
    return s * 0x2545f4914f6cdd1dULL;
  }
  size_t below(size_t n) { return n == 0 ? 0 : static_cast<size_t>(next() % n); }
};

const char* const fragments[] = {
    "(",     ")",      "[",        "]",      "{",      "}",     ";",         ",",        "\n",      "\n  ",
    "\n    ", " = ",   " -> ",     " <- ",   " | ",    " : ",   " => ",      "\\x -> ",  " do\n  ", " where\n  ",
    "let ",  " in ",   "case x of\n  ", "if ", " then ", " else ", "data ",   "record ",  "pub ",    "once ",
    "examples\n    ", "properties\n    ", "tests\n    test \"t\"\n      ", "forall (n in 0..3) . ", " --> ",
    " === ", " ==> ", "handle ", " with\n  ", "var ",    " := ",  "while ",    "for ",     "namespace N\n  ",
    "mutual\n  ",      "interface ", "implementation ", "effect ", "notation ", "infixl 6 ", "import A.B ",
    "\"s\"", "'c'",    "1",        "x",      "A",      "_",     "?",         "`f`",      "--",      "{-",
    "the ",  "variant\n", "budget ", "oracle A\n", "%runElab ", "exercise\n", "\t", "\xE2\x88\x83", "\xC3",
};

std::string mutate(Rng& rng, const std::vector<std::string>& seeds) {
  std::string s = seeds[rng.below(seeds.size())];
  const size_t rounds = 1 + rng.below(8);
  for (size_t r = 0; r < rounds; ++r) {
    const size_t pos = rng.below(s.size() + 1);
    switch (rng.below(7)) {
      case 0:  // flip a byte
        if (!s.empty()) s[std::min(pos, s.size() - 1)] ^= static_cast<char>(1u << rng.below(8));
        break;
      case 1:  // insert a fragment of the language
        s.insert(pos, fragments[rng.below(sizeof fragments / sizeof fragments[0])]);
        break;
      case 2: {  // delete a range
        size_t len = std::min(s.size() - std::min(pos, s.size()), 1 + rng.below(32));
        s.erase(std::min(pos, s.size()), len);
        break;
      }
      case 3: {  // duplicate a range (nesting grows)
        size_t len = std::min(s.size() - std::min(pos, s.size()), 1 + rng.below(200));
        s.insert(pos, s.substr(std::min(pos, s.size()), len));
        break;
      }
      case 4: {  // indent one line deeper
        size_t line = s.rfind('\n', pos == 0 ? 0 : pos - 1);
        s.insert(line == std::string::npos ? 0 : line + 1, std::string(1 + rng.below(6), ' '));
        break;
      }
      case 5: {  // splice another seed in
        const std::string& o = seeds[rng.below(seeds.size())];
        size_t from = rng.below(o.size() + 1);
        s.insert(pos, o.substr(from, rng.below(400)));
        break;
      }
      default:  // truncate
        s.resize(pos);
        break;
    }
    if (s.size() > 16384) s.resize(16384);
  }
  return s;
}

}  // namespace

ZORV_TOOL_MAIN("parser-fuzz-replay", argc, argv) {
  long count = 2000;
  uint64_t seed = 1;
  double max_ms = 5000;
  std::vector<std::string> dirs;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--count" && i + 1 < argc)
      count = std::atol(argv[++i]);
    else if (a == "--seed" && i + 1 < argc)
      seed = std::strtoull(argv[++i], nullptr, 10);
    else if (a == "--max-ms" && i + 1 < argc)
      max_ms = std::atof(argv[++i]);
    else
      dirs.push_back(a);
  }
  std::vector<std::string> seeds;
  for (const auto& d : dirs) {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(d))
      if (e.is_regular_file() && e.path().extension() != ".out" && e.path().extension() != ".md") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
      seeds.push_back(zorv::Text::read_file(f.string()).value_or(""));
    }
  }
  if (seeds.empty()) {
    std::cerr << "parser-fuzz-replay: no seed files\n";
    return 2;
  }
  for (int sig : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL}) signal(sig, on_fatal);

  auto cpu_ms = [] {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
  };
  Rng rng{0x9e3779b97f4a7c15ULL ^ (seed * 0xbf58476d1ce4e5b9ULL)};
  if (rng.s == 0) rng.s = 1;  // xorshift never leaves 0
  size_t runs = 0;
  double slowest = 0;
  auto run = [&](const std::string& input) {
    current().bytes = input;
    const double t0 = cpu_ms();
    zorv::Parser_fuzz::one_input(reinterpret_cast<const uint8_t*>(input.data()), input.size());
    const double ms = cpu_ms() - t0;
    slowest = std::max(slowest, ms);
    ++runs;
    if (ms > max_ms) {
      std::ofstream("parser_fuzz_slow.bin", std::ios::binary) << input;
      std::cerr << "parser-fuzz-replay: an input took " << ms << " ms, left in parser_fuzz_slow.bin\n";
      return false;
    }
    return true;
  };
  for (const auto& s : seeds)
    if (!run(s)) return 1;
  for (long i = 0; i < count; ++i)
    if (!run(mutate(rng, seeds))) return 1;
  std::cout << "parser-fuzz-replay: " << runs << " inputs from " << seeds.size() << " seeds, slowest " << slowest
            << " ms\n";
  return 0;
}

}  // namespace parser_fuzz_replay_tool
