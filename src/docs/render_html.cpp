// HTML of the documentation model: a small converter of documentation-comment Markdown
// (inline code with cross references, safe links, emphasis; fences, headings, lists,
// paragraphs), declaration articles, and the standalone page with its stylesheet.
#include <algorithm>
#include <set>

#include "docs/doc_page_css.h"
#include "docs/render.h"
#include "support/text.h"

namespace zorv::docs::Render {

namespace {

bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool fence(std::string_view trimmed) { return starts_with("```", trimmed); }

// "- " / "* " items, or digits then ". ".
enum class ListSort { None, Bullet, Ordered };
// Expects a trimmed line. A space must follow the marker, and trimming removes a trailing one, so
// a lone "-" or "1." is ordinary text.
ListSort list_sort(std::string_view t) {
  if (starts_with("- ", t) || starts_with("* ", t)) return ListSort::Bullet;
  size_t k = 0;
  while (k < t.size() && is_digit(t[k])) ++k;
  // k counts the leading digits: "12. x" gives k = 2 and is Ordered, while "1.5" is not, since no
  // space follows the dot. The size test comes first so that t[k + 1] stays in range.
  if (k > 0 && k + 1 < t.size() && t[k] == '.' && t[k + 1] == ' ') return ListSort::Ordered;
  return ListSort::None;
}

// Takes the untrimmed line, so an indented "#" starts no heading. "# x", "## x" and a lone "#" do;
// "#x" does not.
bool heading_line(std::string_view line) {
  return !line.empty() && line[0] == '#' && (line.size() == 1 || line[1] == ' ' || line[1] == '#');
}

// Level (1 to 6) and text of a heading written with "#" marks.
std::pair<int, std::string> heading_parts(std::string_view line) {
  const std::string t = trim(line);
  size_t marks = 0;
  while (marks < t.size() && t[marks] == '#') ++marks;
  // All the marks are removed from the text, but the level stops at 6: "####### x" gives level 6
  // and "x". A text without marks gets level 1.
  const int level = int(std::clamp<size_t>(marks, 1, 6));
  return {level, trim(std::string_view(t).substr(marks))};
}

std::vector<std::string> split_at_newlines(const std::string& s) { return split_lines(s); }

}  // namespace

std::string escape(std::string_view text) { return Text::html_escape(text); }

namespace {

// The word an anchor spells for an ASCII symbol, so operators get anchors of their own:
// (&&) is "amp-amp", (||) "bar-bar". Empty for a byte that is not one of them.
std::string_view symbol_word(char c) {
  switch (c) {
    case '!': return "bang";
    case '"': return "quot";
    case '#': return "hash";
    case '$': return "dollar";
    case '%': return "percent";
    case '&': return "amp";
    case '\'': return "apos";
    case '*': return "star";
    case '+': return "plus";
    case ',': return "comma";
    case '.': return "dot";
    case '/': return "slash";
    case ':': return "colon";
    case ';': return "semi";
    case '<': return "lt";
    case '=': return "eq";
    case '>': return "gt";
    case '?': return "quest";
    case '@': return "at";
    case '[': return "lbrack";
    case '\\': return "bslash";
    case ']': return "rbrack";
    case '^': return "caret";
    case '`': return "tick";
    case '{': return "lbrace";
    case '|': return "bar";
    case '}': return "rbrace";
    case '~': return "tilde";
    case '(': return "lpar";
    case ')': return "rpar";
    default: return "";
  }
}

}  // namespace

// Letters, digits, "_" and "-" are kept; a symbol is spelled as a word between hyphens; a
// space or another control byte becomes one hyphen; bytes of UTF-8 sequences are kept,
// so two different names give two different anchors. The parentheses around an operator
// name are left out: the anchor of (&&) is "amp-amp".
std::string slug(std::string_view text) {
  // The parentheses go only when a symbol follows the first one: "(&&)" is reduced to "&&", while
  // "(x)" becomes "lpar-x-rpar". "()" is too short to be reduced and becomes "lpar-rpar".
  if (text.size() > 2 && text.front() == '(' && text.back() == ')') {
    const std::string_view inner = text.substr(1, text.size() - 2);
    if (!inner.empty() && !symbol_word(inner.front()).empty()) text = inner;
  }
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool keep = is_lower(c) || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '_' || c == '-' ||
                      static_cast<unsigned char>(c) >= 0x80;
    if (keep) {
      out += c;
      continue;
    }
    const std::string_view word = symbol_word(c);
    if (word.empty()) {
      out += '-';
      continue;
    }
    // A hyphen is added before the word only when none is there yet, and after it only when more
    // text follows, so "a+" gives "a-plus" and "a+b" gives "a-plus-b".
    if (!out.empty() && out.back() != '-') out += '-';
    out += word;
    if (i + 1 < text.size()) out += '-';
  }
  return out;
}

