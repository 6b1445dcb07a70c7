// The dictionary-resolution pass: resolving requirements against assumptions and
// implementations, explaining failed holes, and rewriting holes into dictionaries.
#include <algorithm>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "core/dict_resolve.h"
#include "core/core_children.h"
#include "core/lower_shared.h"
#include "errors/names.h"
#include "support/guard.h"
#include "support/overloaded.h"

namespace zorv::Dict_resolve {

bool report_less(const AmbiguityReport& a, const AmbiguityReport& b) {
  if (a.iface.view() != b.iface.view()) return a.iface.view() < b.iface.view();
  if (a.types != b.types) return a.types < b.types;
  return a.candidates < b.candidates;
}

Sym original_dict(const IfaceEnv& env, Sym name) {
  size_t limit = env.overrides.size() + 1;
  for (size_t i = 0; i < limit; ++i) {
    const Sym* next = env.overrides.find(name);
    if (!next || *next == name) break;
    name = *next;
  }
  return name;
}

namespace {

std::string dr_join(const std::vector<std::string>& xs, const char* sep) {
  std::string out;
  for (size_t i = 0; i < xs.size(); ++i) out += (i ? sep : "") + xs[i];
  return out;
}

std::string dr_types_text(const std::vector<CoreType>& ts) {
  std::vector<std::string> parts;
  for (const auto& t : ts) parts.push_back(Core::pp_ty(t));
  return dr_join(parts, ", ");
}

std::string dr_candidate_text(const ImplInfo& impl) {
  std::string out = impl.iface.str();
  for (const auto& h : impl.head_types) {
    std::string s = Core::pp_ty(h);
    bool compound = std::holds_alternative<Ty::TApp>(h->desc) || std::holds_alternative<Ty::Arrow>(h->desc);
    if (compound && !s.empty() && s.front() != '(') s = "(" + s + ")";
    out += " " + s;
  }
  return out;
}

bool dr_same_types(const std::vector<CoreType>& a, const std::vector<CoreType>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!Core::ty_equal(a[i], b[i])) return false;
  return true;
}

// The number of nodes `ty_equal` may visit in `t` (an action counts as one): equal types
// have equal sizes, so comparing sizes first rejects most unequal pairs without a walk.
size_t dr_ty_size(const CoreType& t) {
  size_t n = 0;
  std::vector<const TypeNode*> todo{t.get()};
  while (!todo.empty()) {
    const TypeNode* u = todo.back();
    todo.pop_back();
    ++n;
    std::visit(overloaded{
                   [&](const Ty::Lazy& x) { todo.push_back(x.type.get()); },
                   [&](const Ty::TApp& x) {
                     todo.push_back(x.head.get());
                     todo.push_back(x.arg.get());
                   },
                   [&](const Ty::Dict& x) {
                     for (const CoreType& a : x.args) todo.push_back(a.get());
                   },
                   [&](const Ty::Arrow& x) {
                     todo.push_back(x.arg.get());
                     todo.push_back(x.result.get());
                   },
                   [&](const Ty::Forall& x) { todo.push_back(x.body.get()); },
                   [](const auto&) {},
               },
               u->desc);
  }
  return n;
}

struct Resolver {
  const IfaceEnv& env;
  const std::vector<DictAssumption>& assumptions;
  // The requirements being resolved, with the sizes of their types: a requirement nested
  // in the one above it is never equal to it, and is rejected without walking either type.
  struct Step {
    Sym iface;
    std::vector<CoreType> types;
    std::vector<size_t> sizes;
  };
  std::vector<Step> path;

