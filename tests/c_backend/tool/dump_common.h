// What the C lowering dump tools share: the program's own top-level bindings, the
// borrowed-or-owned parameter modes of those functions, diagnostics printed one per line, and
// renamed binders taken out of the text so goldens survive changes of the Prelude.
#pragma once

#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "c_backend/c_ownership.h"
#include "pipeline/compile.h"

namespace zorv::C_dump_common {

// The groups of the program's own layer: the last top-level groups before the body.
inline std::vector<const CoreBinding*> own_bindings(const CoreTerm& program) {
  std::vector<const CoreBinding*> out;
  CoreTerm cur = program;
  for (;;) {
    if (const auto* top = std::get_if<Kind::LetTop>(&cur->kind)) {
      const bool own = !std::holds_alternative<Kind::LetTop>(top->body->kind) &&
                       !std::holds_alternative<Kind::LetRec>(top->body->kind);
      if (own)
        for (const auto& g : top->groups)
          for (const auto& b : g.bindings) out.push_back(&b);
      cur = top->body;
    } else if (const auto* rec = std::get_if<Kind::LetRec>(&cur->kind)) {
      cur = rec->body;
    } else {
      return out;
    }
  }
}

// Every parameter starts borrowed and becomes owned once its body consumes it; `owned`, when
// given, receives each function's consumed variables of the last round.
inline C_ownership::ParamModes param_modes(const std::vector<const CoreBinding*>& fns,
                                           std::map<Sym, NameSet>* owned = nullptr) {
  C_ownership::ParamModes modes;
  for (const CoreBinding* b : fns)
    modes[b->name] = std::vector<bool>(static_cast<size_t>(C_ownership::arity_of(b->rhs)), false);
  for (bool changed = true; changed;) {
    changed = false;
    for (const CoreBinding* b : fns) {
      auto [params, body] = C_ownership::strip_lams(C_ownership::arity_of(b->rhs), b->rhs);
      NameSet o = C_ownership::owned_vars(modes, body);
      std::vector<bool>& m = modes[b->name];
      for (size_t i = 0; i < params.size(); ++i)
        if (!m[i] && o.count(params[i])) m[i] = changed = true;
      if (owned) (*owned)[b->name] = std::move(o);
    }
  }
  return modes;
}

// A refused program's diagnostics, "CODE key line:col" one per line.
inline void print_diagnostics(const std::vector<Diagnostic>& diagnostics) {
  for (const Diagnostic& d : diagnostics)
    std::cout << d.code << " " << d.key << " " << d.primary.span.start.line << ":" << d.primary.span.start.col << "\n";
}

// Renamed binders carry "$u" and a number (mangled "_24u" and a number) from counters that
// every change of the Prelude shifts: the dump leaves them out.
inline std::string stable_names(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    size_t skip = text.compare(i, 2, "$u") == 0 ? 2 : text.compare(i, 4, "_24u") == 0 ? 4 : 0;
    size_t j = i + skip;
    while (skip && j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
    if (skip && j > i + skip) {
      i = j;
    } else {
      out += text[i++];
    }
  }
  return out;
}

}  // namespace zorv::C_dump_common
