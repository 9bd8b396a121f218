// Runs a list of jobs on a fixed number of worker threads: a feeder hands the jobs out in order, one
// at a time, to whichever worker is free; each worker posts its result into a queue with room for
// every job; a closer closes the queue after the last worker ended; the caller's thread collects.
// The first failure stops the feeder and cancels the jobs still running.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <stop_token>

#include "core/errors/error.hpp"

namespace launcher::downloader {

struct PoolOutcome {
  std::optional<Error> firstError;
};

// work(job, worker, token) runs job number `job` (0-based, in order) on worker number `worker`
// (0-based, below `workers`); token is triggered by the caller's token or by the first failure.
// onSuccess(job) runs on the caller's thread for each job that succeeded.
PoolOutcome runPool(std::stop_token caller, std::size_t jobs, int workers,
                    const std::function<Status(std::size_t job, int worker, std::stop_token token)>& work,
                    const std::function<void(std::size_t job)>& onSuccess);

}  // namespace launcher::downloader