  DictOutcome try_impl(const ImplInfo& impl, const std::vector<CoreType>& ts) {
    if (impl.head_types.size() != ts.size()) return Outcome::NoCandidate{};
    std::optional<TySubst> s = TySubst{};
    for (size_t i = 0; i < ts.size() && s; ++i) s = match_ty(impl.head_types[i], ts[i], *s);
    if (!s) return Outcome::NoCandidate{};
    std::vector<DictTerm> subs;
    for (const auto& [j, vs] : impl.context) {
      std::vector<CoreType> wanted;
      for (Sym v : vs) {
        auto it = std::find_if(s->begin(), s->end(), [&](const auto& p) { return p.first == v; });
        if (it == s->end()) return Outcome::NoCandidate{};
        wanted.push_back(it->second);  // as bound: a head variable may be bound to itself
      }
      DictOutcome o = resolve(j, wanted);
      if (std::holds_alternative<Outcome::NoCandidate>(o)) return o;
      if (std::holds_alternative<Outcome::Ambiguous>(o)) return o;
      subs.push_back(std::get<Outcome::Found>(o).dict);
    }
    return Outcome::Found{DictTerm{impl.dict_name, std::move(subs)}};
  }

  DictOutcome resolve(Sym iface, const std::vector<CoreType>& ts) {
    for (const auto& a : assumptions)
      if (a.iface == iface && dr_same_types(a.types, ts)) return Outcome::Found{DictTerm{a.dict, {}}};
    // An implementation whose context asks again for what is being resolved, or for ever
    // larger types, would recurse without end.
    if (path.size() >= size_t(max_context_depth)) return Outcome::NoCandidate{};
    std::vector<size_t> sizes;
    for (const CoreType& t : ts) sizes.push_back(dr_ty_size(t));
    for (const Step& p : path)
      if (p.iface == iface && p.sizes == sizes && dr_same_types(p.types, ts)) return Outcome::NoCandidate{};
    path.push_back(Step{iface, ts, std::move(sizes)});
    DictOutcome out = resolve_impls(iface, ts);
    path.pop_back();
    return out;
  }

