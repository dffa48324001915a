/*
 * Tests UpdateService::download_and_install end to end against the HttpsStub. Each test publishes
 * a release, calls check for a rid, and installs it while collecting the JSON progress messages.
 * It then inspects the executable's bytes, inode, mode and the files left beside it. A success
 * must replace the file with a new inode and emit Started, Progress messages, then Finished. A
 * refusal must leave the old executable byte-identical at the same inode, whether the cause is a
 * bad download, a release that cannot start, a slow or stalled server, or a second concurrent
 * install.
 */
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "platform/core/self_install.h"
#include "update_service_fixture.h"

namespace torvel {
namespace {

using Json = nlohmann::json;
using testing::StubResponse;

// One install attempt: the service's result and every progress message the callback got, in order.
struct Installed {
  std::expected<void, std::string> result;
  std::vector<Json> messages;
};

// A failed stat is reported without stopping the test and yields a zeroed stat.
struct stat stat_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info;
}

class InstallTest : public UpdateServiceTest {
 protected:
  // Checks, then downloads and installs what the check found.
  Installed check_and_install(UpdateService& service) {
    // If check fails or finds nothing, a test failure is recorded and a failed Installed with no
    // messages is returned, so the caller's own expectations still run.
    auto found = service.check();
    if (!found || !*found) {
      ADD_FAILURE() << "no update found: " << (found ? "null" : found.error());
      return {std::unexpected(std::string("no update")), {}};
    }
    return install(service, (*found)->rid);
  }
  // Messages are appended as they arrive, so their order is the order the service emitted them.
  Installed install(UpdateService& service, std::uint64_t rid, const DownloadLimits& limits = {}) {
    Installed installed;
    installed.result = service.download_and_install(
        rid, [&](const Json& message) { installed.messages.push_back(message); }, limits);
    return installed;
  }
  // Same as the overload above, with limits passed through to the download.
  Installed check_and_install(UpdateService& service, const DownloadLimits& limits) {
    auto found = service.check();
    if (!found || !*found) {
      ADD_FAILURE() << "no update found: " << (found ? "null" : found.error());
      return {std::unexpected(std::string("no update")), {}};
    }
    return install(service, (*found)->rid, limits);
  }
  // Gives "no failure" for a success, so an EXPECT_EQ on an error text fails readably instead of
  // calling error() on a value.
  std::string error_of(const Installed& installed) {
    return installed.result ? std::string("no failure") : installed.result.error();
  }
  // The old executable is in place, untouched, and nothing is left beside it.
  void expect_untouched(const struct stat& before) {
    // Matching bytes alone would also pass if the file had been rewritten in place. The unchanged
    // inode shows no new file was put in its place.
    EXPECT_TRUE(testing::read_file(executable) == testing::read_file(TORVEL_HELPER_ONE)) << "the executable changed";
    EXPECT_EQ(stat_of(executable).st_ino, before.st_ino);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
  }
};

TEST_F(InstallTest, ProgressArrivesInOrderAndTheExecutableIsReplaced) {
  const std::string artifact = helper_two();
  publish("1.5.0", artifact);
  ::chmod(executable.c_str(), 06750);  // set-id bits are never carried over
  // 06750 adds set-user-id and set-group-id to 0750. After the install only 0750 remains: the
  // permission bits carry over and the set-id bits do not.
  const auto before = stat_of(executable);
  std::filesystem::create_symlink(executable, dir / "link");
  // A stale file with the updater's temporary prefix must be gone afterwards; leftovers later
  // holds only the symlink.
  testing::write_file(dir / ".torvel-update-left-from-a-crash", "stale");
  auto service = make_service(settings());

  const auto installed = check_and_install(service);
  ASSERT_TRUE(installed.result) << installed.result.error();
  const auto& messages = installed.messages;
  ASSERT_GE(messages.size(), 3u);
  EXPECT_EQ(messages.front(), (Json{{"contentLength", artifact.size()}, {"event", "Started"}}));
  EXPECT_EQ(messages.back(), (Json{{"event", "Finished"}}));
  std::uint64_t sum = 0;
  // Between Started and Finished, every message must be a Progress holding only event and
  // chunkLength. Each chunk is 1 to 65536 bytes, and together they sum to the artifact size.
  for (std::size_t i = 1; i + 1 < messages.size(); ++i) {
    ASSERT_EQ(messages[i]["event"], "Progress") << messages[i];
    ASSERT_EQ(messages[i].size(), 2u);
    const auto chunk = messages[i]["chunkLength"].get<std::uint64_t>();
    EXPECT_GT(chunk, 0u);
    EXPECT_LE(chunk, 64u * 1024);
    sum += chunk;
  }
  EXPECT_EQ(sum, artifact.size());

  const auto after = stat_of(executable);
  // A new inode shows the file was replaced rather than written in place. The symlink resolves by
  // path, so it runs the new program too.
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode & 07777, 0750u);
  EXPECT_TRUE(testing::read_file(executable) == artifact);
  EXPECT_EQ(testing::run_tool({executable.string()}).out, "helper two\n");
  EXPECT_EQ(testing::run_tool({(dir / "link").string()}).out, "helper two\n");
  EXPECT_EQ(leftovers(), std::vector<std::string>{"link"});
  // Exactly one manifest request and one artifact request: nothing is fetched twice.
  EXPECT_EQ(stub.request_paths(), (std::vector<std::string>{kManifestPath, kArtifactPath}));

