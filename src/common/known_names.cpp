// Spellings and lookups of the fixed Prelude names.
#include "common/known_names.h"

#include "common/qname.h"

namespace zorv {

namespace {

// Indexed by Known_names::Id.
constexpr std::string_view kNames[Known_names::count] = {
    "fromNat",     "fromDecimal", "negate",       "iterate",      ">>=",          "pure",
    "empty",       "&&",          "==",           "compare",      "showsPrec",    "++",
    "showParen",   ">",           "map",          "foldr",        "traverse",     "<*>",
    "parseParen",  "parseName",   "parseOrElse",  "parsesPrec",   "forRange",     "forRangeExcl",
    "forRangeStep", "forRangeStepExcl", "newRef", "readRef",      "writeRef",     "result",
    "throw",       "interpolate", "setArr",       "fromListLit",  "ifThenElse",   "concatMap",
    "filter",      "List.map",    "List.concat",  "+",            "-",            "*",
    "/=",          "<",           "<=",           ">=",           "||",           "not",
    ">>",          "id",          "const",        "flip",         "fst",          "snd",
    "pair",
};

static_assert(Known_names::pair + 1 == Known_names::count, "one spelling per constant");

std::vector<Known_names> make_all() {
  std::vector<Known_names> v;
  v.reserve(Known_names::count);
  for (size_t i = 0; i < Known_names::count; ++i) v.emplace_back(static_cast<Known_names::Id>(i));
  return v;
}

}  // namespace

const std::vector<Known_names>& Known_names::all() {
  // Immutable after construction, so a leaked table is safe to share.
  static const std::vector<Known_names>* all = new std::vector<Known_names>(make_all());
  return *all;
}

std::string_view Known_names::name(Known_names k) { return kNames[k.which]; }

std::string Known_names::binding(Known_names k) { return Qname::qualify(owner(), name(k)); }

std::optional<Known_names> Known_names::of_binding(std::string_view qualified) {
  // binding(k) is the owner, a dot and the name: compared in place, without building it.
  std::string_view prefix = owner();
  if (qualified.size() <= prefix.size() || qualified.substr(0, prefix.size()) != prefix ||
      qualified[prefix.size()] != '.')
    return std::nullopt;
  std::string_view rest = qualified.substr(prefix.size() + 1);
  for (Known_names k : all())
    if (name(k) == rest) return k;
  return std::nullopt;
}

std::optional<Known_names> Known_names::of_name(std::string_view owner_name, std::string_view text) {
  if (owner_name != owner()) return std::nullopt;
  for (Known_names k : all())
    if (name(k) == text) return k;
  return std::nullopt;
}

std::string Known_names::core_name(bool inside_prelude, Known_names k) {
  return inside_prelude ? std::string(name(k)) : binding(k);
}

std::string Known_names::debug(Known_names k) {
  // Built in steps: `"@" + binding(k)` draws a false -Wstringop-overflow from g++ 12 at -O3.
  std::string s = "@";
  s += binding(k);
  return s;
}

}  // namespace zorv