  DictOutcome resolve_impls(Sym iface, const std::vector<CoreType>& ts) {
    const std::optional<std::vector<std::string>> sigs = Core::impl_sigs_keyed(env, ts);
    if (const ImplInfo* exact = sigs ? env.impls.find(Sym(Core::impl_key(iface.view(), *sigs))) : nullptr) {
      bool ground = std::all_of(exact->head_types.begin(), exact->head_types.end(),
                                [](const CoreType& h) { return free_ty_vars(h).empty(); });
      if (ground) {
        DictOutcome o = try_impl(*exact, ts);
        if (!std::holds_alternative<Outcome::NoCandidate>(o)) return o;
      }
    }
    std::vector<std::pair<const ImplInfo*, DictTerm>> found;
    std::optional<AmbiguityReport> smallest;
    for (const auto& [key, impl] : env.impls) {
      if (impl.iface != iface) continue;
      DictOutcome o = try_impl(impl, ts);
      if (auto* f = std::get_if<Outcome::Found>(&o)) found.emplace_back(&impl, std::move(f->dict));
      if (auto* a = std::get_if<Outcome::Ambiguous>(&o))
        if (!smallest || report_less(a->report, *smallest)) smallest = a->report;
    }
    if (smallest) return Outcome::Ambiguous{*smallest};
    if (found.empty()) return Outcome::NoCandidate{};
    if (found.size() == 1) return Outcome::Found{found[0].second};
    for (size_t i = 0; i < found.size(); ++i) {
      bool best = true;
      for (size_t j = 0; j < found.size() && best; ++j)
        if (i != j) best = strictly_more_specific(found[i].first->head_types, found[j].first->head_types);
      if (best) return Outcome::Found{found[i].second};
    }
    std::vector<std::string> cands;
    for (const auto& f : found) cands.push_back(dr_candidate_text(*f.first));
    std::sort(cands.begin(), cands.end());
    cands.erase(std::unique(cands.begin(), cands.end()), cands.end());
    return Outcome::Ambiguous{AmbiguityReport{iface, dr_types_text(ts), std::move(cands)}};
  }
};

struct HoleFailureInfo {
  Sym iface;
  std::string heads;
  std::string types;
  std::optional<UndeterminedInfo> undetermined;
  bool satisfiable = false;
  bool all_undetermined = false;
  std::string predicate;
  bool all_rigid = false;
  bool on_action = false;
  bool on_function = false;
};

bool dr_is_undetermined_var(const CoreType& t, const std::vector<Sym>& vars) {
  const auto* v = std::get_if<Ty::Var>(&Core::strip_lazy(t)->desc);
  return v && std::find(vars.begin(), vars.end(), v->name) != vars.end();
}

HoleFailureInfo failure_of(const IfaceEnv& env, Sym iface, const std::vector<CoreType>& ts,
                           const std::optional<UndeterminedInfo>& und) {
  HoleFailureInfo f;
  f.iface = iface;
  std::vector<std::string> heads;
  for (const auto& t : ts) heads.push_back(type_head_of_ty(t).value_or(Core::pp_ty(t)));
  f.heads = dr_join(heads, ", ");
  std::vector<Sym> vars = und ? und->vars : std::vector<Sym>{};
  auto blank = [&](const CoreType& t) {
    return map_tvars(
        [&](Sym v) -> std::optional<CoreType> {
          if (std::find(vars.begin(), vars.end(), v) != vars.end()) return Core::ty_var(Sym("_"));
          return std::nullopt;
        },
        t);
  };
  f.on_action = ts.size() == 1 && std::holds_alternative<Ty::Comp>(ts[0]->desc);
  f.on_function = ts.size() == 1 && std::holds_alternative<Ty::Arrow>(ts[0]->desc);
  if (f.on_action) {
    f.types = Core::pp_ty(blank(std::get<Ty::Comp>(ts[0]->desc).result));
  } else {
    std::vector<std::string> parts;
    for (const auto& t : ts) parts.push_back(Core::pp_ty(blank(t)));
    f.types = dr_join(parts, ", ");
  }
  f.undetermined = und;
  if (!vars.empty()) {
    f.satisfiable = satisfiable_if_determined(env, iface, ts, vars);
    f.all_undetermined = std::all_of(ts.begin(), ts.end(), [&](const CoreType& t) { return dr_is_undetermined_var(t, vars); });
    std::vector<std::string> avoid;
    for (const auto& t : ts)
      if (!dr_is_undetermined_var(t, vars))
        for (auto& n : displayed_tvar_names(t)) avoid.push_back(n);
    auto namer = Names::fresh_namer(avoid);
    std::vector<std::pair<Sym, CoreType>> fresh;
    for (Sym v : vars) {
      std::string n = Names::next(namer);
      fresh.emplace_back(v, Core::ty_var(Sym(n)));
    }
    std::vector<CoreType> shown;
    for (const auto& t : ts)
      shown.push_back(map_tvars(
          [&](Sym v) -> std::optional<CoreType> {
            for (const auto& [k, n] : fresh)
              if (k == v) return n;
            return std::nullopt;
          },
          t));
    f.predicate = Core::pp_predicate(iface, shown);
  }
  f.all_rigid = !ts.empty() && std::all_of(ts.begin(), ts.end(), [](const CoreType& t) {
    return written_tvar_name(t).has_value();
  });
  return f;
}

bool dr_reaches(const IfaceEnv& env, Sym from, Sym target) {
  std::vector<Sym> todo{from};
  std::unordered_set<Sym> seen{from};
  while (!todo.empty()) {
    Sym c = todo.back();
    todo.pop_back();
    const InterfaceInfo* info = env.interfaces.find(c);
    if (!info) continue;
    for (Sym s : info->superclasses) {
      if (s == target) return true;
      if (seen.insert(s).second) todo.push_back(s);
    }
  }
  return false;
}

struct Pass {
  const IfaceEnv& env;
  const ResolveInput& in;
  std::unordered_map<int64_t, DictTerm> resolved;
  std::unordered_map<int64_t, HoleFailureInfo> failed;
  std::unordered_map<int64_t, AmbiguityReport> ambiguous;
  std::unordered_set<int64_t> collected;  // set aside in the collector: they stay holes
  std::unordered_set<int64_t> present;
  std::unordered_set<int64_t> instance_origin;
  std::unordered_map<int64_t, std::pair<Sym, Sym>> shadow;
  std::vector<Diagnostic> diags;

