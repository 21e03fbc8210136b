#!/usr/bin/python3
"""The TF.js graph converter on a small recurrent matting graph made here in the layout of the
demo network (ratio conditionals, quantised weights, space-to-batch dilation, hard-swish,
squeeze-excitation, a GRU, pooled states, the decoder's crops and the guided-filter refiner):
it converts and matches the numpy reference over two recurrent steps; unknown operators and
options are refused; a wrong conversion is caught by the check. Skipped (exit 77) where set-up
has not unpacked ONNX Runtime into the cache."""
import base64
import json
import os
import shutil
import tempfile
import unittest

import demo_cache

demo_cache.require(["onnxruntime"])  # the check needs it

import convert_tfjs as ct
import numpy as np
from onnx import numpy_helper

HEIGHT, WIDTH, RATIO = 30, 48, 0.5
GF = "cond_1/fast_guided_filter_refiner/"


def ints(values):
    return {"list": {"i": [str(v) for v in values]}}


def text(value):
    return {"s": base64.b64encode(value.encode()).decode()}


class TinyGraph:
    """A TF.js graph model written to a folder: rvm.json and rvm.bin."""

    def __init__(self, change):
        self.nodes, self.weights, self.blobs, self.change = [], [], [], change
        self.rng = np.random.default_rng(7)
        self.quantised = {}

    def node(self, op, inputs, name=None, **attrs):
        name = name or f"n{len(self.nodes)}_{op}"
        op, attrs = self.change.get(name, (op, attrs)) if name in self.change else (op, attrs)
        self.nodes.append({"name": name, "op": op, "input": list(inputs), "attr": attrs})
        return name

    def const(self, value, name=None, quantise=False, dtype=None):
        value = np.asarray(value, dtype or (np.int32 if np.asarray(value).dtype.kind == "i"
                                            else np.float32))
        name = self.node("Const", [], name, dtype={"type": {np.dtype(np.float32): "DT_FLOAT",
                                                           np.dtype(np.int32): "DT_INT32"}[
                                                               value.dtype]})
        entry = {"name": name, "shape": list(value.shape),
                 "dtype": "float32" if value.dtype == np.float32 else "int32"}
        if quantise:
            lo, hi = float(value.min()), float(value.max())
            scale = (hi - lo) / 255 or 1.0
            q = np.round((value - lo) / scale).astype(np.uint8)
            entry["quantization"] = self.change.get("quantization", {
                "dtype": "uint8", "min": lo, "scale": scale, "original_dtype": "float32"})
            self.blobs.append(q.tobytes())
            self.quantised[name] = np.float32(lo) + np.float32(scale) * q.astype(np.float32)
        else:
            self.blobs.append(value.tobytes())
        self.weights.append(entry)
        return name

    def weight(self, shape, scale=0.4, quantise=True):
        return self.const(scale * self.rng.standard_normal(shape), quantise=quantise)

    def conv(self, x, kh, kw, cin, cout, fused=("BiasAdd",), padding="VALID", stride=1,
             name=None):
        return self.node("_FusedConv2D", [x, self.weight([kh, kw, cin, cout]),
                                          self.weight([cout], 0.1)], name,
                         padding=text(padding), strides=ints([1, stride, stride, 1]),
                         dilations=ints([1, 1, 1, 1]), data_format=text("NHWC"),
                         fused_ops={"list": {"s": [text(f)["s"] for f in fused]}},
                         num_args={"i": "1"})

    def hard_swish(self, x):
        sixth = self.const(1 / 6)
        a = self.node("Mul", [sixth, x])
        r = self.node("Relu6", [self.node("AddV2", [x, self.const(3.0)])])
        return self.node("Mul", [a, r])

    def shape_hw(self, x, index):
        s = self.node("Shape", [x], out_type={"type": "DT_INT32"})
        return self.node("StridedSlice", [s, self.const([index]), self.const([index + 1]),
                                          self.const([1])], shrink_axis_mask={"i": "1"})

    def save(self, folder, outputs):
        for i, (key, ref) in enumerate(outputs):
            self.node("Identity", [ref], "Identity" if i == 0 else f"Identity_{i}")
        signature = {
            "inputs": {k: {"name": f"{k}:0"} for k in ct.INPUTS},
            "outputs": {k: {"name": ("Identity" if i == 0 else f"Identity_{i}") + ":0"}
                        for i, (k, _) in enumerate(outputs)}}
        model = {"format": "graph-model", "signature": signature,
                 "modelTopology": {"node": self.nodes, "library": {}},
                 "weightsManifest": [{"paths": ["rvm.bin"], "weights": self.weights}]}
        with open(os.path.join(folder, "rvm.json"), "w") as f:
            json.dump(model, f)
        with open(os.path.join(folder, "rvm.bin"), "wb") as f:
            f.write(b"".join(self.blobs))
        return os.path.join(folder, "rvm.json")


