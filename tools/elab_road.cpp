// The road to elaborated Core shared by the dump tools (see elab_road.h).
#include "elab_road.h"

#include "loader/prim_table.h"
#include "core/prim.h"

namespace zorv::Elab_road {

using namespace Desugar_pipeline;

// The driver's primitive table (the keys the Prelude writes), then every field-less
// primitive under its printed name for the small test Preludes.
PrimTable all_prims() {
  PrimTable t = Cli::primitive_table();
  for (size_t i = 0; i < Prim::op_count; ++i) {
    auto op = static_cast<Prim::Op>(i);
    // Appending does not look for an existing key: where the driver's table already uses a printed
    // name, both entries stay, the driver's first.
    t.emplace_back(std::string(Core::prim_op_name(op)), Core::prim(op));
  }
  return t;
}

// Of `out`, data and groups are set only once elaboration has succeeded.
bool load_prelude(const Syntax_def& syntax, const std::string& path, const std::string& text, const PrimTable& prims,
                  Pipeline_state& state, Loaded_prelude& out) {
  Provenance::mark_library(Sym(path));
  auto parsed = front_end(syntax, path, text);
  // Replaces whatever diagnostics `state` held, where elaborate_file appends to them.
  state.diagnostics = std::move(parsed.second);
  std::vector<SurfaceDecl> decls;
  if (has_error(state.diagnostics)) return false;
  // The desugared declarations come back through `decls`, which elaboration reads next. The
  // qualifier names the pipeline's step, not this function.
  if (!run_guarded(state, [&] { return Desugar_pipeline::load_prelude(parsed.first.decls, state, &decls); })) return false;
  auto elaborated = Elaborator::elaborate_prelude(prims, out.ifaces, decls);
  if (!elaborated.ok()) {
    for (const Diagnostic& d : elaborated.error()) state.diagnostics.push_back(d);
    return false;
  }
  out.data = elaborated.value().first;
  out.groups = elaborated.value().second;
  return true;
}

std::optional<std::pair<CoreTerm, DataEnv>> elaborate_file(const Syntax_def& syntax, const std::string& path,
                                                           const std::string& text, const PrimTable& prims,
                                                           const DataEnv& prelude_data, IfaceEnv& ifaces,
                                                           const Elaborator::Program_options& options,
                                                           Pipeline_state& state) {
  auto [program, diags] = front_end(syntax, path, text);
  for (Diagnostic& d : diags) state.diagnostics.push_back(std::move(d));
  // Stored even when the front end reported errors. The passes take only `state`, so the program
  // must be in place before the loop.
  state.program = std::move(program);
  bool failed = has_error(state.diagnostics);
  // An error from the front end skips every pass, and the first pass that fails stops those after
  // it: if the second fails, the third never runs.
  for (const Pass_entry& pass : passes()) {
    if (failed) break;
    failed = !run_guarded(state, [&] { return pass.run(state); });
  }
  if (failed) return std::nullopt;
  // Reads state.program as the passes left it; the local `program` has been moved from.
  auto elaborated = Elaborator::elaborate_program(prelude_data, ifaces, prims, state.program, options);
  if (elaborated.ok()) return std::move(elaborated).value();
  for (const Diagnostic& d : elaborated.error()) state.diagnostics.push_back(d);
  return std::nullopt;
}

int run_tool(const char* name, const std::function<int()>& body) {
  // The catch sits inside the callback, so the pipeline's run_tool sees an ordinary return of 1
  // and not the exception.
  return Desugar_pipeline::run_tool(name, [&] {
    try {
      return body();
    } catch (const Core_too_deep& deep) {
      Desugar_pipeline::print_diagnostics({Core::nesting_too_deep(deep)});
      return 1;
    }
  });
}

}  // namespace zorv::Elab_road
