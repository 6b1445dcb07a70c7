// C names, literals and the run-time error block.
#include "c_backend/c_emit.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <vector>

#include "errors/runtime_emit.h"
#include "support/failure.h"
#include "support/overloaded.h"
#include "support/strf.h"

namespace zorv::C_emit {

// The mapping is one to one, so two source names can't collide in C: after an underscore comes
// either a second underscore or two hex digits. For example, "a_b" gives "a__b" and "x'" gives
// "x_27". The bytes are read as unsigned because the high half indexes `hex`. The result may begin
// with a digit or be empty, so it is an identifier only behind a prefix.
std::string mangle(std::string_view name) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(name.size());
  for (unsigned char ch : name) {
    if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9')) {
      out += static_cast<char>(ch);
    } else if (ch == '_') {
      out += "__";
    } else {
      out += '_';
      out += hex[ch >> 4];
      out += hex[ch & 15];
    }
  }
  return out;
}

// The three prefixes keep a variable, a tag and a singleton of the same source name apart, and
// keep a source name such as "int" from becoming a C keyword.
std::string cname(std::string_view name) { return "o_" + mangle(name); }
std::string ctag(std::string_view name) { return "CTAG_" + mangle(name); }
std::string csing(std::string_view name) { return "S_" + mangle(name); }

// NaN and the infinities have no C literal, so they become constant divisions; the sign and
// payload of a NaN are not kept.
std::string dbl_lit(double d) {
  if (std::isnan(d)) return "(0.0/0.0)";
  if (std::isinf(d)) return d > 0 ? "(1.0/0.0)" : "(-1.0/0.0)";
  // Hexadecimal floating form reads back bit for bit, and keeps the sign of -0.0.
  char buf[64];
  // The sign is written separately because `to_chars` emits no "0x", which has to stand between
  // the sign and the digits: -0.5 becomes "-0x1p-1".
  double mag = std::fabs(d);
  // The longest hexadecimal form of a double is far below 64 characters, so the conversion can't
  // run out of room. No terminating zero is written, hence the append up to `res.ptr`.
  auto res = std::to_chars(buf, buf + sizeof buf, mag, std::chars_format::hex);
  std::string out = std::signbit(d) ? "-0x" : "0x";
  out.append(buf, res.ptr);
  return out;
}

// The comparison is C's ==, so a NaN literal matches nothing, and 0.0 and -0.0 match each other.
std::string dbl_lit_test(std::string_view value, double d) {
  std::string v(value);
  return strf("(DBLV(%s)==%s)", v.c_str(), dbl_lit(d).c_str());
}

// In the inline form the text of `value` appears twice, so it must be an expression that may be
// evaluated twice, such as a local's name.
std::string int_lit_test(std::string_view value, const Big_int& n) {
  std::string v(value);
  std::optional<int64_t> small = n.to_int64();
  constexpr int64_t limit = int64_t{1} << 62;
  // Both bounds are exclusive: 4611686018427387903 is compared inline, while 4611686018427387904
  // and its negative go to `zorv_ieq_big_lit` as decimal text.
  if (small && *small > -limit && *small < limit)
    return strf("(IS_INT(%s)&&GET_INT(%s)==%s)", v.c_str(), v.c_str(), n.decimal().c_str());
  return strf("zorv_ieq_big_lit(%s,\"%s\")", v.c_str(), c_string_lit(n.decimal()).c_str());
}

// Reduces a result to `width` bits. Unsigned, width 8: 300 & 255 is 44. Signed, width 8: 200 & 255
// is 200, which is at least 128, so 256 is taken off and -56 remains. The signed form holds the
// masked value in a local of a GNU statement expression, so `expr` is evaluated once.
std::string fix_wrap(bool is_signed, int width, std::string_view expr) {
  // From width 63 on, the shift 1<<width would no longer fit int64_t, so the text is returned
  // without a mask.
  if (width >= 63) return std::string(expr);
  std::string e(expr);
  if (!is_signed) return strf("((%s) & (((int64_t)1<<%d)-1))", e.c_str(), width);
  return strf("({int64_t _w=((%s) & (((int64_t)1<<%d)-1)); _w>=((int64_t)1<<%d) ? _w-((int64_t)1<<%d) : _w;})",
              e.c_str(), width, width - 1, width);
}

// The surrounding quotes are left to the caller. The result is already escaped, so passing it
// through again would double its backslashes.
std::string c_string_lit(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  bool after_question = false;
  for (unsigned char ch : bytes) {
    bool question = ch == '?';
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += static_cast<char>(ch);
    } else if (question && after_question) {
      // "??" could open a trigraph under a strict -std.
      out += "\\?";
    } else if (ch >= 32 && ch <= 126) {
      out += static_cast<char>(ch);
    } else {
      // All three octal digits are written because an octal escape ends after three: a newline
      // followed by "7" becomes "\0127", and the 7 stays a separate character.
      char esc[5] = {'\\', static_cast<char>('0' + (ch >> 6)), static_cast<char>('0' + ((ch >> 3) & 7)),
                     static_cast<char>('0' + (ch & 7)), 0};
      out += esc;
    }
    // This follows the input byte, not the text written, so in a run of three question marks both
    // the second and the third are escaped.
    after_question = question;
  }
  return out;
}

