// Record desugaring: declarations expanded into data + accessors, then one walk over every
// expression and pattern that replaces record literals, updates and patterns. Diagnostics
// are collected in the order found; the order in which children are visited is fixed
// (see `Record_walk`) and sequenced through named locals.
#include "desugar/records.h"

#include <algorithm>
#include <optional>

#include "common/qname.h"
#include "desugar/same_nodes.h"
#include "support/big_stack.h"
#include "surface/surface_children.h"

namespace zorv::Record_desugar {

using namespace Surface;

namespace {

using Field_exprs = std::vector<std::pair<std::string, SurfaceExpr>>;

// Sorts a copy, so callers keep the written order for their diagnostics. Repeats are not removed:
// comparing two results compares names with their counts, and x, x does not equal x.
std::vector<std::string> sorted_set(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

std::string joined_names(const std::vector<std::string>& names) {
  std::string s;
  for (size_t i = 0; i < names.size(); ++i) s += (i ? ", " : "") + names[i];
  return s;
}

// Names come out in written order with repeats kept; the duplicate check and the diagnostics rely
// on both.
template <typename T>
std::vector<std::string> names_of(const std::vector<std::pair<std::string, T>>& pairs) {
  std::vector<std::string> out;
  for (const auto& p : pairs) out.push_back(p.first);
  return out;
}

// Gives the name whose second occurrence comes earliest: for a, b, b, a the scan stops at the
// third name and returns b, not a. The pairwise scan needs no sorting, so written order decides.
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
// A literal whose fields all belong to one record type that has more: name the type and
// what is missing, or, right after a value, the update the student meant.
Diagnostic fields_of_larger_record_diag(const Span& at, const std::vector<std::string>& names, const RecordInfo& r,
                                        const std::optional<std::string>& target) {
  // Missing names follow the record's declaration order. For a record with name, age, email and a
  // literal giving only age, the slot reads "name, email".
  std::vector<std::string> missing;
  for (const std::string& f : r.fields)
    if (std::find(names.begin(), names.end(), f) == names.end()) missing.push_back(f);
  Slots slots{{"fields", joined_names(names)}, {"type", r.type_name}, {"missing", joined_names(missing)}};
  // No target means the literal stood alone, so only the missing fields can be reported. With a
  // target, the message also proposes an update, built below from the names as written.
  if (!target) return Diagnostic::make("E0099", "record_literal_missing_fields", Severity::Error, at, slots);
  // For the names x and y this builds "x := …, y := …"; the braces are added when the slot is
  // filled.
  std::string update;
  for (const std::string& n : names) update += (update.empty() ? "" : ", ") + n + " := …";
  slots.emplace_back("target", *target);
  slots.emplace_back("update", "{ " + update + " }");
  return Diagnostic::make("E0099", "record_update_written_as_literal", Severity::Error, at, slots);
}
Diagnostic literal_after_type_name_diag(const Span& at, const std::vector<std::string>& names, const RecordInfo& r) {
  std::string literal;
  for (const std::string& n : names) literal += (literal.empty() ? "" : ", ") + n + " = …";
  return Diagnostic::make("E0099", "record_literal_after_type_name", Severity::Error, at,
                          {{"type", r.type_name}, {"literal", "{ " + literal + " }"}});
}
Diagnostic field_updated_twice_diag(const Span& at, const std::string& name) {
  return Diagnostic::make("E0099", "record_field_updated_twice", Severity::Error, at, {{"field", name}});
}

// The name of the type constructor heading a type, through applications, parentheses and
// constraints.
std::optional<std::string> ty_head_name(const SurfaceType& t) {
  // A raw pointer suffices because t keeps the whole tree alive during the descent. Applications
  // nest to the left, so Pair Int Bool is ((Pair Int) Bool): two steps through head reach Pair. A
  // variable, an arrow or a tuple at the head gives nothing.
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
  // Grouping is removed only to look for Lazy; a field of another type is returned exactly as
  // declared. Just one Lazy layer is taken off, so Lazy (Lazy t) gives Lazy t.
  SurfaceType t = ungroup_ty(field_ty);
  if (const auto* a = std::get_if<TApp>(&t->desc))
    if (const auto* c = std::get_if<TCon>(&a->head->desc); c && c->name == "Lazy") return a->arg;
  return field_ty;
}

// Marks the binders this pass invents, $f and $rec, as not written in the source.
Binder_origin fabricated_origin() { return Binder_origin{Binder_origin::Kind::Fabricated, 0}; }

// record T a b = { f : t, ... } as data T a b = T t ... plus a signature and an equation per field.
void expand_record_decl(const RecordDecl& r, const Span& span, std::vector<SurfaceDecl>& out) {
  // Constructor arguments take the declaration order of the fields, and Lazy stays in these types.
  // The accessors below, the built literals and updates, and the record patterns all place
  // arguments by this order, so it must change in all of them together.
  std::vector<SurfaceType> field_types;
  for (const auto& f : r.fields) field_types.push_back(f.second);
  // The constructor shares the type's name; collect records the same name as both type_name and
  // con_name.
  ConDef con{r.name, field_types, {}, {}, std::nullopt};
  out.push_back(mk_decl(DData{r.name, r.params, {std::move(con)}, r.deriving, false, {}}, span));

  // Applies the type to its own parameters from left to right: record T a b gives ((T a) b), the
  // argument type of every accessor.
  SurfaceType self = mk_type(TCon{r.name.text}, span);
  for (const auto& p : r.params) self = mk_type(TApp{self, mk_type(TVar{p}, span)}, span);

  // Each field adds a signature directly followed by its equation. For record P = { x : Int, y :
  // Bool }, the round for y has type P -> Bool, and its equation matches P _ $f and returns $f.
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

// The pointer refers into the walk's records_, which is filled at construction and not changed
// afterwards, so it stays valid as long as the walk.
struct Found {
  const RecordInfo* record;
};
// Ambiguous means several records in scope fit and none can be preferred. Unknown means no record
// fits, or several fit but the scope admits none of them.
struct Ambiguous {};
struct Unknown {};
using RecordLookup = std::variant<Found, Ambiguous, Unknown>;

// The call operators are both the entry points and the visitor handed to map_children, so
// recursion returns here at every node and record forms are met at any depth. A faulty form is
// reported in diags and replaced by a placeholder, which lets the walk go on and report further
// faults in the same run.
class Record_walk {
 public:
  Record_walk(std::vector<RecordInfo> records, Scope scope) : records_(std::move(records)), scope_(std::move(scope)) {}

  std::vector<Diagnostic> diags;

  // The walk: the record forms, and the cases whose children are visited out of their written
  // order; every other node is rebuilt from its children by the shared traversal. Types hold
  // nothing this pass rewrites.
  SurfaceDecl operator()(const SurfaceDecl& d) {
    if (const auto* eq = std::get_if<DEquation>(&d->desc)) {
      // The body before the parameters: the order in which their diagnostics are reported.
      SurfaceExpr body = (*this)(eq->body);
      std::vector<SurfacePattern> params = go_pats(eq->params);
      // Unchanged parts give the node back: the program is shared, not copied, where it
      // holds no record form (as the shared traversal does for the other cases).
      if (body == eq->body && Same_nodes::same(params, eq->params)) return d;
      return mk_decl(DEquation{eq->name, std::move(params), std::move(body)}, d->span);
    }
    // A notation's right-hand side is expanded at its uses, where the walk meets it.
    if (std::holds_alternative<DNotation>(d->desc)) return d;
    return map_children(d, *this);
  }

  SurfaceExpr operator()(const SurfaceExpr& e) {
    // The check comes before any work on the node, so deep nesting ends in an exception that
    // desugar_program turns into a diagnostic, not in an exhausted stack.
    if (!Big_stack::has_room()) throw Walk_too_deep{e->span};
    const Span& sp = e->span;
    // An application and a let visit their later part first, the order in which their
    // diagnostics are reported.
    if (const auto* a = std::get_if<EApp>(&e->desc)) {
      // This must come before the argument is visited: the visit would turn the literal into a
      // constructor application or an error node, and the misread form could no longer be
      // recognised.
      if (std::optional<SurfaceExpr> misread = literal_misread(e, *a)) return *misread;
      // In f a b, which is (f a) b, faults in b are therefore reported before those in a, and
      // those in f last.
      SurfaceExpr arg = (*this)(a->arg);
      SurfaceExpr fn = (*this)(a->fn);
      if (arg == a->arg && fn == a->fn) return e;
      return mk_expr(EApp{std::move(fn), std::move(arg)}, sp);
    }
    if (const auto* l = std::get_if<ELet>(&e->desc)) {
      SurfaceExpr body = (*this)(l->body);
      SurfaceExpr bound = (*this)(l->bound);
      if (body == l->body && bound == l->bound) return e;
      return mk_expr(ELet{l->binder, l->annot, std::move(bound), std::move(body)}, sp);
    }
    // Annotations are caught before their expression is visited, because the type must be able to
    // pick the record before the lookup by field names runs.
    if (const auto* a = std::get_if<EAnnot>(&e->desc)) return go_annot(e, *a);
    if (const auto* r = std::get_if<ERecord>(&e->desc)) return go_literal(e, *r);
    if (const auto* u = std::get_if<ERecordUpdate>(&e->desc)) return go_update(e, *u);
    return map_children(e, *this);
  }

  SurfacePattern operator()(const SurfacePattern& p) {
    if (!Big_stack::has_room()) throw Walk_too_deep{p->span};
    if (const auto* r = std::get_if<PRecord>(&p->desc)) return go_record_pat(p, *r);
    return map_children(p, *this);
  }

  SurfaceType operator()(const SurfaceType& t) { return t; }

 private:
  std::vector<RecordInfo> records_;
  Scope scope_;

  std::vector<SurfacePattern> go_pats(const std::vector<SurfacePattern>& ps) {
    std::vector<SurfacePattern> out;
    out.reserve(ps.size());
    for (const auto& x : ps) out.push_back((*this)(x));
    return out;
  }
  // Visits the values in written order and keeps each name beside its result. Repeated names pass
  // through; the callers deal with them.
  Field_exprs go_fields(const Field_exprs& fields) {
    Field_exprs out;
    for (const auto& [name, value] : fields) out.emplace_back(name, (*this)(value));
    return out;
  }

  // -------------------------------------------------------------------------------------
  // Searches

  // The candidates the scope admits; a single candidate stays even when refused.
  std::vector<const RecordInfo*> dans_la_portee(const std::vector<const RecordInfo*>& candidates,
                                                const Span& use) const {
    // An empty scope function means no visibility rule, so every candidate counts.
    if (!scope_) return candidates;
    std::vector<const RecordInfo*> kept;
    for (const RecordInfo* r : candidates)
      if (scope_(use.file.view(), r->decl_file)) kept.push_back(r);
    if (!kept.empty()) return kept;
    // With one candidate out of scope the lookup still finds it; with two, both out of scope, the
    // result is empty and the caller reports unknown fields.
    if (candidates.size() == 1) return candidates;
    return {};
  }

  // Used for literals, which must give every field. Since sorting keeps repeats, x, x does not
  // match a record with x and y, nor one with x alone.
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

  // Used for updates and patterns, which may name only some fields, and to guess which record an
  // incomplete literal meant. Repeated names are not noticed here, and an empty list fits every
  // record.
  RecordLookup by_superset_fields(const std::vector<std::string>& names, const Span& use) const {
    std::vector<const RecordInfo*> candidates;
    for (const RecordInfo& r : records_)
      if (std::all_of(names.begin(), names.end(), [&](const std::string& n) { return has_field(r, n); }))
        candidates.push_back(&r);
    std::vector<const RecordInfo*> visible = dans_la_portee(candidates, use);
    if (visible.empty()) return Unknown{};
    if (visible.size() == 1) return Found{visible.front()};
    // Several records hold all the names, so one with exactly these fields is preferred. With A {
    // x, y } and B { x, y, z }, the names x, y choose A, while x alone matches neither exactly and
    // stays ambiguous.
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

  // The annotation's head name alone decides: the scope is not consulted, and the first record
  // collected under that name is taken. Null sends go_annot back to the ordinary walk.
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
    // Precondition: fields holds a value for every field of r, as the search result is used
    // without a check. Callers ensure it by comparing the sorted names first. For P with x and y,
    // the literal { y = 2, x = 1 } becomes (P 1) 2: declaration order, not written order.
    SurfaceExpr e = mk_expr(ECon{r.con_name}, span);
    for (const std::string& f : r.fields) {
      auto it = std::find_if(fields.begin(), fields.end(), [&](const auto& p) { return p.first == f; });
      e = mk_expr(EApp{e, it->second}, span);
    }
    return e;
  }

  static SurfaceExpr build_update(const RecordInfo& r, const SurfaceExpr& base, const Field_exprs& fields,
                                  const Span& span) {
    // For P with x and y, updating p with x := 5 gives let $rec = p in P 5 (y of $rec), where the
    // second argument calls y's accessor. Binding the base keeps it in the tree once, however many
    // fields are copied from it.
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

  // Stands where a record expression could not be built. Each caller also adds a diagnostic, so
  // desugar_program returns an error and no accepted program contains this node.
  static SurfaceExpr record_error(const Span& span) { return mk_expr(ECon{"$record_error"}, span); }

  // -------------------------------------------------------------------------------------
  // Record forms

  // A record literal written after something: `Person { name = …, age = … }` (the type's
  // name before a literal that needs none) or `p { age = 21 }` (an update written with the
  // literal's `=`). Both would otherwise fail later as a puzzling application.
  std::optional<SurfaceExpr> literal_misread(const SurfaceExpr& e, const EApp& a) {
    const auto* lit = std::get_if<ERecord>(&a.arg->desc);
    // An empty literal names no field to judge by, and a parenthesised one is not an ERecord here;
    // both are treated as ordinary arguments.
    if (!lit || lit->fields.empty()) return std::nullopt;
    std::vector<std::string> names = names_of(lit->fields);
    const auto* con = std::get_if<ECon>(&a.fn->desc);
    const auto* var = std::get_if<EVar>(&a.fn->desc);
    if (!con && !var) return std::nullopt;
    RecordLookup lookup = by_exact_fields(names, a.arg->span);
    const auto* exact = std::get_if<Found>(&lookup);
    std::optional<Diagnostic> d;
    if (con && exact) {
      // Only the record's own constructor counts as a misread. Another constructor applied to a
      // complete literal is an ordinary application, and d stays empty.
      if (exact->record->con_name == con->name) d = literal_after_type_name_diag(e->span, names, *exact->record);
    } else if (var && !exact && !first_duplicate(names)) {
      // A complete literal after a variable is a normal function argument, so only an incomplete
      // one gets here. Repeated names were excluded above because this lookup would accept them.
      RecordLookup larger = by_superset_fields(names, a.arg->span);
      if (const auto* f = std::get_if<Found>(&larger))
        d = fields_of_larger_record_diag(a.arg->span, names, *f->record, var->name);
    }
    // Nothing has been visited or reported yet, so the caller can walk the application normally
    // without reporting a fault twice.
    if (!d) return std::nullopt;
    go_fields(lit->fields);  // the fields' own faults are still reported
    diags.push_back(*d);
    return record_error(e->span);
  }

  SurfaceExpr go_literal(const SurfaceExpr& e, const ERecord& r) {
    // Values are visited before the lookup, so faults inside them come before the literal's own.
    Field_exprs fields = go_fields(r.fields);
    std::vector<std::string> names = names_of(r.fields);
    return std::visit(overloaded{
                          [&](const Found& f) { return build_lit(*f.record, fields, e->span); },
                          [&](const Ambiguous&) {
                            diags.push_back(ambiguous_fields_diag(e->span, names));
                            return record_error(e->span);
                          },
                          [&](const Unknown&) {
                            // The wider lookup ignores repeats: for { x = 1, x = 2 } it could find
                            // P with x and y and blame a missing y. A repeated name therefore goes
                            // straight to the unknown-fields report.
                            RecordLookup larger = first_duplicate(names) ? RecordLookup{Unknown{}}
                                                                         : by_superset_fields(names, e->span);
                            if (const auto* f = std::get_if<Found>(&larger))
                              diags.push_back(fields_of_larger_record_diag(e->span, names, *f->record, std::nullopt));
                            else
                              diags.push_back(unknown_fields_diag(e->span, names));
                            return record_error(e->span);
                          },
                      },
                      by_exact_fields(names, e->span));
  }

  SurfaceExpr go_update(const SurfaceExpr& e, const ERecordUpdate& u) {
    SurfaceExpr base = (*this)(u.target);
    Field_exprs fields = go_fields(u.fields);
    std::vector<std::string> names = names_of(u.fields);
    // The result of a failed update: the visited target alone, in parentheses. A diagnostic
    // accompanies it on every path that returns it.
    SurfaceExpr unchanged = mk_expr(EParen{base}, e->span);
    // Tested before the lookup, which accepts repeats; build_update would then take the first
    // value and lose the second.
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
    // Looks only at the node directly under the annotation; a literal inside parentheses takes the
    // ordinary path, where its field names choose the record.
    const bool record_form =
        std::holds_alternative<ERecord>(a.expr->desc) || std::holds_alternative<ERecordUpdate>(a.expr->desc);
    if (record_form) r = by_name(a.ty);
    if (!r) {
      SurfaceExpr inner = (*this)(a.expr);
      return inner == a.expr ? e : mk_expr(EAnnot{inner, a.ty}, e->span);
    }

    // The nodes built for the record carry the type's span, while the annotation around them and
    // the diagnostics keep the span of the whole expression.
    const Span& ty_span = a.ty->span;
    if (const auto* lit = std::get_if<ERecord>(&a.expr->desc)) {
      Field_exprs fields = go_fields(lit->fields);
      std::vector<std::string> names = names_of(lit->fields);
      // One comparison rejects missing, extra and repeated fields alike, and gives build_lit the
      // complete set it requires.
      if (sorted_set(names) != sorted_set(r->fields)) {
        diags.push_back(unknown_fields_diag(e->span, names));
        return record_error(e->span);
      }
      return mk_expr(EAnnot{build_lit(*r, fields, ty_span), a.ty}, e->span);
    }
    // This get cannot fail: r is set only for a literal or an update, and the literal case has
    // returned.
    const auto& upd = std::get<ERecordUpdate>(a.expr->desc);
    SurfaceExpr base = (*this)(upd.target);
    Field_exprs fields = go_fields(upd.fields);
    std::vector<std::string> names = names_of(upd.fields);
    // The type already names the record, so the lookup by fields is skipped, but the checks on the
    // names must still be made here, before build_update.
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
    // Subpatterns are rewritten first, so a record pattern nested in a field is already a
    // constructor pattern, or a wildcard after a fault, when it is placed below.
    for (const auto& [name, sub] : r.fields) fields.emplace_back(name, (*this)(sub));
    std::vector<std::string> names = names_of(r.fields);
    return std::visit(overloaded{
                          [&](const Found& f) {
                            // Arguments follow declaration order, with a wildcard for each field
                            // not named. For P with name and age, the pattern { age = n } becomes
                            // P _ n.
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

// Reads only the declarations in the list, in order. The file name is kept for the scope check,
// which compares the place of use with the place of declaration.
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
  // All records are collected before the walk starts, so a form may use a record declared further
  // down.
  Record_walk walk(collect(program.decls), scope);
  // Starts from a copy so that the parts this pass does not touch carry over; only decls and entry
  // are replaced below.
  SurfaceProgram out = program;
  try {
    std::vector<SurfaceDecl> decls;
    for (const SurfaceDecl& d : program.decls) {
      // A record declaration is replaced in place, at its position in the list: one data
      // declaration plus two per field, so three fields give seven. The walk does not visit it.
      if (const auto* r = std::get_if<DRecord>(&d->desc)) expand_record_decl(r->decl, d->span, decls);
      else decls.push_back(walk(d));
    }
    out.decls = std::move(decls);
    // Walked after the declarations, so its diagnostics come last.
    out.entry = walk(program.entry);
  } catch (const Walk_too_deep& deep) {  // the pass ends with E0020 at the node reached
    // Added after the diagnostics already collected, which are kept. The new declarations or entry
    // may not have been stored by then, but out is not returned once a diagnostic exists.
    walk.diags.push_back(Diagnostic::make("E0020", "nesting_too_deep", Severity::Error, deep.span, {}));
  }
  // One diagnostic is enough to withhold the program, which keeps the placeholders left by faulty
  // forms from reaching later passes.
  if (!walk.diags.empty()) return Err(std::move(walk.diags));
  return out;
}

}  // namespace zorv::Record_desugar
