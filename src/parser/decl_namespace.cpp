// `namespace` blocks (declarations qualified with the block's path, spec owners re-owned,
// and a DNamespace listing the names defined) and `mutual` blocks (their declarations only).
#include <algorithm>

#include "parser/decl_util.h"

namespace zorv::Parser {

using namespace Surface;

namespace {

// The declarations between `{` and `}` of a namespace or mutual block.
std::vector<SurfaceDecl> block_body(ParserState& st) {
  return with_block_col(st, block_col_after_brace(st), [&] {
    std::vector<SurfaceDecl> decls;
    // An empty nested block still gives an optional that holds a value, so it differs from a step
    // that yields nullopt.
    auto wrap = [](std::vector<SurfaceDecl> ds) { return std::optional<std::vector<SurfaceDecl>>(std::move(ds)); };
    for (;;) {
      skip_newlines(st);
      const Token& t = peek(st);
      if (is_eof(t)) break;
      int p = st.pos;
      if (is_kw(t, "mutual") || is_kw(t, "namespace")) {
        bool mutual = is_kw(t, "mutual");
        for (auto& ds : inner_step(st, [&] { return wrap(mutual ? parse_mutual_block(st) : parse_namespace_block(st)); }))
          decls.insert(decls.end(), ds.begin(), ds.end());
      } else if (is_spec_section_kw(t)) {
        // Before the first declaration nothing can own the section, so it goes to an owner of kind
        // Other placed at the section's keyword. After that the latest declaration read owns it.
        attach_specs(st, decls.empty() ? spec_owner(st, "", t.span, SpecOwnerKind::Other) : decl_owner(st, decls.back()));
      } else if (is_delim(t, ";")) {
        advance(st);
      } else if (is_delim(t, "}")) {
        // The closing brace is consumed here, which is why the callers expect only the opening
        // one.
        advance(st);
        break;
      } else {
        std::vector<SurfaceDecl> read = inner_step(st, [&] { return try_parse_decl(st); });
        if (!read.empty()) {
          decls.insert(decls.end(), read.begin(), read.end());
          attach_specs(st, decl_owner(st, decls.back()));
        }
      }
      // A round that consumed nothing would see the same token again and loop forever, so it ends
      // the body.
      if (st.pos == p) break;
    }
    return decls;
  });
}

}  // namespace

std::vector<SurfaceDecl> parse_namespace_block(ParserState& st) {
  advance(st);  // namespace
  skip_newlines(st);
  // With no capitalised name after the keyword the path stays `_`, and a member `f` becomes `_.f`.
  std::string path = "_";
  if (is_upper(peek(st))) {
    Token prev = peek(st);
    path = std::string(text_of(prev));
    advance(st);
    for (;;) {
      const Token& dot = peek(st);
      const Token& next = peek_at(st, st.pos + 1);
      // The dot must touch the names on both sides: `A.B {` gives the path `A.B`, while `A . B {`
      // stops at `A` and then fails to find its brace.
      if (!(is_op(dot, ".") && adjacent(prev, dot) && is_upper(next) && adjacent(dot, next))) break;
      path += ".";
      path += text_of(next);
      prev = next;
      advance(st);
      advance(st);
    }
  }

  // The specs gathered so far are set aside so that only those read inside this block get the
  // prefix. They go back underneath the block's own specs below, also when the brace is missing.
  Splice_list<SpecItem> outer = st.specs;
  st.specs = {};
  std::vector<SurfaceDecl> inner;
  if (expect_kind(st, k_delim("{"), "'{'").ok()) inner = block_body(st);

  std::vector<SurfaceDecl> decls;
  // Nested blocks arrive already qualified, so paths build up from the inside: `f` in B in A comes
  // back as `B.f` and becomes `A.B.f` here.
  for (const auto& d : inner) decls.push_back(prefix_decl_name(path, d));
  Splice_list<SpecItem> specs = outer;
  for (const SpecItem& item : st.specs.to_vector_reversed()) specs = specs.push(prefix_spec(path, item));
  st.specs = specs;

  std::vector<std::string> members;
  for (const auto& d : decls)
    if (auto n = name_of(d)) members.push_back(*n);
  // std::unique drops only neighbouring duplicates, hence the sort. A signature and two equations
  // for `f` give three equal names and one member.
  std::sort(members.begin(), members.end());
  members.erase(std::unique(members.begin(), members.end()), members.end());
  // Declarations for which name_of finds no name add no member, and a block with none gets no
  // DNamespace. A member implies a declaration, so front() exists.
  if (!members.empty()) {
    Span at = decls.front()->span;
    decls.push_back(mk_decl(DNamespace{std::move(members)}, at));
  }
  return decls;
}

std::vector<SurfaceDecl> parse_mutual_block(ParserState& st) {
  advance(st);  // mutual
  skip_newlines(st);
  if (!expect_kind(st, k_delim("{"), "'{'").ok()) return {};
  // Names and spec owners stay as written, and no node marks the block: its declarations join the
  // surrounding list directly.
  return block_body(st);
}

SurfaceDecl prefix_decl_name(std::string_view prefix, const SurfaceDecl& d) {
  auto qualify = [&](const std::string& name) { return std::string(prefix) + "." + name; };
  if (const auto* sig = std::get_if<DSig>(&d->desc)) {
    // The name is copied and only its text changes, so its location still points at the short name
    // in the source.
    LocatedName n = sig->name;
    n.text = qualify(n.text);
    return mk_decl(DSig{n, sig->ty}, d->span);
  }
  if (const auto* eq = std::get_if<DEquation>(&d->desc)) {
    LocatedName n = eq->name;
    n.text = qualify(n.text);
    return mk_decl(DEquation{n, eq->params, eq->body}, d->span);
  }
  // The list made by a nested block must follow its declarations, or it would name members that no
  // longer exist under those names.
  if (const auto* ns = std::get_if<DNamespace>(&d->desc)) {
    std::vector<std::string> members;
    for (const auto& m : ns->members) members.push_back(qualify(m));
    return mk_decl(DNamespace{std::move(members)}, d->span);
  }
  if (const auto* pub = std::get_if<DPub>(&d->desc)) return mk_decl(DPub{prefix_decl_name(prefix, pub->inner)}, d->span);
  if (const auto* once = std::get_if<DOnce>(&d->desc))
    return mk_decl(DOnce{prefix_decl_name(prefix, once->inner)}, d->span);
  // Other kinds of declaration pass through unqualified.
  return d;
}

SpecItem prefix_spec(std::string_view prefix, const SpecItem& item) {
  // An owner without a name stays that way, since a prefix would turn it into a bare `A.`. Items
  // other than sections are returned unchanged.
  if (const auto* s = std::get_if<SpecSectionItem>(&item); s && !s->owner.name.empty()) {
    SpecSectionItem q = *s;
    q.owner.name = std::string(prefix) + "." + q.owner.name;
    return q;
  }
  return item;
}

std::optional<std::string> name_of(const SurfaceDecl& d) {
  if (const auto* sig = std::get_if<DSig>(&d->desc)) return sig->name.text;
  if (const auto* eq = std::get_if<DEquation>(&d->desc)) return eq->name.text;
  // Looks through the same wrappers as prefix_decl_name, so a wrapped declaration that is renamed
  // also appears in the member list.
  if (const auto* pub = std::get_if<DPub>(&d->desc)) return name_of(pub->inner);
  if (const auto* once = std::get_if<DOnce>(&d->desc)) return name_of(once->inner);
  return std::nullopt;
}

}  // namespace zorv::Parser
