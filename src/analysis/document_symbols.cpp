// Document symbols: the outline of a text's top-level declarations, with constructors,
// fields, operations and methods as children. Value symbols are merged by name (a signature
// and its equations make one symbol covering them all); their detail is the signature line
// the symbol index holds, the index being built with the default syntax.
#include <algorithm>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "analysis/analysis.h"
#include "analysis/decl_wrappers.h"
#include "support/overloaded.h"

namespace zorv::Analysis {

namespace {

// Peels parenthesis, forall, qualified and `with` layers in whatever order they nest, then tests
// what remains. A TForall around a TParen around a TArrow is a function type; a bare type name is
// not, even if it stands for an arrow, because no name is resolved here.
bool is_function_type(const SurfaceType& t) {
  const SurfaceType* p = &t;
  for (;;) {
    const auto& d = (*p)->desc;
    if (const auto* x = std::get_if<Surface::TParen>(&d)) {
      p = &x->inner;
    } else if (const auto* f = std::get_if<Surface::TForall>(&d)) {
      p = &f->body;
    } else if (const auto* q = std::get_if<Surface::TQual>(&d)) {
      p = &q->body;
    } else if (const auto* w = std::get_if<Surface::TWith>(&d)) {
      p = &w->ty;
    } else {
      return std::holds_alternative<Surface::TArrow>(d);
    }
  }
}

using Offsets = std::pair<int64_t, int64_t>;

// The name a top-level declaration declares ("" for none).
std::string declared_name(const SurfaceDecl& wrapped) {
  const SurfaceDecl& d = without_wrappers(wrapped);
  // The generic lambda takes the kinds without a case of their own, implementations included, and
  // gives them the empty string. Overload resolution prefers the exact cases above it.
  return std::visit(overloaded{
                        [](const Surface::DSig& s) -> std::string { return s.name.text; },
                        [](const Surface::DEquation& e) -> std::string { return e.name.text; },
                        [](const Surface::DData& x) -> std::string { return x.name.text; },
                        [](const Surface::DRecord& r) -> std::string { return r.decl.name.text; },
                        [](const Surface::DTypeAlias& a) -> std::string { return a.name.text; },
                        [](const Surface::DInterface& i) -> std::string { return i.decl.name.text; },
                        [](const Surface::DEffect& x) -> std::string { return x.decl.name.text; },
                        [](const auto&) { return std::string(); },
                    },
                    static_cast<const Surface::DeclDesc::Base&>(d->desc));
}

// Builds the outline one declaration at a time: top() is called per declaration, in the order the
// symbols should appear, and the caller then takes `out`. It holds references to the tokens and
// the index, so both must outlive it.
class Outline {
 public:
  Outline(const std::vector<Token>& tokens, const SymbolIndex& index) : tokens_(tokens), index_(index) {}

  // values_ stores positions in this vector, so while top() is still being called entries may be
  // appended but not removed or reordered.
  std::vector<DocumentSymbol> out;

  void top(const SurfaceDecl& wrapped) {
    const SurfaceDecl& d = without_wrappers(wrapped);
    // The range is the inner declaration's own span, not that of a wrapper around it.
    const Offsets range{d->span.start.offset, d->span.stop.offset};
    using namespace Surface;
    // A signature counts as a function by its type, an equation by having at least one parameter;
    // value() reconciles the two when both exist for one name.
    std::visit(overloaded{
                   [&](const DSig& s) { value(s.name.text, is_function_type(s.ty), range); },
                   [&](const DEquation& e) { value(e.name.text, !e.params.empty(), range); },
                   [&](const DData& x) {
                     DocumentSymbol sym = parent(x.name, "type", range);
                     // Built only when the first constructor without a recorded span turns up, and
                     // then reused, so a declaration whose constructors all have spans costs no
                     // token pass.
                     std::optional<Range_names> names;
                     for (const ConDef& c : x.cons) {
                       if (!c.name.span && !names) names.emplace(tokens_, range);
                       const Offsets sel = c.name.span ? Offsets{c.name.span->start.offset, c.name.span->stop.offset}
                                                       : names->first(true, c.name.text);
                       sym.children.push_back(leaf(c.name.text, "constructor", sel));
                     }
                     out.push_back(std::move(sym));
                   },
                   [&](const DRecord& r) {
                     DocumentSymbol sym = parent(r.decl.name, "record", range);
                     // Fields are looked up by spelling among the identifier tokens of the whole
                     // declaration, hence one table for all of them.
                     const Range_names names(tokens_, range);
                     for (const auto& f : r.decl.fields)
                       sym.children.push_back(leaf(f.first, "field", names.first(false, f.first)));
                     out.push_back(std::move(sym));
                   },
                   [&](const DTypeAlias& a) { out.push_back(parent(a.name, "alias", range)); },
                   [&](const DInterface& i) {
                     DocumentSymbol sym = parent(i.decl.name, "interface", range);
                     sym.children = methods(i.decl.body);
                     out.push_back(std::move(sym));
                   },
                   [&](const DEffect& x) {
                     DocumentSymbol sym = parent(x.decl.name, "effect", range);
                     const Range_names names(tokens_, range);
                     for (const auto& op : x.decl.ops)
                       sym.children.push_back(leaf(op.first, "operation", names.first(false, op.first)));
                     out.push_back(std::move(sym));
                   },
                   [&](const DImpl& i) {
                     // An implementation is listed under the name of its interface. Only values
                     // are merged by name, so two implementations of one interface stay two
                     // entries.
                     DocumentSymbol sym = parent(i.decl.iface, "implementation", range);
                     sym.children = methods(i.decl.body);
                     out.push_back(std::move(sym));
                   },
                   [&](const auto&) {},
               },
               static_cast<const Surface::DeclDesc::Base&>(d->desc));
  }