  // With `met`, `collect` walks in the order `rewrite` goes (map_children's), lists the holes
  // as it meets them and checks, as `rewrite` does, that no Known node outlived typing: what
  // `rewrite` would report is then told from the list, without a second walk.
  std::vector<const TermNode*>* met = nullptr;

  // Whether the holes present are kept, to examine those alone. With `met` and no collector,
  // only the holes met are reported and nothing is rewritten or set aside: a hole that is not
  // in the program can be examined too, which changes no report.
  bool keeps_present() const { return !met || in.collector; }

  // One walk records the holes present and, for a method applied to holes, the holes whose
  // interface only reaches the method's through superclasses (`shadow`).
  void collect(const CoreTerm& t) {
    Core::check_depth(t->span);
    if (const auto* h = std::get_if<Kind::DictHole>(&t->kind)) {
      if (met) met->push_back(t.get());
      if (keeps_present()) present.insert(h->hole);
      return;
    }
    if (met)
      if (const auto* k = std::get_if<Kind::Known>(&t->kind)) Core::ref_after_typing(k->name);
    if (std::holds_alternative<Kind::App>(t->kind)) {
      if (met) {
        collect_spine_in_map_order(t);
        return;
      }
      const auto spine = Core::app_spine(t);
      const CoreTerm& head = spine.first;
      const std::vector<CoreTerm>& args = spine.second;  // a name a lambda can take
      if (notes_shadows) note_shadowed(head, args.size(), [&](size_t i) -> const CoreTerm& { return args[i]; });
      collect(head);
      for (const auto& a : args) collect(a);
      return;
    }
    if (met)
      Core::each_child_in_map_order(t->kind, [&](const CoreTerm& c) { collect(c); });
    else
      Core::each_child(t->kind, [&](const CoreTerm& c) { collect(c); });
  }

  // For a method applied to holes: the leading holes whose interface reaches the method's
  // only through superclasses. `arg(i)` is the spine's argument i, from the first.
  template <typename Arg>
  [[gnu::always_inline]] void note_shadowed(const CoreTerm& head, size_t n_args, const Arg& arg) {
    const auto* v = std::get_if<Kind::Var>(&Core::occurrence_head(head)->kind);
    if (!v) return;
    const Sym* m = env.methods.find(v->name);
    const auto* cs = env.constraints.find(v->name);
    if (!m || !cs) return;
    for (size_t i = 0; i < n_args && i < cs->size(); ++i) {
      const auto* h = std::get_if<Kind::DictHole>(&arg(i)->kind);
      if (!h) break;
      Sym c = (*cs)[i].first;
      if (c != *m && dr_reaches(env, c, *m)) shadow[h->hole] = {v->name, *m};
    }
  }

  // An application in the order map_children takes it (an argument before its function, so
  // the last argument first, then the head), read off the spine in place: the walk of every
  // check of a correct program goes through here, and a spine's vector was one allocation
  // per call. Inlined, so that the walk's frames stay as deep as they were.
  [[gnu::always_inline]] void collect_spine_in_map_order(const CoreTerm& t) {
    const CoreTerm* head = &t;
    size_t n = 0;
    while (const auto* a = std::get_if<Kind::App>(&(*head)->kind)) {
      head = &a->fn;
      ++n;
    }
    // Argument i from the first lies n - 1 - i applications down; a method takes a few holes.
    if (notes_shadows)
      note_shadowed(*head, n, [&](size_t i) -> const CoreTerm& {
        const CoreTerm* p = &t;
        for (size_t k = n - 1 - i; k > 0; --k) p = &std::get<Kind::App>((*p)->kind).fn;
        return std::get<Kind::App>((*p)->kind).arg;
      });
    for (const CoreTerm* p = &t; const auto* a = std::get_if<Kind::App>(&(*p)->kind); p = &a->fn) collect(a->arg);
    collect(*head);
  }

