/*
 * Lays a program's text out again with its comments kept. Parsing always runs on the text with its
 * spec blocks blanked, both for the source and for each candidate the formatter wants tried, so
 * both are judged by the same rules. The diagnostics are reported before any formatting starts,
 * and the result is then compared with the source by the lines blanking changes. The command only
 * adds file reading and the choice between printing and replacing.
 */
#include "cli/format_road.h"

#include <algorithm>
#include <cstdio>

#include "loader/prelude_files.h"
#include "loader/prelude_load.h"
#include "common/io.h"
#include "errors/render.h"
#include "formatter/format.h"
#include "formatter/format_source.h"
#include "spec_block/spec_block.h"
#include "support/text.h"

namespace zorv::Cli {

namespace cli_format_road_detail {

// Profile restrictions concern the compiler, not the layout of the text.
bool concerns_formatting(const Diagnostic& d) {
  return d.key != "imperative_full_only" && d.key != "opaque_full_only" && d.key != "foreign_full_only";
}

// The diagnostics that concern formatting are moved out of the read into their own list; use that
// list, since their places in the read hold emptied values.
struct Parsed {
  Format_source::Read read;
  std::vector<Diagnostic> diagnostics;
  bool has_error = false;
};

// The program text (spec blocks blanked) read with its comments.
Parsed parse(const Syntax_def& syntax, const std::string& path, std::string_view text) {
  std::string program = Spec_block::extract(text)->code;
  Parsed p{Format_source::read(syntax, path, program), {}, false};
  for (Diagnostic& d : p.read.diagnostics)
    if (concerns_formatting(d)) p.diagnostics.push_back(std::move(d));
  // Counted on the kept list alone: a text whose only errors are profile restrictions is still
  // formatted.
  p.has_error = std::any_of(p.diagnostics.begin(), p.diagnostics.end(),
                            [](const Diagnostic& d) { return d.severity == Severity::Error; });
  return p;
}

}  // namespace cli_format_road_detail

using namespace cli_format_road_detail;

// A text that blanking leaves alone gives an empty list, not nothing. Lines a, S, b with S blanked
// give just S; no line number is kept, so a block may stand lower once the code above it grows.
std::optional<std::vector<std::string>> spec_fingerprint(std::string_view text) {
  std::string program = Spec_block::extract(text)->code;
  std::vector<std::string_view> lines = Text::split_lines(text), blanked = Text::split_lines(program);
  // The comparison pairs lines by index, which means something only while both texts have as many
  // lines.
  if (lines.size() != blanked.size()) return std::nullopt;
  std::vector<std::string> changed;
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i] != blanked[i]) changed.emplace_back(lines[i]);
  return changed;
}

std::string format_source(const Diagnostics_report& report, const std::shared_ptr<const Syntax_def>& syntax,
                          const std::string& path, const std::string& source) {
  errors::Render::register_source(path, source);
  Spec_block::set_syntax(syntax);
  Parsed parsed = parse(*syntax, path, source);
  report(parsed.diagnostics);
  if (parsed.has_error) return source;
  // A candidate's diagnostics are dropped, not reported: a failure only tells the formatter that
  // this layout does not parse.
  Pretty::Reparse reparse = [&](std::string_view candidate) -> std::optional<Pretty::Reparsed> {
    Parsed again = parse(*syntax, path, candidate);
    if (again.has_error) return std::nullopt;
    return std::move(again.read.parsed);
  };
  const std::string program = Spec_block::extract(source)->code;
  std::string formatted = Pretty::format_program_with_comments(program, reparse, parsed.read.parsed.program,
                                                               parsed.read.parsed.trivia);
  auto before = spec_fingerprint(source), after = spec_fingerprint(formatted);
  if (!before || !after || *before != *after) return source;
  return formatted;
}

int fmt_command(const errors::Catalog& catalog, const std::string& path, bool write) {
  auto read = Io::read_file(path);
  if (!read.ok()) {
    std::fprintf(stderr, "zorv fmt: cannot read %s\n", path.c_str());
    return 1;
  }
  const std::string& source = read.value();
  std::string formatted = format_source(
      [&](const std::vector<Diagnostic>& ds) { render_diagnostics(catalog, ds); }, load_syntax(), path, source);
  if (!write) {
    std::fwrite(formatted.data(), 1, formatted.size(), stdout);
    return 0;
  }
  // A source given back by one of the guards also ends here, so the file is not rewritten.
  if (formatted == source) return 0;
  auto written = Io::replace_file(path, formatted);
  if (!written.ok()) {
    std::fprintf(stderr, "zorv fmt: cannot write %s: %s\n", path.c_str(), written.error().c_str());
    return 1;
  }
  return 0;
}

}  // namespace zorv::Cli
