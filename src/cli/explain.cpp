#include "cli/explain.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "cli/hooks.h"
#include "support/strf.h"

namespace zorv::Cli {

namespace {

// One end-to-end case per code and key it reports first, with the opening lines of its
// program; the table is generated from tests/cli/cases (tools/gen_explain_examples.py), so
// an installed binary needs no test folder.
struct Example {
  const char* key;  // "E0200.type_mismatch"
  const char* name;
  const char* program;
};
constexpr Example examples[] = {
#include "cli/explain_examples.inc"
    {nullptr, nullptr, nullptr},
};

const Example* example_of(const std::string& key) {
  for (const Example* e = examples; e->key != nullptr; ++e)
    if (key == e->key) return e;
  return nullptr;
}

// Variants that are only phrases inside other messages: a family of keys sharing a prefix
// whose template the code puts into the slots named here (through a "<slot>_key" slot).
// They are listed under the variants that use those slots, not as variants of their own.
struct Sub_key_family {
  std::string_view prefix;  // code, full stop, the start of the variant
  std::string_view slots;   // separated by spaces
};

bool of_code(const Sub_key_family& f, std::string_view code) {
  return f.prefix.size() > code.size() && f.prefix.substr(0, code.size()) == code && f.prefix[code.size()] == '.';
}

bool in_family(const Sub_key_family& f, std::string_view code, std::string_view variant) {
  return of_code(f, code) && variant.substr(0, f.prefix.size() - code.size() - 1) == f.prefix.substr(code.size() + 1);
}
constexpr Sub_key_family sub_key_families[] = {
    {"E0100.depth_fn_", "fn_phrase"},
    {"E0100.depth_host_", "host"},
    {"E0100.limit_advice_", "limit_advice"},
    {"E0100.limit_how_", "limit_how"},
    {"E0100.limit_label_", "limit_label"},
    {"E0100.limit_origin_", "limit_origin"},
    {"E0200.because_", "because"},
    {"E0200.note_", "expected_note got_note mode_note"},
    {"E0200.region_escapee_", "escapee"},
    {"E0200.region_gesture_", "gesture"},
    {"E0200.region_gone_", "gone"},
    {"E0200.region_holds_", "holds"},
    {"E0200.region_out_", "out"},
    {"E0200.region_where_", "where"},
    {"E0200.rel_", "rel_expected rel_got"},
    {"E0200.since_", "since"},
    {"E0200.subject_", "subject"},
};

const Sub_key_family* family_of_variant(std::string_view code, std::string_view variant) {
  for (const Sub_key_family& f : sub_key_families)
    if (in_family(f, code, variant)) return &f;
  return nullptr;
}

const Sub_key_family* family_of_slot(std::string_view code, std::string_view slot) {
  for (const Sub_key_family& f : sub_key_families) {
    if (!of_code(f, code)) continue;
    std::string_view rest = f.slots;
    while (!rest.empty()) {
      size_t space = rest.find(' ');
      if (rest.substr(0, space) == slot) return &f;
      rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    }
  }
  return nullptr;
}

bool is_slot_name(std::string_view s) {
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(), [](char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_'; });
}

// A slot in words, as the catalogue describes it, else its own name with spaces: "‹the name›".
std::string slot_in_words(const errors::Catalog& catalog, std::string_view slot) {
  auto it = catalog.chrome.find("explain_slot_" + std::string(slot));
  std::string words;
  if (it != catalog.chrome.end()) words = it->second;
  else {
    words = std::string(slot);
    std::replace(words.begin(), words.end(), '_', ' ');
  }
  return "\u2039" + words + "\u203a";
}

// The template as a reader sees it without a diagnostic: each `{slot}` in words, a plural
// placeholder `{n|one|other}` as its last form ("takes ‹the number› arguments"), and the
// slot names in order of first appearance.
std::string template_in_words(const errors::Catalog& catalog, const std::string& tmpl, std::vector<std::string>& slots) {
  std::string out;
  size_t i = 0;
  while (i < tmpl.size()) {
    size_t open = tmpl.find('{', i);
    size_t close = open == std::string::npos ? std::string::npos : tmpl.find('}', open + 1);
    if (close == std::string::npos) break;
    std::string_view inside(tmpl.data() + open + 1, close - open - 1);
    size_t bar = inside.rfind('|');
    out.append(tmpl, i, open - i);
    if (inside.find('{') != std::string_view::npos) out.append(tmpl, open, close - open + 1);
    else if (bar != std::string_view::npos) out.append(inside.substr(bar + 1));
    else if (is_slot_name(inside)) {
      out += slot_in_words(catalog, inside);
      if (std::find(slots.begin(), slots.end(), inside) == slots.end()) slots.emplace_back(inside);
    } else out.append(tmpl, open, close - open + 1);
    i = close + 1;
  }
  out.append(tmpl, std::min(i, tmpl.size()));
  return out;
}

std::string chrome_or(const errors::Catalog& catalog, std::string_view key, const Slots& slots,
                      std::string_view fallback) {
  std::optional<std::string> text = errors::Catalog::chrome_label(catalog, key, slots);
  return text ? *text : errors::Catalog::interpolate(fallback, slots);
}

// One variant: its key, its message in words, the phrase families it takes its parts from,
// and an example program when a test shows one; a screen at most.
std::string variant_text(const errors::Catalog& catalog, const std::string& code, const std::string& variant,
                         const std::string& tmpl, const std::vector<std::pair<std::string, std::string>>& entries) {
  std::vector<std::string> slots;
  std::string text = strf("  %s.%s\n    %s\n", code.c_str(), variant.c_str(),
                          template_in_words(catalog, tmpl, slots).c_str());
  for (const std::string& slot : slots) {
    const Sub_key_family* family = family_of_slot(code, slot);
    if (family == nullptr) continue;
    size_t n = std::count_if(entries.begin(), entries.end(), [&](const auto& e) {
      return family_of_variant(code, e.first) == family;
    });
    if (n == 0) continue;
    Slots parts{{"slot", slot_in_words(catalog, slot)},
                {"n", std::to_string(n)},
                {"prefix", std::string(family->prefix)}};
    text += "    " + chrome_or(catalog, "explain_parts", parts, "{slot} is one of {n} phrases {prefix}*") + "\n";
  }
  if (const Example* e = example_of(code + "." + variant)) {
    Slots where{{"case", e->name}};
    text += "    " + chrome_or(catalog, "explain_example", where, "example, from the test {case}:") + "\n";
    std::string_view program(e->program);
    while (!program.empty()) {
      size_t nl = program.find('\n');
      text += strf("      | %.*s\n", static_cast<int>(std::min(nl, program.size())), program.data());
      program = nl == std::string_view::npos ? std::string_view() : program.substr(nl + 1);
    }
  }
  return text + "\n";
}

}  // namespace

std::optional<std::string> explain_text(const std::optional<std::string>& variant, const errors::Catalog& catalog,
                                        const std::string& code) {
  std::vector<std::pair<std::string, std::string>> entries = errors::Catalog::explain_code(catalog, code);
  std::string text;
  for (const auto& [name, entry] : entries) {
    if (variant ? name != *variant : family_of_variant(code, name) != nullptr) continue;
    text += variant_text(catalog, code, name, entry, entries);
  }
  if (text.empty()) return std::nullopt;
  return code + "\n\n" + text;
}

int explain_command(const errors::Catalog& catalog, const std::string& code) {
  std::optional<std::string> variant;
  std::string asked = code;
  std::vector<std::string> page_keys;
  if (const auto& explain = hooks().explain) {
    Explain_answer answer = explain(code);
    if (const auto* page = std::get_if<Explain_page>(&answer)) {
      std::fwrite(page->text.data(), 1, page->text.size(), stdout);
      return 0;
    }
    const auto& index = std::get<Explain_index>(answer);
    asked = index.code;
    variant = index.variant;
    page_keys = index.page_keys;
  }
  std::optional<std::string> text = explain_text(variant, catalog, asked);
  if (!text) {
    std::fprintf(stderr, "unknown error code: %s\n", code.c_str());
    return 1;
  }
  std::fwrite(text->data(), 1, text->size(), stdout);
  for (const std::string& key : page_keys) std::printf("  zorv explain %s\n", key.c_str());
  return 0;
}

}  // namespace zorv::Cli