  // A rid is used once.
  EXPECT_EQ(error_of(install(service, 1)), "update 1 is unknown or already used");
  // A spent rid and one never issued get the same text.
  EXPECT_EQ(error_of(install(service, 77)), "update 77 is unknown or already used");
}

TEST_F(InstallTest, TheModeIsKeptAndABodyWithoutLengthIsStartedWithoutOne) {
  // Chunked framing sends no Content-Length, so Started carries contentLength null.
  publish("1.5.0", helper_two(), {.framing = StubResponse::Framing::chunked});
  ::chmod(executable.c_str(), 0700);
  auto service = make_service(settings());
  const auto installed = check_and_install(service);
  ASSERT_TRUE(installed.result) << installed.result.error();
  EXPECT_EQ(installed.messages.front(), (Json{{"contentLength", nullptr}, {"event", "Started"}}));
  EXPECT_EQ(stat_of(executable).st_mode & 07777, 0700u);
  EXPECT_TRUE(testing::read_file(executable) == helper_two());
}

TEST_F(InstallTest, ARunningProgramIsReplaced) {
  publish("1.5.0", helper_two());
  // The old program runs (and keeps running) while its file is replaced.
  const std::string path = executable.string();
  // --wait keeps the helper alive until its stdin closes. Reading its first line proves it has
  // started before the install begins.
  gchar* argv[] = {const_cast<gchar*>(path.c_str()), const_cast<gchar*>("--wait"), nullptr};
  GPid pid = 0;
  gint in = -1, out = -1;
  ASSERT_TRUE(g_spawn_async_with_pipes(nullptr, argv, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid, &in,
                                       &out, nullptr, nullptr));
  std::string first;
  char c = 0;
  while (::read(out, &c, 1) == 1 && c != '\n') first += c;
  EXPECT_EQ(first, "helper one");

  auto service = make_service(settings());
  const auto installed = check_and_install(service);
  EXPECT_TRUE(installed.result) << installed.result.error();
  // Run again by path, the new program prints its marker and then each argument on its own line,
  // the empty argument as an empty line.
  EXPECT_EQ(testing::run_tool({path, "a b", ""}).out, "helper two\na b\n\n");

  ::close(in);
  // Closing stdin ended the old helper's wait. Its exit status of 0 shows it kept running after
  // its file was replaced.
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ::close(out);
}

