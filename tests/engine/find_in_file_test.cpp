#include "engine/find_in_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "engine/exceptions.h"
#include "platform/fault.h"
#include "support/expect_raises.h"
#include "support/file_holds.h"
#include "support/temp_dir.h"

namespace kovrin {
namespace {

using platform::Op;
namespace fault = platform::fault;

// A page of filler with text placed at the given offsets.
std::string Page(std::size_t size, std::initializer_list<std::pair<std::size_t, std::string>> texts) {
  std::string page(size, 'x');
  for (const auto& [at, text] : texts) page.replace(at, text.size(), text);
  return page;
}

// Counts the platform calls a search makes, by kind.
struct CallLog {
  std::vector<Op> calls;
  fault::Scope scope;
  CallLog() {
    fault::SetHook([this](Op op) {
      calls.push_back(op);
      return platform::kSuccess;
    });
  }
  int Count(Op op) const { return static_cast<int>(std::count(calls.begin(), calls.end(), op)); }
};

TEST(FindInFile, FindsTheFirstOccurrenceByTheCaseAndNulRules) {
  const std::string nul("\0", 1);
  const struct {
    std::string content;
    std::string pattern;
    bool exactCase;
    std::int32_t expected;
  } cases[] = {
      {"</html> and more", "</html>", false, 0},
      {"page</HTML>", "</html>", false, 4},
      {"page</Html>", "</html>", false, 4},
      {"page</HTML>", "</html>", true, -1},
      {"page</html>", "</html>", true, 4},
      {"ab" + nul + "cd", "bc", false, -1},
      {"ab" + nul + "cd", "cd", false, 3},
      {"one filevbs1=\" two filevbs1=\"", "FILEVBS1=\"", false, 4},
      {"short", "longer than the file", false, -1},
      {"caf\xE9 CAF\xC9", "caf\xC9", false, 0},
      {"no marker here", "</html>", false, -1},
      {"xab", std::string("ab\0zz", 5), false, 1},  // the text counts up to its NUL
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    const std::string path = dir.Write("page.htm", c.content);
    EXPECT_EQ(FindInFile(path, c.pattern, c.exactCase), c.expected);
  }
}

TEST(FindInFile, EmptyArgumentsGiveMinusOneWithoutTouchingFiles) {
  test::TempDir dir;
  CallLog log;
  EXPECT_EQ(FindInFile(dir.File("missing.htm"), "", false), -1);
  EXPECT_EQ(FindInFile("", "</html>", false), -1);
  EXPECT_TRUE(log.calls.empty());
}

TEST(FindInFile, EmptyFileGivesMinusOneWithoutReading) {
  test::TempDir dir;
  const std::string path = dir.Write("empty.htm", "");
  CallLog log;
  EXPECT_EQ(FindInFile(path, "</html>", false), -1);
  EXPECT_EQ(log.Count(Op::Read), 0);
  EXPECT_EQ(log.Count(Op::Close), 1);
}

TEST(FindInFile, MissingFileRaisesFileNotFound) {
  test::TempDir dir;
  test::ExpectRaises<EInOutError>([&] { FindInFile(dir.File("missing.htm"), "</html>", false); }, 2u);
}

TEST(FindInFile, DirectoryCannotBeSearched) {
  test::TempDir dir;
  std::filesystem::create_directory(dir.Path() / "site.html");
  EXPECT_THROW(FindInFile(dir.File("site.html"), "</html>", false), EInOutError);
}

// A pipe among the pages must not hang the search waiting for a writer.
TEST(FindInFile, PipeIsRefusedWithoutBlocking) {
#ifdef _WIN32
  GTEST_SKIP() << "named pipes do not live among files on Windows";
#else
  test::TempDir dir;
  const std::string path = dir.File("pipe.htm");
  ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
  test::ExpectRaises<EInOutError>([&] { FindInFile(path, "</html>", false); }, 5u);
#endif
}

// Chunks of 131,070 bytes, each after the first starting one pattern length (7) back.
TEST(FindInFile, OccurrencesAroundChunkBoundaries) {
  const struct {
    std::size_t size;
    std::size_t at;  // where "</HTML>" is placed; npos for nowhere
    std::int32_t expected;
    int reads;
  } cases[] = {
      {200000, 131066, 131066, 2},  // across the end of the first chunk
      {200000, 131063, 131063, 1},  // the last place wholly inside the first chunk
      {200000, 131064, 131064, 2},        {200000, 131070, 131070, 2},
      {300000, 262130, 262130, 3},                                      // across the end of the second chunk (262,133)
      {131070, 131063, 131063, 1},                                      // exactly one chunk
      {131070, std::string::npos, -1, 1}, {131071, 131064, 131064, 2},  // one byte more: a second chunk of 8 bytes
      {131071, std::string::npos, -1, 2},
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " @" + std::to_string(c.at));
    std::string page(c.size, 'h');
    if (c.at != std::string::npos) page.replace(c.at, 7, "</HTML>");
    const std::string path = dir.Write("big.htm", page);
    CallLog log;
    EXPECT_EQ(FindInFile(path, "</html>", false), c.expected);
    EXPECT_EQ(log.Count(Op::Read), c.reads);
  }
}

TEST(FindInFile, LongestAllowedPatternStillEnds) {
  test::TempDir dir;
  const std::string pattern(kChunkSize - 1, 'q');
  const std::string path = dir.Write("p.htm", "abc" + pattern);
  EXPECT_EQ(FindInFile(path, pattern, true), 3);
}

TEST(FindInFile, TooLongPatternIsRefusedBeforeTheFileIsOpened) {
  test::TempDir dir;
  const std::string path = dir.Write("p.htm", std::string(300000, 'q'));
  CallLog log;
  for (std::size_t length : {std::size_t(kChunkSize), std::size_t(kChunkSize) + 1, std::size_t(200000)}) {
    SCOPED_TRACE(length);
    // No I/O error: the pattern is no fault of the file.
    test::ExpectRaises<Exception>([&] { FindInFile(path, std::string(length, 'q'), false); }, "Search text too long");
  }
  EXPECT_TRUE(log.calls.empty());
}

// Every failing file operation raises its code and leaves the file closed.
TEST(FindInFile, FailingOperationsRaiseAndClose) {
  const struct {
    Op op;
    int nth;
    platform::ErrorCode code;
  } cases[] = {
      {Op::Length, 1, platform::kAccessDenied}, {Op::Read, 1, platform::kIoDevice},
      {Op::Read, 2, platform::kIoDevice},       {Op::Seek, 1, platform::kNegativeSeek},
      {Op::Close, 1, platform::kGenFailure},
  };
  test::TempDir dir;
  const std::string path = dir.Write("big.htm", Page(300000, {{290000, "</html>"}}));
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.op));
    {
      fault::Scope scope;
      fault::FailNth(c.op, c.code, c.nth);
      try {
        FindInFile(path, "</html>", false);
        ADD_FAILURE() << "no exception";
      } catch (const EInOutError& e) {
        EXPECT_EQ(e.ErrorCode(), c.code);
        EXPECT_EQ(e.Message(), EInOutError::MessageFor(c.code));
      }
    }
    EXPECT_FALSE(test::IsOpenHere(path));
  }
}

