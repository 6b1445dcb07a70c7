// `metamorph --socle` and `--socle-type`: fixed French reports on standard output.
#include "metamorph/socle.h"

#include <chrono>
#include <cstdio>
#include <optional>
#include <vector>

#include "metamorph/compile.h"
#include "metamorph/diagnostic_view.h"
#include "metamorph/splice.h"
#include "support/strf.h"

namespace zorv::Metamorph {

namespace {

void out(const std::string& s) { std::fwrite(s.data(), 1, s.size(), stdout); }

std::string image_text(const std::optional<int64_t>& offset) {
  return offset ? std::to_string(*offset) : std::string("∅");
}

// Splicing the first diagnostic's own bytes back over it must give the text unchanged, and a
// newline added at the end must leave the program as it was. A span that is not inside this
// text (another file, a made-up place) gives no bytes to check.
void splice_check(const CompileEnv& env, const std::string& file, const std::string& text,
                  const std::vector<Diagnostic>& diags) {
  auto parsed = parse_resolved(env, file, text);
  const std::string blank = blanched(text);
  const auto n = static_cast<int64_t>(blank.size());
  std::optional<Span> primary;
  if (!diags.empty()) primary = diags.front().primary.span;
  const bool inside = primary && primary->file == Sym(file) && !Span::is_synthetic(*primary) &&
                      0 <= primary->start.offset && primary->start.offset <= primary->stop.offset &&
                      primary->stop.offset <= n;
  if (!parsed.ok() || !inside) {
    out("épissure   : (pas de diagnostic ou pas d'arbre : contrôle non joué)\n");
    return;
  }
  const int64_t s = primary->start.offset, e = primary->stop.offset;
  const SourceEdit identity{s, e, blank.substr(s, e - s)};
  const SourceEdit trailing{n, n, "\n"};
  const std::vector<SourceEdit> both{identity, trailing};
  const char* same = splice(blank, {identity}) == blank ? "OCTET-IDENTIQUE" : "DIFFÈRE (ROUGE)";
  const char* trail = faithful(env, file, parsed.value(), splice(blank, both)) ? "FIDÈLE" : "INFIDÈLE (ROUGE)";
  const char* note = blank == text ? "sans bloc de spec" : "sur le BLANCHI";
  const std::string sigma_s = image_text(map_offset(both, s));
  const std::string sigma_n = image_text(map_offset(both, n));
  out(strf("épissure   : %s · identité %s · blanc en fin %s · σ(%lld)=%s σ(%lld)=%s\n", note, same, trail,
           static_cast<long long>(s), sigma_s.c_str(), static_cast<long long>(n), sigma_n.c_str()));
}

}  // namespace

void socle(const CompileEnv& env, const errors::Catalog& catalog, const std::string& file, const std::string& text,
           int64_t bench) {
  auto parsed = parse_resolved(env, file, text);
  if (parsed.ok())
    out(strf("arbre      : %zu déclaration(s), résolu\n", parsed.value().decls.size()));
  else
    out(strf("arbre      : NE SE PARSE PAS (%zu diagnostic(s))\n", parsed.error().size()));
  const std::vector<Diagnostic> diags = diagnostics(env, file, text);
  out(strf("diagnostics: %zu\n", diags.size()));
  for (size_t i = 0; i < diags.size(); ++i) {
    out(strf("[%zu]\n", i + 1));
    out(view_text(view(catalog, diags[i])));
  }
  std::fflush(stdout);
  splice_check(env, file, text, diags);
  if (bench > 0) {
    const auto begin = std::chrono::steady_clock::now();
    for (int64_t i = 0; i < bench; ++i) (void)diagnostics(env, file, text);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - begin;
    out(strf("coût       : %.1f ms par compilation en processus (%lld répétitions)\n",
             1000.0 * elapsed.count() / static_cast<double>(bench), static_cast<long long>(bench)));
  }
}

void socle_type(const CompileEnv& env, const std::string& name) {
  const std::string qualified = "Prelude." + name;
  bool any = false;
  if (env.value_schemes)
    for (const auto& [entry, type] : *env.value_schemes) {
      const std::string_view text = entry.view();
      if (text != name && text != qualified) continue;
      any = true;
      out(strf("%s : %s\n", std::string(text).c_str(), Core::pp_ty(type).c_str()));
    }
  if (!any) out(strf("%s : absent de prelude_types\n", name.c_str()));
}

}  // namespace zorv::Metamorph
