// The part core-dump and check-dump share: every primitive under its own name, the Prelude
// loaded and elaborated as the Prelude loader does, and one file taken through the front
// end, the desugaring passes and elaboration against the Prelude's environments.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "desugar_pipeline.h"
#include "elaborator/elaborator.h"

namespace zorv::Elab_road {

PrimTable all_prims();

struct Loaded_prelude {
  DataEnv data = Core::empty_data_env();
  IfaceEnv ifaces = Core::empty_iface_env();
  TopGroups groups;
};

// The Prelude's text, marked as library code, through the loader's steps and elaboration.
// False when a step fails; the diagnostics are in `state`.
bool load_prelude(const Syntax_def& syntax, const std::string& path, const std::string& text, const PrimTable& prims,
                  Desugar_pipeline::Pipeline_state& state, Loaded_prelude& out);

// A file's text through the front end, the passes and elaboration (ifaces is filled in
// place); none when a step fails, every diagnostic appended to `state`.
std::optional<std::pair<CoreTerm, DataEnv>> elaborate_file(const Syntax_def& syntax, const std::string& path,
                                                           const std::string& text, const PrimTable& prims,
                                                           const DataEnv& prelude_data, IfaceEnv& ifaces,
                                                           const Elaborator::Program_options& options,
                                                           Desugar_pipeline::Pipeline_state& state);

// Desugar_pipeline::run_tool, where a Core walk that runs out of stack ends in E0020
// "nesting_too_deep" (exit status 1) instead of ending the program.
int run_tool(const char* name, const std::function<int()>& body);

}  // namespace zorv::Elab_road
