// The platform-neutral half of the process handle: ownership moves with the object.
#include "platform/process.hpp"

namespace launcher::platform {

ChildProcess::ChildProcess(long pid, std::intptr_t handle) : pid_(pid), handle_(handle) {}
ChildProcess::~ChildProcess() { reset(); }
ChildProcess::ChildProcess(ChildProcess&& other) noexcept : pid_(other.pid_), handle_(other.handle_) {
  other.pid_ = 0;
  other.handle_ = -1;
}
ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    reset();
    pid_ = other.pid_;
    handle_ = other.handle_;
    other.pid_ = 0;
    other.handle_ = -1;
  }
  return *this;
}

}  // namespace launcher::platform