  // Resolutions found for holes without assumptions, by interface: such a resolution
  // depends on the interface and the types alone, and a program asks for the same few
  // (Additive Int) at thousands of holes. A short list per interface bounds the search.
  struct Found_resolution {
    std::vector<CoreType> types;
    DictTerm dict;
  };
  std::unordered_map<Sym, std::vector<Found_resolution>> found_memo;
  static constexpr size_t found_memo_per_iface = 8;

  void examine(int64_t n, const CoreType& t) {
    if (is_resolved(n) || (keeps_present() && !present.count(n))) return;
    const auto* d = std::get_if<Ty::Dict>(&t->desc);
    if (!d || d->args.empty()) return;
    static const std::vector<DictAssumption> none;
    const std::vector<DictAssumption>* as = &none;
    for (const auto& [k, v] : in.assumptions)
      if (k == n) {
        as = &v;
        break;
      }
    std::vector<Found_resolution>* memo = as->empty() ? &found_memo[d->iface] : nullptr;
    if (memo)
      for (const Found_resolution& f : *memo)
        if (dr_same_types(f.types, d->args)) {
          // Judging, only which holes are resolved is read: the dictionary is not copied.
          if (keeps_present()) resolved[n] = f.dict;
          else mark_resolved(n);
          return;
        }
    Resolver r{env, *as, {}};
    DictOutcome o = r.resolve(d->iface, d->args);
    std::visit(overloaded{
                   [&](Outcome::Found& f) {
                     if (memo && memo->size() < found_memo_per_iface) memo->push_back({d->args, f.dict});
                     if (keeps_present()) resolved[n] = std::move(f.dict);
                     else mark_resolved(n);
                   },
                   [&](Outcome::Ambiguous& a) {
                     if (!set_aside(n, *d)) ambiguous[n] = std::move(a.report);
                   },
                   [&](Outcome::NoCandidate&) {
                     std::optional<UndeterminedInfo> und;
                     for (const auto& [k, v] : in.undetermined)
                       if (k == n) {
                         und = v;
                         break;
                       }
                     failed[n] = failure_of(env, d->iface, d->args, und);
                     set_aside(n, *d);
                   },
               },
               o);
  }

  bool set_aside(int64_t n, const Ty::Dict& d) {
    if (!in.collector || (in.collects && !in.collects(d.args))) return false;
    in.collector->insert(in.collector->begin(), {d.iface, d.args});
    collected.insert(n);
    return true;
  }

  CoreTerm core_of(const DictTerm& d, const Span& s, bool follow) {
    Sym name = follow ? original_dict(env, d.head) : d.head;
    if (top_binding && name == *top_binding) top_self_reference = true;
    CoreTerm t = Core::mk(Kind::Var{name}, s);
    for (const auto& a : d.args) t = Core::mk(Kind::App{t, core_of(a, s, follow)}, s);
    return t;
  }

