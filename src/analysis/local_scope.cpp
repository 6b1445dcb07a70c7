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

// A Defined binder gives one span for each of its declarations, a LetBound one a single span, and
// a Plain one none.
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
    // The first match in list order ends the search; an interface or implementation with no match
    // inside does not stop it from going on to the next declaration.
    if (found) return found;
  }
  return std::nullopt;
}

}  // namespace

// Walks the whole program for a single question. For several spans in one program, build one
// Local_scopes and call at() on it repeatedly.
std::optional<LocalScope> local_scope(const SurfaceProgram& program, const Span& span) {
  return Local_scopes(program).at(span);
}

Local_scopes::Local_scopes(const SurfaceProgram& program) : program_(program) {
  try {
    walk_ = rename_occurrences_full(program);
  } catch (const Walk_too_deep&) {
    // The failure is kept as a flag instead of being thrown on, and at() then answers nullopt for
    // every span.
    too_deep_ = true;
    return;
  }
  const auto& occs = walk_.occurrences;
  // emplace keeps the first binding occurrence in list order when a binder has several.
  for (size_t i = 0; i < occs.size(); ++i)
    if (const auto* l = std::get_if<Local>(&occs[i].kind); l && occs[i].binding) binding_of_.emplace(l->binder, i);
  // Occurrence indices ordered by start offset, for the binary searches in at(). The occurrence
  // list itself keeps its order, which decides ties and the order of captures.
  by_start_.resize(occs.size());
  for (size_t i = 0; i < occs.size(); ++i) by_start_[i] = i;
  std::stable_sort(by_start_.begin(), by_start_.end(),
                   [&](size_t a, size_t b) { return occs[a].start < occs[b].start; });
}

