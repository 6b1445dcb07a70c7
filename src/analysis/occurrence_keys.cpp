// Occurrence keys: the type-level walk (types, data constructors, interfaces, effects), the
// file's name sets, and the questions rename and references ask: which key covers a
// position, which key a top-level name has, and where a key occurs.
#include <algorithm>

#include "analysis/analysis.h"
#include "analysis/decl_wrappers.h"
#include "support/big_stack.h"

namespace zorv::Analysis {

using namespace Surface;

namespace {

bool ident_tail(std::string_view name) {
  for (char c : name.substr(1)) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '\'';
    if (!ok) return false;
  }
  return true;
}

class Type_ctor_walk {
 public:
  explicit Type_ctor_walk(Name_set records) : records_(std::move(records)) {}

  std::vector<Occurrence> out;  // in recording order

  void program(const SurfaceProgram& p) {
    for (const SurfaceDecl& d : p.decls) decl(d);
    if (p.entry) expr(p.entry);
    std::reverse(out.begin(), out.end());
  }

 private:
  Name_set records_;

  void room(const Span& at) {
    if (!Big_stack::has_room(128 * 1024)) throw Walk_too_deep{at};
  }

  OccurrenceKind ctor_key(const std::string& name) const {
    if (records_.count(name)) return Type{name};
    return Constructor{name};
  }
  void record(const Span& s, const std::string& name, OccurrenceKind kind, bool definition) {
    if (!is_type_ctor_ident(name)) return;
    out.push_back(Occurrence{s.start.offset, s.stop.offset, name, std::move(kind), definition});
  }
  void record_name(const LocatedName& n, OccurrenceKind kind, bool definition) {
    if (n.span) record(*n.span, n.text, std::move(kind), definition);
  }
  void class_use(const LocatedName& n) { record_name(n, Class{n.text}, false); }
  void constraints(const std::vector<Constraint>& cs) {
    for (const Constraint& c : cs) class_use(c.class_name);
  }
  void types(const std::vector<SurfaceType>& ts) {
    for (const SurfaceType& t : ts) type(t);
  }

  void type(const SurfaceType& t) {
    room(t->span);
    std::visit(overloaded{
                   [&](const TCon& c) { record(t->span, c.name, Type{c.name}, false); },
                   [&](const TApp& a) {
                     type(a.head);
                     type(a.arg);
                   },
                   [&](const TArrow& a) {
                     type(a.domain);
                     type(a.codomain);
                   },
                   [&](const TTuple& x) { types(x.elems); },
                   [&](const TParen& x) { type(x.inner); },
                   [&](const TKinded& x) { type(x.kind); },
                   [&](const TQual& x) {
                     constraints(x.constraints);
                     type(x.body);
                   },
                   [&](const TForall& x) { type(x.body); },
                   [&](const TWith& x) {
                     type(x.ty);
                     for (const SurfaceType& e : x.effects) effect_label(e);
                   },
                   [&](const TVar&) {}, [&](const TWild&) {},
               },
               t->desc);
  }

  void effect_label(const SurfaceType& written) {
    room(written->span);
    SurfaceType label = ungroup_ty(written);  // keeps the span of the label as written
    if (const auto* c = std::get_if<TCon>(&label->desc)) {
      record(label->span, c->name, Effect{c->name}, false);
    } else if (const auto* a = std::get_if<TApp>(&label->desc)) {
      effect_label(a->head);
      type(a->arg);
    } else {
      type(label);
    }
  }

  void pattern(const SurfacePattern& p) {
    room(p->span);
    std::visit(overloaded{
                   [&](const PCon& c) {
                     record_name(c.con, ctor_key(c.con.text), false);
                     for (const SurfacePattern& a : c.args) pattern(a);
                   },
                   [&](const PTuple& x) {
                     for (const SurfacePattern& a : x.elems) pattern(a);
                   },
                   [&](const Surface::PList& x) {
                     for (const SurfacePattern& a : x.elems) pattern(a);
                   },
                   [&](const PParen& x) { pattern(x.inner); },
                   [&](const PAs& x) { pattern(x.inner); },
                   [&](const PRecord& r) {
                     for (const auto& f : r.fields) pattern(f.second);
                   },
                   [&](const PAnnot& x) {
                     pattern(x.pat);
                     type(x.ty);
                   },
                   [&](const auto&) {},
               },
               p->desc);
  }

  void decls(const std::vector<SurfaceDecl>& ds) {
    for (const SurfaceDecl& d : ds) decl(d);
  }

