// context-dump degraded, collect and reuse: the compilations run against the Prelude found
// on disk; files are shown relative to FILE's directory.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>

#include "context_dump.h"
#include "desugar_pipeline.h"
#include "pipeline/degraded.h"
#include "reuse_compile.h"
#include "tool_env.h"

namespace {

using namespace zorv;

int bad_usage() {
  std::cerr << "usage: context-dump degraded FILE | collect FILE | reuse FILE EDITED | chain FILE...\n";
  return 2;
}

std::string pos(const Position& p) { return std::to_string(p.line) + ":" + std::to_string(p.col); }

// Only the start of the primary span is printed, so a diagnostic covering 3:5 to 3:9 ends in
// ":3:5".
std::string diag_line(const Diagnostic& d) {
  const Span& s = d.primary.span;
  return d.code + " " + d.key + " " + Span::display_file(s.file.str()) + ":" + pos(s.start);
}

// Takes no argument because Pipeline keeps the rounds of the last compilation: call it after the
// one to show and before starting another. All ranges of a round share one line, as in "round 1: f
// 3:1-4:2 f 9:1-9:8".
void print_rounds() {
  for (const auto& r : Pipeline::degraded_rounds_of_last()) {
    std::cout << "round " << r.round << ":";
    for (const auto& b : r.blanked)
      std::cout << " " << Span::display_file(b.file) << " " << pos(b.start) << "-" << pos(b.stop);
    std::cout << "\n";
  }
}

// The warnings of every round, each once, as the harvest left them.
void print_warnings() {
  std::cout << "== warnings\n";
  for (const auto& d : Pipeline::take_warnings()) std::cout << diag_line(d) << "\n";
}

// Standard error goes to a temporary file while BODY runs; its "[reuse]" lines come back.
template <typename F>
std::vector<std::string> reuse_trace_of(F&& body) {
  // Text already buffered must reach the real standard error first, or it would land in the
  // temporary file and be taken for output of the body.
  std::fflush(stderr);
  FILE* tmp = std::tmpfile();
  const int saved = dup(2);
  // Redirecting descriptor 2 itself, rather than a stream object, catches what is written through
  // stdio and through std::cerr alike.
  dup2(fileno(tmp), 2);
  body();
  // Flushed again before descriptor 2 is restored, so that what the body left in the buffer still
  // goes to the temporary file.
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  // Descriptor 2 was a duplicate sharing this file's offset, which now stands after the last
  // write; reading has to restart from the beginning.
  std::rewind(tmp);
  std::vector<std::string> lines;
  std::string line;
  for (int c; (c = std::fgetc(tmp)) != EOF;) {
    if (c != '\n') {
      line += char(c);
      continue;
    }
    // With a start position of 0, rfind matches only at the beginning of the line, so a line that
    // merely mentions "[reuse]" further on is dropped.
    if (line.rfind("[reuse]", 0) == 0) lines.push_back(line);
    line.clear();
  }
  std::fclose(tmp);
  return lines;
}

// The lines of every user span in a term.
std::pair<int32_t, int32_t> line_extent(const CoreTerm& t) {
  int32_t lo = 0, hi = 0;
  // Used only to visit the spans: each one is returned unchanged and the resulting term is
  // discarded.
  Core::map_spans(
      [&](const Span& s) {
        if (s.start.line != 0) {
          lo = lo == 0 ? s.start.line : std::min(lo, s.start.line);
          hi = std::max(hi, s.stop.line);
        }
        return s;
      },
      t);
  return {lo, hi};
}

}  // namespace

