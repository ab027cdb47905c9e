// The operators that move elements: reshapes, reorderings, cuts, repeats and the fixed-point forms.
#include <cmath>

#include "engine/io.h"
#include "ops/cpu/general/placed_scratch.h"
#include "support/test_net.h"

namespace sumbra::test {
namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;

// Floats and bytes, each with the usual padding on one side and more on the other.
struct Padding {
  Format in, out;
};
const Padding kPaddings[] = {{{}, {.align = Dims{.c = 16}}},
                             {{.align = Dims{.c = 16}}, {.align = Dims{}}},
                             {bytes(), {.align = Dims{.w = 16}}},
                             {{.type = DataType::U8, .align = Dims{.w = 16}}, {.align = Dims{}}}};
const std::span kFloatPaddings = std::span(kPaddings).first(2);

template <class Layer>
Values run_padded(const Layer& layer, const Values& in, const Padding& padding, uint32_t revision = 300) {
  return run_layer({layer, {{in, padding.in}}, {.outputs = {padding.out}}, {.revision = revision}});
}

Values permuted(const Values& in, const std::array<int32_t, 4>& order) {
  const Dims dims{in.dims[order[0]], in.dims[order[1]], in.dims[order[2]], in.dims[order[3]]};
  return generate(dims, [&](int n, int c, int y, int x) {
    Dims i;
    i[order[0]] = n, i[order[1]] = c, i[order[2]] = y, i[order[3]] = x;
    return in.at(i.n, i.c, i.h, i.w);
  });
}

TEST(Reshape, KeepsTheSequenceOfElements) {
  const struct {
    Dims from, to;
  } cases[] = {{{2, 6, 1, 1}, {2, 1, 2, 3}}, {{2, 1, 1, 30}, {2, 2, 3, 5}}, {{2, 3, 2, 8}, {2, 16, 3, 1}},
               {{2, 3, 5, 7}, {2, 7, 3, 5}}, {{1, 4, 3, 3}, {4, 1, 3, 3}},  {{2, 3, 5, 1}, {3, 2, 1, 5}}};
  for (const auto& [from, to] : cases) {
    for (const Padding& padding : kPaddings) {
      for (const uint32_t revision : {44, 45}) {
        SCOPED_TRACE(from);
        const Values in = random_bytes(from);
        TolN_ReshapeLayer layer{.target = {to.n, to.c, to.h, to.w}};
        if (from.n == to.n || padding.in.type != DataType::U8) {
          EXPECT_THAT(run_padded(layer, in, padding, revision), Exactly({to, in.data}));
        }
        layer.layout = Layout::NHWC;
        const Values channel_last({to.n, to.h, to.w, to.c}, permuted(in, {0, 2, 3, 1}).data);
        EXPECT_THAT(run_padded(layer, in, padding, revision), Exactly(permuted(channel_last, {0, 3, 1, 2})));
      }
    }
  }
}

TEST(FlattenAndDropout, CopyBetweenAnyPitches) {
  const Values in = random_bytes({2, 3, 3, 5});
  for (const Padding& padding : kPaddings) {
    EXPECT_THAT(run_padded(TolN_FlattenLayer{}, in, padding), Exactly({{2, 45}, in.data}));
    EXPECT_THAT(run_padded(TolN_DropoutLayer{}, in, padding), Exactly(in));
  }
  EXPECT_THAT(run_layer({TolN_DropoutLayer{}, {in}, {.in_place = true}}), Exactly(in));
}

TEST(PermuteAndTranspose, TakeEveryOrder) {
  const Values in = random_bytes({2, 3, 5, 7});
  std::array<int32_t, 4> order = {0, 1, 2, 3};
  do {
    SCOPED_TRACE(testing::PrintToString(order));
    const TolN_TransposeLayer transpose{.order = {order[0], order[1], order[2], order[3], 0}};
    EXPECT_THAT(run_padded(transpose, in, kPaddings[0]), Exactly(permuted(in, order)));
    if (order[0] != 0) continue;
    for (const Padding& padding : kPaddings) {
      EXPECT_THAT(run_padded(TolN_PermuteLayer{.order = order}, in, padding), Exactly(permuted(in, order)));
    }
  } while (std::next_permutation(order.begin(), order.end()));

  // Axes that are not counted keep their order, whatever the words say.
  const Values cube = random_bytes({1, 3, 3, 3});
  EXPECT_THAT(run_layer({TolN_PermuteLayer{.order = {0, 3, 2, 1}, .axis_count = 2}, {cube}}),
              Exactly(permuted(cube, {0, 3, 1, 2})));
  EXPECT_THAT(run_layer({TolN_PermuteLayer{.order = {0, 3, 2, 1}, .axis_count = 5}, {cube}}), Exactly(cube));
}

TEST(Transpose, SwapsAGridOfSlices) {
  const Values in = random_values({2, 6, 3, 5});
  const Values swapped = permuted({{2, 2, 3, 15}, in.data}, {0, 2, 1, 3});
  for (const TolN_TransposeLayer& layer :
       {TolN_TransposeLayer{.order = {0, 1, 2, 4, 3}, .channel_grid = {3, 5}, .plane_grid = {2, 3}},
        TolN_TransposeLayer{.order = {0, 2, 1, 3, 4}, .channel_grid = {2, 3}, .plane_grid = {3, 5}}}) {
    TestNet net(LayerCase(layer, {in}, {.outputs = {kPaddings[0].out}}).build());
    ASSERT_EQ(net.forward_middle({in}), kOk);
    EXPECT_EQ(net.outputs()[0].data, swapped.data);
  }
}

TEST(Shuffles, InterleaveChannelsOfEveryImage) {
  const Values a = random_bytes({2, 6, 3, 5}), b = random_bytes(a.dims);
  const TolN_ShuffleChannelConcatLayer concat{.multipliers = {3 << 27, 1 << 27}, .shift = 28};
  for (Padding padding : kPaddings) {
    EXPECT_THAT(run_padded(TolN_ShuffleChannelLayer{.group = 2}, a, padding),
                Exactly(generate(
                    a.dims, [&](int n, int c, int y, int x) { return a.at(n, c % 2 * 3 + c / 2, y, x); })));
    padding.in.zero_point = 100;
    padding.out.zero_point = 120;
    const Values joined = generate({2, 12, 3, 5}, [&](int n, int c, int y, int x) {
      const double q = (c % 2 == 0 ? a : b).at(n, c / 2, y, x);
      return padding.in.type == DataType::U8 ? requantised(q - 100, concat.multipliers[c % 2], 28, 120) : q;
    });
    EXPECT_THAT(run_layer({concat, {{a, padding.in}, {b, padding.in}}, {.outputs = {padding.out}}}),
                Exactly(joined));
  }
}

TEST(DepthToSpace, HasTwoChannelOrders) {
  const Values in = random_values({2, 36, 3, 5});
  const Values dcr = generate({2, 9, 6, 10}, [&](int n, int c, int y, int x) {
    return in.at(n, c + (y % 2 * 2 + x % 2) * 9, y / 2, x / 2);
  });
  const Values crd = generate({2, 4, 9, 15}, [&](int n, int c, int y, int x) {
    return in.at(n, c * 9 + y % 3 * 3 + x % 3, y / 3, x / 3);
  });
  for (const Padding& padding : kFloatPaddings) {
    EXPECT_THAT(run_padded(TolN_DepthToSpaceLayer{.block = 2}, in, padding), Exactly(dcr));
    EXPECT_THAT(run_padded(TolN_DepthToSpaceLayer{.block = 3, .mode = BlockOrder::CRD}, in, padding),
                Exactly(crd));
  }
}

TEST(Slice, CutsRowsPlanesAndStacks) {
  const struct {
    Dims dims;
    Axis axis;
  } cases[] = {{{2, 1, 1, 10}, kAxisW}, {{2, 1, 5, 7}, kAxisH}, {{2, 1, 5, 7}, kAxisW},
               {{2, 5, 5, 7}, kAxisC},  {{2, 3, 5, 7}, kAxisH}, {{2, 3, 5, 7}, kAxisW}};
  for (const auto& c : cases) {
    for (const Padding& padding : kPaddings) {
      const Values in = random_bytes(c.dims);
      const auto run = [&](int first, int count) {
        Dims dims = c.dims, at = {0, 0, 0, 0};
        dims[c.axis] = count;
        at[c.axis] = first;
        return Exactly(generate(
            dims, [&](int n, int k, int y, int x) { return in.at(n, k + at.c, y + at.h, x + at.w); }));
      };
      const TolN_SliceLayer layer{.axis = c.axis, .points = {3}, .sizes = {3}, .count = 2};
      EXPECT_THAT(run_layer_outputs({layer, {{in, padding.in}}, {.outputs = {padding.out, {}}}}),
                  ElementsAre(run(0, 3), run(3, c.dims[c.axis] - 3)));
    }
  }
}

TEST(Tile, RepeatsAlongFiveAxes) {
  const Values in = random_values({2, 2, 3, 3, 2});
  const TolN_TileLayer layer{.out_size = {3, 5, 4, 8}, .out_depth = 3};
  TestNet net(LayerCase(layer, {in}, {.outputs = {kPaddings[0].out}}).build());
  ASSERT_EQ(net.forward_middle({in}), kOk);
  EXPECT_THAT(net.outputs()[0], Exactly(generate({3, 5, 4, 8, 3}, [&](int n, int c, int z, int y, int x) {
                return in.at(n % 2, c % 2, z % 2, y % 3, x % 3);
              })));
}

TEST(UpSample, RepeatsEveryElement) {
  for (const int g : {1, 2, 3, 41}) {  // 41 * (1.0f / 41) is below 1
    const Values in = random_bytes({2, 2, 2, g < 41 ? 19 : 3});
    for (const Padding& padding : kPaddings) {
      const double scale = padding.in.type == DataType::U8 ? 1 : 0.5;
      EXPECT_THAT(run_padded(TolN_UpSampleLayer{.scale = 0.5f, .factor = g}, in, padding),
                  Exactly(generate({2, 2, 2 * g, in.dims.w * g}, [&](int n, int c, int y, int x) {
                    return scale * in.at(n, c, y / g, x / g);
                  })));
    }
  }
}

TEST(Unpooling, ScattersAndTheLaterValueWins) {
  const Values in = random_values({2, 3, 3, 3}), mask = random_integers(in.dims, 0, 24);
  Values expected({2, 3, 5, 5});
  for (int i = 0; i < 54; ++i) expected.data[i / 9 * 25 + mask.data[i]] = in.data[i];
  const TolN_UnpoolingLayer layer{.factor = {2, 2}, .trim = {1, 1}};
  EXPECT_THAT(run_layer({layer, {in, {mask, kPaddings[1].in}}}), Exactly(expected));
}

// The elements of a net's output tensor as they lie in memory.
template <class T>
std::vector<double> stored(const LayerCase& layer, size_t count) {
  TestNet net(layer.build());
  EXPECT_EQ(net.forward_middle(layer.input_values()), kOk);
  const T* const data =
      static_cast<const T*>(OutputEnd::tensor(net.get(), OutputEnd::find(net.get(), 0))->data);
  return {data, data + count};
}

Format foreign(DataType type, const Dims& align, uint32_t room = 0) {
  return {.type = type, .align = align, .least_bytes = room};
}

TEST(FixPoint, TruncatesSaturatesAndPads) {
  const Values floats({1, 1, 1, 10}, {-1.5, 300, 7.9, NAN, 0.5, -0.7, 1e10, -1e10, 300, -1.5});
  EXPECT_THAT(
      stored<uint8_t>({TolN_FixPointLayer{}, {floats}, {.outputs = {foreign(DataType::U8, {.n = 4})}}}, 12),
      ElementsAreArray({0, 255, 7, 0, 0, 0, 255, 0, 255, 0, 0, 0}));
  EXPECT_THAT(
      stored<int32_t>(
          {TolN_FixPointLayer{.factor = 256}, {floats}, {.outputs = {foreign(DataType::S32, {.n = 2})}}}, 10),
      ElementsAreArray({-384, 76800, 2022, 0, 128, -179, INT32_MAX, INT32_MIN, 76800, -384}));

  const Operand quantised{Values({2, 3, 1, 1}, {1, 2, 3, 14, 15, 16}), bytes(0.25f, 10)};
  EXPECT_THAT(
      stored<uint8_t>({TolN_FixPointLayer{}, {quantised}, {.outputs = {foreign(DataType::U8, {.h = 4})}}}, 8),
      ElementsAreArray({1, 2, 3, 0, 14, 15, 16, 0}));
  EXPECT_THAT(
      stored<int32_t>(
          {TolN_FixPointLayer{.factor = 2}, {quantised}, {.outputs = {foreign(DataType::S32, {.h = 4})}}}, 8),
      ElementsAreArray({-4, -4, -3, 0, 2, 2, 3, 0}));
}

TEST(FixPoint, PacksAndReordersEveryImage) {
  const Values in = random_bytes({2, 3, 3, 5});
  const TolN_FixPointLayer pack{.mode = FixPointMode::Relayout}, reorder{.mode = FixPointMode::Reorder};
  EXPECT_EQ(stored<float>({reorder, {in}}, 90), in.data);
  EXPECT_EQ(stored<uint16_t>({pack, {{in, {.type = DataType::U16}}}}, 90), in.data);
  EXPECT_EQ(stored<uint8_t>({pack, {{in, bytes()}}, {.in_place = true}}, 90), in.data);
  EXPECT_EQ(stored<uint8_t>({reorder, {{in, bytes()}}, {.outputs = {{.layout = Layout::NHWC}}}}, 90),
            permuted(in, {0, 2, 3, 1}).data);
}

Model there_and_back(const Operand& in, const TolN_FixPointLayer& fix, const Format& between,
                     const TolN_UnfixPointLayer& unfix, const LayerOptions& last) {
  Builder builder(guarded());
  builder.output(
      builder.add(unfix, {builder.add(fix, {builder.input(in.format)}, {.outputs = {between}})}, last));
  return builder.build();
}

TEST(UnfixPoint, ReadsEveryForeignForm) {
  const Values in = random_integers({2, 3, 3, 11}, -20, 140);
  const auto run = [&](Model model) { return TestNet(std::move(model)).run({in}); };
  const Values quantised = generate(in.dims, [&](int n, int c, int y, int x) {
    return std::clamp(10 + 2 * in.at(n, c, y, x), 0.0, 255.0);
  });
  for (const Dims& align : {Dims{.n = 8}, Dims{.h = 4}}) {
    const Format words = foreign(DataType::S32, align);
    EXPECT_THAT(
        run(there_and_back(in, {.factor = 4}, words, {.factor = 4}, {.outputs = {{.type = DataType::F32}}})),
        Exactly(in));
    EXPECT_THAT(run(there_and_back(in, {.factor = 4}, words, {.factor = 4}, {.outputs = {bytes(0.5f, 10)}})),
                Exactly(quantised));
  }
  constexpr auto kPacked = FixPointMode::Relayout;
  EXPECT_THAT(run(there_and_back(in, {.mode = kPacked}, {.layout = Layout::NHWC},
                                 {.mode = FixPointMode::Reorder}, {.outputs = {{.layout = Layout::NCHW}}})),
              Exactly(permuted({{2, 3, 11, 3}, in.data}, {0, 3, 1, 2})));
  for (const DataType type : {DataType::F32, DataType::U16, DataType::U8}) {
    TestNet net(there_and_back({in, {.type = type}}, {.mode = kPacked}, foreign(type, {}, 1024),
                               {.mode = kPacked}, {.in_place = true}));
    EXPECT_THAT(net.run({quantised}), Exactly(quantised));
  }
}

TEST(UnfixPoint, WritesStraightIntoACallersBufferOfItsForm) {
  for (const int width : {4, 5}) {
    const Values in = random_integers({2, 3, 3, width}, -99, 99);
    TestNet net(
        there_and_back(in, {}, foreign(DataType::S32, {.n = 8}), {}, {.outputs = {{.type = DataType::F32}}}));
    EXPECT_THAT(net.run({in}), Exactly(in));
    const uint32_t end = OutputEnd::find(net.get(), 0);
    EXPECT_EQ(OutputEnd::tensor(net.get(), end)->data == OutputEnd::caller(net.get(), end).data, width == 4);
  }
}

// The builder sizes the forms from their alignments alone, and a neighbour that outlives the forms keeps
// its values.
TEST(FixPoint, PaddedFormsTakeTheRoomTheirAlignmentsGiveThem) {
  const Values in = random_integers({2, 3, 5, 7}, 0, 140);
  for (const Dims& align : {Dims{.n = 8}, Dims{.h = 4}}) {
    SCOPED_TRACE(align);
    Builder builder(guarded());
    const Tensor kept = builder.add(TolN_ReLULayer{}, {builder.input({.dims = in.dims})});
    const Tensor words =
        builder.add(TolN_FixPointLayer{.factor = 2}, {kept}, {.outputs = {foreign(DataType::S32, align)}});
    const Tensor back =
        builder.add(TolN_UnfixPointLayer{.factor = 2}, {words}, {.outputs = {{.type = DataType::F32}}});
    builder.output(builder.add(TolN_EltwiseLayer{}, {kept, back}));
    EXPECT_THAT(
        TestNet(builder.build()).run({in}),
        Exactly(generate(in.dims, [&](int n, int c, int y, int x) { return 2 * in.at(n, c, y, x); })));
  }
}

TEST(FixPoint, PaddedFormsStayInsideTheirBuffer) {
  const Values in({1, 1, 2, 8});
  const Format rows = foreign(DataType::S32, {.n = 8});
  for (const LayerCase& layer : {LayerCase(TolN_FixPointLayer{}, {in}, {.outputs = {rows}}),
                                 LayerCase(TolN_UnfixPointLayer{}, {{in, rows}}, {.outputs = {bytes()}})}) {
    // A stored alignment that asks for more than the plan gave.
    Model model = layer.build();
    for (const uint32_t offset : model.net().elements(model.net().tensors)) {
      if (model.net().tensor(offset).align.n == 8) model.net().tensor(offset).align.n = 4096;
    }
    EXPECT_THAT(refusal_of(std::move(model), layer.input_values()), Is(kInvalidArgument));
  }

  // The work buffer has room, but a stored producer word makes the tensor share the caller's 16 bytes.
  Builder builder(guarded());
  const Tensor out = builder.add(TolN_FixPointLayer{}, {builder.input({.dims = in.dims})},
                                 {.outputs = {foreign(DataType::U8, {.n = 16})}});
  builder.add(TolN_UnfixPointLayer{.mode = FixPointMode::Relayout}, {out});
  builder.net().tensor(out.offset).producer = builder.last_layer();
  builder.output(out);
  EXPECT_EQ(TestNet(builder.build()).forward({in}), kInvalidArgument);
}

Model ending_in_placeholder(const Dims& dims) {
  Builder builder(guarded());
  const Tensor packed =
      builder.add(TolN_FixPointLayer{.mode = FixPointMode::Relayout}, {builder.input({.dims = dims})});
  builder.output(builder.add(TolN_PlaceholderLayer{.mode = 3}, {packed},
                             {.outputs = {{.dims = dims}}, .in_place = true}));
  return builder.build();
}

TEST(Placeholder, EndsANetWithTheBytesAsTheyLie) {
  const Values in = random_bytes({1, 2, 3, 5});
  EXPECT_THAT(TestNet(ending_in_placeholder(in.dims)).run({in}), Exactly(in));
}

// The floats' bytes would not fit into a buffer that its own type and shape make smaller.
TEST(Placeholder, WritesNoMoreThanTheCallersBufferHolds) {
  const Values in = random_bytes({1, 2, 3, 5});
  for (const DataType type : {DataType::U8, DataType::U16}) {
    Model model = ending_in_placeholder(in.dims);
    OutputEnd::caller(&model.net(), OutputEnd::find(&model.net(), 0)).type = type;
    EXPECT_EQ(TestNet(std::move(model)).forward({in}), kInvalidArgument);
  }
}

TEST(Reshape, NeedsItsPlannedWorkspace) {
  for (const TolN_ReshapeLayer& layer : {TolN_ReshapeLayer{.target = {2, 9, 1, 1}},
                                         {.target = {3, 6, 1, 1}},
                                         {.target = {2, 9, 1, 1}, .layout = Layout::NHWC}}) {
    for (const uint32_t place : {0u, 1u << 20}) {
      Model model = LayerCase(layer, {Values({2, 3, 1, 3})}).build();
      model.env<ReshapeEnv>().workspace = place;
      EXPECT_THAT(refusal_of(model), Is(kFailure));
    }
  }
}

TEST(MovingOperators, RefuseBeforeWriting) {
  const Values in({1, 4, 2, 2});
  const Operand quantised{in, bytes()}, words{in, {.type = DataType::S32}},
      rows{in, foreign(DataType::S32, {.n = 2})};
  const LayerOptions in_place{.in_place = true}, two{.outputs = {{}, {}}}, to_bytes{.outputs = {bytes()}};
  const auto with = [](ClassId env) { return LayerOptions{.env = env}; };
  const auto aligned = [](const Dims& align) {
    return LayerOptions{.outputs = {foreign(DataType::S32, align)}};
  };
  const TolN_UnpoolingLayer unpool{.factor = {2, 2}};
  const struct {
    LayerCase layer;
    TolN_Status status;
    const char* message = "";
  } cases[] = {
      {{TolN_FlattenLayer{}, {Values({1, 4})}, in_place}, kNotSupported, "Inplace Operation in Flatten."},
      {{TolN_FlattenLayer{}, {words}}, kNotSupported, "Error: Unsupported Data Type."},
      {{TolN_ReshapeLayer{.target = {1, 1, 4, 4}}, {in}, in_place},
       kNotSupported,
       "Inplace Operation in reshape."},
      {{TolN_ReshapeLayer{.target = {1, 1, 4, 5}}, {in}}, kInvalidArgument, "iOutH(4)*iOutW(5)."},
      {{TolN_ReshapeLayer{.target = {2, 1, 4, 4}}, {in}}, kInvalidArgument},
      {{TolN_ReshapeLayer{.target = {2, 1, 4, 4}}, {quantised}}, kInvalidArgument},
      {{TolN_ReshapeLayer{.target = {1, 1, 4, 5}, .layout = Layout::NHWC}, {in}}, kInvalidArgument},
      {{TolN_PlaceholderLayer{.mode = 4}, {in}}, kOk, "Don't support Layer 4 \n"},
      {{TolN_PlaceholderLayer{.mode = 2}, {in}}, kInvalidArgument},
      {{TolN_PermuteLayer{.order = {1, 0, 2, 3}}, {in}}, kNotSupported, "Permute with N not supported."},
      {{TolN_PermuteLayer{.order = {0, 1, 2, 2}}, {in}}, kInvalidArgument},
      {{TolN_PermuteLayer{.axis_count = 1}, {in}}, kInvalidArgument},
      {{TolN_PermuteLayer{}, {words}}, kNotSupported},
      {{TolN_TransposeLayer{.order = {0, 1, 1, 3, 0}}, {in}}, kInvalidArgument},
      {{TolN_TransposeLayer{.order = {0, 1, 3, 2, 4}}, {in}}, kInvalidArgument, "Unsupported perm"},
      {{TolN_TransposeLayer{.order = {0, 1, 2, 4, 3}, .channel_grid = {2, 2}, .plane_grid = {2, 3}}, {in}},
       kInvalidArgument},
      {{TolN_TransposeLayer{.order = {0, 1, 2, 3, 0}}, {quantised}, with(ClassId::Transpose)}, kNotSupported},
      {{TolN_ShuffleChannelLayer{.group = 0}, {in}},
       kInvalidArgument,
       "group number error in channelshuffle."},
      {{TolN_ShuffleChannelLayer{.group = -2}, {quantised}}, kInvalidArgument, "quantification"},
      {{TolN_ShuffleChannelConcatLayer{.axis = 3}, {in, in}}, kNotSupported, "Error: invalid concat_axis"},
      {{TolN_ShuffleChannelConcatLayer{.axis = 2}, {in, in}}, kNotSupported, "Unsupported Axis (2)"},
      {{TolN_ShuffleChannelConcatLayer{}, {in, in, in}}, kNotSupported, "input number (3)"},
      {{TolN_ShuffleChannelConcatLayer{}, {in, Values({1, 2, 2, 2})}}, kInvalidArgument},
      {{TolN_ShuffleChannelConcatLayer{.shift = 64}, {quantised, quantised}}, kInvalidArgument},
      {{TolN_DepthToSpaceLayer{.block = 1}, {in}}, kNotSupported, "block size = 1"},
      {{TolN_DepthToSpaceLayer{.mode = BlockOrder{2}}, {in}}, kNotSupported, "Mode:2."},
      {{TolN_DepthToSpaceLayer{.block = 2}, {words}}, kNotSupported},
      {{TolN_SliceLayer{.axis = kAxisN, .count = 2}, {in}, two}, kInvalidArgument, "Dims: 3,  Axis: -1"},
      {{TolN_SliceLayer{.axis = kAxisH, .count = 2}, {Values({1, 1, 1, 4})}, two},
       kInvalidArgument,
       "slice not supported"},
      {{TolN_SliceLayer{.axis = kAxisC, .points = {3}, .sizes = {3, 3}, .count = 3}, {in}, two},
       kInvalidArgument},
      {{TolN_TileLayer{.out_size = {1, 1, 1, 1}}, {words}}, kNotSupported, "Data Type (68)"},
      {{TolN_TileLayer{.out_size = {1, 1, 1, 1}}, {Values({1, 1, 1, 0})}}, kInvalidArgument},
      {{TolN_UpSampleLayer{.factor = 0}, {in}}, kInvalidArgument, "In/Out Img size of upsample"},
      {{TolN_UpSampleLayer{.factor = 0}, {quantised}}, kInvalidArgument},
      {{TolN_UpSampleLayer{}, {Values({1, 1, 2, 2, 2})}}, kNotSupported},
      {{unpool, {in, Values({1, 4, 2, 3})}}, kInvalidArgument, "mask(h:2 w:3)"},
      {{unpool, {in, Values({1, 3, 2, 2})}}, kInvalidArgument},
      {{unpool, {in, Values(in.dims, 16)}}, kInvalidArgument},
      {{unpool, {in, Values(in.dims, -1)}}, kInvalidArgument},
      {{unpool, {in, Values(in.dims, NAN)}}, kInvalidArgument},
      {{TolN_FixPointLayer{}, {in}, aligned({.c = 2})}, kInvalidArgument, "Alignment in fixPoint [1]"},
      {{TolN_FixPointLayer{}, {in}, aligned({.w = 2})}, kInvalidArgument, "Alignment in fixPoint [3]"},
      {{TolN_FixPointLayer{}, {in}, aligned({})}, kInvalidArgument, "Alignment in fixPoint [4]"},
      {{TolN_FixPointLayer{}, {words}, aligned({.n = 2})}, kInvalidArgument, "Error data type. 68 68"},
      {{TolN_FixPointLayer{.mode = FixPointMode::Padded}, {in}}, kInvalidArgument, "in fixPoint [4]"},
      {{TolN_FixPointLayer{.mode = FixPointMode::Padded, .pad_top = 1}, {in}},
       kInvalidArgument,
       "don't match"},
      {{TolN_FixPointLayer{.mode = FixPointMode::Relayout}, {in}, to_bytes}, kInvalidArgument},
      {{TolN_UnfixPointLayer{}, {rows}}, kInvalidArgument, "Don't Support S32"},
      {{TolN_UnfixPointLayer{.factor = 0}, {rows}, to_bytes}, kInvalidArgument},
  };
  for (const auto& c : cases)
    EXPECT_THAT(refusal_of(c.layer), Is(c.status, c.message)) << "case " << &c - cases;
}

}  // namespace
}  // namespace sumbra::test
