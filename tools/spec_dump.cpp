// spec-dump FILE: the spec-block extraction of one file, for golden tests and for looking at
// what extraction makes of a text. Prints the SpecBlock, then the side results, as sections
// in a fixed order, one record per line, fields in declaration order separated by " | ",
// texts C-quoted, spans as L:C-L:C; the generated text of a property or test follows its
// record, indented. Built with the tests, not installed.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "multi_program.h"
#include "spec_block/spec_block.h"
#include "support/big_stack.h"
#include "support/overloaded.h"
#include "support/text.h"

namespace spec_dump_tool {

namespace {

using namespace zorv;
using namespace zorv::Spec_block;

// Turns one source file into a readable listing of everything extraction found in it. The small
// helpers each render one kind of value as text, and dump joins their results into the sections it
// writes to standard output. It calls extract once, prints the block that comes back, then prints
// the side results, which it gets from calls that take no argument and so have to follow that
// extraction. A wrong argument count or an unreadable file ends with status 2 and a message on the
// error stream.
std::string q(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    // The comparisons below need the unsigned value: where char is signed, a UTF-8 byte such as
    // 0xC3 would be negative and pass for a control character, while here it is 195.
    const unsigned char b = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default:
        // Control bytes and DEL become two hex digits, so byte 27 prints as \x1b; bytes from 128
        // up are copied unchanged, which leaves UTF-8 text readable.
        if (b < 32 || b == 127) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", b);
          out += buf;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

std::string pos(const Position& p) { return std::to_string(p.line) + ":" + std::to_string(p.col); }
std::string span(const Span& s) { return pos(s.start) + "-" + pos(s.stop); }
std::string opt_span(const std::optional<Span>& s) { return s ? span(*s) : "-"; }
// A missing text prints as a bare dash and a present one is quoted, so an absent value and the
// text "-" stay distinct.
std::string opt_text(const std::optional<std::string>& s) { return s ? q(*s) : "-"; }
std::string flag(bool b) { return b ? "true" : "false"; }

// f has to return a std::string, because its result is appended to a plain character literal. The
// numbers 1 and 2 give [1, 2], and an empty vector gives [].
template <typename T, typename F>
std::string list(const std::vector<T>& xs, F f) {
  std::string out = "[";
  for (size_t i = 0; i < xs.size(); ++i) out += (i ? ", " : "") + f(xs[i]);
  return out + "]";
}

// Prefix "ab", origins 3 and none, and indent 2 print as scope("ab", [3, -], 2).
std::string scope(const SpecScope& s) {
  return "scope(" + q(s.prefix) + ", " +
         list(s.origins, [](const std::optional<int32_t>& o) { return o ? std::to_string(*o) : std::string("-"); }) +
         ", " + std::to_string(s.indent) + ")";
}

// std::visit requires the same return type from each handler, hence the explicit std::string
// around the dash.
std::string range(const Binder_range& r) {
  return std::visit(overloaded{
                        [](const std::monostate&) { return std::string("-"); },
                        [](const Below& b) { return "below " + q(b.hi); },
                        [](const Range& x) { return "range " + q(x.lo) + " " + q(x.hi); },
                    },
                    r);
}

// Builds the record on a single line without indentation or line end, because dump uses it both as
// a whole line and nested inside a test's Property(...).
std::string property(const SpecProperty& p) {
  std::string shape = std::visit(overloaded{
                                     [](const Equiv& e) { return "Equiv(" + q(e.lhs) + ", " + q(e.rhs) + ")"; },
                                     [](const Holds& h) { return "Holds(" + q(h.prop) + ")"; },
                                 },
                                 p.shape);
  std::string binders = list(p.binders, [](const PropertyBinder& b) {
    return "(" + q(b.name) + ", " + opt_text(b.type_text) + ", " + opt_text(b.gen_type) + ", " + range(b.range) + ")";
  });
  std::string anchors =
      list(p.anchors, [](const std::pair<std::string, Position>& a) { return a.first + "@" + pos(a.second); });
  return q(p.fn) + " | " + binders + " | " + opt_text(p.guard) + " | " + shape + " | " + q(p.connector) + " | " +
         flag(p.parsed) + " | " + opt_text(p.untestable) + " | " + q(p.text) + " | " + std::to_string(p.line) +
         " | " + scope(p.scope) + " | " + anchors + " | " + flag(p.checkable);
}

// The named string keeps the characters alive for the whole loop, which reads its lines as views.
// Four spaces set these lines apart from the two-space records.
void lowered(const ClaimText& t, std::ostream& out) {
  const std::string s = Spec_claim_text::text(t);
  for (std::string_view line : Spec_claim_text::split_lines(s)) out << "    " << line << "\n";
}

std::string lines(const std::vector<int32_t>& xs) {
  return list(xs, [](int32_t x) { return std::to_string(x); });
}

int dump(const std::string& path) {
  const std::optional<std::string> read = Text::read_file(path);
  if (!read) {
    std::cerr << "spec-dump: cannot read " << path << "\n";
    return 2;
  }
  const std::string text = *read;
  // block owns the extracted data and b only refers to it, so block must live until the last
  // section is printed.
  const auto block = extract(text);
  const SpecBlock& b = *block;
  std::ostream& out = std::cout;

  out << "code\n";
  {
    // Lines are numbered from 1 in the extracted code, not in the raw text that was read.
    int n = 1;
    for (std::string_view line : Spec_claim_text::split_lines(b.code)) out << "  " << n++ << " | " << q(line) << "\n";
  }
  out << "examples\n";
  for (const SpecExample& e : b.examples)
    out << "  " << q(e.fn) << " | " << q(e.lhs) << " | " << q(e.rhs) << " | " << q(e.connector) << " | "
        << q(e.written) << " | " << flag(e.bare) << " | " << e.line << " | " << opt_span(e.lhs_span) << " | "
        << opt_span(e.rhs_span) << " | " << scope(e.scope) << "\n";
  out << "properties\n";
  for (const SpecProperty& p : b.properties) {
    out << "  " << property(p) << "\n";
    lowered(lower_property_to_do(p), out);
  }
  out << "tests\n";
  for (const SpecTest& t : b.tests) {
    // A Property body prints its whole nested record and is lowered just like a standalone
    // property; a Do body prints only its trial flag and line count, with its items following as
    // text.
    std::visit(overloaded{
                   [&](const Property& p) {
                     out << "  " << q(t.name) << " | Property(" << property(p.property) << ") | " << t.line << " | "
                         << q(t.fn) << " | " << scope(t.scope) << "\n";
                     lowered(lower_property_to_do(p.property), out);
                   },
                   [&](const Do& d) {
                     out << "  " << q(t.name) << " | Do(trial " << flag(d.block.trial) << ", " << d.block.lines.size()
                         << " lines) | " << t.line << " | " << q(t.fn) << " | " << scope(t.scope) << "\n";
                     lowered(do_text(d.block.items), out);
                   },
               },
               t.body);
  }
  out << "oracle\n";
  // The heading is printed even when there is no oracle, so the sequence of sections is the same
  // for each file.
  if (b.oracle) out << "  " << q(*b.oracle) << "\n";
  out << "ignored\n";
  for (const auto& [line, name] : b.ignored) out << "  " << line << " | " << q(name) << "\n";
  out << "budget\n  "
      << std::visit(overloaded{
                        [](const NoBudget&) { return std::string("NoBudget"); },
                        [](const TimeMs& t) { return "TimeMs " + std::to_string(t.ms); },
                        [](const Invalid& i) { return "Invalid " + q(i.text); },
                    },
                    b.budget)
      << "\n";
  out << "variants\n";
  for (const VariantSet& v : b.variants.first) {
    out << "  set " << q(v.fn) << "\n";
    for (const auto& [index, label, sc] : v.groups) out << "    " << index << " | " << q(label) << " | " << scope(sc) << "\n";
  }
  // The declared count may be absent and then prints as a dash, while the written count is a plain
  // number.
  for (const VariantCount& c : b.variants.second)
    out << "  count " << q(c.fn) << " | " << c.line << " | " << (c.declared ? std::to_string(*c.declared) : "-")
        << " | " << c.written << " | " << q(c.text) << "\n";
  out << "owners\n";
  for (const auto& [fn, line] : last_owners()) out << "  " << q(fn) << " | " << line << "\n";
  out << "sections\n";
  for (const Spec_block::SpecSection& s : last_sections())
    out << "  " << q(s.word) << " | " << span(s.span) << " | " << s.line << " | " << s.last << " | " << s.last_blank
        << " | " << q(s.fn) << " | " << opt_text(s.local) << " | " << lines(s.item_lines) << " | "
        << lines(s.all_item_lines) << "\n";
  out << "heads\n";
  for (const auto& [t, s] : last_heads()) out << "  " << q(t) << " | " << span(s) << "\n";
  out << "consignes\n";
  for (const auto& [fn, line, t] : last_consignes()) out << "  " << q(fn) << " | " << line << " | " << q(t) << "\n";
  out << "misplaced\n";
  for (const auto& [line, name, word] : last_misplaced()) out << "  " << line << " | " << q(name) << " | " << q(word) << "\n";
  out << "header_args\n";
  for (const auto& [line, t] : last_header_args()) out << "  " << line << " | " << q(t) << "\n";
  out << "line_keys\n";
  // Indexes are shifted by one to match the numbering of the code section: keys[0] is printed as
  // 1.
  const auto& keys = last_line_keys();
  for (size_t i = 0; i < keys.size(); ++i) out << "  " << i + 1 << " | " << q(keys[i]) << "\n";
  return 0;
}

}  // namespace

ZORV_TOOL_MAIN("spec-dump", argc, argv) {
  if (argc != 2) {
    std::cerr << "usage: spec-dump FILE\n";
    return 2;
  }
  const std::string path = argv[1];
  // The lambda borrows path, which is valid because run hands back dump's status before this
  // function returns; that status becomes the tool's own.
  return Big_stack::run([&] { return dump(path); });
}

}  // namespace spec_dump_tool
