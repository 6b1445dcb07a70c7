// The registry index as one static HTML page: a card per package with its versions, a
// search box that filters the cards in the browser; stylesheet and script embedded, so the
// page works offline on its own.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "packages/deps.h"

namespace zorv::Registry_page {

std::string render(const std::vector<Deps::PackageListing>& listing);
std::string render_pkg(const Deps::PackageListing& package);
std::string render_version(const std::pair<std::string, bool>& version);
// &, <, >, " and ' as entities; every other byte as it is.
std::string esc(std::string_view text);

}  // namespace zorv::Registry_page
