// Value uses and module header: which outside names each top-level definition uses, and
// the module name and imports a file declares, both read from the tolerant parse.
#include <algorithm>
#include <unordered_set>

#include "analysis/analysis.h"
#include "analysis/program_uses.h"
#include "analysis/decl_wrappers.h"
#include "common/qname.h"

namespace zorv::Analysis {

namespace {

// A list of names, each added once.
struct Use_list {
  std::vector<std::string>& names;
  std::unordered_set<std::string> seen;
  void add(const std::string& name) {
    if (seen.insert(name).second) names.push_back(name);
  }
};

struct Headed_decl {
  std::string name;
  int64_t start, stop;
};

}  // namespace

std::optional<Value_uses> value_uses(const Syntax_def& syntax, std::string_view text) {
  auto parsed = parse_for_rename(syntax, text);
  if (!parsed) return std::nullopt;
  try {
    return value_uses_of_program(parsed->program);
  } catch (const Walk_too_deep&) {
    return std::nullopt;
  }
}

Value_uses value_uses_of_program(const SurfaceProgram& program) {
  const std::vector<Occurrence> occurrences = rename_occurrences(program);
  std::vector<Headed_decl> decls;
  Value_uses out;
  std::unordered_map<std::string, size_t> slot;
  for (const SurfaceDecl& d : program.decls) {
    const SurfaceDecl& b = without_wrappers(d);
    const LocatedName* head = nullptr;
    if (const auto* s = std::get_if<Surface::DSig>(&b->desc)) head = &s->name;
    if (const auto* e = std::get_if<Surface::DEquation>(&b->desc)) head = &e->name;
    if (!head) continue;
    decls.push_back(Headed_decl{head->text, d->span.start.offset, d->span.stop.offset});
    if (slot.emplace(head->text, out.per_definition.size()).second) out.per_definition.emplace_back(head->text, std::vector<std::string>{});
  }
  std::vector<Use_list> lists;
  lists.reserve(out.per_definition.size());
  for (auto& entry : out.per_definition) lists.push_back(Use_list{entry.second, {}});
  Use_list free_list{out.free, {}};
  // Top-level declarations do not overlap and come in source order: the one holding a use
  // is the last that starts at or before it.
  for (const Occurrence& o : occurrences) {
    const auto* g = std::get_if<Global>(&o.kind);
    if (!g || o.binding) continue;
    auto it = std::upper_bound(decls.begin(), decls.end(), o.start,
                               [](int64_t at, const Headed_decl& h) { return at < h.start; });
    if (it != decls.begin() && o.start < std::prev(it)->stop) {
      lists[slot.at(std::prev(it)->name)].add(o.name);
    } else {
      free_list.add(o.name);
    }
  }
  return out;
}

Module_header module_header(const Syntax_def& syntax, std::string_view text) {
  auto parsed = parse_for_rename(syntax, text);
  if (!parsed) return Module_header{};
  return module_header_of_program(parsed->program);
}

Module_header module_header_of_program(const SurfaceProgram& program) {
  Module_header out;
  for (const SurfaceDecl& d : program.decls) {
    if (const auto* m = std::get_if<Surface::DModule>(&d->desc)) {
      if (!out.name) out.name = Qname::path(m->path);
    } else if (const auto* i = std::get_if<Surface::DImport>(&d->desc)) {
      out.imports.push_back(Header_import{Qname::path(i->decl.path), i->decl.alias, i->decl.exposing, i->decl.hiding});
    }
  }
  return out;
}

}  // namespace zorv::Analysis
