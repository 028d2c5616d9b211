// What a page costs the console beside its search: opening it below the held folder
// so that nothing but a regular file is ever opened and no link is followed, against
// the plain open by name and the system's other ways to the same page. On Linux:
// openat2 to a handle that can only tell the kind, then the open through /proc/self/fd,
// against what the console did before (the existence test by name, then the open by
// name), the plain open by name and an openat2 straight to a read handle (which would
// open a device swapped in). On Windows (under Wine): the NT open relative to the held
// folder with its checks, against CreateFile by name and the window's existence test
// before it. Then the search: one reading for the three markers against the three
// searches of the window, on clean and on infected pages. Warm cache, best of several
// passes, microseconds per page.
//
//   page_open_bench FOLDER [pages] [runs]     (20000 pages, 5 runs by default)
//   wine build/w64/bench/page_open_bench.exe FOLDER 4000 3
//
// Run it under tests/kovrin_without_openat2 to see the open a name at a time, as on a
// kernel without openat2.

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "engine/find_in_file.h"
#include "engine/marker_search.h"
#include "engine/markers.h"
#include "platform/folder.h"
#include "platform/path.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr std::uint32_t kChunk = 128 * 1024;

// Best of runs passes over every page, in microseconds per page.
double PerPage(int runs, std::size_t pages, const std::function<void()>& pass) {
  double best = 0;
  for (int run = 0; run < runs; ++run) {
    const auto start = Clock::now();
    pass();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (run == 0 || seconds < best) best = seconds;
  }
  return best * 1e6 / static_cast<double>(pages);
}

// A reference way to a page and what it took, as one line of the table.
struct Reference {
  const char* label;
  double perPage = 0;
};

#ifdef _WIN32

void ReadToEnd(HANDLE file, unsigned char* buffer) {
  DWORD got = 0;
  while (::ReadFile(file, buffer, kChunk, &got, nullptr) && got > 0) {
  }
}

// The system's own calls, by name: what any program pays for the page.
std::vector<Reference> ReferencePasses(const std::string& rootText, const std::vector<std::string>& relative,
                                       unsigned char* buffer, int runs) {
  const std::size_t pages = relative.size();
  const double byName = PerPage(runs, pages, [&] {
    for (const std::string& name : relative) {
      const HANDLE file = ::CreateFileA((rootText + "\\" + name).c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
      LARGE_INTEGER size{};
      ::GetFileSizeEx(file, &size);
      ReadToEnd(file, buffer);
      ::CloseHandle(file);
    }
  });
  const double before = PerPage(runs, pages, [&] {
    for (const std::string& name : relative) {
      const std::string path = rootText + "\\" + name;
      ::GetFileAttributesA(path.c_str());
      const HANDLE file = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, 0, nullptr);
      LARGE_INTEGER size{};
      ::GetFileSizeEx(file, &size);
      ReadToEnd(file, buffer);
      ::CloseHandle(file);
    }
  });
  return {{"CreateFile by name, size, read, close:                       ", byName},
          {"existence test by name, then as above (the window's floor):  ", before}};
}

#else

void ReadToEnd(int fd, unsigned char* buffer) {
  while (::read(fd, buffer, kChunk) > 0) {
  }
}

