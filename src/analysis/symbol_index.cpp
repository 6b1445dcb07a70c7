// The symbol index: the names a text declares at top level, read line by line from the line
// index alone, so any amount of broken code is tolerated. A signature always replaces an
// entry; an equation or a constructor only fills an empty slot.
#include <algorithm>

#include "analysis/analysis.h"
#include "lexer/line_kind.h"
#include "support/text.h"

namespace zorv::Analysis {

namespace {

bool is_upper_ascii(char c) { return c >= 'A' && c <= 'Z'; }


// One scan over one text. `run` feeds the lines in order to `line`, which carries the waiting doc
// text and the open interface, data or namespace body from line to line, so lines cannot be
// skipped or reordered.
class Index_scan {
 public:
  SymbolIndex table;

  Index_scan() { table.reserve(256); }

  void run(const LineIndex* index, std::string_view text) {
    if (!index) return;  // no line index: every question answers no
    const std::vector<std::string_view> lines = split_lines(text);
    const std::vector<DocLine> docs = Line_kind::doc_lines(*index);
    // Line numbers start at 1, and the same number indexes the line index and `docs`.
    for (size_t i = 0; i < lines.size(); ++i) line(*index, docs, lines[i], static_cast<int32_t>(i + 1));
  }

 private:
  // Doc lines waiting for the declaration below them; `reset` drops them once they are used or cut
  // off.
  std::vector<std::string> pending_;
  bool doc_open_ = false;
  bool in_interface_ = false;
  // A copy of the interface's doc, kept apart because `reset` clears `pending_` before the
  // indented methods that share this doc are read.
  std::string interface_doc_;
  bool in_data_ = false;
  // The namespace that prefixes names on indented lines; empty outside one.
  std::string namespace_;

  void reset() {
    pending_.clear();
    doc_open_ = false;
  }
  std::string doc_text() const {
    std::string s;
    for (size_t i = 0; i < pending_.size(); ++i) {
      if (i > 0) s += '\n';
      s += pending_[i];
    }
    return s;
  }
  void put(const std::string& name, std::optional<std::string> sig, std::string doc, int32_t line) {
    table[name] = SymbolInfo{std::move(sig), std::move(doc), line};
  }
  // Keeps an existing entry, so a later equation cannot wipe out the signature and doc that an
  // earlier line stored.
  void fill(const std::string& name, std::optional<std::string> sig, std::string doc, int32_t line) {
    if (!table.count(name)) put(name, std::move(sig), std::move(doc), line);
  }