int context_dump_degraded(const std::vector<std::string>& args) {
  if (args.size() != 1) return bad_usage();
  return Desugar_pipeline::run_tool("context-dump", [&] {
    auto ready = Tool_env::prepare("context-dump", args[0]);
    if (!ready) return 2;
    auto& [env, text] = *ready;
    Pipeline::CompileResult r = Pipeline::compile_program_degraded(env, args[0], text);
    print_rounds();
    std::cout << "== rejections\n";
    for (const auto& [name, diags] : Pipeline::rejections_of_last())
      for (const auto& d : diags)
        std::cout << name << ": " << d.code << " " << d.key << " " << pos(d.primary.span.start) << "\n";
    print_warnings();
    std::cout << "== result\n";
    // Rounds, rejections and warnings are printed before this test, so they appear whether or not
    // the compilation succeeded; only the status and the last section differ.
    if (r.ok()) {
      std::cout << "ok\n";
      return 0;
    }
    for (const auto& d : r.error()) std::cout << diag_line(d) << "\n";
    return 1;
  });
}

int context_dump_collect(const std::vector<std::string>& args) {
  if (args.size() != 1) return bad_usage();
  return Desugar_pipeline::run_tool("context-dump", [&] {
    auto ready = Tool_env::prepare("context-dump", args[0]);
    if (!ready) return 2;
    auto& [env, text] = *ready;
    const std::vector<Diagnostic> errors = Pipeline::compile_program_collect(env, args[0], text);
    print_rounds();
    print_warnings();
    std::cout << "== errors\n";
    for (const auto& d : errors) std::cout << diag_line(d) << "\n";
    // The collected errors are the expected output here, so finding some still gives status 0.
    return 0;
  });
}

int context_dump_reuse(const std::vector<std::string>& args) {
  if (args.size() != 2) return bad_usage();
  // The trace is printed only under this switch, read when reuse first runs.
  setenv("ZORV_PHASES", "1", 1);
  return Desugar_pipeline::run_tool("context-dump", [&] {
    // Both files are checked before the Prelude is loaded, while standard error is still the real
    // one: whatever is written during the captured preparation below is thrown away.
    for (const auto& f : args)
      if (!Desugar_pipeline::read_file(f)) {
        std::cerr << "context-dump: cannot read " << f << "\n";
        return 2;
      }
    // Loading the Prelude traces its phases too: kept out of the output.
    std::optional<std::pair<CompileEnv, std::string>> ready;
    reuse_trace_of([&] { ready = Tool_env::prepare("context-dump", args[0]); });
    if (!ready) return 2;
    const CompileEnv& env = ready->first;
    const std::string& text = ready->second;
    const std::optional<std::string> edited = Desugar_pipeline::read_file(args[1]);
    if (!edited) return 2;
    int status = 0;
    // Both texts are compiled as FILE, under one unit key.
    for (const std::string* t : {&text, &*edited}) {
      // The addresses are compared, not the contents, so the headings stay right even when FILE
      // and EDITED hold the same text.
      std::cout << (t == &text ? "== first\n" : "== edited\n");
      std::optional<Reuse_compile::Outcome> out;
      // The counter runs on across compilations, so each one is measured by difference: 5 before
      // and 12 after prints "restored: 7".
      const int64_t restored_before = Decl_reuse::stats().first;
      for (const auto& line : reuse_trace_of([&] { out = Reuse_compile::compile(env, "unit", args[0], *t); }))
        std::cout << line << "\n";
      const int64_t restored = Decl_reuse::stats().first - restored_before;
      if (!out->result.ok()) {
        for (const auto& d : out->result.error()) std::cout << diag_line(d) << "\n";
        // A failure is remembered but does not end the loop, so a FILE that does not compile still
        // lets EDITED be tried.
        status = 1;
        continue;
      }
      std::cout << "restored: " << restored << "\n";
      if (!out->groups || restored == 0) continue;
      for (const auto& g : *out->groups)
        for (const auto& b : g.bindings) {
          // Shows the line range of the spans inside the right-hand side next to its own start, so
          // that a declaration whose inner spans do not follow its position stands out in the
          // golden text.
          const auto [lo, hi] = line_extent(b.rhs);
          std::cout << "  " << b.name.str() << " " << pos(b.rhs->span.start) << " lines " << lo << "-" << hi << "\n";
        }
    }
    return status;
  });
}
