#include "platform/fault.h"

#include <utility>
#include <vector>

namespace kovrin::platform::fault {

namespace {

struct Pending {
  Op op;
  ErrorCode code;
  int countdown;
};

Hook& TheHook() {
  static Hook hook;
  return hook;
}

std::vector<Pending>& ThePending() {
  static std::vector<Pending> pending;
  return pending;
}

bool confined = false;

void Rearm() { detail::armed = static_cast<bool>(TheHook()) || !ThePending().empty(); }

}  // namespace

namespace detail {

bool armed = false;

ErrorCode Consult(Op op) {
  auto& pending = ThePending();
  ErrorCode code = kSuccess;
  for (auto& p : pending) {
    if (p.op == op && --p.countdown == 0 && code == kSuccess) code = p.code;
  }
  if (code != kSuccess) {
    std::erase_if(pending, [](const Pending& p) { return p.countdown <= 0; });
    Rearm();
  } else if (auto& hook = TheHook()) {
    code = hook(op);
  }
  return code;
}

}  // namespace detail

void SetHook(Hook hook) {
  TheHook() = std::move(hook);
  Rearm();
}

void FailNth(Op op, ErrorCode code, int nth) {
  ThePending().push_back({op, code, nth < 1 ? 1 : nth});
  Rearm();
}

void ConfineSnapshotsToOwnProcesses(bool on) { confined = on; }

bool SnapshotsConfined() { return confined; }

void Clear() {
  TheHook() = nullptr;
  ThePending().clear();
  detail::armed = false;
}

}  // namespace kovrin::platform::fault
