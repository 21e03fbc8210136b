#!/usr/bin/env python3
"""Writes the small ONNX models the tests and benchmarks use into the given folder.

counting.onnx      recurrent model: every state output is its input plus one, so r1[0,0,0,0]
                   tells how many frames the model has seen; pha = clip(R, 0, 1) of src;
                   fgr = (R, G, min(1, (count + 1) * 8 / 255)).
single_image.onnx  model two: input "img" 1x3xHxW in -1..1, output "matte" 1x1xHxW =
                   clip(R, 0, 1) of the input, so R = 255 gives exactly 1 and R <= 127 gives 0.
single_image_hw.onnx, single_image_nhwc.onnx: the same matte with input "pixels", as output
                   "alpha" H x W followed by an unused "inverse" (1 - matte), or 1 x H x W x 1.
heavy_single_image.onnx  model two with heavy's random convolutions, 1x1xHxW for H, W multiples of 32.
wrong_input_name.onnx, five_outputs.onnx, seven_outputs.onnx, alpha_first.onnx (outputs
                   swapped), not_a_model.onnx: faulty variants.
nan_single_image.onnx  model two whose matte is clip(R, 0, 1) / 0: NaN or infinity everywhere.
int_single_image.onnx, empty_single_image.onnx  model two whose matte is int64, or 1x1x0xW.
double_pha.onnx, empty_pha.onnx  counting whose pha is float64, or whose fgr and pha have no rows.
heavy.onnx         recurrent model with random weights costing about 8 GFLOPs per 1280x720 frame.
light.onnx         recurrent model of about 2 ms per 1280x720 frame on one core: a matte made from
                   every eighth pixel, scaled back up.
copy_opaque.onnx   recurrent model whose foreground is its input and whose matte is 1 everywhere.
non_finite.onnx    counting with pha / 0: infinities and NaN.
over_one.onnx      counting with pha * 1.7 - 0.2: 1.5 where R is 1, -0.2 where R is 0.
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = [helper.make_opsetid("", 13)]
SRC_SHAPE = [1, 3, 720, 1280]
STATE_SHAPES = [[1, 16, 135, 240], [1, 20, 68, 120], [1, 40, 34, 60], [1, 64, 17, 30]]


def save(graph, path):
    model = helper.make_model(graph, opset_imports=OPSET, producer_name="matting-tests")
    model.ir_version = 8
    onnx.checker.check_model(model)
    onnx.save(model, path)


def const(name, array):
    return numpy_helper.from_array(np.asarray(array, dtype=np.float32), name)


def recurrent_io(input_names=("src", "r1i", "r2i", "r3i", "r4i")):
    shapes = [SRC_SHAPE] + STATE_SHAPES
    return [helper.make_tensor_value_info(n, TensorProto.FLOAT, s) for n, s in zip(input_names, shapes)]


def counting_nodes(src="src", states=("r1i", "r2i", "r3i", "r4i")):
    nodes = []
    inits = [const("one", 1.0), const("zero", 0.0), const("step", 8.0 / 255.0),
             numpy_helper.from_array(np.array([0, 0, 0, 0], dtype=np.int64), "s0"),
             numpy_helper.from_array(np.array([1, 1, 1, 1], dtype=np.int64), "s1"),
             numpy_helper.from_array(np.array([1], dtype=np.int64), "c1"),
             numpy_helper.from_array(np.array([2], dtype=np.int64), "c2"),
             numpy_helper.from_array(np.array([3], dtype=np.int64), "c3"),
             numpy_helper.from_array(np.array([0], dtype=np.int64), "c0"),
             numpy_helper.from_array(np.array([1], dtype=np.int64), "ax1"),
             numpy_helper.from_array(np.array([1, 1, 720, 1280], dtype=np.int64), "plane")]
    for i, s in enumerate(states):
        nodes.append(helper.make_node("Add", [s, "one"], [f"r{i + 1}o"]))
    nodes += [
        helper.make_node("Slice", [src, "c0", "c1", "ax1"], ["R"]),
        helper.make_node("Slice", [src, "c1", "c2", "ax1"], ["G"]),
        helper.make_node("Clip", ["R", "zero", "one"], ["pha"]),
        helper.make_node("Slice", [states[0], "s0", "s1"], ["count"]),
        helper.make_node("Add", ["count", "one"], ["count1"]),
        helper.make_node("Mul", ["count1", "step"], ["bval"]),
        helper.make_node("Clip", ["bval", "zero", "one"], ["bclip"]),
        helper.make_node("Expand", ["bclip", "plane"], ["B"]),
        helper.make_node("Concat", ["R", "G", "B"], ["fgr"], axis=1),
    ]
    return nodes, inits


def out_info(name, shape):
    return helper.make_tensor_value_info(name, TensorProto.FLOAT, shape)


def recurrent_outputs(names=("fgr", "pha", "r1o", "r2o", "r3o", "r4o")):
    shapes = {"fgr": [1, 3, 720, 1280], "pha": [1, 1, 720, 1280]}
    for i, s in enumerate(STATE_SHAPES):
        shapes[f"r{i + 1}o"] = s
    return [out_info(n, shapes.get(n)) for n in names]


def counting(path, outputs=("fgr", "pha", "r1o", "r2o", "r3o", "r4o"), input_names=None):
    nodes, inits = counting_nodes()
    inputs = recurrent_io()
    if input_names:
        inputs = recurrent_io(input_names)
        nodes.insert(0, helper.make_node("Identity", [input_names[0]], ["src"]))
    outs = recurrent_outputs([o for o in outputs if o != "extra"])
    if "extra" in outputs:
        nodes.append(helper.make_node("Identity", ["pha"], ["extra"]))
        outs.append(out_info("extra", [1, 1, 720, 1280]))
    save(helper.make_graph(nodes, "counting", inputs, outs, inits), path)


def single_image(path, layout="nchw"):
    inp = "img" if layout == "nchw" else "pixels"
    inits = [const("zero", 0.0), const("one", 1.0),
             numpy_helper.from_array(np.array([0], dtype=np.int64), "c0"),
             numpy_helper.from_array(np.array([1], dtype=np.int64), "c1")]
    nodes = [helper.make_node("Slice", [inp, "c0", "c1", "c1"], ["R"]),
             helper.make_node("Clip", ["R", "zero", "one"], ["matte"])]
    outputs = [out_info("matte", [1, 1, "H", "W"])]
    if layout == "hw":
        inits.append(numpy_helper.from_array(np.array([0, 1], dtype=np.int64), "axes01"))
        nodes += [helper.make_node("Squeeze", ["matte", "axes01"], ["alpha"]),
                  helper.make_node("Sub", ["one", "alpha"], ["inverse"])]
        outputs = [out_info("alpha", ["H", "W"]), out_info("inverse", ["H", "W"])]
    elif layout == "nhwc":
        nodes.append(helper.make_node("Transpose", ["matte"], ["alpha"], perm=[0, 2, 3, 1]))
        outputs = [out_info("alpha", [1, "H", "W", 1])]
    graph = helper.make_graph(
        nodes, "single_image",
        [helper.make_tensor_value_info(inp, TensorProto.FLOAT, [1, 3, "H", "W"])], outputs, inits)
    save(graph, path)


def nan_single_image(path):
    inits = [const("zero", 0.0), const("one", 1.0),
             numpy_helper.from_array(np.array([0], dtype=np.int64), "c0"),
             numpy_helper.from_array(np.array([1], dtype=np.int64), "c1")]
    nodes = [helper.make_node("Slice", ["img", "c0", "c1", "c1"], ["R"]),
             helper.make_node("Clip", ["R", "zero", "one"], ["clipped"]),
             helper.make_node("Div", ["clipped", "zero"], ["matte"])]
    graph = helper.make_graph(
        nodes, "nan_single_image",
        [helper.make_tensor_value_info("img", TensorProto.FLOAT, [1, 3, "H", "W"])],
        [out_info("matte", [1, 1, "H", "W"])], inits)
    save(graph, path)


def heavy(path):
    """A stand-in for a MobileNetV3 recurrent matting network: most convolutions at a
    quarter to a sixteenth of the frame's resolution, about 8 GFLOPs per frame."""
    nodes, inits = heavy_convolutions("src")
    for i in range(4):
        nodes.append(helper.make_node("Add", [f"r{i + 1}i", "one"], [f"r{i + 1}o"]))
    nodes.append(helper.make_node("Identity", ["src"], ["fgr"]))
    save(helper.make_graph(nodes, "heavy", recurrent_io(), recurrent_outputs(), inits), path)


