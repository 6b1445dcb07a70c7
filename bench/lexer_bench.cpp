// bench-libs: zorv_lexer
// Lexing throughput over a generated source of a few megabytes (declarations, operators,
// literals, strings, interpolation, comments): without the memo, and on a memo hit, whose
// baseline is the MD5 digest of the same text.
#include "bench_programs.h"

#include <malloc.h>

#include <string>

#include "common/content_memo.h"
#include "lexer/lexer.h"
#include "syntax_def/syntax_def.h"
#include "syntax_def/syntax_toml_embedded.h"

namespace lexer_bench {

namespace {

using namespace zorv;

const Syntax_def& syntax() {
  static std::shared_ptr<const Syntax_def> s = Syntax_def::load_from_string(Syntax_toml_embedded::text).value();
  return *s;
}

// About 2.5 MB of source shaped like ordinary programs.
const std::string& source() {
  static const std::string text = [] {
    std::string out;
    for (int i = 0; out.size() < 2500000; ++i) {
      std::string n = std::to_string(i);
      out += "-- | Sums the elements of a list, number " + n + ".\n";
      out += "somme" + n + " : List Int -> Int\n";
      out += "somme" + n + " [] = 0\n";
      out += "somme" + n + " (x :: xs) = x + somme" + n + " xs\n\n";
      out += "{- A block comment {- nested -} about the record " + n + ". -}\n";
      out += "record Point" + n + " where\n  x : Float\n  y : Float\n\n";
      out += "distance" + n + " : Point" + n + " -> Point" + n + " -> Float\n";
      out += "distance" + n + " p q =\n";
      out += "  let dx = p.x - q.x\n      dy = p.y - q.y\n  in sqrt (dx * dx + dy * dy)\n\n";
      out += "message" + n + " : Int -> String\n";
      out += "message" + n + " k = if k >= 0x1F && k /= 10 then \"grand \\{show k}\" else \"petit\\n\"\n\n";
      out += "data Forme" + n + " = Cercle Float | Carre Float deriving (Eq, Show)\n";
      out += "aire" + n + " : Forme" + n + " -> Float\n";
      out += "aire" + n + " s = case s of\n  Cercle r => 3.14159 * r * r\n  Carre c => c * c\n\n";
      out += "compose" + n + " = \\f g x -> f (g x) -- composition\n";
      out += "lettres" + n + " = ['a', 'b', '\\n'] ++ map toUpper \"données\"\n\n";
    }
    return out;
  }();
  return text;
}

void lex_without_memo(benchmark::State& state) {
  const std::string& text = source();
  size_t tokens = 0;
  for (auto _ : state) {
    LexResult r = Lexer::lex_full(syntax(), "bench.zorv", text, false, false);
    tokens = r.tokens->size();
    benchmark::DoNotOptimize(tokens);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
  state.counters["tokens"] = static_cast<double>(tokens);
}

// With the allocator's defaults, every iteration's token vector (tens of megabytes) is a
// fresh mapping, so this figure includes the kernel's first-touch page faults, which are
// very slow on some virtual machines. It runs first, before the switch below.
void BM_lex_without_memo_fresh_pages(benchmark::State& state) { lex_without_memo(state); }
BENCHMARK(BM_lex_without_memo_fresh_pages)->Unit(benchmark::kMillisecond);

// The lexer's own throughput: the allocator keeps freed memory, so iterations reuse the
// pages of the previous token vector, as a long-running process does.
void BM_lex_without_memo(benchmark::State& state) {
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  lex_without_memo(state);
}
BENCHMARK(BM_lex_without_memo)->Unit(benchmark::kMillisecond);

void BM_lex_memo_hit(benchmark::State& state) {
  const std::string& text = source();
  Lexer::lex(syntax(), "bench.zorv", text);  // enter it once
  for (auto _ : state) {
    LexResult r = Lexer::lex(syntax(), "bench.zorv", text);
    benchmark::DoNotOptimize(r.tokens->size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_lex_memo_hit)->Unit(benchmark::kMillisecond);

// Baseline of the memo hit: hashing the text is its whole intended cost.
void BM_md5_baseline(benchmark::State& state) {
  const std::string& text = source();
  for (auto _ : state) benchmark::DoNotOptimize(Content_memo::md5(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_md5_baseline)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

}  // namespace lexer_bench
