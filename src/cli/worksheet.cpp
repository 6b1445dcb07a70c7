/*
 * Evaluates the marked lines of a source file, then prints their results or writes them back as
 * comments at the end of those lines. The text is split into a program, where marked lines are
 * left empty, and a list of items; an item is compiled as one more line after the whole program.
 * Line breaks survive these steps, so a line number in the program is also one in the file.
 * Diagnostics about an appended item are moved back to the line it was written on. Outcomes are
 * matched to items by position, so both lists must keep the same order.
 */
#include "cli/worksheet.h"

#include <algorithm>
#include <cstdio>

#include "errors/print.h"
#include "loader/prelude_files.h"
#include "loader/prelude_load.h"
#include "cli/driver.h"
#include "cli/run_road.h"
#include "common/io.h"
#include "core/core_type.h"
#include "errors/render.h"
#include "eval/eval.h"
#include "eval/pp_value.h"
#include "lexer/layout.h"
#include "lexer/lexer.h"
#include "parser/grammar.h"
#include "pipeline/compile.h"
#include "pipeline/pipeline.h"
#include "repl/preview.h"
#include "spec_block/spec_block.h"
#include "spec_block/spec_claim_text.h"
#include "sealed/oracle_resolve.h"
#include "support/failure.h"
#include "support/overloaded.h"
#include "support/text.h"

