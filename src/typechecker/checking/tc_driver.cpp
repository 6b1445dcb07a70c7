// The one entry of type checking: builds the call's context from its arguments, installs
// the Prelude's schemes, infers the program, runs the chain of later phases, and assembles
// the outcome with its side tables; plus the queries run on that result.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "support/failure.h"
#include "support/guard.h"
#include "support/overloaded.h"
#include "typechecker/checking/checker.h"
#include "typechecker/explanations/explain.h"
#include "typechecker/resolution/resolve.h"

namespace zorv {

namespace Typechecker::tc_driver_detail {

bool env_is(const char* var, const char* value) {
  const char* v = std::getenv(var);
  return v && std::strcmp(v, value) == 0;
}

double processor_ms() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC * 1000.0; }

}  // namespace Typechecker::tc_driver_detail

PhaseTimer::PhaseTimer() : enabled_(Typechecker::tc_driver_detail::env_is("ZORV_PHASES", "1")) {
  if (enabled_) start_ = Typechecker::tc_driver_detail::processor_ms();
}

void PhaseTimer::mark(std::string_view label) const {
  if (!enabled_) return;
  std::string l(label);
  std::fprintf(stderr, "[tc] %-28s %8.1f ms\n", l.c_str(), Typechecker::tc_driver_detail::processor_ms() - start_);
  std::fflush(stderr);
}

