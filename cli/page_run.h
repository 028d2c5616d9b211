#pragma once
// The run over the pages of the PATHs named: the walk, each page's verdict (for a
// repair, its cut) on a number of threads, the reports in walk order.

#include <functional>
#include <string>
#include <vector>

#include "cli/journal/writer.h"
#include "cli/page_walk.h"
#include "cli/progress_line.h"
#include "cli/report/writer.h"
#include "cli/run_stop.h"
#include "cli/summary.h"

namespace kovrin::cli {

struct PageRunSettings {
  std::vector<std::string> paths;
  Selection selection;   // which pages and folders the walk takes
  bool repair = false;   // cut what is infected; otherwise say what a repair would do
  bool showCut = false;  // a scan reads the ends of what each cut would take
  unsigned jobs = 1;
  // Told of each folder reached through a link before it is walked; may be empty.
  Followed followed;
  // Judges one page of the walk, on the run's threads; empty: as every run judges it
  // (JudgePage with the settings above). The watch's first walk looks at a page in
  // turn with the watch's own looks at it.
  std::function<PageReport(const WalkItem& item)> judge = nullptr;
};

// The default number of threads: the number of processors, but at least 16, since a
// page not in memory keeps its worker waiting on storage, which serves many reads at
// once.
unsigned DefaultJobs();

// Walks settings.paths, judges (for a repair: cuts) every page on settings.jobs threads
// and hands each report that is not clean to writer in walk order, each cut recorded
// in journal first when there is one. The summary's time is the run's. Once stop is
// requested, or when a thread of the run fails, no page is taken any more: the pages
// taken are finished and reported, and the summary says the run was interrupted, and
// why.
Summary RunPages(const PageRunSettings& settings, ReportWriter& writer, ProgressLine& progress,
                 JournalWriter* journal = nullptr, RunStop* stop = nullptr);

}  // namespace kovrin::cli
