/*
 * Builds everything the updater tests serve or run, at test time. The C compiler makes the
 * programs and libraries, the openssl tool makes a certificate chain, libsodium makes
 * minisign-format keys and signatures, and a loopback HTTPS server answers requests. Every outside
 * step goes through run_tool and must, so a failed step throws with the tool's stderr. HttpsStub
 * has one mutex and condition variable shared by its accept thread, one thread per connection and
 * the test thread. The test sets routes and holds, the connection threads record requests and read
 * routes, and the destructor's stopping flag wakes every wait.
 */
#include "update_fixtures.h"

#include <gio/gio.h>
#include <sodium.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "platform/core/minisign.h"
#include "temp_dir.h"

namespace torvel::testing {

// Runs argv directly with no shell, searching PATH for argv[0], and collects both outputs whole
// once the child ends. If the spawn itself fails, exit_code stays -1 and err holds GLib's message.
// A normal exit gives its code and a signal gives -1, so callers only compare against 0.
ToolRun run_tool(const std::vector<std::string>& argv, const std::filesystem::path& cwd) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint status = 0;
  GError* error = nullptr;
  ToolRun run;
  // An empty cwd lets the child inherit this process's working directory.
  if (!g_spawn_sync(cwd.empty() ? nullptr : cwd.c_str(), args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                    &out, &err, &status, &error)) {
    run.err = error->message;
    g_error_free(error);
    return run;
  }
  run.out = out;
  run.err = err;
  g_free(out);
  g_free(err);
  // g_spawn_check_wait_status is true only for a normal exit with status 0. For example, exit 3
  // gives 3 and a SIGSEGV gives -1.
  run.exit_code = g_spawn_check_wait_status(status, nullptr) ? 0 : (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  return run;
}

namespace {

// Turns any nonzero exit code into an exception that names the step. This includes the -1 of a
// failed spawn or a signal.
void must(const ToolRun& run, const char* what) {
  if (run.exit_code != 0) throw std::runtime_error(std::string(what) + " failed: " + run.err);
}

}  // namespace

// Each library gets a version script that tags torvel_loader_test with a version node. The program
// links against the newer build, so it requires TORVEL_LOADER_TEST_2. The older build defines only
// TORVEL_LOADER_TEST_1, so the dynamic loader refuses it.
LoaderFixture build_loader_fixture(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  // Writes a file into dir and returns its full path, so sources and version scripts can go
  // straight to the compiler.
  const auto file = [&](const char* name, const std::string& text) {
    write_file(dir / name, text);
    return (dir / name).string();
  };
  const std::string library_source = file("needed.c", "int torvel_loader_test(void) { return 0; }\n");
  // Answers "--version" with 1.5.0 and then still calls the library, so even the version query
  // fails when the loader cannot bind the versioned symbol.
  const std::string program_source = file("program.c",
                                          "int torvel_loader_test(void);\n"
                                          "#include <stdio.h>\n"
                                          "#include <string.h>\n"
                                          "int main(int argc, char** argv) {\n"
                                          "  if (argc == 2 && strcmp(argv[1], \"--version\") == 0) puts(\"1.5.0\");\n"
                                          "  return torvel_loader_test();\n"
                                          "}\n");
  LoaderFixture fixture{.program = dir / "program",
                        .library = dir / "new" / LoaderFixture::soname,
                        .old_library = dir / "old" / LoaderFixture::soname};
  const auto build_library = [&](const std::filesystem::path& out, const char* version) {
    std::filesystem::create_directories(out.parent_path());
    // The map is written into dir under the version name itself, for example
    // dir/TORVEL_LOADER_TEST_2, so the two builds keep separate scripts.
    const std::string map = file(version, std::string(version) + " { global: torvel_loader_test; local: *; };\n");
    // Both builds get the same soname, so the program's needed-library entry matches either copy
    // placed beside it.
    must(run_tool({TORVEL_TEST_CC, "-shared", "-fPIC", "-Wl,--version-script=" + map,
                   std::string("-Wl,-soname,") + LoaderFixture::soname, "-o", out.string(), library_source}),
         "building the loader test library");
  };
  build_library(fixture.library, "TORVEL_LOADER_TEST_2");
  build_library(fixture.old_library, "TORVEL_LOADER_TEST_1");
  // $ORIGIN reaches the linker literally because run_tool uses no shell. The program then looks
  // for the library in its own folder, not in dir/new where it was linked.
  must(run_tool({TORVEL_TEST_CC, "-o", fixture.program.string(), program_source, fixture.library.string(),
                 "-Wl,-rpath,$ORIGIN"}),
       "building the loader test program");
  return fixture;
}

// One C source yields every trial program. The -D flag of each build picks which --version branch
// is compiled in. Any other invocation prints "not asked" and exits 0.
TrialFixture build_trial_fixture(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  const std::string source = (dir / "trial.c").string();
  // The HANGS branch closes stdout and stderr before pausing, so a reader sees end of file on both
  // pipes while the process lives on; only a timeout ends it. PICKY demands that reading stdin
  // gives end of file and that PATH is the only environment variable.
  write_file(source,
             "#include <signal.h>\n#include <stdio.h>\n#include <stdlib.h>\n#include <string.h>\n"
             "#include <unistd.h>\n"
             "extern char** environ;\n"
             "int main(int argc, char** argv) {\n"
             "  if (argc != 2 || strcmp(argv[1], \"--version\") != 0) { puts(\"not asked\"); return 0; }\n"
             "#if defined(WRONG)\n"
             "  puts(\"1.4.9\");\n"
             "#elif defined(FAILS)\n"
             "  puts(\"1.5.0\"); return 3;\n"
             "#elif defined(CRASHES)\n"
             "  puts(\"1.5.0\"); fflush(stdout); raise(SIGSEGV);\n"
             "#elif defined(HANGS)\n"
             "  close(1); close(2); for (;;) pause();\n"
             "#elif defined(PICKY)\n"
             "  char c;\n"
             "  if (read(0, &c, 1) != 0) { puts(\"standard input is open\"); return 0; }\n"
             "  if (getenv(\"PATH\") == NULL) { puts(\"no PATH\"); return 0; }\n"
             "  for (char** e = environ; *e; ++e) {\n"
             "    if (strncmp(*e, \"PATH=\", 5) != 0) { printf(\"environment with %.*s\\n\", (int)strcspn(*e, \"=\"), "
             "*e); return 0; }\n"
             "  }\n"
             "  puts(\"1.5.0\");\n"
             "#else\n"
             "  puts(\"1.5.0\");\n"
             "#endif\n"
             "  return 0;\n"
             "}\n");
  const auto build = [&](const char* name, std::vector<std::string> flags) {
    const auto out = dir / name;
    std::vector<std::string> argv = {TORVEL_TEST_CC, "-o", out.string(), source};
    argv.insert(argv.end(), flags.begin(), flags.end());
    must(run_tool(argv), "building a trial program");
    return out;
  };
  TrialFixture fixture;
  fixture.answers = build("answers", {});
  // Static linking needs a static C library that not every system has. A failed build is therefore
  // tolerated and leaves static_program empty for the test to skip.
  if (run_tool({TORVEL_TEST_CC, "-static", "-o", (dir / "static").string(), source}).exit_code == 0) {
    fixture.static_program = dir / "static";
  }
  // Sets the interpreter to kMissingInterpreter, a path that does not exist. The result is a
  // well-formed executable that cannot start.
  fixture.missing_interpreter =
      build("missing-interpreter", {std::string("-Wl,--dynamic-linker=") + kMissingInterpreter});
  fixture.wrong_version = build("wrong-version", {"-DWRONG"});
  fixture.fails = build("fails", {"-DFAILS"});
  fixture.crashes = build("crashes", {"-DCRASHES"});
  fixture.hangs = build("hangs", {"-DHANGS"});
  fixture.picky = build("picky", {"-DPICKY"});
  fixture.object = dir / "object.o";
  // -c stops before linking, giving a relocatable object from the same source.
  must(run_tool({TORVEL_TEST_CC, "-c", "-o", fixture.object.string(), source}), "building a trial object");
  // e_entry: 8 bytes at offset 24 of the ELF header.
  std::string bytes = read_file(fixture.answers);
  // Only e_entry changes in this copy of answers; every other byte stays as built.
  std::fill_n(bytes.begin() + 24, 8, '\0');
  fixture.no_entry = dir / "no-entry";
  write_file(fixture.no_entry, bytes);
  fixture.library = dir / "libz.so.1";
  // exists with an error_code returns false instead of throwing when a folder is absent. The first
  // path found wins.
  for (const char* candidate : {"/lib/x86_64-linux-gnu/libz.so.1", "/usr/lib/x86_64-linux-gnu/libz.so.1"}) {
    std::error_code error;
    if (std::filesystem::exists(candidate, error)) {
      // canonical resolves the soname symlink, so the copy is the library file itself rather than
      // a link.
      std::filesystem::copy_file(std::filesystem::canonical(candidate), fixture.library);
      break;
    }
  }
  // Reached when neither path exists; a failed copy_file would already have thrown.
  if (!std::filesystem::exists(fixture.library)) throw std::runtime_error("no libz.so.1 on this system to copy");
  return fixture;
}

// Function-local statics make the chain once per process. dir is constructed first, so at exit it
// is destroyed after certificates. If an openssl step throws, the initializer has not completed
// and the next call tries again.
const TestCertificates& test_certificates() {
  static TempDir dir;
  static const TestCertificates certificates = [] {
    const auto& d = dir.path();
    // Makes a self-signed EC P-256 authority with an unencrypted key (-nodes), valid two days. It
    // is marked as a CA that may sign certificates and CRLs.
    must(run_tool({"openssl",
                   "req",
                   "-x509",
                   "-newkey",
                   "ec",
                   "-pkeyopt",
                   "ec_paramgen_curve:prime256v1",
                   "-nodes",
                   "-keyout",
                   (d / "ca.key").string(),
                   "-out",
                   (d / "ca.pem").string(),
                   "-days",
                   "2",
                   "-subj",
                   "/CN=Torvel test authority",
                   "-addext",
                   "basicConstraints=critical,CA:TRUE",
                   "-addext",
                   "keyUsage=critical,keyCertSign,cRLSign"}),
         "making the test authority");
    // Makes a new server key and signing request. The subject names that clients match come from
    // the extension file below.
    must(run_tool({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                   (d / "server.key").string(), "-out", (d / "server.csr").string(), "-subj", "/CN=127.0.0.1"}),
         "making the server key");
    write_file(d / "server.ext",
               "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
    // -CAcreateserial writes a serial file beside ca.pem, so signing needs no earlier state.
    must(run_tool({"openssl", "x509", "-req", "-in", (d / "server.csr").string(), "-CA", (d / "ca.pem").string(),
                   "-CAkey", (d / "ca.key").string(), "-CAcreateserial", "-out", (d / "server.pem").string(), "-days",
                   "2", "-extfile", (d / "server.ext").string()}),
         "signing the server certificate");
    return TestCertificates{d / "ca.pem", d / "server.pem", d / "server.key"};
  }();
  return certificates;
}

std::string base64(const std::string& bytes) {
  // sodium_base64_encoded_len counts the NUL that sodium_bin2base64 writes. For 3 bytes that is 4
  // characters plus 1, and the resize below drops the fifth.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// Compresses through a converter stream into a growable memory stream, at the default level (-1).
std::string gzip(const std::string& bytes) {
  GZlibCompressor* compressor = g_zlib_compressor_new(G_ZLIB_COMPRESSOR_FORMAT_GZIP, -1);
  GOutputStream* memory = g_memory_output_stream_new_resizable();
  GOutputStream* stream = g_converter_output_stream_new(memory, G_CONVERTER(compressor));
  gsize written = 0;
  g_output_stream_write_all(stream, bytes.data(), bytes.size(), &written, nullptr, nullptr);
  // Closing flushes the compressor, which writes the rest of the deflate data and the gzip
  // trailer. Reading the memory stream before this would give a truncated file.
  g_output_stream_close(stream, nullptr, nullptr);
  const auto* data = static_cast<const char*>(g_memory_output_stream_get_data(G_MEMORY_OUTPUT_STREAM(memory)));
  std::string out(data, g_memory_output_stream_get_data_size(G_MEMORY_OUTPUT_STREAM(memory)));
  g_object_unref(stream);
  g_object_unref(memory);
  g_object_unref(compressor);
  return out;
}

// sodium_init must run before any key or random-byte call. It returns a negative value only on
// failure and may be called again.
SigningKey SigningKey::generate() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium failed");
  SigningKey key;
  crypto_sign_keypair(key.public_key.data(), key.secret_key.data());
  randombytes_buf(key.key_id.data(), key.key_id.size());
  return key;
}

namespace {

// Only text that decodes to exactly N bytes is accepted. For a 32-byte seed, 64 hex digits pass
// and 62 digits (31 bytes) throw.
template <std::size_t N>
std::array<std::uint8_t, N> from_hex(const std::string& hex) {
  std::array<std::uint8_t, N> bytes{};
  std::size_t length = 0;
  if (sodium_hex2bin(bytes.data(), N, hex.data(), hex.size(), nullptr, &length, nullptr) != 0 || length != N) {
    throw std::runtime_error("bad hex key text");
  }
  return bytes;
}

}  // namespace

// The same seed always yields the same key pair, so a key can be kept as text. The key id is taken
// as given, not derived.
SigningKey SigningKey::from_seed(const std::string& seed_hex, const std::string& key_id_hex) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium failed");
  SigningKey key;
  const auto seed = from_hex<32>(seed_hex);
  key.key_id = from_hex<8>(key_id_hex);
  crypto_sign_seed_keypair(key.public_key.data(), key.secret_key.data(), seed.data());
  return key;
}

// Reads "seed <hex>" and "key_id <hex>" lines in any order. A later line of the same kind wins and
// other lines are ignored. A missing kind leaves an empty string, which from_hex rejects.
SigningKey SigningKey::test_release_key() {
  std::string seed, key_id;
  const std::string text = read_file(TORVEL_TEST_RELEASE_KEY_FILE);
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (line.starts_with("seed ")) seed = line.substr(5);
    if (line.starts_with("key_id ")) key_id = line.substr(7);
    // A last line without a newline is still read before the loop stops.
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return from_seed(seed, key_id);
}

// Builds the minisign public key blob: "Ed", the 8-byte key id and the 32-byte key, 42 bytes or 56
// base64 characters. It goes under an untrusted comment line, and the whole two-line text is
// base64-encoded again for the setting.
std::string SigningKey::setting() const {
  std::string raw = "Ed";
  raw.append(reinterpret_cast<const char*>(key_id.data()), key_id.size());
  raw.append(reinterpret_cast<const char*>(public_key.data()), public_key.size());
  return base64("untrusted comment: minisign public key " + minisign_key_id_text(key_id) + "\n" + base64(raw) + "\n");
}

// Produces minisign's four lines: untrusted comment, signature line, trusted comment and global
// signature. With prehashed, the file is hashed with BLAKE2b to 64 bytes and the digest is signed.
// Otherwise the file bytes are signed directly.
std::string SigningKey::sign(const std::string& file, const std::string& trusted_comment, bool prehashed) const {
  std::array<unsigned char, 64> signature{};
  const auto* bytes = reinterpret_cast<const unsigned char*>(file.data());
  if (prehashed) {
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), bytes, file.size(), nullptr, 0);
    crypto_sign_detached(signature.data(), nullptr, digest.data(), digest.size(), secret_key.data());
  } else {
    crypto_sign_detached(signature.data(), nullptr, bytes, file.size(), secret_key.data());
  }
  // The signature line is a two-byte algorithm tag, the 8-byte key id and the 64-byte signature,
  // 74 bytes in all.
  std::string line = prehashed ? "ED" : "Ed";
  line.append(reinterpret_cast<const char*>(key_id.data()), key_id.size());
  line.append(reinterpret_cast<const char*>(signature.data()), signature.size());
  // The global signature covers the file signature followed by the trusted comment. Editing the
  // comment, or pairing it with another signature, therefore breaks verification.
  std::string global_input(reinterpret_cast<const char*>(signature.data()), signature.size());
  global_input += trusted_comment;
  std::array<unsigned char, 64> global{};
  crypto_sign_detached(global.data(), nullptr, reinterpret_cast<const unsigned char*>(global_input.data()),
                       global_input.size(), secret_key.data());
  return "untrusted comment: signature from minisign secret key\n" + base64(line) +
         "\ntrusted comment: " + trusted_comment + "\n" +
         base64(std::string(reinterpret_cast<const char*>(global.data()), global.size())) + "\n";
}

