#include "engine/repair_run.h"

#include <cstdint>
#include <optional>
#include <string>

#include "engine/exceptions.h"
#include "engine/find_in_file.h"
#include "engine/markers.h"
#include "platform/file_exists.h"

namespace kovrin {

namespace {

using platform::kSuccess;

// Where an infected file is cut, or nothing when neither the end tag nor the payload
// marker is in it. These searches are not guarded: their errors end the run.
std::optional<std::int64_t> CutPosition(const std::string& path) {
  if (const std::int32_t tag = FindInFile(path, kDocumentEndTag, false); tag >= 0) return CutAfterEndTag(tag);
  if (const std::int32_t payload = FindInFile(path, kPayloadMarker, false); payload >= 0) {
    return CutBeforePayload(payload);
  }
  return std::nullopt;
}

// Cuts the file at path off at cut; true when its end was set. A file that cannot be
// opened for writing or positioned is left as it is.
bool CutFile(const std::string& path, std::int64_t cut) {
  platform::File file;
  if (file.OpenReadWrite(path) != kSuccess) return false;
  // An end tag whose last byte ends the file puts the cut one byte past the end;
  // setting the end there would add a byte of undefined content to the page.
  std::int64_t length = 0;
  if (file.Length(length) != kSuccess) return false;
  if (cut > length) cut = length;
  // Setting the end wherever the position happens to be would throw the page away.
  if (file.Seek(cut) != kSuccess) return false;
  const bool cutDone = TruncateFile(file);
  file.Close();
  return cutDone;
}

}  // namespace

bool TruncateFile(platform::File& file) { return file.SetEnd() == kSuccess; }

void RepairFiles(FileList& files, ReportLog& log, ProgressDisplay& progress, UserMessage& message,
                 MessagePump& pump, const std::function<void()>& cleanSystem) {
  log.Clear();
  if (cleanSystem) cleanSystem();

  std::int32_t repaired = 0;
  // Taken once: a list replaced from inside the pump is read up to this count.
  const std::int32_t count = files.Count();
  if (count == 0) message.Show("Please push on Find Files button.");

  for (std::int32_t position = 0; position < count; ++position) {
    progress.SetPosition(static_cast<int>((std::int64_t{position} + 1) * 100 / count));
    progress.SetCounter(std::to_string(position + 1) + "/" + std::to_string(count));
    pump.Pump();

    const std::string path = files.Get(position);
    if (!platform::FileExists(path)) {
      log.Append("error on read (2) >> " + path);
      continue;
    }

    std::int32_t infection = -1;
    try {
      infection = FindInFile(path, kInfectionMarker, false);
    } catch (const EInOutError&) {
      // The suffix names a plain substitute file name for one that cannot be opened
      // under its listed name.
      log.Append("error on read >> " + path + " >> abc" + std::to_string(position) + ".html");
      continue;
    }
    if (infection < 0) continue;

    const std::optional<std::int64_t> cut = CutPosition(path);
    if (!cut) {
      log.Append(" new virus version >> " + path);
      continue;
    }
    if (CutFile(path, *cut)) {
      files.Put(position, kRepairedMark);
      ++repaired;
    }
  }

  message.Show(std::to_string(repaired) + " Infected File Found and Repaired.");
}

}  // namespace kovrin