  void decl(const SurfaceDecl& d) {
    room(d->span);
    std::visit(overloaded{
                   [&](const DSig& s) { type(s.ty); },
                   [&](const DEquation& q) {
                     for (const SurfacePattern& p : q.params) pattern(p);
                     expr(q.body);
                   },
                   [&](const DData& x) {
                     record_name(x.name, Type{x.name.text}, true);
                     for (const LocatedName& c : x.deriving) class_use(c);
                     for (const ConDef& c : x.cons) {
                       record_name(c.name, ctor_key(c.name.text), true);
                       constraints(c.gadt_constraints);
                       types(c.args);
                       if (c.result) type(*c.result);
                     }
                   },
                   [&](const DRecord& r) {
                     record_name(r.decl.name, Type{r.decl.name.text}, true);
                     for (const LocatedName& c : r.decl.deriving) class_use(c);
                     for (const auto& f : r.decl.fields) type(f.second);
                   },
                   [&](const DTypeAlias& a) {
                     record_name(a.name, Type{a.name.text}, true);
                     type(a.body);
                   },
                   [&](const DAssocType& a) {
                     types(a.decl.args);
                     if (a.decl.default_) type(*a.decl.default_);
                   },
                   [&](const DAssocEffect& a) {
                     types(a.decl.args);
                     if (a.decl.default_) types(*a.decl.default_);
                   },
                   [&](const DInterface& i) {
                     record_name(i.decl.name, Class{i.decl.name.text}, true);
                     constraints(i.decl.supers);
                     decls(i.decl.body);
                   },
                   [&](const DEffect& x) {
                     record_name(x.decl.name, Effect{x.decl.name.text}, true);
                     for (const auto& op : x.decl.ops) type(op.second);
                   },
                   [&](const DImpl& i) {
                     class_use(i.decl.iface);
                     constraints(i.decl.constraints);
                     types(i.decl.types);
                     decls(i.decl.body);
                   },
                   [&](const DNotation& n) { expr(n.decl.rhs); },
                   [&](const DPub& p) { decl(p.inner); },
                   [&](const DOnce& o) { decl(o.inner); },
                   [&](const auto&) {},
               },
               d->desc);
  }

  void exprs(const std::vector<SurfaceExpr>& es) {
    for (const SurfaceExpr& e : es) expr(e);
  }

  void stmts(const std::vector<SurfaceStmt>& ss) {
    for (const SurfaceStmt& st : ss)
      std::visit(overloaded{
                     [&](const SDefs& d) { decls(d.decls); },
                     [&](const SBind& b) {
                       pattern(b.pat);
                       expr(b.expr);
                     },
                     [&](const SExpr& x) { expr(x.expr); },
                     [&](const SVar& v) { expr(v.init); },
                     [&](const SAssign& a) { expr(a.value); },
                 },
                 st);
  }

  void expr(const SurfaceExpr& e) {
    room(e->span);
    std::visit(overloaded{
                   [&](const ECon& c) { record(e->span, c.name, ctor_key(c.name), false); },
                   [&](const ELambda& l) {
                     if (l.annot) type(*l.annot);
                     expr(l.body);
                   },
                   [&](const ELet& l) {
                     if (l.annot) type(*l.annot);
                     expr(l.bound);
                     expr(l.body);
                   },
                   [&](const EAnnot& a) {
                     expr(a.expr);
                     type(a.ty);
                   },
                   [&](const ECase& c) {
                     expr(c.scrutinee);
                     for (const Branch& br : c.branches) {
                       pattern(br.pat);
                       expr(br.body);
                     }
                   },
                   [&](const EBlock& x) { stmts(x.stmts); },
                   [&](const EDo& x) { stmts(x.stmts); },
                   [&](const EComprehension& x) { stmts(x.stmts); },
                   [&](const EWhere& w) {
                     expr(w.body);
                     decls(w.decls);
                   },
                   [&](const EHandle& h) {
                     expr(h.body);
                     for (const SurfaceHandlerClause& c : h.clauses)
                       std::visit(overloaded{
                                      [&](const HOp& op) {
                                        for (const SurfacePattern& p : op.args) pattern(p);
                                        expr(op.body);
                                      },
                                      [&](const HReturn& r) {
                                        pattern(r.pat);
                                        expr(r.body);
                                      },
                                  },
                                  c);
                   },
                   [&](const EApp& a) {
                     expr(a.fn);
                     expr(a.arg);
                   },
                   [&](const EWhile& w) {
                     expr(w.cond);
                     expr(w.body);
                   },
                   [&](const EFor& f) {
                     expr(f.collection);
                     expr(f.body);
                   },
                   [&](const EOpChain& c) {
                     for (const ChainItem& it : c.items)
                       if (const auto* o = std::get_if<COperand>(&it)) expr(o->expr);
                   },
                   [&](const ESection& s) { expr(s.operand); },
                   [&](const EParen& p) { expr(p.inner); },
                   [&](const ENeg& n) { expr(n.operand); },
                   [&](const EMarked& m) { expr(m.expr); },
                   [&](const ETuple& t) { exprs(t.elems); },
                   [&](const EList& l) { exprs(l.elems); },
                   [&](const EKeyword& k) { exprs(k.args); },
                   [&](const ERange& r) { exprs(range_terms(r.range)); },
                   [&](const EEqualsOp& q) {
                     if (q.eq.left) expr(*q.eq.left);
                     if (q.eq.right) expr(*q.eq.right);
                   },
                   [&](const EGuarded& g) {
                     for (const Guard& x : g.guards) {
                       expr(x.first);
                       expr(x.second);
                     }
                   },
                   [&](const ERecord& r) {
                     for (const auto& f : r.fields) expr(f.second);
                   },
                   [&](const ERecordUpdate& r) {
                     expr(r.target);
                     for (const auto& f : r.fields) expr(f.second);
                   },
                   [&](const ELit&) {}, [&](const EVar&) {}, [&](const EKnown&) {}, [&](const EQualVar&) {},
                   [&](const EHole&) {}, [&](const EForeign&) {},
               },
               e->desc);
  }
};

template <typename T>
const T& key_part(const OccurrenceKind& k) {
  return std::get<T>(k);
}

}  // namespace

