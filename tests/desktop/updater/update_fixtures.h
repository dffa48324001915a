// Fixtures of the updater tests, made at test time: a certificate authority
// and a server certificate for 127.0.0.1 (by the openssl tool), minisign key
// pairs and signatures (by libsodium), and a loopback HTTPS server whose
// answers each test scripts, down to cut-short and stalled bodies.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace torvel::testing {

// Runs a program with an argument list; its exit code, stdout and stderr.
struct ToolRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};
ToolRun run_tool(const std::vector<std::string>& argv, const std::filesystem::path& cwd = {});

struct TestCertificates {
  std::filesystem::path ca;    // PEM of the authority (the client's trust store)
  std::filesystem::path cert;  // server certificate for 127.0.0.1 and localhost
  std::filesystem::path key;
};
// Made once per test process, in a folder removed at exit.
const TestCertificates& test_certificates();

// A minisign key pair with a random key id.
struct SigningKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> public_key{};
  std::array<std::uint8_t, 64> secret_key{};
  static SigningKey generate();
  // From a 32-byte Ed25519 seed and a key id, both in hex.
  static SigningKey from_seed(const std::string& seed_hex, const std::string& key_id_hex);
  // The release key of the test executables (test_release_key.txt).
  static SigningKey test_release_key();
  // Base64 of the two-line public-key file: the updater's key setting.
  std::string setting() const;
  // The four-line signature file over `file`; `prehashed` picks "ED" over
  // the legacy "Ed".
  std::string sign(const std::string& file, const std::string& trusted_comment, bool prehashed = true) const;
};

// Built here by the C compiler: a program that needs symbol version
// TORVEL_LOADER_TEST_2 of a library it looks for beside itself ($ORIGIN), and
// two builds of that library, one with that version and an older one without
// it (as a release built against a newer C library meets an older one).
struct LoaderFixture {
  static constexpr const char* soname = "libtorvelloadertest.so.1";
  std::filesystem::path program;
  std::filesystem::path library;
  std::filesystem::path old_library;
};
LoaderFixture build_loader_fixture(const std::filesystem::path& dir);

// Releases that pass every check of the file's kind and signature but
// could never start as the program, built here by the C compiler (the
// library is a copy of the system's libz), and `answers`, one that does.
// Each but `library` and `object` is asked "--version" alone.
struct TrialFixture {
  std::filesystem::path answers;              // prints 1.5.0 and exits 0
  std::filesystem::path static_program;       // the same, linked statically; empty when this system cannot
  std::filesystem::path library;              // a shared library: no interpreter
  std::filesystem::path object;               // a relocatable object file
  std::filesystem::path no_entry;             // `answers` with its entry point zeroed
  std::filesystem::path missing_interpreter;  // its interpreter path does not exist
  std::filesystem::path wrong_version;        // prints 1.4.9
  std::filesystem::path fails;                // prints 1.5.0 and exits 3
  std::filesystem::path crashes;              // ends by SIGSEGV
  std::filesystem::path hangs;                // closes its outputs and never ends
  std::filesystem::path picky;                // prints 1.5.0 only with PATH alone and standard input at its end
};
TrialFixture build_trial_fixture(const std::filesystem::path& dir);
inline constexpr const char* kMissingInterpreter = "/nonexistent/torvel-trial/ld-linux-x86-64.so.2";

std::string base64(const std::string& bytes);
std::string gzip(const std::string& bytes);

struct StubResponse {
  unsigned status = 200;
  std::string reason = "OK";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  enum class Framing { content_length, chunked, until_close } framing = Framing::content_length;
  std::optional<std::uint64_t> declared_length;      // a Content-Length other than the body's
  std::optional<std::size_t> stall_after;            // send this much of the body, then nothing more
  std::optional<std::chrono::milliseconds> trickle;  // `trickle_size` bytes per interval
  std::size_t trickle_size = 1;
};

struct StubRequest {
  std::string method;
  std::string path;
  std::map<std::string, std::string> headers;  // names in lower case
};

class HttpsStub {
 public:
  // `port` 0: any free loopback port. `on_request` sees each request as it
  // arrives, on the stub's thread.
  explicit HttpsStub(std::uint16_t port = 0, std::function<void(const StubRequest&)> on_request = {});
  ~HttpsStub();
  HttpsStub(const HttpsStub&) = delete;
  HttpsStub& operator=(const HttpsStub&) = delete;

  void route(const std::string& path, StubResponse response);
  // While held, requests are seen (and counted) as they arrive but answered
  // only once released.
  void hold(bool held);
  [[nodiscard]] std::string url(const std::string& path) const;
  [[nodiscard]] std::uint16_t port() const { return port_; }
  [[nodiscard]] std::vector<StubRequest> requests() const;
  [[nodiscard]] std::vector<std::string> request_paths() const;

 private:
  struct Listener;
  void serve(void* connection);
  std::unique_ptr<Listener> listener_;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable stopping_cv_;
  bool stopping_ = false;
  bool held_ = false;
  std::function<void(const StubRequest&)> on_request_;
  std::map<std::string, StubResponse> routes_;
  std::vector<StubRequest> requests_;
  std::vector<std::thread> connections_;
  std::thread accept_thread_;
};

}  // namespace torvel::testing