// Holds the GLib objects that all threads of one stub share. Each pointer owns one reference,
// dropped when the stub is destroyed.
struct HttpsStub::Listener {
  GSocket* socket = nullptr;
  GCancellable* cancellable = nullptr;
  GTlsCertificate* certificate = nullptr;
  ~Listener() {
    if (socket != nullptr) g_object_unref(socket);
    if (cancellable != nullptr) g_object_unref(cancellable);
    if (certificate != nullptr) g_object_unref(certificate);
  }
};

HttpsStub::HttpsStub(std::uint16_t port, std::function<void(const StubRequest&)> on_request)
    : listener_(std::make_unique<Listener>()), on_request_(std::move(on_request)) {
  const auto& certificates = test_certificates();
  GError* error = nullptr;
  listener_->certificate =
      g_tls_certificate_new_from_files(certificates.cert.c_str(), certificates.key.c_str(), &error);
  if (listener_->certificate == nullptr) throw std::runtime_error(std::string("stub certificate: ") + error->message);
  listener_->cancellable = g_cancellable_new();
  listener_->socket = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, &error);
  if (listener_->socket == nullptr) throw std::runtime_error(std::string("stub socket: ") + error->message);
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* address = g_inet_socket_address_new(loopback, port);
  // g_socket_listen runs only if the bind succeeded, and error holds whichever step failed.
  const bool bound =
      g_socket_bind(listener_->socket, address, TRUE, &error) && g_socket_listen(listener_->socket, &error);
  g_object_unref(address);
  g_object_unref(loopback);
  if (!bound) throw std::runtime_error(std::string("stub listen: ") + error->message);
  GSocketAddress* local = g_socket_get_local_address(listener_->socket, nullptr);
  port_ = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(local));
  g_object_unref(local);
  // g_socket_accept blocks until a client arrives or the destructor fires the cancellable. It then
  // returns null and the thread ends.
  accept_thread_ = std::thread([this] {
    while (true) {
      GSocket* client = g_socket_accept(listener_->socket, listener_->cancellable, nullptr);
      if (client == nullptr) return;
      // The lock makes the stopping check and the push into connections_ one step, so no thread is
      // added once the destructor has begun. A client accepted during shutdown is dropped
      // unanswered.
      std::lock_guard lock(mutex_);
      if (stopping_) {
        g_object_unref(client);
        return;
      }
      // Each connection gets its own thread, so a held or stalled response never blocks later
      // requests.
      connections_.emplace_back([this, client] { serve(client); });
    }
  });
}

