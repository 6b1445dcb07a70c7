// The data environment of one declaration list (its data declarations only), the Prelude's
// invariant guards, and the merge of a unit's environment over the incoming one.

#include <algorithm>
#include <iterator>

#include "core/con_key.h"
#include "elaborator/constraints.h"
#include "elaborator/elaborator.h"
#include "elaborator/name_scope.h"
#include "elaborator/type_memo.h"
#include "support/failure.h"
#include "support/strf.h"

namespace zorv::Elaborator {
namespace {

// A name between double quotes, quotes and backslashes escaped (for the guard texts).
std::string data_env_quoted(std::string_view s) {
  // An empty name comes out as two quotes, and a"b comes out as "a\"b". Other characters pass
  // through unchanged.
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// With no predicate set, the answer is false: a file then counts as the program's own, and the
// duplicate check in build_data_env spares nothing.
bool data_env_library(const IsLibraryFile& is_library_file, const Span& span) {
  return is_library_file && is_library_file(span.file.view());
}

// The variables are turned into strings because the callers compare them with the names of the
// surface syntax, which are strings and not Syms.
std::vector<std::string> data_env_free_vars(const std::vector<CoreType>& types) {
  std::vector<std::string> out;
  for (Sym s : free_tvars_core(types)) out.push_back(s.str());
  return out;
}

bool data_env_has(const std::vector<std::string>& xs, const std::string& x) {
  return std::find(xs.begin(), xs.end(), x) != xs.end();
}

// The three invariants the runtimes rely on, checked on the Prelude's environment.
void check_prelude_guards(const DataEnv& n) {
  // G1: no constructor name shared by two Prelude types.
  for (const auto& [name, records] : n.constructors_by_name) {
    // A clash needs two records, but two records are not yet a clash: the distinct type names are
    // counted next, so a type that repeats one of its own constructors does not trip this guard.
    if (records.size() < 2) continue;
    std::vector<std::string> types;
    for (const ConstructorInfo& r : records)
      if (!data_env_has(types, r.type_name.str())) types.push_back(r.type_name.str());
    if (types.size() < 2) continue;
    // Sorting makes the message independent of the order in which the records were added.
    std::sort(types.begin(), types.end());
    std::string joined;
    for (size_t i = 0; i < types.size(); ++i) joined += (i ? ", " : "") + types[i];
    throw InternalError(
        "zorv INVARIANT Con_key (garde G1) : le constructeur " + data_env_quoted(name.view()) +
        " est declare par PLUSIEURS types du Prelude (" + joined + "). Ils partageraient la cle NUE " +
        data_env_quoted(name.view()) +
        ", donc une seule case de TAG_ARITY dans la voie C \xe2\x80\x94 la collision que la carte du 15/09 mesure "
        "(corruption KB-26, fuite x927). Un seul de ces types peut vivre dans le Prelude.");
  }
  // G2: the pins.
  Con_key::verify_pins([&](Sym t) { return n.bare_keyed_types.contains(t); },
                       [&](Sym k) -> std::optional<Sym> {
                         // The second lookup answers with the type that owns a key, or nothing
                         // when no constructor has that key; the first one tells whether a type is
                         // keyed by bare names.
                         if (const ConstructorInfo* r = n.constructors_by_key.find(k)) return r->type_name;
                         return std::nullopt;
                       });
  // G3: a view declares only constructors with a native form.
  for (const auto& [key, r] : n.constructors_by_key)
    if (r.view_type && Native_repr::form(r) == NativeForm::Ordinary)
      throw InternalError("zorv INVARIANT (garde G3) : le constructeur " + data_env_quoted(key.view()) +
                          " de la vue " + data_env_quoted(r.type_name.view()) +
                          " n'a pas de forme native (Native_repr.form) \xe2\x80\x94 il serait une cellule d'un type "
                          "integre.  Une vue ne declare que les constructeurs que Con_key epingle.");
}

// Holds a pointer into the declaration list and owns nothing of it but the span, so the list must
// outlive the view.
struct Data_decl_view {
  const Surface::DData* data;
  Span span;
};

// The data declarations standing directly in the list.
std::vector<Data_decl_view> data_decls_of(const std::vector<SurfaceDecl>& decls) {
  std::vector<Data_decl_view> out;
  for (const SurfaceDecl& d : decls)
    if (const auto* data = std::get_if<Surface::DData>(&d->desc)) out.push_back({data, d->span});
  return out;
}

// One constructor's record.
Elab<ConstructorInfo> build_constructor(const Surface::DData& decl, const Span& span, Sym resolved, Sym key,
                                        const Known_types& known, const Data_env_options& options,
                                        const std::optional<CoreType>& view, const Surface::ConDef& con,
                                        Type_memo* fields_memo) {
  // Without a written result, the fields are checked against the declaration's parameters and the
  // constructor's own forall variables. A constructor with a written result skips this check,
  // because its variables are worked out below from that result, its fields and its constraints.
  if (!con.result)
    for (const SurfaceType& field : con.args) {
      auto checked = closed_type_check(Closed_context::Data_field, decl.name.text, decl.params, con.forall_vars, field);
      if (!checked.ok()) return Err(checked.error());
    }
  Ty_settings settings;
  settings.known = &known;
  // Fields may hold by-need values (Lazy a): they are checked like a lambda's parameter.
  settings.lazy_pos = Lazy_pos::Lambda_param;
  std::vector<CoreType> fields;
  for (const SurfaceType& field : con.args) {
    // A hit in the memo skips elaboration. On a miss, keep receives the elaborated type without
    // the field it came from, so the two calls must stay paired in the same iteration. Failed
    // fields are not kept, since the error returns first.
    if (fields_memo)
      if (const CoreType* kept = fields_memo->find(field)) {
        fields.push_back(*kept);
        continue;
      }
    auto t = elaborate_ty(settings, field);
    if (!t.ok()) return Err(t.error());
    fields.push_back(t.value());
    if (fields_memo) fields_memo->keep(t.value());
  }
  ConstructorInfo info;
  info.type_name = resolved;
  info.key = key;
  info.fields = std::move(fields);
  // A plain constructor builds the type applied to its own parameters in order. For a type with
  // parameters a and b, type_params is [a, b] and result_args is the two variables a and b; forall
  // variables become existentials.
  if (!con.result) {
    for (const std::string& p : decl.params) {
      info.type_params.push_back(Sym(p));
      info.result_args.push_back(Core::ty_var(Sym(p)));
    }
    for (const std::string& v : con.forall_vars) info.existentials.push_back(Sym(v));
    info.view_type = view;
  } else {
    const SurfaceType& y = *con.result;
    // Here a kind error is returned to the caller, unlike in the pass of build_data_env that reads
    // the fields' kinds and drops their errors.
    Kind_table kinds;
    auto kinded = kind_check_surface_ty(&kinds, 0, y);
    if (!kinded.ok()) return Err(kinded.error());
    auto z = elaborate_ty(settings, y);
    if (!z.ok()) return Err(z.error());
    auto [head, args] = peel_ty_app(z.value());
    const auto* named = std::get_if<Ty::Named>(&head->desc);
    // The written result must be the declared type applied to as many arguments as it has
    // parameters. Another named type gives the wrong-head error. Everything else gives the arity
    // error, and that includes a head that is no named type at all.
    if (named && named->name == resolved && args.size() == decl.params.size()) {
      // The parameters come from the variables in the result's arguments, not from the
      // declaration, so their number can differ from the type's. With the result T Int b,
      // type_params is [b] while result_args still holds both Int and b.
      std::vector<std::string> params = data_env_free_vars(args);
      for (const std::string& p : params) info.type_params.push_back(Sym(p));
      info.result_args = args;
      // Variables that the result does not mention are existential. Those of the fields come
      // first, then those that appear in the constraints alone; a variable already listed is not
      // added again by these two loops.
      std::vector<std::string> ex;
      for (const std::string& v : data_env_free_vars(info.fields))
        if (!data_env_has(params, v)) ex.push_back(v);
      for (const auto& c : con.gadt_constraints)
        for (const std::string& v : Surface::constraint_vars(c))
          if (!data_env_has(params, v) && !data_env_has(ex, v)) ex.push_back(v);
      for (const std::string& v : con.forall_vars) ex.push_back(v);
      for (const std::string& v : ex) info.existentials.push_back(Sym(v));
    } else if (named && named->name != resolved) {
      return elab_error(y->span, "gadt_result_wrong_head",
                        {{"name", con.name.text}, {"type", resolved.str()}, {"got", named->name.str()}});
    } else {
      return elab_error(y->span, "gadt_result_arity",
                        {{"name", con.name.text}, {"type", resolved.str()}, {"expected", strf("%zu", decl.params.size())}});
    }
  }
  // A constraint fault is reported at the constructor's name when that has a span, otherwise at
  // the whole declaration.
  auto checked = Constraints::check_constraints(nullptr, con.name.span ? *con.name.span : span, con.gadt_constraints);
  if (!checked.ok()) return Err(checked.error());
  // With interfaces at hand, the superclasses are added too, so the record has one dictionary type
  // per expanded constraint, in the order expand_superclasses gives. Without them it has just the
  // constraints as written.
  std::vector<Surface::Constraint> q = con.gadt_constraints;
  if (options.ifaces) q = Constraints::expand_superclasses(*options.ifaces, q);
  for (const auto& c : q) info.constraints.push_back(Constraints::constraint_dict_type(c));
  return info;
}

}  // namespace

// Works in passes over the same list: collect the type names, fill the registries with scopes and
// kinds, then elaborate constructors. The order matters because a field may use a type declared
// further down. The registries and options.ifaces are changed along the way and are not restored
// when an error is returned, so a failed call still leaves its entries there.
Elab<DataEnv> build_data_env(const std::vector<SurfaceDecl>& decls, const Data_env_options& options) {
  IfaceEnv* constraint_sink = options.ifaces;
  DataEnv n = Core::empty_data_env();
  auto& regs = registries();
  std::vector<Data_decl_view> datas = data_decls_of(decls);

  // The names of the base and of the whole list are gathered before any field is elaborated, which
  // lets types refer to themselves, to each other and to later declarations.
  std::vector<Sym> known_names = known_types_of_data(options.base).names();
  for (const Data_decl_view& d : datas)
    known_names.push_back(Sym(Name_scope::resolve_type_name(d.span.file.view(), d.data->name.text)));
  Known_types known(std::move(known_names));

  for (const Data_decl_view& d : datas) {
    Sym w(d.data->name.text);
    // The zeros hold the place until the next loop computes the kinds. Setting them for the whole
    // list first removes entries that an earlier type of the same name left. The registries are
    // keyed by the name as written, whereas the environment is keyed by the resolved name.
    regs.type_param_kinds.set(w, ParamKinds(d.data->params.size(), 0));
    // Positions count from zero among the parameters: with parameters [s, a] and region parameter
    // s, the list is [0]. When it is empty the entry is erased, so that positions of an earlier
    // type with this name do not survive.
    Positions scopes;
    for (size_t i = 0; i < d.data->params.size(); ++i)
      if (data_env_has(d.data->region_params, d.data->params[i])) scopes.push_back(static_cast<int>(i));
    if (scopes.empty())
      regs.type_scope_positions.erase(w);
    else
      regs.type_scope_positions.set(w, scopes);
  }
  for (const Data_decl_view& d : datas) {
    // The fields are read for the kinds of the parameters (their faults are reported when
    // the constructors are elaborated): a type without parameters keeps its empty list.
    if (d.data->params.empty()) {
      regs.type_param_kinds.set(Sym(d.data->name.text), ParamKinds{});
      continue;
    }
    // One table serves all constructors of the type, so a use of a parameter in one constructor
    // counts for the whole declaration. A parameter that ends up without an entry in the table
    // gets kind 0.
    Kind_table kinds;
    for (const Surface::ConDef& con : d.data->cons)
      for (const SurfaceType& field : con.args) (void)kind_check_surface_ty(&kinds, 0, field);
    ParamKinds ks;
    for (const std::string& p : d.data->params) {
      auto it = kinds.find(p);
      ks.push_back(it == kinds.end() ? 0 : it->second);
    }
    regs.type_param_kinds.set(Sym(d.data->name.text), ks);
  }

  // Fields written alike are elaborated once (not the Prelude's: its image keeps the sharing
  // of its nodes, and it is made once).
  Type_memo field_memo;
  Type_memo* const fields_memo = options.prelude ? nullptr : &field_memo;
  for (const Data_decl_view& d : datas) {
    const Surface::DData& decl = *d.data;
    const Span& s = d.span;
    Sym r(Name_scope::resolve_type_name(s.file.view(), decl.name.text));
    // The test reads the name as written, before resolution, so declaring the type inside a
    // namespace does not get round it. It applies to the Prelude as well.
    if (decl.name.text == "IO") return elab_error(s, "io_is_reserved");
    // An earlier claim on the name is either a declaration already seen in this list or a type
    // alias with the same resolved name.
    const Span* earlier = n.type_decls.find(r);
    if (!earlier) earlier = options.alias_spans.find(r);
    // Two declarations clash only when neither stands in a library file. If one of them does, the
    // later declaration goes through and its span, keys and parameters are the ones recorded.
    if (earlier && !data_env_library(options.is_library_file, *earlier) &&
        !data_env_library(options.is_library_file, s)) {
      Error_extras extras;
      extras.secondary.push_back(Diagnostic::labelled(*earlier, "", "first_type_decl", Slots{{"type", r.str()}}));
      return elab_error(s, "duplicate_type_decl", {{"type", r.str()}}, extras);
    }
    n.type_decls.set(r, s);
    if (options.prelude) n.bare_keyed_types.set(r, true);
    // Keys line up by index with decl.cons, and the constructor loop below reads them that way.
    // Prelude constructors use their bare name as key; others are qualified by the resolved type
    // name, so two types may share a constructor name without sharing a key.
    std::vector<Sym> keys;
    for (const Surface::ConDef& con : decl.cons)
      keys.push_back(options.prelude ? Sym(con.name.text) : Con_key::qualified(r.view(), con.name.text));
    n.type_constructors.set(r, keys);
    std::vector<Sym> params;
    for (const std::string& p : decl.params) params.push_back(Sym(p));
    n.type_params.set(r, params);

    // A Prelude declaration is a view when its own name elaborates to something other than a named
    // type or an application, that is, to a built-in type. If the name fails to elaborate there is
    // simply no view. Guard G3 later tests the constructors that carry one.
    std::optional<CoreType> view;
    if (options.prelude) {
      Ty_settings settings;
      settings.known = &known;
      auto t = elaborate_ty(settings, Surface::mk_type(Surface::TCon{decl.name.text}, s));
      if (t.ok() && !std::holds_alternative<Ty::Named>(t.value()->desc) &&
          !std::holds_alternative<Ty::TApp>(t.value()->desc))
        view = t.value();
    }
    for (size_t c = 0; c < decl.cons.size(); ++c) {
      const Surface::ConDef& con = decl.cons[c];
      auto info = build_constructor(decl, s, r, keys[c], known, options, view, con, fields_memo);
      if (!info.ok()) return Err(info.error());
      if (constraint_sink && !con.gadt_constraints.empty()) {
        // This is the same expansion that build_constructor stores in the record, so the pairs of
        // class and dictionary parameter follow the order of info.constraints. The entry is filed
        // under the constructor's bare name, not its key.
        std::vector<Surface::Constraint> q = Constraints::expand_superclasses(*constraint_sink, con.gadt_constraints);
        std::vector<std::pair<Sym, Sym>> pairs;
        for (const auto& c : q) pairs.emplace_back(Sym(c.class_name.text), Sym(Constraints::constraint_dict_param(c)));
        constraint_sink->constraints.set(Sym(con.name.text), pairs);
      }
      ConstructorInfo& made = info.value();
      std::vector<ConstructorInfo>& by_name = n.constructors_by_name[Sym(con.name.text)];
      // Inserting at the front keeps the newest record first under each name, an order that
      // merge_data_env preserves.
      by_name.insert(by_name.begin(), made);
      // The key is copied out because the record itself is moved in the next statement; the copy
      // for the list by name has to be made before that too.
      const Sym key = made.key;
      n.constructors_by_key.set(key, std::move(made));
    }
  }
  // The guards need the finished environment, so they run last. They throw instead of returning a
  // diagnostic, since a failure is a fault of the Prelude and not of the user's program.
  if (options.prelude) check_prelude_guards(n);
  return n;
}

// ---- merging ----------------------------------------------------------------------------

std::optional<std::pair<std::vector<Sym>, std::vector<ConstructorInfo>>> con_infos_of(const DataEnv& env,
                                                                                      Sym type_name) {
  // The answer is complete or absent: an unknown type, or one key without a record, gives nothing.
  // The second case does occur after a merge, which drops the records of hidden constructors but
  // leaves their keys in type_constructors. Keys and records share their indices.
  const std::vector<Sym>* keys = env.type_constructors.find(type_name);
  if (!keys) return std::nullopt;
  std::vector<ConstructorInfo> records;
  for (Sym k : *keys) {
    const ConstructorInfo* r = env.constructors_by_key.find(k);
    if (!r) return std::nullopt;
    records.push_back(*r);
  }
  return std::make_pair(*keys, records);
}

// Replaces the i-th parameter by the variable $pi, so types that differ only in parameter names
// become equal. With parameters [a, b], a -> b becomes $p0 -> $p1, and so does x -> y with [x, y].
// Variables outside the list keep their names.
CoreType norm_ty(const std::vector<Sym>& params, const CoreType& t) {
  auto go = [&](auto& self, const CoreType& u) -> CoreType {
    return std::visit(
        overloaded{
            [&](const Ty::Var& v) -> CoreType {
              for (size_t i = 0; i < params.size(); ++i)
                if (params[i] == v.name) return Core::ty_var(Sym(strf("$p%zu", i)));
              return u;
            },
            [&](const Ty::Lazy& l) -> CoreType { return Core::ty_lazy(self(self, l.type)); },
            [&](const Ty::TApp& a) -> CoreType { return Core::ty_app(self(self, a.head), self(self, a.arg)); },
            [&](const Ty::Arrow& a) -> CoreType { return Core::ty_arrow(self(self, a.arg), self(self, a.result)); },
            [&](const Ty::Dict& d) -> CoreType {
              std::vector<CoreType> args;
              for (const CoreType& x : d.args) args.push_back(self(self, x));
              return Core::ty(Ty::Dict{d.iface, args});
            },
            [&](const Ty::Forall& f) -> CoreType { return Core::ty(Ty::Forall{f.vars, self(self, f.body)}); },
            [&](const Ty::Comp& c) -> CoreType {
              // The row is copied whole and its labels are then rewritten in the copy, so whatever
              // else the row holds is carried over unchanged.
              CoreEffectRow row = c.row;
              for (CoreType& l : row.labels) l = self(self, l);
              return Core::ty(Ty::Comp{row, self(self, c.result)});
            },
            [&](const auto&) -> CoreType { return u; },
        },
        u->desc);
  };
  return go(go, t);
}

namespace {

std::vector<Sym> data_env_params(const DataEnv& env, Sym t) {
  const std::vector<Sym>* ps = env.type_params.find(t);
  return ps ? *ps : std::vector<Sym>{};
}

// Compares position by position, each side normalized with its own parameters; lists of different
// length are unequal.
bool data_env_types_equal(const std::vector<Sym>& pa, const std::vector<CoreType>& a, const std::vector<Sym>& pb,
                          const std::vector<CoreType>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!Core::ty_equal(norm_ty(pa, a[i]), norm_ty(pb, b[i]))) return false;
  return true;
}

}  // namespace

// Tells whether a redeclaration describes the type already known: same number of parameters, and
// the same constructors in the same order with equal fields and results. Reordering the
// constructors is enough to make it false.
bool same_shape(const DataEnv& incoming, const DataEnv& fresh, Sym type_name) {
  auto b = con_infos_of(incoming, type_name);
  auto n = con_infos_of(fresh, type_name);
  if (!b || !n) return false;
  std::vector<Sym> pb = data_env_params(incoming, type_name), pn = data_env_params(fresh, type_name);
  if (pb.size() != pn.size()) return false;
  if (b->first.size() != n->first.size()) return false;
  for (size_t i = 0; i < b->first.size(); ++i)
    if (Con_key::display(b->first[i].view()) != Con_key::display(n->first[i].view())) return false;
  for (size_t i = 0; i < b->second.size(); ++i) {
    const ConstructorInfo& rb = b->second[i];
    const ConstructorInfo& rn = n->second[i];
    // Existentials are not among the parameters that norm_ty renames, so such constructors are not
    // compared and the type counts as different.
    if (!rb.existentials.empty() || !rn.existentials.empty()) return false;
    if (!data_env_types_equal(pb, rb.fields, pn, rn.fields)) return false;
    if (!data_env_types_equal(pb, rb.result_args, pn, rn.result_args)) return false;
  }
  return true;
}

// Gives a constructor redeclared in the same shape the key it already has in the incoming
// environment, matching by displayed name. merge_data_env keeps the incoming key list for such a
// type, so a record stored under its fresh key could not be found through that list.
ConstructorInfo rekeyed(const DataEnv& incoming, const DataEnv& fresh, const ConstructorInfo& r) {
  if (!incoming.type_constructors.contains(r.type_name)) return r;
  auto b = con_infos_of(incoming, r.type_name);
  if (!b || !same_shape(incoming, fresh, r.type_name)) return r;
  std::string shown = Con_key::display(r.key.view());
  for (const ConstructorInfo& old : b->second)
    if (Con_key::display(old.key.view()) == shown) {
      ConstructorInfo out = r;
      out.key = old.key;
      return out;
    }
  return r;
}

DataEnv merge_data_env(const DataEnv& incoming, const DataEnv& fresh) {
  DataEnv m = Core::empty_data_env();
  // In the merged result, type_decls does not list every type of the unit: a fresh type enters
  // only if it replaces an incoming one with a different shape. The incoming entries are added
  // after it. This set must be complete before the records are filtered below.
  for (const auto& [t, span] : fresh.type_decls)
    if (incoming.type_constructors.contains(t) && !same_shape(incoming, fresh, t)) m.type_decls.set(t, span);
  for (const auto& [t, span] : incoming.type_decls) m.type_decls.set(t, span);

  auto replaced = [&](Sym name) { return m.type_decls.contains(name); };
  auto first_replaced = [&](const ConstructorInfo& r) -> std::optional<Sym> {
    for (const auto& decl : m.type_decls) {
      const Sym& t = decl.first;
      auto is_t = [&](Sym name) { return name == t; };
      for (const auto* list : {&r.fields, &r.constraints, &r.result_args})
        for (const CoreType& x : *list)
          if (Core::ty_mentions(is_t, x)) return t;
    }
    return std::nullopt;
  };
  // Incoming records keep their newest-first order under each name.
  for (const auto& [c, records] : incoming.constructors_by_name)
    for (const ConstructorInfo& r : records) {
      // All incoming records of a type that the unit declares again are left out, even when the
      // shape is the same; the unit's own records are added further down, rekeyed where the shape
      // allows.
      if (fresh.type_constructors.contains(r.type_name)) {
        m.redeclared_constructors.set(c, r.type_name);
        continue;
      }
      std::optional<Sym> hit;
      // Records with dict_of set are exempt. The test against the whole set of replaced types
      // comes first, and the search for which type it was runs only on a hit.
      if (!r.dict_of && !m.type_decls.empty()) {
        bool mentions = false;
        for (const auto* list : {&r.fields, &r.constraints, &r.result_args})
          for (const CoreType& x : *list) mentions = mentions || Core::ty_mentions(replaced, x);
        if (mentions) hit = first_replaced(r);
      }
      // Types refer to each other by name, so a field naming a replaced type would now mean the
      // new declaration. If MkBox has a field T and the unit redeclares T in another shape, MkBox
      // is hidden and T is noted as the cause.
      if (hit) {
        m.hidden_constructors.set(c, *hit);
        continue;
      }
      m.constructors_by_name[c].push_back(r);
      m.constructors_by_key.set(r.key, r);
    }
  for (const auto& [c, t] : incoming.redeclared_constructors) m.redeclared_constructors.set(c, t);
  for (const auto& [c, t] : incoming.hidden_constructors) m.hidden_constructors.set(c, t);
  // The unit's records go ahead of the incoming ones, keeping their own newest-first order.
  for (const auto& [c, records] : fresh.constructors_by_name) {
    std::vector<ConstructorInfo>& list = m.constructors_by_name[c];
    // The records are gathered first and inserted as one block, because inserting them at the
    // front one at a time would reverse their order.
    std::vector<ConstructorInfo> ahead;
    for (const ConstructorInfo& r : records) {
      ConstructorInfo r2 = rekeyed(incoming, fresh, r);
      m.constructors_by_key.set(r2.key, r2);
      ahead.push_back(std::move(r2));
    }
    list.insert(list.begin(), std::make_move_iterator(ahead.begin()), std::make_move_iterator(ahead.end()));
  }
  for (const auto& [t, keys] : incoming.type_constructors) m.type_constructors.set(t, keys);
  for (const auto& [t, keys] : fresh.type_constructors) {
    // For an unchanged shape the incoming keys stay, in agreement with what rekeyed did to the
    // records; otherwise the unit's keys replace them.
    if (incoming.type_constructors.contains(t) && same_shape(incoming, fresh, t))
      m.type_constructors.set(t, con_infos_of(incoming, t)->first);
    else
      m.type_constructors.set(t, keys);
  }
  for (const auto& [t, ps] : incoming.type_params) m.type_params.set(t, ps);
  // The unit's parameters are written after the incoming ones, so they win for a type declared in
  // both.
  for (const auto& [t, ps] : fresh.type_params) m.type_params.set(t, ps);
  for (const auto& [t, b] : incoming.bare_keyed_types) m.bare_keyed_types.set(t, b);
  for (const auto& [t, b] : fresh.bare_keyed_types) m.bare_keyed_types.set(t, b);
  return m;
}

}  // namespace zorv::Elaborator
