// The repair run on one page against a model of the cut rules written from scratch:
// the page is infected when the marker occurs in it, letter case folded; it is cut 8
// bytes after the first end tag (never lengthened), or else 50 bytes before the first
// payload marker (not below 0), or else left alone with a line. The input chooses the
// page's bytes and where the three markers are put in, each in a case of its own, and
// may pad the page so that they straddle the search's chunk boundary.

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/repair_run.h"
#include "platform/upper_case.h"
#include "support/repair_rig.h"

namespace {

const std::string kMarker = "s.open (sys & \"\\Kernel.vbs\")";
const std::string kTag = "</html>";
const std::string kPayload = "filevbs1=\"";

std::string Fold(std::string text) {
  const auto& upper = kovrin::platform::UpperCaseTable();
  for (char& c : text) c = static_cast<char>(upper[static_cast<unsigned char>(c)]);
  return text;
}

// Where text first holds pattern, letter case folded; -1 when nowhere. The pattern
// has no NUL byte, so no occurrence found this way spans one.
std::int64_t First(const std::string& text, const std::string& pattern) {
  const std::size_t at = Fold(text).find(Fold(pattern));
  return at == std::string::npos ? -1 : static_cast<std::int64_t>(at);
}

// What the model says the page becomes, and whether it counts as repaired.
std::string Model(const std::string& page, bool& repaired, bool& newVariant) {
  repaired = newVariant = false;
  if (First(page, kMarker) < 0) return page;
  const auto length = static_cast<std::int64_t>(page.size());
  if (const std::int64_t tag = First(page, kTag); tag >= 0) {
    repaired = true;
    return page.substr(0, static_cast<std::size_t>(std::min(tag + 8, length)));
  }
  if (const std::int64_t payload = First(page, kPayload); payload >= 0) {
    repaired = true;
    return page.substr(0, static_cast<std::size_t>(std::max<std::int64_t>(payload - 50, 0)));
  }
  newVariant = true;
  return page;
}

// The marker in a case the input picks: each letter flipped by one bit of the mask.
std::string InCase(const std::string& text, std::uint8_t mask) {
  std::string out = text;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const char c = out[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (letter && ((mask >> (i % 8)) & 1)) out[i] = static_cast<char>(c ^ 0x20);
  }
  return out;
}

// One file per fuzzing process, removed when the process exits.
struct ScratchFile {
  std::string path;
  ScratchFile() {
    const char* dir = std::getenv("TMPDIR");
    path = std::string(dir && *dir ? dir : "/tmp") + "/kovrin-fuzz-repair-" + std::to_string(getpid()) + ".htm";
  }
  ~ScratchFile() { std::remove(path.c_str()); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  // Header: which markers go in, their cases and places, and the padding.
  const std::uint8_t which = data[0];
  const std::uint8_t cases = data[1];
  const std::size_t places[3] = {data[2], data[3], data[4]};
  const bool pad = (data[5] & 7) == 0;
  std::string page(reinterpret_cast<const char*>(data) + 6, size - 6);
  const std::string* markers[3] = {&kMarker, &kTag, &kPayload};
  for (int k = 0; k < 3; ++k) {
    if ((which >> k) & 1) {
      const std::size_t at = page.empty() ? 0 : places[k] * page.size() / 256;
      page.insert(at, InCase(*markers[k], static_cast<std::uint8_t>(cases + 37 * k)));
    }
  }
  // Pages that end across the first chunk boundary (131,070 bytes), the text a few
  // bytes either side of it.
  if (pad) page.insert(0, std::string(131070 - std::min<std::size_t>(page.size(), 40) + (data[5] >> 3), 'x'));

  static ScratchFile scratch;
  {
    std::ofstream out(scratch.path, std::ios::binary | std::ios::trunc);
    out.write(page.data(), static_cast<std::streamsize>(page.size()));
  }
  bool repaired = false, newVariant = false;
  const std::string expected = Model(page, repaired, newVariant);

  kovrin::test::RepairRig rig({scratch.path});
  rig.Run();

  std::ifstream in(scratch.path, std::ios::binary);
  std::ostringstream after;
  after << in.rdbuf();
  const std::vector<std::string> expectedLines =
      newVariant ? std::vector<std::string>{" new virus version >> " + scratch.path} : std::vector<std::string>{};
  if (after.str() != expected || rig.log.lines != expectedLines ||
      (rig.files.entries[0] == kovrin::kRepairedMark) != repaired) {
    std::fprintf(stderr, "page of %zu bytes: kept %zu, model %zu; repaired %d, model %d; lines %zu\n", page.size(),
                 after.str().size(), expected.size(), rig.files.entries[0] == kovrin::kRepairedMark, repaired,
                 rig.log.lines.size());
    std::abort();
  }
  return 0;
}