def heavy_single_image(path):
    nodes, inits = heavy_convolutions("img")
    graph = helper.make_graph(
        nodes, "heavy_single_image",
        [helper.make_tensor_value_info("img", TensorProto.FLOAT, [1, 3, "H", "W"])],
        [out_info("pha", [1, 1, "H", "W"])], inits)
    save(graph, path)


def heavy_convolutions(x):
    """Random convolutions down to a sixteenth of the input and back up to a sigmoid "pha"."""
    rng = np.random.default_rng(7)
    nodes, inits = [], []
    layers = [(3, 16, 2), (16, 32, 2), (32, 64, 1), (64, 64, 2), (64, 128, 1), (128, 128, 2),
              (128, 128, 1)]
    for i, (cin, cout, stride) in enumerate(layers):
        w = rng.normal(0, np.sqrt(2.0 / (cin * 9)), (cout, cin, 3, 3)).astype(np.float32)
        b = np.zeros(cout, dtype=np.float32)
        inits += [numpy_helper.from_array(w, f"w{i}"), numpy_helper.from_array(b, f"b{i}")]
        nodes.append(helper.make_node("Conv", [x, f"w{i}", f"b{i}"], [f"c{i}"], pads=[1, 1, 1, 1],
                                      strides=[stride, stride]))
        nodes.append(helper.make_node("Relu", [f"c{i}"], [f"a{i}"]))
        x = f"a{i}"
    wh = rng.normal(0, 0.05, (1, 128, 1, 1)).astype(np.float32)
    inits += [numpy_helper.from_array(wh, "wh"), const("one", 1.0),
              numpy_helper.from_array(np.array([], dtype=np.float32), "roi"),
              numpy_helper.from_array(np.array([1, 1, 16, 16], dtype=np.float32), "up")]
    nodes += [helper.make_node("Conv", [x, "wh"], ["logit"]),
              helper.make_node("Resize", ["logit", "roi", "up"], ["logit_up"], mode="linear"),
              helper.make_node("Sigmoid", ["logit_up"], ["pha"])]
    return nodes, inits


