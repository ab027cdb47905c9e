// libvpu.so: streams and requests, and the two device algorithms. The device sees nothing but the descriptors
// on its ports, which it maps for itself.
#include <sys/mman.h>
#include <sys/stat.h>

#include <cstring>
#include <map>
#include <string_view>

#include "backends/remote/vpu/wire.h"
#include "common/device_net.h"

namespace sumbra::stand_in {
namespace {

using namespace vpu;

// Owns the device's mappings and unmaps them when the request goes. Copying is ruled out because
// two owners would unmap the same memory.
class Ports {
 public:
  Ports() = default;
  Ports(const Ports&) = delete;
  ~Ports() {
    for (const auto& [port, memory] : mapped_) munmap(memory.data(), memory.size());
  }

  void connect(const VpuBufferDesc& buffer) {
    struct stat file = {};
    // A buffer that is refused here leaves its port empty, with no error to the caller. Touching a
    // mapping past the end of a short file would raise a signal, and a port that is already mapped
    // keeps its first buffer.
    if (fstat(buffer.fd, &file) != 0 || file.st_size < buffer.size || mapped_.contains(buffer.port)) return;
    // Shared, so the outputs and the status that the device writes reach the buffer's memory file.
    void* const address = mmap(nullptr, buffer.size, PROT_READ | PROT_WRITE, MAP_SHARED, buffer.fd, 0);
    if (address != MAP_FAILED) mapped_[buffer.port] = {static_cast<std::byte*>(address), buffer.size};
  }

  // Empty for a port without a buffer.
  std::span<std::byte> operator[](uint32_t port) const {
    return mapped_.contains(port) ? mapped_.at(port) : std::span<std::byte>();
  }

  // An empty description port is shorter than a model header, so the net then reports failure. The
  // net copies description and weights but works directly in the work port's memory.
  DeviceNet net() const { return {(*this)[kDescriptionPort], (*this)[kWeightsPort], (*this)[kWorkPort]}; }

 private:
  std::map<uint32_t, std::span<std::byte>> mapped_;
};

using Algorithm = bool(const Ports&);

// The net is made only to see whether it can be, and is dropped at once. run_net makes its own.
bool load(const Ports& ports) { return ports.net().creation_status() == kOk; }

// The data pointers can be set only on a net that was created, so the status is checked before
// them. A port without a buffer gives the net a null pointer.
TolN_Status run_net(const Ports& ports, const VpuForwardRequest& request) {
  DeviceNet net = ports.net();
  TOLN_TRY(net.creation_status());
  for (uint32_t i = 0; i < request.input_count; ++i) {
    net.call<&TolN_NetOps::SetInputData>(i, ports[kFirstInputPort + i].data());
  }
  for (uint32_t i = 0; i < request.output_count; ++i) {
    net.call<&TolN_NetOps::SetOutputData>(i, ports[kFirstOutputPort + i].data());
  }
  return net.call<&TolN_NetOps::Forward>(nullptr);
}

bool forward(const Ports& ports) {
  // The mapping is read as the struct below, so its size has to match exactly.
  if (ports[kRequestPort].size() != sizeof(VpuForwardRequest)) return false;
  auto& request = *reinterpret_cast<VpuForwardRequest*>(ports[kRequestPort].data());
  admit({"device forward", {}, {bytes_at(&request, sizeof request)}});
  // The net's result goes into the shared request, not into the return value: a failed net still
  // gives true here, and the host has to read the status.
  request.status = run_net(ports, request);
  return true;
}

}  // namespace

// The order of the virtual functions is the interface.
class Request final {
 public:
  explicit Request(Algorithm* algorithm) : algorithm_(algorithm) {}

  // The empty slots hold places in the virtual table, so that add_buffer is entry 3, counted from
  // 0. A virtual destructor would take entries too.
  virtual void slot0() {}
  virtual void slot1() {}
  virtual void slot2() {}
  virtual void add_buffer(const VpuBufferDesc* buffer) {
    if (admit({"add_buffer", {}, {bytes_at(buffer, sizeof *buffer)}})) ports_.connect(*buffer);
  }
  virtual bool set_property(const void* block, size_t size) {
    return admit({"set_property", {}, {bytes_at(block, size)}});
  }
  virtual bool set_settings(const VpuSettings* settings) {
    return admit({"set_settings", {}, {bytes_at(settings, sizeof *settings)}});
  }

  // Not virtual, so it adds no entry to the table.
  bool carry_out() const { return algorithm_(ports_); }

 private:
  Algorithm* algorithm_;
  Ports ports_;
};

}  // namespace sumbra::stand_in

using sumbra::stand_in::admit;

// A caller gets an algorithm, creates a request for it, adds buffers, then calls run and wait. The
// slot numbers are places in the virtual table: run is entry 11, wait 12 and release 18.
class VpuStream final {
  using Algorithm = sumbra::stand_in::Algorithm;
  using Request = sumbra::stand_in::Request;

 public:
  static VpuStream* createInstance();

  virtual Algorithm* get_algorithm(const char* name) {
    if (!admit({"get_algorithm"})) return nullptr;
    if (name == std::string_view("vpu_lib_quil_load")) return sumbra::stand_in::load;
    return name == std::string_view("vpu_lib_quil_forward") ? sumbra::stand_in::forward : nullptr;
  }
  virtual Request* create_request(Algorithm* algorithm, int32_t word) {
    // The caller owns the request and gives it back through destroy_request.
    return admit({"create_request", {word}}) ? new Request(algorithm) : nullptr;
  }
  virtual void destroy_request(Request* request) {
    admit({"destroy_request"});
    delete request;
  }
  virtual void slot3() {}
  virtual void slot4() {}
  virtual void slot5() {}
  virtual void slot6() {}
  virtual void slot7() {}
  virtual void slot8() {}
  virtual void slot9() {}
  virtual void slot10() {}
  virtual bool run(Request* request, int32_t word) {
    // A run that fails also clears the request from an earlier run, so waiting for that one fails
    // too.
    running_ = admit({"run", {word}}) ? request : nullptr;
    return running_ != nullptr;
  }
  // The work is done here, so a caller that does not wait sees no result.
  virtual bool wait(Request* request) {
    // Only the request that was run last is carried out. Its algorithm's answer becomes the result
    // of the wait.
    return admit({"wait"}) && request == running_ && request->carry_out();
  }
  virtual void slot13() {}
  virtual void slot14() {}
  virtual void slot15() {}
  virtual void slot16() {}
  virtual void slot17() {}
  // The stream deletes itself, so the pointer is dead afterwards. Requests are not deleted with
  // it.
  virtual void release() {
    admit({"release"});
    delete this;
  }

 private:
  Request* running_ = nullptr;
};

VpuStream* VpuStream::createInstance() { return admit({"createInstance"}) ? new VpuStream : nullptr; }