bool is_value_ident(std::string_view name) {
  if (name.empty()) return false;
  const char c = name[0];
  return ((c >= 'a' && c <= 'z') || c == '_') && ident_tail(name);
}

bool is_type_ctor_ident(std::string_view name) {
  if (name.empty()) return false;
  return name[0] >= 'A' && name[0] <= 'Z' && ident_tail(name);
}

Name_set top_value_names(const SurfaceProgram& program) {
  Name_set out;
  for (const SurfaceDecl& top : program.decls) {
    const SurfaceDecl& d = without_wrappers(top);
    const LocatedName* n = nullptr;
    if (const auto* s = std::get_if<DSig>(&d->desc)) n = &s->name;
    if (const auto* q = std::get_if<DEquation>(&d->desc)) n = &q->name;
    if (n && is_value_ident(n->text)) out.insert(n->text);
  }
  return out;
}

Type_ctor_names file_type_ctor_names(const SurfaceProgram& program) {
  Type_ctor_names out;
  auto add = [](Name_set& set, const std::string& name) {
    if (is_type_ctor_ident(name)) set.insert(name);
  };
  for (const SurfaceDecl& top : program.decls) {
    const SurfaceDecl& d = without_wrappers(top);
    if (const auto* x = std::get_if<DData>(&d->desc)) {
      add(out.types, x->name.text);
      for (const ConDef& c : x->cons) add(out.constructors, c.name.text);
    } else if (const auto* r = std::get_if<DRecord>(&d->desc)) {
      add(out.types, r->decl.name.text);
      add(out.records, r->decl.name.text);
    } else if (const auto* a = std::get_if<DTypeAlias>(&d->desc)) {
      add(out.types, a->name.text);
    }
  }
  return out;
}

Class_effect_names file_class_effect_names(const SurfaceProgram& program) {
  Class_effect_names out;
  for (const SurfaceDecl& top : program.decls) {
    const SurfaceDecl& d = without_wrappers(top);
    if (const auto* i = std::get_if<DInterface>(&d->desc)) {
      if (is_type_ctor_ident(i->decl.name.text)) out.classes.insert(i->decl.name.text);
    } else if (const auto* e = std::get_if<DEffect>(&d->desc)) {
      if (is_type_ctor_ident(e->decl.name.text)) out.effects.insert(e->decl.name.text);
    }
  }
  return out;
}

std::string_view kind_string(const OccurrenceKind& k) {
  return std::visit(overloaded{
                        [](const Local&) -> std::string_view { return "local"; },
                        [](const Global&) -> std::string_view { return "global"; },
                        [](const Type&) -> std::string_view { return "type"; },
                        [](const Constructor&) -> std::string_view { return "constructor"; },
                        [](const Class&) -> std::string_view { return "class"; },
                        [](const Effect&) -> std::string_view { return "effect"; },
                        [](const Resumption&) -> std::string_view { return "resumption"; },
                    },
                    k);
}

bool same_key(const OccurrenceKind& a, const OccurrenceKind& b) {
  if (a.index() != b.index()) return false;
  return std::visit(overloaded{
                        [&](const Local& x) { return x.binder == key_part<Local>(b).binder; },
                        [&](const Global& x) { return x.name == key_part<Global>(b).name; },
                        [&](const Type& x) { return x.name == key_part<Type>(b).name; },
                        [&](const Constructor& x) { return x.name == key_part<Constructor>(b).name; },
                        [&](const Class& x) { return x.name == key_part<Class>(b).name; },
                        [&](const Effect& x) { return x.name == key_part<Effect>(b).name; },
                        [&](const Resumption& x) { return x.binder == key_part<Resumption>(b).binder; },
                    },
                    a);
}

