// Unused local definitions: the names defined in a where group, a block's definitions or a
// let ... in that nothing outside their own definition uses. The lints decide what to say.
#include <algorithm>
#include <cstdint>

#include "analysis/analysis.h"
#include "analysis/decl_wrappers.h"

namespace zorv::Analysis {

using namespace Surface;

namespace {

bool inside_any(const std::vector<Span>& spans, int64_t offset) {
  for (const Span& s : spans)
    if (s.start.offset <= offset && offset < s.stop.offset) return true;
  return false;
}

}  // namespace

std::vector<Unused_definition> unused_local_definitions(const SurfaceProgram& program) {
  Occurrences walk = local_definition_occurrences(program);
  // (binder, name) of each binding place and (binder, start) of each use, by binder; a
  // binder's first binding place in the walk's list names it.
  std::vector<std::pair<int64_t, const std::string*>> names;
  std::vector<std::pair<int64_t, int64_t>> uses;
  for (const Occurrence& o : walk.occurrences) {
    const auto* l = std::get_if<Local>(&o.kind);
    if (!l) continue;
    if (o.binding)
      names.emplace_back(l->binder, &o.name);
    else
      uses.emplace_back(l->binder, o.start);
  }
  std::stable_sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::sort(uses.begin(), uses.end());
  auto used_outside = [&](int64_t n, const std::vector<Span>& own) {
    for (auto it = std::lower_bound(uses.begin(), uses.end(), std::pair<int64_t, int64_t>(n, INT64_MIN));
         it != uses.end() && it->first == n; ++it)
      if (!inside_any(own, it->second)) return true;
    return false;
  };

  // By binder number, so that the order never depends on the hash table.
  std::vector<int64_t> binders;
  binders.reserve(walk.binders.size());
  for (const auto& kv : walk.binders) binders.push_back(kv.first);
  std::sort(binders.begin(), binders.end());

  std::vector<Unused_definition> out;
  for (int64_t n : binders) {
    std::visit(overloaded{
                   [&](const Plain&) {},
                   [&](const Defined& d) {
                     std::vector<Span> own;
                     for (const SurfaceDecl& x : d.decls) own.push_back(x->span);
                     if (used_outside(n, own)) return;
                     std::optional<Span> rhs;
                     const DEquation* only = nullptr;
                     int equations = 0;
                     for (const SurfaceDecl& x : d.decls)
                       if (const auto* eq = std::get_if<DEquation>(&without_once(x)->desc)) {
                         ++equations;
                         only = eq;
                       }
                     if (equations == 1 && only->params.empty()) rhs = only->body->span;
                     const LocatedName* head = nullptr;
                     const SurfaceDecl* head_decl = nullptr;
                     for (const SurfaceDecl& x : d.decls) {
                       const SurfaceDecl& u = without_once(x);
                       if (const auto* s = std::get_if<DSig>(&u->desc)) head = &s->name;
                       if (const auto* q = std::get_if<DEquation>(&u->desc)) head = &q->name;
                       if (head) {
                         head_decl = &x;
                         break;
                       }
                     }
                     if (!head) return;
                     if (head->span)
                       out.push_back(Unused_definition{head->text, *head->span, rhs});
                     else if (head->text.rfind("$pat$", 0) == 0)  // a pattern binding's made-up name
                       out.push_back(Unused_definition{std::nullopt, (*head_decl)->span, rhs});
                   },
                   [&](const LetBound& l) {
                     if (used_outside(n, {l.span})) return;
                     const auto it = std::lower_bound(names.begin(), names.end(), n,
                                                      [](const auto& e, int64_t b) { return e.first < b; });
                     const std::string name = it == names.end() || it->first != n ? std::string() : *it->second;
                     Span at = l.span;
                     const int32_t len = static_cast<int32_t>(name.size());
                     at.stop = at.start;
                     at.stop.offset += len;
                     at.stop.col += len;
                     out.push_back(Unused_definition{name, at, l.rhs});
                   },
               },
               walk.binders.at(n));
  }
  std::stable_sort(out.begin(), out.end(), [](const Unused_definition& a, const Unused_definition& b) {
    return a.span.start.offset < b.span.start.offset;
  });
  return out;
}

}  // namespace zorv::Analysis