std::optional<LocalScope> Local_scopes::at(const Span& span) const {
  if (too_deep_) return std::nullopt;
  const auto& occs = walk_.occurrences;
  // The first binding occurrence, in list order, exactly at the span.
  std::optional<int64_t> target;
  {
    auto lo = std::lower_bound(by_start_.begin(), by_start_.end(), span.start.offset,
                               [&](size_t i, int64_t at) { return occs[i].start < at; });
    // The list size stands for "nothing found". Taking the smallest index restores list order, as
    // by_start_ runs by offset.
    size_t best = occs.size();
    for (auto it = lo; it != by_start_.end() && occs[*it].start == span.start.offset; ++it) {
      const Occurrence& o = occs[*it];
      if (o.binding && o.stop == span.stop.offset && std::holds_alternative<Local>(o.kind)) best = std::min(best, *it);
    }
    if (best < occs.size()) target = std::get<Local>(occs[best].kind).binder;
  }
  if (!target) return std::nullopt;
  auto info_of = [&](int64_t b) -> const BinderInfo* {
    auto it = walk_.binders.find(b);
    return it == walk_.binders.end() ? nullptr : &it->second;
  };
  const BinderInfo* target_info = info_of(*target);
  // A Plain binder has no definition spans, so there is nothing to lift.
  if (!target_info || std::holds_alternative<Plain>(*target_info)) return std::nullopt;

  // The occurrences inside a definition's spans, in list order.
  auto inside = [&](const std::vector<Span>& defs) {
    // Collects by offset, then sorts the indices back into list order. Spans that overlap would
    // report an occurrence twice, hence the removal of duplicates.
    std::vector<size_t> out;
    for (const Span& d : defs) {
      auto lo = std::lower_bound(by_start_.begin(), by_start_.end(), d.start.offset,
                                 [&](size_t i, int64_t at) { return occs[i].start < at; });
      for (auto it = lo; it != by_start_.end() && occs[*it].start <= d.stop.offset; ++it)
        if (occs[*it].stop <= d.stop.offset) out.push_back(*it);
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  };

  LocalScope answer;
  std::vector<int64_t> taken;
  std::unordered_set<int64_t> taken_set;
  // Depth first: a needed definition is explored before the uses after it, so captures come
  // in the order the occurrence list meets them through the chain of definitions.
  struct Frame {
    int64_t binder;
    std::vector<Span> defs;
    // The name of the definition whose body is being read, recorded in each capture found there;
    // empty if the binder has no binding occurrence.
    std::string via;
    std::vector<size_t> uses;
    size_t next = 0;
  };
  std::vector<Frame> stack;
  // The binder must have an entry in walk_.binders, because info_of is dereferenced without a
  // check; both callers make sure of it first. Marking it as taken before its uses are read is
  // what ends the walk when definitions refer to each other.
  auto take = [&](int64_t m) {
    taken_set.insert(m);
    taken.push_back(m);
    auto b = binding_of_.find(m);
    std::vector<Span> defs = definition_spans(*info_of(m));
    std::vector<size_t> uses = inside(defs);
    stack.push_back(Frame{m, std::move(defs), b == binding_of_.end() ? "" : occs[b->second].name, std::move(uses)});
  };
  take(*target);
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next >= f.uses.size()) {
      stack.pop_back();
      continue;
    }
    // `next` is advanced before anything is pushed, so when this frame is on top again it resumes
    // after the use that led away from it.
    const Occurrence& o = occs[f.uses[f.next++]];
    const auto* l = std::get_if<Local>(&o.kind);
    // A definition's uses of itself are no dependency, and binding occurrences are not uses.
    if (!l || o.binding || l->binder == f.binder || !inside_any(f.defs, o.start, o.stop)) continue;
    auto b = binding_of_.find(l->binder);
    // A variable bound inside the definition's own spans moves along with it, so it is neither a
    // capture nor a further definition to take.
    if (b == binding_of_.end() || inside_any(f.defs, occs[b->second].start, occs[b->second].stop)) continue;
    const BinderInfo* ui = info_of(l->binder);
    if (!ui) continue;
    if (const auto* p = std::get_if<Plain>(ui)) {
      // Captures are unique by name, and the first one met supplies the span and `via`. If two
      // needed definitions both use a parameter x, only the one read first is named.
      bool listed = false;
      for (const Capture& c : answer.captures) listed = listed || c.name == o.name;
      if (!listed) answer.captures.push_back(Capture{o.name, p->span, f.via});
    } else if (!taken_set.count(l->binder)) {
      take(l->binder);  // invalidates f
    }
  }

  // The chain of blocks from the outermost down to the definition's own.
  std::vector<int64_t> chain;
  // Follows the parent links outwards, so the blocks arrive innermost first and are reversed
  // below.
  for (std::optional<int64_t> b = block_of(*target_info); b;) {
    chain.push_back(*b);
    auto it = walk_.parents.find(*b);
    b = it == walk_.parents.end() ? std::nullopt : it->second;
  }
  std::reverse(chain.begin(), chain.end());
  std::unordered_map<int64_t, std::vector<std::pair<Span, int32_t>>> by_block;
  // `taken` is in the order of discovery. Here it is split by block, with each span paired with
  // the column of its definition.
  for (int64_t m : taken) {
    const BinderInfo& info = *info_of(m);
    auto blk = block_of(info);
    if (!blk) continue;
    auto& group = by_block[*blk];
    if (const auto* d = std::get_if<Defined>(&info))
      for (const SurfaceDecl& x : d->decls) group.emplace_back(x->span, d->column);
    if (const auto* lb = std::get_if<LetBound>(&info)) group.emplace_back(lb->span, lb->column);
  }
  // Groups come out with the outermost block first, and only for blocks on the chain; a block that
  // contributes no definition leaves no empty group.
  for (int64_t blk : chain) {
    auto it = by_block.find(blk);
    if (it == by_block.end() || it->second.empty()) continue;
    std::vector<std::pair<Span, int32_t>> group = std::move(it->second);
    // Puts each group in source order. A target with declarations at 40 and 60 that needs a
    // definition at 20 in the same block gives 20, 40, 60.
    std::stable_sort(group.begin(), group.end(),
                     [](const auto& a, const auto& b) { return a.first.start.offset < b.first.start.offset; });
    answer.groups.push_back(std::move(group));
  }
  // The name stays empty when no signature or equation contains the span.
  answer.name = enclosing_name(program_.decls, span).value_or("");
  return answer;
}

}  // namespace zorv::Analysis