def box(g, x, channels, name):
    """The refiner's separable 3 x 3 box filter, without padding."""
    k1 = g.const(np.full((3, 1, channels, 1), 1 / 3))
    k2 = g.const(np.full((1, 3, channels, 1), 1 / 3))
    attrs = {"padding": text("VALID"), "strides": ints([1, 1, 1, 1])}
    y = g.node("DepthwiseConv2dNative", [x, k1], GF + "fast_guided_filter/box_filter/"
               "depthwise_conv2d_16/" + name, **attrs)
    return g.node("DepthwiseConv2dNative", [y, k2], GF + "fast_guided_filter/box_filter/"
                  "depthwise_conv2d_15/" + name, **attrs)


def tiny_graph(folder, change=None):
    """30 x 48 frames at ratio 0.5 through every operator the converter knows. change (node
    name -> (op, attrs), or "quantization" -> its entry) swaps in refused ones."""
    g = TinyGraph(change or {})
    ratio = g.node("Placeholder", [], "downsample_ratio", dtype={"type": "DT_FLOAT"})
    states = [g.node("Placeholder", [], k, dtype={"type": "DT_FLOAT"}) for k in ct.STATES]
    src = g.node("Placeholder", [], "src", dtype={"type": "DT_FLOAT"})
    pred = g.node("Squeeze", [g.node("Equal", [ratio, g.const(1.0)])], squeeze_dims={"list": {}})
    # ratio 1 passes the frame on; any other ratio resizes it
    s = g.node("Switch", [src, pred], "cond/switch_src")
    r = g.node("Switch", [ratio, pred], "cond/switch_ratio")
    shape = g.node("Shape", [s], out_type={"type": "DT_INT32"})
    hw = g.node("StridedSlice", [shape, g.const([1]), g.const([3]), g.const([1])])
    size = g.node("Cast", [g.node("Mul", [g.node("Cast", [hw], DstT={"type": "DT_FLOAT"}), r])],
                  DstT={"type": "DT_INT32"})
    resized = g.node("ResizeBilinear", [s, size], "cond/resize", half_pixel_centers={"b": True},
                     align_corners={"b": False})
    lr = g.node("Merge", [s + ":1", resized])
    x = g.node("Mul", [g.node("Sub", [lr, g.const([0.485, 0.456, 0.406])]),
                       g.const([4.37, 4.46, 4.44])])
    x = g.node("Pad", [x, g.const([[0, 0], [1, 1], [1, 1], [0, 0]])], "pad_first")
    x = g.hard_swish(g.conv(x, 3, 3, 3, 8, stride=2, name="first"))          # 8 x 12
    x = g.node("Pad", [x, g.const([[0, 0], [1, 1], [1, 1], [0, 0]])])
    d1 = g.node("FusedDepthwiseConv2dNative", [x, g.weight([3, 3, 8, 1]), g.weight([8], 0.1)],
                "depthwise", padding=text("VALID"), strides=ints([1, 1, 1, 1]),
                dilations=ints([1, 1, 1, 1]), fused_ops={"list": {"s": [text("BiasAdd")["s"],
                                                                       text("Relu")["s"]]}},
                num_args={"i": "1"})
    # dilation 2 as space-to-batch, with the padding to a block multiple computed in the graph
    p = g.node("Pad", [d1, g.const([[0, 0], [2, 2], [2, 3], [0, 0]])])           # 12 x 17
    block = g.const([2, 2])
    extra = g.node("FloorMod", [g.node("Sub", [block, g.node("FloorMod", [
        g.node("StridedSlice", [g.node("Shape", [p]), g.const([1]), g.const([3]),
                                g.const([1])]), block])]), block])
    zero = g.const(0)
    rows = [g.node("Pack", [zero, g.node("StridedSlice", [extra, g.const([k]), g.const([k + 1]),
                                                          g.const([1])],
                                         shrink_axis_mask={"i": "1"})], axis={"i": "0"})
            for k in range(2)]
    pads = g.node("Pack", rows, axis={"i": "0"})
    y = g.node("SpaceToBatchND", [p, block, pads], "s2b")
    y = g.node("DepthwiseConv2dNative", [y, g.weight([3, 3, 8, 1])], "dilated",
               padding=text("VALID"), strides=ints([1, 1, 1, 1]))
    y = g.node("BatchToSpaceND", [y, block, pads], "b2s")                        # 8 x 13
    y = g.node("Add", [g.node("Mul", [y, g.weight([8], 0.5, False)]), g.weight([8], 0.1, False)])
    d2 = g.hard_swish(y)
    # squeeze-excitation with a hard sigmoid
    m = g.node("Mean", [d2, g.const([1, 2])], "se_mean", keep_dims={"b": True})
    se = g.conv(g.conv(m, 1, 1, 8, 4, ("BiasAdd", "Relu")), 1, 1, 4, 8)
    se = g.node("Mul", [g.const(1 / 6), g.node("Relu6", [g.node("AddV2", [se, g.const(3.0)])])])
    e = g.node("Mul", [se, d2])
    gate = g.node("Sigmoid", [g.node("Conv2D", [g.node("Mean", [e, g.const([1, 2])],
                                                       keep_dims={"b": True}),
                                                g.weight([1, 1, 8, 8])], "plain_conv",
                                         padding=text("VALID"), strides=ints([1, 1, 1, 1]))])
    f = g.node("Mul", [g.conv(e, 1, 1, 8, 8, ("BiasAdd", "Relu")), gate])
    # a GRU on half the channels with r1
    split = g.node("Split", [g.const(-1), f], num_split={"i": "2"})
    a, bb = split, split + ":1"
    h = g.node("BroadcastTo", [states[0], g.node("Shape", [bb])], "gru/broadcast")
    zr = g.node("Sigmoid", [g.conv(g.node("ConcatV2", [bb, h, g.const(-1)]), 3, 3, 8, 8,
                                   padding="SAME")])
    zr = g.node("Split", [g.const(-1), zr], num_split={"i": "2"})
    c = g.node("Tanh", [g.conv(g.node("ConcatV2", [bb, g.node("Mul", [zr + ":1", h]),
                                                   g.const(-1)]), 3, 3, 8, 4, padding="SAME")],
               "gru/tanh")
    r1o = g.node("AddV2", [g.node("Mul", [g.node("Sub", [g.const(1.0), zr]), h]),
                           g.node("Mul", [zr, c])])
    out = g.node("ConcatV2", [a, r1o, g.const(-1)])
    # pooled levels carrying r2..r4
    pool = {"ksize": ints([1, 2, 2, 1]), "strides": ints([1, 2, 2, 1]), "padding": text("SAME")}
    p2 = g.node("AvgPool", [out], "pool2", **pool)                                # 4 x 7
    r2o = g.node("AddV2", [g.node("Mul", [g.node("BroadcastTo", [states[1], g.node(
        "Shape", [p2])]), g.const(0.5)]), g.node("Tanh", [p2])])
    p3 = g.node("AvgPool", [r2o], **pool)                                          # 2 x 4
    r3o = g.node("Mul", [g.node("Tanh", [p3]), g.node("BroadcastTo", [states[2], g.node(
        "Shape", [p3])])])
    p4 = g.node("AvgPool", [r3o], **pool)                                          # 1 x 2
    r4o = g.node("AddV2", [g.node("Square", [p4]), g.node("BroadcastTo", [states[3], g.node(
        "Shape", [p4])])])
    # the decoder: 2x up, cropped to the low-resolution frame, with the frame beside it
    twice = g.node("Mul", [g.node("StridedSlice", [g.node("Shape", [out]), g.const([1]),
                                                   g.const([3]), g.const([1])]),
                           g.const([2, 2])])
    up = g.node("ResizeBilinear", [out, twice], "decoder/up", half_pixel_centers={"b": True},
                align_corners={"b": False})                                          # 16 x 26
    crop = g.node("Pack", [g.const(-1), g.shape_hw(lr, 1), g.shape_hw(lr, 2), g.const(-1)],
                  axis={"i": "0"})
    up = g.node("Slice", [up, g.const([0, 0, 0, 0]), crop], "decoder/crop")
    y = g.conv(g.node("ConcatV2", [up, lr, g.const(-1)]), 3, 3, 11, 8, ("BiasAdd", "Relu"),
               padding="SAME", name="decoder/out_conv")
    y = g.conv(y, 1, 1, 8, 4, name="decoder/project")
    parts = g.node("SplitV", [y, g.const([3, 1]), g.const(-1)], "decoder/split",
                   num_split={"i": "2"})
    # ratio 1 takes the network's own output; any other the guided filter at the frame's size
    sw = [g.node("Switch", [t, pred], f"cond_1/switch{k}")
          for k, t in enumerate([parts, parts + ":1", lr, src])]
    fg_lr, pha_lr, guide_lr, frame = sw
    guide = g.node("ConcatV2", [guide_lr, g.node("Mean", [guide_lr, g.const(-1)],
                                                 keep_dims={"b": True}), g.const(-1)],
                   GF + "concat")
    target = g.node("ConcatV2", [fg_lr, pha_lr, g.const(-1)], GF + "concat_1")
    guide_hr = g.node("ConcatV2", [frame, g.node("Mean", [frame, g.const(-1)],
                                                 keep_dims={"b": True}), g.const(-1)],
                      GF + "concat_2")
    mean_i, mean_p = box(g, guide, 4, "depthwise"), box(g, target, 4, "depthwise_1")
    mean_ip = box(g, g.node("Mul", [guide, target]), 4, "depthwise_2")
    mean_ii = box(g, g.node("Square", [guide]), 4, "depthwise_3")
    cov = g.node("Sub", [mean_ip, g.node("Mul", [mean_i, mean_p])])
    var = g.node("Add", [mean_ii, g.node("Sub", [g.const(1e-5), g.node("Square", [mean_i])])])
    gain = g.node("RealDiv", [cov, var])
    offset = g.node("Sub", [mean_p, g.node("Mul", [gain, mean_i],
                                           GF + "fast_guided_filter/mul_4")])
    hr = g.node("Pack", [g.shape_hw(guide_hr, 1), g.shape_hw(guide_hr, 2)], axis={"i": "0"})
    resize = {"half_pixel_centers": {"b": True}, "align_corners": {"b": False}}
    refined = g.node("AddV2", [g.node("Mul", [g.node("ResizeBilinear", [gain, hr], **resize),
                                              guide_hr]),
                               g.node("ResizeBilinear", [offset, hr], **resize)])
    refined = g.node("SplitV", [refined, g.const([3, 1]), g.const(-1)], num_split={"i": "2"})
    fgr = g.node("Merge", [sw[0] + ":1", refined])
    pha = g.node("Merge", [sw[1] + ":1", refined + ":1"])
    fgr = g.node("Maximum", [g.node("Minimum", [g.node("AddV2", [fgr, src]), g.const(1.0)]),
                             g.const(0.0)])
    pha = g.node("Maximum", [g.node("Minimum", [pha, g.const(1.0)], "clip_pha"), g.const(0.0)])
    path = g.save(folder, list(zip(ct.OUTPUTS, [fgr, pha, r1o, r2o, r3o, r4o])))
    return path, g


