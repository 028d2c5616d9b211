// The version block of each Windows program, read back the way Windows reads it for the
// file's properties: the project's one version, the product and the team.

#include <gtest/gtest.h>

#include <string>

#include "kovrin_version.h"

#ifdef _WIN32
#include <windows.h>

#include <vector>

#include "support/child_process.h"
#endif

namespace kovrin::test {
namespace {

#ifdef _WIN32

// A program of the build: the folder above the test programs' one holds them.
std::string BuiltProgram(const std::string& name) {
  const std::string tests = ProgramPath();
  const std::string testFolder = tests.substr(0, tests.find_last_of('\\'));
  return testFolder.substr(0, testFolder.find_last_of('\\') + 1) + name;
}

// An empty data_ is the one sign of failure. The queries get pointers into data_, so their results
// are copied out before they are returned.
class VersionBlock {
 public:
  explicit VersionBlock(const std::string& file) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(file.c_str(), &ignored);
    if (size == 0) return;
    data_.resize(size);
    // The buffer already has its full size here, so without the clearing a failed read would count
    // as present.
    if (!GetFileVersionInfoA(file.c_str(), 0, size, data_.data())) data_.clear();
  }

  bool Present() const { return !data_.empty(); }

  // Returns an all-zero structure when the query fails, which the signature check in the test then
  // reports.
  VS_FIXEDFILEINFO Fixed() {
    void* value = nullptr;
    UINT size = 0;
    if (!VerQueryValueA(data_.data(), "\\", &value, &size) || size < sizeof(VS_FIXEDFILEINFO)) return {};
    return *static_cast<const VS_FIXEDFILEINFO*>(value);
  }

  // The language and code page the strings are under, as the properties page looks them up.
  DWORD Translation() {
    void* value = nullptr;
    UINT size = 0;
    if (!VerQueryValueA(data_.data(), "\\VarFileInfo\\Translation", &value, &size) || size < 4) return 0;
    const WORD* pair = static_cast<const WORD*>(value);
    // MAKELONG takes the low word first. The block stores the language before the code page, so
    // 0x0409 and 0x04B0 become 0x040904B0.
    return MAKELONG(pair[1], pair[0]);
  }

  std::string Text(const std::string& key) {
    // Eight hexadecimal digits and the closing null.
    char language[9];
    // The zero padding matters: the string table's name is 040904B0, with its leading zero.
    wsprintfA(language, "%08lX", Translation());
    const std::string path = std::string("\\StringFileInfo\\") + language + "\\" + key;
    void* value = nullptr;
    UINT size = 0;
    // A missing or empty string comes back as a visible word, so a failed comparison shows what
    // happened.
    if (!VerQueryValueA(data_.data(), path.c_str(), &value, &size) || size == 0) return "(none)";
    return static_cast<const char*>(value);
  }

 private:
  std::vector<char> data_;
};

TEST(VersionBlock, EachProgramCarriesTheProjectVersionProductAndTeam) {
  // The major number goes in the high word: version 1.2.3 gives 0x00010002 here and 0x00030000 in
  // low, whose fourth part stays zero.
  const DWORD high = MAKELONG(KOVRIN_VERSION_MINOR, KOVRIN_VERSION_MAJOR);
  const DWORD low = MAKELONG(0, KOVRIN_VERSION_PATCH);
  for (const std::string name : {"kovrin.exe", "kovrin-cli.exe"}) {
    VersionBlock block(BuiltProgram(name));
    // ASSERT leaves the test at once, so the queries below do not run on an empty buffer.
    ASSERT_TRUE(block.Present()) << name << ": no version block (error " << GetLastError() << ")";
    const VS_FIXEDFILEINFO fixed = block.Fixed();
    EXPECT_EQ(fixed.dwSignature, 0xFEEF04BDu) << name;
    EXPECT_EQ(fixed.dwFileVersionMS, high) << name;
    EXPECT_EQ(fixed.dwFileVersionLS, low) << name;
    EXPECT_EQ(fixed.dwProductVersionMS, high) << name;
    EXPECT_EQ(fixed.dwProductVersionLS, low) << name;
    EXPECT_EQ(fixed.dwFileType, static_cast<DWORD>(VFT_APP)) << name;

    EXPECT_EQ(block.Translation(), 0x040904B0u) << name << ": U.S. English, Unicode";
    EXPECT_EQ(block.Text("FileVersion"), KOVRIN_VERSION) << name;
    EXPECT_EQ(block.Text("ProductVersion"), KOVRIN_VERSION) << name;
    EXPECT_EQ(block.Text("ProductName"), "KOVRIN") << name;
    EXPECT_EQ(block.Text("CompanyName"), "KOVRIN developers") << name;
    EXPECT_EQ(block.Text("OriginalFilename"), name);
    EXPECT_NE(block.Text("LegalCopyright").find("MIT License"), std::string::npos) << name;
    // Searching backwards from position 0 can match only at the very start, so this checks the
    // prefix.
    EXPECT_EQ(block.Text("FileDescription").rfind("KOVRIN", 0), 0u) << name << ": " << block.Text("FileDescription");
  }
}

#else

TEST(VersionBlock, EachProgramCarriesTheProjectVersionProductAndTeam) {
  GTEST_SKIP() << "a version block is part of a Windows program file; kovrin-cli --version is tested in cli_tests";
}

#endif

}  // namespace
}  // namespace kovrin::test
