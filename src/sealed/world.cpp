// World record helpers and source scanning.
#include "sealed/world.h"

#include <algorithm>
#include <unordered_map>

#include "common/content_memo.h"
#include "common/qname.h"
#include "lexer/lexer.h"
#include "pipeline/compile.h"
#include "spec_block/spec_block.h"
#include "support/text.h"

namespace zorv::World {

using namespace Surface;

namespace {

// Clearing the table leaves the ranks in place, so the two are held as separate members rather
// than as one map.
struct Parse_memo {
  std::unordered_map<std::string, Parsed> table = [] {
    std::unordered_map<std::string, Parsed> t;
    t.reserve(32);
    return t;
  }();
  Content_memo::Ranks ranks;
};

Parse_memo& parse_memo() {
  static Parse_memo m;
  return m;
}

// A miss with 128 entries held empties the whole table before inserting, so the table holds at
// most this many.
constexpr size_t parse_memo_limit = 128;

}  // namespace

std::string rel_of_module(std::string_view module) {
  std::string out(module);
  std::replace(out.begin(), out.end(), '.', '/');
  return out + ".zorv";
}

// The last dot counts as the start of an extension when it comes after the last slash. For
// "A/B.zorv" the slash is at 1 and the dot at 3, so the stem "A/B" becomes "A.B". The extension
// itself is not checked.
std::string module_of_rel(std::string_view rel) {
  size_t slash = rel.rfind('/');
  size_t dot = rel.rfind('.');
  std::string stem(dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash) ? rel.substr(0, dot)
                                                                                                     : rel);
  std::replace(stem.begin(), stem.end(), '/', '.');
  return stem;
}

// Looks the text up by definition rank and a digest of flag, file name and text, and parses on a
// miss. The result is returned by value, so a caller keeps no reference into a table that a later
// miss may clear.
Parsed parse(const CompileEnv& env, const std::string& file, const std::string& text, bool keep_spec) {
  auto& m = parse_memo();
  // The syntax definition's rank is part of the key: two definitions read a text differently.
  const int rank = Content_memo::rank(m.ranks, env.syntax);
  const std::string key =
      std::to_string(rank) + " " + Content_memo::md5(std::string(keep_spec ? "s" : "r") + " " + file + " " + text);
  if (auto hit = m.table.find(key); hit != m.table.end()) return hit->second;
  Parsed out;
  // Declarations are parsed from this text, so their offsets index Parsed::text and not
  // necessarily the text passed in. Callers slice the returned text for that reason.
  out.text = keep_spec ? text : Spec_block::extract(text)->code;
  out.decls = Pipeline::parse_decls_only(env, file, out.text);
  if (m.table.size() >= parse_memo_limit) m.table.clear();
  m.table.emplace(key, out);
  return out;
}

int64_t parse_memo_size() { return static_cast<int64_t>(parse_memo().table.size()); }
void reset_parse_memo() { parse_memo().table.clear(); }

// Unwraps in a loop, so the wrappers may nest in either order. The reference returned points into
// d's own tree and must not outlive it.
const SurfaceDecl& look_through(const SurfaceDecl& d) {
  const SurfaceDecl* at = &d;
  for (;;) {
    if (const auto* p = std::get_if<DPub>(&(*at)->desc)) at = &p->inner;
    else if (const auto* o = std::get_if<DOnce>(&(*at)->desc)) at = &o->inner;
    else return *at;
  }
}

// A DVariant has no name here although is_value accepts it. The overlay depends on that
// difference: such a declaration has no owner by name and goes with its neighbours.
std::optional<std::string> value_name(const SurfaceDecl& d) {
  const auto& desc = look_through(d)->desc;
  if (const auto* s = std::get_if<DSig>(&desc)) return s->name.text;
  if (const auto* e = std::get_if<DEquation>(&desc)) return e->name.text;
  return std::nullopt;
}

bool is_value(const SurfaceDecl& d) {
  const auto& desc = look_through(d)->desc;
  return std::holds_alternative<DSig>(desc) || std::holds_alternative<DEquation>(desc) ||
         std::holds_alternative<DVariant>(desc);
}

bool is_pub(const SurfaceDecl& d) { return std::holds_alternative<DPub>(d->desc); }

// Takes signatures whose outermost wrapper is DPub. A public value with both a signature and an
// equation is thus listed once, through its signature.
std::vector<std::string> public_names(const std::vector<Extent>& extents) {
  std::vector<std::string> out;
  for (const Extent& e : extents) {
    const auto* p = std::get_if<DPub>(&e.decl->desc);
    if (!p) continue;
    if (const auto* s = std::get_if<DSig>(&look_through(p->inner)->desc)) out.push_back(s->name.text);
  }
  return out;
}

std::optional<std::string> type_name(const SurfaceDecl& d) {
  const auto& desc = d->desc;
  if (const auto* x = std::get_if<DData>(&desc)) return x->name.text;
  if (const auto* x = std::get_if<DTypeAlias>(&desc)) return x->name.text;
  if (const auto* x = std::get_if<DRecord>(&desc)) return x->decl.name.text;
  return std::nullopt;
}

// Wrappers are not looked through here, so callers that want wrapped imports pass look_through(d).
std::optional<std::string> import_path(const SurfaceDecl& d) {
  const auto* i = std::get_if<DImport>(&d->desc);
  if (!i) return std::nullopt;
  std::string out;
  for (size_t k = 0; k < i->decl.path.size(); ++k) out += (k ? "." : "") + i->decl.path[k];
  return out;
}

