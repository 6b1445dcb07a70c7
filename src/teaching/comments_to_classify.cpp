// Ordinary comments left standing where the solution of a stripped exercise was.
#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <set>

#include "analysis/analysis.h"
#include "desugar/clause_groups.h"
#include "lexer/lexer.h"
#include "lexer/line_kind.h"
#include "support/text.h"
#include "teaching/sujet_plan.h"

namespace zorv::Sujet_plan {

using Exercise_markers::DefKind;
using Exercise_markers::line_start;
using Exercise_markers::line_of;
using Exercise_markers::MarkedCorrection;

namespace {

// Finds the ordinary comments that still stand where the solution of a stripped exercise was. It
// parses the marked text, tells from the plan's edits and the remaining pieces which exercises are
// stripped, and gives each a byte region from the end of its head to the next item of the file.
// Comments alone on their line in that region, neither private nor removed by an edit, are
// collected, sorted and merged into runs. Positions are byte offsets into `text`, and the plan's
// edits must refer to that same text.
bool blank_byte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

struct Item {
  int64_t start;
  int64_t stop;
  std::string exercise;
  bool no_body;
};

}  // namespace

std::vector<CommentToClassify> commentaires_a_classer(const std::shared_ptr<const Syntax_def>& syntax,
                                                      std::string_view file, std::string_view text, const Plan& plan) {
  Exercise_markers::Reading read = Exercise_markers::parse_marked(*syntax, file, text);
  const auto* mp = std::get_if<MarkedCorrection>(&read);
  // A text that does not read as a marked correction gives an empty list, not an error.
  if (!mp) return {};
  const MarkedCorrection& m = *mp;
  const auto len = static_cast<int64_t>(text.size());

  struct Comment {
    int64_t start;
    int64_t stop;
    Span span;
  };
  std::vector<Comment> comments;
  for (const Span& c : m.comments) comments.push_back(Comment{c.start.offset, std::min<int64_t>(c.stop.offset, len), c});
  std::stable_sort(comments.begin(), comments.end(), [](const Comment& a, const Comment& b) { return a.start < b.start; });

  auto blank = [&](int64_t i, int64_t j) {
    for (int64_t k = std::max<int64_t>(i, 0); k < j && k < len; ++k)
      if (!blank_byte(text[k])) return false;
    return true;
  };
  // Counts the newlines in [i, j). Between two comments separated by blanks only, 1 means the next
  // line and 2 means that an empty line lies between.
  auto jumps = [&](int64_t i, int64_t j) {
    if (j <= i) return int64_t{0};
    return static_cast<int64_t>(std::count(text.begin() + i, text.begin() + std::min(j, len), '\n'));
  };
  auto alone = [&](const Comment& c) { return blank(line_start(text, c.start), c.start); };

  std::vector<std::pair<int64_t, int64_t>> removed;
  std::set<std::string> payloads;
  for (const Edit& e : plan.edits) {
    // All three kinds take bytes away, but only equations and constructors carry an exercise name
    // in their payload.
    const auto k = e.nature.kind;
    if (k == Nature::Kind::CommentairePrive || k == Nature::Kind::Equations || k == Nature::Kind::Constructeurs)
      removed.emplace_back(e.de, e.a);
    if (k == Nature::Kind::Equations || k == Nature::Kind::Constructeurs) payloads.insert(e.nature.payload);
  }
  auto is_removed = [&](int64_t p) {
    return std::any_of(removed.begin(), removed.end(), [&](const auto& r) { return r.first <= p && p < r.second; });
  };

  // Stripped exercises, in byte order of their names.
  std::map<std::string, std::array<bool, 3>> pieces;  // sig, eqn, data
  // The enum value is the array index, so the order of DefKind must agree with the order sig, eqn,
  // data.
  for (const auto& v : m.value_defs) pieces[v.name][static_cast<int>(v.kind)] = true;
  std::vector<std::string> stripped;
  for (const auto& [name, has] : pieces) {
    if (!m.is_exercise(name) || a_un_trou(m, name)) continue;
    // Stripped means that an edit takes its equations or constructors, or that only a signature is
    // left.
    if (payloads.count(name) || (has[0] && !has[1] && !has[2])) stripped.push_back(name);
  }
  if (stripped.empty()) return {};

  // Anchors: where a new item of the file begins.
  std::vector<int64_t> anchors;
  for (const auto& d : m.decls) anchors.push_back(d->span.start.offset);
  for (const auto* list : {&m.exercise_marks, &m.given_marks, &m.headers})
    for (const Span& s : *list) anchors.push_back(line_start(text, s.start.offset));
  const LineIndexRef index = Line_kind::of_source(syntax, text);
  {
    int64_t ls = 0;
    int32_t ln = 1;
    // Runs one step past the last byte so that a final line without a newline is tested too. `ls`
    // is the start of line `ln`, counted from 1, and the two must advance together.
    for (int64_t i = 0; i <= len; ++i) {
      if (i == len || text[i] == '\n') {
        if (Line_kind::top_level(*index, ln)) anchors.push_back(ls);
        ls = i + 1;
        ++ln;
      }
    }
  }
  std::sort(anchors.begin(), anchors.end());

  auto glued = [&](int64_t p) {
    for (;;) {
      bool moved = false;
      for (const Comment& c : comments) {
        if (c.stop <= p && alone(c) && blank(c.stop, p) && jumps(c.stop, p) <= 1) {
          p = line_start(text, c.start);
          moved = true;
          break;
        }
      }
      if (!moved) return p;
    }
  };

  std::vector<Item> items;
  for (const std::string& name : stripped) {
    std::vector<Span> sigs, eqns, datas;
    for (const auto& v : m.value_defs) {
      if (v.name != name) continue;
      (v.kind == DefKind::Sig ? sigs : v.kind == DefKind::Eqn ? eqns : datas).push_back(v.span);
    }
    std::vector<int64_t> spec_ends;
    for (const auto& x : m.spec_extents)
      if (x.owner == name && x.owner_is_value && !x.nested) spec_ends.push_back(x.end);
    int64_t first_body = len;
    for (const auto* l : {&eqns, &datas})
      for (const Span& s : *l) first_body = std::min<int64_t>(first_body, s.start.offset);
    // Without a signature the head ends where the body starts. With one, it ends after the last
    // signature or after a later spec block that closes before the body.
    int64_t head_end = first_body;
    if (!sigs.empty()) {
      head_end = 0;
      for (const Span& s : sigs) head_end = std::max<int64_t>(head_end, std::min<int64_t>(s.stop.offset, len));
      for (int64_t e : spec_ends)
        if (e <= first_body) head_end = std::max(head_end, e);
    }
    // The last byte owned by the exercise, removed equations included, so that the anchor search
    // below does not stop at one of its own pieces.
    int64_t end = head_end;
    for (const auto* l : {&sigs, &eqns, &datas})
      for (const Span& s : *l) end = std::max<int64_t>(end, std::min<int64_t>(s.stop.offset, len));
    for (int64_t e : spec_ends) end = std::max(end, e);
    for (const Edit& e : plan.edits)
      if ((e.nature.kind == Nature::Kind::Equations || e.nature.kind == Nature::Kind::Constructeurs) &&
          e.nature.payload == name)
        end = std::max(end, e.a);
    auto nx = std::lower_bound(anchors.begin(), anchors.end(), end);
    const int64_t next = nx == anchors.end() ? len : std::min(len, *nx);
    const int64_t region_end = next < len ? glued(line_start(text, next)) : len;
    int64_t cut = region_end;
    // The comments are sorted, so the first heading found is the nearest one; what follows it
    // belongs to another part of the file.
    for (const Comment& c : comments)
      if (c.start >= head_end && c.start < region_end &&
          Lexer::comment_kind(*syntax, text, c.span) == CommentKind::Heading) {
        cut = c.start;
        break;
      }
    const bool no_body = eqns.empty() && datas.empty();
    for (const Comment& c : comments) {
      if (c.start < head_end || c.start >= cut || !alone(c)) continue;
      const CommentKind k = Lexer::comment_kind(*syntax, text, c.span);
      if (k != CommentKind::LineComment && k != CommentKind::BlockComment) continue;
      if (Analysis::is_private_comment(text, c.span) || is_removed(c.start)) continue;
      items.push_back(Item{c.start, c.stop, name, no_body});
    }
  }
  // Regions may overlap. The stable sort keeps name order among equal starts, so a comment claimed
  // twice stays with the first exercise by name.
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.start < b.start; });
  items.erase(std::unique(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.start == b.start; }),
              items.end());

  std::vector<CommentToClassify> out;
  for (size_t i = 0; i < items.size();) {
    const Item& first = items[i];
    int64_t e = first.stop;
    size_t j = i + 1;
    // Comments on consecutive lines form one run, reported by its first line with the exercise and
    // no_body of its first comment.
    while (j < items.size() && blank(e, items[j].start) && jumps(e, items[j].start) <= 1) {
      e = items[j].stop;
      ++j;
    }
    std::string_view body = text.substr(first.start, first.stop - first.start);
    body = body.substr(0, body.find('\n'));
    out.push_back(CommentToClassify{line_of(text, first.start), Text::trimmed(body, Text::spaces_but_vt), first.exercise,
                                    first.no_body});
    i = j;
  }
  return out;
}

}  // namespace zorv::Sujet_plan