namespace Typechecker {

namespace tc_driver_detail {

template <typename K, typename H>
OrderedMap<K, Unit, H> set_of(const std::vector<K>& names) {
  OrderedMap<K, Unit, H> s;
  for (const K& n : names) s.set(n, Unit{});
  return s;
}

template <typename Table, typename K, typename V>
Table table_of(const std::vector<std::pair<K, V>>& pairs) {
  Table t;
  for (const auto& [k, v] : pairs) t.set(k, v);
  return t;
}

// A unit listed twice (a program compiled inside a context has the context's entries as
// well as its own) gets the names of every entry.
OrderedMap<Sym, OrderedSet<Sym>> set_table_of(const std::vector<std::pair<Sym, std::vector<Sym>>>& pairs) {
  OrderedMap<Sym, OrderedSet<Sym>> t;
  for (const auto& [k, names] : pairs) {
    if (OrderedSet<Sym>* known = t.find(k)) {
      for (Sym n : names) known->set(n, Unit{});
      continue;
    }
    t.set(k, set_of<Sym, std::hash<Sym>>(names));
  }
  return t;
}

// The names bound along the program's outer spine of Let, LetRec and LetTop nodes.
void collect_top_level_names(const Tcx& ctx, const CoreTerm& program) {
  CoreTerm cur = program;
  while (cur) {
    if (const auto* let = std::get_if<Kind::Let>(&cur->kind)) {
      ctx->top_level_names.set(let->name, Unit{});
      cur = let->body;
    } else if (const auto* rec = std::get_if<Kind::LetRec>(&cur->kind)) {
      for (const CoreBinding& b : rec->bindings) ctx->top_level_names.set(b.name, Unit{});
      cur = rec->body;
    } else if (const auto* top = std::get_if<Kind::LetTop>(&cur->kind)) {
      for (const BindingGroup& g : top->groups)
        for (const CoreBinding& b : g.bindings) ctx->top_level_names.set(b.name, Unit{});
      cur = top->body;
    } else {
      break;
    }
  }
}

const OrderedMap<Sym, std::shared_ptr<const Eviction>>& no_evictions() {
  static const OrderedMap<Sym, std::shared_ptr<const Eviction>> empty;
  return empty;
}

// A table of the caller's pairs, taken from them when the caller gives its arguments up (the
// pairs are moved, the list emptied and its block freed): a large program's signatures are
// then not held twice while it is checked (240,000 of them: 60 MB).
template <typename Table, typename K, typename V>
Table taken_table(const std::vector<std::pair<K, V>>& pairs, std::vector<std::pair<K, V>>* given) {
  if (!given) return table_of<Table>(pairs);
  Table t;
  for (auto& [k, v] : *given) t.set(k, std::move(v));
  std::vector<std::pair<K, V>>().swap(*given);
  return t;
}

// The context of one call, its tables filled from the arguments (`given`: the same arguments,
// when the caller gives them up and their lists may be taken).
Tcx build_context(const TypecheckArgs& args, TypecheckArgs* given) {
  // Given arguments lend their data environment to the context; `typecheck_inner` gives it back.
  Tcx ctx = Tcx::create(given ? std::move(given->data_env) : args.data_env, args.iface_env);
  Tcx_state& s = *ctx;
  s.opaque_type_homes = table_of<OrderedMap<Sym, Sym>>(args.opaque_owners);
  s.opaque_types = set_of<Sym, std::hash<Sym>>(args.opaque_types);
  s.import_gated_modules = set_of<Sym, std::hash<Sym>>(args.gated_modules);
  s.direct_imports = set_table_of(args.direct_imports);
  s.hidden_names = set_table_of(args.hidden_names);
  s.exposed_names = set_table_of(args.exposed_names);
  s.evicted_values = args.evicted ? args.evicted : &no_evictions();
  s.require_effect_annotations = args.require_effect_annotations;
  s.warn_self_read = args.warn_self_read;
  s.keep_node_types = args.keep_node_types;
  s.wake_eagerly = !args.defer_obligations;
  s.probe = args.probe;
  if (args.printed_entry) {
    s.printed_entry = args.printed_entry;
    s.printed_entry_top = args.program.get();
  }
  s.statement_fallback = args.statement_fallback;
  s.checking_prelude = args.checking_prelude;
  s.top_units = table_of<OrderedMap<Sym, Sym>>(args.top_units);
  s.wiring_names = set_of<Sym, std::hash<Sym>>(args.wiring_names);
  s.unit_scoped_names = set_of<Sym, std::hash<Sym>>(args.unit_scoped_names);
  s.entry_names = args.entry_names;
  s.keyword_typos = args.keyword_typos;
  s.application_notations = table_of<SpanTable<NotationOp>>(args.notations);
  s.section_pairs = table_of<SpanTable<SectionInfo>>(args.section_pairs);
  s.declared_signatures = taken_table<OrderedMap<Sym, DeclaredSig>>(
      args.declared_signatures, given ? &given->declared_signatures : nullptr);
  s.local_signatures =
      taken_table<SpanTable<DeclaredSig>>(args.local_signatures, given ? &given->local_signatures : nullptr);
  s.claim_sites.reserve(args.claim_sites.size());
  for (const ClaimSite& c : args.claim_sites) s.claim_sites.push_back(std::make_shared<const ClaimSite>(c));
  // The hook holds the state by address: the state owns the hook, a counted reference would
  // keep it alive forever.
  Tcx_state* state = ctx.state.get();
  s.reduce_families_hook = [state] { Tcx view;
    view.state = Rc<Tcx_state>(state);
    improve_pending(view); };
  if (s.has_assoc_effects) install_family_hooks(ctx);
  return ctx;
}

void install_prelude(const Tcx& ctx, const PreludeTypeList& types) {
  if (!types) {
    set_scope_floor(ctx, {});
    return;
  }
  PreludeIndexRef index = env_is("ZORV_NO_PRELUDE_INDEX", "1") ? build_prelude_segment(types)
                                                                                      : prelude_segment(types);
  ctx->prelude_segments = index->segment;
  for (const auto& [name, scheme] : index->aliases) ctx->prelude_cells.set(name, scheme);
  set_scope_floor(ctx, index->segment);
}

// Each operator rewritten from application notation gets a type from its three terms.
void type_notation_operators(const Tcx& ctx) {
  auto type_at = [&](const CoreTerm& t) -> std::optional<Ity> {
    if (const Ity* found = ctx->node_types.find(t->span)) return deref(*found);
    return std::nullopt;
  };
  for (const auto& rewrite : ctx->notation_rewrites) {
    std::optional<Ity> f = type_at(rewrite->head);
    std::optional<Ity> a = type_at(rewrite->arg);
    std::optional<Ity> r = type_at(rewrite->term);
    Ity x, y, fn;
    if (const auto* arrow = f ? std::get_if<It::IArrow>(&(*f)->desc) : nullptr) {
      x = arrow->arg;
      y = arrow->result;
      fn = *f;
    } else if (a && r) {
      x = *a;
      y = *r;
      fn = Itys::arrow(*a, *r);
    } else {
      continue;
    }
    ctx->node_types.set(rewrite->op, rewrite->reversed ? Itys::arrow(x, Itys::arrow(fn, y))
                                                       : Itys::arrow(fn, Itys::arrow(x, y)));
  }
}

// Classes of types that print alike: a node's class follows from its form and the classes
// of its parts, so equal trees built apart (each use of a function instantiates its type
// anew) share one class and are printed once. Forms whose printing reads more than that
// (rows, dictionaries, quantifiers) have no class.
class Shown_shapes {
 public:
  static constexpr int none = -1;

