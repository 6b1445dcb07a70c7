// What lifting one local definition out of its surroundings takes: the enclosing top-level
// definition, the local definitions it needs (transitively) grouped by block, and the
// variables of enclosing scopes those definitions capture.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "analysis/analysis.h"

namespace zorv::Analysis {

using namespace Surface;

namespace {

bool inside_any(const std::vector<Span>& spans, int64_t start, int64_t stop) {
  for (const Span& d : spans)
    if (d.start.offset <= start && d.stop.offset >= stop) return true;
  return false;
}

std::vector<Span> definition_spans(const BinderInfo& info) {
  std::vector<Span> out;
  if (const auto* d = std::get_if<Defined>(&info))
    for (const SurfaceDecl& x : d->decls) out.push_back(x->span);
  if (const auto* l = std::get_if<LetBound>(&info)) out.push_back(l->span);
  return out;
}

std::optional<int64_t> block_of(const BinderInfo& info) {
  if (const auto* d = std::get_if<Defined>(&info)) return d->block;
  if (const auto* l = std::get_if<LetBound>(&info)) return l->block;
  return std::nullopt;
}

// The signature or equation at the top (inside interfaces and implementations, through
// wrappers) whose span contains `span`.
std::optional<std::string> enclosing_name(const std::vector<SurfaceDecl>& decls, const Span& span) {
  for (const SurfaceDecl& d : decls) {
    std::optional<std::string> found = std::visit(
        overloaded{
            [&](const DSig& s) -> std::optional<std::string> {
              if (d->span.start.offset <= span.start.offset && d->span.stop.offset >= span.stop.offset) return s.name.text;
              return std::nullopt;
            },
            [&](const DEquation& e) -> std::optional<std::string> {
              if (d->span.start.offset <= span.start.offset && d->span.stop.offset >= span.stop.offset) return e.name.text;
              return std::nullopt;
            },
            [&](const DInterface& i) { return enclosing_name(i.decl.body, span); },
            [&](const DImpl& i) { return enclosing_name(i.decl.body, span); },
            [&](const DPub& p) { return enclosing_name({p.inner}, span); },
            [&](const DOnce& o) { return enclosing_name({o.inner}, span); },
            [&](const auto&) -> std::optional<std::string> { return std::nullopt; },
        },
        d->desc);
    if (found) return found;
  }
  return std::nullopt;
}

}  // namespace

std::optional<LocalScope> local_scope(const SurfaceProgram& program, const Span& span) {
  try {
    Occurrences walk = rename_occurrences_full(program);
    return local_scope(program, walk, span);
  } catch (const Walk_too_deep&) {
    return std::nullopt;
  }
}

std::optional<LocalScope> local_scope(const SurfaceProgram& program, const Occurrences& walk,
                                      const Span& span) {
  const auto& occs = walk.occurrences;
  // The first binding occurrence (in list order) of every local binder.
  std::unordered_map<int64_t, const Occurrence*> binding_of;
  for (const Occurrence& o : occs)
    if (const auto* l = std::get_if<Local>(&o.kind); l && o.binding) binding_of.emplace(l->binder, &o);

  std::optional<int64_t> target;
  for (const Occurrence& o : occs) {
    const auto* l = std::get_if<Local>(&o.kind);
    if (l && o.binding && o.start == span.start.offset && o.stop == span.stop.offset) {
      target = l->binder;
      break;
    }
  }
  if (!target) return std::nullopt;
  auto info_of = [&](int64_t b) -> const BinderInfo* {
    auto it = walk.binders.find(b);
    return it == walk.binders.end() ? nullptr : &it->second;
  };
  const BinderInfo* target_info = info_of(*target);
  if (!target_info || std::holds_alternative<Plain>(*target_info)) return std::nullopt;

  LocalScope answer;
  std::vector<int64_t> taken;
  std::unordered_set<int64_t> taken_set;
  // Depth first: a needed definition is explored before the uses after it, so captures come
  // in the order the occurrence list meets them through the chain of definitions.
  struct Frame {
    int64_t binder;
    std::vector<Span> defs;
    std::string via;
    size_t next = 0;
  };
  std::vector<Frame> stack;
  auto take = [&](int64_t m) {
    taken_set.insert(m);
    taken.push_back(m);
    auto b = binding_of.find(m);
    stack.push_back(Frame{m, definition_spans(*info_of(m)), b == binding_of.end() ? "" : b->second->name});
  };
  take(*target);
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next >= occs.size()) {
      stack.pop_back();
      continue;
    }
    const Occurrence& o = occs[f.next++];
    const auto* l = std::get_if<Local>(&o.kind);
    if (!l || o.binding || l->binder == f.binder || !inside_any(f.defs, o.start, o.stop)) continue;
    auto b = binding_of.find(l->binder);
    if (b == binding_of.end() || inside_any(f.defs, b->second->start, b->second->stop)) continue;
    const BinderInfo* ui = info_of(l->binder);
    if (!ui) continue;
    if (const auto* p = std::get_if<Plain>(ui)) {
      bool listed = false;
      for (const Capture& c : answer.captures) listed = listed || c.name == o.name;
      if (!listed) answer.captures.push_back(Capture{o.name, p->span, f.via});
    } else if (!taken_set.count(l->binder)) {
      take(l->binder);  // invalidates f
    }
  }

  // The chain of blocks from the outermost down to the definition's own.
  std::vector<int64_t> chain;
  for (std::optional<int64_t> b = block_of(*target_info); b;) {
    chain.push_back(*b);
    auto it = walk.parents.find(*b);
    b = it == walk.parents.end() ? std::nullopt : it->second;
  }
  std::reverse(chain.begin(), chain.end());
  for (int64_t blk : chain) {
    std::vector<std::pair<Span, int32_t>> group;
    for (int64_t m : taken) {
      const BinderInfo& info = *info_of(m);
      if (block_of(info) != blk) continue;
      if (const auto* d = std::get_if<Defined>(&info))
        for (const SurfaceDecl& x : d->decls) group.emplace_back(x->span, d->column);
      if (const auto* lb = std::get_if<LetBound>(&info)) group.emplace_back(lb->span, lb->column);
    }
    std::stable_sort(group.begin(), group.end(),
                     [](const auto& a, const auto& b) { return a.first.start.offset < b.first.start.offset; });
    if (!group.empty()) answer.groups.push_back(std::move(group));
  }
  answer.name = enclosing_name(program.decls, span).value_or("");
  return answer;
}

}  // namespace zorv::Analysis
