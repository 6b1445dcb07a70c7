// Js_backend: reuse of list cells the program no longer reaches. A whole program's top-level
// functions are analysed for the values that are owned (no other reference reaches the cells
// of their list spine), and a list cell built where the matched cell of an owned parameter is
// dead on every path is built by writing into that matched cell (`RT.re`), instead of
// allocating a new one. A merge sort's split and merge then allocate no cell at all.
//
// The facts, on the final Core of the program, closure-free bodies only (no lambda runs a
// name twice, and every node runs at most once per call):
// - a value is Owned when the spine of the list it is (if it is one) is referenced only from
//   that value; a fresh cell whose tail is Owned is Owned, the heads of cells never are;
//   `Fields` records the facts of a fresh constructor's fields (the pair split returns);
// - a local name is Owned at a read when its value was, and when that read is the only one
//   on its path (the arms of the cases it sits in exclude each other) that is not the subject
//   of a case whose bound parts go unused on the path; a part bound from a case's subject
//   holds only when the subject is otherwise only tested on the path;
// - a parameter is Owned when every call passes an Owned value; a function's result is the
//   meet of its returns. Both start optimistic and fall until they settle (a recursion is
//   Owned by induction on the calls); a function used other than by a saturated call has no
//   Owned parameter.
#include <algorithm>

#include "core/core_children.h"
#include "optimiser/host_sort.h"
#include "js_backend/js_backend.h"
#include "js_backend/js_translate.h"

namespace zorv::Js_backend {

namespace {

struct Av {
  enum Kind : uint8_t { Top, Shared, Owned, Fields } k = Shared;
  Sym key;
  std::vector<Av> fields;
};
const Av shared_av{Av::Shared, {}, {}};
const Av owned_av{Av::Owned, {}, {}};

bool same(const Av& a, const Av& b) {
  if (a.k != b.k || a.key != b.key || a.fields.size() != b.fields.size()) return false;
  for (size_t i = 0; i < a.fields.size(); ++i)
    if (!same(a.fields[i], b.fields[i])) return false;
  return true;
}

Av meet(const Av& a, const Av& b) {
  if (a.k == Av::Top) return b;
  if (b.k == Av::Top) return a;
  if (a.k == Av::Shared || b.k == Av::Shared) return shared_av;
  if (a.k == Av::Fields && b.k == Av::Fields && a.key == b.key && a.fields.size() == b.fields.size()) {
    Av m{Av::Fields, a.key, {}};
    for (size_t i = 0; i < a.fields.size(); ++i) m.fields.push_back(meet(a.fields[i], b.fields[i]));
    return m;
  }
  // Owned says nothing of a constructor's fields: only the spine of a list.
  return owned_av;
}

// Fields nested deeper than a few levels are given up, so that the facts settle.
Av capped(const Av& a, int depth = 0) {
  if (a.k != Av::Fields) return a;
  if (depth >= 3) return shared_av;
  Av c{Av::Fields, a.key, {}};
  for (const Av& f : a.fields) c.fields.push_back(capped(f, depth + 1));
  return c;
}

bool is_cons(const CorePattern& p) {
  const auto* c = std::get_if<Pat::Con>(&Core::unannotated(p)->desc);
  return c && c->key.view() == "::" && c->args.size() == 2;
}

// The names of a pattern that reach into the subject's spine or fields: all but those bound
// inside the head of a list cell.
void alias_vars(const CorePattern& p, std::vector<Sym>& out) {
  const CorePattern& q = Core::unannotated(p);
  if (const auto* v = std::get_if<Pat::Var>(&q->desc)) out.push_back(v->binder.name);
  else if (const auto* a = std::get_if<Pat::As>(&q->desc)) {
    out.push_back(a->name);
    for (Sym x : Core::pat_vars(a->pattern)) out.push_back(x);
  } else if (const auto* c = std::get_if<Pat::Con>(&q->desc)) {
    for (size_t i = is_cons(q) ? 1 : 0; i < c->args.size(); ++i) alias_vars(c->args[i], out);
  } else {
    for (Sym x : Core::pat_vars(q)) out.push_back(x);
  }
}

// Whether the pattern binds the subject itself (a name or an as-pattern at its top).
bool binds_whole(const CorePattern& p) {
  const CorePattern& q = Core::unannotated(p);
  return std::holds_alternative<Pat::Var>(q->desc) || std::holds_alternative<Pat::As>(q->desc);
}

CoreTerm bare(const CoreTerm& t) {
  CoreTerm cur = t;
  for (;;) {
    if (const auto* a = std::get_if<Kind::Annot>(&cur->kind)) cur = a->term;
    else if (const auto* s = std::get_if<Kind::Site>(&cur->kind)) cur = s->term;
    else if (const auto* f = std::get_if<Kind::Force>(&cur->kind)) cur = f->term;
    else return cur;
  }
}

bool literal(const CoreKind& k) {
  return std::holds_alternative<Kind::IntLit>(k) || std::holds_alternative<Kind::DoubleLit>(k) ||
         std::holds_alternative<Kind::CharLit>(k) || std::holds_alternative<Kind::StringLit>(k);
}

struct Facts {
  std::unordered_map<Sym, int> arity;                // the top-level functions
  std::unordered_map<Sym, std::vector<Av>> own;      // by parameter
  std::unordered_map<Sym, Av> res;
  std::unordered_set<Sym> escaped;
  // A name bound twice in one body (the facts are by name): nothing is reused.
  bool rebound = false;
  // Gathered by one round: the meet of what the calls of each function pass.
  std::unordered_map<Sym, std::vector<Av>> passed;