std::vector<Occurrence> type_ctor_occurrences(const SurfaceProgram& program) {
  Type_ctor_walk w(file_type_ctor_names(program).records);
  w.program(program);
  return std::move(w.out);
}

std::vector<Occurrence> all_occurrences(const SurfaceProgram& program) {
  std::vector<Occurrence> out = rename_occurrences(program);
  std::vector<Occurrence> types = type_ctor_occurrences(program);
  out.insert(out.end(), std::make_move_iterator(types.begin()), std::make_move_iterator(types.end()));
  return out;
}

std::optional<Covering_key> covering_key(const std::vector<Occurrence>& occurrences, const SurfaceProgram& program,
                                         int64_t byte) {
  const Occurrence* best = nullptr;
  for (const Occurrence& o : occurrences)
    if (o.start <= byte && byte < o.stop && (!best || o.stop - o.start < best->stop - best->start)) best = &o;
  if (!best) return std::nullopt;
  // The narrowest names something of this file, or nothing is answered.
  const bool ok = std::visit(overloaded{
                                 [&](const Local&) { return is_value_ident(best->name); },
                                 [&](const Global&) {
                                   return is_value_ident(best->name) && top_value_names(program).count(best->name) > 0;
                                 },
                                 [&](const Type&) { return file_type_ctor_names(program).types.count(best->name) > 0; },
                                 [&](const Constructor&) {
                                   return file_type_ctor_names(program).constructors.count(best->name) > 0;
                                 },
                                 [&](const Class&) { return file_class_effect_names(program).classes.count(best->name) > 0; },
                                 [&](const Effect&) { return file_class_effect_names(program).effects.count(best->name) > 0; },
                                 [&](const Resumption&) { return false; },
                             },
                             best->kind);
  if (!ok) return std::nullopt;
  return Covering_key{best->name, kind_string(best->kind), best->kind};
}

std::optional<OccurrenceKind> global_key_of(const SurfaceProgram& program, std::string_view name,
                                            std::string_view kind) {
  const std::string n(name);
  if (kind == "global") {
    if (is_value_ident(n) && top_value_names(program).count(n)) return Global{n};
  } else if (kind == "type") {
    if (file_type_ctor_names(program).types.count(n)) return Type{n};
  } else if (kind == "constructor") {
    if (file_type_ctor_names(program).constructors.count(n)) return Constructor{n};
  } else if (kind == "class") {
    if (file_class_effect_names(program).classes.count(n)) return Class{n};
  } else if (kind == "effect") {
    if (file_class_effect_names(program).effects.count(n)) return Effect{n};
  }
  return std::nullopt;
}

std::vector<Tagged_span> spans_tagged_of_key(const std::vector<Occurrence>& occurrences, const OccurrenceKind& key) {
  std::vector<Tagged_span> out;
  for (const Occurrence& o : occurrences)
    if (same_key(o.kind, key)) out.push_back(Tagged_span{o.start, o.stop, o.binding});
  std::sort(out.begin(), out.end(), [](const Tagged_span& a, const Tagged_span& b) {
    return std::tie(a.start, a.stop, a.definition) < std::tie(b.start, b.stop, b.definition);
  });
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<std::pair<int64_t, int64_t>> spans_of_key(const std::vector<Occurrence>& occurrences,
                                                      const OccurrenceKind& key) {
  std::vector<std::pair<int64_t, int64_t>> out;
  for (const Tagged_span& t : spans_tagged_of_key(occurrences, key)) out.emplace_back(t.start, t.stop);
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<Tagged_span> global_spans_tagged_kind(const SurfaceProgram& program, std::string_view name,
                                                  std::string_view kind) {
  std::optional<OccurrenceKind> key = global_key_of(program, name, kind);
  if (!key) return {};
  return spans_tagged_of_key(all_occurrences(program), *key);
}

std::vector<std::pair<int64_t, int64_t>> global_spans_kind(const SurfaceProgram& program, std::string_view name,
                                                           std::string_view kind) {
  std::optional<OccurrenceKind> key = global_key_of(program, name, kind);
  if (!key) return {};
  return spans_of_key(all_occurrences(program), *key);
}

std::vector<Tagged_span> global_spans_tagged(const SurfaceProgram& program, std::string_view name) {
  return global_spans_tagged_kind(program, name, "global");
}

std::vector<std::pair<int64_t, int64_t>> global_spans(const SurfaceProgram& program, std::string_view name) {
  return global_spans_kind(program, name, "global");
}

}  // namespace zorv::Analysis