  int of(const Ity& type) {
    check_type_depth();
    const Ity t = deref(type);
    if (const int* known = by_node_.find(t.get())) return *known;
    const Key key = key_of(t);
    int cls = none;
    if (key.form >= 0) {
      const int next = static_cast<int>(by_key_.size());
      cls = by_key_.try_emplace(key, next).first->second;
    }
    by_node_.set(t.get(), cls);
    return cls;
  }

 private:
  struct Key {
    int form = none;  // the alternative of the node; none: no class
    int64_t a = 0, b = 0;
    std::optional<Sym> name;
    friend bool operator==(const Key&, const Key&) = default;
  };
  struct Key_hash {
    size_t operator()(const Key& k) const noexcept {
      return ((static_cast<size_t>(k.form) * 1000003u ^ static_cast<size_t>(k.a)) * 1000003u ^
              static_cast<size_t>(k.b)) * 1000003u ^ (k.name ? k.name->hash() : 0);
    }
  };
  struct Address_hash {
    size_t operator()(const ItyNode* p) const noexcept { return reinterpret_cast<uintptr_t>(p); }
  };

  // The key of a derefed node; its parts get their classes first.
  Key key_of(const Ity& t) {
    const int form = static_cast<int>(t->desc.index());
    auto pair = [&](const Ity& x, const Ity& y) -> Key {
      const int cx = of(x);
      const int cy = of(y);
      if (cx == none || cy == none) return Key{};
      return Key{form, cx, cy, std::nullopt};
    };
    return std::visit(overloaded{
                          [&](const It::Int&) { return Key{form, 0, 0, std::nullopt}; },
                          [&](const It::Double&) { return Key{form, 0, 0, std::nullopt}; },
                          [&](const It::Char&) { return Key{form, 0, 0, std::nullopt}; },
                          [&](const It::String&) { return Key{form, 0, 0, std::nullopt}; },
                          [&](const It::ILazy& l) {
                            const int c = of(l.type);
                            return c == none ? Key{} : Key{form, c, 0, std::nullopt};
                          },
                          [&](const It::ICon& c) { return Key{form, 0, 0, c.name}; },
                          [&](const It::IVar& v) {  // unbound after deref: named by its id
                            return Key{form, std::get<Unbound>(v.cell->state).id, 0, std::nullopt};
                          },
                          [&](const It::IApp& a) { return pair(a.head, a.arg); },
                          [&](const It::IDict&) { return Key{}; },
                          [&](const It::IArrow& a) { return pair(a.arg, a.result); },
                          [&](const It::IGen& g) { return Key{form, g.index, 0, std::nullopt}; },
                          [&](const It::IForall&) { return Key{}; },
                          [&](const It::IComp&) { return Key{}; },
                      },
                      t->desc);
  }