def light(path):
    """A stand-in for a light video network (a few ms a step on one core): every eighth pixel
    taken, a small convolution and its sigmoid there, each value broadcast over its 8 x 8 block.
    ONNX Runtime's average pool and nearest resize took 6 ms a frame between them: more than a
    light network's whole step; the copy of src to fgr (2 ms) is what any network pays."""
    rng = np.random.default_rng(11)
    w0 = rng.normal(0, 0.3, (1, 3, 3, 3)).astype(np.float32)
    ints = lambda name, values: numpy_helper.from_array(np.array(values, dtype=np.int64), name)
    inits = [numpy_helper.from_array(w0, "w0"), const("one", 1.0),
             ints("starts", [0, 0]), ints("ends", [720, 1280]), ints("axes", [2, 3]),
             ints("steps", [8, 8]), ints("grid", [1, 1, 90, 1, 160, 1]),
             ints("repeat", [1, 1, 90, 8, 160, 8]), ints("full", [1, 1, 720, 1280])]
    nodes = [helper.make_node("Slice", ["src", "starts", "ends", "axes", "steps"], ["small"]),
             helper.make_node("Conv", ["small", "w0"], ["logit"], pads=[1, 1, 1, 1]),
             helper.make_node("Sigmoid", ["logit"], ["small_pha"]),
             helper.make_node("Reshape", ["small_pha", "grid"], ["pha_grid"]),
             helper.make_node("Expand", ["pha_grid", "repeat"], ["pha_blocks"]),
             helper.make_node("Reshape", ["pha_blocks", "full"], ["pha"]),
             helper.make_node("Identity", ["src"], ["fgr"])]
    for i in range(4):
        nodes.append(helper.make_node("Add", [f"r{i + 1}i", "one"], [f"r{i + 1}o"]))
    save(helper.make_graph(nodes, "light", recurrent_io(), recurrent_outputs(), inits), path)


def copy_opaque(path):
    """The frame as its own foreground, wholly opaque: the colour tests' model, whose results
    show the source's colours as the pipeline carried them."""
    inits = [const("one", 1.0),
             numpy_helper.from_array(np.array([1, 1, 720, 1280], dtype=np.int64), "plane")]
    nodes = [helper.make_node("Identity", ["src"], ["fgr"]),
             helper.make_node("Expand", ["one", "plane"], ["pha"])]
    for i in range(4):
        nodes.append(helper.make_node("Add", [f"r{i + 1}i", "one"], [f"r{i + 1}o"]))
    save(helper.make_graph(nodes, "copy_opaque", recurrent_io(), recurrent_outputs(), inits),
         path)


def non_finite(path):
    """counting with pha divided by zero: infinite where R > 0, NaN where R is 0."""
    nodes, inits = counting_nodes()
    nodes.append(helper.make_node("Div", ["pha", "zero"], ["pha_inf"]))
    outs = recurrent_outputs(("fgr", "pha", "r1o", "r2o", "r3o", "r4o"))
    outs[1] = out_info("pha_inf", [1, 1, 720, 1280])
    save(helper.make_graph(nodes, "non_finite", recurrent_io(), outs, inits), path)


def over_one(path):
    """counting with a matte beyond 0..1 on both sides, as a network's unclamped output can be."""
    nodes, inits = counting_nodes()
    inits += [const("over_gain", 1.7), const("under", 0.2)]
    nodes += [helper.make_node("Mul", ["pha", "over_gain"], ["pha_gain"]),
              helper.make_node("Sub", ["pha_gain", "under"], ["pha_over"])]
    outs = recurrent_outputs(("fgr", "pha", "r1o", "r2o", "r3o", "r4o"))
    outs[1] = out_info("pha_over", [1, 1, 720, 1280])
    save(helper.make_graph(nodes, "over_one", recurrent_io(), outs, inits), path)


