#!/usr/bin/python3
"""Writes tiny recurrent matting exports of the kind training code produces into a folder,
for the tests of scripts/model-tools.

recurrent_export.onnx        inputs "src" 1x3xHxW and "r1i".."r4i" 1xCx?x? (dynamic sides) and
                             a scalar "downsample_ratio" [1]; outputs fgr = src,
                             pha = clip(R, 0, 1), and rNo = rNi + downsample_ratio, so a step
                             from zero states shows the ratio the model was given.
recurrent_export_1080p.onnx  the same with "src" fixed at 1x3x1080x1920.
recurrent_export_ratio.onnx  the same with the scalar input named "ratio".
recurrent_export_fp16.onnx   the same in float16 throughout, as half-precision exports come.
recurrent_export_resizing.onnx  states that follow the ratio, as in real exports: the frame is
                             resized by downsample_ratio and strided convolutions make
                             features of the states' sizes, added to rNi; so only the ratio
                             0.375 gives states that fit 1x16x135x240 .. 1x64x17x30 at 1280x720.
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = [helper.make_opsetid("", 13)]
STATE_CHANNELS = [16, 20, 40, 64]


def export(path, src_shape=("batch", 3, "height", "width"), ratio_name="downsample_ratio",
           elem=TensorProto.FLOAT):
    dtype = np.float16 if elem == TensorProto.FLOAT16 else np.float32
    inputs = [helper.make_tensor_value_info("src", elem, list(src_shape))]
    outputs = [helper.make_tensor_value_info("fgr", elem, list(src_shape)),
               helper.make_tensor_value_info("pha", elem,
                                             [src_shape[0], 1, src_shape[2], src_shape[3]])]
    for i, c in enumerate(STATE_CHANNELS):
        shape = ["batch", c, f"h{i + 1}", f"w{i + 1}"]
        inputs.append(helper.make_tensor_value_info(f"r{i + 1}i", elem, shape))
        outputs.append(helper.make_tensor_value_info(f"r{i + 1}o", elem, shape))
    inputs.append(helper.make_tensor_value_info(ratio_name, elem, [1]))
    inits = [numpy_helper.from_array(np.array(v, dtype=dtype), n)
             for n, v in (("zero", 0.0), ("one", 1.0))]
    inits += [numpy_helper.from_array(np.array([v], dtype=np.int64), n)
              for n, v in (("c0", 0), ("c1", 1))]
    nodes = [helper.make_node("Identity", ["src"], ["fgr"]),
             helper.make_node("Slice", ["src", "c0", "c1", "c1"], ["R"]),
             helper.make_node("Clip", ["R", "zero", "one"], ["pha"])]
    nodes += [helper.make_node("Add", [f"r{i + 1}i", ratio_name], [f"r{i + 1}o"]) for i in range(4)]
    graph = helper.make_graph(nodes, "recurrent_export", inputs, outputs, inits)
    model = helper.make_model(graph, opset_imports=OPSET, producer_name="matting-tests")
    model.ir_version = 8
    onnx.checker.check_model(model)
    onnx.save(model, path)


def resizing_export(path):
    rng = np.random.default_rng(3)
    src_shape = [1, 3, "height", "width"]
    inputs = [helper.make_tensor_value_info("src", TensorProto.FLOAT, src_shape)]
    outputs = [helper.make_tensor_value_info("fgr", TensorProto.FLOAT, src_shape),
               helper.make_tensor_value_info("pha", TensorProto.FLOAT, [1, 1, "height", "width"])]
    for i, c in enumerate(STATE_CHANNELS):
        shape = [1, c, f"h{i + 1}", f"w{i + 1}"]
        inputs.append(helper.make_tensor_value_info(f"r{i + 1}i", TensorProto.FLOAT, shape))
        outputs.append(helper.make_tensor_value_info(f"r{i + 1}o", TensorProto.FLOAT, shape))
    inputs.append(helper.make_tensor_value_info("downsample_ratio", TensorProto.FLOAT, [1]))
    inits = [numpy_helper.from_array(np.array(v, dtype=np.float32), n)
             for n, v in (("zero", 0.0), ("one", 1.0))]
    inits += [numpy_helper.from_array(np.array([v], dtype=np.int64), n)
              for n, v in (("c0", 0), ("c1", 1))]
    inits += [numpy_helper.from_array(np.array([1.0, 1.0], dtype=np.float32), "unit"),
              numpy_helper.from_array(np.array([], dtype=np.float32), "roi")]
    nodes = [helper.make_node("Identity", ["src"], ["fgr"]),
             helper.make_node("Slice", ["src", "c0", "c1", "c1"], ["R"]),
             helper.make_node("Clip", ["R", "zero", "one"], ["pha"]),
             helper.make_node("Concat", ["unit", "downsample_ratio", "downsample_ratio"], ["scales"],
                              axis=0),
             helper.make_node("Resize", ["src", "roi", "scales"], ["small"], mode="linear")]
    x, cin = "small", 3
    for i, c in enumerate(STATE_CHANNELS):
        w = rng.normal(0, 0.1, (c, cin, 3, 3)).astype(np.float32)
        inits.append(numpy_helper.from_array(w, f"w{i}"))
        nodes += [helper.make_node("Conv", [x, f"w{i}"], [f"f{i}"], pads=[1, 1, 1, 1],
                                   strides=[2, 2]),
                  helper.make_node("Add", [f"f{i}", f"r{i + 1}i"], [f"r{i + 1}o"])]
        x, cin = f"f{i}", c
    graph = helper.make_graph(nodes, "recurrent_export_resizing", inputs, outputs, inits)
    model = helper.make_model(graph, opset_imports=OPSET, producer_name="matting-tests")
    model.ir_version = 8
    onnx.checker.check_model(model)
    onnx.save(model, path)


def main(out_dir):
    os.makedirs(out_dir, exist_ok=True)
    export(os.path.join(out_dir, "recurrent_export.onnx"))
    export(os.path.join(out_dir, "recurrent_export_1080p.onnx"), src_shape=(1, 3, 1080, 1920))
    export(os.path.join(out_dir, "recurrent_export_ratio.onnx"), ratio_name="ratio")
    export(os.path.join(out_dir, "recurrent_export_fp16.onnx"), elem=TensorProto.FLOAT16)
    resizing_export(os.path.join(out_dir, "recurrent_export_resizing.onnx"))


if __name__ == "__main__":
    main(sys.argv[1])
