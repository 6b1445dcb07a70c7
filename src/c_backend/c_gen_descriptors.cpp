// Type descriptors for the typed printer of a generated program: one `TyD` per distinct type
// the printer needs (the entry's result and every constructor's declared fields), the
// `ConInfo` of each constructor declaration grouped by display name in `ZORV_CONS`, and the
// user types that print as lists in `ZORV_LISTLIKE`.
//
// The runtime's `TyD.a` and `ConInfo.at` are arrays of descriptors (not of pointers), so an
// argument array holds the initializers of its descriptors, each naming its own argument
// array: the text stays linear in the number of distinct types however deep they nest.
#include <algorithm>
#include <tuple>

#include "c_backend/c_gen.h"
#include "c_backend/unicode_tables.h"
#include "core/con_key.h"
#include "eval/pp_value.h"
#include "support/overloaded.h"

namespace zorv::C_backend {

namespace {

CoreType without_lazy_forall(CoreType t) {
  for (;;) {
    if (const auto* l = std::get_if<Ty::Lazy>(&t->desc)) t = l->type;
    else if (const auto* f = std::get_if<Ty::Forall>(&t->desc)) t = f->body;
    else return t;
  }
}

}  // namespace

// The interned number of a type: equal for two types exactly when their memo keys (a base or
// named type its name, a variable "$v" and its name, an application head and argument, a
// dictionary its interface and arguments, every function type one key, a computation its
// result; Lazy and Forall transparent) are equal. Each node is keyed by its children's numbers.
int Generator::type_id(const CoreType& t0) {
  const CoreType t = without_lazy_forall(t0);
  if (auto m = type_id_memo.find(t.get()); m != type_id_memo.end()) return m->second.second;
  const std::string key = std::visit(
      overloaded{
          [](const Ty::Int&) { return std::string("NInt"); },
          [](const Ty::Double&) { return std::string("NDouble"); },
          [](const Ty::Char&) { return std::string("NChar"); },
          [](const Ty::String&) { return std::string("NString"); },
          [](const Ty::Named& n) { return "N" + std::string(n.name.view()); },
          [](const Ty::Var& v) { return "V" + std::string(v.name.view()); },
          [&](const Ty::TApp& a) {
            const int head = type_id(a.head);
            const int arg = type_id(a.arg);
            return "A" + num(head) + "," + num(arg);
          },
          [&](const Ty::Dict& d) {
            std::string k = "D" + std::string(d.iface.view());
            for (const CoreType& a : d.args) k += "," + num(type_id(a));
            return k;
          },
          [](const Ty::Arrow&) { return std::string("F"); },
          [&](const Ty::Comp& c) { return "C" + num(type_id(c.result)); },
          [](const auto&) -> std::string { spike_fail("type_id: Lazy or Forall left after see_through"); },
      },
      t->desc);
  const int id = type_ids.try_emplace(key, static_cast<int>(type_ids.size())).first->second;
  type_id_memo.emplace(t.get(), std::make_pair(t, id));
  return id;
}

std::pair<std::string, std::vector<CoreType>> Generator::type_spine(const CoreType& t0, std::vector<CoreType> args) {
  CoreType t = without_lazy_forall(t0);
  std::vector<std::vector<CoreType>> layers;  // arguments met from the outermost inwards
  while (const auto* a = std::get_if<Ty::TApp>(&t->desc)) {
    layers.push_back({a->arg});
    t = without_lazy_forall(a->head);
  }
  std::vector<CoreType> all;
  std::string head = "$?";
  if (const auto* n = std::get_if<Ty::Named>(&t->desc)) {
    head = std::string(n->name.view());
  } else if (const auto* d = std::get_if<Ty::Dict>(&t->desc)) {
    head = "$Dict_" + std::string(d->iface.view());
    all = d->args;
  }
  for (auto it = layers.rbegin(); it != layers.rend(); ++it) all.insert(all.end(), it->begin(), it->end());
  all.insert(all.end(), args.begin(), args.end());
  return {head, all};
}

std::string Generator::ty_to_c(const CoreType& t) { return "&tyd_" + num(descriptor_number(t)); }

// The number of t's descriptor, written with those of its arguments the first time its type
// is met; the number is taken before the arguments', as the memo is.
int Generator::descriptor_number(const CoreType& t0) {
  const CoreType t = without_lazy_forall(t0);
  const int id = type_id(t);
  if (auto d = descriptor_of_type.find(id); d != descriptor_of_type.end()) return d->second;
  if (descriptors_written) spike_fail("type descriptor asked for after the descriptors were written: " + Core::pp_ty(t));
  const int n = static_cast<int>(descriptor_inits.size()) + 1;
  const std::string name = "tyd_" + num(n);
  descriptor_of_type[id] = n;
  descriptor_inits.emplace_back();
  std::string init;
  if (const auto* v = std::get_if<Ty::Var>(&t->desc)) {
    init = "{ 0, " + cstr(v->name.view()) + ", 0, 0 }";
  } else {
    std::string head;
    std::vector<CoreType> args;
    std::visit(overloaded{
                   [&](const Ty::Int&) { head = "Int"; },
                   [&](const Ty::Double&) { head = "Double"; },
                   [&](const Ty::Char&) { head = "Char"; },
                   [&](const Ty::String&) { head = "String"; },
                   [&](const Ty::Named& nm) { head = std::string(nm.name.view()); },
                   [&](const Ty::TApp&) {
                     if (auto arr = Core::array_elem(t)) {
                       head = arr->first == ArrayContainer::Array ? "Array" : "Vector";
                       args = {arr->second};
                     } else {
                       std::tie(head, args) = type_spine(t, {});
                     }
                   },
                   [&](const Ty::Dict&) { std::tie(head, args) = type_spine(t, {}); },
                   [&](const Ty::Arrow&) { head = "$Fn"; },
                   [&](const Ty::Comp& c) {
                     head = "$Comp";
                     args = {c.result};
                   },
                   [](const auto&) {},
               },
               t->desc);
    std::vector<std::string> arg_inits;
    for (const CoreType& a : args) arg_inits.push_back(descriptor_inits[static_cast<size_t>(descriptor_number(a)) - 1]);
    if (arg_inits.empty()) {
      init = "{ " + cstr(head) + ", 0, 0, 0 }";
    } else {
      descriptor_buf += fill("static const TyD %s_a[] = { %s };\n", {name, join(arg_inits, ", ")});
      init = fill("{ %s, 0, %s_a, %d }", {cstr(head), name, num(static_cast<int64_t>(arg_inits.size()))});
    }
  }
  descriptor_buf += fill("static const TyD %s = %s;\n", {name, init});
  descriptor_inits[static_cast<size_t>(n) - 1] = init;
  return n;
}

// The descriptors, then the constructor information and ZORV_CONS. The entry's descriptor is
// made here too, after the constructors', so that main finds it already written.
void Generator::unit_descriptors(std::string& out) {
  std::string infos_buf, cons;
  if (data_env) {
    std::unordered_set<std::string> described;
    std::vector<std::string> entries;
    for (const Tag_entry& e : tag_entries()) {
      if (e.packing && e.packing->second != 0) continue;
      const std::string d = Con_key::display(e.key.view());
      if (!described.insert(d).second) continue;
      const std::vector<ConstructorInfo> cells = Core::cell_constructors(*data_env, Sym(d));
      if (cells.empty()) continue;
      const std::string tag = num(e.tag);
      std::vector<std::string> infos;
      for (size_t i = 0; i < cells.size(); ++i) {
        const ConstructorInfo& c = cells[i];
        const std::string base = fill("ci_%d_%d", {tag, num(static_cast<int64_t>(i))});
        std::vector<std::string> fields;
        for (const CoreType& f : c.fields)
          fields.push_back(descriptor_inits[static_cast<size_t>(descriptor_number(f)) - 1]);
        if (!c.type_params.empty()) {
          std::vector<std::string> ps;
          for (Sym p : c.type_params) ps.push_back(cstr(p.view()));
          infos_buf += fill("static const char* const %s_tp[] = { %s };\n", {base, join(ps, ", ")});
        }
        if (!fields.empty()) infos_buf += fill("static const TyD %s_at[] = { %s };\n", {base, join(fields, ", ")});
        infos.push_back(fill("{ %s, %s, %d, %s, %d }",
                             {cstr(c.type_name.view()), c.type_params.empty() ? "0" : base + "_tp",
                              num(static_cast<int64_t>(c.type_params.size())), fields.empty() ? "0" : base + "_at",
                              num(static_cast<int64_t>(fields.size()))}));
      }
      infos_buf += fill("static const ConInfo ci_%d_infos[] = { %s };\n", {tag, join(infos, ", ")});
      entries.push_back(fill("{ %s, ci_%d_infos, %d }", {cstr(d), tag, num(static_cast<int64_t>(cells.size()))}));
    }
    cons = fill("const ConEnt ZORV_CONS[] = { %s };\nconst int ZORV_CONS_N = %d;\n",
                {entries.empty() ? "{ \"\", 0, 0 }" : join(entries, ", "), num(static_cast<int64_t>(entries.size()))});
  } else {
    cons = "const ConEnt ZORV_CONS[1] = { { \"\", 0, 0 } };\nconst int ZORV_CONS_N = 0;\n";
  }
  if (entry_type) {
    const auto* comp = std::get_if<Ty::Comp>(&(*entry_type)->desc);
    descriptor_number(comp ? comp->result : *entry_type);
  }
  descriptors_written = true;
  out += descriptor_buf;
  out += infos_buf;
  out += cons;
}

void Generator::unit_listlike(std::string& out) {
  std::vector<std::string> names;
  if (data_env)
    for (const auto& [type, keys] : data_env->type_constructors)
      if (type.view() != "List" && Pp_value::list_like(data_env, type.view())) names.emplace_back(type.view());
  std::sort(names.begin(), names.end());
  std::vector<std::string> quoted;
  for (const std::string& n : names) quoted.push_back(cstr(n));
  out += fill("const char* const ZORV_LISTLIKE[] = { %s };\nconst int ZORV_LISTLIKE_N = %d;\n",
              {quoted.empty() ? "\"\"" : join(quoted, ", "), num(static_cast<int64_t>(quoted.size()))});
}

}  // namespace zorv::C_backend
