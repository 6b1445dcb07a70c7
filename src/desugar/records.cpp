// Record desugaring: declarations expanded into data + accessors, then one walk over every
// expression and pattern that replaces record literals, updates and patterns. Diagnostics
// are collected in the order found; the order in which children are visited is fixed
// (see `Record_walk`) and sequenced through named locals.
#include "desugar/records.h"

#include <algorithm>
#include <optional>

#include "common/qname.h"
#include "support/big_stack.h"

namespace zorv::Record_desugar {

using namespace Surface;

namespace {

using Field_exprs = std::vector<std::pair<std::string, SurfaceExpr>>;

// Raised when the stack runs low inside the walk; the pass ends with E0020 at `span`.
struct Record_too_deep {
  Span span;
};

std::vector<std::string> sorted_set(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

std::string joined_names(const std::vector<std::string>& names) {
  std::string s;
  for (size_t i = 0; i < names.size(); ++i) s += (i ? ", " : "") + names[i];
  return s;
}

template <typename T>
std::vector<std::string> names_of(const std::vector<std::pair<std::string, T>>& pairs) {
  std::vector<std::string> out;
  for (const auto& p : pairs) out.push_back(p.first);
  return out;
}

std::optional<std::string> first_duplicate(const std::vector<std::string>& names) {
  for (size_t i = 0; i < names.size(); ++i)
    for (size_t j = 0; j < i; ++j)
      if (names[j] == names[i]) return names[i];
  return std::nullopt;
}

bool has_field(const RecordInfo& r, const std::string& name) {
  return std::find(r.fields.begin(), r.fields.end(), name) != r.fields.end();
}

Diagnostic unknown_fields_diag(const Span& at, const std::vector<std::string>& names) {
  return Diagnostic::make("E0099", "record_unknown_fields", Severity::Error, at, {{"fields", joined_names(names)}});
}
Diagnostic ambiguous_fields_diag(const Span& at, const std::vector<std::string>& names) {
  return Diagnostic::make("E0099", "record_ambiguous_fields", Severity::Error, at, {{"fields", joined_names(names)}});
}
Diagnostic field_updated_twice_diag(const Span& at, const std::string& name) {
  return Diagnostic::make("E0099", "record_field_updated_twice", Severity::Error, at, {{"field", name}});
}

// The name of the type constructor heading a type, through applications, parentheses and
// constraints.
std::optional<std::string> ty_head_name(const SurfaceType& t) {
  const Located<TypeDesc>* n = t.get();
  for (;;) {
    if (const auto* a = std::get_if<TApp>(&n->desc)) n = a->head.get();
    else if (const auto* p = std::get_if<TParen>(&n->desc)) n = p->inner.get();
    else if (const auto* q = std::get_if<TQual>(&n->desc)) n = q->body.get();
    else if (const auto* c = std::get_if<TCon>(&n->desc)) return c->name;
    else return std::nullopt;
  }
}

// The field type an accessor returns: a top-level `Lazy t` gives t.
SurfaceType accessor_result(const SurfaceType& field_ty) {
  SurfaceType t = ungroup_ty(field_ty);
  if (const auto* a = std::get_if<TApp>(&t->desc))
    if (const auto* c = std::get_if<TCon>(&a->head->desc); c && c->name == "Lazy") return a->arg;
  return field_ty;
}

Binder_origin fabricated_origin() { return Binder_origin{Binder_origin::Kind::Fabricated, 0}; }

// record T a b = { f : t, ... } as data T a b = T t ... plus a signature and an equation per field.
void expand_record_decl(const RecordDecl& r, const Span& span, std::vector<SurfaceDecl>& out) {
  std::vector<SurfaceType> field_types;
  for (const auto& f : r.fields) field_types.push_back(f.second);
  ConDef con{r.name, field_types, {}, {}, std::nullopt};
  out.push_back(mk_decl(DData{r.name, r.params, {std::move(con)}, r.deriving, false, {}}, span));

  SurfaceType self = mk_type(TCon{r.name.text}, span);
  for (const auto& p : r.params) self = mk_type(TApp{self, mk_type(TVar{p}, span)}, span);

  for (size_t i = 0; i < r.fields.size(); ++i) {
    std::string accessor = Qname::qualify(r.name.text, r.fields[i].first);
    SurfaceType sig_ty = mk_type(TArrow{self, accessor_result(r.fields[i].second)}, span);
    out.push_back(mk_decl(DSig{ln_syn(accessor), sig_ty}, span));
    std::vector<SurfacePattern> args;
    for (size_t j = 0; j < r.fields.size(); ++j)
      args.push_back(j == i ? mk_pat(PVar{"$f", fabricated_origin()}, span) : mk_pat(PWild{}, span));
    SurfacePattern param = mk_pat(PCon{ln_syn(r.name.text), std::move(args)}, span);
    out.push_back(mk_decl(DEquation{ln_syn(accessor), {param}, mk_expr(EVar{"$f"}, span)}, span));
  }
}

struct Found {
  const RecordInfo* record;
};
struct Ambiguous {};
struct Unknown {};
using RecordLookup = std::variant<Found, Ambiguous, Unknown>;

class Record_walk {
 public:
  Record_walk(std::vector<RecordInfo> records, Scope scope) : records_(std::move(records)), scope_(std::move(scope)) {}

  std::vector<Diagnostic> diags;

  SurfaceDecl go_decl(const SurfaceDecl& d) {
    return std::visit(
        overloaded{
            [&](const DEquation& eq) -> SurfaceDecl {
              SurfaceExpr body = go_expr(eq.body);
              std::vector<SurfacePattern> params = go_pats(eq.params);
              return mk_decl(DEquation{eq.name, std::move(params), std::move(body)}, d->span);
            },
            [&](const DInterface& i) -> SurfaceDecl {
              InterfaceDecl r = i.decl;
              r.body = go_decls(i.decl.body);
              return mk_decl(DInterface{std::move(r)}, d->span);
            },
            [&](const DImpl& i) -> SurfaceDecl {
              ImplDecl r = i.decl;
              r.body = go_decls(i.decl.body);
              return mk_decl(DImpl{std::move(r)}, d->span);
            },
            [&](const DPub& p) -> SurfaceDecl { return mk_decl(DPub{go_decl(p.inner)}, d->span); },
            [&](const DOnce& o) -> SurfaceDecl { return mk_decl(DOnce{go_decl(o.inner)}, d->span); },
            // Every other declaration is kept as it is.
            [&](const DSig&) { return d; },
            [&](const DVariant&) { return d; },
            [&](const DData&) { return d; },
            [&](const DDerive&) { return d; },
            [&](const DFixity&) { return d; },
            [&](const DRecord&) { return d; },
            [&](const DTypeAlias&) { return d; },
            [&](const DNotation&) { return d; },
            [&](const DAssocType&) { return d; },
            [&](const DAssocEffect&) { return d; },
            [&](const DEffect&) { return d; },
            [&](const DModule&) { return d; },
            [&](const DNamespace&) { return d; },
            [&](const DImport&) { return d; },
            [&](const DExport&) { return d; },
        },
        d->desc);
  }

  std::vector<SurfaceDecl> go_decls(const std::vector<SurfaceDecl>& ds) {
    std::vector<SurfaceDecl> out;
    out.reserve(ds.size());
    for (const auto& d : ds) out.push_back(go_decl(d));
    return out;
  }

  SurfaceExpr go_expr(const SurfaceExpr& e) {
    if (!Big_stack::has_room()) throw Record_too_deep{e->span};
    const Span& sp = e->span;
    auto rebuilt = [&](ExprDesc d) { return mk_expr(std::move(d), sp); };
    return std::visit(
        overloaded{
            [&](const ELit&) { return e; },
            [&](const EVar&) { return e; },
            [&](const EKnown&) { return e; },
            [&](const ECon&) { return e; },
            [&](const EQualVar&) { return e; },
            [&](const EApp& a) {
              SurfaceExpr arg = go_expr(a.arg);
              SurfaceExpr fn = go_expr(a.fn);
              return rebuilt(EApp{std::move(fn), std::move(arg)});
            },
            [&](const ELambda& l) { return rebuilt(ELambda{l.binder, l.annot, go_expr(l.body)}); },
            [&](const ELet& l) {
              SurfaceExpr body = go_expr(l.body);
              SurfaceExpr bound = go_expr(l.bound);
              return rebuilt(ELet{l.binder, l.annot, std::move(bound), std::move(body)});
            },
            [&](const EOpChain& c) {
              std::vector<ChainItem> items;
              for (const auto& item : c.items) {
                if (const auto* o = std::get_if<COperand>(&item)) items.push_back(COperand{go_expr(o->expr)});
                else items.push_back(item);
              }
              return rebuilt(EOpChain{std::move(items)});
            },
            [&](const EParen& p) { return rebuilt(EParen{go_expr(p.inner)}); },
            [&](const ENeg& n) { return rebuilt(ENeg{go_expr(n.operand)}); },
            [&](const ECase& c) {
              SurfaceExpr scrutinee = go_expr(c.scrutinee);
              std::vector<Branch> branches;
              for (const auto& b : c.branches) {
                SurfacePattern pat = go_pat(b.pat);
                SurfaceExpr body = go_expr(b.body);
                branches.push_back(Branch{std::move(pat), std::move(body)});
              }
              return rebuilt(ECase{std::move(scrutinee), std::move(branches), c.origin});
            },
            [&](const EAnnot& a) { return go_annot(e, a); },
            [&](const EKeyword& k) { return rebuilt(EKeyword{k.keyword, go_exprs(k.args)}); },
            [&](const ETuple& t) { return rebuilt(ETuple{go_exprs(t.elems)}); },
            [&](const ESection& s) { return rebuilt(ESection{s.side, s.op, go_expr(s.operand)}); },
            [&](const EEqualsOp& q) {
              EqualsOp r = q.eq;
              if (r.left) r.left = go_expr(*r.left);
              if (r.right) r.right = go_expr(*r.right);
              return rebuilt(EEqualsOp{std::move(r)});
            },
            [&](const EList& l) { return rebuilt(EList{go_exprs(l.elems)}); },
            [&](const ERange& r) {
              return rebuilt(ERange{map_range([&](const SurfaceExpr& x) { return go_expr(x); }, r.range)});
            },
            [&](const EMarked& m) { return rebuilt(EMarked{m.mark, go_expr(m.expr)}); },
            [&](const EHole&) { return e; },
            [&](const EGuarded& g) {
              std::vector<Guard> guards;
              for (const auto& [c, b] : g.guards) {
                SurfaceExpr cond = go_expr(c);
                SurfaceExpr body = go_expr(b);
                guards.emplace_back(std::move(cond), std::move(body));
              }
              return rebuilt(EGuarded{std::move(guards), g.fall});
            },
            [&](const EForeign&) { return e; },
            [&](const ERecord& r) { return go_literal(e, r); },
            [&](const ERecordUpdate& u) { return go_update(e, u); },
            [&](const EBlock& b) { return rebuilt(EBlock{go_stmts(b.stmts)}); },
            [&](const EDo& d) { return rebuilt(EDo{go_stmts(d.stmts)}); },
            [&](const EComprehension& c) { return rebuilt(EComprehension{go_stmts(c.stmts)}); },
            [&](const EWhere& w) {
              SurfaceExpr body = go_expr(w.body);
              std::vector<SurfaceDecl> decls = go_decls(w.decls);
              return rebuilt(EWhere{std::move(body), std::move(decls)});
            },
            [&](const EHandle& h) {
              SurfaceExpr body = go_expr(h.body);
              std::vector<SurfaceHandlerClause> clauses;
              for (const auto& c : h.clauses) clauses.push_back(go_clause(c));
              return rebuilt(EHandle{std::move(body), std::move(clauses)});
            },
            [&](const EWhile& w) {
              SurfaceExpr cond = go_expr(w.cond);
              SurfaceExpr body = go_expr(w.body);
              return rebuilt(EWhile{std::move(cond), std::move(body)});
            },
            [&](const EFor& f) {
              SurfaceExpr collection = go_expr(f.collection);
              SurfaceExpr body = go_expr(f.body);
              return rebuilt(EFor{f.var, std::move(collection), std::move(body)});
            },
        },
        e->desc);
  }

  SurfacePattern go_pat(const SurfacePattern& p) {
    if (!Big_stack::has_room()) throw Record_too_deep{p->span};
    const Span& sp = p->span;
    auto rebuilt = [&](PatternDesc d) { return mk_pat(std::move(d), sp); };
    return std::visit(overloaded{
                          [&](const PCon& c) { return rebuilt(PCon{c.con, go_pats(c.args)}); },
                          [&](const PTuple& t) { return rebuilt(PTuple{go_pats(t.elems)}); },
                          [&](const Surface::PList& l) { return rebuilt(Surface::PList{go_pats(l.elems)}); },
                          [&](const PParen& g) { return rebuilt(PParen{go_pat(g.inner)}); },
                          [&](const PAs& a) { return rebuilt(PAs{a.name, go_pat(a.inner)}); },
                          [&](const PAnnot& a) { return rebuilt(PAnnot{go_pat(a.pat), a.ty}); },
                          [&](const PRecord& r) { return go_record_pat(p, r); },
                          [&](const PWild&) { return p; },
                          [&](const PInt&) { return p; },
                          [&](const PFloat&) { return p; },
                          [&](const PVar&) { return p; },
                          [&](const PString&) { return p; },
                          [&](const PChar&) { return p; },
                      },
                      p->desc);
  }

 private:
  std::vector<RecordInfo> records_;
  Scope scope_;

  std::vector<SurfaceExpr> go_exprs(const std::vector<SurfaceExpr>& es) {
    std::vector<SurfaceExpr> out;
    out.reserve(es.size());
    for (const auto& x : es) out.push_back(go_expr(x));
    return out;
  }
  std::vector<SurfacePattern> go_pats(const std::vector<SurfacePattern>& ps) {
    std::vector<SurfacePattern> out;
    out.reserve(ps.size());
    for (const auto& x : ps) out.push_back(go_pat(x));
    return out;
  }
  Field_exprs go_fields(const Field_exprs& fields) {
    Field_exprs out;
    for (const auto& [name, value] : fields) out.emplace_back(name, go_expr(value));
    return out;
  }

  std::vector<SurfaceStmt> go_stmts(const std::vector<SurfaceStmt>& stmts) {
    std::vector<SurfaceStmt> out;
    for (const auto& s : stmts) {
      out.push_back(std::visit(overloaded{
                                   [&](const SDefs& d) -> SurfaceStmt { return SDefs{go_decls(d.decls)}; },
                                   [&](const SBind& b) -> SurfaceStmt {
                                     SurfacePattern pat = go_pat(b.pat);
                                     SurfaceExpr expr = go_expr(b.expr);
                                     return SBind{std::move(pat), std::move(expr)};
                                   },
                                   [&](const SExpr& x) -> SurfaceStmt { return SExpr{go_expr(x.expr)}; },
                                   [&](const SVar& v) -> SurfaceStmt { return SVar{v.var, go_expr(v.init)}; },
                                   [&](const SAssign& a) -> SurfaceStmt { return SAssign{a.var, go_expr(a.value)}; },
                               },
                               s));
    }
    return out;
  }

  SurfaceHandlerClause go_clause(const SurfaceHandlerClause& c) {
    return std::visit(overloaded{
                          [&](const HOp& op) -> SurfaceHandlerClause {
                            std::vector<SurfacePattern> args = go_pats(op.args);
                            SurfaceExpr body = go_expr(op.body);
                            return HOp{op.op, std::move(args), op.resume, std::move(body)};
                          },
                          [&](const HReturn& r) -> SurfaceHandlerClause {
                            SurfacePattern pat = go_pat(r.pat);
                            SurfaceExpr body = go_expr(r.body);
                            return HReturn{std::move(pat), std::move(body)};
                          },
                      },
                      c);
  }

  // -------------------------------------------------------------------------------------
  // Searches

  // The candidates the scope admits; a single candidate stays even when refused.
  std::vector<const RecordInfo*> dans_la_portee(const std::vector<const RecordInfo*>& candidates,
                                                const Span& use) const {
    if (!scope_) return candidates;
    std::vector<const RecordInfo*> kept;
    for (const RecordInfo* r : candidates)
      if (scope_(use.file.view(), r->decl_file)) kept.push_back(r);
    if (!kept.empty()) return kept;
    if (candidates.size() == 1) return candidates;
    return {};
  }

  RecordLookup by_exact_fields(const std::vector<std::string>& names, const Span& use) const {
    std::vector<std::string> wanted = sorted_set(names);
    std::vector<const RecordInfo*> candidates;
    for (const RecordInfo& r : records_)
      if (sorted_set(r.fields) == wanted) candidates.push_back(&r);
    std::vector<const RecordInfo*> visible = dans_la_portee(candidates, use);
    if (visible.empty()) return Unknown{};
    if (visible.size() == 1) return Found{visible.front()};
    return Ambiguous{};
  }

  RecordLookup by_superset_fields(const std::vector<std::string>& names, const Span& use) const {
    std::vector<const RecordInfo*> candidates;
    for (const RecordInfo& r : records_)
      if (std::all_of(names.begin(), names.end(), [&](const std::string& n) { return has_field(r, n); }))
        candidates.push_back(&r);
    std::vector<const RecordInfo*> visible = dans_la_portee(candidates, use);
    if (visible.empty()) return Unknown{};
    if (visible.size() == 1) return Found{visible.front()};
    std::vector<std::string> wanted = sorted_set(names);
    const RecordInfo* exact = nullptr;
    int exact_count = 0;
    for (const RecordInfo* r : visible)
      if (sorted_set(r->fields) == wanted) {
        exact = r;
        ++exact_count;
      }
    if (exact_count == 1) return Found{exact};
    return Ambiguous{};
  }

  const RecordInfo* by_name(const SurfaceType& ty) const {
    std::optional<std::string> head = ty_head_name(ty);
    if (!head) return nullptr;
    for (const RecordInfo& r : records_)
      if (r.type_name == *head) return &r;
    return nullptr;
  }

  // -------------------------------------------------------------------------------------
  // Builders: every node they make carries `span`.

  static SurfaceExpr build_lit(const RecordInfo& r, const Field_exprs& fields, const Span& span) {
    SurfaceExpr e = mk_expr(ECon{r.con_name}, span);
    for (const std::string& f : r.fields) {
      auto it = std::find_if(fields.begin(), fields.end(), [&](const auto& p) { return p.first == f; });
      e = mk_expr(EApp{e, it->second}, span);
    }
    return e;
  }

  static SurfaceExpr build_update(const RecordInfo& r, const SurfaceExpr& base, const Field_exprs& fields,
                                  const Span& span) {
    SurfaceExpr e = mk_expr(ECon{r.con_name}, span);
    for (const std::string& f : r.fields) {
      auto it = std::find_if(fields.begin(), fields.end(), [&](const auto& p) { return p.first == f; });
      SurfaceExpr arg = it != fields.end()
                            ? it->second
                            : mk_expr(EApp{mk_expr(EQualVar{{r.type_name}, f}, span), mk_expr(EVar{"$rec"}, span)}, span);
      e = mk_expr(EApp{e, std::move(arg)}, span);
    }
    return mk_expr(ELet{ln_fab(fabricated_origin(), "$rec"), std::nullopt, base, e}, span);
  }

  static SurfaceExpr record_error(const Span& span) { return mk_expr(ECon{"$record_error"}, span); }

  // -------------------------------------------------------------------------------------
  // Record forms

  SurfaceExpr go_literal(const SurfaceExpr& e, const ERecord& r) {
    Field_exprs fields = go_fields(r.fields);
    std::vector<std::string> names = names_of(r.fields);
    return std::visit(overloaded{
                          [&](const Found& f) { return build_lit(*f.record, fields, e->span); },
                          [&](const Ambiguous&) {
                            diags.push_back(ambiguous_fields_diag(e->span, names));
                            return record_error(e->span);
                          },
                          [&](const Unknown&) {
                            diags.push_back(unknown_fields_diag(e->span, names));
                            return record_error(e->span);
                          },
                      },
                      by_exact_fields(names, e->span));
  }

  SurfaceExpr go_update(const SurfaceExpr& e, const ERecordUpdate& u) {
    SurfaceExpr base = go_expr(u.target);
    Field_exprs fields = go_fields(u.fields);
    std::vector<std::string> names = names_of(u.fields);
    SurfaceExpr unchanged = mk_expr(EParen{base}, e->span);
    if (auto dup = first_duplicate(names)) {
      diags.push_back(field_updated_twice_diag(e->span, *dup));
      return unchanged;
    }
    return std::visit(overloaded{
                          [&](const Found& f) { return build_update(*f.record, base, fields, e->span); },
                          [&](const Ambiguous&) {
                            diags.push_back(ambiguous_fields_diag(e->span, names));
                            return unchanged;
                          },
                          [&](const Unknown&) {
                            diags.push_back(unknown_fields_diag(e->span, names));
                            return unchanged;
                          },
                      },
                      by_superset_fields(names, e->span));
  }

  // e : T where e is a literal or an update and T names a record: the type picks it.
  SurfaceExpr go_annot(const SurfaceExpr& e, const EAnnot& a) {
    const RecordInfo* r = nullptr;
    const bool record_form =
        std::holds_alternative<ERecord>(a.expr->desc) || std::holds_alternative<ERecordUpdate>(a.expr->desc);
    if (record_form) r = by_name(a.ty);
    if (!r) return mk_expr(EAnnot{go_expr(a.expr), a.ty}, e->span);

    const Span& ty_span = a.ty->span;
    if (const auto* lit = std::get_if<ERecord>(&a.expr->desc)) {
      Field_exprs fields = go_fields(lit->fields);
      std::vector<std::string> names = names_of(lit->fields);
      if (sorted_set(names) != sorted_set(r->fields)) {
        diags.push_back(unknown_fields_diag(e->span, names));
        return record_error(e->span);
      }
      return mk_expr(EAnnot{build_lit(*r, fields, ty_span), a.ty}, e->span);
    }
    const auto& upd = std::get<ERecordUpdate>(a.expr->desc);
    SurfaceExpr base = go_expr(upd.target);
    Field_exprs fields = go_fields(upd.fields);
    std::vector<std::string> names = names_of(upd.fields);
    if (auto dup = first_duplicate(names)) {
      diags.push_back(field_updated_twice_diag(e->span, *dup));
      return mk_expr(EParen{base}, e->span);
    }
    // A name the chosen record lacks is reported as in the unannotated form; dropping it
    // would turn a misspelt update into a silent no-op.
    if (!std::all_of(names.begin(), names.end(), [&](const std::string& n) { return has_field(*r, n); })) {
      diags.push_back(unknown_fields_diag(e->span, names));
      return mk_expr(EParen{base}, e->span);
    }
    return mk_expr(EAnnot{build_update(*r, base, fields, ty_span), a.ty}, e->span);
  }

  SurfacePattern go_record_pat(const SurfacePattern& p, const PRecord& r) {
    std::vector<std::pair<std::string, SurfacePattern>> fields;
    for (const auto& [name, sub] : r.fields) fields.emplace_back(name, go_pat(sub));
    std::vector<std::string> names = names_of(r.fields);
    return std::visit(overloaded{
                          [&](const Found& f) {
                            std::vector<SurfacePattern> args;
                            for (const std::string& field : f.record->fields) {
                              auto it = std::find_if(fields.begin(), fields.end(),
                                                     [&](const auto& q) { return q.first == field; });
                              args.push_back(it != fields.end() ? it->second : mk_pat(PWild{}, p->span));
                            }
                            return mk_pat(PCon{ln_syn(f.record->con_name), std::move(args)}, p->span);
                          },
                          [&](const Ambiguous&) {
                            diags.push_back(ambiguous_fields_diag(p->span, names));
                            return mk_pat(PWild{}, p->span);
                          },
                          [&](const Unknown&) {
                            diags.push_back(unknown_fields_diag(p->span, names));
                            return mk_pat(PWild{}, p->span);
                          },
                      },
                      by_superset_fields(names, p->span));
  }
};

std::vector<RecordInfo> collect(const std::vector<SurfaceDecl>& decls) {
  std::vector<RecordInfo> out;
  for (const SurfaceDecl& d : decls)
    if (const auto* r = std::get_if<DRecord>(&d->desc)) {
      const RecordDecl& rd = r->decl;
      std::vector<std::string> fields;
      for (const auto& f : rd.fields) fields.push_back(f.first);
      out.push_back(RecordInfo{rd.name.text, rd.name.text, std::move(fields), d->span.file.str()});
    }
  return out;
}

}  // namespace

Result<SurfaceProgram, std::vector<Diagnostic>> desugar_program(const SurfaceProgram& program, const Scope& scope) {
  Record_walk walk(collect(program.decls), scope);
  SurfaceProgram out = program;
  try {
    std::vector<SurfaceDecl> decls;
    for (const SurfaceDecl& d : program.decls) {
      if (const auto* r = std::get_if<DRecord>(&d->desc)) expand_record_decl(r->decl, d->span, decls);
      else decls.push_back(walk.go_decl(d));
    }
    out.decls = std::move(decls);
    out.entry = walk.go_expr(program.entry);
  } catch (const Record_too_deep& deep) {
    walk.diags.push_back(Diagnostic::make("E0020", "nesting_too_deep", Severity::Error, deep.span, {}));
  }
  if (!walk.diags.empty()) return Err(std::move(walk.diags));
  return out;
}

}  // namespace zorv::Record_desugar