// The slice begins at the outer declaration, so a wrapper written before the import stays in the
// line.
std::optional<std::string> import_line(std::string_view text, const SurfaceDecl& d) {
  const SurfaceDecl& inner = look_through(d);
  const auto* import = std::get_if<DImport>(&inner->desc);
  if (!import) return std::nullopt;
  // The declaration's span ends at the module path; its alias and lists end at the last token.
  const int64_t start = d->span.start.offset;
  const int64_t stop = std::max<int64_t>(inner->span.stop.offset, import->decl.end_span.stop.offset);
  // Offsets that do not fit this text give no line; the casts to size_t below rely on this check.
  if (start < 0 || start > stop || stop > static_cast<int64_t>(text.size())) return std::nullopt;
  return std::string(Text::trim(text.substr(static_cast<size_t>(start), static_cast<size_t>(stop - start)), Text::spaces_but_vt));
}

// Cuts the type out of the source text instead of printing it from the tree. `stop` is the end of
// the declaration's extent, which keeps the scan out of the next declaration.
std::optional<std::pair<std::string, std::string>> signature_text(std::string_view text, const SurfaceDecl& d,
                                                                  int64_t stop) {
  const auto* s = std::get_if<DSig>(&look_through(d)->desc);
  if (!s || !s->name.span) return std::nullopt;
  const std::string& name = s->name.text;
  const std::string bare = Qname::bare_of(name);
  const bool op = !name.empty() && !bare.empty() && Qname::is_symbol_char(static_cast<unsigned char>(bare[0]));
  int64_t a = (*s->name.span).stop.offset;
  const int64_t end = std::min<int64_t>(stop, static_cast<int64_t>(text.size()));
  if (a < 0 || a > end) return std::nullopt;
  // An operator's recorded span may stop inside "(op)": the rest of the written name is not
  // part of the type.
  if (op) {
    // With the span stopping after "(" in "(+) : T", the rest is "+) : T" and both the name and
    // the parenthesis are skipped. With it stopping after "+", just the parenthesis is.
    std::string_view after = text.substr(static_cast<size_t>(a), static_cast<size_t>(end - a));
    if (after.starts_with(name)) a += static_cast<int64_t>(name.size()), after.remove_prefix(name.size());
    if (after.starts_with(")")) ++a;
  }
  std::string_view rest = Text::trim(text.substr(static_cast<size_t>(a), static_cast<size_t>(end - a)), Text::spaces_but_vt);
  std::string type_part;
  // The first line is taken whole, then further lines while they are indented and not blank. "f :
  // A", "  -> B" and an unindented comment give "f : A" and "  -> B". The newline is added once a
  // line is accepted, so none trails.
  for (size_t from = 0, k = 0;; ++k) {
    size_t nl = rest.find('\n', from);
    std::string_view line = rest.substr(from, nl == std::string_view::npos ? std::string_view::npos : nl - from);
    if (k > 0) {
      if (line.empty() || (line[0] != ' ' && line[0] != '\t') || Text::trim(line, Text::spaces_but_vt).empty()) break;
      type_part += '\n';
    }
    type_part += line;
    if (nl == std::string_view::npos) break;
    from = nl + 1;
  }
  return std::make_pair(name, (op ? "(" + name + ")" : name) + " " + type_part);
}

// The search starts one byte before the offset, so an offset already at a line start maps to
// itself. In "ab\ncd", offsets 3 and 4 both give 3.
int64_t line_start(std::string_view text, int64_t offset) {
  if (offset <= 0) return 0;
  const size_t from = static_cast<size_t>(std::min<int64_t>(offset - 1, static_cast<int64_t>(text.size()) - 1));
  if (text.empty()) return 0;
  size_t nl = text.rfind('\n', from);
  return nl == std::string_view::npos ? 0 : static_cast<int64_t>(nl) + 1;
}

// Text before the first declaration belongs to no extent, and comments between two declarations
// belong to the earlier one. Declarations whose offset lies outside the text are left out.
std::vector<Extent> extents(std::string_view text, const std::vector<SurfaceDecl>& decls) {
  std::vector<Extent> out;
  const int64_t n = static_cast<int64_t>(text.size());
  for (const SurfaceDecl& d : decls) {
    const int64_t s = d->span.start.offset;
    if (s < 0 || s > n) continue;
    out.push_back({d, line_start(text, s), 0});
  }
  // Declarations sharing a line get equal starts, and the stable sort keeps their given order.
  // With starts 10, 10 and 30 the ranges are [10,10), [10,30) and one from 30, so the shared line
  // is sliced out once.
  std::stable_sort(out.begin(), out.end(), [](const Extent& a, const Extent& b) { return a.start < b.start; });
  for (size_t i = 0; i < out.size(); ++i) out[i].stop = i + 1 < out.size() ? out[i + 1].start : n;
  return out;
}

// The start is clamped first because it is the lower bound for the stop. A reversed range
// therefore gives an empty string.
std::string slice(std::string_view text, int64_t start, int64_t stop) {
  const int64_t n = static_cast<int64_t>(text.size());
  start = std::clamp<int64_t>(start, 0, n);
  stop = std::clamp<int64_t>(stop, start, n);
  return std::string(text.substr(static_cast<size_t>(start), static_cast<size_t>(stop - start)));
}

// Works on tokens, so a name is matched as a whole word and not inside a longer one. The overlay
// uses this to find declarations that refer to values it has taken out.
std::vector<std::string> mentioned(const CompileEnv& env, std::string_view text) {
  std::vector<std::string> out;
  LexResult lexed = Lexer::lex(*env.syntax, "", text);
  for (const Token& t : *lexed.tokens)
    if (const auto* id = std::get_if<TokenKind::Ident>(&t.kind.v)) out.emplace_back(static_cast<const std::string&>(id->text));
  return out;
}

}  // namespace zorv::World
