// Array literals built in place over typed Core.
#include "core/array_birth.h"

#include <algorithm>
#include <unordered_map>

#include "core/lower_shared.h"
#include "support/strf.h"

namespace zorv::Array_birth {

namespace {

CoreTerm typed_node(CoreKind k, const Span& s, std::optional<CoreType> ty) {
  auto n = Core::mk(std::move(k), s);
  n->node_type = std::move(ty);
  return n;
}

// The elements of a literal list spine, or nothing when the term is not one.
std::optional<std::vector<CoreTerm>> literal_elements(CoreTerm t) {
  std::vector<CoreTerm> out;
  for (;;) {
    const auto* c = std::get_if<Kind::Con>(&t->kind);
    if (!c) return std::nullopt;
    if (c->key.view() == "Nil" && c->args.empty()) return out;
    if (c->key.view() != "::" || c->args.size() != 2) return std::nullopt;
    out.push_back(c->args[0]);
    t = c->args[1];
  }
}

struct Births {
  Sym conversion;
  std::unordered_map<int64_t, bool> array_holes;  // hole number -> converts to a mutable Array
  std::vector<Diagnostic> diags;

  // Indexed once, so that each literal looks its hole up in constant time; the first entry
  // of a number counts.
  void index(const HoleTable& holes) {
    for (const auto& [k, ty] : holes) {
      if (array_holes.count(k)) continue;
      array_holes.emplace(k, converts_to_array(ty));
    }
  }

  static bool converts_to_array(const CoreType& ty) {
    const auto* d = std::get_if<Ty::Dict>(&ty->desc);
    return d && d->iface.view() == "IsList" && d->args.size() == 1 &&
           Core::array_container(d->args[0]) == ArrayContainer::Array;
  }

  bool is_array_hole(int64_t n) const {
    auto it = array_holes.find(n);
    return it != array_holes.end() && it->second;
  }

  static CoreTerm int_arg(int64_t v, const Span& s) {
    CoreTerm lit = typed_node(Kind::IntLit{Big_int(v)}, s, Core::ty_int());
    return typed_node(Kind::Prim{Core::prim(Prim::Op::toInt), {lit}}, s, Core::ty_int());
  }

  CoreTerm birth(const CoreTerm& t, const std::vector<CoreTerm>& elems) {
    const Span& s = t->span;
    Sym name(strf("$arrlit%lld", static_cast<long long>(s.start.offset)));
    auto var_node = [&] { return typed_node(Kind::Var{name}, s, t->node_type); };
    std::vector<CoreStmt> stmts;
    CoreTerm first = rw(elems[0]);
    CoreTerm alloc = typed_node(
        Kind::Prim{Prim::Perform{Sym("Mut"), Sym("newArr"), 2}, {int_arg(int64_t(elems.size()), s), first}}, s,
        t->node_type);
    stmts.emplace_back(Stmt::Bind{Core::mk_pat(Pat::Var{Core::fab(name)}, s), alloc});
    for (size_t i = 1; i < elems.size(); ++i) {
      CoreTerm e = rw(elems[i]);
      CoreTerm set =
          Core::mk(Kind::Prim{Prim::Perform{Sym("Mut"), Sym("setArr"), 3}, {var_node(), int_arg(int64_t(i), s), e}}, s);
      stmts.emplace_back(Stmt::Line{set});
    }
    stmts.emplace_back(Stmt::Line{var_node()});
    return typed_node(Kind::Do{std::move(stmts)}, s, t->node_type);
  }

  CoreTerm rw(const CoreTerm& t) {
    Core::check_depth(t->span);
    if (const auto* k = std::get_if<Kind::Known>(&t->kind)) Core::ref_after_typing(k->name);
    if (Lower::is_leaf(t)) return t;
    if (const auto* outer = std::get_if<Kind::App>(&t->kind))
      if (const auto* inner = std::get_if<Kind::App>(&outer->fn->kind))
        if (const auto* f = std::get_if<Kind::Var>(&inner->fn->kind))
          if (const auto* h = std::get_if<Kind::DictHole>(&inner->arg->kind))
            if (f->name == conversion && is_array_hole(h->hole)) {
              auto elems = literal_elements(outer->arg);
              if (!elems) return t;
              if (elems->empty()) {
                diags.push_back(
                    Diagnostic::make("E0099", "empty_array_literal_binding", Severity::Error, t->span, {}));
                return t;
              }
              return birth(t, *elems);
            }
    // map_children visits a node's fields last to first, list members front to back.
    return Core::map_children([this](const CoreTerm& c) { return rw(c); }, t);
  }
};

}  // namespace

std::pair<CoreTerm, std::vector<Diagnostic>> rewrite(bool in_prelude, const HoleTable& holes,
                                                     const CoreTerm& program) {
  // Without a hole converting to an Array, no literal is built in place: the walk would give
  // the program back as it is (the dictionary pass after it checks every node as this walk
  // does). Most programs have none, so the holes are read once for one before any index is built.
  if (std::none_of(holes.begin(), holes.end(), [](const auto& e) { return Births::converts_to_array(e.second); }))
    return {program, {}};
  Births b{Sym(in_prelude ? "fromListLit" : "Prelude.fromListLit"), {}, {}};
  b.index(holes);
  if (std::none_of(b.array_holes.begin(), b.array_holes.end(), [](const auto& e) { return e.second; }))
    return {program, {}};
  CoreTerm out = b.rw(program);
  return {out, std::move(b.diags)};
}

}  // namespace zorv::Array_birth
