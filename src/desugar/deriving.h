// Deriving: the pass that turns deriving requests (a data declaration's `deriving` list and
// the dialect's derive directive) into ordinary implementation declarations written in the
// surface language, appended at the end of the program, and the per-interface generators.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "errors/diagnostic.h"
#include "support/result.h"
#include "surface/surface.h"

namespace zorv::Deriving {

using Surface::ConDef;

// Receives each warning as soon as it is made (the deprecation of `Read`).
using Warn = std::function<void(const Diagnostic&)>;
// Type name to the "home" text that its generated implementations carry.
using Homes = std::vector<std::pair<std::string, std::string>>;

// One interface requested for one type, with the span of the request.
struct DerivingRequest {
  std::string iface;
  Span span;
};

// A generator's refusal of a type whose shape it cannot handle; reported by the pass as
// `deriving_unsupported`.
struct Field_not_derivable {};

// Ok: data declarations keep their place with an empty deriving list, derive directives
// are gone, the generated implementations follow every other declaration. Error: the first
// refusal alone (nothing generated is kept; warnings already given stay given).
Result<SurfaceProgram, std::vector<Diagnostic>> desugar_program(const SurfaceProgram& program, const Homes& homes = {},
                                                                const Warn& warn = nullptr);

// Every request of one type, in order; stops at the first refusal.
Result<std::vector<SurfaceDecl>, Diagnostic> derive_for(const std::string& home, const Warn& warn, const Span& span,
                                                        const std::string& type_name,
                                                        const std::vector<std::string>& params,
                                                        const std::vector<ConDef>& cons,
                                                        const std::vector<DerivingRequest>& requests);

Diagnostic mk_diag(const std::optional<Span>& span, std::string_view cls);
Diagnostic unknown_type_diag(const std::optional<Span>& span, std::string_view type);

// The generators: one implementation declaration each. Functor, Foldable, Traversable and
// Parse may throw Field_not_derivable.
using Generator = SurfaceDecl (*)(const std::string& home, const std::string& type_name,
                                  const std::vector<std::string>& params, const std::vector<ConDef>& cons);
SurfaceDecl eq_impl(const std::string& home, const std::string& type_name, const std::vector<std::string>& params,
                    const std::vector<ConDef>& cons);
SurfaceDecl ord_impl(const std::string& home, const std::string& type_name, const std::vector<std::string>& params,
                     const std::vector<ConDef>& cons);
SurfaceDecl show_impl(const std::string& home, const std::string& type_name, const std::vector<std::string>& params,
                      const std::vector<ConDef>& cons);
SurfaceDecl functor_impl(const std::string& home, const std::string& type_name,
                         const std::vector<std::string>& params, const std::vector<ConDef>& cons);
SurfaceDecl foldable_impl(const std::string& home, const std::string& type_name,
                          const std::vector<std::string>& params, const std::vector<ConDef>& cons);
SurfaceDecl traversable_impl(const std::string& home, const std::string& type_name,
                             const std::vector<std::string>& params, const std::vector<ConDef>& cons);
SurfaceDecl parse_impl(const std::string& home, const std::string& type_name, const std::vector<std::string>& params,
                       const std::vector<ConDef>& cons);
SurfaceDecl read_marker_impl(const std::string& home, const std::string& type_name,
                             const std::vector<std::string>& params);

// The module's process-wide state. The current file names the synthetic spans of generated
// nodes ("<none>" outside a derivation); the fresh-name counter is never reset, so fresh
// names keep growing across derivations and compilations of one process.
struct State {
  Sym current_file = span_no_file();
  int64_t fresh_counter = 0;
};
State& state();

}  // namespace zorv::Deriving