// The order of steps matters. Setting stopping_ and notifying first wakes every serve thread
// waiting on a hold, a trickle interval or a stall. Cancelling then unblocks accept and pending
// handshakes. The accept thread is joined before connections_ is walked, so the list no longer
// grows.
HttpsStub::~HttpsStub() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopping_cv_.notify_all();
  g_cancellable_cancel(listener_->cancellable);
  accept_thread_.join();
  for (auto& connection : connections_) connection.join();
}

// Routes match the request target exactly, query string included. A later call for the same path
// replaces the earlier response, and a path with no route gets 404.
void HttpsStub::route(const std::string& path, StubResponse response) {
  std::lock_guard lock(mutex_);
  routes_[path] = std::move(response);
}

void HttpsStub::hold(bool held) {
  {
    std::lock_guard lock(mutex_);
    held_ = held;
  }
  stopping_cv_.notify_all();
}

std::string HttpsStub::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

// A copy taken under the lock, in the order serve recorded the requests.
std::vector<StubRequest> HttpsStub::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<std::string> HttpsStub::request_paths() const {
  std::vector<std::string> paths;
  for (const auto& request : requests()) paths.push_back(request.path);
  return paths;
}

namespace {

// Writes everything and then flushes, so each piece leaves the TLS stream before the stub sleeps
// or stalls. Returns false on any failure.
bool write_all(GOutputStream* out, const std::string& bytes) {
  return g_output_stream_write_all(out, bytes.data(), bytes.size(), nullptr, nullptr, nullptr) &&
         g_output_stream_flush(out, nullptr, nullptr);
}

// Reads the head one byte at a time so nothing past the blank line is consumed, stopping at 64
// KiB. Gives nullopt only if the stream ends or fails first. No body is read.
std::optional<StubRequest> read_request(GInputStream* in) {
  std::string head;
  char c = 0;
  while (head.size() < 65536 && !head.ends_with("\r\n\r\n")) {
    if (g_input_stream_read(in, &c, 1, nullptr, nullptr) != 1) return std::nullopt;
    head += c;
  }
  StubRequest request;
  // The request line is split at its first two spaces: "GET /a HTTP/1.1" gives method GET and path
  // /a.
  std::size_t line_end = head.find("\r\n");
  const std::string first = head.substr(0, line_end);
  const auto space = first.find(' ');
  const auto second_space = first.find(' ', space + 1);
  request.method = first.substr(0, space);
  request.path = first.substr(space + 1, second_space - space - 1);
  std::size_t start = line_end + 2;
  while (true) {
    const auto end = head.find("\r\n", start);
    // An empty line (end == start) ends the head.
    if (end == std::string::npos || end == start) break;
    const std::string line = head.substr(start, end - start);
    const auto colon = line.find(':');
    if (colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      // Header names are lower-cased and leading spaces are trimmed from values, so a test can
      // look up "range" however the client spelled it. A repeated header keeps its last value.
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char ch) { return std::tolower(ch); });
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      request.headers[name] = value;
    }
    start = end + 2;
  }
  return request;
}

}  // namespace

