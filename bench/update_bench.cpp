// The updater against curl on the same loopback HTTPS server: the check (the
// manifest and its signature), the download of a release of the given size,
// and the program's verification and install after the last byte, reported
// apart; curl fetches the same address to a file in the same folder. The
// server's own time to the first byte (it copies the release per request)
// is in both "request to last byte" rows and in neither "body" row.
//
//   torvel-update-bench RELEASE_PROGRAM SIZE_MIB RUNS
//
// RELEASE_PROGRAM is padded with zero bytes to SIZE_MIB (an ELF with bytes
// after its last segment still loads), so that the release passes every
// check a real one does.
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/core/update_service.h"
#include "release_server.h"
#include "temp_dir.h"
#include "update_fixtures.h"

using namespace torvel;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point start, Clock::time_point end) {
  return std::chrono::duration<double, std::milli>(end - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Row {
  const char* name;
  std::vector<double> ms;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: torvel-update-bench RELEASE_PROGRAM SIZE_MIB RUNS\n");
    return 2;
  }
  const std::filesystem::path release_program = argv[1];
  const std::size_t size = std::stoul(argv[2]) * 1024 * 1024;
  const int runs = std::max(1, std::stoi(argv[3]));

  std::string release = testing::read_file(release_program);
  if (release.size() > size) {
    std::fprintf(stderr, "%s is larger than %zu bytes\n", argv[1], size);
    return 2;
  }
  release.resize(size, '\0');

  testing::TempDir dir;
  const auto executable = dir / "torvel";
  std::filesystem::copy_file(release_program, executable);
  ::chmod(executable.c_str(), 0755);

  const testing::ReleaseServer server(release);
  const UpdateSettings settings = server.settings(executable);
  UpdateService service(settings);

  Row check{"check (manifest and signature)", {}};
  Row download{"download: request to last byte", {}};
  Row body{"  of which the body (Started-Finished)", {}};
  Row install{"verification and install", {}};
  Row whole{"download_and_install, whole", {}};
  Row curl{"curl: request to last byte", {}};
  Row curl_body{"  of which the body (first-last byte)", {}};
  const auto curl_out = dir / "curl-download";
  for (int run = 0; run < runs; ++run) {
    const auto checking = Clock::now();
    auto found = service.check();
    const auto checked = Clock::now();
    if (!found || !*found) {
      std::fprintf(stderr, "check: %s\n", found ? "no update" : found.error().c_str());
      return 1;
    }
    Clock::time_point started{}, finished{};
    const auto installing = Clock::now();
    auto installed = service.download_and_install((*found)->rid, [&](const nlohmann::json& message) {
      if (message["event"] == "Started") started = Clock::now();
      if (message["event"] == "Finished") finished = Clock::now();
    });
    const auto done = Clock::now();
    if (!installed) {
      std::fprintf(stderr, "download_and_install: %s\n", installed.error().c_str());
      return 1;
    }
    check.ms.push_back(ms_since(checking, checked));
    download.ms.push_back(ms_since(installing, finished));
    body.ms.push_back(ms_since(started, finished));
    install.ms.push_back(ms_since(finished, done));
    whole.ms.push_back(ms_since(installing, done));

    // curl's own clock: its start-up is not part of a download.
    const auto fetched = testing::run_tool({"curl", "--silent", "--show-error", "--fail", "--cacert", settings.ca_file,
                                            "--output", curl_out.string(), "--write-out",
                                            "%{time_starttransfer} %{time_total}", server.release_url()});
    if (fetched.exit_code != 0 || std::filesystem::file_size(curl_out) != size) {
      std::fprintf(stderr, "curl: %s\n", fetched.err.c_str());
      return 1;
    }
    double first_byte = 0, total = 0;
    const char* end = fetched.out.data() + fetched.out.size();
    const auto parsed = std::from_chars(fetched.out.data(), end, first_byte);
    std::from_chars(parsed.ptr + 1, end, total);
    curl.ms.push_back(total * 1000);
    curl_body.ms.push_back((total - first_byte) * 1000);
    std::filesystem::remove(curl_out);
  }

  std::printf("release: %zu bytes (%s padded), %d runs, medians (min-max)\n", size, release_program.filename().c_str(),
              runs);
  for (const Row* row : {&check, &download, &body, &install, &whole, &curl, &curl_body}) {
    std::printf("  %-40s %9.1f ms  (%.1f-%.1f)\n", row->name, median(row->ms),
                *std::min_element(row->ms.begin(), row->ms.end()), *std::max_element(row->ms.begin(), row->ms.end()));
  }
  const double mib = static_cast<double>(size) / (1024 * 1024);
  std::printf("  body throughput: program %.0f MiB/s, curl %.0f MiB/s\n", mib / (median(body.ms) / 1000),
              mib / (median(curl_body.ms) / 1000));
  std::printf("  ratios program / curl: request to last byte %.2f, body %.2f, download_and_install whole %.2f\n",
              median(download.ms) / median(curl.ms), median(body.ms) / median(curl_body.ms),
              median(whole.ms) / median(curl.ms));
  return 0;
}
