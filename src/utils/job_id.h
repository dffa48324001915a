// Job ids of the conversion and cutting jobs: "convert-<unix ms>-<n>", where n
// comes from one process-wide counter shared by both kinds of job, so no two
// jobs of a run ever share an id.
#pragma once

#include <cstdint>
#include <string>

namespace torvel {

// The id text for a wall-clock time in milliseconds since 1970 (negative
// counts as 0) and a job number.
[[nodiscard]] std::string format_job_id(std::int64_t unix_ms, std::uint64_t number);

// Takes the next number of `job_counter` (the first job of a run gets 1) and
// the wall clock now. Thread-safe; call it once at the start of each job.
[[nodiscard]] std::string next_job_id();

}  // namespace torvel
