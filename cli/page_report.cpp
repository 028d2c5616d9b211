#include "cli/page_report.h"

namespace kovrin::cli {

const char* StatusName(PageStatus status) {
  switch (status) {
    case PageStatus::Clean: return "clean";
    case PageStatus::Infected: return "infected";
    case PageStatus::Repaired: return "repaired";
    case PageStatus::NewVariant: return "new_variant";
    case PageStatus::MarkerRemains: return "marker_remains";
    case PageStatus::Error: return "error";
  }
  return "error";
}

const char* RuleName(CutRule rule) {
  switch (rule) {
    case CutRule::EndTag: return "end_tag";
    case CutRule::Payload: return "payload";
  }
  return "";
}

}  // namespace kovrin::cli