// A page that another program holds without sharing: caused for real, or through the
// seam where the system enforces no sharing modes.
TEST(FindInFile, FileHeldWithoutSharingRaisesSharingViolation) {
  test::TempDir dir;
  const std::string path = dir.Write("held.htm", "<html></html>");
  test::ForEachWayOfHolding({Op::OpenRead, platform::kSharingViolation},
                            "only Windows keeps other openers out of a file", [&](test::HeldFile& held) {
                              ASSERT_TRUE(held.Hold(path));
                              test::ExpectRaises<EInOutError>([&] { FindInFile(path, "</html>", false); },
                                                              "I/O error 32");
                            });
}

// Another program shortens the file between two reads of one search.
TEST(FindInFile, FileShrinkingDuringTheSearchEndsIt) {
  const struct {
    std::uintmax_t newSize;
    std::int32_t expected;
  } cases[] = {
      {0, -1},          {100000, -1},  // the second read finds nothing left to read
      {131065, -1},                    // less than one pattern length past the seek point
      {140000, 135000},                // the occurrence that remains is still found
      {135003, -1},                    // the occurrence was cut through
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.newSize);
    const std::string path = dir.Write("shrinking.htm", Page(400000, {{135000, "</html>"}}));
    const std::string other = path;
    int reads = 0;
    fault::Scope scope;
    fault::SetHook([&](Op op) {
      if (op == Op::Read && ++reads == 2) std::filesystem::resize_file(other, c.newSize);
      return platform::kSuccess;
    });
    const std::int32_t found = FindInFile(path, "</html>", false);
    EXPECT_EQ(found, c.expected);
    EXPECT_LE(reads, 2);
  }
}

