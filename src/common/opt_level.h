// Optimisation levels and the tuning numbers each one hands to the optimisation passes.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace zorv {

struct Opt_level {
  enum Id : uint8_t { size, balanced, speed };

  // The tuning record every optimisation pass takes (balanced when not given).
  struct Params {
    int dict_inline_limit;  // inlining bound for bindings made by dictionary specialisation
    int inline_limit;       // inlining bound otherwise; also the term simplifier's size bound
    std::optional<int> specialise_limit;  // bound on recursive-function specialisations
    friend bool operator==(const Params&, const Params&) = default;
  };

  Id which;
  constexpr Opt_level(Id i) : which(i) {}
  constexpr operator Id() const { return which; }

  static const std::vector<std::string_view>& spellings();
  static constexpr Opt_level default_level() { return balanced; }
  // Case-insensitive, no trimming.
  static std::optional<Opt_level> of_string(std::string_view text);
  static std::string_view to_string(Opt_level l);
  static Params params(Opt_level l);
};

}  // namespace zorv
