// Builder groups: top-level functions that build one result together, calling one another in
// tail position or inside the constructor they return. Each member's C function holds the code
// of the whole group in one frame: one result and one destination pointer, each member's code
// at its own label, and a call of a member re-binding its parameters and jumping there.
#include "c_backend/c_gen.h"

namespace zorv::C_backend {

std::string Generator::cc_trmc_group_fn(Sym entry, const std::vector<Sym>& group) {
  struct Member {
    Sym name;
    std::vector<std::string> params;
    Owned owned;
    CoreTerm body;
    std::string label;
  };
  std::vector<Member> members;
  Trmc_lookup lookup;
  // Labels are drawn for every copy of the group, so that each member's function has its own.
  for (Sym g : group) {
    auto def = top_defs.find(g);
    if (def == top_defs.end()) spike_fail("builder-trmc: member without a definition: " + std::string(g.view()));
    const int n = C_ownership::arity_of(def->second);
    auto [ps, body] = C_ownership::strip_lams(n, def->second);
    Member m{g, {}, {}, body, fresh_label()};
    for (int i = 0; i < n; ++i) {
      m.params.push_back(cname_of(ps[static_cast<size_t>(i)]));
      if (param_owned(g, i)) m.owned.push_back(m.params.back());
    }
    lookup[g] = Trmc_member{m.params, m.label};
    members.push_back(std::move(m));
  }
  const std::string r = fresh(), d = fresh();
  std::string out = fill("{/*zorv:trmcgroup*/zorv %s;zorv* %s=&%s;", {r, d, r});
  // The other members' parameters are locals of the shared frame, set before their label is
  // reached.
  for (const Member& m : members)
    if (m.name != entry)
      for (const std::string& p : m.params) out += fill("zorv %s=0;", {p});
  auto self = lookup.find(entry);
  if (self == lookup.end()) spike_fail("builder-trmc: entry not in its own group");
  out += fill("goto %s;", {self->second.label});
  for (const Member& m : members) {
    // Only the entry's C function receives a husk that means something in this frame.
    Tokens husks;
    if (const int t = fn_target_arity(m.body); m.name == entry && sw.reuse_ext_on && t >= 1) husks.push_back({"_hk", t});
    const Trmc_ctx cx{m.name, static_cast<int>(m.params.size()), m.params, r, d, std::nullopt, &lookup};
    out += fill("%s:;{%s}", {m.label, cc_trmc(cx, husks, m.owned, m.body)});
  }
  return out + "}";
}

}  // namespace zorv::C_backend