// Offsets are signed 32-bit: a file too long for them is refused, one just short of
// the limit is searched to its last byte.
TEST(FindInFile, FilesAtTheTwoGigabyteLimit) {
  test::TempDir dir;
  const std::string huge = dir.File("huge.htm");
  std::ofstream(huge, std::ios::binary).close();
  std::error_code sized;
  std::filesystem::resize_file(huge, std::uintmax_t(1) << 31, sized);
  // Wine's server sometimes refuses a sparse file this large (EFBIG) where the disk would hold it.
  if (sized) GTEST_SKIP() << "no 2 GiB file can be made here: " << sized.message();
  {
    CallLog log;
    test::ExpectRaises<EInOutError>([&] { FindInFile(huge, "</html>", false); }, 223u);
    EXPECT_EQ(log.Count(Op::Read), 0);
  }
  EXPECT_FALSE(test::IsOpenHere(huge));

  const std::string largest = dir.File("largest.htm");
  const std::int64_t last = 0x7FFFFFFF - 7;
  {
    std::ofstream out(largest, std::ios::binary);
    out.seekp(last);
    out.write("</html>", 7);
  }
  ASSERT_EQ(std::filesystem::file_size(largest), 0x7FFFFFFFu);
  EXPECT_EQ(FindInFile(largest, "</HTML>", false), last);
}

// Holes of a sparse file read as NUL bytes, which no occurrence spans: they may be
// skipped, and the answers stay those of reading every byte.
TEST(FindInFile, SparseFilesGiveTheAnswersOfReadingEveryByte) {
  constexpr std::int64_t kMiB = 1 << 20;
  const struct {
    std::vector<std::pair<std::int64_t, std::string>> islands;
    std::int32_t expected;
  } cases[] = {
      {{{0, "<html>"}, {8 * kMiB, "</HTML>"}, {20 * kMiB, "</html>"}}, static_cast<std::int32_t>(8 * kMiB)},
      {{{0, "<html>"}, {8 * kMiB - 3, "</ht"}, {8 * kMiB + 2, "ml>"}}, -1},  // a NUL between the halves
      {{{3 * kMiB, "x"}, {30 * kMiB - 7, "</html>"}}, static_cast<std::int32_t>(30 * kMiB - 7)},
      {{{5 * kMiB, "nothing here"}, {12 * kMiB, "x"}}, -1},
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    const std::string path = dir.File("sparse.htm");
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      for (const auto& [at, text] : c.islands) {
        out.seekp(at);
        out << text;
      }
    }
    EXPECT_EQ(FindInFile(path, "</html>", false), c.expected);
  }
}

}  // namespace
}  // namespace kovrin
