// The deriving pass: finds the requests, dispatches each to its generator with the
// current file set for the generated spans, and appends the implementations.
#include "desugar/deriving.h"

#include <algorithm>
#include <unordered_map>

#include "desugar/deriving_build.h"
#include "errors/deprecations.h"
#include "support/guard.h"

namespace zorv::Deriving {

using namespace Surface;

namespace {

// The one instance behind state(). derive_in_file sets its current file, and the builders read
// that file for the spans they make, so derivations share it and must run one after another.
State the_state;

// Copies of what the generators need from a data declaration, so that a derive directive, which
// has only a type's name, can be served from the table.
struct Data_entry {
  std::vector<std::string> params;
  std::vector<ConDef> cons;
};

// The first entry wins when a type is listed twice, and a type with no entry gets an empty home
// rather than an error.
std::string home_of(const Homes& homes, const std::string& type_name) {
  for (const auto& [type, home] : homes)
    if (type == type_name) return home;
  return "";
}

// Runs one type's requests with the current file set; the file goes back to "<none>"
// however the derivation ends.
Result<std::vector<SurfaceDecl>, Diagnostic> derive_in_file(const Span& span, const Homes& homes, const Warn& warn,
                                                            const std::string& type_name,
                                                            const std::vector<std::string>& params,
                                                            const std::vector<ConDef>& cons,
                                                            const std::vector<DerivingRequest>& requests) {
  the_state.current_file = span.file;
  ScopeExit back_to_none([] { the_state.current_file = span_no_file(); });
  return derive_for(home_of(homes, type_name), warn, span, type_name, params, cons, requests);
}

}  // namespace

State& state() { return the_state; }

// A missing span becomes Span::none. unknown_type_diag shares the code E0099, so the message key
// is what tells the two apart.
Diagnostic mk_diag(const std::optional<Span>& span, std::string_view cls) {
  return Diagnostic::make("E0099", "deriving_unsupported", Severity::Error, span.value_or(Span::none),
                          {{"class", std::string(cls)}});
}

Diagnostic unknown_type_diag(const std::optional<Span>& span, std::string_view type) {
  return Diagnostic::make("E0099", "deriving_unknown_type", Severity::Error, span.value_or(Span::none),
                          {{"type", std::string(type)}});
}

Result<std::vector<SurfaceDecl>, Diagnostic> derive_for(const std::string& home, const Warn& warn, const Span& span,
                                                        const std::string& type_name,
                                                        const std::vector<std::string>& params,
                                                        const std::vector<ConDef>& cons,
                                                        const std::vector<DerivingRequest>& requests) {
  // Names are matched by exact text, and a new generator of this signature needs only a row here.
  // Read has no row because the loop below handles it before the lookup.
  static constexpr std::pair<std::string_view, Generator> generators[] = {
      {"Eq", eq_impl},
      {"Ord", ord_impl},
      {"Show", show_impl},
      {"Functor", functor_impl},
      {"Foldable", foldable_impl},
      {"Traversable", traversable_impl},
      {"Parse", parse_impl},
  };
  std::vector<SurfaceDecl> out;
  // `deriving (Parse, Read)`, the usual step away from the old name: the Parse request
  // already gives the Parse implementation, which Read must not give a second time.
  const bool parse_requested =
      std::any_of(requests.begin(), requests.end(), [](const DerivingRequest& r) { return r.iface == "Parse"; });
  for (const DerivingRequest& req : requests) {
    if (req.iface == "Read") {
      // The warning goes out before anything is generated, so it stands even if the derivation
      // then fails. An empty std::function would throw when called, hence the test.
      if (warn) warn(Deprecations::warn(req.span, "Read", "Parse"));
      try {
        if (!parse_requested) out.push_back(parse_impl(home, type_name, params, cons));
      } catch (const Field_not_derivable&) {
        // The refusal names Parse, the interface whose generator gave up, although the request
        // said Read.
        return Err(mk_diag(span, "Parse"));
      }
      // The marker is added whether or not Parse was requested too: `deriving (Read)` and
      // `deriving (Parse, Read)` both end up with one Parse implementation followed by the marker.
      out.push_back(read_marker_impl(home, type_name, params));
      continue;
    }
    Generator gen = nullptr;
    for (const auto& [name, g] : generators)
      if (req.iface == name) gen = g;
    // An unknown interface ends the whole derivation, and the implementations already in `out` are
    // dropped with it. The error points at `span`, the declaration or directive, not at the single
    // request.
    if (!gen) return Err(mk_diag(span, req.iface));
    // Only Field_not_derivable is turned into a refusal here; Deriving_too_deep passes through to
    // desugar_program.
    try {
      out.push_back(gen(home, type_name, params, cons));
    } catch (const Field_not_derivable&) {
      return Err(mk_diag(span, req.iface));
    }
  }
  return out;
}

Result<SurfaceProgram, std::vector<Diagnostic>> desugar_program(const SurfaceProgram& program, const Homes& homes,
                                                                const Warn& warn) {
  // The last declaration of a name wins: a directive anywhere sees it.
  std::unordered_map<std::string, Data_entry> table;
  // This needs a pass of its own before any request is served, since a directive may stand above
  // the data declaration it names.
  for (const SurfaceDecl& d : program.decls)
    if (const auto* data = std::get_if<DData>(&d->desc)) table[data->name.text] = Data_entry{data->params, data->cons};

  std::vector<SurfaceDecl> generated;
  try {
    for (const SurfaceDecl& d : program.decls) {
      if (const auto* data = std::get_if<DData>(&d->desc)) {
        if (data->deriving.empty()) continue;
        std::vector<DerivingRequest> requests;
        // An item without a span of its own falls back to the declaration's. This span is the one
        // the Read deprecation warning shows.
        for (const LocatedName& item : data->deriving) requests.push_back({item.text, item.span.value_or(d->span)});
        // Takes the parameters and constructors of this very declaration, not those in the table,
        // which may belong to a later declaration of the same name.
        auto r = derive_in_file(d->span, homes, warn, data->name.text, data->params, data->cons, requests);
        if (!r.ok()) return Err(std::vector<Diagnostic>{std::move(r).error()});
        for (auto& impl : r.value()) generated.push_back(std::move(impl));
      } else if (const auto* directive = std::get_if<DDerive>(&d->desc)) {
        std::vector<DerivingRequest> requests;
        for (const std::string& iface : directive->iface_names) requests.push_back({iface, d->span});
        // Each named type gets the full interface list, type by type: Eq and Ord for A and B give
        // A's Eq, A's Ord, B's Eq, B's Ord.
        for (const std::string& type : directive->type_names) {
          auto it = table.find(type);
          if (it == table.end()) return Err(std::vector<Diagnostic>{unknown_type_diag(d->span, type)});
          auto r = derive_in_file(d->span, homes, warn, type, it->second.params, it->second.cons, requests);
          if (!r.ok()) return Err(std::vector<Diagnostic>{std::move(r).error()});
          for (auto& impl : r.value()) generated.push_back(std::move(impl));
        }
      }
    }
  } catch (const Build::Deriving_too_deep& deep) {
    return Err(std::vector<Diagnostic>{
        Diagnostic::make("E0020", "nesting_too_deep", Severity::Error, deep.span, {})});
  }

  // Copying the whole program first carries over whatever it holds besides the declarations; only
  // that list is rebuilt.
  SurfaceProgram out = program;
  out.decls.clear();
  for (const SurfaceDecl& d : program.decls) {
    if (std::holds_alternative<DDerive>(d->desc)) continue;
    if (const auto* data = std::get_if<DData>(&d->desc); data && !data->deriving.empty()) {
      // The input program is const, so the list is cleared on a copy, which keeps the original
      // span. Declarations with nothing to clear are passed on as they are.
      DData kept = *data;
      kept.deriving.clear();
      out.decls.push_back(mk_decl(std::move(kept), d->span));
      continue;
    }
    out.decls.push_back(d);
  }
  for (auto& impl : generated) out.decls.push_back(std::move(impl));
  return out;
}

}  // namespace zorv::Deriving
