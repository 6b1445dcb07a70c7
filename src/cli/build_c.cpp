// `build-c TARGET`: the target compiled as `run` compiles it (a `main` that is no computation
// retried with its value printed, a target without an entry refused as `run` refuses it),
// then the C translation unit printed. Nothing reaches standard output unless the generator
// finished.
#include "cli/build_c.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "c_backend/c_backend.h"
#include "cli/run_road.h"
#include "errors/diagnostic.h"
#include "errors/print.h"
#include "optimiser/fuse_general.h"

namespace zorv::Cli {

int build_c_target(const errors::Catalog& catalog, const std::string& target) {
  const char* mem = std::getenv("ZORV_C_MEM");
  const bool counted = mem && (std::string_view(mem) == "rc" || std::string_view(mem) == "lxr");
  Fuse_general::settings().backend_target = counted ? 3 : 2;
  if (auto refused = refuse_entryless(catalog, target)) return *refused;
  Typed_program typed = typecheck_target(true, false, catalog, target);
  try {
    return print_emitted(catalog, [&] {
      return C_backend::emit(&typed.data_env, typed.entry_type, catalog, typed.program);
    });
  } catch (const C_backend::Backend_unsupported& u) {
    Spec_runner::render_diagnostics(
        catalog, {Diagnostic::make("E0430", "native_backend", Severity::Error, u.span, {{"construct", u.text}})});
    return 1;
  } catch (const C_backend::Backend_ice& ice) {
    std::fprintf(stderr, "internal compiler error (please report): native backend \xe2\x80\x94 %s\n", ice.text.c_str());
    return 70;
  }
}

}  // namespace zorv::Cli
