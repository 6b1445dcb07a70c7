// Session lines, the declaration-only parse (memoised by content) and the small text and
// declaration helpers that degraded compilation relies on.
#include <algorithm>

#include "common/content_memo.h"
#include "lexer/layout.h"
#include "lexer/lexer.h"
#include "parser/grammar.h"
#include "pipeline/compile.h"
#include "pipeline/pipeline.h"
#include "typechecker/checking/checker.h"
#include "typechecker/engine/engine.h"

namespace zorv::Pipeline {

using namespace Surface;

namespace {

// Prepares and compiles the lines of an interactive session, and parses files for their
// declarations alone. compile_evaluated_line joins the earlier text and the new line with
// session_text, and compile_line_text compiles the result and moves constraints and probed
// versions out to the caller. parse_decls_only keeps its results in one memo shared by the whole
// process, and split_imports_each reads imports through it. The remaining helpers work on offsets
// and line numbers and keep no state.
struct Decl_memo {
  Content_memo::Table<std::shared_ptr<const std::vector<SurfaceDecl>>> table =
      Content_memo::create<std::shared_ptr<const std::vector<SurfaceDecl>>>(Content_memo::default_capacity);
  Content_memo::Ranks ranks;
  // Raised only when the memo has to compute, so repeated requests answered from the table do not
  // count.
  int64_t parses = 0;
};

Decl_memo& decl_memo() {
  static Decl_memo m;
  return m;
}

// Needs at least one character before the extension: ".idr" alone does not qualify. The comparison
// is case-sensitive.
bool is_idr_file(const std::string& file) { return file.size() > 4 && file.compare(file.size() - 4, 4, ".idr") == 0; }

}  // namespace

// Adds a separator only where the earlier text lacks its final newline: "a" and "a\n" followed by
// "x" both give "a\nx\n", and empty text gives "x\n" with no blank line in front.
std::string session_text(const std::string& accumulated, const std::string& line) {
  const bool sep = !accumulated.empty() && accumulated.back() != '\n';
  return accumulated + (sep ? "\n" : "") + line + "\n";
}

// Both pointers are optional. Without `constraints` the entry type keeps its qualification. With
// `probe`, the checker's output from the previous compile is cleared first, since it is shared
// state and would otherwise be read as this line's.
CompileResult compile_line_text(const CompileEnv& env, const std::string& file, const std::string& text,
                                Compile_settings s, std::vector<Predicate>* constraints, Version_probe* probe) {
  s.constrained_entry = constraints != nullptr;
  if (probe) {
    s.probe = probe->name;
    last().tc_output = nullptr;  // a line that never reaches the checker lists no version
  }
  CompileResult result = compile_source(env, file, text, s);
  if (probe)
    if (auto tables = std::static_pointer_cast<const TypingSideTables>(tc_output_of_last()))
      probe->versions = tables->probe_results;
  // A failed compile leaves the caller's vector untouched; a successful one replaces its contents.
  // Predicates split from the entry type come first, then the entry constraints, and the entry
  // type is left as the bare type.
  if (constraints && result.ok()) {
    auto [predicates, type] = Typechecker::split_qualified(result.value().entry_type);
    *constraints = std::move(predicates);
    for (Predicate& p : result.value().entry_constraints) constraints->push_back(std::move(p));
    result.value().entry_type = type;
  }
  return result;
}

CompileResult compile_evaluated_line(const CompileEnv& env, const std::string& file, const std::string& accumulated,
                                     const std::string& line, bool optimize, std::vector<Predicate>* constraints,
                                     Version_probe* probe) {
  Compile_settings s;
  s.optimize = optimize;
  s.lints = true;
  s.session_line = true;
  return compile_line_text(env, file, session_text(accumulated, line), s, constraints, probe);
}

// A position outside the text is clamped. In "ab\ncd", position 4 gives 3, and 3 gives itself
// because the character before it is the newline.
int64_t line_start_of(std::string_view text, int64_t position) {
  int64_t p = std::clamp<int64_t>(position, 0, int64_t(text.size()));
  while (p > 0 && text[size_t(p - 1)] != '\n') --p;
  return p;
}

// The end lies after the newline, so [start, end) takes in the whole line: in "ab\ncd", position 0
// gives 3, and position 4 gives 5, the end of the text.
int64_t line_end_of(std::string_view text, int64_t position) {
  int64_t p = std::clamp<int64_t>(position, 0, int64_t(text.size()));
  for (; p < int64_t(text.size()); ++p)
    if (text[size_t(p)] == '\n') return p + 1;
  return int64_t(text.size());
}

std::vector<SurfaceDecl> parse_decls_only(const CompileEnv& env, const std::string& file, const std::string& text) {
  auto& m = decl_memo();
  const int rank = Content_memo::rank(m.ranks, env.syntax);
  // The file name is part of the key because its extension selects the grammar, and the rank
  // because the syntax table changes how the same text parses.
  const std::string key = std::to_string(rank) + " " + file + " " + Content_memo::md5(text);
  auto decls = Content_memo::find_or_compute(m.table, key, int64_t(text.size()), [&] {
    ++m.parses;
    const bool idr = is_idr_file(file);
    LexResult lexed = Lexer::lex(*env.syntax, file, text, idr);
    // Text that does not lex cleanly counts as having no declarations, and this empty answer is
    // memoised as well.
    if (!lexed.diagnostics.empty()) return std::make_shared<const std::vector<SurfaceDecl>>();
    auto parsed = Parser::parse_program(Layout::apply(*env.syntax, *lexed.tokens),
                                        idr ? Parser::idris_options() : ParseOptions{}, true, true);
    return std::make_shared<const std::vector<SurfaceDecl>>(std::move(parsed.first.decls));
  });
  // Returns a copy of the list, so a caller may reorder or trim it without changing the memo's
  // entry.
  return *decls;
}

int64_t decl_memo_parses() { return decl_memo().parses; }

// Returns the text and byte range of each import, or nothing at all when there is none.
std::optional<std::vector<Import_slice>> split_imports_each(const CompileEnv& env, const std::string& file,
                                                            const std::string& text) {
  std::vector<Import_slice> out;
  const int64_t n = int64_t(text.size());
  for (const auto& d : parse_decls_only(env, file, text)) {
    const SurfaceDecl u = unwrap_pub(d);
    auto* imp = std::get_if<DImport>(&u->desc);
    if (!imp) continue;
    const int64_t start = std::clamp<int64_t>(d->span.start.offset, 0, n);
    // The import may reach past the declaration's own span, so the later of the two ends is taken.
    // Clamping to the text keeps substr in range.
    const int64_t end = std::clamp<int64_t>(std::max(d->span.stop.offset, imp->decl.end_span.stop.offset), 0, n);
    out.push_back({text.substr(size_t(start), size_t(std::max<int64_t>(end - start, 0))), {start, end}});
  }
  if (out.empty()) return std::nullopt;
  return out;
}

bool decl_is_equation(const SurfaceDecl& d) { return std::holds_alternative<DEquation>(unwrap_pub(d)->desc); }

std::optional<std::pair<int32_t, std::optional<int32_t>>> owner_bounds(const std::vector<int32_t>& starts,
                                                                       int32_t line) {
  auto after = std::upper_bound(starts.begin(), starts.end(), line);
  if (after == starts.begin()) return std::nullopt;
  std::optional<int32_t> next;
  if (after != starts.end()) next = *after;
  return std::pair{*(after - 1), next};
}

bool is_layout_only_diag(const Diagnostic& d) {
  return d.code == "E0020" && (d.key == "decl_off_margin" || d.key == "decl_misaligned");
}

}  // namespace zorv::Pipeline
