#!/usr/bin/python3
"""Converts the TensorFlow.js graph model of the recurrent video matting network into model
one's ONNX graph, for exactly the operators that graph uses; any other operator or option is
refused.

The graph is evaluated once at a fixed frame size with the downsample ratio a constant: every
shape computation folds to a constant, the conditional branches the ratio does not take are
removed, and what is left is emitted in N, C, H, W order from the start, so no transposes
surround the operators. Space-to-batch / convolution / batch-to-space become dilated
convolutions, explicit zero padding and unfused batch normalisation go into the convolutions,
the TF.js hard-swish and hard-sigmoid sums become the ONNX operators, and the uint8-quantised
weights are expanded to float32. The result is checked against a plain numpy evaluation of the
TF.js graph itself (control flow, space-to-batch and all, in N, H, W, C order) at a small frame
size, two recurrent steps.

The pieces: tfjs_loader.py reads the graph, tfjs_reference.py is the numpy evaluation,
tfjs_emitter.py writes the ONNX nodes, tfjs_passes.py holds the passes over them (the guide
shift, the one that knows this network, among them); this file puts them together and checks
the result.

Usage: convert_tfjs.py MODEL.json OUT.onnx [HEIGHT WIDTH RATIO]
  default 720 1280 0.375: inputs src 1x3x720x1280 (R, G, B, 0..1) and the four states r1i..r4i;
  outputs fgr, pha, r1o..r4o. MODEL.json's weight files are read from its folder.
The check needs `onnxruntime`'s Python module.
"""
import os
import sys

os.environ.setdefault("OPENBLAS_NUM_THREADS", "2")  # the reference's matrix products
os.environ.setdefault("OMP_NUM_THREADS", "2")

import numpy as np
from onnx import TensorProto, helper, numpy_helper
from onnx_helpers import make_model, save_model
from tfjs_emitter import Builder, Sym, emit, materialise
from tfjs_loader import INPUTS, OUTPUTS, STATES, Graph, Refused, require
from tfjs_passes import (
    GuideShift,
    fold_affine_into_conv,
    fuse_hard_activations,
    merge_clips,
    prune,
    split_concat_convs,
)
from tfjs_reference import control, ref_op, reference

__all__ = ["INPUTS", "OUTPUTS", "STATES", "Graph", "Refused", "check", "convert"]

OPSET = 17
TOLERANCE = 1e-4  # the largest difference from the reference the check accepts
CHECK_SIZE = (144, 256)  # the reference runs here: small, with odd map sizes on the way down


def convert(graph, height=720, width=1280, ratio=0.375):
    """Returns the ONNX model for frames of height x width at this downsample ratio."""
    b = Builder()
    rewrites = [GuideShift()]
    values, states = {}, {}
    for node in graph.nodes:
        name, op = node["name"], node["op"]
        if op == "Const":
            outs = [graph.consts[name]]
        elif op == "Placeholder":
            require(name in INPUTS, f"input {name}")
            require(node["attrs"].get("dtype") == "DT_FLOAT", f"input {name}: type")
            if name == "downsample_ratio":
                outs = [np.array(ratio, np.float32)]
            elif name == "src":
                outs = [Sym("src", [1, height, width, 3])]
            else:
                states[name] = Sym(name, None)
                outs = [states[name]]
        else:
            ins = [values[ref] for ref in node["in"]]
            outs = control(node, ins)
            if outs is None:
                if any(isinstance(v, Sym) for v in ins):
                    outs = emit(node, ins, b, rewrites)
                else:
                    outs = ref_op(node, [np.asarray(v) for v in ins])  # folds to a constant
        for i, v in enumerate(outs):
            values[(name, i)] = v
            if isinstance(v, Sym) and v.name is not None and v.pad is None:
                b.shapes[v.name] = v.shape
    finals = []
    for key in OUTPUTS:
        v = values[graph.outputs[key]]
        require(isinstance(v, Sym) and v.s2b is None and v.dilated is None,
                f"output {key} is not computed from the frame")
        finals.append(materialise(v, b, key))
    for key in STATES:
        require(states[key].shape is not None, f"state {key} never meets the network")
    require(len(set(finals)) == len(finals) and not set(finals) & set(INPUTS),
            "an output that is another output or an input")
    keep = set(finals)
    fuse_hard_activations(b, keep)
    fold_affine_into_conv(b, keep)
    merge_clips(b, keep)
    split_concat_convs(b, keep, b.shapes)
    prune(b, finals)
    rename = dict(zip(finals, OUTPUTS))
    for n in b.nodes:
        n["in"] = [rename.get(i, i) for i in n["in"]]
        n["out"] = [rename.get(o, o) for o in n["out"]]

    def info(name, nhwc):
        return helper.make_tensor_value_info(name, TensorProto.FLOAT,
                                             [nhwc[0], nhwc[3], nhwc[1], nhwc[2]])

    out_shapes = [values[graph.outputs[k]].shape for k in OUTPUTS]
    graph_proto = helper.make_graph(
        [helper.make_node(n["op"], n["in"], n["out"], **n["attrs"]) for n in b.nodes],
        "recurrent_matting",
        [info("src", [1, height, width, 3])] + [info(k, states[k].shape) for k in STATES],
        [info(k, s) for k, s in zip(OUTPUTS, out_shapes)],
        [numpy_helper.from_array(v, k) for k, v in b.inits.items()])
    return make_model(graph_proto, OPSET, "convert_tfjs", ir_version=8)


