// Big_int: the arbitrary-precision integer held by integer literals and patterns. The
// value is kept as its canonical decimal text, so the tree stays cheap to copy and free of
// GMP headers; arithmetic belongs to the phases that need it (they read `decimal()`).
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zorv {

class Big_int {
 public:
  Big_int() : text_("0") {}
  explicit Big_int(int64_t v);

  // Reads an optional '-' followed by decimal digits, or by a 0x, 0o or 0b prefix (either
  // letter case) and digits of that base. Nothing else is accepted: no blanks, no '_', no
  // '+'. Gives nothing for unreadable text.
  static std::optional<Big_int> parse(std::string_view text);

  // Canonical decimal: "0", or an optional '-' and digits without leading zeros.
  const std::string& decimal() const { return text_; }
  bool is_negative() const { return text_[0] == '-'; }
  bool is_zero() const { return text_ == "0"; }
  Big_int negated() const;
  // The value when it fits in 64 bits.
  std::optional<int64_t> to_int64() const;

  friend bool operator==(const Big_int&, const Big_int&) = default;
  // Numeric order.
  friend std::strong_ordering operator<=>(const Big_int& a, const Big_int& b);

 private:
  explicit Big_int(std::string canonical) : text_(std::move(canonical)) {}
  std::string text_;
};

}  // namespace zorv
