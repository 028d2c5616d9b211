#include "cli/help_format.h"

#include <sstream>

namespace kovrin::cli {

namespace {

constexpr std::size_t kColumn = 24;  // where descriptions begin

}  // namespace

std::string WrapText(const std::string& text, std::size_t first, std::size_t indent, std::size_t width) {
  std::string out;
  std::size_t column = first;
  std::istringstream paragraphs(text);
  std::string paragraph;
  bool firstParagraph = true;
  while (std::getline(paragraphs, paragraph)) {
    if (!firstParagraph) {
      out += '\n' + std::string(indent, ' ');
      column = indent;
    }
    firstParagraph = false;
    std::istringstream words(paragraph);
    std::string word;
    bool lineEmpty = true;
    while (words >> word) {
      if (!lineEmpty && column + 1 + word.size() > width) {
        out += '\n' + std::string(indent, ' ');
        column = indent;
        lineEmpty = true;
      }
      if (!lineEmpty) {
        out += ' ';
        ++column;
      }
      out += word;
      column += word.size();
      lineEmpty = false;
    }
  }
  return out;
}

HelpFormatter::HelpFormatter() { column_width(kColumn); }

std::string HelpFormatter::Entry(const std::string& name, const std::string& description) const {
  std::string line = "  " + name;
  if (description.empty()) return line + "\n";
  if (line.size() + 1 > kColumn) {
    line += '\n';
    line.append(kColumn, ' ');
  } else {
    line.append(kColumn - line.size(), ' ');
  }
  return line + WrapText(description, kColumn, kColumn) + "\n";
}

std::string HelpFormatter::make_option(const CLI::Option* option, bool positional) const {
  std::string opts = make_option_opts(option);
  std::string description = make_option_desc(option);
  // CLI11 appends " Excludes: --other" to the name column; it reads better, and
  // wraps, as the end of the description.
  if (const std::size_t at = opts.find(" Excludes:"); at != std::string::npos) {
    description += "; not with" + opts.substr(at + 10);
    opts.erase(at);
  }
  // " Needs: --other" the same way.
  if (const std::size_t at = opts.find(" Needs:"); at != std::string::npos) {
    description += "; only with" + opts.substr(at + 7);
    opts.erase(at);
  }
  return Entry(make_option_name(option, positional) + opts, description);
}

std::string HelpFormatter::make_subcommand(const CLI::App* command) const {
  return Entry(command->get_display_name(true), command->get_description());
}

std::string HelpFormatter::make_description(const CLI::App* app) const {
  const std::string description = app->get_description();
  return description.empty() ? std::string() : WrapText(description, 0, 0) + "\n";
}

}  // namespace kovrin::cli
