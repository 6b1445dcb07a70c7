// The registry page's cards and counts (its script runs in Chromium: tests/browser/).
#include <gtest/gtest.h>

#include "packages/registry_page.h"

namespace zorv::Registry_page {
namespace {

using Deps::PackageListing;

// Builds one listing for the tables below. The arguments are taken by value so they can be moved
// into the aggregate, whose order is coordinate, description, latest, versions; the flag beside
// each version is true when it is yanked.
PackageListing pkg(std::string coord, std::optional<std::string> description, std::optional<std::string> latest,
                   std::vector<std::pair<std::string, bool>> versions) {
  return {std::move(coord), std::move(description), std::move(latest), std::move(versions)};
}

TEST(RegistryPage, Cards) {
  struct Case {
    const char* what;
    PackageListing p;
    std::string card;
  };
  // The data-search text is the coordinate, the description and the versions in lower case, joined
  // by single spaces and escaped for HTML. A description of three spaces is kept there, giving
  // four spaces after @a/b, though it gets no desc paragraph; a missing one adds nothing, not even
  // a separator.
  const std::vector<Case> cases = {
      {"one version",
       pkg("@edu/Lists", std::string("Lists & <more>"), "1.2.0", {{"1.2.0", false}}),
       "<article class=\"pkg\" data-search=\"@edu/lists lists &amp; &lt;more&gt; 1.2.0\">\n"
       "  <div class=\"pkg-head\"><span class=\"coord\">@edu/Lists</span><span class=\"ver\">1.2.0</span></div>\n"
       "  <p class=\"desc\">Lists &amp; &lt;more&gt;</p><details class=\"versions\"><summary>1 version</summary><ul>"
       "<li><code>1.2.0</code></li></ul></details>\n</article>"},
      {"no versions, blank description",
       pkg("@a/b", std::string("   "), std::nullopt, {}),
       "<article class=\"pkg\" data-search=\"@a/b    \">\n"
       "  <div class=\"pkg-head\"><span class=\"coord\">@a/b</span><span class=\"ver\">no versions</span></div>\n"
       "  \n</article>"},
      {"every version yanked",
       pkg("@a/b", std::nullopt, "2.0", {{"1.0", true}, {"2.0", true}}),
       "<article class=\"pkg\" data-search=\"@a/b 1.0 2.0\">\n"
       "  <div class=\"pkg-head\"><span class=\"coord\">@a/b</span><span class=\"ver\">2.0</span>"
       " <span class=\"badge yanked\">yanked</span></div>\n"
       "  <details class=\"versions\"><summary>2 versions</summary><ul>"
       "<li><code>1.0</code> <span class=\"badge yanked\">yanked</span></li>"
       "<li><code>2.0</code> <span class=\"badge yanked\">yanked</span></li></ul></details>\n</article>"},
      {"one yanked among others",
       pkg("@a/b", std::string("x'y\""), "1.1", {{"1.0", true}, {"1.1", false}, {"2.0", true}}),
       "<article class=\"pkg\" data-search=\"@a/b x&#39;y&quot; 1.0 1.1 2.0\">\n"
       "  <div class=\"pkg-head\"><span class=\"coord\">@a/b</span><span class=\"ver\">1.1</span></div>\n"
       "  <p class=\"desc\">x&#39;y&quot;</p><details class=\"versions\"><summary>3 versions</summary><ul>"
       "<li><code>1.0</code> <span class=\"badge yanked\">yanked</span></li><li><code>1.1</code></li>"
       "<li><code>2.0</code> <span class=\"badge yanked\">yanked</span></li></ul></details>\n</article>"},
  };
  // The badge in the heading follows the latest version alone: 2.0 carries it when yanked itself,
  // while 1.1 stays plain although 1.0 and 2.0 beside it are yanked.
  for (const auto& c : cases) EXPECT_EQ(render_pkg(c.p), c.card) << c.what;
}

TEST(RegistryPage, CountsAndTheEmptyIndex) {
  auto has = [](const std::string& page, const std::string& text) { return page.find(text) != std::string::npos; };
  const std::string empty = render({});
  EXPECT_TRUE(has(empty, "<p class=\"sub\">0 packages in the index."));
  EXPECT_TRUE(has(empty, "<p class=\"count\" id=\"count\">0 packages</p>\n"
                         "  <p class=\"empty\">The registry index has no packages yet.</p>\n"
                         "  <p id=\"none\">No package matches your search.</p>\n</main>\n"));
  // Exactly one package takes the singular, in the subtitle as well as in the counter; zero takes
  // the plural.
  const std::string one = render({pkg("@a/b", std::nullopt, std::nullopt, {})});
  EXPECT_TRUE(has(one, "<p class=\"sub\">1 package in the index."));
  EXPECT_TRUE(has(one, "<p class=\"count\" id=\"count\">1 package</p>\n  <article"));
  // Cards keep the order of the input, with a single newline between them.
  const std::string two = render({pkg("@a/b", std::nullopt, std::nullopt, {}), pkg("@a/c", std::nullopt, std::nullopt, {})});
  EXPECT_TRUE(has(two, "2 packages</p>\n  <article class=\"pkg\" data-search=\"@a/b\">"));
  EXPECT_TRUE(has(two, "</article>\n<article class=\"pkg\" data-search=\"@a/c\">"));
  // The lengths must equal those of the expected texts: 16 + 17 + 7 = 40 characters at the start
  // and 10 + 8 + 8 = 26 at the end, newlines included.
  EXPECT_EQ(two.substr(0, 40), "<!doctype html>\n<html lang=\"en\">\n<head>\n");
  EXPECT_EQ(two.substr(two.size() - 26), "</script>\n</body>\n</html>\n");
}

}  // namespace
}  // namespace zorv::Registry_page
