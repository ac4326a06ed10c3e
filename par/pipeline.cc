#include "par/pipeline.h"

bool pipelinebase::stopped() const {
  std::lock_guard<std::mutex> l(m);
  return halted;
}

// Called with m held.
void pipelinebase::stop() {
  halted = true;
  changed.notify_all();
}
