// bench-libs: zorv_docs zorv_lexer zorv_syntax_def zorv_common
// The documentation road over the assembled Prelude (model, Markdown, HTML, units,
// translated rendering) against one lexing of the same text, at 1, 2, 4 and 8 times the
// Prelude; and the namespace-qualified model of blocks nested 10, 100 and 1000 deep. Each
// iteration reads a text of its own (a counter in a trailing comment), so no memo hides
// the work on either side.
#include "bench_programs.h"

#include <fstream>
#include <sstream>
#include <string>

#include "docs/catalog.h"
#include "docs/render.h"
#include "lexer/lexer.h"
#include "support/text.h"
#include "syntax_def/syntax_def.h"
#include "syntax_def/syntax_toml_embedded.h"

namespace doc_bench {

namespace {

using namespace zorv;

const Syntax_def& syntax() {
  static std::shared_ptr<const Syntax_def> s = Syntax_def::load_from_string(Syntax_toml_embedded::text).value();
  return *s;
}

const std::string& prelude() {
  static const std::string text = [] {
    const std::string root = std::string(ZORV_BENCH_SOURCE_DIR) + "/lib/";
    std::string out;
    std::ifstream list(root + "Prelude.zorv");
    for (std::string line; std::getline(list, line);) {
      if (line.rfind("include ", 0) != 0) continue;
      out += Text::read_file(root + line.substr(8)).value_or("") + "\n";
    }
    return out;
  }();
  return text;
}

std::string scaled(int64_t times, int64_t counter) {
  std::string out;
  for (int64_t k = 0; k < times; ++k) out += prelude();
  return out + "-- " + std::to_string(counter) + "\n";
}

void BM_lex(benchmark::State& state) {
  int64_t counter = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string text = scaled(state.range(0), counter++);
    state.ResumeTiming();
    benchmark::DoNotOptimize(Lexer::lex(syntax(), "bench.zorv", text));
  }
}
BENCHMARK(BM_lex)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);

void BM_documentation_road(benchmark::State& state) {
  const docs::DocCatalog empty;
  int64_t counter = 1000000;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string text = scaled(state.range(0), counter++);
    state.ResumeTiming();
    const docs::DocModel m = docs::Render::model(text);
    benchmark::DoNotOptimize(docs::Render::to_markdown(m));
    benchmark::DoNotOptimize(docs::Render::to_html(std::nullopt, std::nullopt, m));
    benchmark::DoNotOptimize(docs::Catalog::extract_units("", text));
    benchmark::DoNotOptimize(docs::Catalog::render("", "fr", empty, text));
  }
}
BENCHMARK(BM_documentation_road)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);

void BM_model_deep_nested(benchmark::State& state) {
  const int64_t depth = state.range(0);
  std::string text;
  for (int64_t k = 0; k < depth; ++k) {
    const std::string indent(size_t(2 * k), ' ');
    text += indent + "namespace N" + std::to_string(k) + "\n" + indent + "  -- | Doc.\n" + indent + "  f" +
            std::to_string(k) + " : Int\n";
  }
  for (auto _ : state) benchmark::DoNotOptimize(docs::Render::model_deep(text));
}
BENCHMARK(BM_model_deep_nested)->Arg(10)->Arg(100)->Arg(300)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

}  // namespace doc_bench
