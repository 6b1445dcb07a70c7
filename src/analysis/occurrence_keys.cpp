// Occurrence keys: the type-level walk (types, data constructors, interfaces, effects), the
// file's name sets, and the questions rename and references ask: which key covers a
// position, which key a top-level name has, and where a key occurs.
#include <algorithm>

#include "analysis/analysis.h"
#include "analysis/decl_wrappers.h"
#include "support/big_stack.h"
#include "surface/surface_children.h"

namespace zorv::Analysis {

using namespace Surface;

namespace {

// Checks the characters after the first, so a one-letter name passes. The name must not be empty:
// substr(1) throws on an empty view, which is why both callers test for that first.
bool ident_tail(std::string_view name) {
  for (char c : name.substr(1)) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '\'';
    if (!ok) return false;
  }
  return true;
}

// Walks declarations, expressions, patterns and types by mutual recursion, and records a name
// under the kind of the place it stands in: an upper-case name is a Type inside a type, an Effect
// in an effect row, a Class in a constraint. Value names are left to the walk behind
// rename_occurrences.
class Type_ctor_walk {
 public:
  // The record names have to be known before the walk starts, since an expression may use a record
  // that is declared further down the file.
  explicit Type_ctor_walk(Name_set records) : records_(std::move(records)) {}

  std::vector<Occurrence> out;  // in recording order

  // Meant to run once per walk object: the final reverse turns round the whole of out, so a second
  // program would mix its entries with the first one's.
  void program(const SurfaceProgram& p) {
    for (const SurfaceDecl& d : p.decls) decl(d);
    if (p.entry) expr(p.entry);
    // Leaves the last recorded occurrence first. Position order is not promised here;
    // spans_tagged_of_key sorts for itself.
    std::reverse(out.begin(), out.end());
  }

 private:
  Name_set records_;

  // Ends the walk with an exception carrying the current span when less than 128 KiB of stack is
  // left, so deeply nested source does not overflow the stack. A new recursive step over the tree
  // needs this call at its head.
  void room(const Span& at) {
    if (!Big_stack::has_room(128 * 1024)) throw Walk_too_deep{at};
  }

  // A record's name doubles as its constructor, and both uses share the Type key. With a record
  // Point in the file, Point in an expression or a pattern gets Type{"Point"}, so renaming the
  // record reaches it too. A name that is no record of this file gets a Constructor key.
  OccurrenceKind ctor_key(const std::string& name) const {
    if (records_.count(name)) return Type{name};
    return Constructor{name};
  }
  // The one place that appends to out. Names that are not plain upper-case identifiers, such as
  // symbolic or dotted ones, are dropped here, so callers pass names unchecked.
  void record(const Span& s, const std::string& name, OccurrenceKind kind, bool definition) {
    if (!is_type_ctor_ident(name)) return;
    out.push_back(Occurrence{s.start.offset, s.stop.offset, name, std::move(kind), definition});
  }
  // A name without a span has no place in the source to point at, so it is skipped.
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

  // Constraints and effect rows are taken out of the general descent because a name there is a
  // class or an effect. Left to children, an effect's bare name would arrive here as a TCon and
  // get a Type key.
  void type(const SurfaceType& t) {
    room(t->span);
    std::visit(overloaded{
                   [&](const TCon& c) { record(t->span, c.name, Type{c.name}, false); },
                   [&](const TQual& x) {
                     constraints(x.constraints);
                     type(x.body);
                   },
                   [&](const TForall& x) { type(x.body); },
                   [&](const TWith& x) {
                     type(x.ty);
                     for (const SurfaceType& e : x.effects) effect_label(e);
                   },
                   [&](const auto&) { children(t); },
               },
               static_cast<const TypeDesc::Base&>(t->desc));
  }