class ConvertTfjs(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="tiny_tfjs_")

    def tearDown(self):
        shutil.rmtree(self.folder)

    def convert(self, change=None):
        path, _ = tiny_graph(self.folder, change)
        graph = ct.Graph(path)
        return graph, ct.convert(graph, HEIGHT, WIDTH, RATIO)

    def test_known_operators_convert_and_match_the_reference(self):
        path, built = tiny_graph(self.folder)
        graph = ct.Graph(path)
        for name, expected in built.quantised.items():  # uint8 weights as min + scale * q
            np.testing.assert_array_equal(graph.consts[name], expected)
        model = ct.convert(graph, HEIGHT, WIDTH, RATIO)
        ops = [n.op_type for n in model.graph.node]
        for wanted in ("HardSwish", "HardSigmoid", "Resize", "AveragePool", "Conv"):
            self.assertIn(wanted, ops)
        for layout_op in ("Transpose", "SpaceToDepth", "DepthToSpace", "Pad", "If"):
            self.assertNotIn(layout_op, ops)
        dilated = [n for n in model.graph.node if n.op_type == "Conv" and
                   next(a.ints for a in n.attribute if a.name == "dilations") == [2, 2]]
        self.assertEqual(len(dilated), 1)
        self.assertEqual([i.name for i in model.graph.input], ct.INPUTS[:5])
        self.assertEqual([o.name for o in model.graph.output], ct.OUTPUTS)
        self.assertLessEqual(ct.check(graph, model, HEIGHT, WIDTH, RATIO), ct.TOLERANCE)

    def test_unknown_operators_and_options_are_refused(self):
        conv_attrs = {"padding": text("VALID"), "strides": ints([1, 2, 2, 1]),
                          "dilations": ints([1, 1, 1, 1]), "num_args": {"i": "1"}}
        cases = {
            "an operator it does not know": ({"gru/tanh": ("Elu", {})}, "operator Elu"),
            "a fused activation it does not know": (
                {"first": ("_FusedConv2D", dict(conv_attrs, fused_ops={"list": {"s": [
                    text("BiasAdd")["s"], text("Relu6")["s"]]}}))}, "fused"),
            "corner-aligned resizing": ({"decoder/up": ("ResizeBilinear", {
                "half_pixel_centers": {"b": False}, "align_corners": {"b": True}})},
                "coordinate mode"),
            "a quantisation other than uint8": ({"quantization": {
                "dtype": "uint16", "min": 0.0, "scale": 1.0}}, "quantisation"),
            "a state broadcast as something else": (
                {"gru/broadcast": ("Identity", {})}, "state r1i"),
            "a mean that drops its axes": (
                {"se_mean": ("Mean", {"keep_dims": {"b": False}})}, "Mean"),
        }
        for what, (change, message) in cases.items():
            with self.subTest(what), self.assertRaisesRegex(ct.Refused, message):
                self.convert(change)

    def test_the_check_catches_a_wrong_conversion(self):
        graph, model = self.convert()
        faults = {
            # kernels mirrored: a layout slip that keeps every shape and most values
            "mirrored kernel": lambda m: self.replace_first(
                m, lambda i: i.name.startswith("first") and i.name.count("/w"),
                lambda a: a[:, :, ::-1, ::-1]),
            # the guided filter's mean not given back its shift
            "shift not undone": lambda m: self.replace_first(
                m, lambda i: i.name.startswith(GF + "fast_guided_filter/mul_4"),
                lambda a: np.zeros_like(a)),
        }
        for what, plant in faults.items():
            with self.subTest(what):
                faulty = type(model)()
                faulty.CopyFrom(model)
                plant(faulty)
                with self.assertRaisesRegex(ct.Refused, "differs from the reference"):
                    ct.check(graph, faulty, HEIGHT, WIDTH, RATIO)

    @staticmethod
    def replace_first(model, pick, change):
        init = next(i for i in model.graph.initializer if pick(i))
        init.CopyFrom(numpy_helper.from_array(
            np.ascontiguousarray(change(numpy_helper.to_array(init))), init.name))


if __name__ == "__main__":
    unittest.main()