  Diagnostic failure_diag(int64_t n, const HoleFailureInfo& f, const Span& s) {
    if (auto it = shadow.find(n); it != shadow.end())
      return Diagnostic::make("E0200", "no_implementation_method_shadow", Severity::Error, s,
                              {{"iface", f.iface.str()},
                               {"type", f.heads},
                               {"method", it->second.first.str()},
                               {"method_iface", it->second.second.str()}});
    std::string key;
    std::string type = f.types;
    bool has_vars = f.undetermined && !f.undetermined->vars.empty();
    if (!f.on_action && has_vars && f.satisfiable) {
      if (f.undetermined->unsigned_binding) {
        key = f.all_undetermined ? "no_implementation_unsigned_binding" : "no_implementation_unsigned_binding_partial";
      } else {
        key = f.all_undetermined ? "no_implementation_undetermined" : "no_implementation_undetermined_partial";
      }
    } else if (f.all_rigid) {
      key = "no_implementation_needs_constraint";
    } else {
      bool tuple = std::find(in.tuple_call_holes.begin(), in.tuple_call_holes.end(), n) != in.tuple_call_holes.end();
      key = ground_variant(env, f.iface, f.heads, f.on_action, f.on_function, tuple);
      if (key == "no_implementation_shadowed") type = f.heads;
    }
    Slots slots = {{"iface", f.iface.str()}, {"type", type}};
    if (f.undetermined && f.undetermined->unsigned_binding) {
      slots.emplace_back("fn", f.undetermined->unsigned_binding->str());
      slots.emplace_back("constraint", f.predicate);
    }
    return Diagnostic::make("E0200", key, Severity::Error, s, std::move(slots));
  }

  // The top-level binding being rewritten, and whether one of its holes became a reference
  // to itself: a dictionary whose defaulted methods take the dictionary they belong to.
  std::optional<Sym> top_binding;
  bool top_self_reference = false;

  // Whether the walk notes the shadowed methods, which only the message of a failed hole reads.
  bool notes_shadows = true;

  // Judging, only which holes are resolved is read: a hole numbered within the marks is
  // marked there rather than given an entry (an allocation) in `resolved`, which keeps the
  // others. Empty when the holes are rewritten.
  std::vector<char> resolved_marks;
  bool is_resolved(int64_t n) const {
    if (n >= 0 && static_cast<uint64_t>(n) < resolved_marks.size()) return resolved_marks[static_cast<size_t>(n)] != 0;
    return resolved.count(n) != 0;
  }
  void mark_resolved(int64_t n) {
    if (n >= 0 && static_cast<uint64_t>(n) < resolved_marks.size()) resolved_marks[static_cast<size_t>(n)] = 1;
    else resolved.try_emplace(n);
  }

  // Top-level groups as map_children rebuilds them (body first, then the groups in order),
  // except that a group whose binding now refers to itself through a resolved hole becomes
  // recursive: before resolution the reference was a hole, which no dependency order sees.
  // A group node that only this pass holds (`owned`: the program handed over, and the bodies
  // of such nodes) is rewritten in place instead, each binding's old tree let go as soon as
  // its new one is made: the old program and the new one are never both whole in memory.
  CoreTerm rewrite_top(const CoreTerm& t, Kind::LetTop& top, bool owned) {
    if (owned) {
      top.body = rewrite(top.body, true);
      for (BindingGroup& g : top.groups)
        for (CoreBinding& b : g.bindings) {
          Restore<std::optional<Sym>> self(top_binding, b.name);
          Restore<bool> seen(top_self_reference, false);
          b.rhs = rewrite(b.rhs);
          if (top_self_reference) g.recursive = true;
        }
      return t;
    }
    CoreTerm body = rewrite(top.body);
    bool changed = body.get() != top.body.get();
    std::vector<BindingGroup> groups;
    groups.reserve(top.groups.size());
    for (const BindingGroup& g : top.groups) {
      BindingGroup out{g.recursive, {}};
      out.bindings.reserve(g.bindings.size());
      for (const CoreBinding& b : g.bindings) {
        Restore<std::optional<Sym>> self(top_binding, b.name);
        Restore<bool> seen(top_self_reference, false);
        CoreTerm rhs = rewrite(b.rhs);
        if (top_self_reference) out.recursive = true;
        changed = changed || rhs.get() != b.rhs.get();
        out.bindings.push_back(CoreBinding{b.name, b.type, std::move(rhs)});
      }
      changed = changed || out.recursive != g.recursive;
      groups.push_back(std::move(out));
    }
    if (!changed) return t;
    return make_rc<TermNode>(Kind::LetTop{std::move(groups), std::move(body)}, t->span, t->node_type);
  }

