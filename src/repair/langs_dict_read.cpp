// Reading the prior-language dictionaries into entries, with their process-wide cache.
#include <cstdio>

#include "common/qname.h"
#include "lexer/layout.h"
#include "lexer/lexer.h"
#include "parser/grammar.h"
#include "repair/langs_consult.h"
#include "spec_block/spec_block.h"
#include "support/text.h"

namespace zorv::Langs_consult {

using namespace Surface;

namespace {
// Turns the text of a dictionary module into entries that can be searched by name. load reads the
// file through the caller's reader and answers from this shared state when the same path and text
// were met before; otherwise parse_module produces declarations and entries_of_module filters and
// classifies them. The spans in the declarations index the text that parse_module returns, so the
// two must travel together. definitions uses the same parser but returns declarations instead of
// entries, and does not touch the cache.
State g_state;

// The type's head constructor name when it is a named type (possibly applied).
std::optional<std::string> named_type(const SurfaceType& ty) {
  // Stripping is repeated at each application, since the head may itself be grouped: `(Box Nat)`
  // gives `Box`. A function type has no head name and gives nothing.
  SurfaceType t = strip_ty(ty);
  while (auto* app = std::get_if<TApp>(&t->desc)) t = strip_ty(app->head);
  if (auto* con = std::get_if<TCon>(&t->desc)) return con->name;
  return std::nullopt;
}

// A parameter pattern without grouping parentheses: its variable name, absent for a
// wildcard; nothing at all for any other pattern.
std::optional<std::optional<std::string>> param_of(SurfacePattern p) {
  while (auto* paren = std::get_if<PParen>(&p->desc)) p = paren->inner;
  if (auto* v = std::get_if<PVar>(&p->desc)) return std::optional<std::string>(v->name);
  // The outer optional is filled and the inner one empty: the parameter is accepted but has no
  // name. Returning nullopt here would make the caller drop the entry.
  if (std::holds_alternative<PWild>(p->desc)) return std::optional<std::string>();
  return std::nullopt;
}
}  // namespace

State& state() { return g_state; }
// Also forgets which paths were reported, so a dictionary that still does not parse is reported
// again.
void reset_state() { g_state = State{}; }

std::string slice(std::string_view text, int64_t i, int64_t j) {
  // The test comes before the casts, as a negative offset would turn into a huge size_t.
  if (i < 0 || i > j || j > int64_t(text.size())) return "";
  return std::string(text.substr(size_t(i), size_t(j - i)));
}

std::string span_text(std::string_view text, const Span& span) {
  return slice(text, span.start.offset, span.stop.offset);
}

SurfaceDecl unwrap(const SurfaceDecl& decl) {
  SurfaceDecl d = decl;
  for (;;) {
    if (auto* p = std::get_if<DPub>(&d->desc)) d = p->inner;
    else if (auto* o = std::get_if<DOnce>(&d->desc)) d = o->inner;
    else return d;
  }
}

SurfaceType strip_ty(const SurfaceType& ty) {
  SurfaceType t = ty;
  // The layers can nest in any order, so stripping repeats until none is outermost. Types inside
  // an arrow or an application are left as they are.
  for (;;) {
    if (auto* p = std::get_if<TParen>(&t->desc)) t = p->inner;
    else if (auto* q = std::get_if<TQual>(&t->desc)) t = q->body;
    else if (auto* f = std::get_if<TForall>(&t->desc)) t = f->body;
    else return t;
  }
}

std::optional<ParsedModule> parse_module(const Syntax_def& syntax, const std::string& file, std::string_view text) {
  std::string code = Spec_block::extract(text)->code;
  // Dictionaries are read once per process: they stay out of the lexer's content memo.
  LexResult lexed = Lexer::lex_full(syntax, file, code, false, false);
  if (!lexed.diagnostics.empty()) return std::nullopt;
  auto [decls, diags] = Parser::parse_decls(Layout::apply(syntax, *lexed.tokens, true, {}), ParseOptions{});
  if (!diags.empty()) return std::nullopt;
  return ParsedModule{std::move(code), std::move(decls)};
}

std::vector<LangsEntry> entries_of_module(const std::string& language, const std::string& text,
                                          const std::vector<SurfaceDecl>& decls) {
  std::vector<SurfaceDecl> plain;
  plain.reserve(decls.size());
  for (const auto& d : decls) plain.push_back(unwrap(d));

  // Gathered before the equations are visited, so a signature may name a data type declared
  // further down.
  std::set<std::string> own_types;
  for (const auto& d : plain)
    if (auto* data = std::get_if<DData>(&d->desc)) own_types.insert(data->name.text);
  auto is_object = [&](const SurfaceType& ty) {
    auto name = named_type(ty);
    return name && own_types.count(*name) > 0;
  };
  auto sig_of = [&](const std::string& name) -> std::optional<SurfaceType> {
    for (const auto& d : plain)
      if (auto* sig = std::get_if<DSig>(&d->desc); sig && sig->name.text == name) return sig->ty;
    return std::nullopt;
  };
  auto fixity_of = [&](const std::string& bare) -> std::optional<SurfaceDecl> {
    for (const auto& d : plain)
      if (auto* fx = std::get_if<DFixity>(&d->desc))
        for (const auto& op : fx->ops)
          if (op == bare)
            return SurfaceDecl(make_rc<const Located<DeclDesc>>(DFixity{fx->assoc, fx->precedence, {op}}, d->span));
    // The declaration is rebuilt with one operator, so an entry for one of several names sharing a
    // fixity line does not carry the others.
    return std::nullopt;
  };

  std::vector<LangsEntry> out;
  std::set<std::string> seen;
  for (const auto& d : plain) {
    auto* eq = std::get_if<DEquation>(&d->desc);
    if (!eq) continue;
    const std::string& name = eq->name.text;
    // Marked before any other test: a skipped first equation still hides the later ones.
    if (!seen.insert(name).second) continue;
    std::string bare = Qname::bare_of(name);
    if (bare == "main") continue;
    auto sig = sig_of(name);
    // A constant whose type is one of the module's own data types gets no entry. A function
    // returning such a type stays, because its signature is an arrow.
    if (sig && is_object(*sig)) continue;
    std::vector<std::optional<std::string>> params;
    bool simple = true;
    for (const auto& p : eq->params) {
      auto param = param_of(p);
      if (!param) {
        // One pattern that is neither a variable nor a wildcard rejects the whole equation: `first
        // (x :: xs) = x` gives no entry.
        simple = false;
        break;
      }
      params.push_back(*param);
    }
    if (!simple) continue;

    // The slice runs up to the body and so includes the equals sign: `twice f x = ` is trimmed and
    // cut to `twice f x`.
    const std::string lhs = slice(text, d->span.start.offset, eq->body->span.start.offset);
    std::string written(Text::trim(lhs, Text::spaces_tabs_breaks));
    if (!written.empty() && written.back() == '=')
      written = std::string(Text::trim(std::string_view(written).substr(0, written.size() - 1), Text::spaces_tabs_breaks));
    // Entries are searched by bare name, so the left-hand side loses its qualifier too: `M.twice
    // f` becomes `twice f`.
    if (Qname::is_qualified(name)) {
      std::string prefix = Qname::namespace_of(name) + ".";
      if (written.compare(0, prefix.size(), prefix) == 0) written.erase(0, prefix.size());
    }

    auto fixity = fixity_of(bare);
    EntryKind kind = EntryKind::Plain;
    if (Qname::is_operator_name(bare)) kind = EntryKind::Operator;
    else if (fixity) kind = EntryKind::Infix;
    else if (sig) {
      SurfaceType t = strip_ty(*sig);
      // A method takes one of the module's own data types first: with `data Console` declared,
      // `log : Console -> Text` qualifies.
      if (auto* arrow = std::get_if<TArrow>(&t->desc); arrow && is_object(arrow->domain)) kind = EntryKind::Method;
    }
    out.push_back(LangsEntry{language, bare, std::move(params), std::move(written), eq->body, text, kind,
                             std::move(fixity)});
  }
  return out;
}

std::vector<LangsEntry> load(const Syntax_def& syntax, const Reader& read, const std::string& data_root,
                             const std::string& language) {
  std::string path = data_root;
  if (!path.empty() && path.back() != '/') path += '/';
  path += "langs/" + language + ".zorv";
  auto text = read(path);
  if (!text) return {};
  // The text is part of the key, so an edited dictionary is parsed anew. The file is therefore
  // read on each call, even when the cache answers.
  auto key = std::pair{path, *text};
  if (auto hit = g_state.cache.find(key); hit != g_state.cache.end()) return hit->second;
  std::vector<LangsEntry> entries;
  if (auto parsed = parse_module(syntax, path, *text)) {
    entries = entries_of_module(language, parsed->text, parsed->decls);
  } else if (g_state.reported.insert(path).second) {
    std::fprintf(stderr, "zorv: le dictionnaire %s ne se lit pas ; ses notes sont absentes\n", path.c_str());
    std::fflush(stderr);
  }
  // An empty result is stored too, which spares parsing the same unreadable text again.
  g_state.cache.emplace(std::move(key), entries);
  return entries;
}

std::optional<std::vector<SurfaceDecl>> definitions(const Syntax_def& syntax, const std::string& file,
                                                    std::string_view text) {
  auto parsed = parse_module(syntax, file, text);
  if (!parsed) return std::nullopt;
  std::vector<SurfaceDecl> out;
  for (const auto& d : parsed->decls) {
    SurfaceDecl inner = unwrap(d);
    if (auto* eq = std::get_if<DEquation>(&inner->desc); eq && eq->name.text == "main") continue;
    if (auto* sig = std::get_if<DSig>(&inner->desc); sig && sig->name.text == "main") continue;
    // The wrapped declaration is kept; unwrapping served only to recognize `main`, whose signature
    // goes along with its equations.
    out.push_back(d);
  }
  return out;
}

}  // namespace zorv::Langs_consult
