// Deterministic dump texts of inference types and diagnostics.
#include "inference_types/ity_dump.h"

#include "support/big_stack.h"
#include "support/failure.h"
#include "support/overloaded.h"

namespace zorv::Ity_dump {

namespace {

// Turns inference types, rows, schemes and diagnostics into plain text. `dump` recurses over a
// type and carries the binding strength of the place it prints into, so parentheses appear where
// the form binds more loosely than its place. `row_body` flattens a row in a loop and comes back
// to `dump` for its labels, while `dump` calls it for the row of a computation type. Cells are
// read and never written, so taking a dump leaves inference as it was.
enum Prec { Top = 0, App = 1, Atom = 2 };

// Callers pass `p > own level` as `wrap`. An arrow prints its argument at App and its result at
// Top, so `(Int -> Int) -> Int` keeps its parentheses and `Int -> Int -> Int` needs none.
std::string paren(bool wrap, std::string s) { return wrap ? "(" + s + ")" : s; }

std::string kind_name(RowKind k) {
  switch (k) {
    case RowKind::Ordinary: return "ordinary";
    case RowKind::Rest: return "rest";
    case RowKind::Absorb: return "absorb";
  }
  return "?";
}

std::string dump(const Ity& t, Prec p);

std::string row_body(const Irow& r) {
  std::string labels;
  std::string tail;
  Irow cur = r;
  for (;;) {
    if (const auto* v = std::get_if<Ir::RVar>(&cur->desc)) {
      if (const auto* l = std::get_if<RLink>(&v->cell->state)) {
        // A linked tail is replaced by what it points to, so labels on both sides of the link end
        // up in one list: `A` before a variable linked to a closed row of `B` gives `{A, B}`.
        cur = l->row;
        continue;
      }
      const RUnbound& u = std::get<RUnbound>(v->cell->state);
      tail = "?e" + std::to_string(u.id) + ":" + kind_name(u.kind);
      break;
    }
    if (const auto* e = std::get_if<Ir::RExtend>(&cur->desc)) {
      labels += (labels.empty() ? "" : ", ") + dump(e->label, Top);
      cur = e->rest;
      continue;
    }
    // The closed empty row leaves `tail` empty, which is how the code below tells a closed row
    // from an open one.
    if (const auto* g = std::get_if<Ir::RGen>(&cur->desc)) tail = "'e" + std::to_string(g->index);
    break;
  }
  if (tail.empty()) return "{" + labels + "}";
  // Without labels the bar follows the brace directly, as in `{| ?e3:rest}`; with one it reads
  // `{Int | ?e3:rest}`.
  return "{" + labels + (labels.empty() ? "| " : " | ") + tail + "}";
}

std::string dump(const Ity& t, Prec p) {
  // The recursion is as deep as the type, links included, so lack of stack room is reported as an
  // exception before going down another level.
  if (!Big_stack::has_room()) throw InternalError("Ity_dump: type nested too deeply");
  return std::visit(
      overloaded{
          [](const It::Int&) { return std::string("Int"); },
          [](const It::Double&) { return std::string("Double"); },
          [](const It::Char&) { return std::string("Char"); },
          [](const It::String&) { return std::string("String"); },
          [&](const It::ILazy& l) { return paren(p > App, "Lazy " + dump(l.type, Atom)); },
          [](const It::ICon& c) { return c.name.str(); },
          [&](const It::IVar& v) {
            // Passing `p` on unchanged parenthesises the target as if it stood here itself.
            if (const auto* l = std::get_if<Link>(&v.cell->state)) return dump(l->type, p);
            const Unbound& u = std::get<Unbound>(v.cell->state);
            return "?" + std::to_string(u.id) + "@" + std::to_string(u.level);
          },
          [&](const It::IApp& a) { return paren(p > App, dump(a.head, App) + " " + dump(a.arg, Atom)); },
          [&](const It::IDict& d) {
            std::string args;
            for (const Ity& a : d.args) args += (args.empty() ? "" : ", ") + dump(a, Top);
            return paren(p > App, "Dict " + d.iface.str() + " [" + args + "]");
          },
          [&](const It::IArrow& a) { return paren(p > Top, dump(a.arg, App) + " -> " + dump(a.result, Top)); },
          [](const It::IGen& g) { return "'" + std::to_string(g.index); },
          [&](const It::IForall& f) {
            std::string names;
            for (Sym n : f.names) names += " " + n.str();
            return paren(p > Top, "forall" + names + ". " + dump(f.body, Top));
          },
          [&](const It::IComp& c) { return paren(p > Top, dump(c.result, App) + " with " + row_body(c.row)); },
      },
      t->desc);
}

std::string position(const Span& s) { return std::to_string(s.start.line) + ":" + std::to_string(s.start.col); }

}  // namespace

std::string type(const Ity& t) { return dump(t, Top); }

std::string row(const Irow& r) { return row_body(r); }

std::string scheme(const Scheme& s) {
  std::string rest;
  for (int k : s.rest_rows) rest += (rest.empty() ? "" : ", ") + std::to_string(k);
  return "<" + std::to_string(s.n_vars) + " vars, " + std::to_string(s.n_rows) + " rows, rest [" + rest + "]> " +
         type(s.body);
}

std::string diagnostic(const Diagnostic& d) {
  std::string out = d.code + " " + d.key + " " + position(d.primary.span) + "\n";
  for (const auto& [name, value] : d.slots) out += "  " + name + " = " + value + "\n";
  for (const DiagnosticLabel& l : d.secondary) {
    // A label without a key prints `-`, which keeps the position in the same column.
    out += "  label " + (l.chrome_key ? *l.chrome_key : std::string("-")) + " " + position(l.span);
    std::string slots;
    for (const auto& [name, value] : l.chrome_slots) slots += (slots.empty() ? " " : ", ") + name + " = " + value;
    out += slots + "\n";
  }
  return out;
}

}  // namespace zorv::Ity_dump