def faulty_single_image(path, fault):
    """single_image whose matte is cast to int64, or cut to no rows at all."""
    inits = [const("zero", 0.0), const("one", 1.0),
             numpy_helper.from_array(np.array([0], dtype=np.int64), "c0"),
             numpy_helper.from_array(np.array([1], dtype=np.int64), "c1"),
             numpy_helper.from_array(np.array([2], dtype=np.int64), "c2")]
    nodes = [helper.make_node("Slice", ["img", "c0", "c1", "c1"], ["R"]),
             helper.make_node("Clip", ["R", "zero", "one"], ["clipped"])]
    if fault == "int":
        nodes.append(helper.make_node("Cast", ["clipped"], ["matte"], to=TensorProto.INT64))
        out = helper.make_tensor_value_info("matte", TensorProto.INT64, [1, 1, "H", "W"])
    else:
        nodes.append(helper.make_node("Slice", ["clipped", "c0", "c0", "c2"], ["matte"]))
        # declared as any matte, so only the run shows it empty
        out = out_info("matte", [1, 1, "H", "W"])
    graph = helper.make_graph(
        nodes, "faulty_single_image",
        [helper.make_tensor_value_info("img", TensorProto.FLOAT, [1, 3, "H", "W"])], [out], inits)
    save(graph, path)


def faulty_counting(path, fault):
    """counting whose pha is float64, or whose fgr and pha are cut to no rows."""
    nodes, inits = counting_nodes()
    outs = recurrent_outputs(("fgr", "pha", "r1o", "r2o", "r3o", "r4o"))
    if fault == "double":
        nodes.append(helper.make_node("Cast", ["pha"], ["pha_double"], to=TensorProto.DOUBLE))
        outs[1] = helper.make_tensor_value_info("pha_double", TensorProto.DOUBLE, [1, 1, 720, 1280])
    else:
        inits.append(numpy_helper.from_array(np.array([2], dtype=np.int64), "axis2"))
        nodes += [helper.make_node("Slice", ["fgr", "c0", "c0", "axis2"], ["fgr_empty"]),
                  helper.make_node("Slice", ["pha", "c0", "c0", "axis2"], ["pha_empty"])]
        outs[0] = out_info("fgr_empty", [1, 3, 0, 1280])
        outs[1] = out_info("pha_empty", [1, 1, 0, 1280])
    save(helper.make_graph(nodes, "faulty_counting", recurrent_io(), outs, inits), path)


def main(out_dir):
    os.makedirs(out_dir, exist_ok=True)
    counting(os.path.join(out_dir, "counting.onnx"))
    counting(os.path.join(out_dir, "wrong_input_name.onnx"),
             input_names=("source", "r1i", "r2i", "r3i", "r4i"))
    counting(os.path.join(out_dir, "five_outputs.onnx"), outputs=("fgr", "pha", "r1o", "r2o", "r3o"))
    counting(os.path.join(out_dir, "alpha_first.onnx"),
             outputs=("pha", "fgr", "r1o", "r2o", "r3o", "r4o"))
    counting(os.path.join(out_dir, "seven_outputs.onnx"),
             outputs=("fgr", "pha", "r1o", "r2o", "r3o", "r4o", "extra"))
    with open(os.path.join(out_dir, "not_a_model.onnx"), "w") as f:
        f.write("this is not an ONNX model\n")
    single_image(os.path.join(out_dir, "single_image.onnx"))
    single_image(os.path.join(out_dir, "single_image_hw.onnx"), layout="hw")
    single_image(os.path.join(out_dir, "single_image_nhwc.onnx"), layout="nhwc")
    heavy_single_image(os.path.join(out_dir, "heavy_single_image.onnx"))
    heavy(os.path.join(out_dir, "heavy.onnx"))
    light(os.path.join(out_dir, "light.onnx"))
    copy_opaque(os.path.join(out_dir, "copy_opaque.onnx"))
    non_finite(os.path.join(out_dir, "non_finite.onnx"))
    nan_single_image(os.path.join(out_dir, "nan_single_image.onnx"))
    over_one(os.path.join(out_dir, "over_one.onnx"))
    faulty_single_image(os.path.join(out_dir, "int_single_image.onnx"), "int")
    faulty_single_image(os.path.join(out_dir, "empty_single_image.onnx"), "empty")
    faulty_counting(os.path.join(out_dir, "double_pha.onnx"), "double")
    faulty_counting(os.path.join(out_dir, "empty_pha.onnx"), "empty")


if __name__ == "__main__":
    main(sys.argv[1])