// Runs on a connection thread. It completes the TLS handshake, records the request, waits out any
// hold, then writes the routed response or a 404 with the chosen framing, pacing and stall. Every
// exit goes through finish, which closes and releases the TLS stream.
void HttpsStub::serve(void* raw_client) {
  auto* client = static_cast<GSocket*>(raw_client);
  // A 30-second socket timeout bounds reads and writes, which are not tied to the cancellable.
  g_socket_set_timeout(client, 30);
  GSocketConnection* connection = g_socket_connection_factory_create_connection(client);
  // The connection holds its own reference to the socket, so this one is dropped. Likewise the
  // connection's reference is dropped once TLS wraps it.
  g_object_unref(client);
  GIOStream* tls = g_tls_server_connection_new(G_IO_STREAM(connection), listener_->certificate, nullptr);
  g_object_unref(connection);
  if (tls == nullptr) return;
  const auto finish = [&] {
    g_io_stream_close(tls, nullptr, nullptr);
    g_object_unref(tls);
  };
  if (!g_tls_connection_handshake(G_TLS_CONNECTION(tls), listener_->cancellable, nullptr)) return finish();
  auto request = read_request(g_io_stream_get_input_stream(tls));
  if (!request) return finish();
  StubResponse response{.status = 404, .reason = "Not Found"};
  {
    std::unique_lock lock(mutex_);
    // The request is recorded, and on_request_ runs, before the hold, so a held request is already
    // counted. on_request_ runs under mutex_, so it must not call route, hold or requests, which
    // lock that same mutex.
    requests_.push_back(*request);
    if (on_request_) on_request_(*request);
    // Blocks while held until hold(false) or the destructor. When stopping, the client gets no
    // answer at all.
    stopping_cv_.wait(lock, [this] { return !held_ || stopping_; });
    if (stopping_) {
      lock.unlock();
      return finish();
    }
    // The route is read after the hold and copied. A route changed while the request was held
    // therefore applies, and later changes leave this response alone.
    if (auto it = routes_.find(request->path); it != routes_.end()) response = it->second;
  }
  GOutputStream* out = g_io_stream_get_output_stream(tls);
  std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + response.reason + "\r\n";
  for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
  using Framing = StubResponse::Framing;
  // declared_length lets the header claim a different size, for example 1000 bytes more than the
  // body, so the client sees a clean close before the end. until_close sends neither header, and
  // the close marks the end.
  if (response.framing == Framing::content_length) {
    head += "Content-Length: " + std::to_string(response.declared_length.value_or(response.body.size())) + "\r\n";
  } else if (response.framing == Framing::chunked) {
    head += "Transfer-Encoding: chunked\r\n";
  }
  // Connection: close means one request per connection; serve never reads a second.
  head += "Connection: close\r\n\r\n";
  if (!write_all(out, head)) return finish();

  // Empty pieces are skipped because an empty chunk would end a chunked body early. A 300-byte
  // chunk goes out as "12c\r\n", the bytes, then "\r\n".
  const auto send_body = [&](const std::string& piece) {
    if (piece.empty()) return true;
    if (response.framing != Framing::chunked) return write_all(out, piece);
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    return write_all(out, size + piece + "\r\n");
  };
  const std::string& body = response.body;
  // stall_after caps what is sent. A 1000-byte body with stall_after 500 sends 500 bytes, then
  // stalls.
  const std::size_t send = std::min(body.size(), response.stall_after.value_or(body.size()));
  bool ok = true;
  if (response.trickle) {
    // A trickle_size of 0 counts as 1. After each piece the thread waits one interval, and
    // stopping ends both the wait and the body. At 64 bytes every 50 ms the body arrives at about
    // 1280 bytes/s.
    const std::size_t step = std::max<std::size_t>(1, response.trickle_size);
    for (std::size_t i = 0; ok && i < send; i += step) {
      ok = send_body(body.substr(i, std::min(step, send - i)));
      std::unique_lock lock(mutex_);
      if (stopping_cv_.wait_for(lock, *response.trickle, [this] { return stopping_; })) ok = false;
    }
  } else {
    // Without trickle the body goes out in 16 KiB pieces, each its own chunk when framing is
    // chunked.
    for (std::size_t at = 0; ok && at < send; at += 16384)
      ok = send_body(body.substr(at, std::min<std::size_t>(16384, send - at)));
  }
  // With stall_after, the connection stays open and silent until the stub is destroyed, and no end
  // chunk follows.
  if (ok && response.stall_after) {
    std::unique_lock lock(mutex_);
    stopping_cv_.wait(lock, [this] { return stopping_; });
    ok = false;
  }
  // The zero-length end chunk is written only when the whole body went out, so a cut-off chunked
  // body never looks complete.
  if (ok && response.framing == Framing::chunked) write_all(out, "0\r\n\r\n");
  finish();
}

}  // namespace torvel::testing
