#include "cli/lsp_road.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <nlohmann/json.hpp>
#include <string>

#include "analysis/analysis.h"
#include "cli/driver.h"
#include "cli/explain.h"
#include "loader/flat_unit.h"
#include "cli/format_road.h"
#include "cli/run_road.h"
#include "loader/prelude_files.h"
#include "loader/prelude_load.h"
#include "cli/targets.h"
#include "common/io.h"
#include "common/qname.h"
#include "common/version.h"
#include "errors/manual.h"
#include "lsp/lsp_position.h"
#include "lsp/server.h"
#include "pipeline/compile.h"
#include "pipeline/decl_reuse.h"
#include "pipeline/pipeline.h"
#include "spec_block/spec_block.h"
#include "spec_tests/spec_check.h"
#include "support/failure.h"
#include "support/strf.h"
#include "support/text.h"
#include "typechecker/checking/checker.h"

namespace zorv::Cli {

namespace {

// The Prelude's copy that definitions point at: a file in a fresh directory only this user
// can enter, so no planted link can redirect the write.
std::string write_prelude_copy(const std::string& text) {
  std::string base = "/tmp";
  for (const char* var : {"XDG_RUNTIME_DIR", "TMPDIR"})
    if (const char* v = std::getenv(var); v && *v == '/') {
      base = v;
      break;
    }
  std::string dir = base + "/zorv-lsp-XXXXXX";
  if (!::mkdtemp(dir.data())) return "";
  const std::string path = dir + "/Prelude.zorv";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return "";
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += size_t(n);
  }
  ::close(fd);
  return path;
}

void remove_prelude_copy(const std::string& path) {
  if (path.empty()) return;
  ::unlink(path.c_str());
  ::rmdir(path.substr(0, path.rfind('/')).c_str());
}

// A compiler offset into `compiled` (the document with its spec-block lines emptied) as an
// offset into the document: lines agree, and so do byte columns on every code line.
int64_t document_offset(const PositionTable& compiled, const PositionTable& doc, int64_t b) {
  const int64_t line = Lsp_position::line_of_byte(compiled, Lsp_position::clamp(compiled, b));
  const int64_t col = Lsp_position::clamp(compiled, b) - Lsp_position::line_start(compiled, line);
  return std::min(Lsp_position::line_start(doc, line) + col, Lsp_position::line_content_end(doc, line));
}

using Plain_json = nlohmann::json;

std::optional<std::string> str_field(const Plain_json& j, const char* key) {
  const auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<int64_t> int_field(const Plain_json& j, const char* key) {
  const auto it = j.find(key);
  if (it == j.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<int64_t>();
}

// A symbol description of the source analysis; anything but a JSON object is a failure.
Plain_json description(const std::string& text) {
  Plain_json j = Plain_json::parse(text, nullptr, false);
  if (!j.is_object()) throw std::runtime_error("symbol description is not an object");
  return j;
}

bool ident_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '\'';
}

bool is_upper(std::string_view name) { return !name.empty() && name[0] >= 'A' && name[0] <= 'Z'; }

std::string tail(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(dot + 1);
}

// The parameters of a signature label: the type after the first top-level ":", cut at
// top-level arrows, the last piece (the result) dropped; byte ranges trimmed of blanks.
std::vector<std::pair<int64_t, int64_t>> signature_params(const std::string& label) {
  auto depth_step = [](char c, int& depth) {
    if (c == '(' || c == '[' || c == '{') ++depth;
    else if ((c == ')' || c == ']' || c == '}') && depth > 0) --depth;
  };
  size_t type_start = 0;
  int depth = 0;
  for (size_t i = 0; i < label.size(); ++i) {
    if (label[i] == ':' && depth == 0) {
      type_start = i + 1;
      break;
    }
    depth_step(label[i], depth);
  }
  std::vector<std::pair<int64_t, int64_t>> pieces;
  depth = 0;
  size_t from = type_start;
  for (size_t i = type_start; i < label.size(); ++i) {
    if (label[i] == '-' && depth == 0 && i + 1 < label.size() && label[i + 1] == '>') {
      pieces.emplace_back(int64_t(from), int64_t(i));
      from = i + 2;
      ++i;
      continue;
    }
    depth_step(label[i], depth);
  }
  std::vector<std::pair<int64_t, int64_t>> out;
  for (auto [a, b] : pieces) {
    while (a < b && (label[size_t(a)] == ' ' || label[size_t(a)] == '\t')) ++a;
    while (b > a && (label[size_t(b - 1)] == ' ' || label[size_t(b - 1)] == '\t')) --b;
    if (a < b) out.emplace_back(a, b);
  }
  return out;
}

// The language work behind the server: one compilation environment, the Prelude's symbol
// index and copy, and the texts of the open documents (an imported module being edited is
// compiled as the editor holds it).
struct Lsp_road {
  const CompileEnv& env;
  const errors::Catalog& catalog;
  Analysis::SymbolIndex prelude_index;
  std::string prelude_copy;
  std::map<std::string, std::string> open_texts;  // by normal absolute path
  uint64_t texts_version = 0;                      // advanced whenever an open text changes

  static std::string normal(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path abs = std::filesystem::absolute(path, ec);
    return (ec ? std::filesystem::path(path) : abs).lexically_normal().string();
  }

  // The environment with the open documents standing in for their files.
  // The files the compilation asks for are added to `asked` when given.
  CompileEnv editing_env(const std::map<std::string, std::string>& stubs = {},
                         const std::shared_ptr<std::set<std::string>>& asked = nullptr) const {
    CompileEnv e = env;
    if (open_texts.empty() && stubs.empty()) return e;
    const Source_resolver outer = env.source_resolver ? *env.source_resolver : Source_resolver();
    e.source_resolver = std::make_shared<const Source_resolver>(
        [this, stubs, outer, asked](const std::string& file) -> std::optional<std::string> {
          if (asked) asked->insert(file);
          const std::string key = normal(file);
          if (auto it = stubs.find(key); it != stubs.end()) return it->second;
          if (auto it = open_texts.find(key); it != open_texts.end()) return it->second;
          return outer ? outer(file) : std::nullopt;
        });
    return e;
  }

  std::optional<std::string> read_text(const std::string& file) const {
    if (auto it = open_texts.find(normal(file)); it != open_texts.end()) return it->second;
    if (auto t = Io::read_file(file); t.ok()) return t.value();
    return std::nullopt;
  }

  // The directory a document's imports are searched from: its folder, or the folder its
  // `module` header names as the root.
  std::string import_root(const std::string& path, const std::string& code) const {
    const std::string abs = normal(path);
    if (auto parsed = Analysis::parse_for_rename(*env.syntax, code)) return Pipeline::source_root(abs, parsed->program);
    return std::filesystem::path(abs).parent_path().string();
  }

  // The file a module name resolves to from `root`, as the compiler searches it.
  std::optional<std::string> module_file(const std::string& root, const std::string& module) const {
    std::vector<std::string> segs;
    for (size_t a = 0;;) {
      const size_t b = module.find('.', a);
      segs.push_back(module.substr(a, b == std::string::npos ? std::string::npos : b - a));
      if (b == std::string::npos) break;
      a = b + 1;
    }
    for (const std::string& f : Pipeline::module_search_candidates(root, env.dependency_roots, stdlib_root_of_prelude(), segs))
      if (open_texts.count(normal(f)) || std::filesystem::exists(f)) return normal(f);
    return std::nullopt;
  }

  std::optional<Analysis::LibraryIndex> module_index(const std::string& root, const std::string& module) const {
    const auto file = module_file(root, module);
    if (!file) return std::nullopt;
    const auto text = read_text(*file);
    if (!text) return std::nullopt;
    return Analysis::LibraryIndex{module, *file, Analysis::symbol_index(env.syntax, *text)};
  }

  // What lies outside the document: the other files of its flat unit, and the modules its
  // imports name, each with its absolute path.
  Analysis::Outside outside_of(const std::string& path, const std::string& code) const {
    Analysis::Outside o;
    if (auto flat = file_flat_unit(path)) {
      const std::string self = normal(path);
      for (const std::string& f : flat->files)
        if (normal(f) != self)
          if (auto t = read_text(f)) o.project.push_back(Analysis::ProjectFile{normal(f), *t});
    }
    const std::string root = import_root(path, code);
    for (const Analysis::Import& imp : Analysis::imports_of(code))
      if (auto idx = module_index(root, imp.module)) o.libs.push_back(std::move(*idx));
    return o;
  }

  // The files of the modules a document imports, for re-publishing it when one changes.
  std::vector<std::string> imported_files(const std::string& path, const std::string& text) const {
    const std::string code = Spec_block::extract(text)->code;
    const std::string root = import_root(path, code);
    std::vector<std::string> out;
    for (const Analysis::Import& imp : Analysis::imports_of(code))
      if (auto f = module_file(root, imp.module)) out.push_back(*f);
    return out;
  }

  // The document with its spec-block lines emptied, and a document offset carried into it
  // through (line, byte column): none on an emptied line.
  struct Code {
    std::string text;
    PositionTable doc, code;
    bool plain = false;  // the document holds no spec block: the code text is the document
  };
  static Code code_of(const std::string& text) {
    Code c{Spec_block::extract(text)->code, Lsp_position::make(text), {}, false};
    c.code = Lsp_position::make(c.text);
    c.plain = c.text == text;
    return c;
  }
  static std::optional<int64_t> code_byte(const Code& c, int64_t doc_u16) {
    const int64_t b = Lsp_position::byte_of_utf16(c.doc, doc_u16);
    const int64_t line = Lsp_position::line_of_byte(c.doc, b);
    const int64_t col = b - Lsp_position::line_start(c.doc, line);
    if (line >= Lsp_position::nlines(c.code)) return std::nullopt;
    const int64_t start = Lsp_position::line_start(c.code, line);
    if (start + col > Lsp_position::line_content_end(c.code, line)) return std::nullopt;
    return start + col;
  }

  // Where the code text stands in what was compiled: the file name its spans carry and the
  // offset of its first byte (not 0 inside a flat unit's joined text).
  struct Compiled_at {
    std::string file;
    int64_t shift = 0;
    std::shared_ptr<const DataEnv> data;  // when the compilation succeeded
  };

  // The checker's tables that typed a stretch of the code text, and how far that stretch has
  // moved since: a byte offset here is `shift` bytes after its place in those tables.
  struct Route {
    std::shared_ptr<const void> tables;
    int64_t shift = 0;
  };

  // The last compilation of a document's code text, kept while no open text changes, so that
  // hover and definition on an unchanged document answer without compiling it again. The
  // equations of definitions that compilation did not check again are answered from the
  // tables of the compilation that last did (`routed`: code byte ranges, stop exclusive).
  struct Last_compile {
    std::string path, code;
    uint64_t texts_version = 0;
    Compiled_at at;
    std::shared_ptr<const void> tables;  // the checker's side tables of that compilation
    std::vector<std::tuple<int64_t, int64_t, Route>> routed;
  };
  std::optional<Last_compile> last;

  // The checker's tables of the compilation of `file` just made, `before` being the pipeline's
  // cell as it stood when it began: none when it stopped before typing, the cell then still
  // holding an earlier compilation's (an earlier version of this document, another file, a
  // module it imports).
  static std::shared_ptr<const void> own_tables(const std::shared_ptr<const void>& before, const std::string& file) {
    std::shared_ptr<const void> now = Pipeline::tc_output_of_last();
    if (!now || now == before || Pipeline::last_typed_file() != file) return nullptr;
    return now;
  }
  void remember(const std::string& path, const std::string& code, Compiled_at at,
                const std::shared_ptr<const void>& before) {
    last = Last_compile{path, code, texts_version, at, own_tables(before, at.file), {}};
  }

  // What the editor is told is what `check` reports: the compilation stops where checking
  // does, keeping what hover and definition read.
  static Pipeline::Compile_settings editing_settings() {
    Pipeline::Compile_settings s;
    s.optimize = diagnostics_need_optimiser();
    s.diagnostics_only = !s.optimize;
    s.keep_for_queries = true;
    return s;
  }
  const Last_compile* remembered(const std::string& path, const std::string& code) const {
    if (last && last->texts_version == texts_version && last->path == path && last->code == code) return &*last;
    return nullptr;
  }

  // --- Edits checked again only where they touch ---
  //
  // After a document compiles without errors, its record keeps what the next edit needs: the
  // declarations (the reuse table: interface digest, each signed definition's equations), the
  // texts of the modules the compilation asked for, and the document's own warnings with the
  // stage that gave each. When the next text keeps the interface digest (the same signatures,
  // data types, unsigned definitions and imports) and the same modules, the equations of every
  // signed definition whose text is unchanged are blanked: those definitions reach the checker
  // as their signatures alone, so only the edited definitions (and what has no signature) are
  // checked again. Their warnings are then put back, moved with their text, in the order a
  // whole compilation gives: stage by stage, one pass's warnings after another's as either
  // compilation showed them, by declaration within a pass. Whatever cannot be placed so, an
  // edit that does not compile, or a warning the blanking itself could cause (a clause name
  // that now looks mistyped) makes the document compile whole.

  // "[reuse]" lines on standard error under ZORV_PHASES=1: what each edit checked again.
  static void reuse_trace(const std::string& line) {
    static const bool on = [] {
      const char* v = std::getenv("ZORV_PHASES");
      return v && std::string(v) == "1";
    }();
    if (!on) return;
    std::fputs((line + "\n").c_str(), stderr);
    std::fflush(stderr);
  }
  static std::string base_of(const std::string& path) { return std::filesystem::path(path).filename().string(); }

  // A warning's stage (its index in the compilation's stage list) and code.
  struct Warning_class {
    size_t stage = 0;
    std::string code;
  };
  struct Doc_record {
    std::string code;
    Decl_reuse::ReuseTable table;
    std::vector<std::pair<std::string, std::optional<std::string>>> reads;  // each module asked for, as read
    std::vector<std::string> stages;
    std::vector<Diagnostic> warnings;  // this document's, in the compilation's order
    std::vector<Warning_class> classes;
    bool ordered = false;  // the warnings of each class came together, in declaration order
    std::vector<int64_t> starts;  // of the top-level declarations
    std::shared_ptr<const void> tables;
    // The definitions this compilation did not check, by key: where their signature and
    // their equations were typed.
    std::map<std::string, std::pair<Route, Route>> routes;
    // The definitions without signature: their type is settled by their uses too, so a body
    // that uses one is never kept.
    std::set<std::string> unsigned_names;
  };
  std::map<std::string, Doc_record> records;  // by path; only documents that compiled without errors

  // What checking a document gave: every warning buffered (of any file), the errors when it
  // failed, and its data types when it succeeded.
  struct Checked {
    bool ok = false;
    std::vector<Diagnostic> warnings, errors;
    std::shared_ptr<const DataEnv> data;
  };

  Decl_reuse::ReuseTable table_of(const std::string& path, const std::string& code) const {
    return Decl_reuse::table_of(
        [this](const std::string& file, const std::string& text) { return Pipeline::parse_decls_only(env, file, text); },
        path, code);
  }
  std::vector<int64_t> decl_starts(const std::string& path, const std::string& code) const {
    std::vector<int64_t> out;
    for (const SurfaceDecl& d : Pipeline::parse_decls_only(env, path, code)) out.push_back(d->span.start.offset);
    return out;
  }
  static int64_t decl_index(const std::vector<int64_t>& starts, int64_t offset) {
    return std::upper_bound(starts.begin(), starts.end(), offset) - starts.begin();
  }

  // This document's warnings among those buffered, each with its class.
  static void own_classified(const std::string& path, const std::vector<Diagnostic>& all,
                             const std::vector<Pipeline::Stage_mark>& marks, std::vector<Diagnostic>& warnings,
                             std::vector<Warning_class>& classes) {
    size_t stage = 0;
    for (size_t i = 0; i < all.size(); ++i) {
      while (stage < marks.size() && marks[stage].warnings <= i) ++stage;
      if (all[i].primary.span.file.str() != path) continue;
      warnings.push_back(all[i]);
      classes.push_back(Warning_class{stage, all[i].code});
    }
  }
  static std::vector<std::string> stage_names(const std::vector<Pipeline::Stage_mark>& marks) {
    std::vector<std::string> out;
    for (const auto& m : marks) out.push_back(m.stage);
    return out;
  }
  // Whether each class's warnings come together, classes in stage order, and each class's
  // warnings in declaration order.
  static bool grouped(const std::vector<Diagnostic>& ws, const std::vector<Warning_class>& cls,
                      const std::vector<int64_t>& starts) {
    std::set<std::pair<size_t, std::string>> closed;
    for (size_t i = 1; i < cls.size(); ++i) {
      const Warning_class &a = cls[i - 1], &b = cls[i];
      if (a.stage == b.stage && a.code == b.code) {
        if (decl_index(starts, ws[i].primary.span.start.offset) < decl_index(starts, ws[i - 1].primary.span.start.offset))
          return false;
        continue;
      }
      if (b.stage < a.stage) return false;
      closed.insert({a.stage, a.code});
      if (closed.count({b.stage, b.code})) return false;
    }
    return true;
  }

  void record(const std::string& path, const std::string& code, const std::set<std::string>& asked,
              const std::vector<Diagnostic>& all, const std::vector<Pipeline::Stage_mark>& marks) {
    Doc_record rec;
    rec.code = code;
    rec.table = table_of(path, code);
    for (const std::string& f : asked) rec.reads.emplace_back(f, read_text(f));
    rec.stages = stage_names(marks);
    own_classified(path, all, marks, rec.warnings, rec.classes);
    rec.starts = decl_starts(path, code);
    rec.ordered = grouped(rec.warnings, rec.classes, rec.starts);
    rec.tables = last ? last->tables : nullptr;
    rec.unsigned_names = Decl_reuse::unsigned_names(Pipeline::parse_decls_only(env, path, code));
    records[path] = std::move(rec);
  }

  // The whole document compiled.
  Checked check_whole(const std::string& path, const std::string& code, const Pipeline::Compile_settings& settings) {
    records.erase(path);
    const auto asked = std::make_shared<std::set<std::string>>();
    const CompileEnv e = editing_env({}, asked);
    const std::shared_ptr<const void> before = Pipeline::tc_output_of_last();
    Pipeline::take_warnings();
    auto r = Pipeline::compile_program(e, path, code, settings);
    Checked out;
    out.warnings = Pipeline::take_warnings();
    out.ok = r.ok();
    if (out.ok) out.data = std::make_shared<const DataEnv>(std::move(r.value().data_env));
    else out.errors = r.error();
    remember(path, code, Compiled_at{path, 0, out.data}, before);
    if (out.ok && e.source_resolver) record(path, code, *asked, out.warnings, Pipeline::stage_marks_of_last());
    return out;
  }

  // The reuse table of `code` without parsing it, when it differs from the recorded text in
  // one stretch inside the equations of one signed definition that cannot change where any
  // declaration begins or ends: the name that begins the definition's first line stays,
  // every line the stretch reaches begins with a blank, and it holds no delimiter of a text
  // that could run past it (block comments, long strings). Declarations after it move.
  static std::optional<Decl_reuse::ReuseTable> edited_table(const Doc_record& rec, const std::string& code,
                                                            std::vector<int64_t>& starts) {
    const std::string& was = rec.code;
    const int64_t lo = int64_t(was.size()), ln = int64_t(code.size());
    int64_t p = 0;
    while (p < lo && p < ln && was[size_t(p)] == code[size_t(p)]) ++p;
    int64_t q = 0;  // common suffix, not overlapping the prefix
    while (q < lo - p && q < ln - p && was[size_t(lo - 1 - q)] == code[size_t(ln - 1 - q)]) ++q;
    if (p == lo && p == ln) {
      starts = rec.starts;
      return rec.table;
    }
    const int64_t was_end = lo - q, now_end = ln - q, delta = ln - lo;
    const std::string_view old_part = std::string_view(was).substr(size_t(p), size_t(was_end - p));
    const std::string_view new_part = std::string_view(code).substr(size_t(p), size_t(now_end - p));
    const Decl_reuse::ReusableDecl* hit = nullptr;
    std::string hit_key;
    for (const auto& [key, d] : rec.table.reusable)
      if (d.definition && d.start.offset < p && was_end <= d.stop.offset) {
        hit = &d;
        hit_key = key;
      }
    if (!hit) return std::nullopt;
    // The name that begins the definition ends before the stretch.
    int64_t name_end = hit->start.offset;
    while (name_end < lo && ident_byte(was[size_t(name_end)])) ++name_end;
    if (name_end >= p) return std::nullopt;
    // A stretch that ends the definition ends it with a token, never a blank or a comment.
    if (was_end == hit->stop.offset) {
      if (new_part.empty() || std::isspace(static_cast<unsigned char>(new_part.back()))) return std::nullopt;
      const size_t line = code.rfind('\n', size_t(now_end - 1));
      const size_t from = line == std::string::npos ? 0 : line + 1;
      if (std::string_view(code).substr(from, size_t(now_end) - from).find("--") != std::string_view::npos)
        return std::nullopt;
    }
    // No delimiter within the stretch or made with a byte beside it.
    auto delimited = [](const std::string& text, int64_t from, int64_t to) {
      const int64_t a = std::max<int64_t>(from - 2, 0), b = std::min<int64_t>(to + 2, int64_t(text.size()));
      const std::string_view around = std::string_view(text).substr(size_t(a), size_t(b - a));
      for (const char* delimiter : {"{-", "-}", "\"\"\""})
        if (around.find(delimiter) != std::string_view::npos) return true;
      return false;
    };
    if (delimited(was, p, was_end) || delimited(code, p, now_end)) return std::nullopt;
    // Every line the stretch reaches, but the definition's first, begins with a blank.
    auto lines_blank = [&](const std::string& text, int64_t from, int64_t to) {
      int64_t line = from;
      while (line > 0 && text[size_t(line - 1)] != '\n') --line;
      for (;;) {
        if (line != hit->start.offset && line < int64_t(text.size())) {
          const char c = text[size_t(line)];
          if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
        }
        const size_t next = text.find('\n', size_t(line));
        if (next == std::string::npos || int64_t(next) >= to) return true;
        line = int64_t(next) + 1;
      }
    };
    if (!lines_blank(was, p, was_end) || !lines_blank(code, p, now_end)) return std::nullopt;
    const int32_t lines = int32_t(std::count(new_part.begin(), new_part.end(), '\n') -
                                  std::count(old_part.begin(), old_part.end(), '\n'));
    auto move = [&](Position pos) {
      if (pos.offset >= was_end) {
        pos.offset += int32_t(delta);
        pos.line += lines;
      }
      return pos;
    };
    Decl_reuse::ReuseTable out;
    out.digest = rec.table.digest;
    for (const auto& [key, d] : rec.table.reusable) {
      Decl_reuse::ReusableDecl m = d;
      m.anchor.start = move(d.anchor.start);
      m.anchor.stop = move(d.anchor.stop);
      m.start = move(d.start);
      if (key == hit_key) {
        const Position old_stop = d.stop;
        m.stop = d.stop;
        m.stop.offset += int32_t(delta);
        m.stop.line += lines;
        // The column of the end: counted again when the stretch ends on its line.
        const size_t line_start = code.rfind('\n', size_t(std::max<int64_t>(m.stop.offset, 1) - 1));
        const int64_t old_line_start = int64_t(was.rfind('\n', size_t(std::max<int32_t>(old_stop.offset, 1) - 1)) + 1);
        const int64_t base = old_stop.col - (old_stop.offset - old_line_start);
        m.stop.col = int32_t(base + m.stop.offset - int64_t(line_start == std::string::npos ? 0 : line_start + 1));
        m.text = code.substr(size_t(m.start.offset), size_t(m.stop.offset - m.start.offset));
      } else {
        m.stop = move(d.stop);
      }
      out.reusable.set(key, std::move(m));
    }
    for (const auto& [offset, key] : rec.table.impl_offsets)
      out.impl_offsets.set(offset >= was_end ? offset + delta : offset, key);
    starts = rec.starts;
    for (int64_t& st : starts)
      if (st >= was_end) st += delta;
    return out;
  }

  // The document checked again only where it changed since its record; nothing when the
  // record cannot show that the result is the whole compilation's.
  std::optional<Checked> check_edit(const std::string& path, const std::string& code,
                                    const Pipeline::Compile_settings& settings) {
    auto refuse = [&](const std::string& why) -> std::optional<Checked> {
      reuse_trace("[reuse] " + base_of(path) + " : compile entier (" + why + ")");
      return std::nullopt;
    };
    const auto found = records.find(path);
    if (found == records.end()) return std::nullopt;
    if (!found->second.ordered) return refuse("avertissements dans un ordre inconnu");
    const Doc_record& rec = found->second;
    for (const auto& [file, text] : rec.reads)
      if (read_text(file) != text) return refuse("module changé : " + file);
    std::vector<int64_t> starts;
    Decl_reuse::ReuseTable table;
    if (auto moved = edited_table(rec, code, starts)) {
      table = std::move(*moved);
    } else {
      table = table_of(path, code);
      starts = decl_starts(path, code);
    }
    // An edit of the interface (a signature, a data type, an unsigned definition): the names
    // whose meaning it may change. Every definition that mentions one is checked again.
    // The same interface keeps the same definitions without signature.
    std::set<std::string> touched, unsigned_names = rec.unsigned_names;
    if (table.digest != rec.table.digest) {
      const std::vector<SurfaceDecl> decls = Pipeline::parse_decls_only(env, path, code);
      auto names = Decl_reuse::touched_names(rec.code, Pipeline::parse_decls_only(env, path, rec.code), code, decls);
      if (!names) return refuse("interface changée");
      touched = std::move(*names);
      unsigned_names = Decl_reuse::unsigned_names(decls);
    }
    // Nor is a body kept that uses a definition without signature: it may settle its type.
    std::set<std::string> unkept = touched;
    unkept.insert(unsigned_names.begin(), unsigned_names.end());
    struct Moved {
      std::string key;
      const Decl_reuse::ReusableDecl* was;
      const Decl_reuse::ReusableDecl* now;
      int64_t shift;
    };
    std::vector<Moved> kept;
    std::vector<std::pair<int64_t, int64_t>> ranges;
    for (const auto& [key, now] : table.reusable) {
      const Decl_reuse::ReusableDecl* was = rec.table.reusable.find(key);
      if (!now.definition || !was || was->text != now.text || was->start.col != now.start.col) continue;
      const int64_t sig_from = std::clamp<int64_t>(now.anchor.start.offset, 0, int64_t(code.size()));
      const int64_t sig_to = std::clamp<int64_t>(now.anchor.stop.offset, sig_from, int64_t(code.size()));
      if (Decl_reuse::mentions_any(std::string_view(code).substr(size_t(sig_from), size_t(sig_to - sig_from)), unkept) ||
          Decl_reuse::mentions_any(now.text, unkept))
        continue;
      kept.push_back(Moved{key, was, &now, now.start.offset - was->start.offset});
      ranges.emplace_back(now.start.offset, now.stop.offset);
    }
    if (kept.empty()) return refuse("aucune définition gardée");
    const std::string blanked = Decl_reuse::blank_ranges(code, ranges);

    const auto asked = std::make_shared<std::set<std::string>>();
    const CompileEnv e = editing_env({}, asked);
    if (!e.source_resolver) return refuse("modules non suivis");
    const std::shared_ptr<const void> before = Pipeline::tc_output_of_last();
    Pipeline::take_warnings();
    auto r = Pipeline::compile_program(e, path, blanked, settings);
    const std::vector<Diagnostic> all = Pipeline::take_warnings();
    if (!r.ok()) return refuse("erreurs");
    const std::vector<Pipeline::Stage_mark> marks = Pipeline::stage_marks_of_last();
    if (stage_names(marks) != rec.stages) return refuse("étapes différentes");
    std::vector<Diagnostic> fresh;
    std::vector<Warning_class> fresh_cls;
    own_classified(path, all, marks, fresh, fresh_cls);
    if (!grouped(fresh, fresh_cls, starts)) return refuse("avertissements dans un ordre inconnu");
    auto in_kept = [&](int64_t o) {
      for (const Moved& m : kept)
        if (m.now->start.offset <= o && o < m.now->stop.offset) return true;
      return false;
    };
    for (const Diagnostic& d : fresh)
      if (d.code == "W0011" || in_kept(d.primary.span.start.offset)) return refuse("avertissement dû au blanchiment");

    // The recorded warnings of the definitions kept, moved with them.
    std::vector<Diagnostic> moved;
    std::vector<Warning_class> moved_cls;
    for (size_t i = 0; i < rec.warnings.size(); ++i) {
      const Diagnostic& d = rec.warnings[i];
      const Moved* m = nullptr;
      for (const Moved& k : kept)
        if (k.was->start.offset <= d.primary.span.start.offset && d.primary.span.start.offset < k.was->stop.offset) m = &k;
      if (!m) continue;
      const int64_t lines = m->now->start.line - m->was->start.line;
      bool placed = true;
      auto move = [&](Span s) {
        if (s.file.str() != path || s.start.line == 0) return s;
        if (s.start.offset < m->was->start.offset || s.stop.offset > m->was->stop.offset) placed = false;
        s.start.offset += m->shift;
        s.stop.offset += m->shift;
        s.start.line += lines;
        s.stop.line += lines;
        return s;
      };
      Diagnostic c = d;
      c.primary.span = move(c.primary.span);
      for (DiagnosticLabel& l : c.secondary) l.span = move(l.span);
      if (!placed) return refuse("avertissement hors de sa déclaration");
      moved.push_back(std::move(c));
      moved_cls.push_back(rec.classes[i]);
    }

    // Both lists put together, stage by stage.
    auto codes_of = [](const std::vector<Warning_class>& cls, size_t stage) {
      std::vector<std::string> seq;
      for (const Warning_class& c : cls)
        if (c.stage == stage && std::find(seq.begin(), seq.end(), c.code) == seq.end()) seq.push_back(c.code);
      return seq;
    };
    // Codes both sequences hold come in the same order in each.
    auto agree = [](const std::vector<std::string>& a, const std::vector<std::string>& b) {
      std::vector<std::string> a_common, b_common;
      for (const auto& x : a)
        if (std::find(b.begin(), b.end(), x) != b.end()) a_common.push_back(x);
      for (const auto& x : b)
        if (std::find(a.begin(), a.end(), x) != a.end()) b_common.push_back(x);
      return a_common == b_common;
    };
    std::vector<Diagnostic> merged;
    std::vector<Warning_class> merged_cls;
    for (size_t stage = 0; stage <= rec.stages.size(); ++stage) {
      const std::vector<std::string> recorded = codes_of(rec.classes, stage), now = codes_of(fresh_cls, stage);
      std::vector<std::string> needed = codes_of(moved_cls, stage);
      for (const std::string& c : now)
        if (std::find(needed.begin(), needed.end(), c) == needed.end()) needed.push_back(c);
      if (needed.empty()) continue;
      if (!agree(recorded, now)) return refuse("ordre des passes en désaccord");
      auto covers = [&](const std::vector<std::string>& seq) {
        return std::all_of(needed.begin(), needed.end(),
                           [&](const std::string& c) { return std::find(seq.begin(), seq.end(), c) != seq.end(); });
      };
      const std::vector<std::string>* order = covers(recorded) ? &recorded : covers(now) ? &now : nullptr;
      if (!order) return refuse("ordre des passes inconnu");
      for (const std::string& code_of : *order) {
        std::vector<size_t> a, b;  // indices into moved and fresh
        for (size_t i = 0; i < moved.size(); ++i)
          if (moved_cls[i].stage == stage && moved_cls[i].code == code_of) a.push_back(i);
        for (size_t i = 0; i < fresh.size(); ++i)
          if (fresh_cls[i].stage == stage && fresh_cls[i].code == code_of) b.push_back(i);
        size_t x = 0, y = 0;
        while (x < a.size() || y < b.size()) {
          const int64_t da = x < a.size() ? decl_index(starts, moved[a[x]].primary.span.start.offset) : INT64_MAX;
          const int64_t db = y < b.size() ? decl_index(starts, fresh[b[y]].primary.span.start.offset) : INT64_MAX;
          if (da == db) return refuse("ordre dans la déclaration inconnu");
          if (da < db) merged.push_back(moved[a[x++]]);
          else merged.push_back(fresh[b[y++]]);
          merged_cls.push_back(Warning_class{stage, code_of});
        }
      }
    }

    Checked out;
    out.ok = true;
    out.warnings = merged;
    out.data = std::make_shared<const DataEnv>(std::move(r.value().data_env));
    remember(path, code, Compiled_at{path, 0, out.data}, before);
    Doc_record next;
    next.code = code;
    next.table = std::move(table);
    for (const std::string& f : *asked) next.reads.emplace_back(f, read_text(f));
    next.stages = rec.stages;
    next.warnings = std::move(merged);
    next.classes = std::move(merged_cls);
    next.ordered = true;
    next.starts = starts;
    next.tables = last->tables;
    next.unsigned_names = std::move(unsigned_names);
    // A kept definition's signature, as a stub's, is typed here too, but only its own
    // compilation typed it as written: both parts are answered from there.
    for (const Moved& m : kept) {
      const auto it = rec.routes.find(m.key);
      auto [sig, eqs] = it != rec.routes.end() ? it->second : std::pair{Route{rec.tables, 0}, Route{rec.tables, 0}};
      sig.shift += m.now->anchor.start.offset - m.was->anchor.start.offset;
      eqs.shift += m.shift;
      next.routes[m.key] = {sig, eqs};
      last->routed.emplace_back(m.now->anchor.start.offset, m.now->anchor.stop.offset, sig);
      last->routed.emplace_back(m.now->start.offset, m.now->stop.offset, eqs);
    }
    size_t definitions = 0;
    for (const auto& [key, d] : next.table.reusable) definitions += d.definition ? 1 : 0;
    // Each compilation a kept definition is answered from stays alive: past a few, the next
    // edit compiles the document whole and lets them go.
    std::set<const void*> alive;
    for (const auto& [key, routes] : next.routes) {
      alive.insert(routes.first.tables.get());
      alive.insert(routes.second.tables.get());
    }
    // (the kept definitions come in the table's order)
    std::string checked;
    size_t k = 0;
    for (const auto& [key, d] : next.table.reusable) {
      if (!d.definition) continue;
      if (k < kept.size() && kept[k].key == key) ++k;
      else checked += (checked.empty() ? "" : ", ") + key;
    }
    if (alive.size() <= 16) records[path] = std::move(next);
    else records.erase(path);
    reuse_trace(strf("[reuse] %s : %zu définition(s) gardée(s), %zu vérifiée(s) à nouveau", base_of(path).c_str(),
                     kept.size(), definitions - kept.size()));
    reuse_trace("[reuse] " + base_of(path) + " : à nouveau : " + checked);
    return out;
  }

  // The document checked: again only where it changed when its record allows, else whole.
  Checked check_document(const std::string& path, const std::string& code, bool plain,
                         const Pipeline::Compile_settings& settings) {
    if (plain && !no_edit_reuse())
      if (auto edited = check_edit(path, code, settings)) return std::move(*edited);
    return check_whole(path, code, settings);
  }
  static bool no_edit_reuse() {
    static const bool off = [] {
      const char* v = std::getenv("ZORV_NO_DECL_REUSE");
      return v && std::string(v) == "1";
    }();
    return off;
  }

  // Compiles the code text (inside its flat unit, when it is one of a unit's files) so the
  // typing tables describe this document; its result and failures do not matter here.
  Compiled_at compile(const std::string& path, const Code& c) {
    if (const Last_compile* kept = remembered(path, c.text)) return kept->at;
    Compiled_at at{path, 0, nullptr};
    const std::shared_ptr<const void> before = Pipeline::tc_output_of_last();
    try {
      if (auto flat = file_flat_unit(path)) {
        const CompileEnv e = editing_env();
        const FlatUnit unit = flat_unit_scoped_concat(path, c.text, flat->files);
        at.file = flat->dir + "/";
        const std::string self = normal(path);
        for (const FlatSegment& seg : unit.segments)
          if (normal(seg.file) == self) at.shift = seg.byte_offset;
        auto r = Pipeline::compile_program(e, at.file, unit.text, editing_settings());
        if (r.ok()) at.data = std::make_shared<const DataEnv>(std::move(r.value().data_env));
        (void)Pipeline::take_warnings();
        remember(path, c.text, at, before);
      } else {
        at.data = check_document(path, c.text, c.plain, editing_settings()).data;
      }
    } catch (const ExitRequest&) {
      throw;
    } catch (const std::exception&) {
      (void)Pipeline::take_warnings();
      remember(path, c.text, at, before);
    }
    return at;
  }
  // The side tables that typed code byte `b` (of the compilation `compile` answered with, or
  // of an earlier one for a definition it kept) and `b` as an offset there.
  std::pair<const TypingSideTables*, int64_t> tables_at(int64_t b) const {
    if (!last) return {nullptr, b};
    for (const auto& [lo, hi, route] : last->routed)
      if (lo <= b && b < hi) return {static_cast<const TypingSideTables*>(route.tables.get()), b - route.shift};
    return {static_cast<const TypingSideTables*>(last->tables.get()), b};
  }

  std::vector<Analysis::LibraryIndex> lib_indexes_for(const std::string& root, const std::string& name) const {
    const auto dot = Qname::namespace_dot(name);
    if (!dot) return {};
    if (auto idx = module_index(root, name.substr(0, *dot))) return {std::move(*idx)};
    return {};
  }

  std::optional<std::string> resolved_prelude_json(const Compiled_at& at, const std::string& root, int64_t b) const {
    const auto [t, at_b] = tables_at(at.shift + b);
    if (!t) return std::nullopt;
    const auto chosen = Typechecker::tdnr_resolution_at(*t, at_b, at.file);
    if (!chosen || chosen->str().find('.') == std::string::npos) return std::nullopt;
    const std::string name(chosen->str());
    return Analysis::def_of_resolved(nullptr, prelude_index, lib_indexes_for(root, name), name);
  }

  // Fields to result, as a signature would write it.
  static std::string constructor_type(const ConstructorInfo& c) {
    CoreType t = Core::ty_apps(Core::ty_named(c.type_name), c.result_args);
    for (auto f = c.fields.rbegin(); f != c.fields.rend(); ++f) t = Core::ty_arrow(*f, t);
    return Core::pp_ty(t);
  }

  std::optional<HoverInfo> hover(const std::string& path, const std::string& text, int64_t offset) {
    const Code c = code_of(text);
    const Compiled_at at = compile(path, c);
    const auto b = code_byte(c, offset);
    if (!b) return std::nullopt;
    HoverInfo info;
    // The checker also records the dictionaries it passes, at the span of the name that
    // needs them; their types are internal and never shown.
    if (const auto [t, at_b] = tables_at(at.shift + *b); t)
      if (auto type = Typechecker::type_at_query(*t, at_b, at.file); type && !type->empty() && (*type)[0] != '$')
        info.type_text = type;
    const Analysis::Outside outside = outside_of(path, c.text);
    auto desc = resolved_prelude_json(at, import_root(path, c.text), *b);
    if (!desc)
      desc = Analysis::symbol_at(*env.syntax, c.text, Lsp_position::utf16_of_byte(c.code, *b), prelude_index, outside);
    const Plain_json j = description(*desc);
    // On an upper-case name the types recorded around the cursor are those of the enclosing
    // expression (a constructor has no node of its own): a constructor shows its own type.
    if (const auto name = str_field(j, "name"); name && is_upper(tail(*name))) {
      info.type_text.reset();
      if (at.data)
        if (const auto* ctors = at.data->constructors_by_name.find(Sym(tail(*name))); ctors && !ctors->empty())
          info.type_text = constructor_type(ctors->front());
    }
    info.signature = str_field(j, "signature");
    info.doc = str_field(j, "doc");
    if (info.doc && info.doc->empty()) info.doc.reset();
    if (!info.signature && !info.type_text && !info.doc) return std::nullopt;
    return info;
  }

  std::vector<DefinitionSite> definition(const std::string& path, const std::string& text, int64_t offset) {
    const Code c = code_of(text);
    const Compiled_at at = compile(path, c);
    const auto b = code_byte(c, offset);
    if (!b) return {};
    auto desc = resolved_prelude_json(at, import_root(path, c.text), *b);
    if (!desc) desc = Analysis::def_at(*env.syntax, text, c.text, offset, prelude_index, outside_of(path, c.text));
    const Plain_json j = description(*desc);
    const std::string kind = str_field(j, "kind").value_or("");
    const int64_t line = int_field(j, "line").value_or(0) - 1;
    if (line < 0) return {};
    if (kind == "prelude") return {DefinitionSite{prelude_copy, line}};
    if (kind == "project" || kind == "lib") {
      if (auto file = str_field(j, "file")) return {DefinitionSite{*file, line}};
      return {};
    }
    if (kind == "local" || kind == "file") return {DefinitionSite{std::nullopt, line}};
    return {};
  }

  // A broken module's text with every value definition that holds one of its errors cut
  // down to its signature and a body that only panics, so that its importers can be
  // checked against its signatures; none when an error lies elsewhere or a value has no
  // signature line in front.
  std::optional<std::string> stub_of(const std::string& text, const std::vector<int64_t>& errors) const {
    const auto symbols = Analysis::document_symbols(*env.syntax, text);
    std::vector<std::pair<int64_t, std::string>> cuts;  // range start, replacement, by start
    std::vector<std::pair<int64_t, int64_t>> ranges;
    for (const int64_t at : errors) {
      const Analysis::DocumentSymbol* hit = nullptr;
      for (const auto& sym : symbols)
        if (sym.range.first <= at && at < sym.range.second) hit = &sym;
      if (!hit || (hit->kind != "function" && hit->kind != "constant")) return std::nullopt;
      if (std::find(ranges.begin(), ranges.end(), hit->range) != ranges.end()) continue;
      const size_t line_start = text.rfind('\n', size_t(std::max<int64_t>(hit->range.first, 1) - 1));
      const size_t from = line_start == std::string::npos ? 0 : line_start + 1;
      const size_t line_end = text.find('\n', from);
      const std::string first = text.substr(from, line_end == std::string::npos ? std::string::npos : line_end - from);
      if (first.find(hit->name) == std::string::npos || first.find(" :") == std::string::npos) return std::nullopt;
      ranges.push_back(hit->range);
      cuts.emplace_back(int64_t(from), first + "\n" + hit->name + " = panic \"\"\n");
    }
    std::sort(ranges.begin(), ranges.end());
    std::sort(cuts.begin(), cuts.end());
    std::string out;
    size_t at = 0;
    for (size_t i = 0; i < cuts.size(); ++i) {
      out += text.substr(at, size_t(cuts[i].first) - at);
      out += cuts[i].second;
      at = size_t(std::max(ranges[i].second, cuts[i].first));
    }
    return out + text.substr(std::min(at, text.size()));
  }

  // The errors of a compilation that failed in modules the document imports: one error on
  // each import line whose module does not compile, naming its first error, then the
  // document's own errors, found by compiling it against stubs of those modules.
  std::vector<Diagnostic> broken_imports(const std::string& path, const std::string& code,
                                         const Pipeline::Compile_settings& settings,
                                         const std::vector<Diagnostic>& errors) {
    std::vector<const Diagnostic*> outside;
    for (const Diagnostic& d : errors)
      if (d.severity == Severity::Error && d.primary.span.file.str() != path && d.primary.span.file != Span::none.file)
        outside.push_back(&d);
    const auto parsed = outside.empty() ? std::nullopt : Analysis::parse_for_rename(*env.syntax, code);
    if (!parsed) return {};
    const std::string root = Pipeline::source_root(normal(path), parsed->program);
    std::vector<Diagnostic> out;
    std::map<std::string, std::vector<int64_t>> broken;  // module file -> its error offsets
    std::vector<bool> told(outside.size(), false);
    std::optional<Span> first_import;
    for (const SurfaceDecl& decl : parsed->program.decls) {
      const auto* imp = std::get_if<Surface::DImport>(&decl->desc);
      if (!imp) continue;
      std::string module;
      for (const std::string& seg : imp->decl.path) module += (module.empty() ? "" : ".") + seg;
      Span span = decl->span;
      span.file = Sym(path);
      if (!first_import) first_import = span;
      const auto file = module_file(root, module);
      for (size_t i = 0; i < outside.size(); ++i) {
        if (!file || normal(std::string(outside[i]->primary.span.file.str())) != *file) continue;
        if (!broken.count(*file))
          out.push_back(Diagnostic::make("E0030", "imported_module_broken", Severity::Error, span,
                                         {{"module", module},
                                          {"place", Span::pp(outside[i]->primary.span)},
                                          {"first", errors::Catalog::render_message(catalog, *outside[i])}}));
        broken[*file].push_back(outside[i]->primary.span.start.offset);
        told[i] = true;
      }
    }
    // An error deeper down (a module imported by an imported module) is shown on the first import.
    for (size_t i = 0; i < outside.size() && out.empty() && first_import; ++i)
      if (!told[i])
        out.push_back(Diagnostic::make("E0030", "imported_module_broken", Severity::Error, *first_import,
                                       {{"module", std::string(outside[i]->primary.span.file.str())},
                                        {"place", Span::pp(outside[i]->primary.span)},
                                        {"first", errors::Catalog::render_message(catalog, *outside[i])}}));
    std::map<std::string, std::string> stubs;
    for (const auto& [file, offsets] : broken) {
      const auto text = read_text(file);
      const auto stub = text ? stub_of(*text, offsets) : std::nullopt;
      if (!stub) return out;
      stubs[normal(file)] = *stub;
    }
    if (stubs.empty()) return out;
    const auto again = Pipeline::compile_program(editing_env(stubs), path, code, settings);
    for (const Diagnostic& d : Pipeline::take_warnings())
      if (d.primary.span.file.str() == path) out.push_back(d);
    if (!again.ok())
      for (const Diagnostic& d : again.error())
        if (d.primary.span.file.str() == path) out.push_back(d);
    return out;
  }

  std::vector<LspDiagnostic> diagnostics(const std::string& path, const std::string& text) {
    const std::string code = Spec_block::extract(text)->code;
    const CompileEnv e = editing_env();
    std::vector<Diagnostic> found;  // at offsets of the code text
    std::vector<Diagnostic> of_specs;  // at offsets of the document
    Pipeline::take_warnings();
    auto collect = [&](const Pipeline::CompileResult& r) {
      found = Pipeline::take_warnings();
      if (!r.ok())
        for (const Diagnostic& d : r.error()) found.push_back(d);
      return r.ok();
    };
    if (auto flat = file_flat_unit(path)) {
      const FlatUnit unit = flat_unit_scoped_concat(path, code, flat->files);
      const bool ok = collect(Pipeline::compile_program(e, flat->dir + "/", unit.text, editing_settings()));
      for (Diagnostic& d : found) d = Flat_unit::remap_diag(unit.segments, d);
      if (ok) {
        // The unit with this file's spec blocks, as `check` reads it; back in document offsets.
        const FlatUnit whole = flat_unit_scoped_concat(path, text, flat->files);
        for (const Diagnostic& d : Spec_runner::spec_diagnostics(std::make_shared<const CompileEnv>(e), flat->dir + "/", whole.text))
          of_specs.push_back(Flat_unit::remap_diag(whole.segments, d));
      }
    } else {
      Pipeline::Compile_settings settings = editing_settings();
      settings.source_as_written = text;
      Checked checked = check_document(path, code, code == text, settings);
      found = std::move(checked.warnings);
      found.insert(found.end(), checked.errors.begin(), checked.errors.end());
      if (checked.ok) {
        of_specs = Spec_runner::spec_diagnostics(std::make_shared<const CompileEnv>(e), path, text);
      } else {
        const bool own = std::any_of(checked.errors.begin(), checked.errors.end(),
                                     [&](const Diagnostic& d) { return d.primary.span.file.str() == path; });
        if (!own)
          for (Diagnostic& d : broken_imports(path, code, settings, checked.errors)) found.push_back(std::move(d));
      }
    }
    const PositionTable compiled = Lsp_position::make(code), doc = Lsp_position::make(text);
    std::vector<LspDiagnostic> out;
    auto add = [&](const Diagnostic& d, bool in_code) {
      if (d.primary.span.file.str() != path) return;
      auto place = [&](int64_t b) { return in_code ? document_offset(compiled, doc, b) : Lsp_position::clamp(doc, b); };
      out.push_back(LspDiagnostic{d.code, int(d.severity) + 1, errors::Catalog::render_message(catalog, d),
                                  place(d.primary.span.start.offset), place(d.primary.span.stop.offset),
                                  Manual::error_page_url(driver_state().locale, d)});
    };
    for (const Diagnostic& d : found) add(d, true);
    for (const Diagnostic& d : of_specs) add(d, false);
    return out;
  }

  // The binding under the cursor. A name this text only uses is answered too when a file the
  // document reaches declares it (a module it imports from the project, a sibling of its
  // unit): its uses here, the declaring file's own occurrences being found there.
  std::optional<BindingInfo> binding_at(const std::string& path, const std::string& text, int64_t offset) const {
    if (auto r = Analysis::references_at(*env.syntax, text, offset)) {
      BindingInfo b{r->name, std::string(r->kind), {}};
      for (const auto& sp : r->spans) b.occurrences.push_back(Occurrence{sp.start, sp.stop, sp.definition});
      return b;
    }
    const auto parsed = Analysis::parse_for_rename(*env.syntax, text);
    if (!parsed) return std::nullopt;
    std::vector<Analysis::Occurrence> all;
    try {
      all = Analysis::all_occurrences(parsed->program);
    } catch (const Analysis::Walk_too_deep&) {
      return std::nullopt;
    }
    const PositionTable t = Lsp_position::make(text);
    const int64_t byte = Lsp_position::byte_of_utf16(t, offset);
    const Analysis::Occurrence* best = nullptr;
    for (const auto& o : all)
      if (o.start <= byte && byte < o.stop && (!best || o.stop - o.start < best->stop - best->start)) best = &o;
    if (!best || std::holds_alternative<Analysis::Local>(best->kind) ||
        std::holds_alternative<Analysis::Resumption>(best->kind))
      return std::nullopt;
    const Analysis::Outside outside = outside_of(path, Spec_block::extract(text)->code);
    // The standard library's files are not the user's to rename in.
    const std::string root = stdlib_root_of_prelude();
    const std::string stdlib = root.empty() ? std::string() : normal(root) + "/";
    bool declared = false;
    for (const auto& f : outside.project) declared = declared || Analysis::symbol_index(env.syntax, f.text).count(best->name);
    for (const auto& l : outside.libs)
      declared = declared || ((stdlib.empty() || l.file.rfind(stdlib, 0) != 0) && l.index.count(best->name));
    if (!declared) return std::nullopt;
    BindingInfo b{best->name, std::string(Analysis::kind_string(best->kind)), {}};
    for (const auto& sp : Analysis::spans_tagged_of_key(all, best->kind))
      b.occurrences.push_back(Occurrence{Lsp_position::utf16_of_byte(t, sp.start), Lsp_position::utf16_of_byte(t, sp.stop),
                                         sp.definition});
    return b;
  }

  // The occurrences of a global name in another open document. The analysis answers for
  // names the text declares; a name it only uses (a sibling file's type or function) gets
  // the uses of its key, so a rename reaches every file of a unit.
  std::vector<Occurrence> occurrences_of(const std::string& text, const std::string& name, const std::string& kind) const {
    std::vector<Occurrence> out;
    for (const auto& sp : Analysis::references_global_kind(*env.syntax, text, name, kind))
      out.push_back(Occurrence{sp.start, sp.stop, sp.definition});
    if (!out.empty()) return out;
    std::optional<Analysis::OccurrenceKind> key;
    if (kind == "global") key = Analysis::Global{name};
    else if (kind == "type") key = Analysis::Type{name};
    else if (kind == "constructor") key = Analysis::Constructor{name};
    else if (kind == "class") key = Analysis::Class{name};
    else if (kind == "effect") key = Analysis::Effect{name};
    const auto parsed = key ? Analysis::parse_for_rename(*env.syntax, text) : std::nullopt;
    if (!parsed) return out;
    const PositionTable t = Lsp_position::make(text);
    for (const auto& sp : Analysis::spans_tagged_of_key(Analysis::all_occurrences(parsed->program), *key))
      out.push_back(Occurrence{Lsp_position::utf16_of_byte(t, sp.start), Lsp_position::utf16_of_byte(t, sp.stop),
                               sp.definition});
    return out;
  }

  static DocumentSymbol symbol_of(const Analysis::DocumentSymbol& a) {
    DocumentSymbol d{a.name, a.detail, std::string(a.kind), a.range.first, a.range.second,
                     a.selection.first, a.selection.second, {}};
    for (const auto& c : a.children) d.children.push_back(symbol_of(c));
    return d;
  }
  std::vector<DocumentSymbol> document_symbols(const std::string& text) const {
    std::vector<DocumentSymbol> out;
    for (const auto& a : Analysis::document_symbols(*env.syntax, text)) out.push_back(symbol_of(a));
    return out;
  }

  static std::optional<std::string> token_type(std::string_view role) {
    static const std::pair<std::string_view, const char*> roles[] = {
        {"keyword", "keyword"},       {"typevar", "typeParameter"}, {"comment", "comment"},
        {"comment-private", "comment"}, {"heading1", "comment"},     {"heading2", "comment"},
        {"heading3", "comment"},      {"string", "string"},         {"number", "number"},
        {"type", "type"},             {"constructor", "enumMember"}, {"function", "function"},
        {"boundvar", "variable"},     {"operator", "operator"}};
    for (const auto& [r, t] : roles)
      if (r == role) return std::string(t);
    return std::nullopt;
  }
  std::vector<SemanticToken> semantic_tokens(const std::string& text) const {
    std::string answer;
    try {
      answer = Analysis::analyze(*env.syntax, *env.fixity, errors::Locale::En, "<lsp>", text);
    } catch (const ExitRequest&) {
      throw;
    } catch (const std::exception&) {
      answer = "{}";
    }
    const Plain_json j = Plain_json::parse(answer, nullptr, false);
    std::vector<SemanticToken> out;
    if (!j.is_object() || !j.contains("segments") || !j["segments"].is_array()) return out;
    int64_t at = 0;
    for (const Plain_json& seg : j["segments"]) {
      if (!seg.is_array() || seg.size() < 3 || !seg[0].is_string()) continue;
      const std::string piece = seg[0].get<std::string>();
      const std::string role = seg[2].is_string() ? seg[2].get<std::string>() : std::string();
      const int64_t start = at;
      at += int64_t(piece.size());
      const auto type = token_type(role);
      if (!type) continue;
      size_t a = 0;
      while (a <= piece.size()) {
        size_t b = piece.find('\n', a);
        if (b == std::string::npos) b = piece.size();
        if (b > a) out.push_back(SemanticToken{start + int64_t(a), int64_t(b - a), *type});
        a = b + 1;
      }
    }
    return out;
  }

  // Whether an entry of a module's index is visible to importers: declared `pub`, or a
  // constructor line inside a declaration.
  static bool exported(const std::vector<std::string_view>& lines, const Analysis::SymbolInfo& entry) {
    if (entry.line < 1 || size_t(entry.line) > lines.size()) return false;
    const std::string_view l = lines[size_t(entry.line - 1)];
    return l.substr(0, 4) == "pub " || (!l.empty() && (l[0] == ' ' || l[0] == '\t'));
  }

  // The public names of the modules a document imports, each with the qualifiers it can be
  // written under (its alias, its module name and that name's last segment).
  struct Imported {
    std::vector<std::string> qualifiers;
    std::vector<std::pair<std::string, Analysis::SymbolInfo>> names;
  };
  std::vector<Imported> imported_names(const std::string& path, const std::string& code) const {
    std::vector<Imported> out;
    const std::string root = import_root(path, code);
    for (const Analysis::Import& imp : Analysis::imports_of(code)) {
      const auto file = module_file(root, imp.module);
      const auto text = file ? read_text(*file) : std::nullopt;
      if (!text) continue;
      std::vector<std::string_view> lines;
      for (size_t a = 0; a <= text->size();) {
        const size_t b = std::min(text->find('\n', a), text->size());
        lines.push_back(std::string_view(*text).substr(a, b - a));
        a = b + 1;
      }
      Imported m;
      if (imp.alias) m.qualifiers.push_back(*imp.alias);
      m.qualifiers.push_back(imp.module);
      m.qualifiers.push_back(tail(imp.module));
      for (const auto& [name, entry] : Analysis::symbol_index(env.syntax, *text))
        if (name.find('.') == std::string::npos && exported(lines, entry)) m.names.emplace_back(name, entry);
      out.push_back(std::move(m));
    }
    return out;
  }

  std::vector<CompletionCandidate> completion(const std::string& path, const std::string& text, int64_t offset) const {
    const PositionTable t = Lsp_position::make(text);
    const int64_t cursor = Lsp_position::clamp(t, Lsp_position::byte_of_utf16(t, offset));
    int64_t word = cursor;
    while (word > 0 && ident_byte(text[size_t(word - 1)])) --word;
    const std::string prefix = text.substr(size_t(word), size_t(cursor - word));
    std::optional<std::string> qualifier;
    if (word > 0 && text[size_t(word - 1)] == '.') {
      int64_t q = word - 1;
      while (q > 0 && (ident_byte(text[size_t(q - 1)]) || text[size_t(q - 1)] == '.')) --q;
      if (q < word - 1) qualifier = text.substr(size_t(q), size_t(word - 1 - q));
    }
    std::vector<CompletionCandidate> out;
    std::set<std::string> emitted;
    auto emit = [&](const std::string& label, int kind, const Analysis::SymbolInfo* entry) {
      if (!emitted.insert(label).second) return;
      CompletionCandidate c{label, kind, std::nullopt, std::nullopt};
      if (entry && entry->signature) c.detail = Text::trimmed(*entry->signature, Text::spaces_but_vt);
      if (entry && !Text::trim(entry->doc, Text::spaces_but_vt).empty())
        c.documentation = Text::trimmed(entry->doc, Text::spaces_but_vt);
      out.push_back(std::move(c));
    };
    auto starts = [](const std::string& p, std::string_view s) { return s.substr(0, p.size()) == p; };
    if (!qualifier) {
      for (const std::string& name : Analysis::scope_at(*env.syntax, text, offset))
        if (starts(prefix, name)) emit(name, 6, nullptr);
      for (const auto& [name, entry] : Analysis::symbol_index(env.syntax, text))
        if (starts(prefix, name)) emit(name, is_upper(name) ? 4 : 3, &entry);
      for (const Imported& m : imported_names(path, Spec_block::extract(text)->code))
        for (const auto& [name, entry] : m.names)
          if (starts(prefix, name)) emit(name, is_upper(name) ? 4 : 3, &entry);
      for (const auto& [key, entry] : prelude_index)
        if (starts(prefix, key) || starts(prefix, tail(key))) emit(key, is_upper(tail(key)) ? 4 : 3, &entry);
      return out;
    }
    for (const Imported& m : imported_names(path, Spec_block::extract(text)->code))
      if (std::find(m.qualifiers.begin(), m.qualifiers.end(), *qualifier) != m.qualifiers.end())
        for (const auto& [name, entry] : m.names)
          if (starts(prefix, name)) emit(name, is_upper(name) ? 4 : 3, &entry);
    const std::string head = *qualifier + ".";
    for (const auto& [key, entry] : prelude_index) {
      if (!starts(head, key)) continue;
      const std::string rest = key.substr(head.size());
      if (rest.find('.') != std::string::npos || !starts(prefix, rest)) continue;
      emit(rest, is_upper(rest) ? 4 : 3, &entry);
    }
    return out;
  }

  std::optional<SignatureInfo> signature_help(const std::string& path, const std::string& text, int64_t offset) {
    const Code c = code_of(text);
    const auto b = code_byte(c, offset);
    if (!b) return std::nullopt;
    const auto call = Analysis::signature_help_at(*env.syntax, c.text, Lsp_position::utf16_of_byte(c.code, *b));
    if (!call) return std::nullopt;
    // The name's place, carried back from the code text to the document.
    const int64_t name_doc = Lsp_position::utf16_of_byte(
        c.doc, document_offset(c.code, c.doc, Lsp_position::byte_of_utf16(c.code, call->start)));
    const auto h = hover(path, text, name_doc);
    SignatureInfo info;
    if (h && h->signature) info.label = *h->signature;
    else if (h && h->type_text) info.label = call->name + " : " + *h->type_text;
    else info.label = call->name;
    if (h) info.documentation = h->doc;
    info.parameters = signature_params(info.label);
    if (info.parameters.empty()) return std::nullopt;
    info.active_parameter = call->active;
    return info;
  }
};

}  // namespace

int run_lsp(const errors::Catalog& catalog) {
  const CompileEnv env = load_env(catalog, command_env_settings());
  Spec_block::set_syntax(env.syntax);
  std::string prelude_text;
  if (auto prelude = find_prelude())
    if (auto assembled = assemble_prelude(*prelude); assembled.ok()) prelude_text = assembled.value();
  const std::string prelude_copy = write_prelude_copy(prelude_text);

  // The protocol owns a duplicate of descriptor 1; descriptor 1 itself now leads to
  // standard error, so a stray print can never corrupt the message stream.
  std::fflush(stdout);
  const int protocol_fd = ::dup(1);
  std::FILE* out = protocol_fd >= 0 ? ::fdopen(protocol_fd, "wb") : nullptr;
  if (!out) {
    std::fprintf(stderr, "error: lsp: cannot open the output stream\n");
    remove_prelude_copy(prelude_copy);
    return 1;
  }
  ::dup2(2, 1);

  Lsp_road road{env, catalog, Analysis::symbol_index(env.syntax, prelude_text), prelude_copy, {}, 0, std::nullopt, {}};
  LspHandlers handlers;
  handlers.diagnostics = [&](const std::string& path, const std::string& text) {
    return road.diagnostics(path, text);
  };
  handlers.hover = [&](const std::string& path, const std::string& text, int64_t offset) {
    return road.hover(path, text, offset);
  };
  handlers.definition = [&](const std::string& path, const std::string& text, int64_t offset) {
    return road.definition(path, text, offset);
  };
  handlers.format = [&](const std::string& path, const std::string& text) {
    return format_source([](const std::vector<Diagnostic>&) {}, env.syntax, path, text);
  };
  handlers.binding_at = [&](const std::string& path, const std::string& text, int64_t offset) {
    return road.binding_at(path, text, offset);
  };
  handlers.occurrences_of = [&](const std::string& text, const std::string& name, const std::string& kind) {
    return road.occurrences_of(text, name, kind);
  };
  handlers.document_symbols = [&](const std::string& text) { return road.document_symbols(text); };
  handlers.semantic_tokens = [&](const std::string& text) { return road.semantic_tokens(text); };
  handlers.completion = [&](const std::string& path, const std::string& text, int64_t offset) {
    return road.completion(path, text, offset);
  };
  handlers.signature_help = [&](const std::string& path, const std::string& text, int64_t offset) {
    return road.signature_help(path, text, offset);
  };
  handlers.explain = [&](const std::string& code) { return explain_text(std::nullopt, catalog, code); };
  handlers.document_text = [&](const std::string& path, const std::optional<std::string>& text) {
    if (text) {
      road.open_texts[Lsp_road::normal(path)] = *text;
    } else {
      road.open_texts.erase(Lsp_road::normal(path));
      road.records.erase(path);
    }
    ++road.texts_version;
  };
  handlers.imported_files = [&](const std::string& path, const std::string& text) {
    return road.imported_files(path, text);
  };
  try {
    Server::run(stdin, out, Version::full(), handlers);
  } catch (const ExitRequest&) {
    std::fclose(out);
    remove_prelude_copy(prelude_copy);
    throw;
  }
  std::fclose(out);
  remove_prelude_copy(prelude_copy);
  return 0;
}

}  // namespace zorv::Cli
