#include "cli/progress_line.h"

#include <cinttypes>

namespace kovrin::cli {

namespace {

constexpr auto kMinInterval = std::chrono::milliseconds(100);

std::string Format(const char* format, auto... values) {
  char text[128];
  std::snprintf(text, sizeof text, format, values...);
  return text;
}

}  // namespace

std::string ProgressText(const ScanCounts& counts, double seconds) {
  const double megabytes = static_cast<double>(counts.bytes) / 1e6;
  std::string text = Format("%" PRId64 "/%" PRId64 "%s pages  %.1f MB", counts.done, counts.found,
                            counts.walkDone ? "" : "+", megabytes);
  if (seconds > 0) text += Format("  %.1f MB/s", megabytes / seconds);
  if (counts.walkDone && counts.done > 0 && seconds > 0) {
    const auto left = static_cast<std::int64_t>(
        static_cast<double>(counts.found - counts.done) * seconds / static_cast<double>(counts.done) + 0.5);
    text += Format("  %" PRId64 ":%02" PRId64 " left", left / 60, left % 60);
  }
  return text;
}

ProgressLine::ProgressLine(std::FILE* stream, bool enabled)
    : stream_(stream), enabled_(enabled), start_(std::chrono::steady_clock::now()) {}

void ProgressLine::Update(const ScanCounts& counts) {
  std::lock_guard lock(mutex_);
  last_ = counts;
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - lastDraw_ < kMinInterval) return;
  lastDraw_ = now;
  const std::string text = ProgressText(counts, std::chrono::duration<double>(now - start_).count());
  // Blanks pad over what a longer line left; no escape sequences, so that every
  // console shows it.
  const std::size_t width = text.size() < drawnWidth_ ? drawnWidth_ : text.size();
  std::fprintf(stream_, "\r%-*s", static_cast<int>(width), text.c_str());
  std::fflush(stream_);
  drawnWidth_ = text.size();
}

ScanCounts ProgressLine::Last() const {
  std::lock_guard lock(mutex_);
  return last_;
}

void ProgressLine::Clear() {
  std::lock_guard lock(mutex_);
  ClearLocked();
}

void ProgressLine::ClearLocked() {
  if (!enabled_ || drawnWidth_ == 0) return;
  std::fprintf(stream_, "\r%*s\r", static_cast<int>(drawnWidth_), "");
  std::fflush(stream_);
  drawnWidth_ = 0;
}

}  // namespace kovrin::cli
