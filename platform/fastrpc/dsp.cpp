// The DSP's side of the remote interface. It works from the marshalled buffers alone, and never follows the
// host addresses in the descriptors.
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "common/device_net.h"
#include "fastrpc/fastrpc.h"

namespace sumbra::stand_in {
namespace {

using namespace dsp;
using Ops = TolN_NetOps;

// Copies at most the record's own size. A shorter buffer leaves the remaining fields zero, and a
// longer one is cut off. The copy also spares the buffer any need to be aligned for the record.
template <class Record>
Record record_in(const Bytes& buffer) {
  Record record = {};
  std::memcpy(static_cast<void*>(&record), buffer.data(), std::min(buffer.size(), sizeof record));
  return record;
}

// A view, not a copy: what is written through it lands in the buffer. Bytes at the end that do not
// fill a whole descriptor are left out.
std::span<TolN_HvxTensorDesc> descriptors_in(Bytes& buffer) {
  return {reinterpret_cast<TolN_HvxTensorDesc*>(buffer.data()), buffer.size() / sizeof(TolN_HvxTensorDesc)};
}

class RemoteNet {
 public:
  // The net works inside work_, so work_ has to be declared before net_: it is then built first
  // and destroyed last.
  RemoteNet(const Bytes& description, const Bytes& weights, uint32_t work_size)
      : work_(work_size), net_(description, weights, work_) {}

  bool created() const { return net_.creation_status() == kOk; }

  // Takes the inputs by value because the net's entries get pointers into them that are not const.
  // For the forward methods, inputs[1] holds the descriptors and the tensors' data follows.
  // outputs[0] is already filled with the reply's result.
  bool serve(Method method, std::vector<Bytes> inputs, std::vector<Bytes>& outputs) {
    switch (method) {
      case Method::Forward1:
      case Method::Forward4:
      case Method::Forward8:
        return forward(descriptors_in(inputs[1]), std::span(inputs).subspan(2),
                       std::span(outputs).subspan(1));
      // The assignment yields outputs[1], so the shapes are written into the reply and not into
      // the input.
      case Method::GetDescriptors: report_shapes(descriptors_in(outputs[1] = inputs[1])); return true;
      case Method::SetRunOption: run_option_ = inputs[1]; return true;
      case Method::ExportRunOption:
        // The transport copies the whole output back to the host, so a reply longer than the
        // host's buffer would write past its end.
        if (outputs[1].size() != run_option_.size()) return false;
        outputs[1] = run_option_;
        return true;
      case Method::SetRunFlag: return true;
      case Method::SetParam: {
        const auto call = record_in<SetParamCall>(inputs[0]);
        net_.call<&Ops::SetParam>(call.parameter, &call.value, call.type);
        return true;
      }
      default: return false;
    }
  }

 private:
  // True where the host asks for floats but the net's own output tensor holds bytes. Such an
  // output is left as bytes in the net, and forward then spreads it.
  bool stays_bytes(const TolN_HvxTensorDesc& output, uint32_t index) const {
    return output.type == DataType::F32 && net_.output_tensor_type(index) == DataType::U8;
  }

  // Descriptors come with the net's inputs first and its outputs after them. In both loops the
  // index moves on in the last call, so the calls before it still mean the same tensor.
  void apply(std::span<TolN_HvxTensorDesc> descriptors) {
    for (uint32_t i = 0; const TolN_HvxTensorDesc& input : descriptors.first(net_.input_count())) {
      net_.call<&Ops::SetInputShape>(i, &input.dims.n);
      net_.call<&Ops::SetInputAlign>(i, input.align.data());
      net_.call<&Ops::SetInputDataType>(i, input.type);
      net_.call<&Ops::SetInputLayout>(i++, input.layout);
    }
    for (uint32_t i = 0; const TolN_HvxTensorDesc& output : descriptors.subspan(net_.input_count())) {
      net_.call<&Ops::SetOutputAlign>(i, output.align.data());
      net_.call<&Ops::SetOutputDataType>(i, stays_bytes(output, i) ? DataType::U8 : output.type);
      net_.call<&Ops::SetOutputLayout>(i++, output.layout);
    }
  }

