/*
 * Decides whether a tool's output holds what its pass asked for: the file is flushed and read back
 * by ffprobe, then the listing is checked in a fixed order (streams, first picture, length) and
 * the first failure becomes an OutputFailure whose text names the file. The string-returning
 * variants drop the fault kind for callers that only report the text.
 */
#include "utils/output_check.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

#include "platform/core/file_system.h"
#include "platform/core/text.h"

namespace torvel {

namespace {

// Three decimals and " s", e.g. 2.5 becomes "2.500 s"; "?" if formatting fails.
std::string seconds(double value) {
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 3);
  if (error != std::errc()) return "?";
  return std::string(buffer, end) + " s";
}

std::unexpected<OutputFailure> incomplete(OutputFault fault, std::string_view shown_as, std::string_view reason) {
  return std::unexpected(
      OutputFailure{fault, "Output file " + std::string(shown_as) + " is not complete: " + std::string(reason)});
}

std::expected<void, std::string> as_text(std::expected<void, OutputFailure> checked) {
  if (!checked) return std::unexpected(std::move(checked.error().text));
  return {};
}

bool has_stream(const ContainerListing& listing, std::string_view type) {
  return std::ranges::find(listing.stream_types, type) != listing.stream_types.end();
}

}  // namespace

// E.g. 30 s gives 1 s, 300 s gives 6 s; abs keeps a negative value from giving negative slack.
double duration_tolerance_s(double duration_s) { return std::max(1.0, 0.02 * std::abs(duration_s)); }

std::expected<void, OutputFailure> inspect_output_listing(const ContainerListing& listing,
                                                          const OutputExpectation& expected,
                                                          std::string_view shown_as) {
  using enum OutputFault;
  // An empty stream list fails first, whatever was expected.
  if (listing.stream_types.empty()) return incomplete(Streams, shown_as, "it holds no stream");
  if (expected.video && !has_stream(listing, "video")) return incomplete(Streams, shown_as, "it has no video stream");
  if (expected.audio && !has_stream(listing, "audio")) return incomplete(Streams, shown_as, "it has no audio stream");
  // Picture checks run only for a stream copy; a missing undecoded or start time counts as 0, and
  // a non-finite one is ignored.
  if (expected.first_picture_slack_s) {
    if (listing.picture_fault) return incomplete(Picture, shown_as, *listing.picture_fault);
    const double slack = *expected.first_picture_slack_s;
    const double undecoded = listing.undecoded_s.value_or(0.0);
    if (std::isfinite(undecoded) && undecoded > slack) {
      return incomplete(Picture, shown_as, "its first " + seconds(undecoded) + " of picture do not decode");
    }
    const double late = listing.picture_start_s.value_or(0.0);
    if (std::isfinite(late) && late > slack) {
      return incomplete(Picture, shown_as, "its picture starts " + seconds(late) + " late");
    }
  }
  // With no usable expected length, passing streams and picture are enough.
  if (!std::isfinite(expected.duration_s) || expected.duration_s <= 0) return {};
  // An expected length makes a missing or non-finite listed duration a failure.
  if (!listing.duration_s || !std::isfinite(*listing.duration_s)) {
    return incomplete(Length, shown_as, "it has no duration");
  }
  const double duration = *listing.duration_s;
  const double slack = duration_tolerance_s(expected.duration_s);
  // Negative or non-finite allowances count as 0, so they can only widen the window.
  const auto at_least_zero = [](double value) { return std::isfinite(value) ? std::max(value, 0.0) : 0.0; };
  const double lead_in = at_least_zero(expected.lead_in_s);
  const double late_start = at_least_zero(expected.late_start_s);
  // The accepted window is expected − late_start − slack to expected + lead_in + slack: 60 s
  // expected with 0.5 s lead-in gives 58.8 to 61.7 s (slack 1.2 s).
  if (duration < expected.duration_s - late_start - slack || duration > expected.duration_s + lead_in + slack) {
    return incomplete(Length, shown_as,
                      "it lasts " + seconds(duration) + " instead of " + seconds(expected.duration_s));
  }
  return {};
}

std::expected<void, std::string> check_output_listing(const ContainerListing& listing,
                                                      const OutputExpectation& expected, std::string_view shown_as) {
  return as_text(inspect_output_listing(listing, expected, shown_as));
}

std::expected<void, OutputFailure> inspect_output(const std::filesystem::path& file,
                                                  const std::filesystem::path& shown_as,
                                                  const OutputExpectation& expected) {
  const std::string shown = utf8_lossy(shown_as.native());
  // A failed flush already counts as unreadable, before any probe.
  if (auto flushed = flush_file(file); !flushed) return incomplete(OutputFault::Unreadable, shown, flushed.error());
  // Picture decoding is examined only when the expectation asks for it.
  auto listing = read_container(file, expected.first_picture_slack_s.has_value());
  if (!listing) {
    return incomplete(OutputFault::Unreadable, shown, "ffprobe cannot read it (" + listing.error() + ")");
  }
  return inspect_output_listing(*listing, expected, shown);
}

std::expected<void, std::string> verify_output(const std::filesystem::path& file, const std::filesystem::path& shown_as,
                                               const OutputExpectation& expected) {
  return as_text(inspect_output(file, shown_as, expected));
}

}  // namespace torvel
