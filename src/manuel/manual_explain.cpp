// `zorv explain CODE.variant`: an embedded page of the manual as terminal text, its examples
// run now in the language of the messages, followed by the page's address.
#include <cmark.h>

#include <cctype>

#include "errors/manual.h"
#include "manuel/manual_site.h"
#include "spec_tests/spec_claims.h"
#include "support/overloaded.h"
#include "support/text.h"
#include "unicode/utf8.h"

namespace zorv::Manual_site {

namespace {

// Appends to one buffer through the recursion. Emphasis, links and images contribute only the text
// of their children, so a link's destination is not printed, while inline code keeps its
// backquotes.
void term_inline(std::string& buf, cmark_node* node) {
  switch (cmark_node_get_type(node)) {
    case CMARK_NODE_TEXT: buf += cmark_node_get_literal(node); return;
    case CMARK_NODE_CODE: buf += "`" + std::string(cmark_node_get_literal(node)) + "`"; return;
    case CMARK_NODE_SOFTBREAK: buf += ' '; return;
    case CMARK_NODE_LINEBREAK: buf += '\n'; return;
    case CMARK_NODE_EMPH:
    case CMARK_NODE_STRONG:
    case CMARK_NODE_LINK:
    case CMARK_NODE_IMAGE:
    case CMARK_NODE_PARAGRAPH:
    case CMARK_NODE_HEADING:
      for (cmark_node* c = cmark_node_first_child(node); c != nullptr; c = cmark_node_next(c)) term_inline(buf, c);
      return;
    default:
      // Anything else, raw HTML included: its plain text, which holds no markup.
      buf += plain(node);
      return;
  }
}

// `by_line` must be filled before `render` starts, since a code block with no entry there prints
// nothing. The reference members are borrowed, so the page, labels, translations and outcomes must
// outlive the renderer.
struct Term_renderer {
  const ManualPage& page;
  const ManualLabels& labels;
  const std::string& lang;
  const std::map<std::string, cmark_node*>& translations;
  const Outcomes& outcomes;
  std::map<int, const Page_check::PageBlock*> by_line;
  std::string out;

  // The block's source text is the key into `translations`. When there is no source text or no
  // entry, the page's own node is rendered, so an untranslated paragraph appears in English among
  // French ones.
  std::string text(cmark_node* block) {
    cmark_node* node = block;
    if (auto source = Manual_i18n::source_text(page.source, page.lines, block)) {
      auto it = translations.find(*source);
      if (it != translations.end()) node = it->second;
    }
    std::string buf;
    buf.reserve(128);
    term_inline(buf, node);
    return buf;
  }

  void render(cmark_node* n, const std::string& indent) {
    switch (cmark_node_get_type(n)) {
      case CMARK_NODE_DOCUMENT:
        for (cmark_node* c = cmark_node_first_child(n); c != nullptr; c = cmark_node_next(c)) render(c, indent);
        break;
      case CMARK_NODE_HEADING: {
        const std::string t = text(n);
        // The underline is as long as `Utf8::length` reports, not as the byte count, so an
        // accented title does not get a longer line than its text. Level 1 is underlined with "=",
        // the other levels with "-".
        out += "\n" + t + "\n" + std::string(Utf8::length(t), cmark_node_get_heading_level(n) == 1 ? '=' : '-') +
               "\n\n";
        break;
      }
      case CMARK_NODE_PARAGRAPH: out += wrap(indent, text(n)) + "\n"; break;
      case CMARK_NODE_LIST:
        // Items get no bullet or number, only two more spaces of indent per level: a paragraph in
        // a list inside a list starts at column 4.
        for (cmark_node* item = cmark_node_first_child(n); item != nullptr; item = cmark_node_next(item))
          for (cmark_node* c = cmark_node_first_child(item); c != nullptr; c = cmark_node_next(c))
            render(c, indent + "  ");
        break;
      case CMARK_NODE_CODE_BLOCK: {
        // The tree and the parsed blocks are two readings of the same source, joined by the line
        // where the block starts.
        auto it = by_line.find(cmark_node_get_start_line(n));
        if (it == by_line.end()) break;
        const Page_check::PageBlock& block = *it->second;
        std::string code = block.code;
        // `indented` turns a final newline into an extra blank line, so "a\n" would print as "a"
        // and an empty line. One newline is dropped first.
        if (!code.empty() && code.back() == '\n') code.pop_back();
        out += indented(indent + "    ", code);
        if (const auto* nature = std::get_if<Page_check::BlockNature>(&block.nature)) {
          // The key must match the one under which the outcomes were filed: page path, block
          // number and language. With no outcome the output is empty, and the label is left out
          // too.
          auto run = outcomes.find({page.path, block.number, lang});
          const std::string output = run == outcomes.end() ? "" : Text::trimmed(run->second.output);
          if (!std::holds_alternative<Page_check::Nature::Text>(*nature) && !output.empty()) {
            const std::string label =
                std::visit(overloaded{
                               [&](const Page_check::Nature::Run&) { return labels.output; },
                               [&](const Page_check::Nature::Test&) { return labels.test_result; },
                               [&](const Page_check::Nature::Worksheet&) { return labels.values; },
                               [&](const Page_check::Nature::Check&) { return labels.check; },
                               [&](const Page_check::Nature::Text&) { return std::string(); },
                               [&](const Page_check::Nature::Error& e) { return labels.refusal(e.key); },
                           },
                           *nature);
            out += "\n" + indent + "  " + label + "\n" + indented(indent + "    ", output);
          }
        }
        out += "\n";
        break;
      }
      default: break;  // block quotes, thematic breaks, HTML, code that is no example
    }
  }
};

}  // namespace

// Cuts at the last dot: "a.b.c" gives "a.b" and "c". Without a dot, or with nothing before or
// after the last one, as in ".x" or "x.", the whole key comes back as the code with no variant.
std::pair<std::string, std::optional<std::string>> split_key(const std::string& key) {
  const size_t dot = key.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == key.size()) return {key, std::nullopt};
  return {key.substr(0, dot), key.substr(dot + 1)};
}

