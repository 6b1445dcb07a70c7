// Unused local definitions: the names defined in a where group, a block's definitions or a
// let ... in that nothing outside their own definition uses. The lints decide what to say.
#include <algorithm>
#include <cstdint>

#include "analysis/analysis.h"
#include "analysis/decl_wrappers.h"

namespace zorv::Analysis {

using namespace Surface;

namespace {

// Spans are half-open, so an offset equal to a span's end is outside it.
bool inside_any(const std::vector<Span>& spans, int64_t offset) {
  for (const Span& s : spans)
    if (s.start.offset <= offset && offset < s.stop.offset) return true;
  return false;
}

}  // namespace

std::vector<Unused_definition> unused_local_definitions(const SurfaceProgram& program) {
  Occurrences walk = local_definition_occurrences(program);
  // The walk numbers binders and blocks from 1 with one counter, so tables indexed by binder
  // number stay within the walk's own size. A binder's first binding place in the walk's
  // list names it; its uses are the slice uses[first_use[n] .. first_use[n + 1]).
  int64_t top = 0;
  for (const auto& kv : walk.binders) top = std::max(top, kv.first);
  // One slot more than the highest number, as slot 0 stands for no binder. Numbers that belong to
  // blocks keep a null entry and are skipped later.
  std::vector<const BinderInfo*> info(static_cast<size_t>(top) + 1, nullptr);
  for (const auto& kv : walk.binders) info[static_cast<size_t>(kv.first)] = &kv.second;
  std::vector<const std::string*> names(info.size(), nullptr);
  std::vector<int64_t> first_use(info.size() + 1, 0);
  // Gives 0 for an occurrence that is not a local or whose number is out of range, so the tables
  // are indexed with valid numbers.
  auto binder_of = [&](const Occurrence& o) -> int64_t {
    const auto* l = std::get_if<Local>(&o.kind);
    return l && l->binder > 0 && l->binder <= top ? l->binder : 0;
  };
  for (const Occurrence& o : walk.occurrences) {
    const int64_t n = binder_of(o);
    if (n == 0) continue;
    if (o.binding) {
      if (!names[static_cast<size_t>(n)]) names[static_cast<size_t>(n)] = &o.name;
    } else {
      // Counts go one slot to the right so that the running sum below turns them into start
      // positions. With 2 uses of binder 1 and 3 of binder 2, the table 0, 0, 2, 3 becomes 0, 0,
      // 2, 5: binder 1 owns uses 0 to 1 and binder 2 owns 2 to 4.
      ++first_use[static_cast<size_t>(n) + 1];
    }
  }
  for (size_t i = 1; i < first_use.size(); ++i) first_use[i] += first_use[i - 1];
  std::vector<int64_t> uses(static_cast<size_t>(first_use.back()));
  {
    // A separate copy serves as write positions, because `first_use` must keep the slice bounds
    // for used_outside.
    std::vector<int64_t> fill(first_use.begin(), first_use.end() - 1);
    for (const Occurrence& o : walk.occurrences)
      if (const int64_t n = binder_of(o); n != 0 && !o.binding)
        uses[static_cast<size_t>(fill[static_cast<size_t>(n)]++)] = o.start;
  }
  // A use inside the definition's own spans does not count, so a function that only calls itself
  // is still reported.
  auto used_outside = [&](int64_t n, const std::vector<Span>& own) {
    for (int64_t i = first_use[static_cast<size_t>(n)]; i < first_use[static_cast<size_t>(n) + 1]; ++i)
      if (!inside_any(own, uses[static_cast<size_t>(i)])) return true;
    return false;
  };

  std::vector<Unused_definition> out;
  for (int64_t n = 1; n <= top; ++n) {
    if (!info[static_cast<size_t>(n)]) continue;
    std::visit(overloaded{
                   [&](const Plain&) {},
                   [&](const Defined& d) {
                     // Every declaration of the name counts as its own ground, so one equation
                     // calling the name inside another does not make it used.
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
                     // The right-hand side is given just for a single equation without parameters;
                     // with several equations or with parameters `rhs` stays empty.
                     if (equations == 1 && only->params.empty()) rhs = only->body->span;
                     const LocatedName* head = nullptr;
                     const SurfaceDecl* head_decl = nullptr;
                     // The first declaration that is a signature or an equation supplies the name.
                     // It is read through its wrapper, but `head_decl` keeps the outer declaration
                     // for its full span.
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
                     // A name without a span is reported only if it stands for a pattern, and then
                     // with no name and the span of the whole declaration. Other names without a
                     // span are left out.
                     if (head->span)
                       out.push_back(Unused_definition{head->text, *head->span, rhs});
                     else if (head->text.rfind("$pat$", 0) == 0)  // a pattern binding's made-up name
                       out.push_back(Unused_definition{std::nullopt, (*head_decl)->span, rhs});
                   },
                   [&](const LetBound& l) {
                     if (used_outside(n, {l.span})) return;
                     const std::string* written = names[static_cast<size_t>(n)];
                     const std::string name = written ? *written : std::string();
                     // The span is cut down to the name, which is taken to begin where the binding
                     // begins: a five-byte name at offset 40 gives 40..45. The length is in bytes
                     // and moves the column by the same amount.
                     Span at = l.span;
                     const int32_t len = static_cast<int32_t>(name.size());
                     at.stop = at.start;
                     at.stop.offset += len;
                     at.stop.col += len;
                     out.push_back(Unused_definition{name, at, l.rhs});
                   },
               },
               *info[static_cast<size_t>(n)]);
  }
  // Results were gathered by binder number, so they are put in source order here; entries with the
  // same start keep their binder order.
  std::stable_sort(out.begin(), out.end(), [](const Unused_definition& a, const Unused_definition& b) {
    return a.span.start.offset < b.span.start.offset;
  });
  return out;
}

}  // namespace zorv::Analysis