 private:
  const std::vector<Token>& tokens_;
  const SymbolIndex& index_;
  // Positions are kept instead of pointers because `out` may reallocate as it grows.
  std::unordered_map<std::string, size_t> values_;  // name -> position in `out`

  // Gives nullopt both for a name the index lacks and for one it holds without a signature, such
  // as a value with equations only.
  std::optional<std::string> detail(const std::string& n) const {
    auto it = index_.find(n);
    if (it == index_.end() || !it->second.signature) return std::nullopt;
    return std::string(trim_line(*it->second.signature));
  }

  // The first identifier (or upper-case identifier) token spelling `n` inside the range.
  Offsets name_tok(bool upper, const std::string& n, const Offsets& r) const {
    // The range is half-open here: a token starting exactly at r.second is not considered.
    for (auto it = first_token_at(tokens_, r.first); it != tokens_.end() && it->span.start.offset < r.second; ++it)
      if (const std::string* text = name_text(*it, upper); text && *text == n)
        return {it->span.start.offset, it->span.stop.offset};
    return no_token(n, r);
  }

  // The first identifier and upper-case identifier token of each spelling inside a range,
  // found in one pass: the fields of a record or the operations of an effect are many
  // lookups in one range (thousands in a generated record).
  class Range_names {
   public:
    Range_names(const std::vector<Token>& tokens, const Offsets& r) : range_(r) {
      // A token has one kind, so it enters at most one of the two tables. try_emplace leaves an
      // existing entry alone, which keeps the first token of each spelling, the same answer
      // name_tok gives.
      for (auto it = first_token_at(tokens, r.first); it != tokens.end() && it->span.start.offset < r.second; ++it)
        for (bool upper : {false, true})
          if (const std::string* text = name_text(*it, upper))
            (upper ? uppers_ : idents_).try_emplace(*text, Offsets{it->span.start.offset, it->span.stop.offset});
    }
    Offsets first(bool upper, const std::string& n) const {
      const auto& names = upper ? uppers_ : idents_;
      auto it = names.find(n);
      return it == names.end() ? no_token(n, range_) : it->second;
    }

   private:
    Offsets range_;
    // The keys are views of the token texts, not copies, so the tokens must outlive this object.
    std::unordered_map<std::string_view, Offsets> idents_, uppers_;
  };

  // The binary search needs the tokens sorted by start offset. With starts 0, 4 and 9, offset 5
  // yields the token at 9: one that begins before the offset is skipped even if it reaches past
  // it.
  static std::vector<Token>::const_iterator first_token_at(const std::vector<Token>& tokens, int64_t offset) {
    return std::lower_bound(tokens.begin(), tokens.end(), offset,
                            [](const Token& t, int64_t o) { return t.span.start.offset < o; });
  }

  // Returns null for a token of the other class, so a lower-case search cannot hit an upper-case
  // token and the reverse.
  static const std::string* name_text(const Token& t, bool upper) {
    if (upper) {
      if (const auto* u = std::get_if<TokenKind::Upper>(&t.kind.v)) return &u->text.str();
    } else if (const auto* i = std::get_if<TokenKind::Ident>(&t.kind.v)) {
      return &i->text.str();
    }
    return nullptr;
  }

  // Where a name no token spells is placed: the range's start, as long as the name.
  static Offsets no_token(const std::string& n, const Offsets& r) {
    // The result never runs past the range, and an empty name still counts as one byte. A
    // five-byte name gives 10..15 in the range 10..40, but 10..12 in the range 10..12.
    const int64_t len = std::max<int64_t>(1, static_cast<int64_t>(n.size()));
    return {r.first, std::min(r.second, r.first + len)};
  }

  // The recorded span of the name wins; the token search is only the fallback. The children start
  // empty and are filled by the caller.
  DocumentSymbol parent(const LocatedName& name, std::string_view kind, const Offsets& range) const {
    const Offsets sel = name.span ? Offsets{name.span->start.offset, name.span->stop.offset}
                                  : name_tok(true, name.text, range);
    return DocumentSymbol{name.text, std::nullopt, kind, range, sel, {}};
  }