  // Finds the effect at the head of an applied label by recursing on the head alone. For State
  // Int, State is recorded as an Effect and Int goes through type as a Type. A label that is
  // neither a name nor an application is walked as an ordinary type.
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
                     // The constructor has its own span inside the pattern, so it is recorded from
                     // there, and the arguments are walked for further constructors.
                     record_name(c.con, ctor_key(c.con.text), false);
                     for (const SurfacePattern& a : c.args) pattern(a);
                   },
                   [&](const auto&) { children(p); },
               },
               static_cast<const PatternDesc::Base&>(p->desc));
  }

  void decls(const std::vector<SurfaceDecl>& ds) {
    for (const SurfaceDecl& d : ds) decl(d);
  }

  // Signatures and equations contribute their types, patterns and bodies but not the name they
  // define, which is a Global of the other walk. Declarations without a case of their own, such as
  // one under a modifier, are reached through children.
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
                       // The definition gets its key from ctor_key just as the uses do, so the two
                       // compare equal in same_key.
                       record_name(c.name, ctor_key(c.name.text), true);
                       constraints(c.gadt_constraints);
                       types(c.args);
                       if (c.result) type(*c.result);
                     }
                   },
                   [&](const DRecord& r) {
                     // One definition under the Type key stands for both the record type and its
                     // constructor. Field names are not recorded, just the types in them.
                     record_name(r.decl.name, Type{r.decl.name.text}, true);
                     for (const LocatedName& c : r.decl.deriving) class_use(c);
                     for (const auto& f : r.decl.fields) type(f.second);
                   },
                   [&](const DTypeAlias& a) {
                     record_name(a.name, Type{a.name.text}, true);
                     type(a.body);
                   },
                   [&](const DInterface& i) {
                     record_name(i.decl.name, Class{i.decl.name.text}, true);
                     constraints(i.decl.supers);
                     // Members are declarations themselves, so going back through decl picks up
                     // the types in their signatures and the constructors in their bodies.
                     decls(i.decl.body);
                   },
                   [&](const DEffect& x) {
                     record_name(x.decl.name, Effect{x.decl.name.text}, true);
                     for (const auto& op : x.decl.ops) type(op.second);
                   },
                   [&](const DImpl& i) {
                     // An implementation refers to an interface declared elsewhere, so its
                     // interface name is a use and not a definition.
                     class_use(i.decl.iface);
                     constraints(i.decl.constraints);
                     types(i.decl.types);
                     decls(i.decl.body);
                   },
                   [&](const DNotation& n) { expr(n.decl.rhs); },
                   [&](const auto&) { children(d); },
               },
               static_cast<const DeclDesc::Base&>(d->desc));
  }

  void expr(const SurfaceExpr& e) {
    room(e->span);
    if (const auto* c = std::get_if<ECon>(&e->desc)) record(e->span, c->name, ctor_key(c->name), false);
    else children(e);
  }

  // Every other node: its children in written order, each through its own walk.
  template <typename Node>
  void children(const Node& n) {
    // Dispatching through the four walks, and not recording here, keeps the stack check and the
    // special cases in force when the kind of node changes, as with a type written inside an
    // expression.
    each_child(n, overloaded{
                      [&](const SurfaceExpr& x) { expr(x); },
                      [&](const SurfacePattern& x) { pattern(x); },
                      [&](const SurfaceType& x) { type(x); },
                      [&](const SurfaceDecl& x) { decl(x); },
                  });
  }
};

// std::get throws when the key holds another alternative, so same_key compares the indexes before
// calling this.
template <typename T>
const T& key_part(const OccurrenceKind& k) {
  return std::get<T>(k);
}

}  // namespace

// Accepts a lower-case ASCII letter or an underscore in front, so x', _tmp and a lone _ pass,
// while Foo and + do not.
bool is_value_ident(std::string_view name) {
  if (name.empty()) return false;
  const char c = name[0];
  return ((c >= 'a' && c <= 'z') || c == '_') && ident_tail(name);
}

bool is_type_ctor_ident(std::string_view name) {
  if (name.empty()) return false;
  return name[0] >= 'A' && name[0] <= 'Z' && ident_tail(name);
}

// Looks at top-level declarations with their wrappers removed, so members of interfaces and
// implementations are not included. A signature and its equations give the same name, which the
// set keeps once.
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

// A record goes into types and records but not into constructors, in step with ctor_key, which
// gives its uses a Type key.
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

