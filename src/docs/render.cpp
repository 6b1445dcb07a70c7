// The documentation model and its Markdown rendering. The model relies only on the lexer's
// per-line facts (comment, code, heading, trailing "-- ^" comment) and a few textual rules.
#include "docs/render.h"

#include <algorithm>
#include <map>

#include "docs/line_facts.h"
#include "support/text.h"

namespace zorv::docs::Render {

namespace {

// Turns source text into a list of headings and declarations, then into Markdown. A builder walks
// the lexer's line facts once, top to bottom, holding the documentation lines it has met until a
// declaration takes them or another line drops them. The deep variant cuts the text into chunks
// around namespace blocks, runs the same builder on each chunk and prefixes the names it gets
// back. The facts of the last text read are kept per thread, so repeated questions about one text
// don't lex it again.
constexpr std::string_view kBlanks = " \t\n\r\f";

bool is_integer(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The index of a ':' past the line start with a space on each side.
bool spaced_colon(std::string_view line, size_t* at) {
  // Only the first ':' of the line is tried, so a line whose first colon lacks its spaces is
  // refused even if a later one has them.
  const size_t c = line.find(':');
  if (c == std::string_view::npos || c == 0 || c + 1 >= line.size()) return false;
  if (line[c - 1] != ' ' || line[c + 1] != ' ') return false;
  if (at) *at = c;
  return true;
}

// The name is everything before the colon, so "pub f : Int" answers "pub f"; model_deep_lines
// relies on that prefix when it qualifies names. An indented line is never a signature here.
std::optional<std::string> signature_of(std::string_view line) {
  size_t c = 0;
  if (indented(line) || !spaced_colon(line, &c)) return std::nullopt;
  std::string name = trim(line.substr(0, c));
  static const char* const reserved[] = {"data",   "interface", "implementation", "notation", "infixl",
                                         "infixr", "infix",     "effect",         "opaque",   "type"};
  if (name.empty() || std::find(std::begin(reserved), std::end(reserved), name) != std::end(reserved))
    return std::nullopt;
  return name;
}

// The declared name once "pub ", the keyword, the " where" tail and any constraints are gone:
// "interface Eq a => Ord a where" is cut to "Ord a" and answers "Ord". Empty when nothing is left.
std::string decl_name(std::string_view keyword, std::string_view line) {
  std::string t = trim(line);
  if (t.size() > 4 && starts_with("pub ", t)) t = trim(std::string_view(t).substr(4));
  t = trim(std::string_view(t).substr(std::min(keyword.size(), t.size())));
  if (auto w = t.find(" where"); w != std::string::npos) t = t.substr(0, w);
  if (auto a = t.rfind("=>"); a != std::string::npos) t = trim(std::string_view(t).substr(a + 2));
  auto ws = words(t);
  return ws.empty() ? std::string() : ws.front();
}

// Operator -> "infixl 6", from every fixity line of the text (the first one wins).
std::map<std::string, std::string> fixity_table(const std::vector<std::string>& lines) {
  std::map<std::string, std::string> out;
  for (const std::string& line : lines) {
    auto ws = words(trim(line));
    if (ws.size() < 2 || (ws[0] != "infixl" && ws[0] != "infixr" && ws[0] != "infix") || !is_integer(ws[1])) continue;
    // The operators are joined again and split on commas, because the spacing around the commas is
    // free: "infixl 6 +, -" gives "+" and "-", both mapped to "infixl 6".
    std::string rest;
    for (size_t k = 2; k < ws.size(); ++k) rest += (k > 2 ? " " : "") + ws[k];
    size_t a = 0;
    while (a <= rest.size()) {
      size_t b = rest.find(',', a);
      if (b == std::string::npos) b = rest.size();
      std::string op = trim(std::string_view(rest).substr(a, b - a));
      // emplace leaves an existing key alone, which is what makes the first fixity line win.
      if (!op.empty()) out.emplace(op, ws[0] + " " + ws[1]);
      a = b + 1;
    }
  }
  return out;
}

// Appends the fixity of the operator a line declares: with "+" known as "infixl 6", "(+) : Int ->
// Int" becomes "(+) : Int -> Int  -- infixl 6". Other lines come back unchanged.
std::string annotated(const std::map<std::string, std::string>& fixities, const std::string& line) {
  const size_t c = line.find(':');
  if (c == std::string::npos || c == 0 || c + 1 >= line.size() || line[c + 1] != ' ') return line;
  std::string name = trim(std::string_view(line).substr(0, c));
  // The table holds bare operators, so the parentheses go before the lookup; the length test keeps
  // "()" from becoming an empty name.
  if (name.size() >= 3 && name.front() == '(' && name.back() == ')') name = name.substr(1, name.size() - 2);
  auto it = fixities.find(name);
  return it == fixities.end() ? line : line + "  -- " + it->second;
}

// The type a note is attached to, without its arrow or the name before it: both "f : Int" and "->
// Int" give "Int".
std::string type_part(std::string_view code) {
  std::string t = trim(code);
  if (starts_with("->", t) || starts_with("=>", t)) t = trim(std::string_view(t).substr(2));
  if (auto c = t.find(" : "); c != std::string::npos) t = trim(std::string_view(t).substr(c + 3));
  return t;
}

struct Builder {
  const Line_facts& l;
  std::map<std::string, std::string> fixities;
  DocModel items;
  std::vector<std::string> pending;
  // True from an opening documentation comment until the next reset. Plain comments join the
  // pending text only while it is set.
  bool in_doc = false;

  void reset() {
    in_doc = false;
    pending.clear();
  }
  // Every declaration goes through here, so that it takes the pending documentation exactly once.
  // The pending lines must be moved out before reset, which clears them.
  void add(DocDecl d) {
    for (auto& line : d.lines) line = annotated(fixities, line);
    d.doc = std::move(pending);
    reset();
    items.push_back(DocItem{DocItem::Decl{std::move(d)}});
  }

  // A value signature at line i; answers the line after its last continuation line.
  size_t signature(size_t i, std::string name) {
    size_t end = i + 1;
    while (end < l.text.size() && indented(l.text[end])) {
      const std::string t = trim(l.text[end]);
      if (!starts_with("->", t) && !starts_with("=>", t)) break;
      ++end;
    }
    const size_t count = end - i;
    DocDecl d;
    d.name = std::move(name);
    d.kind = DeclKind::Sig;
    for (size_t k = 0; k < count; ++k) {
      const std::string& line = l.text[i + k];
      std::string code = line;
      std::optional<std::string> doc;
      if (const auto* c = l.code(i + k); c && c->trailing) {
        // The column comes from the lexer and is clamped to the line length before the cut.
        code = line.substr(0, std::min(line.size(), size_t(c->trailing->col)));
        if (!c->trailing->text.empty()) doc = c->trailing->text;
      }
      d.lines.push_back(k == 0 ? trim(code) : "  " + trim(code));
      if (!doc) continue;
      // A note on the last line describes the result only when the signature spans several lines.
      // With notes on "f : Int", "-> Int" and "-> Bool", the first two become parameters and the
      // third the result; a note on a one-line signature is a parameter.
      if (k == count - 1 && k > 0) d.returns = *doc;
      else d.params.emplace_back(type_part(code), *doc);
    }
    add(std::move(d));
    return end;
  }

  // Reads the body twice. The first pass collects the displayed lines and stops at a blank or
  // comment line; the second looks for constructors, goes on past those, and ends at the first
  // unindented line with text. The index in run is not advanced, so run meets the body again and
  // drops any documentation it gathers there at the next indented code line.
  void data(size_t i) {
    DocDecl d;
    d.name = decl_name("data", l.text[i]);
    d.kind = DeclKind::Data;
    d.lines.push_back(l.text[i]);
    for (size_t j = i + 1; j < l.text.size(); ++j) {
      if (is_blank(l.text[j]) || !indented(l.text[j]) || l.comment(j)) break;
      d.lines.push_back("  " + trim(l.without_comment(j)));
    }
    std::vector<std::string> ctor_doc;
    for (size_t j = i + 1; j < l.text.size(); ++j) {
      const std::string& line = l.text[j];
      if (!is_blank(line) && !indented(line)) break;
      if (is_blank(line)) {
        // A blank line separates a comment from the constructor below it, so the text gathered so
        // far is dropped.
        ctor_doc.clear();
        continue;
      }
      // A plain comment counts only as the continuation of a documentation comment already begun.
      if (l.opens_doc(j) || (l.comment(j) && !ctor_doc.empty())) {
        ctor_doc.push_back(l.comment_text(j));
        continue;
      }
      const auto* c = l.code(j);
      if (!c) continue;
      std::string code = trim(l.without_comment(j));
      if (!code.empty() && (code[0] == '|' || code[0] == '=')) code = trim(std::string_view(code).substr(1));
      auto ws = words(code);
      std::optional<std::string> name;
      // A constructor is a capitalised first word, or an infix operator in second place: "| Leaf
      // Int" gives "Leaf" and "a :: b" gives "::". At most one is taken from a line.
      if (!ws.empty() && ws[0][0] >= 'A' && ws[0][0] <= 'Z') name = ws[0];
      else if (ws.size() >= 2 && ws[1][0] == ':') name = ws[1];
      if (name) {
        std::string text;
        // A trailing note takes precedence over the comment lines above the constructor.
        if (c->trailing) text = c->trailing->text;
        else
          for (size_t k = 0; k < ctor_doc.size(); ++k) text += (k ? "\n" : "") + ctor_doc[k];
        d.ctors.emplace_back(*name, std::move(text));
      }
      // Cleared after any code line, named or not, so that a comment can't drift to a later
      // constructor.
      ctor_doc.clear();
    }
    add(std::move(d));
  }

  void interface(size_t i) {
    DocDecl d;
    d.name = decl_name("interface", l.text[i]);
    d.kind = DeclKind::Interface;
    d.lines.push_back(l.text[i]);
    for (size_t j = i + 1; j < l.text.size(); ++j) {
      // Blank lines between methods don't end the interface; only an unindented line with text
      // does.
      if (is_blank(l.text[j])) continue;
      if (!indented(l.text[j])) break;
      if (spaced_colon(l.text[j], nullptr)) d.lines.push_back(trim(l.text[j]));
    }
    add(std::move(d));
  }

  // The order of the tests matters: comments are handled before headings and code, and signatures
  // before the data and interface keywords. Without a lexer index no line is code, comment or
  // heading, so the model comes out empty.
  void run() {
    // Built from the whole text first, so an operator declared above its fixity line is annotated
    // too.
    fixities = fixity_table(l.text);
    size_t i = 0;
    while (i < l.text.size()) {
      const std::string& line = l.text[i];
      if (is_blank(line)) {
        reset();
      } else if (l.opens_doc(i)) {
        if (!in_doc) {
          in_doc = true;
          pending = {l.comment_text(i)};
        } else {
          pending.push_back(l.comment_text(i));
        }
      } else if (l.comment(i)) {
        if (in_doc) pending.push_back(l.comment_text(i));
      } else if (l.heading(i)) {
        reset();
        items.push_back(DocItem{DocItem::Heading{sans_retrait(line)}});
      } else if (!l.code(i)) {
        reset();
      } else if (auto name = signature_of(line)) {
        // signature answers the line after its last continuation, hence the continue that skips
        // the increment.
        i = signature(i, *name);
        continue;
      } else if (indented(line)) {
        reset();
      } else if (starts_with("data ", line) || starts_with("pub data ", line)) {
        data(i);
      } else if (starts_with("interface ", line) || starts_with("pub interface ", line)) {
        interface(i);
      } else {
        reset();
      }
      ++i;
    }
  }
};

}  // namespace

}  // namespace zorv::docs::Render

namespace zorv::docs {

std::shared_ptr<const Line_facts> Line_facts::of(std::string_view source) {
  // One entry per thread, replaced when the text differs. Callers share ownership, so facts still
  // in use outlive their replacement.
  static thread_local std::shared_ptr<const Line_facts> last;
  if (!last || last->source != source) last = std::make_shared<const Line_facts>(source);
  return last;
}

}  // namespace zorv::docs

namespace zorv::docs::Render {

std::string_view kind_name(DeclKind k) {
  switch (k) {
    case DeclKind::Sig: return "sig";
    case DeclKind::Data: return "data";
    case DeclKind::Interface: return "interface";
  }
  return "sig";
}

// The prefix comes first, the reverse of the usual member call.
bool starts_with(std::string_view prefix, std::string_view text) { return text.starts_with(prefix); }

std::string trim(std::string_view s) { return Text::trimmed(s, kBlanks); }

bool is_blank(std::string_view line) { return line.find_first_not_of(kBlanks) == std::string_view::npos; }

bool indented(std::string_view line) { return !line.empty() && (line[0] == ' ' || line[0] == '\t'); }

std::string sans_retrait(std::string_view line) {
  const size_t a = line.find_first_not_of(" \t");
  return a == std::string_view::npos ? std::string() : std::string(line.substr(a));
}

// Answers -1 both when the needle is absent and when it is empty.
int64_t find_sub(std::string_view text, std::string_view needle) {
  if (needle.empty()) return -1;
  const size_t at = text.find(needle);
  return at == std::string_view::npos ? -1 : int64_t(at);
}

std::vector<std::string> split_lines(std::string_view text) { return Text::split_line_copies(text); }

std::vector<std::string> words(std::string_view s) { return Text::owned(Text::words(s)); }

DocModel model(std::string_view text) {
  // This pointer must live as long as the builder, which keeps a plain reference to the facts.
  const auto lines = Line_facts::of(text);
  Builder b{*lines, {}, {}, {}, false};
  b.run();
  return std::move(b.items);
}

namespace {

// Namespace blocks nest by indentation. Each line's blankness and leading spaces are found
// once; a level sees its body as the same lines less the margins cut so far, so nesting
// costs one pass over the body's lines per level.
struct Deep_line {
  std::string_view text;
  size_t spaces;  // leading spaces
  bool blank;
};

// `lines[a, b)` less `cut` leading bytes; `prefix` holds the enclosing namespaces' names,
// each followed by ".".
void model_deep_lines(const std::vector<Deep_line>& lines, size_t a, size_t b, size_t cut, const std::string& prefix,
                      DocModel& out) {
  auto at = [&](size_t k) {
    if (cut == 0) return lines[k].text;
    // Blank lines may be shorter than the cut, and substr would throw past their end. Other lines
    // in the range have at least `cut` leading spaces, an invariant the margin computation
    // maintains.
    return lines[k].blank ? std::string_view() : lines[k].text.substr(cut);
  };
  size_t chunk_start = a;
  auto flush = [&](size_t upto) {
    if (chunk_start >= upto) return;
    std::string chunk;
    for (size_t k = chunk_start; k < upto; ++k) {
      if (k > chunk_start) chunk += '\n';
      chunk.append(at(k));
    }
    // Each chunk is modelled alone, so a fixity line annotates operators of its own chunk only.
    for (auto& item : model(chunk)) {
      if (auto* d = std::get_if<DocItem::Decl>(&item.v); d && !prefix.empty()) {
        std::string& n = d->decl.name;
        // The namespace goes after "pub ": with prefix "A.", "pub f" becomes "pub A.f". The
        // displayed lines keep the short name.
        n = starts_with("pub ", n) ? "pub " + prefix + n.substr(4) : prefix + n;
      }
      out.push_back(std::move(item));
    }
  };
  size_t i = a;
  while (i < b) {
    const std::string_view line = at(i);
    std::string name;
    if (starts_with("namespace ", line)) {
      auto ws = words(trim(line.substr(10)));
      if (!ws.empty()) name = ws.front();
    }
    if (name.empty()) {
      ++i;
      continue;
    }
    // What precedes the block is emitted before the recursion, which keeps the items in source
    // order.
    flush(i);
    size_t end = i + 1;
    while (end < b && (lines[end].blank || lines[end].spaces > cut)) ++end;
    size_t margin = std::string_view::npos;
    // The smallest indentation in the body becomes its new left edge. With "namespace A" at column
    // 0, "namespace B" at 2 and f at 4, the cut goes 0, 2, 4 and f is named "A.B.f".
    for (size_t k = i + 1; k < end; ++k)
      if (!lines[k].blank) margin = std::min(margin, lines[k].spaces - cut);
    // A body with no text has no margin; zero avoids adding npos to the cut.
    if (margin == std::string_view::npos) margin = 0;
    model_deep_lines(lines, i + 1, end, cut + margin, prefix + name + ".", out);
    i = end;
    chunk_start = end;
  }
  flush(b);
}

}  // namespace

DocModel model_deep(std::string_view text) {
  // The lines are views into the text, which stays alive through the call; the model built from
  // them owns its strings.
  std::vector<Deep_line> lines;
  size_t a = 0;
  while (true) {
    const size_t b = text.find('\n', a);
    const std::string_view line = text.substr(a, b == std::string_view::npos ? std::string_view::npos : b - a);
    // For a line of nothing but spaces the search finds nothing, and min turns that into the
    // line's length.
    const size_t spaces = std::min(line.find_first_not_of(' '), line.size());
    lines.push_back(Deep_line{line, spaces, is_blank(line)});
    if (b == std::string_view::npos) break;
    a = b + 1;
  }
  DocModel out;
  model_deep_lines(lines, 0, lines.size(), 0, "", out);
  return out;
}

// ---- Markdown

std::string at_line_to_bullet(const std::string& line) {
  const std::string t = trim(line);
  // Turns "@ x the value" into a bullet with x as code and "the value" after the dash. A name
  // without a description leaves the line as it was.
  if (t.size() <= 2 || t[0] != '@' || t[1] != ' ') return line;
  const std::string rest = trim(std::string_view(t).substr(2));
  const size_t sp = rest.find(' ');
  if (sp == std::string::npos) return line;
  return "- `" + rest.substr(0, sp) + "` \u2014 " + trim(std::string_view(rest).substr(sp + 1));
}

std::string to_markdown(const DocModel& m, std::string_view lang) {
  // Any language other than "en" gets the French word.
  const std::string_view returns = lang == "en" ? "returns" : "renvoie";
  std::string out;
  out.reserve(1024);
  auto doc_block = [&](const std::vector<std::string>& lines) {
    if (lines.empty()) return;
    for (const auto& line : lines) out += at_line_to_bullet(line) + "\n";
    out += "\n";
  };
  for (const DocItem& item : m) {
    if (const auto* h = std::get_if<DocItem::Heading>(&item.v)) {
      out += h->text + "\n\n";
      continue;
    }
    const DocDecl& d = std::get<DocItem::Decl>(item.v).decl;
    out += "### `" + d.name + "`\n\n```zorv\n";
    for (const auto& line : d.lines) out += line + "\n";
    out += "```\n\n";
    doc_block(d.doc);
    // Tracks whether a bullet was written, so the blank line closing the list appears only after
    // one. Constructors without documentation show up in the code block alone.
    bool any_ctor = false;
    for (const auto& [name, doc] : d.ctors)
      if (!is_blank(doc)) {
        out += "- `" + name + "` \u2014 " + doc + "\n";
        any_ctor = true;
      }
    if (any_ctor) out += "\n";
    if (!d.params.empty() || d.returns) {
      for (const auto& [type, doc] : d.params) out += "- `" + type + "` \u2014 " + doc + "\n";
      if (d.returns) out += "- **" + std::string(returns) + "** \u2014 " + *d.returns + "\n";
      out += "\n";
    }
  }
  return out;
}

// Uses the flat model, so declarations indented inside namespace blocks don't appear; model_deep
// is the one that enters them.
std::string generate(std::string_view text) { return to_markdown(model(text)); }

}  // namespace zorv::docs::Render
