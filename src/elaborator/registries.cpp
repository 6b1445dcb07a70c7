// The elaborator's process-wide registries, their start-up content, and the few services
// that only read them (the diagnostic constructor, the built-in type homes, the unit state).

#include <utility>

#include "common/qname.h"
#include "elaborator/elaborator.h"
#include "elaborator/name_scope.h"
#include "support/strf.h"

namespace zorv {

// Keeps the elaborator's shared tables in a single static object that is filled with the built-in
// types on first use and can be put back to that state. The functions after it read, extend or
// drain those tables through registries(), so a reset affects them all, including the binder
// counter and the collected override notes. Known_types stands beside this as a view of type
// names, backed either by its own list or by a table.
Known_types::Known_types(std::vector<Sym> names) : names_(std::move(names)) {
  for (Sym n : names_) set_.insert(n);
}

// When a table is attached, its keys are the answer and the stored list is ignored.
std::vector<Sym> Known_types::names() const {
  if (!table_) return names_;
  std::vector<Sym> out;
  out.reserve(table_->size());
  for (const auto& entry : *table_) out.push_back(entry.first);
  return out;
}

namespace Elaborator {
namespace {

// Built-in types with their parameter kinds and scope positions, in start-up order.
struct Builtin_type {
  const char* name;
  // Each parameter gets kind entry 0 at start-up, so a count of 2 builds ParamKinds(2, 0).
  int params;
  bool scoped;  // its first parameter is a scope
};
constexpr Builtin_type builtin_types[] = {
    {"Int8", 0, false},   {"Word8", 0, false},  {"Int16", 0, false}, {"Word16", 0, false},
    {"Int32", 0, false},  {"Word32", 0, false}, {"Int64", 0, false}, {"Word64", 0, false},
    {"Int", 0, false},    {"Double", 0, false}, {"Char", 0, false},  {"String", 0, false},
    {"Lazy", 1, false},   {"MutRef", 2, true},  {"Vector", 1, false}, {"Array", 2, true},
};

void fill_start_up(Elab_registries& r) {
  for (const Builtin_type& b : builtin_types) {
    r.type_param_kinds.set(Sym(b.name), ParamKinds(static_cast<size_t>(b.params), 0));
    // Types without a scope parameter get no entry at all, rather than an empty one.
    if (b.scoped) r.type_scope_positions.set(Sym(b.name), Positions{0});
  }
  // Copied after the loop, so that both snapshots contain the built-in types.
  r.type_param_kinds_snapshot = r.type_param_kinds;
  r.type_scope_snapshot = r.type_scope_positions;
  // Only the sized types get a home: Int8 maps to Data.Int and Word8 to Data.Word, while Int and
  // Double have none.
  for (const char* w : {"8", "16", "32", "64"}) {
    r.builtin_type_homes.set(Sym(std::string("Int") + w), Sym("Data.Int"));
    r.builtin_type_homes.set(Sym(std::string("Word") + w), Sym("Data.Word"));
  }
  // A default that answers false, so the predicate can be called before one is installed.
  r.kept_impl = [](const Span&) { return false; };
}

struct Registry_holder {
  Elab_registries regs;
  Registry_holder() { fill_start_up(regs); }
};

// A function-local static is built on the first call, so start-up code elsewhere can use the
// registries whatever the order of static initialisation.
Registry_holder& holder() {
  static Registry_holder h;
  return h;
}

}  // namespace

Elab_registries& registries() { return holder().regs; }

// Assigns into the existing object, so references from registries() stay valid, but pointers to
// entries inside the tables must not be kept across it. A predicate set earlier is lost and has to
// be installed again.
void reset_registries() {
  holder().regs = Elab_registries{};
  fill_start_up(holder().regs);
}

void set_kept_impl_predicate(std::function<bool(const Span&)> kept) { registries().kept_impl = std::move(kept); }

Diagnostic elab_diag(const Span& span, std::string key, Slots slots, Error_extras extras) {
  Diagnostic d = Diagnostic::make(std::move(extras.code), std::move(key), Severity::Error, span, std::move(slots));
  d.suggestions = std::move(extras.fixes);
  d.secondary = std::move(extras.secondary);
  return d;
}

ErrValue<Diags> elab_error(const Span& span, std::string key, Slots slots, Error_extras extras) {
  return Err(Diags{elab_diag(span, std::move(key), std::move(slots), std::move(extras))});
}

UnitState unit_state_of_last() { return registries().last_unit; }

std::vector<std::pair<Sym, Sym>> builtin_type_homes() {
  std::vector<std::pair<Sym, Sym>> out;
  for (const auto& [name, home] : registries().builtin_type_homes) out.emplace_back(name, home);
  return out;
}

// Having a home is not enough: the name must also resolve in the file of the span. No identity
// gives Absent with the home to name, an identity equal to the bare name gives Builtin, and
// another identity means a different type of the same name, so Ordinary.
HomeVerdict builtin_home_verdict(const Span& span, std::string_view name) {
  std::string bare = Qname::type_bare_of(name);
  const Sym* home = registries().builtin_type_homes.find(Sym(bare));
  if (!home) return Home_verdict::Ordinary{};
  auto identity = Name_scope::lookup_type_identity(span.file.view(), name);
  if (!identity) return Home_verdict::Absent{bare, home->str()};
  if (*identity == bare) return Home_verdict::Builtin{bare};
  return Home_verdict::Ordinary{};
}

Known_types known_types_of_data(const DataEnv& data) { return Known_types(data.type_constructors); }

std::optional<int> family_arity(std::string_view name) {
  const AssocInfo* info = registries().assoc_families.find(Sym(name));
  if (!info) return std::nullopt;
  return info->arity;
}

std::string fresh_handle_binder() {
  // Incremented before use: a counter at 4 yields $h5. Names are distinct only until a reset,
  // which replaces the counter too.
  int64_t n = ++registries().handler_binders;
  return strf("$h%lld", static_cast<long long>(n));
}

// A note equal to one already held is dropped, so the list keeps the order of first occurrence.
void note_override(const OverrideNote& note) {
  auto& list = registries().overrides;
  for (const OverrideNote& o : list)
    if (o == note) return;
  list.push_back(note);
}

std::vector<OverrideNote> take_instance_overrides() {
  std::vector<OverrideNote> out = std::move(registries().overrides);
  // A moved-from vector has unspecified contents, so it is cleared explicitly; a second call then
  // returns nothing until new notes arrive.
  registries().overrides.clear();
  return out;
}

std::vector<Sym> interface_default_keys() {
  std::vector<Sym> out;
  for (const auto& entry : registries().default_methods) out.push_back(entry.first);
  return out;
}

}  // namespace Elaborator
}  // namespace zorv
