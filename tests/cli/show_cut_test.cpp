// scan --show-cut against the cut rules: the bytes shown are the ones a repair takes,
// the payload rule's 50 bytes before the marker among them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/json_lines.h"
#include "cli/report/path_encoding.h"
#include "cli/run_program.h"
#include "engine/markers.h"
#include "support/infected_pages.h"
#include "support/temp_dir.h"

namespace kovrin::test {
namespace {

constexpr std::size_t kShown = 48;  // bytes at each end

struct ShowCase {
  std::string name;
  std::string content;
  std::size_t cut;            // by the rules
  std::size_t beforePayload;  // bytes the payload rule takes before its marker
};

std::vector<ShowCase> Cases() {
  std::vector<ShowCase> cases;
  // End tag rule: the tag and the byte after it stay; the rest goes.
  cases.push_back({"tag.html", InfectedPage(), RepairedPage().size(), 0});
  // Payload rule: the marker and the 50 bytes before it go, page text among them.
  const std::string payload = Filler(500) + WormScript();
  cases.push_back({"payload.htm", payload, payload.find("filevbs1=") - 50, 50});
  // The marker within the first 50 bytes: everything goes.
  const std::string early = "<p>hi</p>\r\n" + WormScript();
  cases.push_back({"early.htm", early, 0, early.find("filevbs1=")});
  // A short part is shown whole.
  const std::string shortTail = std::string(kInfectionMarker) + "</html>\r\n<b>x</b>";
  cases.push_back({"short.html", shortTail, shortTail.find("</html>") + 8, 0});
  // A character of two bytes across the first end's limit is not split.
  // (The cut keeps the tag's line's "\r": the part begins with "\n".)
  const std::string wide = CleanPage() + std::string(kShown - 2, 'a') + "\xC3\xA9" + Filler(200) + kInfectionMarker;
  cases.push_back({"wide.html", wide, RepairedPage().size(), 0});
  return cases;
}

std::string Text(const Json& object) { return object.at("text").get<std::string>(); }

TEST(CliShowCut, ShowsTheEndsOfWhatTheRulesCut) {
  TempDir dir;
  const std::vector<ShowCase> cases = Cases();
  for (const ShowCase& c : cases) dir.Write(c.name, c.content);
  const ProgramRun run = RunCli({"scan", "--show-cut", "--json", dir.Path().string()});
  EXPECT_EQ(run.exitCode, 1) << run.err;
  const std::vector<Json> objects = JsonLines(run);
  const ProgramRun human = RunCli({"scan", "--show-cut", dir.Path().string()});
  const std::vector<std::string> lines = Lines(human.out);

  for (const ShowCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File(c.name);
    const Json* page = nullptr;
    for (const Json& object : objects) {
      if (object.at("type") == "page" && object.at("path").at("text") == path) page = &object;
    }
    ASSERT_NE(page, nullptr) << run.out;
    ASSERT_EQ(page->at("cut_offset"), c.cut);
    const std::string removed = c.content.substr(c.cut);
    const std::string head = Text(page->at("removed_head"));
    if (removed.size() <= 2 * kShown) {
      EXPECT_EQ(head, removed);
      EXPECT_FALSE(page->contains("removed_tail"));
    } else {
      // The ends, each at most 48 bytes, never more than the cut takes.
      EXPECT_LE(head.size(), kShown);
      EXPECT_GE(head.size(), kShown - 3);
      EXPECT_EQ(head, removed.substr(0, head.size()));
      const std::string tail = Text(page->at("removed_tail"));
      EXPECT_LE(tail.size(), kShown);
      EXPECT_EQ(tail, removed.substr(removed.size() - tail.size()));
    }
    if (c.beforePayload > 0) {
      // What goes before the payload marker is page text: shown first.
      const std::string before = c.content.substr(c.cut, std::min(c.beforePayload, head.size()));
      EXPECT_EQ(head.substr(0, before.size()), before);
    }

    // The human report: the page's line, then the quoted ends.
    std::size_t at = 0;
    while (at < lines.size() && lines[at].find(path + "  ") == std::string::npos) ++at;
    ASSERT_LT(at + 1, lines.size()) << human.out;
    if (c.beforePayload > 0) {
      EXPECT_NE(lines[at].find(", " + std::to_string(c.beforePayload) +
                               " of them before the payload marker (may be page text)"),
                std::string::npos)
          << lines[at];
    } else {
      EXPECT_EQ(lines[at].find("before the payload marker"), std::string::npos) << lines[at];
    }
    EXPECT_EQ(lines[at + 1].rfind(std::string(16, ' ') + "cut takes " + cli::QuotedBytes(head), 0), 0u)
        << lines[at + 1];
  }
  // The wide character stays whole: the first end stops before it.
  const std::string wide = dir.File("wide.html");
  for (const Json& object : objects) {
    if (object.at("type") == "page" && object.at("path").at("text") == wide) {
      // Built by appending: GCC 12 warns falsely on "\n" + std::string(...).
      std::string expected(1, '\n');
      expected.append(kShown - 2, 'a');
      EXPECT_EQ(Text(object.at("removed_head")), expected);
    }
  }
}

TEST(CliShowCut, WithoutItNothingIsShown) {
  TempDir dir;
  dir.Write("index.html", InfectedPage());
  const ProgramRun run = RunCli({"scan", "--json", dir.Path().string()});
  const std::vector<Json> objects = JsonLines(run);
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_FALSE(objects[0].contains("removed_head"));
  EXPECT_EQ(Lines(RunCli({"scan", dir.Path().string()}).out).size(), 2u);
  // Only a scan has it: a repair never only looks.
  EXPECT_EQ(RunCli({"repair", "--show-cut", dir.Path().string()}).exitCode, 2);
}

TEST(QuotedBytes, ShowsExactlyWhatIsThere) {
  const struct {
    std::string bytes, shown;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\r\n\t", "\"\\r\\n\\t\""},
      {std::string("\x00\x1B", 2), "\"\\x00\\x1B\""},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},  // UTF-8 as it is
      {"caf\xE9", "\"caf\\xE9\""},         // not UTF-8: the byte
      {"\xC2\x85", "\"\\xC2\\x85\""},      // a C1 control, by its bytes
      {"a\xE2\x80\xAE"
       "b",
       "\"a\\u202Eb\""},         // right-to-left override
      {"\\x1b", "\"\\\\x1b\""},  // a backslash in the page is not an escape
  };
  for (const auto& c : cases) EXPECT_EQ(cli::QuotedBytes(c.bytes), c.shown) << c.shown;
}

}  // namespace
}  // namespace kovrin::test
