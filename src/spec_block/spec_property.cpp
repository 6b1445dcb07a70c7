// Properties of spec blocks: the record built from a parsed claim, and the generated `do`
// block that draws the bound variables with claimInput and reports through claimHolds.
#include "spec_block/spec_block.h"

#include "support/ascii.h"
#include "support/strf.h"
#include "support/text.h"

namespace zorv::Spec_block {

namespace CT = Spec_claim_text;

namespace {

// This set has to agree with the blanks trimmed from the piece texts; otherwise a recorded start
// would point at a different byte than the first one of its text.
bool is_blank_byte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Where a piece really starts: its span start moved over its leading blanks.
Position piece_start(const Slice& slice, const Span& span) {
  std::string t = slice(span);
  size_t k = 0;
  while (k < t.size() && is_blank_byte(t[k])) ++k;
  // The skipped blanks may include newlines, so the start is carried through the text itself;
  // adding k to the column would be wrong on a later line.
  return CT::advance(span.start, t, static_cast<int64_t>(k));
}

std::string seg_text(const Slice& slice, const Surface::ClaimSegment& s) {
  return zorv::Text::trimmed(slice(Surface::spec_seg_span(s)), zorv::Text::spaces_but_vt);
}

Position seg_start(const Slice& slice, const Surface::ClaimSegment& s) {
  return piece_start(slice, Surface::spec_seg_span(s));
}

// A bound of a ranged binder in generated text, placed at its source when known.
ClaimText bound(const std::string& text, const std::optional<Position>& at) {
  return at ? CT::src(*at, text) : CT::lit(text);
}

bool is_expr(const Surface::ClaimSegment& s) { return std::holds_alternative<Surface::SegExpr>(s); }

}  // namespace

// Cuts each piece of the claim out of the source through slice and records its trimmed text
// together with the place where that text starts. lower_property_to_do works from these texts and
// positions alone, without the parsed claim.
SpecProperty property_of_claim(const Slice& slice, std::string text, std::string fn, const Surface::Claim& claim,
                               std::optional<int32_t> line, std::optional<SpecScope> scope,
                               std::optional<bool> checkable) {
  SpecProperty p;
  p.fn = std::move(fn);
  for (const Surface::ClaimBinder& g : claim.binders) {
    std::optional<std::string> type_text, gen_type;
    if (g.ty) {
      type_text = zorv::Text::trimmed(slice((*g.ty)->span), zorv::Text::spaces_but_vt);
      gen_type = type_text;
      const Surface::SurfaceType t = Surface::ungroup_ty(*g.ty);
      if (const auto* app = std::get_if<Surface::TApp>(&t->desc)) {
        const auto* head = std::get_if<Surface::TCon>(&Surface::ungroup_ty(app->head)->desc);
        // type_text keeps the type as written, while gen_type drops one outer Lazy, seen through
        // grouping: "Lazy Nat" draws its values from a generator of "Nat". A Lazy deeper inside
        // the type stays.
        if (head && head->name == "Lazy") gen_type = zorv::Text::trimmed(slice(app->arg->span), zorv::Text::spaces_but_vt);
      }
    }
    // Without a written range this stays at its empty alternative, which later selects the
    // arbitrary generator.
    Binder_range range;
    if (g.range)
      range = std::visit(overloaded{
                             [&](const Surface::RangeBelow& b) -> Binder_range {
                               return Below{seg_text(slice, b.bound), seg_start(slice, b.bound)};
                             },
                             [&](const Surface::RangeInterval& r) -> Binder_range {
                               return Range{seg_text(slice, r.low), seg_text(slice, r.high), seg_start(slice, r.low),
                                            seg_start(slice, r.high)};
                             },
                         },
                         *g.range);
    // Names bound together share the type and range, yet each gets its own entry, since each is
    // drawn on its own line.
    for (const LocatedName& n : g.names) p.binders.push_back(PropertyBinder{n.text, type_text, gen_type, range});
  }
  if (claim.premise) {
    p.guard = seg_text(slice, *claim.premise);
    p.anchors.emplace_back("guard", piece_start(slice, Surface::spec_seg_span(*claim.premise)));
  }
  if (claim.rhs) {
    p.shape = Equiv{seg_text(slice, claim.body), seg_text(slice, *claim.rhs)};
    // The names "lhs", "rhs" and "prop" are the same strings that lower_property_to_do gives to
    // CT::stu, so a change to one must be made in both places.
    p.anchors.emplace_back("lhs", piece_start(slice, Surface::spec_seg_span(claim.body)));
    p.anchors.emplace_back("rhs", piece_start(slice, Surface::spec_seg_span(*claim.rhs)));
  } else {
    p.shape = Holds{seg_text(slice, claim.body)};
    p.anchors.emplace_back("prop", piece_start(slice, Surface::spec_seg_span(claim.body)));
  }
  if (claim.connector) p.connector = zorv::Text::trimmed(slice(claim.connector->second), zorv::Text::spaces_but_vt);
  // One piece that is not a plain expression is enough to make this false. An absent right side or
  // premise does not count against it.
  p.parsed = is_expr(claim.body) && (!claim.rhs || is_expr(*claim.rhs)) && (!claim.premise || is_expr(*claim.premise));
  if (claim.has_exists) p.untestable = "existential (\xE2\x88\x83) not yet tested";
  p.text = std::move(text);
  // 0 stands for an unknown line; line_span turns down any line below 1.
  p.line = line.value_or(0);
  if (scope) p.scope = std::move(*scope);
  p.checkable = checkable.value_or(true);
  return p;
}

// A record with no binders, guard or anchors, for a property that has a name but no claim to read.
SpecProperty empty_property(std::string name, std::optional<int32_t> line, std::optional<SpecScope> scope) {
  SpecProperty p;
  p.fn = std::move(name);
  p.shape = Holds{""};
  p.line = line.value_or(0);
  if (scope) p.scope = std::move(*scope);
  return p;
}

// The text is built from the inside out: the claimHolds call, then the premise around it, then the
// range tests around both, and last the draws in front. A binder n below 10 with sides "f n" and
// "n" under ≡ takes the form: n <- claimInput (natBelow (10)), then on a new line: if 0 < (10)
// then (claimHolds "≡" (f n) (n)) else pure ().
ClaimText lower_property_to_do(const SpecProperty& p) {
  auto judge = [](const std::string& c) { return CT::lit("claimHolds \"" + c + "\" ("); };
  const std::string equiv = "\xE2\x89\xA1";  // ≡
  ClaimText body = std::visit(
      overloaded{
          [&](const Equiv& e) {
            // The parentheses keep each side a single argument of claimHolds, even when it is an
            // operator expression.
            return CT::cat({judge(p.connector), CT::stu(std::nullopt, "lhs", e.lhs), CT::lit(") ("),
                            CT::stu(ClaimOrigin{CT::Comparison{p.connector}, "lhs"}, "rhs", e.rhs), CT::lit(")")});
          },
          [&](const Holds& h) {
            // A proposition without a right side is compared with True under ≡, whatever
            // p.connector holds. Only a parsed one goes through prop_bool; any other text is put
            // whole inside a second pair of parentheses.
            if (p.parsed) return CT::cat({judge(equiv), CT::prop_bool(h.prop), CT::lit(") True")});
            return CT::cat({judge(equiv), CT::lit("("), CT::stu(std::nullopt, "prop", h.prop), CT::lit(")) True")});
          },
      },
      p.shape);
  // When the premise is false the trial ends in pure (), so claimHolds is not reached and nothing
  // is reported for those values.
  if (p.guard)
    body = CT::cat({CT::lit("if ("), CT::guard(*p.guard), CT::lit(") then ("), body, CT::lit(") else pure ()")});
  ClaimText guards;
  // Collects the conditions for non-empty ranges, joined by &&: 0 < hi for an upper bound alone,
  // lo <= hi for an interval.
  auto add_guard = [&](ClaimText g) {
    if (!guards.empty()) CT::append(guards, CT::lit(" && "));
    CT::append(guards, g);
  };
  for (const PropertyBinder& b : p.binders)
    std::visit(overloaded{
                   [](const std::monostate&) {},
                   [&](const Below& x) { add_guard(CT::cat({CT::lit("0 < ("), bound(x.hi, x.hi_at), CT::lit(")")})); },
                   [&](const Range& x) {
                     add_guard(CT::cat({CT::lit("("), bound(x.lo, x.lo_at), CT::lit(") <= ("), bound(x.hi, x.hi_at),
                                        CT::lit(")")}));
                   },
               },
               b.range);
  // Placed outside the premise, so the premise is not evaluated when a range is empty. The test
  // comes after the draws, where its bounds can still mention drawn variables.
  if (!guards.empty()) body = CT::cat({CT::lit("if "), guards, CT::lit(" then ("), body, CT::lit(") else pure ()")});
  ClaimText out;
  // Draws follow the order of the binders, so a bound or type may use a variable bound before it.
  for (const PropertyBinder& b : p.binders) {
    const char* name = b.name.c_str();
    ClaimText line = std::visit(
        overloaded{
            [&](const std::monostate&) {
              if (b.gen_type) return CT::lit(strf("%s <- claimInput (arbitrary : Gen (%s))", name, b.gen_type->c_str()));
              return CT::lit(strf("%s <- claimInput arbitrary", name));
            },
            [&](const Below& x) {
              return CT::cat({CT::lit(strf("%s <- claimInput (natBelow (", name)), bound(x.hi, x.hi_at), CT::lit("))")});
            },
            [&](const Range& x) {
              return CT::cat({CT::lit(strf("%s <- claimInput (natRange (", name)), bound(x.lo, x.lo_at),
                              CT::lit(") ("), bound(x.hi, x.hi_at), CT::lit("))")});
            },
        },
        b.range);
    CT::append(out, line);
    CT::append(out, CT::lit("\n"));
  }
  // The body must come last: the draws are binding statements, and the block has to end in an
  // expression.
  CT::append(out, body);
  return CT::anchor(p.anchors, std::move(out));
}

ClaimText do_text(const std::vector<DoItem>& items) {
  ClaimText out;
  for (size_t i = 0; i < items.size(); ++i) {
    // Newlines go between items only, so the text has no empty last line, and no items give an
    // empty text.
    if (i > 0) CT::append(out, CT::lit("\n"));
    std::visit(overloaded{
                   [&](const Text& t) { CT::append(out, t.text); },
                   [&](const Property& p) { CT::append(out, lower_property_to_do(p.property)); },
               },
               items[i]);
  }
  return out;
}

DoBlock do_block(bool trial, std::vector<DoItem> items) {
  DoBlock b;
  // The text has to be made before items is moved into the block below, and the lines are stored
  // as strings because the split views point into this local.
  const std::string t = CT::text(do_text(items));
  for (std::string_view line : CT::split_lines(t)) b.lines.emplace_back(line);
  b.trial = trial;
  b.items = std::move(items);
  return b;
}

DoBlock do_of_property(const SpecProperty& p) { return do_block(true, {Property{p}}); }

}  // namespace zorv::Spec_block
