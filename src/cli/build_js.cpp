// `build-js TARGET`: the target compiled as `run` compiles it (a `main` that is no
// computation retried with its value printed, a target without an entry refused as `run`
// refuses it), then the JavaScript program printed.
#include "cli/build_js.h"

#include "cli/run_road.h"
#include "js_backend/js_translate.h"
#include "optimiser/fuse_general.h"

namespace zorv::Cli {

int build_js_target(const errors::Catalog& catalog, const std::string& target) {
  Fuse_general::settings().backend_target = 1;
  if (auto refused = refuse_entryless(catalog, target)) return *refused;
  Typed_program typed = typecheck_target(true, false, catalog, target);
  return print_emitted(catalog, [&] {
    return Js_backend::emit_program(typed.data_env, typed.entry_type, catalog, typed.program);
  });
}

}  // namespace zorv::Cli