TEST_F(InstallTest, AFailedDownloadOrVerificationLeavesTheOldExecutable) {
  const std::string artifact = helper_two();
  const auto before = stat_of(executable);
  auto service = make_service(settings());

  // Signed bytes that are not what arrives.
  publish("1.5.0", artifact);
  // Only the last byte changes, so the size still matches but the signature does not. Finished is
  // still sent because the download itself completed.
  stub.route(kArtifactPath, {.body = artifact.substr(0, artifact.size() - 1) + "!"});
  auto installed = check_and_install(service);
  EXPECT_EQ(error_of(installed), "update signature does not match the downloaded file");
  EXPECT_EQ(installed.messages.back(), (Json{{"event", "Finished"}}));
  expect_untouched(before);

  // Signed, but not a program for this machine.
  publish("1.5.0", "#!/bin/sh\necho hello from a script, long enough\n");
  EXPECT_EQ(error_of(check_and_install(service)), "update download is not an x86-64 Linux program (no ELF magic)");
  expect_untouched(before);

  // Cut short under its declared length: a clean end that is not the end.
  publish("1.5.0", artifact, {.declared_length = artifact.size() + 1000});
  // The stub claims 1000 bytes more than it sends, then closes cleanly. The service reports both
  // counts and never sends Finished.
  installed = check_and_install(service);
  EXPECT_EQ(error_of(installed), "update download was cut short: got " + std::to_string(artifact.size()) + " of " +
                                     std::to_string(artifact.size() + 1000) + " bytes");
  for (const auto& message : installed.messages) EXPECT_NE(message["event"], "Finished");
  expect_untouched(before);

  // Declared too large: refused before it starts.
  publish("1.5.0", artifact, {.declared_length = 200000000});
  // 134217728 is 128 MiB. A declared length above it is refused before Started, so no message is
  // sent at all.
  installed = check_and_install(service);
  EXPECT_EQ(error_of(installed), "update download is too large: 200000000 bytes (at most 134217728)");
  EXPECT_TRUE(installed.messages.empty());
  expect_untouched(before);

  publish("1.5.0", artifact, {.status = 404, .reason = "Not Found"});
  EXPECT_EQ(error_of(check_and_install(service)), "update download failed: the server answered 404 Not Found");
  expect_untouched(before);

  // The artifact's own redirects must stay on https.
  const std::string plain = "http://127.0.0.1:" + std::to_string(stub.port()) + "/plain";
  // The redirect points to plain http on the same stub, and the service must refuse it by its
  // address.
  publish("1.5.0", artifact, {.status = 302, .reason = "Found", .headers = {{"Location", plain}}});
  EXPECT_EQ(error_of(check_and_install(service)),
            "update download failed: refusing " + plain + " (only https addresses are allowed)");
  expect_untouched(before);
}

// Signed and an x86-64 program, but built against a newer library than the
// one beside the executable: it would install and then never start.
TEST_F(InstallTest, AReleaseThisSystemCannotStartIsNotInstalled) {
  // The older library beside the executable lacks TORVEL_LOADER_TEST_2. The expected loader
  // message shows the trial run found that library there.
  testing::TempDir build;
  const auto fixture = testing::build_loader_fixture(build.path());
  const auto beside = dir / testing::LoaderFixture::soname;
  std::filesystem::copy_file(fixture.old_library, beside);
  const auto before = stat_of(executable);
  const std::string release = testing::read_file(fixture.program);
  publish("1.5.0", release);
  auto service = make_service(settings());

  auto installed = check_and_install(service);
  const std::string error = error_of(installed);
  EXPECT_TRUE(error.starts_with("update download would not start on this system (")) << error;
  EXPECT_NE(error.find("version `TORVEL_LOADER_TEST_2' not found"), std::string::npos) << error;
  EXPECT_EQ(installed.messages.back(), (Json{{"event", "Finished"}}));
  EXPECT_TRUE(testing::read_file(executable) == testing::read_file(TORVEL_HELPER_ONE)) << "the executable changed";
  EXPECT_EQ(stat_of(executable).st_ino, before.st_ino);
  // The copied library is the only file left; the refused download leaves no temporary file
  // behind.
  EXPECT_EQ(leftovers(), std::vector<std::string>{testing::LoaderFixture::soname});

  // Beside the library it needs, the same release installs.
  std::filesystem::copy_file(fixture.library, beside, std::filesystem::copy_options::overwrite_existing);
  installed = check_and_install(service);
  EXPECT_TRUE(installed.result) << error_of(installed);
  EXPECT_TRUE(testing::read_file(executable) == release);
}