  OrderedMap<const ItyNode*, int, Address_hash> by_node_;  // nodes held by the context's tables
  std::unordered_map<Key, int, Key_hash> by_key_;
};

std::string provenance_text(ProvRank rank) {
  int r = rank_index(rank);
  if (r == 0) return "local";
  if (r <= 2) return "import";
  return "prelude";
}

// The shown types of written nodes serve queries on the user's text (type at a point);
// nobody asks them of the Prelude. Many nodes share one type node (every Int, a variable's
// solution): each is printed once. Nothing is bound meanwhile, so a node prints the same every
// time; reducing associated effects may bind, hence no sharing then.
Node_type_texts::Entries print_node_types(const Tcx& ctx) {
  Node_type_texts::Entries out;
  std::unordered_map<const ItyNode*, std::string> shown;
  Shown_shapes shapes;
  std::unordered_map<int, std::string> shown_by_class;
  for (const auto& [span, type] : ctx->node_types) {
    if (!Span::is_written(span)) continue;
    if (ctx->has_assoc_effects) {
      out.emplace_back(span, pp_ity(ctx, type));
      continue;
    }
    Ity d = deref(type);
    auto [it, fresh] = shown.try_emplace(d.get());
    if (fresh) {
      const int cls = shapes.of(d);
      if (cls == Shown_shapes::none) {
        it->second = pp_ity(ctx, d);
      } else {
        auto [by_class, first] = shown_by_class.try_emplace(cls);
        if (first) by_class->second = pp_ity(ctx, d);
        it->second = by_class->second;
      }
    }
    out.emplace_back(span, it->second);
  }
  return out;
}

}  // namespace tc_driver_detail

TypingSideTables assemble_side_tables(const Tcx& ctx, const CoreTerm& program) {
  using namespace tc_driver_detail;
  TypingSideTables t;
  t.warnings = warnings_in_order(ctx);
  for (const auto& [span, name] : ctx->resolutions) t.resolutions.emplace_back(span, name);
  for (const CaptureNote& n : ctx->capture_notes) t.capture_notes.push_back(n);
  // Most callers never read the node types: they are printed when first read, under the
  // display settings of now, unless printing may bind (associated effects), which must happen
  // before the tables below are made.
  if (!ctx->checking_prelude) {
    if (ctx->has_assoc_effects) {
      t.node_types = Node_type_texts(print_node_types(ctx));
    } else {
      t.node_types = Node_type_texts([ctx, display = Core::type_display_settings()] {
        const Core::Type_display_settings now = Core::type_display_settings();
        Core::set_type_display_settings(display);
        ScopeExit restore([&] { Core::set_type_display_settings(now); });
        return print_node_types(ctx);
      });
    }
  }
  for (const auto& [span, hole] : ctx->typed_holes) {
    TypedHoleEntry e{span, hole.text, pp_ity(ctx, hole.type), {}};
    for (const auto& [name, type] : hole.locals) e.locals.emplace_back(name, pp_ity(ctx, type));
    t.typed_holes.push_back(std::move(e));
  }
  if (!ctx->top_types.empty()) {
    std::unordered_set<Sym> suspended = program ? Core::suspended_top_names(program) : std::unordered_set<Sym>{};
    std::vector<std::pair<Sym, Scheme>> recorded(ctx->top_types.begin(), ctx->top_types.end());
    for (auto it = recorded.rbegin(); it != recorded.rend(); ++it) {
      // The rest rows are flagged so that a later unit instantiating this type (the Prelude's
      // runners, a REPL line) gets tails that still close to the empty row.
      const Scheme& scheme = it->second;
      CoreType type = zonk_with(scheme.rest_rows.list(), ctx, scheme.body);
      if (suspended.count(it->first) && !std::holds_alternative<Ty::Lazy>(type->desc)) type = Core::ty_lazy(type);
      t.top_types.push_back(TopTypeEntry{it->first, type, !ity_open(scheme.body)});
    }
  }
  for (const auto& probe : ctx->probe_results)
    t.probe_results.push_back(ProbeEntry{probe->qname, zonk_with(probe->scheme.rest_rows.list(), ctx, probe->scheme.body),
                                         provenance_text(probe->rank), probe->scheme.n_vars == 0});
  return t;
}

TypingOutcome typecheck(const TypecheckArgs& args) { return typecheck_inner(args, nullptr); }

TypingOutcome typecheck(TypecheckArgs&& args) { return typecheck_inner(args, &args); }

TypingOutcome typecheck_inner(const TypecheckArgs& args, TypecheckArgs* given) {
  using namespace tc_driver_detail;
  if (!args.program) throw InternalError("typecheck: no program");
  Tcx ctx = build_context(args, given);
  const Cell_watch::Install watching(&hole_reach_log(ctx));
  collect_top_level_names(ctx, args.program);
  Core::set_beginner_effect_display(args.collapse_io_labels);

  CheckerRun run{ctx, args.program, &args, PhaseTimer{}, 0, std::nullopt};
  run.timer.mark("contexte tcx construit");
  install_prelude(ctx, args.prelude_types);
  run.timer.mark("prelude_types -> schemas");

  ctx->settle_hook = [&run](const Tcx&, const SettleRequest& r) {
    return settle_definition(run, r.final, r.definition, r.level);
  };
  // The hook refers to this frame: it must not outlive the call.
  ScopeExit unhook([&] {
    ctx->settle_hook = [](const Tcx&, const SettleRequest&) -> TcResult<Unit> { return Unit{}; };
  });

  TypingResult chain = [&]() -> TypingResult {
    TcResult<Ity> program_type = infer(ctx, 0, ctx->prelude_segments, args.program);
    if (!program_type) return Err(std::move(program_type).error());
    return finish_top_inference(run, program_type.value());
  }();
  TypingResult result = [&]() -> TypingResult {
    if (chain || ctx->section_pairs.empty()) return std::move(chain);
    Diagnostics refined;
    for (const Diagnostic& d : chain.error()) refined.push_back(refine_error(ctx, d));
    return Err(std::move(refined));
  }();
  type_notation_operators(ctx);
  const bool printed = ctx->printed_entry_taken;
  TypingOutcome out{std::move(result), assemble_side_tables(ctx, args.program), printed};
  // The checker only read the data environment: the caller takes it back unchanged.
  if (given) given->data_env = std::move(ctx->data_env);
  return out;
}

// ---- queries -------------------------------------------------------------------------------

SplitResolutions split_resolutions(const std::vector<DictHoleRecord>& records) {
  SplitResolutions out;
  for (const DictHoleRecord& r : records) {
    if (const auto* e = std::get_if<DictHoleRecord::Evidence>(&r.resolution)) out.evidence.emplace_back(r.hole, e->provider);
    else out.instances.emplace_back(r.hole, std::get<DictHoleRecord::Instance>(r.resolution).type);
    if (!r.scoped_evidence.empty()) out.scoped.emplace_back(r.hole, r.scoped_evidence);
    if (r.undetermined) out.undetermined.emplace_back(r.hole, *r.undetermined);
    if (r.c_style) out.c_style.push_back(r.hole);
  }
  return out;
}

std::vector<int64_t> original_instance_holes(const std::vector<DictHoleRecord>& records) {
  std::vector<int64_t> out;
  for (const DictHoleRecord& r : records)
    if (r.prelude_argument) out.push_back(r.hole);
  return out;
}

namespace tc_driver_detail {

// The value of the narrowest entry covering the offset; the first one met wins a tie.
template <typename V>
std::optional<V> narrowest_at(const std::vector<std::pair<Span, V>>& entries, int64_t offset,
                             std::optional<std::string_view> file) {
  const std::pair<Span, V>* best = nullptr;
  for (const auto& e : entries) {
    const Span& s = e.first;
    if (s.start.offset > offset || offset > s.stop.offset) continue;
    if (file && s.file.str() != *file) continue;
    if (!best || s.stop.offset - s.start.offset < best->first.stop.offset - best->first.start.offset) best = &e;
  }
  if (!best) return std::nullopt;
  return best->second;
}

}  // namespace tc_driver_detail

std::optional<Sym> tdnr_resolution_at(const TypingSideTables& tables, int64_t offset,
                                      std::optional<std::string_view> file) {
  return tc_driver_detail::narrowest_at(tables.resolutions, offset, file);
}

std::optional<std::string> type_at_query(const TypingSideTables& tables, int64_t offset,
                                         std::optional<std::string_view> file) {
  return tc_driver_detail::narrowest_at(tables.node_types.texts(), offset, file);
}

std::vector<std::tuple<int64_t, int64_t, std::string>> type_at_dump(const TypingSideTables& tables) {
  std::vector<std::tuple<int64_t, int64_t, std::string>> out;
  for (const auto& [span, text] : tables.node_types.texts()) out.emplace_back(span.start.offset, span.stop.offset, text);
  return out;
}

}  // namespace Typechecker
}  // namespace zorv
