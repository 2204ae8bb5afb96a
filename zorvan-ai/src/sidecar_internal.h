#pragma once
// Pieces of the model server code shared between its source files.
#include <memory>
#include <string>

#include "zorvan_ai/sidecar.h"

namespace zai {

void set_thread_name(const std::string& name);
// A reader thread's body: drains `fd` into the ring to its end, then closes it.
void read_output(int fd, std::shared_ptr<OutputRing> ring,
                 std::shared_ptr<SidecarProcess::Readers> readers, const std::string& name);

}  // namespace zai