// Prepares a URL for the scheme test much as browsers read it: tabs and line breaks are dropped
// anywhere, leading spaces and control bytes are skipped, ASCII capitals are lowered. The result
// serves only for comparison; inline_html prints the URL as written.
std::string url_normalise(std::string_view url) {
  std::string s;
  for (char c : url)
    if (c != '\t' && c != '\n' && c != '\r') s += c;
  size_t a = 0;
  while (a < s.size() && static_cast<unsigned char>(s[a]) <= 32) ++a;
  s.erase(0, a);
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

// Expects the output of url_normalise, since a capital ends the search with no scheme. "mailto:a"
// gives "mailto", while "docs/a:b" stops at the slash and has none.
std::optional<std::string> url_scheme(std::string_view u) {
  if (u.empty() || !is_lower(u[0])) return std::nullopt;
  for (size_t k = 1; k < u.size(); ++k) {
    const char c = u[k];
    if (c == ':') return std::string(u.substr(0, k));
    if (!(is_lower(c) || is_digit(c) || c == '+' || c == '-' || c == '.')) return std::nullopt;
  }
  return std::nullopt;
}

bool url_safe(std::string_view url) {
  const std::string n = url_normalise(url);
  const auto scheme = url_scheme(n);
  // A URL with no scheme is relative or a fragment, and is accepted.
  if (!scheme) return true;
  if (*scheme == "http" || *scheme == "https" || *scheme == "mailto") return true;
  return *scheme == "zorv" && starts_with("zorv:sym:", n);
}

// Scans once from left to right. A marker without its closing partner is output as plain text and
// the scan moves on by one character, so i advances on every pass. Labels and emphasised text go
// through this function again, on a shorter piece each time, so the recursion ends. Code is only
// escaped, so a "*" inside it stays literal.
std::string inline_html(const Resolver& resolve, std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '`') {
      const size_t close = text.find('`', i + 1);
      if (close == std::string_view::npos) {
        out += '`';
        ++i;
        continue;
      }
      const std::string_view code = text.substr(i + 1, close - i - 1);
      // The name is trimmed for the lookup but shown with its spaces. An empty resolver means no
      // cross references.
      std::optional<std::string> target = resolve ? resolve(trim(code)) : std::nullopt;
      if (target)
        out += "<a class=\"xref\" href=\"" + escape(*target) + "\"><code>" + escape(code) + "</code></a>";
      else
        out += "<code>" + escape(code) + "</code>";
      i = close + 1;
    } else if (c == '[') {
      const size_t rb = text.find(']', i + 1);
      if (rb == std::string_view::npos || rb + 1 >= text.size() || text[rb + 1] != '(') {
        out += '[';
        ++i;
        continue;
      }
      // The destination takes balanced parentheses: [x](f(1)) links to f(1).
      size_t rp = std::string_view::npos;
      // depth starts at 1 for the parenthesis already passed. In "[x](f(1))" it rises to 2 at the
      // inner one and reaches 0 at the last.
      for (size_t k = rb + 2, depth = 1; k < text.size(); ++k) {
        if (text[k] == '(') ++depth;
        else if (text[k] == ')' && --depth == 0) {
          rp = k;
          break;
        }
      }
      if (rp == std::string_view::npos) {
        out += '[';
        ++i;
        continue;
      }
      const std::string_view label = text.substr(i + 1, rb - i - 1);
      const std::string_view url = text.substr(rb + 2, rp - rb - 2);
      // A refused URL leaves its label in the text, formatted but not linked.
      if (url_safe(url)) out += "<a href=\"" + escape(url) + "\">" + inline_html(resolve, label) + "</a>";
      else out += inline_html(resolve, label);
      i = rp + 1;
    } else if (c == '*') {
      const std::string_view marker = (i + 1 < text.size() && text[i + 1] == '*') ? "**" : "*";
      const size_t close = text.find(marker, i + marker.size());
      if (close == std::string_view::npos) {
        out += '*';
        ++i;
        continue;
      }
      const char* tag = marker.size() == 2 ? "strong" : "em";
      out += std::string("<") + tag + ">" + inline_html(resolve, text.substr(i + marker.size(), close - i - marker.size())) +
             "</" + tag + ">";
      i = close + marker.size();
    } else {
      Text::append_html_escaped(out, text.substr(i, 1));
      ++i;
    }
  }
  return out;
}