  CoreTerm rewrite(const CoreTerm& t, bool owned = false) {
    Core::check_depth(t->span);
    if (const auto* k = std::get_if<Kind::Known>(&t->kind)) Core::ref_after_typing(k->name);
    if (auto* top = std::get_if<Kind::LetTop>(&t->kind)) return rewrite_top(t, *top, owned && t->rc_count() == 1);
    const auto* h = std::get_if<Kind::DictHole>(&t->kind);
    if (!h) {
      // A dictionary hole never reaches here, so the shared leaf test is this pass's.
      if (Lower::is_leaf(t)) return t;
      // map_children visits a node's fields last to first, list members front to back.
      return Core::map_children([this](const CoreTerm& c) { return rewrite(c); }, t);
    }
    int64_t n = h->hole;
    if (auto it = resolved.find(n); it != resolved.end()) return core_of(it->second, t->span, instance_origin.count(n) != 0);
    report_unresolved(n, t->span);
    return t;
  }

  // What stays of a hole that no dictionary fills: an error, unless the collector took it.
  void report_unresolved(int64_t n, const Span& s) {
    if (auto it = ambiguous.find(n); it != ambiguous.end()) {
      diags.push_back(Diagnostic::make("E0200", "ambiguous_instances", Severity::Error, s,
                                       {{"iface", it->second.iface.str()},
                                        {"type", it->second.types},
                                        {"candidates", dr_join(it->second.candidates, "`, `")}}));
      return;
    }
    if (collected.count(n)) return;
    if (auto it = failed.find(n); it != failed.end()) {
      diags.push_back(failure_diag(n, it->second, s));
      return;
    }
    diags.push_back(Diagnostic::make("E0100", "dict_hole_escaped_resolution", Severity::Error, s, {}));
  }
};

bool dr_literal_key(const std::string& k) {
  return k == "numeric_literal_expected_string" || k == "numeric_literal_expected_bool" ||
         k == "numeric_literal_applied" || k == "numeric_literal_nonnumeric";
}

std::vector<Diagnostic> dr_filter(std::vector<Diagnostic> ds) {
  std::unordered_set<int32_t> literal_lines;
  for (const auto& d : ds)
    if (d.code == "E0200" && dr_literal_key(d.key) && Diagnostic::slot(d.slots, "type"))
      literal_lines.insert(d.primary.span.start.line);
  std::vector<Diagnostic> first;
  for (auto& d : ds)
    if (dr_literal_key(d.key) || !literal_lines.count(d.primary.span.start.line)) first.push_back(std::move(d));
  std::unordered_set<int32_t> tuple_lines;
  for (const auto& d : first)
    if (d.key == "no_implementation_on_tuple_c_call") tuple_lines.insert(d.primary.span.start.line);
  std::vector<Diagnostic> kept;
  for (auto& d : first)
    if (d.key != "no_implementation_on_function" || !tuple_lines.count(d.primary.span.start.line))
      kept.push_back(std::move(d));
  // A definition without signature whose type nothing decides fails once per interface it
  // needs (a comprehension: Alternative, Applicative, Monad): one error names the definition,
  // where its first failure was.
  std::vector<Diagnostic> out;
  std::set<std::string> undecided;
  for (auto& d : kept) {
    const bool unsigned_binding =
        d.key == "no_implementation_unsigned_binding" || d.key == "no_implementation_unsigned_binding_partial";
    std::optional<std::string> fn = unsigned_binding ? Diagnostic::slot(d.slots, "fn") : std::nullopt;
    if (!fn) {
      out.push_back(std::move(d));
      continue;
    }
    if (!undecided.insert(*fn).second) continue;
    out.push_back(Diagnostic::make("E0200", "undecided_binding_type", Severity::Error, d.primary.span, {{"fn", *fn}}));
  }
  return out;
}

void dr_under_heads(const std::function<bool(Sym)>& is_head, const CoreTerm& t, std::set<int64_t>& out) {
  Core::check_depth(t->span);
  if (std::holds_alternative<Kind::App>(t->kind)) {
    auto [head, args] = Core::app_spine(t);
    if (const auto* v = std::get_if<Kind::Var>(&head->kind); v && is_head(v->name))
      for (const auto& a : args)
        if (const auto* h = std::get_if<Kind::DictHole>(&a->kind)) out.insert(h->hole);
  }
  Core::iter_subterms([&](const CoreTerm& c) { dr_under_heads(is_head, c, out); }, t);
}

}  // namespace

