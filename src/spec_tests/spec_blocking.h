// Why a spec item could not run: the item's test subject (the function it tests, the names it
// uses, the reference module, the owner of a source line, what the tested function reaches),
// the two settings a test run holds while it runs, the reading of stubs, holes and unbound
// names as pending (waiting for unwritten code) or blocked (a fault), and the texts that say so.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "errors/catalog.h"
#include "errors/diagnostic.h"
#include "spec_block/spec_block.h"
#include "syntax_def/syntax_def.h"

namespace zorv::Spec_uses {

// The probe: the item written as one extra top-level definition, "__sonde = …".
std::string probe_of_property(const SpecProperty& p);
std::string probe_of_example(const SpecExample& e);
std::string probe_of_do(const std::vector<std::string>& lines, const std::string& scope);
std::string probe_of_test(const Spec_block::SpecTest& t);
// The top-level names and operators a probe uses, sorted, each once.
std::vector<std::string> probe_uses(const Syntax_def& syntax, const std::string& probe);

}  // namespace zorv::Spec_uses

namespace zorv::Spec_blocking {

// (name, title): a definition has a name and no title, a construct line a title and no name.
struct Site {
  std::string name;
  std::string title;
  friend bool operator==(const Site&, const Site&) = default;
};
using Owner_resolver = std::function<Site(const std::string& file, int32_t line)>;
using Reach_fn = std::function<std::vector<Sym>(const std::function<bool(Sym)>&)>;

struct TestSubject {
  std::string file;
  std::string fn;
  std::vector<std::string> uses;
  Owner_resolver owner_of;  // empty: no owner
  std::string oracle;
  Reach_fn reach;  // empty: reaches nothing
};

TestSubject subject_fn(const std::string& fn);
TestSubject with_oracle(const std::string& oracle, TestSubject s);
TestSubject with_owners(const std::string& file, Owner_resolver owners, TestSubject s);
TestSubject with_reach(Reach_fn reach, TestSubject s);
TestSubject named_test_subject(const Syntax_def& syntax, const Spec_block::SpecTest& t);

// ---- the run's settings (restored on every exit of the body)
bool run_scope();
const std::vector<std::string>& gesture_targets();
template <typename F>
auto with_run_scope(bool flag, F&& body) -> decltype(body());
template <typename F>
auto with_gesture_targets(std::vector<std::string> names, F&& body) -> decltype(body());

// ---- owners of source lines
std::string construct_title(std::string_view line);
std::optional<Site> site_of(std::string_view line);
std::vector<std::pair<int32_t, Site>> toplevel_owners(std::string_view text);
Site owner_lookup(const std::vector<std::pair<int32_t, Site>>& sites, int32_t line);
// Also records, under `file`, the misplaced equations of the last spec-block extraction.
Owner_resolver owner_resolver(const std::string& file, const std::string& text);

// ---- reading stubs and unbound names
enum class Scope : uint8_t { Definition, Item };
std::string_view scope_str(Scope s);

struct Not_a_stub {};
struct Pending_stub {
  Scope scope;
  std::string message;
};
struct Blocked_stub {
  std::string message;
};
struct Rejected_stub {
  Scope scope;
  std::string message;
  std::vector<Diagnostic> rejection;
};
using StubReading = std::variant<Not_a_stub, Pending_stub, Blocked_stub, Rejected_stub>;

StubReading read_stub(const errors::Catalog& catalog, const TestSubject& subject, const Diagnostic& d);
Scope scope_of_stub_reading(const StubReading& r);
bool stub_stays_pending(const TestSubject& subject, const std::vector<std::string>& stubs);
std::vector<std::string> unbound_names(const std::vector<Diagnostic>& diagnostics);

struct Other {};
struct No_reference {
  std::vector<std::string> names;
};
struct Pending {
  std::vector<std::string> names;
};
struct Blocked {
  std::vector<std::string> names;
};
using Unbound_class = std::variant<Other, No_reference, Pending, Blocked>;
Unbound_class classify_unbound(const TestSubject& subject, const std::vector<Diagnostic>& diagnostics);

std::optional<int32_t> misplaced_eqn_line(const std::string& file, const std::string& name);
bool same_decl(std::string_view a, std::string_view b);

// ---- messages
std::string bypassed_message(const errors::Catalog& catalog, const std::pair<std::string, std::string>& bypass);
std::string rejected_message(const errors::Catalog& catalog, const std::string& message,
                             const std::vector<Diagnostic>& diagnostics);
std::optional<std::string> pending_message(const errors::Catalog& catalog, const std::vector<std::string>& names);
std::string pending_text(const errors::Catalog& catalog, const std::vector<std::string>& names);
std::string blocked_unbound_text(const errors::Catalog& catalog, const std::vector<std::string>& names);
std::string no_reference_text(const errors::Catalog& catalog, const std::vector<std::string>& names);
std::string trial_compile_text(const errors::Catalog& catalog);
enum class Limit_kind : uint8_t { time, other };
std::string timeout_hint(const errors::Catalog& catalog, const Diagnostic& limit, Limit_kind kind);
std::string timeout_message(const errors::Catalog& catalog, const Diagnostic& limit, Limit_kind kind);

// ---- implementation of the templates

namespace Detail {
bool& run_scope_cell();
std::vector<std::string>& targets_cell();
template <typename T>
struct Restore {
  T& cell;
  T saved;
  Restore(T& c, T value) : cell(c), saved(std::move(c)) { cell = std::move(value); }
  ~Restore() { cell = std::move(saved); }
  Restore(const Restore&) = delete;
  Restore& operator=(const Restore&) = delete;
};
}  // namespace Detail

template <typename F>
auto with_run_scope(bool flag, F&& body) -> decltype(body()) {
  Detail::Restore<bool> keep(Detail::run_scope_cell(), flag);
  return body();
}

template <typename F>
auto with_gesture_targets(std::vector<std::string> names, F&& body) -> decltype(body()) {
  Detail::Restore<std::vector<std::string>> keep(Detail::targets_cell(), std::move(names));
  return body();
}

}  // namespace zorv::Spec_blocking