// Signed x86-64 files that every check of the file's kind passes, but that
// would never start as the program: refused before the rename, each with
// its own text.
TEST_F(InstallTest, AReleaseThatCouldNotStartIsNeverInstalled) {
  testing::TempDir build;
  const auto trial = testing::build_trial_fixture(build.path());
  const auto before = stat_of(executable);
  auto service = make_service(settings());
  // trial_run bounds the version query, and its 500 ms appears in the hang case's text.
  const DownloadLimits limits{.trial_run = std::chrono::milliseconds(500)};
  struct Case {
    const char* name;
    std::filesystem::path release;
    std::string text;
  } cases[] = {
      {"a shared library", trial.library, "update download is a shared library, not a program (no interpreter)"},
      {"an object file", trial.object, "update download is not a program (ELF type 1)"},
      {"no entry point", trial.no_entry, "update download has no entry point"},
      {"an interpreter this system lacks", trial.missing_interpreter,
       std::string("update download needs the interpreter ") + testing::kMissingInterpreter +
           ", which this system does not have: No such file or directory (os error 2)"},
      {"another version", trial.wrong_version, "update download says it is version \"1.4.9\", not 1.5.0"},
      {"a failing answer", trial.fails, "update download exited with 3 when asked its version"},
      {"a crash", trial.crashes, "update download was ended by a signal when asked its version"},
      {"no answer", trial.hangs, "update download did not answer --version within 500 ms"},
  };
  // One service handles every case, and each publish and check gives a fresh rid. Each refusal
  // comes after the download completes, so Finished is the last message.
  for (const auto& c : cases) {
    publish("1.5.0", testing::read_file(c.release));
    const auto installed = check_and_install(service, limits);
    EXPECT_EQ(error_of(installed), c.text) << c.name;
    ASSERT_FALSE(installed.messages.empty()) << c.name;
    EXPECT_EQ(installed.messages.back(), (Json{{"event", "Finished"}})) << c.name;
    expect_untouched(before);
  }
}

TEST_F(InstallTest, AReleaseThatAnswersItsVersionIsInstalled) {
  testing::TempDir build;
  const auto trial = testing::build_trial_fixture(build.path());
  struct Case {
    const char* name;
    std::filesystem::path release;
  } cases[] = {
      {"a program with an interpreter", trial.answers},
      // Asked in an environment of PATH alone, with standard input at its end.
      {"a program that needs a bare environment", trial.picky},
      {"a static program", trial.static_program},
  };
  // Each case restores helper one and makes a new service, because the previous case replaced the
  // executable.
  for (const auto& c : cases) {
    // An empty path means the static build failed in build_trial_fixture.
    if (c.release.empty()) {
      std::printf("skipped %s: this system links no static program\n", c.name);
      continue;
    }
    std::filesystem::copy_file(TORVEL_HELPER_ONE, executable, std::filesystem::copy_options::overwrite_existing);
    publish("1.5.0", testing::read_file(c.release));
    auto service = make_service(settings());
    const auto installed = check_and_install(service);
    EXPECT_TRUE(installed.result) << c.name << ": " << error_of(installed);
    EXPECT_TRUE(testing::read_file(executable) == testing::read_file(c.release)) << c.name;
    EXPECT_EQ(leftovers(), std::vector<std::string>{}) << c.name;
  }
}

