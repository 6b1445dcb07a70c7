// One compilation of a unit under a declaration-reuse key, driven the way the pipeline's
// reuse wrapper drives its sessions: open, compile, then finish (a refusal compiles once more
// from scratch) or abandon on any failure or exception. Shared by context-dump and the
// context benchmark.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "pipeline/compile.h"
#include "pipeline/decl_reuse.h"
#include "pipeline/pipeline.h"
#include "spec_block/spec_block.h"

namespace zorv::Reuse_compile {

struct Outcome {
  Pipeline::CompileResult result;
  std::optional<std::vector<BindingGroup>> groups;  // the program's own groups, as reuse left them
};

// The top-level groups of the last compilation's linked program.
inline std::vector<BindingGroup> own_groups_of_last() {
  const auto& program = Pipeline::ann_source_term_of_last();
  if (!program) return {};
  if (auto* top = std::get_if<Kind::LetTop>(&(*program)->kind)) return top->groups;
  return {};
}

inline Outcome compile(const CompileEnv& env, const std::string& key, const std::string& file, const std::string& text,
                       const Pipeline::Compile_settings& settings = {}) {
  auto parse = [env](const std::string& f, const std::string& t) { return Pipeline::parse_decls_only(env, f, t); };
  auto read = [env](const std::string& f) -> std::optional<std::string> {
    auto raw = Pipeline::read_module_source(env, f);
    if (!raw) return std::nullopt;
    return Spec_block::extract(*raw)->code;
  };
  for (bool fresh : {false, true}) {
    Decl_reuse::open_compile(fresh, key, env.prelude_groups, parse, read);
    bool closed = false;
    struct Abandon {
      bool& closed;
      ~Abandon() {
        if (!closed) Decl_reuse::abandon();
      }
    } abandon_on_exit{closed};
    Pipeline::CompileResult r = Pipeline::compile_program(env, file, text, settings);
    if (!r.ok()) return Outcome{std::move(r), std::nullopt};
    closed = true;
    if (auto done = Decl_reuse::finish(own_groups_of_last()))
      return Outcome{std::move(r), std::move(done->groups)};
    if (fresh) return Outcome{std::move(r), std::nullopt};
  }
  return Outcome{Err(std::vector<Diagnostic>{}), std::nullopt};  // not reached
}

}  // namespace zorv::Reuse_compile
