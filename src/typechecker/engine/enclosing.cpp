// Enclosing effect-row frames, definition barriers and the registry of undecided
// list-literal sites (their statement and executed-position marks, their copies).
#include "support/overloaded.h"
#include "typechecker/engine/schemes.h"

namespace zorv::Typechecker {

std::optional<Irow> current_enclosing_row(const Tcx& ctx) {
  if (!ctx->enclosing_frame) return std::nullopt;
  return ctx->enclosing_frame->row;
}

bool current_in_definition(const Tcx& ctx) {
  return ctx->enclosing_frame && ctx->enclosing_frame->in_definition;
}

std::optional<Irow> declared_row_of(const Ity& t) {
  Ity d = deref(t);
  if (const auto* c = std::get_if<It::IComp>(&d->desc)) return c->row;
  return std::nullopt;
}

void register_islist_site(const std::optional<CoreTerm>& value, const Tcx& ctx, const Span& span, const Ity& ty,
                          bool may_be_statement) {
  auto site = std::make_shared<IsListSite>();
  site->span = span;
  site->ty = ty;
  site->may_be_statement = may_be_statement;
  if (ctx->enclosing_frame) {
    site->site_row = ctx->enclosing_frame->row;
    site->site_in_definition = ctx->enclosing_frame->in_definition;
  }
  if (value) site->payload = std::make_pair(*value, ctx->local_evidence);
  ctx->list_sites = ctx->list_sites.push(std::move(site));
}

void sync_list_sites(const Tcx& ctx) {
  if (PList<std::shared_ptr<IsListSite>>::same(ctx->list_sites, ctx->list_sites_seen)) return;
  std::vector<std::shared_ptr<IsListSite>> fresh;  // newest first
  bool reached = false;
  for (auto cur = ctx->list_sites; !cur.empty(); cur = cur.tail()) {
    if (PList<std::shared_ptr<IsListSite>>::same(cur, ctx->list_sites_seen)) {
      reached = true;
      break;
    }
    fresh.push_back(cur.head());
  }
  if (!reached) {  // not an extension of what was taken in: start again
    ctx->open_list_sites.clear();
    ctx->list_site_spans.clear();
  }
  for (auto it = fresh.rbegin(); it != fresh.rend(); ++it) {
    ctx->list_site_spans.set((*it)->span, Unit{});
    ctx->open_list_sites.push_back(*it);
  }
  ctx->list_sites_seen = ctx->list_sites;
}

void mark_islist_stmt_bare(const Tcx& ctx, const Span& span) {
  for (const auto& site : ctx->list_sites)
    if (site->may_be_statement && site->span == span) site->bare = true;
}

void mark_executed_literal(const Tcx& ctx, const CoreTerm& t) {
  CoreTerm cur = t;
  while (const auto* a = std::get_if<Kind::Annot>(&cur->kind)) cur = a->term;
  const auto* s = std::get_if<Kind::Site>(&cur->kind);
  if (s && std::holds_alternative<Sites::ListLiteral>(s->site)) ctx->executed_literals.set(cur->span, Unit{});
}

void note_node_copy(const Tcx& ctx, const CoreTerm& copy, const CoreTerm& source) {
  ctx->node_copies = ctx->node_copies.push({copy, source});
  ctx->node_copies_of[source.get()].push_back(copy);
}

// Through the index by source: a literal's sites are many, and scanning every copy for each
// made the lowering of a nested literal quadratic.
void propagate_node_copies(const Tcx& ctx, const CoreTerm& node) {
  check_type_depth();
  const auto found = ctx->node_copies_of.find(node.get());
  if (found == ctx->node_copies_of.end()) return;
  // Newest first, the order of node_copies (the walk notes no copy, so the list stays put).
  const std::vector<CoreTerm>& copies = found->second;
  for (auto it = copies.rbegin(); it != copies.rend(); ++it) {
    const CoreTerm& copy = *it;
    if (copy.get() == node.get()) continue;
    copy->kind = node->kind;
    propagate_node_copies(ctx, copy);
  }
}

}  // namespace zorv::Typechecker
