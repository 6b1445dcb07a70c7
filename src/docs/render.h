// The API documentation of one source text, read line by line without compiling it (so it
// works on sources that do not type-check): its section headings and documented
// declarations (`model`, `model_deep`), rendered as Markdown (`to_markdown`) or as an HTML
// fragment and a standalone page (`to_html`, `page`). Pure functions from texts to texts.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zorv::docs {

enum class DeclKind { Sig, Data, Interface };

struct DocDecl {
  std::string name;  // a value signature keeps a leading "pub "
  DeclKind kind = DeclKind::Sig;
  std::vector<std::string> lines;  // the signature as displayed, fixities annotated
  std::vector<std::string> doc;    // the documentation comment before it
  std::vector<std::pair<std::string, std::string>> ctors;   // data: name, documentation
  std::vector<std::pair<std::string, std::string>> params;  // signature: type, documentation
  std::optional<std::string> returns;
  friend bool operator==(const DocDecl&, const DocDecl&) = default;
};

struct DocItem {
  struct Heading {
    std::string text;  // the heading line without its indentation, "#" marks included
    friend bool operator==(const Heading&, const Heading&) = default;
  };
  struct Decl {
    DocDecl decl;
    friend bool operator==(const Decl&, const Decl&) = default;
  };
  std::variant<Heading, Decl> v;
  friend bool operator==(const DocItem&, const DocItem&) = default;
};

using DocModel = std::vector<DocItem>;

namespace Render {

// The name of a kind in HTML class names: "sig", "data", "interface".
std::string_view kind_name(DeclKind k);

// ---- small text functions shared by the documentation code
bool starts_with(std::string_view prefix, std::string_view text);
bool is_blank(std::string_view line);  // empty once spaces, tabs, CR, LF and FF are trimmed
bool indented(std::string_view line);  // non-empty, first character a space or a tab
std::string sans_retrait(std::string_view line);  // without its leading spaces and tabs
int64_t find_sub(std::string_view text, std::string_view needle);  // -1 when absent or empty
std::string trim(std::string_view s);
std::vector<std::string> split_lines(std::string_view text);  // at '\n'; a final one gives ""
std::vector<std::string> words(std::string_view s);            // the non-empty runs between spaces

// ---- the model
DocModel model(std::string_view text);
// `model` with the declarations of `namespace` blocks qualified by the namespaces' names.
DocModel model_deep(std::string_view text);

// ---- Markdown
std::string at_line_to_bullet(const std::string& line);
// The label of a result line is "returns" when lang is "en", "renvoie" otherwise.
std::string to_markdown(const DocModel& model, std::string_view lang = "fr");
std::string generate(std::string_view text);  // to_markdown (model text)

// ---- HTML
using Resolver = std::function<std::optional<std::string>(const std::string&)>;
using Highlighter = std::function<std::string(const std::string&)>;

std::string escape(std::string_view text);
std::string slug(std::string_view text);
std::string url_normalise(std::string_view url);
std::optional<std::string> url_scheme(std::string_view normalised);
bool url_safe(std::string_view url);
std::string inline_html(const Resolver& resolve, std::string_view text);
std::string blocks_to_html(const Resolver& resolve, const Highlighter& highlight, const std::vector<std::string>& lines);
std::string to_html(const std::optional<Resolver>& resolve, const std::optional<Highlighter>& highlight,
                    const DocModel& model);
// A complete HTML document around `body`, with the page stylesheet.
std::string page(const std::optional<std::string>& title, const std::string& body);
std::string_view page_stylesheet();

}  // namespace Render
}  // namespace zorv::docs
