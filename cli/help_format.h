#pragma once
// The help text's layout: every line within 80 columns, descriptions wrapped under
// their column, and what an option excludes said in its description rather than
// appended to its name. The footers are laid out by hand within the width.

#include <CLI/CLI.hpp>
#include <string>

namespace kovrin::cli {

inline constexpr std::size_t kHelpWidth = 80;

// text broken at blanks into lines of at most width columns; every line after the
// first begins with indent blanks (the first is where the caller left off, at column
// first). A word longer than a line stands alone. Newlines in text are kept.
std::string WrapText(const std::string& text, std::size_t first, std::size_t indent, std::size_t width = kHelpWidth);

class HelpFormatter : public CLI::Formatter {
 public:
  HelpFormatter();
  std::string make_option(const CLI::Option* option, bool positional) const override;
  std::string make_subcommand(const CLI::App* command) const override;
  std::string make_description(const CLI::App* app) const override;

 private:
  // "  name" and its description, wrapped in the description column.
  std::string Entry(const std::string& name, const std::string& description) const;
};

}  // namespace kovrin::cli
