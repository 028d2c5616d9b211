// The main window's Find Files and repair run, driven in-process by the clicks a user
// makes, against the same core calls (FindFiles, RepairFiles with the system clean-up)
// with in-memory stand-ins for the window's controls, over one generated clean site.
// A change that makes the window slow shows in the ratio at once. Windows build; under
// Wine it needs an X display:
//
//   xvfb-run -a wine window_bench.exe [pages] [folders]   (10000 pages in 400 folders)

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_support.h"
#include "discovery/find_files.h"
#include "engine/repair_run.h"
#include "engine/system_cleanup.h"
#include "support/message_boxes.h"
#include "ui/Unit1.h"
#include "ui/program_start.h"
#include "ui/wingui/application.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void Generate(const fs::path& root, long pages, long folders) {
  std::mt19937 rng(42);
  const std::vector<fs::path> all = kovrin::bench::RandomFolders(root, folders, rng);
  std::string text;
  while (text.size() < (64 << 10)) text += "<p>news of the day, open the Kernel of sys & vbs</p>\r\n";
  for (long i = 0; i < pages; ++i) {
    std::ofstream out(all[rng() % all.size()] / ("page" + std::to_string(i) + ".html"), std::ios::binary);
    out << "<html><body>\r\n";
    out.write(text.data(), static_cast<std::streamsize>(1024 + rng() % (32 << 10)));
    out << "</body></html>\r\n";
  }
}

struct Typed : kovrin::TextSource {
  explicit Typed(std::string value) : value(std::move(value)) {}
  std::string Text() const override { return value; }
  std::string value;
};

struct Times {
  double find = 1e9;
  double repair = 1e9;
};

Times CoreAlone(const std::string& site) {
  Times times;
  kovrin::bench::Quiet quiet, status, count;
  kovrin::bench::ListOf files;
  auto start = Clock::now();
  kovrin::FindFiles(Typed(site), Typed("*.ht*"), status, count, files, quiet);
  times.find = Since(start);
  start = Clock::now();
  kovrin::RepairFiles(files, quiet, quiet, quiet, quiet, [] { kovrin::CleanSystem(); });
  times.repair = Since(start);
  return times;
}

// As the GUI tests drive it: the program start, the start folder typed, the two
// buttons clicked, every message box closed as soon as it shows.
Times Window(const std::string& site) {
  Times times;
  kovrin::test::MessageBoxCloser boxes;
  wingui::Application app;
  kovrin::CreateForms(app);
  kovrin::TKOVRIN* form = kovrin::KOVRIN;
  form->Show();
  app.ProcessMessages();
  form->EditStartDir.SetText(site);
  auto start = Clock::now();
  ::SendMessageA(form->Button2.Handle(), BM_CLICK, 0, 0);
  app.ProcessMessages();
  times.find = Since(start);
  start = Clock::now();
  ::SendMessageA(form->Button1.Handle(), BM_CLICK, 0, 0);
  app.ProcessMessages();
  times.repair = Since(start);
  return times;
}

}  // namespace

int Run(int argc, char** argv) {
  const long pages = argc > 1 ? std::atol(argv[1]) : 10000;
  const long folders = argc > 2 ? std::atol(argv[2]) : 400;
  const fs::path root = fs::temp_directory_path() / ("kovrin-window-bench-" + std::to_string(::GetCurrentProcessId()));
  const auto generating = Clock::now();
  Generate(root, pages, folders);
  std::printf("site: %ld pages in %ld folders (made in %.1f s)\n", pages, folders, Since(generating));
  const std::string site = root.string();

  CoreAlone(site);  // warm the cache
  Times core, window;
  for (int round = 0; round < 3; ++round) {  // alternating, so that a change of load meets both alike
    const Times c = CoreAlone(site);
    const Times w = Window(site);
    core.find = std::min(core.find, c.find);
    core.repair = std::min(core.repair, c.repair);
    window.find = std::min(window.find, w.find);
    window.repair = std::min(window.repair, w.repair);
  }
  std::error_code ec;
  fs::remove_all(root, ec);

  std::printf("                 core alone   window   window / core\n");
  std::printf("Find Files       %8.3f s  %8.3f s   %5.2f\n", core.find, window.find, window.find / core.find);
  std::printf("repair run       %8.3f s  %8.3f s   %5.2f\n", core.repair, window.repair, window.repair / core.repair);
  return 0;
}

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "window_bench: %s\n", error.what());
    return 1;
  }
}
