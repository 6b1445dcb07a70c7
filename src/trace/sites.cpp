// The site lists of a typed program: which arguments are passed by need, which terms are
// forced, which constructor each written name denotes and how each case pattern matches.
#include <unordered_set>

#include "core/con_key.h"
#include "eval/rt.h"
#include "trace/trace.h"

namespace zorv::Trace_sites {

using Trace::Site_key;

bool real(const Span& s) { return s.start.line != 0; }

Site_key key(const CoreTerm& t) { return Trace::span_key(t->span); }
Site_key pkey(const CorePattern& p) { return Trace::span_key(p->span); }

// A node that carries no type counts as not lazy, so it is never recorded as by need.
bool is_lazy(const CoreTerm& t) {
  if (!t->node_type) return false;
  return std::holds_alternative<Ty::Lazy>((*t->node_type)->desc);
}

// Peels applications and annotations until the function itself is left: for `f x y` it returns
// `f`.
CoreTerm head(const CoreTerm& t) {
  CoreTerm h = t;
  for (;;) {
    if (const auto* a = std::get_if<Kind::App>(&h->kind)) h = a->fn;
    else if (const auto* n = std::get_if<Kind::Annot>(&h->kind)) h = n->term;
    else return h;
  }
}

namespace {

struct Pair_hash {
  size_t operator()(const std::pair<Site_key, Site_key>& p) const {
    return Trace::Site_key_hash{}(p.first) * 31u ^ Trace::Site_key_hash{}(p.second);
  }
};
struct Con_hash {
  size_t operator()(const std::pair<Site_key, std::string>& p) const {
    return Trace::Site_key_hash{}(p.first) * 31u ^ std::hash<std::string>{}(p.second);
  }
};

struct Collector {
  std::unordered_set<std::pair<Site_key, Site_key>, Pair_hash> lazy_args;
  std::unordered_set<Site_key, Trace::Site_key_hash> lazy_fields;
  std::unordered_set<Site_key, Trace::Site_key_hash> forced;
  // Maps a span and the displayed constructor name to the full key. Writing the same pair again
  // replaces the earlier entry.
  std::unordered_map<std::pair<Site_key, std::string>, std::string, Con_hash> cons;
  std::unordered_map<Site_key, const Rt_pat*, Trace::Site_key_hash> patterns;
  Gc_vector<const Rt_pat*> held;  // the compiled patterns, seen by the collector meanwhile

  // Records the constructors of a pattern at any nesting. A constructor without a position is
  // skipped, but its arguments are still visited.
  void pat_cons(const CorePattern& p) {
    Trace::check_depth();
    std::visit(overloaded{
        [&](const Pat::Con& c) {
          if (real(p->span)) cons[{pkey(p), Con_key::display(c.key.str())}] = c.key.str();
          for (const auto& a : c.args) pat_cons(a);
        },
        [&](const Pat::Cons& c) {
          pat_cons(c.head);
          pat_cons(c.tail);
        },
        [&](const Pat::Succ& s) { pat_cons(s.pred); },
        [&](const Pat::Annot& a) { pat_cons(a.pattern); },
        [&](const Pat::As& a) { pat_cons(a.pattern); },
        [](const auto&) {}},
        p->desc);
  }

  // Compiles the pattern as a whole under its root span; sub-patterns get no compiled entry of
  // their own. Their constructor names are still collected, even when the root has no position.
  void pattern(const CorePattern& p) {
    if (real(p->span)) {
      const Rt_pat* r = Rt::compile_pat(p);
      held.push_back(r);
      patterns[pkey(p)] = r;
    }
    pat_cons(p);
  }

  // Handles the sites that `t` itself contributes, then descends through `iter_subterms`. The
  // cases below therefore need not recurse into their terms.
  void walk(const CoreTerm& t) {
    Trace::check_depth();
    std::visit(overloaded{
        [&](const Kind::App& a) {
          // The argument is filed under the head of the whole spine, so in `f x y` both `x` and
          // `y` are paired with `f`, not with `f x`.
          CoreTerm h = head(a.fn);
          if (real(a.arg->span) && real(h->span) && is_lazy(a.arg)) lazy_args.insert({key(h), key(a.arg)});
        },
        [&](const Kind::Con& c) {
          if (real(t->span)) cons[{key(t), Con_key::display(c.key.str())}] = c.key.str();
          for (const auto& a : c.args)
            if (real(a->span) && is_lazy(a)) lazy_fields.insert(key(a));
        },
        [&](const Kind::Force& f) {
          if (real(f.term->span)) forced.insert(key(f.term));
        },
        [&](const Kind::Case& c) {
          for (const auto& arm : c.arms) pattern(arm.pattern);
        },
        [&](const Kind::CaseMulti& c) {
          for (const auto& row : c.rows)
            for (const auto& p : row.patterns) pattern(p);
        },
        [](const auto&) {}},
        t->kind);
    Core::iter_subterms([&](const CoreTerm& s) { walk(s); }, t);
  }
};

}  // namespace

// The sets have removed duplicates by now. They are hashed, so the order of the resulting lists is
// unspecified and must not be relied on.
Trace::TraceSites of_term(const CoreTerm& t) {
  Collector c;
  c.walk(t);
  Trace::TraceSites s;
  s.lazy_args.assign(c.lazy_args.begin(), c.lazy_args.end());
  s.lazy_fields.assign(c.lazy_fields.begin(), c.lazy_fields.end());
  s.forced.assign(c.forced.begin(), c.forced.end());
  s.cons.assign(c.cons.begin(), c.cons.end());
  s.patterns.assign(c.patterns.begin(), c.patterns.end());
  return s;
}

}  // namespace zorv::Trace_sites