  // A leaf has no extent of its own beyond its name, so the range and the selection are the same.
  static DocumentSymbol leaf(const std::string& name, std::string_view kind, const Offsets& sel) {
    return DocumentSymbol{name, std::nullopt, kind, sel, sel, {}};
  }

  // The first declaration of a name creates the symbol and fixes its place in the outline, its
  // detail and its selection. Later ones only widen the range and may change the kind.
  void value(const std::string& n, bool function, const Offsets& range) {
    auto it = values_.find(n);
    if (it == values_.end()) {
      // The position is recorded before the push, while out.size() is still the index the new
      // symbol will get.
      values_.emplace(n, out.size());
      out.push_back(DocumentSymbol{n, detail(n), function ? "function" : "constant", range,
                                   name_tok(false, n, range), {}});
      return;
    }
    DocumentSymbol& sym = out[it->second];
    // A signature at 10..30 and an equation at 31..50 become 10..50. Whatever stands between two
    // declarations of one name is covered as well.
    sym.range = {std::min(sym.range.first, range.first), std::max(sym.range.second, range.second)};
    // Once a symbol is a function it stays one. A signature whose type shows no arrow is still
    // turned into a function by an equation with parameters.
    sym.kind = (function || sym.kind == "function") ? "function" : "constant";
  }

  // Unlike value(), this does not merge: a method's signature and its equation in the same body
  // give two children. Declarations of other kinds in the body are passed over.
  std::vector<DocumentSymbol> methods(const std::vector<SurfaceDecl>& body) const {
    std::vector<DocumentSymbol> out;
    for (const SurfaceDecl& m : body) {
      const SurfaceDecl& d = without_wrappers(m);
      const Offsets range{d->span.start.offset, d->span.stop.offset};
      const LocatedName* head = nullptr;
      if (const auto* s = std::get_if<Surface::DSig>(&d->desc)) head = &s->name;
      if (const auto* e = std::get_if<Surface::DEquation>(&d->desc)) head = &e->name;
      if (head) {
        // The detail is looked up under the method's bare name, in the same index that serves
        // top-level values.
        out.push_back(DocumentSymbol{head->text, detail(head->text), "method", range,
                                     name_tok(false, head->text, range), {}});
      } else if (const auto* t = std::get_if<Surface::DAssocType>(&d->desc)) {
        out.push_back(DocumentSymbol{t->decl.name, std::nullopt, "type", range,
                                     name_tok(true, t->decl.name, range), {}});
      } else if (const auto* f = std::get_if<Surface::DAssocEffect>(&d->desc)) {
        out.push_back(DocumentSymbol{f->decl.name, std::nullopt, "effect", range,
                                     name_tok(true, f->decl.name, range), {}});
      }
    }
    return out;
  }
};

}  // namespace

std::vector<DocumentSymbol> document_symbols(const Syntax_def& syntax, std::string_view text) {
  auto parsed = parse_for_rename(syntax, text);
  // A text that cannot be parsed gives an empty outline, not an error.
  if (!parsed) return {};
  const SymbolIndex index = symbol_index(nullptr, text);
  Outline outline(parsed->tokens, index);
  // The parser lifts a namespace block's declarations to the top level, qualified, and
  // lists their names in a namespace declaration; those members stay out of the outline.
  Name_set members;
  // All member names are gathered before any symbol is made, so it does not matter whether a
  // namespace declaration comes before or after its members.
  for (const SurfaceDecl& d : parsed->program.decls)
    if (const auto* ns = std::get_if<Surface::DNamespace>(&d->desc)) members.insert(ns->members.begin(), ns->members.end());
  for (const SurfaceDecl& d : parsed->program.decls)
    if (!members.count(declared_name(d))) outline.top(d);
  // `out` is a member, not a local variable, so without std::move the whole vector would be
  // copied.
  return std::move(outline.out);
}

// The text is parsed once, here; the returned function owns the symbol list and only searches it,
// so it can be called many times cheaply.
std::function<std::optional<std::pair<int64_t, int64_t>>(int64_t)> definitions_of(const Syntax_def& syntax,
                                                                                   std::string_view text) {
  std::vector<DocumentSymbol> symbols = document_symbols(syntax, text);
  return [symbols = std::move(symbols)](int64_t p) -> std::optional<std::pair<int64_t, int64_t>> {
    // Both ends count as inside, so a position just after the last byte still finds its
    // definition. Where ranges touch or overlap the earlier symbol in the outline wins: with 0..10
    // and 10..20, position 10 gives 0..10.
    for (const DocumentSymbol& s : symbols)
      if (s.range.first <= p && p <= s.range.second) return s.range;
    return std::nullopt;
  };
}

}  // namespace zorv::Analysis