  void call(Sym g, const std::vector<Av>& given) {
    auto& p = passed[g];
    if (p.empty()) p.assign(given.size(), Av{Av::Top, {}, {}});
    for (size_t i = 0; i < given.size(); ++i) p[i] = meet(p[i], given[i]);
  }
  Av result(Sym g) const {
    auto r = res.find(g);
    return r == res.end() ? shared_av : r->second;
  }
};

// One pass over one function body.
struct Walk {
  Facts& f;
  Sym self;
  CoreTerm root;
  bool marking = false;
  struct Local {
    Av av;
    Sym from;  // the case subject it was bound from, or none
    bool part = false;
    int param = -1;
  };
  std::unordered_map<Sym, Local> locals;
  struct Frame {
    Sym subject;
    const CorePattern* pattern;
  };
  std::vector<Frame> frames;
  std::vector<const TermNode*> path;
  std::vector<Sym> cells;  // parameters whose matched cell is still free on this path

  // The reads of x on the current path (`path`, the nodes from the body down to the node at
  // hand): a case on the path counts its subject and the arm the path takes; a case the path
  // goes through by its subject, and anything off the path, counts everything. Positions, not
  // nodes, make the path: a node met twice in the body counts twice.
  int reads(const CoreTerm& t, Sym x, size_t i = 0) const {
    Core::check_depth(t->span);
    if (const auto* v = std::get_if<Kind::Var>(&t->kind)) return v->name == x ? 1 : 0;
    const bool on = i < path.size() && path[i] == t.get();
    const TermNode* next = on && i + 1 < path.size() ? path[i + 1] : nullptr;
    auto along = [&](const CoreTerm& c, bool& taken) {
      if (!taken && c.get() == next) {
        taken = true;
        return reads(c, x, i + 1);
      }
      return reads(c, x, path.size());
    };
    bool taken = false;
    if (next) {
      if (const auto* c = std::get_if<Kind::Case>(&t->kind); c && c->scrutinee.get() != next) {
        for (const CaseArm& arm : c->arms)
          if (arm.body.get() == next) return reads(c->scrutinee, x, path.size()) + reads(arm.body, x, i + 1);
      } else if (const auto* m = std::get_if<Kind::CaseMulti>(&t->kind)) {
        for (const CaseRow& row : m->rows)
          if (row.body.get() == next) {
            int n = reads(row.body, x, i + 1);
            for (const CoreTerm& sc : m->scrutinees) n += along(sc, taken);
            return n;
          }
      } else if (std::holds_alternative<Kind::App>(t->kind)) {
        auto [head, args] = Core::app_spine_onto({}, t);
        int n = along(head, taken);
        for (const CoreTerm& a : args) n += along(a, taken);
        return n;
      }
    }
    int n = 0;
    Core::iter_subterms([&](const CoreTerm& c) { n += along(c, taken); }, t);
    return n;
  }
  // Whether a case frame on the path only takes its subject apart: it binds no name for the
  // subject itself, and each part it binds is at most taken apart again.
  bool clean(const Frame& fr, int depth) const {
    if (depth > 4 || binds_whole(*fr.pattern)) return false;
    std::vector<Sym> a;
    alias_vars(*fr.pattern, a);
    for (Sym v : a)
      if (!tested_only(v, nullptr, depth + 1)) return false;
    return true;
  }
  // Whether every read of `s` on the path is the subject of a clean case on the path, but for
  // the frame `keep`, which binds the name asked about: it may be the subject renamed, or one
  // of its parts (parts of one constructor do not overlap), but not under an as-pattern, whose
  // name overlaps its parts.
  bool tested_only(Sym s, const Frame* keep, int depth = 0) const {
    int subjects = 0;
    for (const Frame& fr : frames) {
      if (fr.subject != s) continue;
      ++subjects;
      if (&fr == keep ? std::holds_alternative<Pat::As>(Core::unannotated(*fr.pattern)->desc) : !clean(fr, depth))
        return false;
    }
    return reads(root, s) == subjects;
  }