// A server that keeps a download alive with a few bytes now and then: ended
// when a window of it falls under the floor, or when the whole takes too
// long.
TEST_F(InstallTest, ADrippingDownloadIsEnded) {
  const auto before = stat_of(executable);
  auto service = make_service(settings());
  // 64 bytes every 50 ms is about 1280 bytes/s.
  const StubResponse drip{.trickle = std::chrono::milliseconds(50), .trickle_size = 64};
  struct Case {
    const char* name;
    DownloadLimits limits;
    std::string text;
  } cases[] = {
      {"under the floor",
       {.min_rate = 16 * 1024, .rate_window = std::chrono::milliseconds(300)},
       "update download failed: it arrived at less than 16 KiB/s over 300 ms"},
      {"past the deadline",
       {.min_rate = 0, .deadline = std::chrono::seconds(1)},
       "update download failed: it did not arrive whole within 1 s"},
      {"under a floor in bytes",
       {.min_rate = 100000, .rate_window = std::chrono::milliseconds(300)},
       "update download failed: it arrived at less than 100000 bytes/s over 300 ms"},
  };
  // The first floor asks 16384 bytes/s over 300 ms, about 4915 bytes per window, against roughly
  // 384 dripped. The expected texts give a floor that is a multiple of 1024 in KiB/s and any other
  // floor in bytes/s. With min_rate 0, the expected failure is the deadline's.
  for (const auto& c : cases) {
    publish("1.5.0", helper_two(), drip);
    const auto installed = check_and_install(service, c.limits);
    EXPECT_EQ(error_of(installed), c.text) << c.name;
    ASSERT_FALSE(installed.messages.empty()) << c.name;
    EXPECT_EQ(installed.messages.front()["event"], "Started") << c.name;
    // The download never completes, so Finished must never appear.
    for (const auto& message : installed.messages) EXPECT_NE(message["event"], "Finished") << c.name;
    expect_untouched(before);
  }
}

