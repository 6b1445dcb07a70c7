// The static registry page: fixed chrome around one card per package.
#include "packages/registry_page.h"

#include "support/strf.h"
#include "support/text.h"

namespace zorv::Registry_page {

namespace registry_page_detail {

// Builds the registry page as one string: head with stylesheet, search box, a card per package,
// then the script. Each card carries a lower-case search key in its data-search attribute, and the
// script hides the cards whose key lacks the typed text. Markup, stylesheet and script are tied
// together by the ids q, count and none and the classes pkg and hidden, so renaming one means
// changing it in each place. Text from the listing goes through esc before it enters the markup.
const char* const stylesheet = R"CSS(
:root { color-scheme: light dark; }
* { box-sizing: border-box; }
body { margin: 0; font: 16px/1.5 system-ui, -apple-system, "Segoe UI", Roboto, "Helvetica Neue", Arial, sans-serif;
  color: #1c2024; background: #fbfbfc; }
header, main, footer { max-width: 820px; margin: 0 auto; padding: 0 1rem; }
header { padding-top: 2rem; }
h1 { margin: 0 0 0.25rem; font-size: 1.6rem; }
.sub, .count, .versions, .empty, #none { color: #6b7280; }
footer { color: #9ca3af; font-size: 0.8rem; padding-top: 2rem; padding-bottom: 2rem; }
.search { margin: 1rem 0 0.5rem; }
#q { width: 100%; padding: 0.55rem 0.75rem; font: inherit; border: 1px solid #d1d5db; border-radius: 8px;
  background: #fff; color: inherit; }
#q:focus { outline: 2px solid #3b82f6; outline-offset: 0; border-color: #3b82f6; }
.pkg { border: 1px solid #e5e7eb; border-radius: 10px; background: #fff; padding: 0.75rem 1rem; margin: 0.75rem 0; }
.pkg.hidden { display: none; }
.pkg-head { display: flex; flex-wrap: wrap; align-items: baseline; gap: 0.6rem; }
.coord { font-weight: 600; font-size: 1.05rem; font-family: ui-monospace, SFMono-Regular, Menlo, Consolas, monospace; }
.ver { color: #374151; font-family: ui-monospace, SFMono-Regular, Menlo, Consolas, monospace; font-size: 0.9rem; }
.desc { color: #374151; margin: 0.35rem 0; }
.badge { font-size: 0.72rem; font-weight: 700; text-transform: uppercase; padding: 0.05rem 0.45rem;
  border-radius: 999px; }
.yanked { background: #fee2e2; color: #991b1b; }
.versions summary { cursor: pointer; }
.versions ul { margin: 0.3rem 0 0; padding-left: 1.2rem; }
#none { display: none; }
@media (prefers-color-scheme: dark) {
  body { color: #e5e7eb; background: #0e1116; }
  .sub, .count, .versions, .empty, #none { color: #9ca3af; }
  footer { color: #9ca3af; }
  #q { background: #0d1117; border-color: #30363d; }
  .pkg { background: #161b22; border-color: #30363d; }
  .coord, .ver, .desc { color: #e5e7eb; }
  .yanked { background: #3b1113; color: #fca5a5; }
}
)CSS";

// The whole trimmed query is matched as one substring, not word by word. The call to filter at the
// end applies text the browser may already have put in the box. The "none" paragraph appears only
// when there are cards and all are hidden, so an empty registry shows just its own message.
const char* const script = R"JS(
(function () {
  var box = document.getElementById("q");
  var cards = Array.prototype.slice.call(document.querySelectorAll("article.pkg"));
  var count = document.getElementById("count");
  var none = document.getElementById("none");
  function filter() {
    var q = box.value.trim().toLowerCase();
    var shown = 0;
    cards.forEach(function (card) {
      var match = q === "" || card.getAttribute("data-search").indexOf(q) !== -1;
      card.classList.toggle("hidden", !match);
      if (match) shown++;
    });
    count.textContent = shown + (shown === 1 ? " package" : " packages");
    none.style.display = shown === 0 && cards.length > 0 ? "block" : "none";
  }
  box.addEventListener("input", filter);
  filter();
})();
)JS";

// Zero takes the plural too: "0 packages".
const char* plural(size_t n) { return n == 1 ? "" : "s"; }

// Changes only A to Z, so the bytes of multi-byte UTF-8 characters pass through untouched.
std::string lower_ascii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace registry_page_detail

using namespace registry_page_detail;

// As `Text::html_escape`, with "'" escaped too.
std::string esc(std::string_view text) { return Text::replace_all(Text::html_escape(text), "'", "&#39;"); }

// The second member of the pair is the yanked flag.
std::string render_version(const std::pair<std::string, bool>& version) {
  return "<li><code>" + esc(version.first) + "</code>" +
         (version.second ? " <span class=\"badge yanked\">yanked</span>" : "") + "</li>";
}

std::string render_pkg(const Deps::PackageListing& p) {
  // The key stays raw here and is lowered and escaped once when the article is written. A package
  // "@acme/json" described as "Fast parser" with version 1.2.0 ends up as "@acme/json fast parser
  // 1.2.0".
  std::string key = p.coord;
  if (p.description) key += " " + *p.description;
  for (const auto& [version, yanked] : p.versions) key += " " + version;
  std::string latest = p.latest ? "<span class=\"ver\">" + esc(*p.latest) + "</span>"
                                : std::string("<span class=\"ver\">no versions</span>");
  // Given how index_listing picks latest, the badge beside it shows up only when every version of
  // the package is yanked.
  bool latest_yanked = false;
  for (const auto& [version, yanked] : p.versions)
    if (p.latest && version == *p.latest && yanked) latest_yanked = true;
  std::string desc;
  // A description of nothing but whitespace gets no paragraph, which avoids an empty gap in the
  // card.
  if (p.description && !Deps::trimmed(*p.description).empty()) desc = "<p class=\"desc\">" + esc(*p.description) + "</p>";
  std::string versions;
  if (!p.versions.empty()) {
    std::string items;
    for (const auto& v : p.versions) items += render_version(v);
    // Only the count and the plural pass through strf; the rendered items are appended afterwards,
    // so a percent sign in a version cannot be read as a format directive.
    versions = strf("<details class=\"versions\"><summary>%zu version%s</summary><ul>", p.versions.size(),
                    plural(p.versions.size())) +
               items + "</ul></details>";
  }
  return "<article class=\"pkg\" data-search=\"" + esc(lower_ascii(key)) + "\">\n  <div class=\"pkg-head\"><span class=\"coord\">" +
         esc(p.coord) + "</span>" + latest + (latest_yanked ? " <span class=\"badge yanked\">yanked</span>" : "") +
         "</div>\n  " + desc + versions + "\n</article>";
}

std::string render(const std::vector<Deps::PackageListing>& listing) {
  const size_t n = listing.size();
  std::string page;
  // A rough size guess that spares reallocations, 9216 bytes for 10 packages; a longer page simply
  // grows the string.
  page.reserve(4096 + n * 512);
  page +=
      "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>zorv package registry</title>\n";
  // Appended rather than formatted, because the stylesheet contains a literal percent sign in
  // "width: 100%".
  page += std::string("<style>") + stylesheet + "</style>\n";
  page += "</head>\n<body>\n<header>\n  <h1>zorv package registry</h1>\n";
  page += strf("  <p class=\"sub\">%zu package%s in the index. Add one with <code>zorv add "
               "@scope/pkg@version</code>.</p>\n",
               n, plural(n));
  page += "</header>\n<main>\n";
  page +=
      "  <div class=\"search\"><input id=\"q\" type=\"search\" placeholder=\"Search packages…\" "
      "autocomplete=\"off\" autofocus aria-label=\"Search packages\"></div>\n";
  // The script rewrites this text on load with the same wording; without JavaScript the total
  // written here stays correct.
  page += strf("  <p class=\"count\" id=\"count\">%zu package%s</p>\n", n, plural(n));
  page += "  ";
  if (listing.empty()) {
    page += "<p class=\"empty\">The registry index has no packages yet.</p>";
  } else {
    for (size_t i = 0; i < n; ++i) {
      if (i) page += "\n";
      page += render_pkg(listing[i]);
    }
  }
  // The stylesheet hides this paragraph until the script finds that no card matches.
  page += "\n  <p id=\"none\">No package matches your search.</p>\n</main>\n";
  page +=
      "<footer>Generated by <code>zorv registry page</code> from the git index — a static, offline-ready "
      "page.</footer>\n";
  // The script must follow the markup: it looks up the box, the cards and the counters as soon as
  // it runs.
  page += std::string("<script>") + script + "</script>\n</body>\n</html>\n";
  return page;
}

}  // namespace zorv::Registry_page
