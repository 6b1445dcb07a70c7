// The relation checker of the metamorphic harness: whether the diagnostics of a variant keep,
// relation by relation, what its transformation promises about those of the base program.
// Every failure of a relation is an outcome with a one-line French detail, never an error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "metamorph/diagnostic_view.h"
#include "metamorph/meta_variant.h"
#include "pipeline/compile_env.h"

namespace zorv::Meta_variant {

struct Holds {};
// Fails only by types of which one is an instance of the other: which one the compiler
// names depends on the order of inference.
struct OrderDependent {
  std::string detail;
};
struct Broken {
  std::string detail;
};
using RelationOutcome = std::variant<Holds, OrderDependent, Broken>;

using Views = std::vector<Metamorph::DiagnosticView>;

// (unmatched base items, unclaimed variant items): each base item in order claims the first
// unclaimed variant item of the same key and label whose range matches its own.
std::pair<std::vector<Cited_item>, std::vector<Cited_item>> match_items(const MetaVariant& v,
                                                                        const std::vector<Cited_item>& base,
                                                                        const std::vector<Cited_item>& variant);
std::vector<Cited_item> primaries(const Views& views);
std::vector<Cited_item> secondaries(const Views& views);
// The keys of the views, sorted bytewise.
std::vector<std::string> keys(const Views& views);
// Each base view with the variant view of its key whose primary matches, else the first of
// its key; a base view without any is left out.
std::vector<std::pair<const Metamorph::DiagnosticView*, const Metamorph::DiagnosticView*>> pair_views(
    const MetaVariant& v, const Views& base, const Views& variant);
// key«snippet»[label], the snippet escaped and cut to 40 bytes; "?" when outside the text.
std::string describe(std::string_view text, const Cited_item& item);
std::string show_slots(const Slots& slots);

// Base slots as the variant should word them: renamed identifiers, exchanged ordinals.
Slots apply_tau(const SlotTranslation& t, const Metamorph::DiagnosticView& view);
std::string ordinal_swap(const SlotTranslation& t, const Metamorph::DiagnosticView& view, const std::string& value);
Slots canon_exchange(const SlotTranslation& t, const Slots& slots);
// One-letter type variables renamed zz1, zz2… in order of appearance over the slots sorted by name.
Slots alpha_normalize(const CompileEnv& env, const Slots& slots);
Slots strip_inserted(const SlotTranslation& t, const Slots& slots);
std::string remove_all(const std::string& value, const std::string& piece);
// Whether the variant's type is the base's with the transposed parameters exchanged.
bool transposed_equal(const CompileEnv& env, const SlotTranslation& t, const std::string& base,
                      const std::string& variant);

std::pair<int64_t, int64_t> sp(const Span& s);
std::string pp_pair(std::pair<int64_t, int64_t> p);

RelationOutcome check(const CompileEnv& env, const std::string& file, const std::string& base_text,
                      const std::string& variant_text, const Views& base, const Views& variant,
                      const MetaVariant& v, MetaRelation relation);

}  // namespace zorv::Meta_variant