  Av read(Sym x) {
    auto l = locals.find(x);
    if (l == locals.end()) {
      if (f.arity.count(x)) f.escaped.insert(x);
      return shared_av;
    }
    int cleans = 0;
    for (const Frame& fr : frames)
      if (fr.subject == x && clean(fr, 0)) ++cleans;
    bool ok = reads(root, x) - cleans == 1;
    return ok && parts_free(x) ? l->second.av : shared_av;
  }
  // Whether x, when it is a part of a named subject, and that subject when it is itself a part,
  // and so on up: each subject is otherwise only taken apart on the path.
  bool parts_free(Sym x) const {
    for (size_t hops = 0; hops <= frames.size(); ++hops) {
      const Local& l = locals.at(x);
      if (!l.part || l.from.empty()) return true;
      const Frame* binding = nullptr;
      for (const Frame& fr : frames)
        if (fr.subject == l.from) {
          std::vector<Sym> a;
          alias_vars(*fr.pattern, a);
          if (std::find(a.begin(), a.end(), x) != a.end()) binding = &fr;
        }
      if (!binding || !tested_only(l.from, binding)) return false;
      x = l.from;
    }
    return false;

  }

  void declare(Sym x, Local l) {
    if (!locals.emplace(x, std::move(l)).second) f.rebound = true;
  }

  void bind(const CorePattern& p, const Av& av, Sym from) {
    const CorePattern& q = Core::unannotated(p);
    if (const auto* v = std::get_if<Pat::Var>(&q->desc)) {
      declare(v->binder.name, Local{av, from, true, -1});
    } else if (const auto* c = std::get_if<Pat::Con>(&q->desc)) {
      if (is_cons(q)) {
        bind(c->args[0], shared_av, {});
        bind(c->args[1], av.k == Av::Owned || av.k == Av::Top ? av : shared_av, from);
      } else {
        bool known = av.k == Av::Fields && av.key == c->key && av.fields.size() == c->args.size();
        for (size_t i = 0; i < c->args.size(); ++i)
          bind(c->args[i], known ? av.fields[i] : av.k == Av::Top ? av : shared_av, from);
      }
    } else {
      for (Sym x : Core::pat_vars(q)) declare(x, Local{shared_av, {}, false, -1});
    }
  }