namespace zorv::Cli {

namespace cli_worksheet_detail {

// The item of a worksheet line's text after its prefix (`rest` lies inside `line`); nothing
// for a ":" command other than a type query.
std::optional<Worksheet_item> item_of(std::string_view line, std::string_view rest, int64_t index, bool run) {
  // Cuts off the result an earlier update left: "1 + 2  -- 3" gives "1 + 2". A text that starts
  // with the dashes is kept whole.
  std::string_view expr = Text::trim(rest);
  if (size_t dash = expr.find("--"); dash != std::string_view::npos && dash > 0) expr = Text::trim(expr.substr(0, dash));
  // The byte offset of the expression in its line, 2 for "> 1 + 2". The subtraction is valid only
  // while both views lie in the same string; an empty expression takes 0 and does not rely on
  // where its view points.
  const int64_t column = expr.empty() ? 0 : expr.data() - line.data();
  if (!expr.starts_with(":")) return Worksheet_item{std::string(expr), index, run, false, column};
  std::vector<std::string> pieces = Text::owned(Text::words(expr));
  if (pieces.empty() || (pieces[0] != ":type" && pieces[0] != ":t")) return std::nullopt;
  std::string query;
  for (size_t i = 1; i < pieces.size(); ++i) query += (i > 1 ? " " : "") + pieces[i];
  // Finds the query behind the command: in ":type x" it is at 6, so a line "> :type x" gives
  // column 8. With nothing after the command the search fails and min turns that into the end of
  // the text.
  const size_t query_at = std::min(expr.size(), expr.find_first_not_of(' ', pieces[0].size()));
  return Worksheet_item{query, index, run, true, column + int64_t(query_at)};
}

// Compares the name alone; a computation with this result type shows no value.
bool is_unit(const CoreType& t) {
  const auto* named = std::get_if<Ty::Named>(&t->desc);
  return named && named->name == Sym("Unit");
}

void print_runtime_error(const errors::Catalog& catalog, const Diagnostic& d) {
  errors::Render::render_to_stderr(catalog, at_prelude_parts(d), Spec_runner::err_color());
}

// Where line `index` (from 0) of the text starts, and its text.
std::pair<int64_t, std::string_view> line_at(std::string_view text, int64_t index) {
  // A start of size + 1 means the line does not exist, while a start equal to size is a real,
  // empty last line. For "a\nb", index 2 gives 4 against a size of 3, hence the end of the text
  // and an empty view; for "a\n", index 1 gives 2, the empty line.
  size_t start = 0;
  for (int64_t i = 0; i < index && start <= text.size(); ++i) {
    const size_t nl = text.find('\n', start);
    start = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
  }
  if (start > text.size()) return {int64_t(text.size()), {}};
  const size_t stop = std::min(text.size(), text.find('\n', start));
  return {int64_t(start), text.substr(start, stop - start)};
}

// A compilation whose warnings are never shown; the errors are the caller's.
Pipeline::CompileResult compile_quietly(const CompileEnv& env, const std::string& path, const std::string& program,
                                        const std::string& line) {
  Pipeline::CompileResult r = Pipeline::compile_evaluated_line(env, path, program, line);
  Pipeline::take_warnings();
  return r;
}

// The catalogue's label after a preview, or nothing when it has none.
std::string preview_suffix(const errors::Catalog& catalog, const CompileEnv& env, std::string_view key,
                           const CoreType& type) {
  ScopeTables scopes = Core::scope_tables(*env.data_env, *env.iface_env);
  std::optional<std::string> label =
      errors::Catalog::chrome_label(catalog, key, {{"type", Repl::value_type_text(scopes, type)}});
  return label ? "  ⟨" + *label + "⟩" : "";
}

std::string preview_key(const CompileEnv& env, const CoreType& type, const std::vector<Diagnostic>& printer_errors) {
  return std::string(
      Repl::preview_label_key(Repl::preview_cause(Repl::printer_iface(*env.iface_env, "show"), type, printer_errors)));
}

// A run line's result through `show` at its type, else the typed printer and the label.
std::string ws_render_value(const errors::Catalog& catalog, const RunLimits& limits, const CompileEnv& env,
                            const std::string& program, const std::string& path, const DataEnv& data,
                            const CoreType& type, Value value) {
  // The value comes from a computation that has already run, and evaluating the expression again
  // would repeat its effects. So a function from the value's type to String is compiled after the
  // program and applied to the value at hand.
  ScopeTables scopes = Core::scope_tables(*env.data_env, *env.iface_env);
  std::string shower = program + "\nzorvWsShowIt : (" + Repl::value_type_text(scopes, type) +
                       ") -> String\nzorvWsShowIt x = show x\n";
  Pipeline::CompileResult compiled = compile_quietly(env, path, shower, "zorvWsShowIt");
  std::vector<Diagnostic> printer_errors;
  if (compiled.ok()) {
    auto f = Eval::eval(compiled.value().program, limits, nullptr, true);
    if (f.ok() && (f.value().is(VKind::Closure) || f.value().is(VKind::Builtin))) {
      Value args[] = {value};
      auto text = Eval::apply(limits, f.value(), args);
      if (text.ok() && text.value().is(VKind::String)) return std::string(text.value().as_str());
    }
  } else {
    printer_errors = compiled.error();
  }
  // Reached when the function does not compile, and also when its evaluation or application fails.
  // Only the first case leaves printer errors to choose the label from.
  return Pp_value::to_string_typed(&data, type, value) +
         preview_suffix(catalog, env, preview_key(env, type, printer_errors), type);
}

// The program text with the expression it ends with (a file run by name may end with one)
// left as empty lines: every item is one more line after the program, which would put that
// expression in the middle. Unchanged when there is none or the text does not parse.
std::string without_trailing_expression(const Syntax_def& syntax, const std::string& program) {
  LexResult lexed = Lexer::lex(syntax, "<worksheet>", program);
  std::vector<Token> tokens = Layout::apply(syntax, *lexed.tokens);
  if (tokens.empty()) return program;
  // Must be read before the tokens are moved into the parser.
  const Span end = tokens.back().span;
  auto [parsed, diags] = Parser::parse_program(std::move(tokens), ParseOptions{});
  const bool error = std::any_of(diags.begin(), diags.end(), [](const Diagnostic& d) { return d.severity == Severity::Error; });
  // Without a trailing expression the parser makes the entry up at the end of the input.
  if (error || parsed.entry->span == end) return program;
  const int64_t from = Pipeline::line_start_of(program, parsed.entry->span.start.offset);
  // The stop offset is exclusive, so the last byte of the expression decides which line is the
  // last one; max guards against an empty span, whose last byte would lie before its start.
  const int64_t to = Pipeline::line_end_of(program, std::max<int64_t>(from, parsed.entry->span.stop.offset - 1));
  std::string out = program.substr(0, size_t(from));
  // Keeps only the line breaks of the removed range: an expression over three lines leaves two,
  // and the lines after it keep their numbers.
  for (int64_t i = from; i < to; ++i)
    if (program[size_t(i)] == '\n') out += '\n';
  return out + program.substr(size_t(to));
}

}  // namespace cli_worksheet_detail

using namespace cli_worksheet_detail;

Worksheet_lines extract_worksheet_lines(const Syntax_def& syntax, std::string_view text) {
  Worksheet_lines out;
  out.lines = Text::split_line_copies(text);
  const std::string& marker = syntax.worksheet_marker;
  const std::string show = marker + " ", run = marker + marker + " ";
  for (size_t i = 0; i < out.lines.size(); ++i) {
    if (i > 0) out.program += '\n';
    std::string_view t = Text::trim(out.lines[i]);
    // An empty marker turns worksheet lines off; without this test the prefixes would be a bare
    // space.
    const bool is_run = !marker.empty() && t.starts_with(run);
    const bool is_show = !marker.empty() && !is_run && t.starts_with(show);
    if (!is_run && !is_show) {
      out.program += out.lines[i];
      continue;
    }
    std::string_view rest = t.substr(is_run ? run.size() : show.size());
    // The view passed on must come from out.lines[i] itself, because item_of measures the column
    // from that string's first byte.
    if (auto item = item_of(out.lines[i], rest, static_cast<int64_t>(i), is_run)) out.items.push_back(std::move(*item));
  }
  return out;
}

// Rebuilds the line from the item, so an old result is not echoed and ":t f" comes back as ":type
// f".
std::string ws_echo(std::string_view marker, const Worksheet_item& item) {
  std::string echo(marker);
  if (item.run) echo += marker;
  echo += ' ';
  if (item.type_query) echo += ":type ";
  return echo + item.expr;
}

// Removes the old result so that an update replaces it: "> 1 + 2  -- 3" gives "> 1 + 2".
std::string worksheet_line_base(std::string_view line) {
  if (size_t at = line.find(" --"); at != std::string_view::npos) return std::string(Text::trim(line.substr(0, at)));
  size_t end = line.find_last_not_of(" \t");
  return std::string(end == std::string_view::npos ? std::string_view() : line.substr(0, end + 1));
}

// A failed or empty item leaves its line untouched, with any earlier result; an item without a
// value loses its earlier result. Extra entries in the longer of the two lists are ignored.
std::string worksheet_updated_text(const std::vector<std::string>& lines, const std::vector<Worksheet_item>& items,
                                   const std::vector<Worksheet_outcome>& outcomes) {
  std::vector<std::string> out = lines;
  for (size_t i = 0; i < items.size() && i < outcomes.size(); ++i) {
    std::string& line = out[static_cast<size_t>(items[i].line)];
    // A line that ended in a carriage return keeps it.
    const std::string end = line.ends_with('\r') ? "\r" : "";
    const std::string body = line.substr(0, line.size() - end.size());
    std::visit(overloaded{
                   [](const Ws_outcome::None&) {},
                   [](const Ws_outcome::Failed&) {},
                   [&](const Ws_outcome::No_value&) { line = worksheet_line_base(body) + end; },
                   [&](const Ws_outcome::Text& t) {
                     // The result stays one comment line: a line break in it would turn the
                     // rest of the result into code.
                     std::string text = t.text;
                     for (char& c : text)
                       if (c == '\n' || c == '\r') c = ' ';
                     // With the text 3, "> 1 + 2" becomes "> 1 + 2  -- 3". The space before the
                     // dashes matters: worksheet_line_base looks for it at the next update.
                     line = worksheet_line_base(body) + "  -- " + text + end;
                   },
               },
               outcomes[i]);
  }
  std::string text;
  for (size_t i = 0; i < out.size(); ++i) text += (i > 0 ? "\n" : "") + out[i];
  return text;
}

// Moves positions at or after appended_at in this file to the item's own line; other spans stay as
// they are. With appended_at 100, the expression "1 + foo" at column 2 and a span from 104 to 107,
// the relative offsets 4 and 7 land at bytes 6 and 9 of the line.
Diagnostic at_item_line(std::string_view source, const std::string& path, int64_t appended_at,
                        const Worksheet_item& item, const Diagnostic& d) {
  const auto [line_start, line] = line_at(source, item.line);
  const Position line_pos{int32_t(line_start), int32_t(item.line + 1), 0};
  const Position expr_pos = Spec_claim_text::advance(line_pos, line, std::min<int64_t>(item.column, line.size()));
  const Sym file(path);
  auto in_line = [&](const Span& s) { return s.file == file && s.start.offset >= appended_at; };
  auto move = [&](const Position& p) {
    // The clamp holds a position past the expression, such as one on the line break added after
    // it, at the expression's end.
    const int64_t rel = std::clamp<int64_t>(p.offset - appended_at, 0, int64_t(item.expr.size()));
    return Spec_claim_text::advance(expr_pos, item.expr, rel);
  };
  auto map = [&](const Span& s) {
    if (!in_line(s)) return s;
    Span out = s;
    out.start = move(s.start);
    out.stop = move(s.stop);
    return out;
  };
  Diagnostic out = Spec_runner::map_diag_spans(map, [&](const Span& s) { return std::optional<Span>(map(s)); }, d);
  for (DiagnosticNote& n : out.notes)
    if (n.span) n.span = map(*n.span);
  return out;
}

Worksheet_outcome eval_worksheet_item(const errors::Catalog& catalog, const RunLimits& limits,
                                      const std::shared_ptr<const CompileEnv>& sealed, const std::string& program,
                                      const std::string& path, std::string_view source, const Worksheet_item& item) {
  if (item.expr.empty()) return Ws_outcome::None{};
  const CompileEnv& env = *sealed;
  // What is printed points at the item's own line of the file, shown as written.
  const int64_t appended_at = int64_t(Pipeline::session_text(program, item.expr).size() - item.expr.size() - 1);
  auto at_line = [&](const Diagnostic& d) { return at_item_line(source, path, appended_at, item, d); };
  auto show_file = [&] { errors::Render::register_source(path, std::string(source)); };
  auto runtime_error = [&](const Diagnostic& d) {
    show_file();
    print_runtime_error(catalog, at_line(d));
    return Ws_outcome::Failed{};
  };
  // Through `show` when the value has one; a show line never runs a computation. A show
  // line tries this first: when it prints, the line as written compiles too, and one
  // compilation of the file is saved.
  std::optional<Pipeline::CompileResult> shown;
  // The compilation stays in shown even when this gives nothing: its presence tells that show was
  // tried, and its errors choose the label of the preview below.
  auto show_text = [&]() -> std::optional<std::string> {
    shown = compile_quietly(env, path, program + "\nzorvWsIt = " + item.expr + "\n", "show zorvWsIt");
    if (!shown->ok()) return std::nullopt;
    auto text = Eval::eval(shown->value().program, limits, nullptr, true);
    if (!text.ok() || !text.value().is(VKind::String)) return std::nullopt;
    return std::string(text.value().as_str());
  };
  if (!item.run && !item.type_query)
    if (auto text = show_text()) return Ws_outcome::Text{std::move(*text)};
  // Compiles the line as written, so the errors reported are its own and not those of the show
  // attempt, which may fail only because the type has no printer.
  Pipeline::CompileResult compiled = compile_quietly(env, path, program, item.expr);
  if (!compiled.ok()) {
    std::vector<Diagnostic> errors;
    for (const Diagnostic& d : compiled.error()) errors.push_back(at_line(d));
    show_file();
    render_diagnostics(catalog, errors);
    return Ws_outcome::Failed{};
  }
  const Pipeline::Compiled& first = compiled.value();
  if (item.type_query) return Ws_outcome::Text{Core::pp_ty(first.entry_type)};
  const bool computation = is_computation(first.entry_type);
  // A run line whose expression is no computation goes on below and is shown like any other value.
  if (item.run && computation) {
    auto value = Eval::eval(first.program, limits, nullptr, true);
    if (!value.ok()) return runtime_error(value.error());
    auto result = Eval::run_computation(value.value());
    if (!result.ok()) return runtime_error(result.error());
    const CoreType& type = std::get<Ty::Comp>(first.entry_type->desc).result;
    if (is_unit(type)) return Ws_outcome::No_value{};
    return Ws_outcome::Text{
        ws_render_value(catalog, limits, env, program, path, first.data_env, type, result.value())};
  }
  // Only run lines holding a plain value get here untried. From this point shown is set, which the
  // choice of the label relies on.
  if (!shown)
    if (auto text = show_text()) return Ws_outcome::Text{std::move(*text)};
  auto value = Eval::eval(first.program, limits, nullptr, true);
  if (!value.ok()) return runtime_error(value.error());
  // A computation on a show line is evaluated but not run, and gets its own label. When show
  // compiled but failed while evaluating, there are no errors to pass.
  const std::string key = computation ? std::string("ws_preview_computation")
                                      : preview_key(env, first.entry_type,
                                                    shown->ok() ? std::vector<Diagnostic>{} : shown->error());
  return Ws_outcome::Text{Pp_value::to_string_typed(&first.data_env, first.entry_type, value.value()) +
                          preview_suffix(catalog, env, key, first.entry_type)};
}

int worksheet_file(const errors::Catalog& catalog, const RunLimits& limits, bool update, const std::string& path) {
  const std::string source = read_source_or_exit(path);
  // The file is replaced only as it was read: an edit saved while the items run is kept.
  const Io::Snapshot as_read = Io::snapshot(path, source);
  std::shared_ptr<const Syntax_def> syntax = load_syntax();
  Spec_block::set_syntax(syntax);
  // The items' line numbers index the lines of the source set below, so extraction has to keep the
  // number and order of lines.
  Worksheet_lines sheet = extract_worksheet_lines(*syntax, Spec_block::extract(source)->code);
  // Every other line is rewritten as read, spec blocks included.
  sheet.lines = Text::split_line_copies(source);
  // Nothing to update counts as success, while a plain run over a file without items is an error.
  if (sheet.items.empty()) {
    if (update) return 0;
    std::fprintf(stderr, "no worksheet lines (> ...) found in %s\n", path.c_str());
    return 1;
  }
  // Comes after the extraction, when marked lines are already empty and cannot be taken for code.
  sheet.program = without_trailing_expression(*syntax, sheet.program);
  // Modules of the support bundles beside the file resolve as for `run`.
  const Oracle_resolve::Env env = Oracle_resolve::with_sealed_reference(
      std::make_shared<const CompileEnv>(load_env(catalog, command_env_settings())), path, source);
  std::vector<Worksheet_outcome> outcomes;
  bool failed = false;
  for (const Worksheet_item& item : sheet.items) {
    if (!update && !item.expr.empty()) {
      std::printf("%s\n", ws_echo(syntax->worksheet_marker, item).c_str());
      // Flushed so that the echo appears before the diagnostics the evaluation sends to stderr.
      std::fflush(stdout);
    }
    Worksheet_outcome outcome = eval_worksheet_item(catalog, limits, env, sheet.program, path, source, item);
    // One failure fixes the exit status but does not stop the items after it.
    failed = failed || std::holds_alternative<Ws_outcome::Failed>(outcome);
    if (!update) {
      if (const auto* t = std::get_if<Ws_outcome::Text>(&outcome)) Io::put_line(stdout, t->text);
      else if (std::holds_alternative<Ws_outcome::Failed>(outcome)) std::printf("<error>\n");
      std::fflush(stdout);
    }
    // Empty items add an outcome too, which keeps the two lists in step for
    // worksheet_updated_text.
    outcomes.push_back(std::move(outcome));
  }
  if (update) {
    std::string text = worksheet_updated_text(sheet.lines, sheet.items, outcomes);
    // An unchanged text is not written, so a second update with the same results leaves the file
    // alone.
    if (text != source) {
      auto written = Io::replace_file(path, text, &as_read);
      if (!written.ok() && written.error() == Io::changed_since_read) {
        std::fprintf(stderr, "error: %s changed while the worksheet ran; nothing written (run the update again)\n",
                     path.c_str());
        return 1;
      }
      if (!written.ok()) {
        std::fprintf(stderr, "error: cannot write %s: %s\n", path.c_str(), written.error().c_str());
        return 1;
      }
    }
    int64_t counted = 0;
    for (const Worksheet_item& item : sheet.items) counted += item.expr.empty() ? 0 : 1;
    std::printf("Updated %s (%lld worksheet lines)\n", path.c_str(), static_cast<long long>(counted));
  }
  // In an update this can be 1 although the file was written: the items that succeeded have their
  // new results.
  return failed ? 1 : 0;
}

}  // namespace zorv::Cli
