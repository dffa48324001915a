// The registry through which a cancel reaches a running job: the tool
// program the job runs at this moment, and the ids whose cancel was asked;
// and the temporaries its jobs hold, for the program's end. The locks are
// never held together.
#pragma once

#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "platform/core/child_process.h"
#include "utils/temp_output.h"

namespace torvel {

class JobRegistry {
 public:
  // Inserting under an id already present releases the earlier handle
  // without stopping its process.
  void register_child(const std::string& job_id, std::shared_ptr<ChildHandle> child);
  // Takes the id's entry out, releasing the handle without stopping the
  // process. Nothing happens when there is no entry.
  void unregister_child(const std::string& job_id);
  [[nodiscard]] bool is_cancelled(const std::string& job_id) const;

  // Records the id as cancelled, then takes out and kills its running child.
  // Any id is accepted; an unknown one is recorded all the same.
  [[nodiscard]] std::expected<void, std::string> cancel(const std::string& job_id);

  // The temporaries the running jobs write into.
  [[nodiscard]] TemporaryList& temporaries() { return temporaries_; }

  // The program is ending: kills every running child, then removes the
  // jobs' temporaries; no job can make another one. The jobs themselves are
  // not waited for.
  void end_all();

 private:
  TemporaryList temporaries_;
  mutable std::mutex children_mutex_;
  std::map<std::string, std::shared_ptr<ChildHandle>> children_;
  mutable std::mutex cancelled_mutex_;
  std::set<std::string> cancelled_;
};

}  // namespace torvel