std::vector<Reference> ReferencePasses(const std::string& rootText, const std::vector<std::string>& relative,
                                       unsigned char* buffer, int runs) {
  const std::size_t pages = relative.size();
  const double byName = PerPage(runs, pages, [&] {
    for (const std::string& name : relative) {
      const int fd = ::open((rootText + "/" + name).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      struct stat st {};
      ::fstat(fd, &st);
      ReadToEnd(fd, buffer);
      ::close(fd);
    }
  });
  const double before = PerPage(runs, pages, [&] {
    for (const std::string& name : relative) {
      const std::string path = rootText + "/" + name;
      struct stat st {};
      ::stat(path.c_str(), &st);
      const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      ::fstat(fd, &st);
      ReadToEnd(fd, buffer);
      ::close(fd);
    }
  });
  const int rootFd = ::open(rootText.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  const double direct = PerPage(runs, pages, [&] {
    for (const std::string& name : relative) {
      open_how how{};
      how.flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC;
      how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
      const int fd = static_cast<int>(::syscall(SYS_openat2, rootFd, name.c_str(), &how, sizeof how));
      struct stat st {};
      ::fstat(fd, &st);
      ReadToEnd(fd, buffer);
      ::close(fd);
    }
  });
  ::close(rootFd);
  return {{"open by name, fstat, read, close:                            ", byName},
          {"stat by name, then as above (the console before):            ", before},
          {"openat2 to a read handle, fstat, read, close (opens devices): ", direct}};
}

#endif

std::string Page(std::mt19937& rng, bool infected) {
  std::string page = "<html><head><title>page</title></head><body>\r\n";
  const std::size_t size = 2000 + rng() % 8000;
  while (page.size() < size) page += "<p>Fresh bread every morning, open Monday to Saturday.</p>\r\n";
  page += "</body></html>\r\n";
  if (infected) page += std::string("<script>filevbs1=\"x\"\r\n") + kovrin::kInfectionMarker + "\r\n</script>\r\n";
  return page;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: page_open_bench FOLDER [pages] [runs]\n");
    return 2;
  }
  const fs::path root = fs::path(argv[1]) / "page-open-bench";
  const long count = argc > 2 ? std::atol(argv[2]) : 20000;
  const int runs = argc > 3 ? std::atoi(argv[3]) : 5;
  std::mt19937 rng(7);
  fs::remove_all(root);
  const std::vector<fs::path> folders = kovrin::bench::RandomFolders(root, count / 20 + 1, rng);
  std::vector<std::string> relative;  // below root
  for (long i = 0; i < count; ++i) {
    const fs::path path = folders[rng() % folders.size()] / ("page" + std::to_string(i) + ".htm");
    std::ofstream(path, std::ios::binary) << Page(rng, i % 10 == 0);
    relative.push_back(fs::relative(path, root).string());
  }
  const std::string rootText = root.string();
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[kChunk]);
  const std::size_t pages = relative.size();

  const std::vector<Reference> references = ReferencePasses(rootText, relative, buffer.get(), runs);
  kovrin::platform::Folder folder;
  if (folder.Open(rootText) != 0) return 1;
  const double held = PerPage(runs, pages, [&] {
    for (const std::string& name : relative) {
      kovrin::platform::File file;
      if (folder.OpenRead(name, file) != 0) std::abort();
      std::uint32_t got = 0;
      do {
        file.Read(buffer.get(), kChunk, got);
      } while (got == kChunk);
    }
  });
  // The cut's open: for reading and writing, shared with nobody, and the identity it
  // checks before it cuts.
  const double forCut = PerPage(runs, pages, [&] {
    for (const std::string& name : relative) {
      kovrin::platform::File file;
      kovrin::platform::FileIdentity identity;
      if (folder.OpenReadWrite(name, file) != 0 || file.Identity(identity) != 0) std::abort();
    }
  });

  // The search, through the held open: the window's searches (the end tag and the
  // payload marker only on an infected page) against one reading.
  const double three = PerPage(runs, pages, [&] {
    for (const std::string& name : relative) {
      kovrin::platform::File file;
      folder.OpenRead(name, file);
      if (kovrin::FindInOpenFile(file, kovrin::kInfectionMarker, false) < 0) continue;
      file.Seek(0);
      if (kovrin::FindInOpenFile(file, kovrin::kDocumentEndTag, false) >= 0) continue;
      file.Seek(0);
      kovrin::FindInOpenFile(file, kovrin::kPayloadMarker, false);
    }
  });
  const kovrin::MarkerSearch markers;
  const double one = PerPage(runs, pages, [&] {
    for (const std::string& name : relative) {
      kovrin::platform::File file;
      folder.OpenRead(name, file);
      markers.Find(file);
    }
  });
  fs::remove_all(root);

  std::printf("%zu pages of 2 to 10 KB, one in ten infected, best of %d warm passes, microseconds per page:\n", pages,
              runs);
  for (const Reference& reference : references) std::printf("  %s%7.2f\n", reference.label, reference.perPage);
  std::printf("  held folder: the checked open below it, read, close:         %7.2f  (%.2f x the open by name)\n", held,
              held / references[0].perPage);
  std::printf("  held folder: the cut's open (read-write, unshared), identity: %6.2f\n", forCut);
  std::printf("  held open + the window's searches:                            %7.2f\n", three);
  std::printf("  held open + one reading for the three markers:                %7.2f  (%.2f x the searches)\n", one,
              one / three);
  return 0;
}