  // A list cell under construction: the matched cell of a parameter it may take over.
  void take_cell(const CoreTerm& t) {
    for (auto it = cells.begin(); it != cells.end(); ++it) {
      Sym s = *it;
      const Local& l = locals.at(s);
      if (l.av.k != Av::Owned) continue;
      const Frame* cell = nullptr;
      for (const Frame& fr : frames)
        if (fr.subject == s && is_cons(*fr.pattern)) cell = &fr;
      bool free = cell && tested_only(s, cell);
      if (!free) continue;
      // A cell built with the head it was matched with keeps that head.
      bool same_head = false;
      if (const auto* v = std::get_if<Kind::Var>(&bare(std::get<Kind::Con>(t->kind).args[0])->kind))
        if (const auto* h = std::get_if<Pat::Var>(
                &Core::unannotated(std::get<Pat::Con>(Core::unannotated(*cell->pattern)->desc).args[0])->desc))
          same_head = h->binder.name == v->name;
      state().reused_cells[t.get()] = {t, s, same_head};
      cells.erase(it);
      return;
    }
  }

  Av arm(const CoreTerm& body, const std::vector<Frame>& fs,
         const std::vector<std::pair<const CorePattern*, Av>>& binds, std::vector<Sym>& left) {
    std::vector<Sym> saved = cells;
    const size_t depth = frames.size();
    for (size_t i = 0; i < fs.size(); ++i) {
      frames.push_back(fs[i]);
      bind(*binds[i].first, binds[i].second, fs[i].subject);
      auto l = fs[i].subject.empty() ? locals.end() : locals.find(fs[i].subject);
      if (marking && l != locals.end() && l->second.param >= 0 && is_cons(*fs[i].pattern) &&
          std::find(cells.begin(), cells.end(), fs[i].subject) == cells.end())
        cells.push_back(fs[i].subject);
    }
    Av r = walk(body);
    frames.resize(depth);
    std::vector<Sym> kept;
    for (Sym c : left)
      if (std::find(cells.begin(), cells.end(), c) != cells.end()) kept.push_back(c);
    left = kept;
    cells = saved;
    return r;
  }

  Sym subject_name(const CoreTerm& s) const {
    const auto* v = std::get_if<Kind::Var>(&bare(s)->kind);
    return v && locals.count(v->name) ? v->name : Sym();
  }

  // A case's subject: a name's own facts, as the case only takes it apart (what its parts may
  // do is checked where they are read), or the facts of the value it computes.
  Av subject_value(const CoreTerm& scrutinee, Sym subject) {
    if (subject.empty()) return walk(scrutinee);
    path.push_back(scrutinee.get());
    Av a = parts_free(subject) ? locals.at(subject).av : shared_av;
    path.pop_back();
    return a;
  }

  Av walk(const CoreTerm& t) {
    Core::check_depth(t->span);
    path.push_back(t.get());
    Av r = walk_node(t);
    path.pop_back();
    return r;
  }