  void line(const LineIndex& index, const std::vector<DocLine>& docs, std::string_view L, int32_t no) {
    if (!Line_kind::is_code(index, no)) return;
    // A blank line parts a doc comment from what follows, but leaves an interface, data or
    // namespace body open.
    if (line_blank(L)) {
      reset();
      return;
    }
    const bool indented = line_indented(L);
    if (!indented) {
      // An unindented line ends the open body. This comes before the comment tests, so a comment
      // at the left margin ends it as well.
      in_interface_ = in_data_ = false;
      const std::string stripped = strip_visibility(L);
      const std::string_view t = trim_line(stripped);
      if (t.starts_with("namespace ")) {
        const auto fields = Text::split(t, ' ');
        namespace_ = fields.size() > 1 ? std::string(fields[1]) : std::string();
      } else {
        namespace_.clear();
      }
    }
    const std::string S = indented ? std::string(L) : strip_visibility(L);
    static const DocLine no_doc{DocLine::NoDoc{}};
    // A line number past the end of `docs` counts as having no doc, which the CodeLine test below
    // then treats as a line to skip.
    const DocLine& d = static_cast<size_t>(no) < docs.size() ? docs[static_cast<size_t>(no)] : no_doc;
    // Tested before line_comment, because a doc start is a comment line too. Consecutive doc
    // starts add to one text; just the first clears what was there.
    if (line_doc_start(d)) {
      if (!doc_open_) {
        doc_open_ = true;
        pending_.clear();
      }
      pending_.push_back(strip_doc(d));
      return;
    }
    if (line_comment(d)) {
      // An ordinary comment line continues a doc that is already open and is otherwise ignored.
      if (doc_open_) pending_.push_back(strip_doc(d));
      return;
    }
    if (!std::holds_alternative<DocLine::CodeLine>(d.v)) {
      reset();
      return;
    }
    // Inside an interface even a signature only fills, so a name already in the table keeps its
    // entry.
    if (in_interface_ && indented) {
      if (auto n = Line_kind::signature_name(index, no))
        fill(*n, std::string(trim_line(L)), interface_doc_, no);
      return;
    }
    if (in_data_ && indented) {
      std::string c, trailing_doc;
      bool has_trailing = false;
      if (auto cut = split_ctor_trailing(L, d)) {
        c = cut->first;
        trailing_doc = cut->second;
        has_trailing = true;
      } else {
        c = std::string(trim_line(L));
      }
      // "| Circle Double" becomes "Circle Double": its first word is the key and the whole text is
      // stored as the signature.
      if (!c.empty() && c[0] == '|') c = std::string(trim_line(std::string_view(c).substr(1)));
      const auto words = Text::split(c, ' ');
      const std::string_view w = words.empty() ? std::string_view() : words[0];
      if (!w.empty() && is_upper_ascii(w[0]) && !table.count(std::string(w))) {
        // A trailing comment on the constructor's own line wins over doc lines above it.
        put(std::string(w), c, has_trailing ? trailing_doc : doc_text(), no);
        reset();
      }
      return;
    }
    // Members are stored under the qualified key, such as "List.map", which is the form
    // namespaced_candidates searches for.
    if (!namespace_.empty() && indented) {
      if (auto n = Line_kind::signature_name(index, no)) {
        put(namespace_ + "." + *n, std::string(trim_line(L)), doc_text(), no);
      } else if (auto h = Line_kind::definition_head(index, no)) {
        fill(namespace_ + "." + *h, std::nullopt, doc_text(), no);
      }
      reset();
      return;
    }
    const std::string t(trim_line(S));
    if (t.starts_with("data ") || t.starts_with("pub data ")) {
      const std::string doc = doc_text();
      const std::string t2(trim_line(t.starts_with("pub ") ? std::string_view(t).substr(4) : std::string_view(t)));
      auto [type_name, ctors] = data_names(t2);
      // The type name replaces an older entry while constructors on the same line fill; all share
      // the line as signature and the same doc. Constructors on the indented lines below are
      // picked up through `in_data_`.
      if (type_name) put(*type_name, t, doc, no);
      for (const std::string& c : ctors) fill(c, t, doc, no);
      in_data_ = true;
      reset();
      return;
    }
    if (t.starts_with("type ") || t.starts_with("pub type ") || t.starts_with("record ") ||
        t.starts_with("pub record ")) {
      const std::string t2(trim_line(t.starts_with("pub ") ? std::string_view(t).substr(4) : std::string_view(t)));
      const auto fields = Text::split(t2, ' ');
      if ((fields[0] == "type" || fields[0] == "record") && fields.size() > 1 && !fields[1].empty() &&
          is_upper_ascii(fields[1][0]))
        put(std::string(fields[1]), t, doc_text(), no);
      reset();
      return;
    }
    // There is no return here: the line goes on to the top-level step, and the reset at the end
    // clears the pending doc that `interface_doc_` has copied.
    if (t.starts_with("interface")) {
      in_interface_ = true;
      interface_doc_ = doc_text();
      if (auto c = interface_class_name(t)) put(*c, t, doc_text(), no);
    }
    if (Line_kind::top_level(index, no)) {
      if (auto n = Line_kind::signature_name(index, no)) {
        put(*n, t, doc_text(), no);
      } else if (auto h = Line_kind::definition_head(index, no)) {
        fill(*h, std::nullopt, doc_text(), no);
      }
    }
    reset();
  }
};

}  // namespace

bool is_op_token(std::string_view word) {
  static constexpr std::string_view ops = "!#$%&*+./<=>?\\^|-~:@";
  if (word.empty()) return false;
  for (char c : word)
    if (ops.find(c) == std::string_view::npos) return false;
  return true;
}

// Expects a line that starts with "data", whose four characters are dropped. "data List a = Nil |
// a :: List a" gives the type List and the constructors Nil and "::".
std::pair<std::optional<std::string>, std::vector<std::string>> data_names(std::string_view line) {
  std::optional<std::string> type_name;
  const auto head = blank_words(trim_line(line.size() >= 4 ? line.substr(4) : std::string_view()));
  if (!head.empty()) type_name = std::string(head[0]);
  std::vector<std::string> ctors;
  const size_t eq = line.find('=');
  // Without an equals sign the constructors are unknown here, and the type name is returned alone.
  if (eq == std::string_view::npos) return {type_name, ctors};
  std::string_view rest = line.substr(eq + 1);
  for (;;) {
    const size_t bar = rest.find('|');
    const std::string_view piece = rest.substr(0, bar);
    const auto words = blank_words(piece);
    if (!words.empty()) {
      // A piece that starts with a capital is a prefix constructor. Otherwise it is read as infix,
      // and the first operator after its first word is the name.
      if (is_upper_ascii(words[0][0])) {
        ctors.emplace_back(words[0]);
      } else {
        for (size_t k = 1; k < words.size(); ++k)
          if (is_op_token(words[k])) {
            ctors.emplace_back(words[k]);
            break;
          }
      }
    }
    if (bar == std::string_view::npos) break;
    rest = rest.substr(bar + 1);
  }
  return {type_name, ctors};
}

std::optional<std::string> interface_class_name(std::string_view line) {
  if (!line.starts_with("interface")) return std::nullopt;
  std::vector<std::string_view> words;
  for (std::string_view w : blank_words(line.substr(9))) {
    if (w == "where") break;
    words.push_back(w);
  }
  if (words.empty()) return std::nullopt;
  // Searching from the end finds the last "=>", so constraints are passed over: "interface Eq a =>
  // Ord a where" gives Ord, and "interface Eq a where" gives Eq.
  for (size_t k = words.size(); k-- > 0;) {
    if (words[k] == "=>") {
      if (k + 1 < words.size()) return std::string(words[k + 1]);
      break;
    }
  }
  return std::string(words[0]);
}

bool line_doc_start(const DocLine& d) {
  const auto* c = std::get_if<DocLine::CommentLine>(&d.v);
  return c && c->kind == DocKind::DocBefore;
}

bool line_comment(const DocLine& d) { return std::holds_alternative<DocLine::CommentLine>(d.v); }

std::string strip_doc(const DocLine& d) {
  const auto* c = std::get_if<DocLine::CommentLine>(&d.v);
  return c ? c->text : std::string();
}

// Splits a code line at the column of its trailing comment into the trimmed code and the comment
// text. The column is clamped to the line, so substr cannot throw.
std::optional<std::pair<std::string, std::string>> split_ctor_trailing(std::string_view line, const DocLine& d) {
  const auto* c = std::get_if<DocLine::CodeLine>(&d.v);
  if (!c || !c->trailing) return std::nullopt;
  const size_t col = static_cast<size_t>(std::clamp<int64_t>(c->trailing->col, 0, static_cast<int64_t>(line.size())));
  return std::pair{std::string(trim_line(line.substr(0, col))), c->trailing->text};
}

// A null syntax falls back to the default one. If there is still none, or building the line index
// throws, the scan gets a null index and the table comes back empty.
SymbolIndex symbol_index(std::shared_ptr<const Syntax_def> syntax, std::string_view text) {
  if (!syntax) syntax = default_syntax();
  Index_scan scan;
  std::optional<LineIndexRef> index;
  if (syntax) {
    try {
      index = Line_kind::of_source(syntax, text);
    } catch (const std::exception&) {
      index.reset();
    }
  }
  scan.run(index ? &**index : nullptr, text);
  return std::move(scan.table);
}

}  // namespace zorv::Analysis
