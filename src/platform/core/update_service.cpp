/*
 * Checks a release manifest for a newer build, then downloads, verifies and installs that build
 * over the running executable. `check` fetches the manifest and decides on it, then stores the
 * chosen `AvailableUpdate` in `found_` under a fresh rid and returns only the record the page
 * displays. `download_and_install` takes that rid out of `found_` under `mutex_`, so each rid
 * serves one attempt, and holds `installing_` while it works. The body streams through a rate
 * floor, a size cap, the minisign verifier and the install writer in one pass. The written file is
 * then checked, sealed, load-checked and trial-run before `commit` puts it in place.
 */
#include "platform/core/update_service.h"

#include <cstdio>

#include "packaged_context.h"
#include "platform/core/https_fetch.h"
#include "platform/core/rate_floor.h"
#include "platform/core/release_check.h"
#include "platform/core/self_install.h"
#include "platform/core/trial_run.h"

namespace torvel {

using Json = nlohmann::json;

namespace {

// Every failure of the check step carries this prefix; the download step uses its own prefix
// below.
std::unexpected<std::string> check_failed(const std::string& detail) {
  return std::unexpected("update check failed: " + detail);
}

std::unexpected<std::string> download_failed(const std::string& detail) {
  return std::unexpected("update download failed: " + detail);
}

// `declared` is the server's Content-Length when it sent one; without it the cap was crossed while
// bytes were being counted, so only the cap of 134217728 bytes is named.
std::string too_large_text(std::optional<std::uint64_t> declared) {
  const std::string cap = std::to_string(kMaxDownloadBytes);
  if (declared) return "update download is too large: " + std::to_string(*declared) + " bytes (at most " + cap + ")";
  return "update download is too large: more than " + cap + " bytes";
}

// Picks the largest unit that divides the length exactly: 1800000 ms gives "30 min", 30000 ms
// gives "30 s", and 1500 ms stays "1500 ms".
std::string duration_text(std::chrono::milliseconds length) {
  if (length.count() % 60000 == 0) return std::to_string(length.count() / 60000) + " min";
  if (length.count() % 1000 == 0) return std::to_string(length.count() / 1000) + " s";
  return std::to_string(length.count()) + " ms";
}

// 16384 gives "16 KiB/s", while 1000 gives "1000 bytes/s".
std::string rate_text(std::uint64_t bytes_per_second) {
  if (bytes_per_second % 1024 == 0) return std::to_string(bytes_per_second / 1024) + " KiB/s";
  return std::to_string(bytes_per_second) + " bytes/s";
}

// An absent field becomes JSON null instead of being left out of the record.
Json text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// Reads the manifest's body: at most 1 MiB, and all of a declared length.
std::expected<std::string, std::string> read_manifest(HttpsFetch& fetch) {
  const auto& head = fetch.head();
  // A declared length over the cap is refused before any byte is read.
  if (head.content_length && *head.content_length > kMaxManifestBytes) {
    return check_failed("the manifest is larger than 1 MiB");
  }
  std::string body;
  std::uint8_t buffer[kFetchReadSize];
  while (true) {
    auto got = fetch.read(buffer, sizeof buffer);
    if (!got) return check_failed(got.error());
    // A read of zero bytes ends the body.
    if (*got == 0) break;
    // The cap is tested before appending, so `body` never grows past kMaxManifestBytes, even when
    // the server declared no length or an untrue one.
    if (body.size() + *got > kMaxManifestBytes) return check_failed("the manifest is larger than 1 MiB");
    body.append(reinterpret_cast<const char*>(buffer), *got);
  }
  // Without a declared length, any body that ends is accepted; with one, a size that differs
  // fails, e.g. "got 500 of 800 bytes".
  if (head.content_length && body.size() != *head.content_length) {
    return check_failed("the manifest was cut short: got " + std::to_string(body.size()) + " of " +
                        std::to_string(*head.content_length) + " bytes");
  }
  return body;
}

}  // namespace

// Only the first entry of `endpoints` is used, and only when it is a string. A missing or
// malformed `updater` section leaves the endpoint or key empty, and an empty endpoint later makes
// `check` report no update.
UpdateSettings update_settings_from(const PackagedContext& context, std::filesystem::path executable) {
  UpdateSettings settings;
  if (auto it = context.configuration.plugins.find("updater"); it != context.configuration.plugins.end()) {
    const Json& updater = it->second;
    if (auto endpoints = updater.find("endpoints");
        endpoints != updater.end() && endpoints->is_array() && !endpoints->empty() && endpoints->front().is_string()) {
      settings.endpoint = endpoints->front().get<std::string>();
    }
    if (auto key = updater.find("pubkey"); key != updater.end() && key->is_string()) {
      settings.public_key = key->get<std::string>();
    }
  }
  settings.current_version = context.configuration.version;
  settings.self_update = context.updater.self_update;
  settings.ca_file = context.updater.ca_file;
  settings.executable = std::move(executable);
  return settings;
}

Json UpdateRecord::to_json() const {
  return Json{{"currentVersion", current_version},
              {"notes", text_or_null(notes)},
              {"pubDate", text_or_null(pub_date)},
              {"rid", rid},
              {"version", version}};
}

// An empty `log` is replaced by a writer to standard error that flushes each line, so `log_` can
// always be called.
UpdateService::UpdateService(UpdateSettings settings, Log log) : settings_(std::move(settings)), log_(std::move(log)) {
  if (!log_) {
    log_ = [](const std::string& line) {
      std::fprintf(stderr, "%s\n", line.c_str());
      std::fflush(stderr);
    };
  }
}

std::expected<std::optional<UpdateRecord>, std::string> UpdateService::check() {
  // An update this installation could not put in place would be found again
  // on every start and keep the splash up for good: report none.
  std::optional<std::string> blocked;
  if (settings_.endpoint.empty()) {
    blocked = "no update endpoint is configured";
  } else if (!settings_.self_update) {
    blocked = "self-update is switched off in this build";
  } else {
    // Any reason returned here blocks the check in the same way as the two settings above.
    blocked = cannot_replace_reason(settings_.executable);
  }
  if (blocked) {
    log_("updater: " + settings_.executable.string() + " is not updated by the program (" + *blocked + ")");
    // A blocked installation is a success with no record, not an error, and no request is made.
    return std::optional<UpdateRecord>{};
  }

  // The key and the version are parsed before any network traffic, so a bad build configuration
  // fails without contacting the endpoint.
  auto key = parse_minisign_public_key(settings_.public_key);
  if (!key) return std::unexpected(key.error());
  auto current = parse_semver(settings_.current_version);
  if (!current) return check_failed("the packaged version " + settings_.current_version + " is not a semantic version");

  // The check is bounded by `check_deadline`, and the download below by `limits.deadline`; both
  // share `io_timeout` and the user agent built from the packaged version.
  FetchSettings fetch_settings{.ca_file = settings_.ca_file,
                               .io_timeout = settings_.io_timeout,
                               .deadline = settings_.check_deadline,
                               .deadline_text = {},
                               .user_agent = "Torvel/" + settings_.current_version};
  auto fetch = HttpsFetch::open(fetch_settings, settings_.endpoint);
  if (!fetch) return check_failed(fetch.error());
  // Only a 200 answer has its body read. For any other status the body stays empty, and
  // `decide_manifest` turns the status and reason into the failure text.
  ManifestAnswer answer{.status = (*fetch)->head().status, .reason = (*fetch)->head().reason, .body = {}};
  if (answer.status == 200) {
    auto body = read_manifest(**fetch);
    if (!body) return std::unexpected(body.error());
    answer.body = std::move(*body);
  }
  // Releases the connection before the manifest is decided.
  fetch->reset();

  auto decision = decide_manifest(answer, *current, *key);
  if (!decision) return std::unexpected(decision.error());
  // A `NoUpdate` decision yields an empty optional.
  auto* update = std::get_if<AvailableUpdate>(&*decision);
  if (update == nullptr) return std::optional<UpdateRecord>{};

  UpdateRecord record{.rid = 0,
                      .current_version = settings_.current_version,
                      .version = update->version,
                      .notes = update->notes,
                      .pub_date = update->pub_date};
  // The lock covers only the counter and the map. Rids start at 1 and grow by one for each update
  // found, so each record names a distinct entry.
  std::lock_guard lock(mutex_);
  record.rid = next_rid_++;
  found_.emplace(record.rid, std::move(*update));
  return record;
}

std::expected<void, std::string> UpdateService::download_and_install(std::uint64_t rid,
                                                                     const UpdateProgressSink& on_event,
                                                                     const DownloadLimits& limits) {
  // Taking the entry, erasing it and setting `installing_` happen under one lock. A second call
  // with the same rid finds nothing, and a call made while another install runs is refused with
  // its rid left in the map.
  AvailableUpdate update;
  {
    std::lock_guard lock(mutex_);
    if (installing_) return std::unexpected(std::string("an update is already being installed"));
    auto it = found_.find(rid);
    if (it == found_.end()) return std::unexpected("update " + std::to_string(rid) + " is unknown or already used");
    update = std::move(it->second);
    found_.erase(it);
    installing_ = true;
  }
  // The destructor of `Done` clears `installing_` on every return path below, failures included.
  // The taken update is not put back, so a failed install needs a fresh `check`.
  struct Done {
    UpdateService& service;
    ~Done() {
      std::lock_guard lock(service.mutex_);
      service.installing_ = false;
    }
  } done{*this};

  auto key = parse_minisign_public_key(settings_.public_key);
  if (!key) return std::unexpected(key.error());
  // `deadline_text` names the limit in the failure; with the default limits it reads "it did not
  // arrive whole within 30 min".
  FetchSettings fetch_settings{.ca_file = settings_.ca_file,
                               .io_timeout = settings_.io_timeout,
                               .deadline = limits.deadline,
                               .deadline_text = "it did not arrive whole within " + duration_text(limits.deadline),
                               .user_agent = "Torvel/" + settings_.current_version};
  auto fetch = HttpsFetch::open(fetch_settings, update.url);
  if (!fetch) return download_failed(fetch.error());
  const auto& head = (*fetch)->head();
  if (head.status != 200) return download_failed(server_answered_text(head.status, head.reason));
  // A declared size over the cap is refused before anything is written.
  if (head.content_length && *head.content_length > kMaxDownloadBytes) {
    return std::unexpected(too_large_text(head.content_length));
  }

  // The install begins only after the status and size checks pass, so a refused answer never
  // starts one.
  auto install = SelfInstall::begin(settings_.executable);
  if (!install) return std::unexpected(install.error());
  MinisignFileVerifier verifier(*key, update.signature);

  // `contentLength` is null when the server declared no length.
  on_event(
      Json{{"contentLength", head.content_length ? Json(*head.content_length) : Json(nullptr)}, {"event", "Started"}});
  std::uint64_t total = 0;
  std::vector<std::uint8_t> buffer(kFetchReadSize);
  RateFloor pace(limits.min_rate, limits.rate_window, RateFloor::Clock::now());
  while (true) {
    auto got = (*fetch)->read(buffer.data(), buffer.size());
    if (!got) return download_failed(got.error());
    // The rate is judged before the end-of-body test, so the final zero-byte read is judged too.
    if (!pace.arrived(*got, RateFloor::Clock::now())) {
      return download_failed("it arrived at less than " + rate_text(limits.min_rate) + " over " +
                             duration_text(limits.rate_window));
    }
    if (*got == 0) break;
    total += *got;
    // The running total catches bodies that declared no length or ran past what they declared,
    // before the chunk reaches the verifier or the file.
    if (total > kMaxDownloadBytes) return std::unexpected(too_large_text(std::nullopt));
    // The verifier and the install see the same bytes in the same order, and a Progress event
    // follows each written chunk.
    verifier.update(buffer.data(), *got);
    if (auto written = install->write(buffer.data(), *got); !written) return std::unexpected(written.error());
    on_event(Json{{"chunkLength", *got}, {"event", "Progress"}});
  }
  // A body cut short under Content-Length ends like a whole one.
  if (head.content_length && total != *head.content_length) {
    // For example, "got 1000 of 4096 bytes".
    return std::unexpected("update download was cut short: got " + std::to_string(total) + " of " +
                           std::to_string(*head.content_length) + " bytes");
  }
  // Finished is sent only after the length check.
  on_event(Json{{"event", "Finished"}});
  fetch->reset();

  // The signature is judged only once the whole body has streamed through. `check_release_file`
  // then reads the written head and file and reports whether a load check is needed.
  if (auto verified = verifier.finish(); !verified) return std::unexpected(verified.error());
  auto needs_loader = check_release_file(install->head(), install->temp_path());
  if (!needs_loader) return std::unexpected(needs_loader.error());
  if (auto sealed = install->seal(); !sealed) return std::unexpected(sealed.error());
  // In the executable's folder already, so that libraries it finds beside
  // itself are the ones it will find once installed.
  if (*needs_loader) {
    if (auto loadable = check_release_loads(install->temp_path()); !loadable) return std::unexpected(loadable.error());
  }
  // Every check above passes for files that never start as this program
  // (a build that crashes at once, another program): only a run tells.
  if (auto ran = check_trial_run(install->temp_path(), update.version, limits.trial_run); !ran) {
    return std::unexpected(ran.error());
  }
  // `commit` is reached only when every check above has passed; each earlier return leaves the
  // install uncommitted.
  return install->commit();
}

}  // namespace torvel
