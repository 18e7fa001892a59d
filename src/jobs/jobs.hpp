// The job queue and processing pipeline, all in one include: records and shared state,
// queue requests, the queue runner, the per-job pipeline, resume-state files, the resumed run
// and the queue control operations. See each header for its contract.
#pragma once

#include "jobs/control.hpp"
#include "jobs/manager.hpp"
#include "jobs/pipeline.hpp"
#include "jobs/queue.hpp"
#include "jobs/records.hpp"
#include "jobs/requests.hpp"
#include "jobs/resume.hpp"
#include "jobs/resume_state.hpp"