# ---- the check ----

def fixed_frames(height, width, seed=20240601):
    """Two smooth pictures with noise, a step apart, in NHWC."""
    rng = np.random.default_rng(seed)
    yy, xx = np.mgrid[0:height, 0:width] / max(height, width)
    frames = []
    for shift in (0.0, 0.3):
        base = np.stack([np.sin(6 * (xx + shift) + 1), np.cos(5 * yy - shift),
                         np.sin(4 * (xx + yy))], -1)
        frames.append(np.clip(0.5 + 0.35 * base + 0.1 * rng.standard_normal((height, width, 3)),
                              0, 1)[None].astype(np.float32))
    return frames


def check(graph, model, height, width, ratio):
    """The largest difference between the ONNX model and the graph's reference over two
    recurrent steps, the second fed the first's states."""
    import onnxruntime as ort

    options = ort.SessionOptions()
    options.intra_op_num_threads = 2
    options.inter_op_num_threads = 1
    session = ort.InferenceSession(model.SerializeToString(), options,
                                   providers=["CPUExecutionProvider"])
    shapes = {i.name: i.shape for i in session.get_inputs()}
    states = {k: np.zeros(shapes[k], np.float32).transpose(0, 2, 3, 1) for k in STATES}
    worst = 0.0
    for frame in fixed_frames(height, width):
        feeds = dict(states, src=frame, downsample_ratio=np.array(ratio, np.float32))
        expected = reference(graph, feeds)
        got = session.run(OUTPUTS, dict({k: v.transpose(0, 3, 1, 2) for k, v in states.items()},
                                        src=frame.transpose(0, 3, 1, 2)))
        for key, value in zip(OUTPUTS, got):
            want = np.asarray(expected[key]).transpose(0, 3, 1, 2)
            require(value.shape == want.shape, f"{key}: {value.shape}, reference {want.shape}")
            worst = max(worst, float(np.abs(value - want).max()))
        states = {f"r{k}i": np.asarray(expected[f"r{k}o"], np.float32) for k in range(1, 5)}
    if not worst <= TOLERANCE:
        raise Refused(f"converted network differs from the reference by {worst:g}")
    return worst


def main(argv):
    if len(argv) not in (2, 5):
        sys.exit(__doc__)
    height, width, ratio = (720, 1280, 0.375) if len(argv) == 2 else (
        int(argv[2]), int(argv[3]), float(argv[4]))
    try:
        graph = Graph(argv[0])
        worst = check(graph, convert(graph, *CHECK_SIZE, ratio), *CHECK_SIZE, ratio)
        model = convert(graph, height, width, ratio)
    except Refused as e:
        sys.exit(f"convert_tfjs: {argv[0]}: refused: {e}")
    save_model(model, argv[1])
    print(f"convert_tfjs: {argv[1]} written; largest difference from the reference "
          f"{worst:.2g} at {CHECK_SIZE[1]}x{CHECK_SIZE[0]}")


if __name__ == "__main__":
    main(sys.argv[1:])