// The page is asked for only once `has_page` has confirmed the pair, so a bare code gives nothing
// here and `explain` falls back to its index.
std::optional<std::string> page_of_key(const std::string& key) {
  auto [code, variant] = split_key(key);
  if (!variant || !Manual::has_page(code, *variant)) return std::nullopt;
  return Manual::error_page_source(code, *variant);
}

// Greedy filling to 78 columns, indent included. With a 4-space indent the width is 74: after 70
// columns a 3-letter word still fits (70 + 1 + 3), a 4-letter one starts a new line. A word longer
// than the width is kept whole on its own line, and empty text gives a single newline.
std::string wrap(const std::string& indent, const std::string& text) {
  const size_t width = indent.size() < 78 ? 78 - indent.size() : 0;
  std::string out;
  size_t counter = 0;
  size_t i = 0;
  // The bound is inclusive so that the last word is taken even with no space after it; `i` then
  // becomes size + 1 and ends the loop.
  while (i <= text.size()) {
    size_t space = text.find(' ', i);
    if (space == std::string::npos) space = text.size();
    const std::string word = text.substr(i, space - i);
    i = space + 1;
    // Runs of spaces yield empty words, which are skipped, so they shrink to one space.
    if (word.empty()) continue;
    const size_t n = Utf8::length(word);
    if (counter > 0 && counter + 1 + n > width) {
      out += '\n';
      counter = 0;
    }
    out += counter == 0 ? indent : " ";
    out += word;
    counter += n + (counter > 0 ? 1 : 0);
  }
  out += '\n';
  return out;
}

// Empty lines get no indent, which avoids trailing spaces. Empty text still yields one newline.
std::string indented(const std::string& indent, const std::string& text) {
  std::string out;
  size_t i = 0;
  while (i <= text.size()) {
    size_t nl = text.find('\n', i);
    if (nl == std::string::npos) nl = text.size();
    const std::string line = text.substr(i, nl - i);
    out += line.empty() ? "\n" : indent + line + "\n";
    i = nl + 1;
  }
  return out;
}

Cli::Explain_answer explain(const std::string& key) {
  auto [code, variant] = split_key(key);
  const std::optional<std::string> path = page_of_key(key);
  const std::string* text = nullptr;
  if (path)
    for (const auto& [name, body] : Manual_pages_embedded::current().pages)
      if (name == *path) {
        text = &body;
        break;
      }
  // `text` is set only when `path` holds a value, so this return also protects the `*path` below.
  if (text == nullptr) return Cli::Explain_index{code, variant, Manual::pages_of_code(code)};

  const bool french = Spec_runner::locale() == errors::Locale::Fr;
  const std::string lang = french ? "fr" : "en";
  ManualPage page;
  page.path = page.file = *path;
  page.source = *text;
  page.document.reset(
      cmark_parse_document(page.source.data(), page.source.size(), CMARK_OPT_DEFAULT | CMARK_OPT_SOURCEPOS));
  page.title = first_title(page.document.get());
  // Parsed from the same string as the tree above, so that the block lines agree with the node
  // lines that `render` looks up.
  page.blocks = Page_check::blocks_of_markdown(page.path, page.source);
  page.lines = Manual_i18n::line_starts(page.source);

  // Owns the parsed translations. `translations` holds bare nodes inside these documents, so
  // `kept` must live until rendering is done.
  std::vector<Document> kept;
  std::map<std::string, cmark_node*> translations;
  if (french)
    for (const auto& [name, body] : Manual_pages_embedded::current().pages) {
      if (name != "i18n/fr.toml") continue;
      auto entries = Manual_i18n::of_string(name, "fr", body);
      if (!entries.ok()) break;  // an unreadable file gives no translations
      // Only entries for this page in the `Translated` state are used; in any other state the
      // English stays. If two entries share the same English text, the later one wins.
      for (const auto& e : entries.value())
        if (e.page == page.path && Manual_i18n::state(e) == Manual_i18n::TranslationState::Translated)
          if (cmark_node* p = parse_inline(e.fr, kept)) translations[e.en] = p;
      break;
    }

  // The examples are judged before rendering, because the renderer only looks results up and runs
  // nothing itself.
  const Outcomes outcomes = Page_check::judge_pages({{page.path, page.blocks}});
  Term_renderer r{page, french ? french_labels() : english_labels(), lang, translations, outcomes, {}, {}};
  // The map points into `page.blocks`, which must not be changed from here until `render` returns.
  for (const auto& b : page.blocks) r.by_line[b.line] = &b;
  r.out.reserve(2048);
  r.render(page.document.get(), "");
  r.out += Manual::page_url(french ? errors::Locale::Fr : errors::Locale::En, page.path) + "\n";
  return Cli::Explain_page{std::move(r.out)};
}

}  // namespace zorv::Manual_site
