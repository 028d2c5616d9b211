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

const char* RuleName(CutRuleKind rule) { return rule == CutRuleKind::EndTag ? "end_tag" : "payload"; }

}  // namespace kovrin::cli