// Chooses a block by the line at i: blank, fence, heading, list, and a paragraph for the rest.
// highlight must return HTML, because its result is inserted without escaping.
std::string blocks_to_html(const Resolver& resolve, const Highlighter& highlight, const std::vector<std::string>& raw) {
  std::vector<std::string> lines;
  lines.reserve(raw.size());
  for (const auto& l : raw) lines.push_back(at_line_to_bullet(l));
  std::string out;
  out.reserve(256);
  size_t i = 0;
  while (i < lines.size()) {
    const std::string t = trim(lines[i]);
    if (t.empty()) {
      ++i;
    } else if (fence(t)) {
      const std::string lang = trim(std::string_view(t).substr(3));
      std::string code;
      ++i;
      while (i < lines.size() && !fence(trim(lines[i]))) code += lines[i++] + "\n";
      // Skips the closing fence; a fence that is not closed takes the lines up to the end.
      if (i < lines.size()) ++i;
      const bool zorv = lang.empty() || lang == "zorv";
      const std::string cls = zorv ? " class=\"zorv\"" : " class=\"language-" + escape(lang) + "\"";
      out += "<pre" + cls + "><code>" + (zorv ? highlight(code) : escape(code)) + "</code></pre>\n";
    } else if (heading_line(lines[i])) {
      auto [level, text] = heading_parts(lines[i]);
      out += "<h" + std::to_string(level) + ">" + inline_html(resolve, text) + "</h" + std::to_string(level) + ">\n";
      ++i;
    } else if (const ListSort sort = list_sort(t); sort != ListSort::None) {
      const char* tag = sort == ListSort::Ordered ? "ol" : "ul";
      out += std::string("<") + tag + ">\n";
      while (i < lines.size()) {
        const std::string item = trim(lines[i]);
        if (item.empty() || list_sort(item) != sort) break;
        // The written number is dropped and the browser counts from 1: "3. x" becomes an item with
        // the text "x".
        const std::string body =
            sort == ListSort::Ordered ? trim(std::string_view(item).substr(item.find('.') + 1)) : trim(std::string_view(item).substr(2));
        out += "<li>" + inline_html(resolve, body) + "</li>\n";
        ++i;
      }
      out += std::string("</") + tag + ">\n";
    } else {
      std::string para;
      while (i < lines.size()) {
        const std::string p = trim(lines[i]);
        // These are the tests of the branches above, so the first line passes and is consumed. A
        // test added only here would leave i in place and loop forever; one added only above would
        // let a paragraph swallow the new block.
        if (p.empty() || fence(p) || list_sort(p) != ListSort::None || heading_line(lines[i])) break;
        if (!para.empty()) para += ' ';
        para += p;
        ++i;
      }
      out += "<p>" + inline_html(resolve, para) + "</p>\n";
    }
  }
  return out;
}