DictOutcome resolve_dict(const IfaceEnv& env, Sym iface, const std::vector<CoreType>& wanted,
                         const std::vector<DictAssumption>& assumptions) {
  Resolver r{env, assumptions, {}};
  return r.resolve(iface, wanted);
}

namespace {

// Every hole of the program examined: resolved, set aside, ambiguous or failed.
void examine_holes(Pass& p, const ResolveInput& in, const CoreTerm& program) {
  const size_t count = in.instance_resolutions.size() + in.holes.size();
  if (!p.keeps_present()) {
    // Holes are numbered by one counter from 0: marks for the numbers up to the largest,
    // unless that lies far beyond their count (after many compilations in one process).
    int64_t top = -1;
    for (const auto& [n, name] : in.instance_resolutions) top = std::max(top, n);
    for (const auto& [n, t] : in.holes) top = std::max(top, n);
    if (top >= 0 && static_cast<uint64_t>(top) < 4 * count + 1024)
      p.resolved_marks.assign(static_cast<size_t>(top) + 1, 0);
    for (const auto& [n, name] : in.instance_resolutions) p.mark_resolved(n);
  } else {
    p.resolved.reserve(count);
    for (const auto& [n, name] : in.instance_resolutions) p.resolved[n] = DictTerm{name, {}};
  }
  p.collect(program);
  for (const auto& [n, t] : in.holes) p.examine(n, t);
  p.instance_origin.insert(in.instance_holes.begin(), in.instance_holes.end());
}

}  // namespace

std::pair<CoreTerm, std::vector<Diagnostic>> resolve(const IfaceEnv& env, const ResolveInput& in,
                                                     CoreTerm program) {
  Pass p{env, in, {}, {}, {}, {}, {}, {}, {}, {}, nullptr, {}, {}, false, true, {}};
  examine_holes(p, in, program);
  CoreTerm out = p.rewrite(program, true);
  program = CoreTerm();
  return {std::move(out), dr_filter(std::move(p.diags))};
}

std::vector<Diagnostic> diagnose(const IfaceEnv& env, const ResolveInput& in, const CoreTerm& program) {
  // None when the judgement left the shadowed methods out and a hole failed.
  auto judge = [&](bool shadows) -> std::optional<std::vector<Diagnostic>> {
    Pass p{env, in, {}, {}, {}, {}, {}, {}, {}, {}, nullptr, {}, {}, false, shadows, {}};
    std::vector<const TermNode*> met;
    p.met = &met;
    examine_holes(p, in, program);
    if (!shadows && !p.failed.empty()) return std::nullopt;
    for (const TermNode* hole : met) {
      const int64_t n = std::get<Kind::DictHole>(hole->kind).hole;
      if (!p.is_resolved(n)) p.report_unresolved(n, hole->span);
    }
    return dr_filter(std::move(p.diags));
  };
  // The shadowed methods are read by the message of a failed hole alone: the holes are first
  // judged without noting them, and judged again with them when one fails. Not with a
  // collector, which would be given the holes set aside twice.
  if (!in.collector)
    if (std::optional<std::vector<Diagnostic>> diags = judge(false)) return std::move(*diags);
  return std::move(*judge(true));
}

std::set<int64_t> holes_under_heads(const std::function<bool(Sym)>& is_head, const CoreTerm& program) {
  std::set<int64_t> out;
  dr_under_heads(is_head, program, out);
  return out;
}

}  // namespace zorv::Dict_resolve