  Av walk_node(const CoreTerm& t) {
    const CoreKind& k = t->kind;
    if (literal(k)) return owned_av;
    if (const auto* v = std::get_if<Kind::Var>(&k)) return read(v->name);
    if (const auto* a = std::get_if<Kind::Annot>(&k)) return walk(a->term);
    if (const auto* s = std::get_if<Kind::Site>(&k)) return walk(s->term);
    if (const auto* fo = std::get_if<Kind::Force>(&k)) return walk(fo->term);
    if (std::holds_alternative<Kind::App>(k)) {
      auto [head, args] = Core::app_spine_onto({}, t);
      const auto* g = std::get_if<Kind::Var>(&un(head)->kind);
      auto ar = g ? f.arity.find(g->name) : f.arity.end();
      if (ar != f.arity.end() && !locals.count(g->name)) {
        std::vector<Av> given;
        for (const CoreTerm& a : args) given.push_back(walk(a));
        if (size_t(ar->second) != args.size()) {
          f.escaped.insert(g->name);
          return shared_av;
        }
        f.call(g->name, given);
        return f.result(g->name);
      }
      walk(head);
      for (const CoreTerm& a : args) walk(a);
      return shared_av;
    }
    if (const auto* c = std::get_if<Kind::Con>(&k)) {
      std::vector<Av> given;
      for (const CoreTerm& a : c->args) given.push_back(walk(a));
      if (c->args.empty()) return owned_av;
      if (c->key.view() == "::" && c->args.size() == 2) {
        if (marking) take_cell(t);
        const Av& tail = given[1];
        return tail.k == Av::Top || tail.k == Av::Owned ? tail : shared_av;
      }
      return capped(Av{Av::Fields, c->key, given});
    }
    if (const auto* l = std::get_if<Kind::Let>(&k)) {
      // A suspended value runs later, when a loop may have moved its parameters on: no cell
      // is taken inside it.
      const bool later = suspended(l->name);
      std::vector<Sym> saved = cells;
      if (later) cells.clear();
      Av rhs = walk(l->rhs);
      if (later) cells = saved;
      declare(l->name, Local{later ? shared_av : rhs, {}, false, -1});
      return walk(l->body);
    }
    if (const auto* c = std::get_if<Kind::Case>(&k)) {
      Sym subject = subject_name(c->scrutinee);
      Av s = subject_value(c->scrutinee, subject);
      Av r{Av::Top, {}, {}};
      std::vector<Sym> left = cells;
      for (const CaseArm& a : c->arms) r = meet(r, arm(a.body, {Frame{subject, &a.pattern}}, {{&a.pattern, s}}, left));
      cells = left;
      return r;
    }
    if (const auto* m = std::get_if<Kind::CaseMulti>(&k)) {
      std::vector<Av> s;
      std::vector<Sym> subjects;
      for (const CoreTerm& x : m->scrutinees) {
        subjects.push_back(subject_name(x));
        s.push_back(subject_value(x, subjects.back()));
      }
      Av r{Av::Top, {}, {}};
      std::vector<Sym> left = cells;
      for (const CaseRow& row : m->rows) {
        std::vector<Frame> fs;
        std::vector<std::pair<const CorePattern*, Av>> binds;
        for (size_t j = 0; j < row.patterns.size() && j < s.size(); ++j) {
          fs.push_back(Frame{subjects[j], &row.patterns[j]});
          binds.push_back({&row.patterns[j], s[j]});
        }
        r = meet(r, arm(row.body, fs, binds, left));
      }
      cells = left;
      return r;
    }
    if (const auto* p = std::get_if<Kind::Prim>(&k)) {
      for (const CoreTerm& a : p->args) walk(a);
      return shared_av;
    }
    // DictHole, Hole: nothing a closure-free body passes on.
    return shared_av;
  }
};

// The calls of a body that is not analysed: what they pass is Owned only when it is made
// there without a name (a literal, a fresh cell, a call whose result is Owned), and every
// other mention of a function takes its parameters' facts away.
void scan_opaque(Facts& f, const CoreTerm& body) {
  std::unordered_set<const TermNode*> inner;
  std::function<Av(const CoreTerm&, int)> made = [&](const CoreTerm& e, int depth) -> Av {
    CoreTerm u = bare(e);
    if (depth > 64) return shared_av;
    const CoreKind& k = u->kind;
    if (literal(k)) return owned_av;
    if (const auto* c = std::get_if<Kind::Con>(&k)) {
      if (c->args.empty()) return owned_av;
      if (c->key.view() == "::" && c->args.size() == 2)
        return made(c->args[1], depth + 1).k == Av::Owned ? owned_av : shared_av;
      return shared_av;
    }
    if (std::holds_alternative<Kind::App>(k)) {
      auto [head, args] = Core::app_spine_onto({}, u);
      const auto* g = std::get_if<Kind::Var>(&un(head)->kind);
      auto ar = g ? f.arity.find(g->name) : f.arity.end();
      if (ar == f.arity.end() || size_t(ar->second) != args.size()) return shared_av;
      return f.result(g->name);
    }
    return shared_av;
  };
  Core::each_node(body, [&](const CoreTerm& n) {
    if (inner.count(n.get())) return;
    if (const auto* v = std::get_if<Kind::Var>(&n->kind)) {
      if (f.arity.count(v->name)) f.escaped.insert(v->name);
      return;
    }
    if (!std::holds_alternative<Kind::App>(n->kind)) return;
    auto [head, args] = Core::app_spine_onto({}, n);
    for (const TermNode* a = n.get(); const auto* app = std::get_if<Kind::App>(&a->kind); a = app->fn.get())
      if (a != n.get()) inner.insert(a);
    const auto* g = std::get_if<Kind::Var>(&un(head)->kind);
    auto ar = g ? f.arity.find(g->name) : f.arity.end();
    if (ar == f.arity.end()) return;
    inner.insert(un(head).get());
    if (size_t(ar->second) != args.size()) {
      f.escaped.insert(g->name);
      return;
    }
    std::vector<Av> given;
    for (const CoreTerm& a : args) given.push_back(made(a, 0));
    f.call(g->name, given);
  });
}

// The largest body analysed: each read is checked against the whole body.
constexpr size_t max_nodes = 1500;

size_t node_count(const CoreTerm& t, size_t limit) {
  size_t n = 0;
  Core::each_node(t, [&](const CoreTerm&) { ++n; });
  return n > limit ? limit + 1 : n;
}

}  // namespace

void find_reuse(const std::vector<std::pair<Sym, CoreTerm>>& bindings, const CoreTerm& main) {
  State& s = state();
  Facts f;
  for (const auto& [name, rhs] : bindings) {
    auto ar = s.tables.arity.find(name);
    // A function the runtime provides runs its own code, not this body.
    if (ar != s.tables.arity.end() && ar->second >= 1 && ar->second == fn_arity(rhs) &&
        !Host_sort::runtime_member(name.view()))
      f.arity[name] = ar->second;
  }
  // The analysed functions: closure-free bodies of a bounded size.
  struct Fn {
    Sym name;
    std::vector<Sym> params;
    CoreTerm body;
  };
  std::vector<Fn> fns;
  std::vector<const CoreTerm*> opaque{&main};
  for (const auto& [name, rhs] : bindings) {
    if (!f.arity.count(name) || s.tables.by_need.count(name)) {
      opaque.push_back(&rhs);
      continue;
    }
    Fn fn{name, {}, rhs};
    while (true) {
      if (const auto* a = std::get_if<Kind::Annot>(&fn.body->kind)) fn.body = a->term;
      else if (const auto* l = std::get_if<Kind::Lam>(&fn.body->kind))
        fn.params.push_back(l->binder.name), fn.body = l->body;
      else break;
    }
    if (closure_free(fn.body) && node_count(fn.body, max_nodes) <= max_nodes) fns.push_back(fn);
    else opaque.push_back(&rhs);
  }
  // Nothing to take over unless some analysed function matches a parameter against a cell.
  bool matched = false;
  for (const Fn& fn : fns)
    Core::each_node(fn.body, [&](const CoreTerm& n) {
      auto param = [&](const CoreTerm& x) {
        const auto* v = std::get_if<Kind::Var>(&bare(x)->kind);
        return v && std::find(fn.params.begin(), fn.params.end(), v->name) != fn.params.end();
      };
      if (const auto* c = std::get_if<Kind::Case>(&n->kind); c && param(c->scrutinee))
        for (const CaseArm& a : c->arms) matched = matched || is_cons(a.pattern);
      if (const auto* m = std::get_if<Kind::CaseMulti>(&n->kind))
        for (size_t j = 0; j < m->scrutinees.size(); ++j)
          if (param(m->scrutinees[j]))
            for (const CaseRow& row : m->rows)
              matched = matched || (j < row.patterns.size() && is_cons(row.patterns[j]));
    });
  if (!matched) return;
  for (const Fn& fn : fns) {
    f.res[fn.name] = Av{Av::Top, {}, {}};
    f.own[fn.name].assign(fn.params.size(), Av{Av::Top, {}, {}});
  }
  auto walk_fn = [&](const Fn& fn, bool marking) {
    Walk w{f, fn.name, fn.body, marking, {}, {}, {}, {}};
    const std::vector<Av>& own = f.own[fn.name];
    for (size_t i = 0; i < fn.params.size(); ++i) {
      Av a = f.escaped.count(fn.name) || (own[i].k == Av::Top && marking) ? shared_av : own[i];
      w.declare(fn.params[i], Walk::Local{a, {}, false, int(i)});
    }
    return w.walk(fn.body);
  };
  bool settled = false;
  for (int round = 0; round < 24 && !settled; ++round) {
    f.passed.clear();
    for (const CoreTerm* t : opaque) scan_opaque(f, *t);
    std::unordered_map<Sym, Av> returned;
    for (const Fn& fn : fns) returned[fn.name] = capped(walk_fn(fn, false));
    settled = true;
    for (const Fn& fn : fns) {
      Av r = meet(f.res[fn.name], returned[fn.name]);
      if (!same(r, f.res[fn.name])) settled = false, f.res[fn.name] = r;
      std::vector<Av>& own = f.own[fn.name];
      auto p = f.passed.find(fn.name);
      for (size_t i = 0; i < own.size(); ++i) {
        Av o = f.escaped.count(fn.name) ? shared_av : p == f.passed.end() ? own[i] : capped(meet(own[i], p->second[i]));
        if (!same(o, own[i])) settled = false, own[i] = o;
      }
    }
  }
  if (!settled || f.rebound) return;
  // An owned value is never suspended: a literal, a cell, a name bound to one, a field of one
  // (fields are stored forced) or what a function returns when all its returns are such.
  for (const Fn& fn : fns) {
    if (!s.workers.count(fn.name) && !s.tables.groups.count(fn.name)) continue;
    walk_fn(fn, true);
    if (f.escaped.count(fn.name)) continue;
    for (size_t i = 0; i < fn.params.size(); ++i)
      if (f.own[fn.name][i].k == Av::Owned) s.owned_params.insert(fn.params[i]);
  }
  // A node met at two places of the program would build both values into one cell.
  std::unordered_map<const TermNode*, int> seen;
  auto count = [&](const CoreTerm& n) {
    if (s.reused_cells.count(n.get())) ++seen[n.get()];
  };
  for (const auto& [name, rhs] : bindings) Core::each_node(rhs, count);
  Core::each_node(main, count);
  for (const auto& [node, n] : seen)
    if (n != 1) s.reused_cells.erase(node);
}

std::optional<std::string> reused_cell(const CoreTerm& t, const std::vector<std::string>& fields) {
  auto r = state().reused_cells.find(t.get());
  if (r == state().reused_cells.end() || r->second.cell != t || fields.size() != 2) return std::nullopt;
  Sym p = r->second.param;
  if (state().forced_params.count(p) || state().owned_params.count(p)) {
    std::string cell = binder(p.view());
    if (r->second.same_head) return "(" + cell + "._1=" + fields[1] + "," + cell + ")";
    return "RT.re(" + cell + "," + fields[0] + "," + fields[1] + ")";
  }
  return "RT.re(RT.f(" + binder(p.view()) + ")," + fields[0] + "," + fields[1] + ")";
}

}  // namespace zorv::Js_backend