// `message_format` does not use this; it takes conversions from `error_keys`, where the slot
// "index" is a number in one row and a string in another.
std::string c_slot_spec(std::string_view slot) { return slot == "length" || slot == "index" ? "%lld" : "%s"; }

namespace {

// One argument the runtime passes to a message: the slot that names it and its printf
// conversion (without the percent sign and position).
struct Arg {
  std::string_view slot;
  std::string_view conv;
};

// `define` and `variant` differ where two messages share one catalogue template:
// array_index_out_of_bounds_big reuses the text of array_index_out_of_bounds but takes its index
// as a string. The views point at string literals, so copies of a row stay valid.
struct ErrorKey {
  std::string_view define;   // ZORV_EF_<define>
  std::string_view variant;  // catalogue key under E0100
  std::vector<Arg> args;     // in the order the runtime passes them
};

// The argument order and conversions of a row are a contract with the runtime's calls; a change
// here needs the same change there. The rows' order is the order of the defines.
std::vector<ErrorKey> error_keys() {
  std::vector<Arg> none;
  return {
      {"non_exhaustive_case", "non_exhaustive_case", none},
      {"division_by_zero", "division_by_zero", none},
      {"division_by_zero_mod", "division_by_zero_mod", none},
      {"double_to_int_non_finite", "double_to_int_non_finite", {{"op", "s"}, {"value", "s"}}},
      {"array_index_out_of_bounds", "array_index_out_of_bounds", {{"index", "lld"}, {"length", "lld"}}},
      {"resume_twice", "resume_twice", none},
      {"resume_after_answer", "resume_after_answer", none},
      {"kept_resume_awaited", "kept_resume_awaited", none},
      {"unhandled_effect", "unhandled_effect", {{"effect", "s"}, {"op", "s"}}},
      {"concur_deadlock", "concur_deadlock", none},
      {"concur_bad_fiber", "concur_bad_fiber", none},
      {"string_head_empty", "string_head_empty", none},
      {"string_tail_empty", "string_tail_empty", none},
      {"char_invalid_codepoint", "char_invalid_codepoint", {{"codepoint", "s"}}},
      {"array_size_too_large", "array_size_too_large", {{"size", "s"}}},
      {"shift_amount_too_large", "shift_amount_too_large", {{"amount", "s"}}},
      {"byte_out_of_range", "byte_out_of_range", {{"byte", "s"}}},
      {"self_read_runtime", "self_read_runtime", {{"name", "s"}}},
      {"self_read_runtime_value", "self_read_runtime_value", none},
      {"array_index_out_of_bounds_big", "array_index_out_of_bounds", {{"index", "s"}, {"length", "lld"}}},
      {"max_depth_compiled_c", "max_depth_compiled_c", {{"mb", "ld"}}},
      {"integer_too_large", "integer_too_large", {{"bits", "llu"}}},
  };
}

// Percent signs are doubled after the C escaping, which produces none of its own, so literal
// template text can't start a conversion.
std::string escape_format(std::string_view text) {
  std::string out;
  for (char ch : c_string_lit(text)) {
    if (ch == '%') out += '%';
    out += ch;
  }
  return out;
}

[[noreturn]] void bad_slots(const ErrorKey& key, const std::string& why) {
  throw InternalError(strf("c-backend: E0100.%.*s template does not fit the run-time arguments: %s",
                           static_cast<int>(key.variant.size()), key.variant.data(), why.c_str()));
}

// The printf format of one message. Each slot becomes a positional conversion found by its
// name, so a template may name the arguments in any order; it must use each exactly once.
std::string message_format(const errors::Catalog& catalog, const ErrorKey& key) {
  auto [prefix, pieces] = Runtime_emit::core_line(catalog, "E0100", key.variant);
  std::string out = escape_format(prefix);
  std::vector<int> uses(key.args.size(), 0);
  for (const TemplatePiece& piece : pieces) {
    if (const auto* lit = std::get_if<TemplatePiece::Lit>(&piece.v)) {
      out += escape_format(lit->text);
      continue;
    }
    const std::string& name = std::get<TemplatePiece::Slot>(piece.v).name;
    size_t at = 0;
    while (at < key.args.size() && key.args[at].slot != name) ++at;
    if (at == key.args.size()) bad_slots(key, strf("the runtime passes no slot {%s}", name.c_str()));
    if (++uses[at] > 1) bad_slots(key, strf("the slot {%s} is named twice", name.c_str()));
    // Positions count from 1. A template naming {length} before {index} gives "%2$lld" and then
    // "%1$lld", while the runtime still passes the index first.
    out += strf("%%%zu$", at + 1);
    out += key.args[at].conv;
  }
  // An unused argument is refused too, because positional printf formats need every earlier
  // position present to know the argument types.
  for (size_t i = 0; i < key.args.size(); ++i) {
    if (uses[i] == 0) {
      std::string missing(key.args[i].slot);
      bad_slots(key, strf("the slot {%s} is missing", missing.c_str()));
    }
  }
  // The newline is added as a backslash and an "n", so the define stays on one source line.
  return out + "\\n";
}

// The literal text of the panic message before its one slot, after the prefix.
std::string panic_pre(const errors::Catalog& catalog) {
  auto [prefix, pieces] = Runtime_emit::core_line(catalog, "E0100", "panic");
  std::string lead;
  size_t i = 0;
  if (i < pieces.size()) {
    if (const auto* lit = std::get_if<TemplatePiece::Lit>(&pieces[i].v)) {
      lead = lit->text;
      ++i;
    }
  }
  // After the optional leading literal, {message} must be the last piece; text behind it would be
  // lost, since only the part before the slot is returned.
  bool shaped = i + 1 == pieces.size() && std::get_if<TemplatePiece::Slot>(&pieces[i].v) &&
                std::get<TemplatePiece::Slot>(pieces[i].v).name == "message";
  if (!shaped) throw InternalError("c-backend: E0100.panic template changed shape (expected exactly {message})");
  // Only C escaping is applied, so a percent sign stays single: this is plain text, not a printf
  // format.
  return c_string_lit(prefix + lead);
}

// The library's own stops as the initialiser of a table of {key, message} pairs: the
// message is the whole line (prefix included, no format), each slot written as the byte 1,
// its name and the byte 2, for the runtime to fill from the ";name=value" parts of the
// panic message.
std::string library_stops(const errors::Catalog& catalog) {
  std::string rows;
  for (std::string_view key : Runtime_emit::library_stop_keys()) {
    auto [prefix, pieces] = Runtime_emit::core_line(catalog, "E0100", key);
    std::string text = prefix;
    for (const TemplatePiece& piece : pieces) {
      if (const auto* lit = std::get_if<TemplatePiece::Lit>(&piece.v))
        text += lit->text;
      else
        text += "\x01" + std::get<TemplatePiece::Slot>(piece.v).name + "\x02";
    }
    // The marker bytes 1 and 2 come out as \001 and \002. The key is pasted without escaping, so
    // it must hold no quote or backslash.
    rows += strf("%s{\"%.*s\",\"%s\"}", rows.empty() ? "" : ",", static_cast<int>(key.size()), key.data(),
                 c_string_lit(text).c_str());
  }
  return "#define ZORV_LIB_STOPS " + rows + "\n";
}

}  // namespace

