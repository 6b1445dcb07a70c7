// In-process parsing of harness texts.
#include "metamorph/compile.h"

#include <algorithm>
#include <chrono>

#include "desugar/fixity.h"
#include "errors/render.h"
#include "lexer/layout.h"
#include "lexer/lexer.h"
#include "parser/grammar.h"
#include "pipeline/compile.h"
#include "pipeline/degraded.h"
#include "pipeline/pipeline.h"
#include "spec_block/spec_block.h"
#include "surface/pretty_equal.h"

namespace zorv::Metamorph {

namespace {
// Blanks the spec blocks of a text, then either parses it into a fixity-resolved program or runs
// the pipeline on it and keeps the errors alone. The two pipeline entry points, diagnostics and
// shown, register the blanked text with the renderer before compiling and take the pending
// warnings afterwards. They also feed one shared meter through a scope guard. The parse path
// touches neither the meter nor the renderer, and faithful builds on it to compare programs.
bool any_error(const std::vector<Diagnostic>& diags) {
  return std::any_of(diags.begin(), diags.end(), [](const Diagnostic& d) { return d.severity == Severity::Error; });
}
}  // namespace

std::string blanched(std::string_view text) { return Spec_block::extract(text)->code; }

Result<Surface::SurfaceProgram, std::vector<Diagnostic>> parse_resolved(const CompileEnv& env, std::string_view file,
                                                                        std::string_view text) {
  std::string blank = blanched(text);
  LexResult lexed = Lexer::lex(*env.syntax, file, blank);
  // A lexer error leaves here, before the token list is dereferenced and laid out; lexer warnings
  // are dropped.
  if (any_error(lexed.diagnostics)) return Err(std::move(lexed.diagnostics));
  auto parsed = Parser::parse_program(Layout::apply(*env.syntax, *lexed.tokens), ParseOptions{}, false);
  if (any_error(parsed.second)) return Err(std::move(parsed.second));
  return Fixity::resolve_program({}, *env.fixity, parsed.first);
}

namespace {

Compile_meter meter;

// Adds the time of one compilation to the meter when it is on.
struct Metered {
  // Declared first in each metered function, the guard is destroyed last, so its time covers
  // blanking, compiling and sorting, on every return path.
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  ~Metered() {
    // The switch is read at the end of the compilation, not at its start.
    if (!meter.on) return;
    ++meter.count;
    meter.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
};

std::vector<Diagnostic> errors_only(std::vector<Diagnostic> diags) {
  std::vector<Diagnostic> out;
  for (Diagnostic& d : diags)
    if (d.severity == Severity::Error) out.push_back(std::move(d));
  return out;
}
}  // namespace

Compile_meter& compile_meter() { return meter; }

std::vector<Diagnostic> diagnostics(const CompileEnv& env, const std::string& file, const std::string& text) {
  const Metered metered;
  std::string blank = blanched(text);
  errors::Render::register_source(file, blank);
  Pipeline::Collect_settings settings;
  // The pipeline compiles the blanked text but also receives the original, spec blocks included.
  settings.source_as_written = text;
  // Only failing rounds add diagnostics: the optimiser would run on the last, successful
  // round alone, and what it makes is thrown away (its compile-time evaluation even forks).
  settings.optimize = false;
  std::vector<Diagnostic> found = Pipeline::compile_program_collect(env, file, blank, settings);
  (void)Pipeline::take_warnings();
  std::vector<Diagnostic> out = errors_only(std::move(found));
  // Offset decides first: an error at 12 precedes one at 40 whatever their codes. Errors equal in
  // offset, code and key keep the pipeline's order.
  std::stable_sort(out.begin(), out.end(), [](const Diagnostic& a, const Diagnostic& b) {
    if (a.primary.span.start.offset != b.primary.span.start.offset)
      return a.primary.span.start.offset < b.primary.span.start.offset;
    if (a.code != b.code) return a.code < b.code;
    return a.key < b.key;
  });
  return out;
}

std::vector<Diagnostic> shown(const CompileEnv& env, const std::string& file, const std::string& text) {
  const Metered metered;
  std::string blank = blanched(text);
  errors::Render::register_source(file, blank);
  Pipeline::Compile_settings settings;
  settings.source_as_written = text;
  settings.optimize = false;  // a success gives no diagnostic; its optimised program is unused
  Pipeline::CompileResult result = Pipeline::compile_program(env, file, blank, settings);
  (void)Pipeline::take_warnings();
  if (result.ok()) return {};
  return errors_only(result.error());
}

bool faithful(const CompileEnv& env, std::string_view file, const Surface::SurfaceProgram& program,
              std::string_view text) {
  auto parsed = parse_resolved(env, file, text);
  // The program is read only after a successful parse; a text that fails to parse counts as
  // unfaithful.
  return parsed.ok() && Pretty::programs_equal(program, parsed.value());
}

}  // namespace zorv::Metamorph
