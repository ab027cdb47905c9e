#include "backends/remote/vpu/device.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "backends/remote/vpu/registry.h"
#include "backends/remote/vpu/support.h"

namespace sumbra::vpu {
namespace {

using Records = std::span<const VpuBufferRecord>;

// A stream with one request on it. Where either could not be had, adding does nothing and running fails.
class Job {
 public:
  explicit Job(const char* algorithm_name) {
    if (support.available()) stream_ = support.entries.createInstance();
    if (stream_ == nullptr) return;
    VpuAlgorithm* const algorithm = stream_->slots->get_algorithm(stream_, algorithm_name);
    if (algorithm != nullptr) request_ = stream_->slots->create_request(stream_, algorithm, 0);
  }
  ~Job() {
    if (request_ != nullptr) stream_->slots->destroy_request(stream_, request_);
    if (stream_ != nullptr) stream_->slots->release(stream_);
  }
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  void add(const VpuBufferRecord& buffer, uint32_t port) {
    if (request_ == nullptr || buffer.size == 0) return;
    const VpuBufferDesc desc(ion_registry_fd_of(buffer.address), buffer.size, port);
    if (desc.fd != 0) request_->slots->add_buffer(request_, &desc);
  }
  void add(Records buffers, uint32_t first_port) {
    for (const VpuBufferRecord& buffer : buffers) add(buffer, first_port++);
  }

  template <class Property>
  bool run(const Property& property) {
    const VpuSettings settings;
    return request_ != nullptr &&
           succeeded(request_->slots->set_property(request_, &property, sizeof property)) &&
           succeeded(request_->slots->set_settings(request_, &settings)) &&
           succeeded(stream_->slots->run(stream_, request_, 1)) &&
           succeeded(stream_->slots->wait(stream_, request_));
  }

 private:
  VpuStream* stream_ = nullptr;
  VpuRequest* request_ = nullptr;
};

// Stops at the first failure.
bool synchronise(Records buffers, bool (*sync)(const void* address)) {
  return std::all_of(buffers.begin(), buffers.end(),
                     [=](const VpuBufferRecord& buffer) { return sync(buffer.address); });
}

Records inputs_of(const VpuForwardRequest& request) { return {request.inputs.data(), request.input_count}; }
Records outputs_of(const VpuForwardRequest& request) {
  return {request.outputs.data(), request.output_count};
}

bool run_load(const VpuLoadRequest& request) {
  Job job(kLoadAlgorithm);
  job.add(request.model, kDescriptionPort);
  return job.run(VpuLoadProperty{.model = request.model, .last_word = request.last_word});
}

// Whether it ran shows in the status of the shared copy.
void run_forward(const VpuForwardRequest& request, const void* shared_copy) {
  Job job(kForwardAlgorithm);
  job.add(request.model, kDescriptionPort);
  job.add(request.extra, kExtraPort);
  job.add({.address = shared_copy, .size = sizeof request}, kRequestPort);
  job.add(inputs_of(request), kFirstInputPort);
  job.add(outputs_of(request), kFirstOutputPort);
  job.run(VpuForwardProperty{.description = request.model[kDescriptionPort],
                             .extra = request.extra,
                             .last_word = request.last_word});
}

}  // namespace

// Where the buffers could not all be synchronised for the device, it would read stale bytes, so nothing runs;
// nor are they synchronised for the CPU, which would put the device's stale bytes in place of the host's.
void vpu_quil_load(VpuLoadRequest& request) {
  if (!synchronise(request.model, ion_sync_for_device)) return;
  const bool loaded = run_load(request);
  if (synchronise(request.model, ion_sync_for_cpu) && loaded) request.status = kOk;
}

void vpu_quil_forward(VpuForwardRequest& request) {
  void* const shared_copy = ion_buffer_alloc_internal(sizeof request);
  if (shared_copy == nullptr) {
    request.status = kFailure;
    return;
  }
  std::memcpy(shared_copy, &request, sizeof request);
  if (synchronise(request.model, ion_sync_for_device) && ion_sync_for_device(request.extra.address) &&
      ion_sync_for_device(shared_copy) && synchronise(inputs_of(request), ion_sync_for_device)) {
    run_forward(request, shared_copy);
    // Outputs that the host sees stale are no result, whatever the device says.
    if (ion_sync_for_cpu(request.model[kDescriptionPort].address) && ion_sync_for_cpu(shared_copy) &&
        synchronise(outputs_of(request), ion_sync_for_cpu)) {
      std::memcpy(&request, shared_copy, sizeof request);
    }
  }
  ion_buffer_free(shared_copy);
}

}  // namespace sumbra::vpu