std::string to_html(const std::optional<Resolver>& resolve, const std::optional<Highlighter>& highlight,
                    const DocModel& m) {
  // Without a highlighter the code is still escaped, as the result goes straight into the page.
  const Highlighter hl = highlight ? *highlight : Highlighter([](const std::string& s) { return escape(s); });
  // Collected before any output, so that a comment can refer to a declaration that comes later.
  std::set<std::string> local;
  for (const DocItem& item : m)
    if (const auto* d = std::get_if<DocItem::Decl>(&item.v)) {
      local.insert(d->decl.name);
      for (const auto& [name, doc] : d->decl.ctors) local.insert(name);
    }
  // Names of this model win over the caller's resolver and link within the page. The second test
  // also covers an optional that holds an empty function.
  const Resolver link = [&](const std::string& name) -> std::optional<std::string> {
    if (local.count(name)) return "#" + slug(name);
    if (resolve && *resolve) return (*resolve)(name);
    return std::nullopt;
  };
  auto doc_html = [&](const std::string& text) { return blocks_to_html(link, hl, split_at_newlines(text)); };

  std::string out;
  out.reserve(4096);
  out += "<div class=\"zorv-doc\">\n";
  for (const DocItem& item : m) {
    if (const auto* h = std::get_if<DocItem::Heading>(&item.v)) {
      auto [level, text] = heading_parts(h->text);
      const std::string n = std::to_string(level);
      out += "<h" + n + " id=\"" + slug(text) + "\">" + inline_html(link, text) + "</h" + n + ">\n";
      continue;
    }
    const DocDecl& d = std::get<DocItem::Decl>(item.v).decl;
    // Site::inject_into_article searches for the id directly followed by the closing bracket, and
    // inject_synopsis for the start of the article tag, so id must remain the last attribute.
    out += "<article class=\"decl decl-" + std::string(kind_name(d.kind)) + "\" id=\"" + slug(d.name) + "\">\n";
    std::string sig;
    for (size_t k = 0; k < d.lines.size(); ++k) sig += (k ? "\n" : "") + d.lines[k];
    out += "<pre class=\"zorv sig\"><code>" + hl(sig) + "</code></pre>\n";
    if (!d.doc.empty()) out += "<div class=\"doc\">" + blocks_to_html(link, hl, d.doc) + "</div>\n";
    if (!d.ctors.empty()) {
      out += "<dl class=\"ctors\">\n";
      for (const auto& [name, doc] : d.ctors) {
        out += "<dt id=\"" + slug(name) + "\"><code>" + escape(name) + "</code></dt>\n";
        out += is_blank(doc) ? "<dd></dd>\n" : "<dd>" + doc_html(doc) + "</dd>\n";
      }
      out += "</dl>\n";
    }
    if (!d.params.empty() || d.returns) {
      out += "<dl class=\"args\">\n";
      for (const auto& [type, doc] : d.params)
        out += "<dt><code>" + escape(type) + "</code></dt>\n<dd>" + doc_html(doc) + "</dd>\n";
      if (d.returns) out += "<dt class=\"result\">\u21a6</dt>\n<dd>" + doc_html(*d.returns) + "</dd>\n";
      out += "</dl>\n";
    }
    out += "</article>\n";
  }
  out += "</div>\n";
  return out;
}

std::string_view page_stylesheet() { return Doc_page_css::text; }

// body is inserted as HTML, while the title is text and gets escaped. Only an absent title takes
// the default; an empty one stays empty.
std::string page(const std::optional<std::string>& title, const std::string& body) {
  std::string out = "<!doctype html>\n<html lang=\"fr\"><head><meta charset=\"utf-8\">\n"
                    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  out += "<title>" + escape(title.value_or("zorv \u2014 documentation")) + "</title>\n";
  out += "<style>" + std::string(page_stylesheet()) + "</style>\n";
  out += "</head><body>\n" + body + "</body></html>\n";
  return out;
}

}  // namespace zorv::docs::Render