TEST_F(InstallTest, AStalledDownloadTimesOutAndOneInstallRunsAtATime) {
  const std::string artifact = helper_two();
  const auto before = stat_of(executable);
  auto s = settings();
  s.io_timeout = std::chrono::seconds(2);
  auto service = make_service(s);
  // The stub sends half the artifact and then nothing, so the 2 s io_timeout is what ends the
  // download.
  publish("1.5.0", artifact, {.stall_after = artifact.size() / 2});
  // Two checks give two rids for the same release: one to block in a download and one to try
  // meanwhile.
  auto first = service.check();
  auto second = service.check();
  ASSERT_TRUE(first && *first && second && *second);

  auto running = std::async(std::launch::async, [&] { return install(service, (*first)->rid); });
  // Waits up to 5 s (500 × 10 ms) for a third request, the artifact after two manifests, so the
  // second install starts while the first is downloading.
  for (int i = 0; i < 500 && stub.request_paths().size() < 3; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(error_of(install(service, (*second)->rid)), "an update is already being installed");
  const auto stalled = running.get();
  EXPECT_EQ(error_of(stalled), "update download failed: the server sent nothing for 2 s");
  EXPECT_EQ(stalled.messages.front()["event"], "Started");
  expect_untouched(before);
  // The refused rid was not used up.
  publish("1.5.0", artifact);
  EXPECT_TRUE(install(service, (*second)->rid).result);
}

// Each case changes one setting so the installation cannot replace itself. check must then succeed
// with no update, log exactly one line giving the reason, and send the stub no request.
TEST_F(UpdateServiceTest, AnInstallationThatCannotReplaceItselfReportsNoUpdateWithoutARequest) {
  publish("1.5.0", helper_two());
  struct Case {
    const char* name;
    std::function<void(UpdateSettings&)> change;
    std::string reason;
  };
  std::vector<Case> cases = {
      {"no endpoint", [](UpdateSettings& s) { s.endpoint.clear(); }, "no update endpoint is configured"},
      {"switched off", [](UpdateSettings& s) { s.self_update = false; }, "self-update is switched off in this build"},
      {"under /usr", [](UpdateSettings& s) { s.executable = "/usr/bin/env"; },
       "it is installed under /usr, where the system's package manager owns it"},
      {"folder takes no file", [](UpdateSettings& s) { s.executable = "/proc/self/status"; }, ""},
  };
  const auto foreign = dir / "foreign" / "torvel";
  std::filesystem::create_directories(foreign.parent_path());
  std::filesystem::copy_file(TORVEL_HELPER_ONE, foreign);
  // Root ignores folder write permission, so the read-only-folder case only holds for other users.
  // As root, chown instead gives the copy to another owner.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    cases.push_back(
        {"another user's", [&](UpdateSettings& s) { s.executable = foreign; }, "it belongs to another user"});
  } else {
    cases.push_back(
        {"another user's", [](UpdateSettings& s) { s.executable = "/etc/hostname"; }, "it belongs to another user"});
    const auto locked = dir / "locked" / "torvel";
    std::filesystem::create_directories(locked.parent_path());
    std::filesystem::copy_file(TORVEL_HELPER_ONE, locked);
    ::chmod(locked.parent_path().c_str(), 0555);
    cases.push_back({"read-only folder", [&](UpdateSettings& s) { s.executable = locked; }, ""});
  }
  for (const auto& c : cases) {
    auto s = settings();
    c.change(s);
    log.clear();
    auto found = make_service(s).check();
    ASSERT_TRUE(found) << c.name << ": " << found.error();
    EXPECT_FALSE(*found) << c.name;
    ASSERT_EQ(log.size(), 1u) << c.name;
    const std::string prefix = "updater: " + s.executable.string() + " is not updated by the program (";
    EXPECT_TRUE(log[0].starts_with(prefix)) << log[0];
    // An empty reason marks a case whose text ends in an operating-system message, so only its
    // start is checked.
    if (c.reason.empty()) {
      EXPECT_TRUE(log[0].starts_with(prefix + "its folder takes no new file: ")) << log[0];
    } else {
      EXPECT_EQ(log[0], prefix + c.reason + ")");
    }
  }
  ::chmod((dir / "locked").c_str(), 0755);
  EXPECT_EQ(stub.requests().size(), 0u);
  // The probe leaves nothing behind.
  for (const auto& name : leftovers()) EXPECT_FALSE(name.starts_with(".torvel-update-")) << name;
  // A fine installation is asked about, and its probe leaves nothing either.
  auto found = make_service(settings()).check();
  // The unchanged settings do reach the server, with exactly one request.
  ASSERT_TRUE(found && *found);
  EXPECT_EQ(stub.requests().size(), 1u);
  for (const auto& name : leftovers()) EXPECT_FALSE(name.starts_with(".torvel-update-")) << name;
}

// Paths are judged after lexical normalization and by whole components, and only /usr/local is
// exempt. So /usr/local/../bin counts as /usr/bin, /usr/localbin is under /usr but not /usr/local,
// and /usrx is not under /usr at all.
TEST(SelfInstallPaths, OnlyUsrLocalIsOursUnderUsr) {
  EXPECT_TRUE(is_under_system_usr("/usr/bin/torvel"));
  EXPECT_TRUE(is_under_system_usr("/usr/lib/torvel/torvel"));
  EXPECT_TRUE(is_under_system_usr("/usr/local/../bin/torvel"));
  EXPECT_TRUE(is_under_system_usr("/usr/localbin/torvel"));
  EXPECT_FALSE(is_under_system_usr("/usr/local/bin/torvel"));
  EXPECT_FALSE(is_under_system_usr("/opt/torvel/torvel"));
  EXPECT_FALSE(is_under_system_usr("/home/user/.local/bin/torvel"));
  EXPECT_FALSE(is_under_system_usr("/usrx/bin/torvel"));
}

}  // namespace
}  // namespace torvel
