// One compilation of a unit under a declaration-reuse key through the pipeline's reuse
// wrapper, keeping the compilation's record and the groups the session kept. Shared by
// context-dump and the context benchmark.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "pipeline/compile.h"
#include "pipeline/context.h"

namespace zorv::Reuse_compile {

struct Outcome {
  Pipeline::CompileResult result;
  std::optional<std::vector<BindingGroup>> groups;  // the program's own groups, as reuse left them
};

inline Outcome compile(const CompileEnv& env, const std::string& key, const std::string& file, const std::string& text,
                       const Pipeline::Compile_settings& settings = {}) {
  std::optional<Pipeline::Compiled> compiled;
  std::optional<std::vector<BindingGroup>> kept;
  Pipeline::Context_result r = Pipeline::with_decl_reuse(
      key, env, [&] { return Pipeline::compile_program(env, file, text, settings); },
      [&](const std::optional<std::vector<BindingGroup>>& groups, const Pipeline::Compiled& c) {
        compiled = c;
        kept = groups;
        return Pipeline::Context_result(Pipeline::Context{});
      });
  if (!r.ok()) return Outcome{Err(r.error()), std::nullopt};
  return Outcome{std::move(*compiled), std::move(kept)};
}

}  // namespace zorv::Reuse_compile
