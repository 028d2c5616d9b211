#pragma once
// The worm's traces in a page, and where each one puts the cut. The marker search
// folds case, so each matches whatever the case of its letters in the file.

#include <cstdint>

namespace kovrin {

// The line the worm appends to run its script; its presence makes a page infected.
inline constexpr char kInfectionMarker[] = "s.open (sys & \"\\Kernel.vbs\")";
// The page's own end: the appended script follows it.
inline constexpr char kDocumentEndTag[] = "</html>";
// The start of the worm's payload, for pages that have no end tag.
inline constexpr char kPayloadMarker[] = "filevbs1=\"";

// What the end tag keeps: the tag and the one byte after it (the carriage return of
// a CR LF line end), 8 bytes from where the tag starts.
inline constexpr std::int64_t kKeptFromEndTag = sizeof kDocumentEndTag - 1 + 1;
// What goes before the payload marker: the 50 bytes where the worm's script begins.
inline constexpr std::int64_t kRemovedBeforePayload = 50;

// Where the cut goes when the end tag starts at offset tag.
inline constexpr std::int64_t CutAfterEndTag(std::int32_t tag) { return std::int64_t{tag} + kKeptFromEndTag; }

// Where the cut goes when only the payload marker was found, at offset payload: the
// marker goes with the rest, and so do the bytes before it that the script begins with.
inline constexpr std::int64_t CutBeforePayload(std::int32_t payload) {
  return payload < kRemovedBeforePayload ? 0 : std::int64_t{payload} - kRemovedBeforePayload;
}

}  // namespace kovrin