std::string c_runtime_error_defs(const errors::Catalog& catalog) {
  std::string pre = panic_pre(catalog);
  std::string out = "/* category-1 runtime-error messages \xe2\x80\x94 single source: data/errors via Runtime_emit */\n";
  for (const ErrorKey& key : error_keys()) {
    std::string format = message_format(catalog, key);
    // The format goes in as an argument of `strf`, so its own percent signs are not interpreted
    // here.
    out += strf("#define ZORV_EF_%.*s \"%s\"\n", static_cast<int>(key.define.size()), key.define.data(), format.c_str());
  }
  out += "#define ZORV_EF_panic_pre \"" + pre + "\"\n";
  out += library_stops(catalog);
  return out;
}

// The failure kind of the hole selects the catalogue template and the slot values it can fill. The
// result is plain text without a final newline, neither escaped for C nor usable as a printf
// format.
std::string c_hole_message(const errors::Catalog& catalog, const HoleKind& hole) {
  std::string variant;
  std::vector<std::pair<std::string, std::string>> slots;
  std::visit(overloaded{
                 [&](const Hole_failures::Silent&) { variant = "guard_no_match"; },
                 [&](const Hole_failures::ForeignUnavailable& f) {
                   variant = "foreign_unavailable";
                   slots.emplace_back("symbol", f.symbol);
                 },
                 [&](const Hole_failures::Undefined& u) {
                   variant = "undefined_declaration";
                   slots.emplace_back("name", u.name);
                 },
             },
             Core::hole_failure(hole));
  auto [prefix, pieces] = Runtime_emit::core_line(catalog, "E0100", variant);
  std::string out = prefix;
  for (const TemplatePiece& piece : pieces) {
    if (const auto* lit = std::get_if<TemplatePiece::Lit>(&piece.v)) {
      out += lit->text;
      continue;
    }
    const std::string& name = std::get<TemplatePiece::Slot>(piece.v).name;
    auto it = std::find_if(slots.begin(), slots.end(), [&](const auto& s) { return s.first == name; });
    // Unlike `message_format`, a slot without a value is no error here: it stays in the message as
    // its name in braces.
    out += it != slots.end() ? it->second : "{" + name + "}";
  }
  return out;
}

}  // namespace zorv::C_emit
