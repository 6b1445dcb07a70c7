// The claims phase: the two sides of a spec-block claim are compared by the test runner,
// so the type at which a claim compares them must hold no function, action or cell.
// diag-keys: T0001 claim_type_function claim_type_function_inside claim_type_action claim_type_action_inside
// diag-keys: T0001 claim_type_cell claim_type_cell_inside
#include "core/comparable.h"
#include "inference_types/type_render.h"
#include "typechecker/checking/checking.h"

namespace zorv::Typechecker {

namespace tc_claims_detail {

std::string claim_key(const Comparable::Obstacle& o) {
  std::string stem;
  switch (o.kind) {
    case Comparable::ObstacleKind::Function: stem = "claim_type_function"; break;
    case Comparable::ObstacleKind::Action: stem = "claim_type_action"; break;
    case Comparable::ObstacleKind::Cell: stem = "claim_type_cell"; break;
  }
  return o.top ? stem : stem + "_inside";
}

}  // namespace tc_claims_detail

TypingResult type_claims(CheckerRun& run) {
  const Tcx& ctx = run.ctx;
  // A claim met twice at one span is examined once. The key holds the file as well as the
  // offsets: claims of two files may sit at the same offsets.
  OrderedSet<ClaimKey, Claim_key_hash> seen;
  for (const auto& [claim, expected] : ctx->claims.to_vector_reversed()) {
    const ClaimSite& site = *claim->site;
    ClaimKey key{site.span.file, site.span.start.offset, site.span.stop.offset};
    if (seen.contains(key)) continue;
    seen.set(key, Unit{});
    CoreType type = demote_named_skolems(zonk_msg(ctx, expected));
    std::optional<Comparable::Obstacle> obstacle = Comparable::obstacle(ctx->data_env, type);
    if (!obstacle) continue;
    std::string conn;
    if (const auto* side = std::get_if<Claim_kind::ClaimSide>(&site.kind)) conn = side->conn;
    Rc<Names> names = msg_names(ctx);
    std::vector<CoreType> shown =
        Type_render::render_with(Core::scope_tables(ctx->data_env, ctx->iface_env), *names, {type, obstacle->piece});
    std::string type_text = shown.size() == 2 ? pp_msg_ty(shown[0]) : pp_msg_ty(type);
    std::string piece_text = shown.size() == 2 ? pp_msg_ty(shown[1]) : pp_msg_ty(obstacle->piece);
    // From the claim's beginning to the end of the compared expression.
    Span span = site.explanation;
    span.stop = site.span.stop;
    span.fabricated = 0;
    Type_error_extras extras;
    extras.code = "T0001";
    extras.names = names;
    return Err(type_error_list(span, tc_claims_detail::claim_key(*obstacle),
                               {{"conn", conn}, {"type", type_text}, {"piece", piece_text}}, std::move(extras)));
  }
  return final_checks(run);
}

}  // namespace zorv::Typechecker