// The views point at string literals, so they stay valid after the key is gone. The words for the
// five file-level kinds are the ones global_key_of accepts; local and resumption have no lookup by
// name.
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

// Keys of different kinds differ even when the names match: Type{"A"} is not Constructor{"A"}.
// Locals and resumptions compare by binder number, and numbering restarts in each walk, so such
// keys are comparable only within the result of one walk.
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

// The two walks record disjoint kinds: the first gives locals, globals and resumptions, the second
// types, constructors, classes and effects. The joined list is therefore free of double entries
// between them, but it is not in position order.
std::vector<Occurrence> all_occurrences(const SurfaceProgram& program) {
  std::vector<Occurrence> out = rename_occurrences(program);
  std::vector<Occurrence> types = type_ctor_occurrences(program);
  out.insert(out.end(), std::make_move_iterator(types.begin()), std::make_move_iterator(types.end()));
  return out;
}

// Picks the shortest half-open span holding the byte. With spans 4 to 9 and 6 to 7, byte 6 gives
// the second, byte 8 the first and byte 9 neither. Spans do nest: an as-pattern's name is recorded
// over the whole pattern, so names inside it must win. On equal lengths the earlier list entry
// stays. The list needs its names filled in, as all_occurrences does; uses from local_occurrences
// have empty names and give no answer.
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
                                   // A Global key is also given to names that are merely used
                                   // here, so the name must be among the file's own top-level
                                   // names; an imported one gives no answer.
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
  // No wider occurrence is tried once the narrowest is refused, so the caller is not handed an
  // enclosing name in its place.
  if (!ok) return std::nullopt;
  return Covering_key{best->name, kind_string(best->kind), best->kind};
}

// The way back from a name and a kind word to a key, for names this file declares. Any other kind
// word gives nothing, as locals and resumptions need a binder number. A record is found under
// type, since its name is not in the constructor set.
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

// Gives the key's spans in source order without repeats. The entries 12 to 15, 3 to 6 and 3 to 6
// again, all uses, come back as 3 to 6 and then 12 to 15.
std::vector<Tagged_span> spans_tagged_of_key(const std::vector<Occurrence>& occurrences, const OccurrenceKind& key) {
  std::vector<Tagged_span> out;
  for (const Occurrence& o : occurrences)
    if (same_key(o.kind, key)) out.push_back(Tagged_span{o.start, o.stop, o.binding});
  // Sorting has to come first, because std::unique removes just neighbouring repeats. For one span
  // a use sorts before a definition, as false is less than true.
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
  // Dropping the tag can make neighbours equal, when one span was both a use and a definition. The
  // order from the tagged list still holds, so no second sort is needed.
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// The key is resolved first, so a name the file does not declare under this kind returns an empty
// list without the cost of the two walks. Otherwise the program is walked afresh, and
// Walk_too_deep can come out of here.
std::vector<Tagged_span> global_spans_tagged_kind(const SurfaceProgram& program, std::string_view name,
                                                  std::string_view kind) {
  std::optional<OccurrenceKind> key = global_key_of(program, name, kind);
  if (!key) return {};
  return spans_tagged_of_key(all_occurrences(program), *key);
}

// Empty means the name is not declared here under that kind; a declared name may also be used
// without being listed as a definition, which the untagged spans do not tell apart.
std::vector<std::pair<int64_t, int64_t>> global_spans_kind(const SurfaceProgram& program, std::string_view name,
                                                           std::string_view kind) {
  std::optional<OccurrenceKind> key = global_key_of(program, name, kind);
  if (!key) return {};
  return spans_of_key(all_occurrences(program), *key);
}

// Shorthand for top-level values; a type or constructor name passed here finds nothing, because it
// fails is_value_ident.
std::vector<Tagged_span> global_spans_tagged(const SurfaceProgram& program, std::string_view name) {
  return global_spans_tagged_kind(program, name, "global");
}

std::vector<std::pair<int64_t, int64_t>> global_spans(const SurfaceProgram& program, std::string_view name) {
  return global_spans_kind(program, name, "global");
}

}  // namespace zorv::Analysis