  // Applies the descriptors first, so the net answers for the input shapes that the host sent.
  // Axes past the rank become 1: rank 2 with 1 and 10 gives 1, 10 and then ones.
  void report_shapes(std::span<TolN_HvxTensorDesc> descriptors) {
    apply(descriptors);
    for (uint32_t i = 0; TolN_HvxTensorDesc & output : descriptors.subspan(net_.input_count())) {
      int32_t dims[Dims::kRank] = {};
      const int32_t rank = net_.call<&Ops::GetOutputShape>(i++, dims, Dims::kRank);
      for (int axis = 0; axis < Dims::kRank; ++axis) output.dims[axis] = axis < rank ? dims[axis] : 1;
    }
  }

  // The bytes lie at the buffer's start. The host wants each batch item's in the last quarter of its floats.
  static void spread(Bytes& buffer, size_t items) {
    // The target ranges overlap the packed bytes, so these are read from a copy. With 32 bytes and
    // 2 items there are 4 elements each: bytes 0 to 3 go to 12 to 15, and bytes 4 to 7 to 28 to
    // 31.
    const Bytes dense = buffer;
    const size_t elements = buffer.size() / sizeof(float) / items;
    std::ranges::fill(buffer, std::byte{0xff});
    for (size_t n = 0; n < items; ++n) {
      std::copy_n(&dense[n * elements], elements, &buffer[(n + 1) * elements * sizeof(float) - elements]);
    }
  }

  bool forward(std::span<TolN_HvxTensorDesc> descriptors, std::span<Bytes> inputs, std::span<Bytes> outputs) {
    apply(descriptors);
    for (uint32_t i = 0; Bytes & input : inputs) net_.call<&Ops::SetInputData>(i++, input.data());
    for (uint32_t i = 0; Bytes & output : outputs) net_.call<&Ops::SetOutputData>(i++, output.data());
    if (net_.call<&Ops::Forward>(nullptr) != kOk) return false;
    // Spreading has to wait until Forward has written the bytes.
    for (uint32_t i = 0; const TolN_HvxTensorDesc& output : descriptors.subspan(net_.input_count())) {
      if (stays_bytes(output, i)) spread(outputs[i], output.dims.n);
      ++i;
    }
    return true;
  }

  Bytes work_;
  DeviceNet net_;
  Bytes run_option_;
};

// Guards nets and next_id. serve holds it for a whole call, so the device does one thing at a
// time.
std::mutex device_lock;
std::map<NetId, RemoteNet> nets;
NetId next_id = 0x100000001;  // needs both halves

// The net is built in its place in the map, since it cannot be copied or moved. One that fails to
// be created is taken out again, and its id is not given out a second time.
bool create(const std::vector<Bytes>& inputs, Bytes& reply) {
  const NetId id = next_id++;
  const uint32_t work_size = record_in<CreateCall>(inputs[0]).work_size;
  if (!nets.try_emplace(id, inputs[1], inputs[2], work_size).first->second.created()) {
    nets.erase(id);
    return false;
  }
  const CreateReply record = {id, kReplyResult, 0};
  reply = bytes_at(&record, sizeof record);
  ++fastrpc.nets;
  return true;
}

}  // namespace

bool serve(Method method, const std::vector<Bytes>& inputs, std::vector<Bytes>& outputs) {
  const std::lock_guard hold(device_lock);
  if (method == Method::Method0) return true;
  if (method == Method::Create) return create(inputs, outputs[0]);

  // The id is read from the front of the first input, whatever else the method's record holds.
  const auto net = nets.find(record_in<NetId>(inputs[0]));
  if (net == nets.end()) return false;
  outputs[0] = bytes_at(&kReplyResult, sizeof kReplyResult);
  if (method != Method::Destroy) return net->second.serve(method, inputs, outputs);
  nets.erase(net);
  --fastrpc.nets;
  return true;
}

}  // namespace sumbra::stand_in
