#!/usr/bin/python3
"""Combines model one's two demo networks into one file of model one's contract: the matting
network (wrap_rvm.py's model0-rvm-tuned.onnx, with its states and memory) and the person
segmenter (convert_tflite.py's person.onnx, run on the frame alone), each where it is sure.

  - exposure: a dark frame is lifted by a gamma chosen from its mean level (mean M below
    TARGET gets gamma log(TARGET) / log(M), at least GAMMA_MIN) before both networks see it; the
    matting network's foreground colour is brought back by the inverse gamma, so the output's
    colours are the frame's own;
  - the segmenter sees the lifted frame at PERSON_W x PERSON_H; where its probability stays
    high over a CORE x CORE window (a min-pool, so its blurred rim never counts), grown back
    by a GROW x GROW max-pool towards its own outline, its probability is taken where it is
    above the matting network's matte: legs behind a glass or a sign, dark clothing in dim
    light, a person coming in during a fast pan;
  - the matting network keeps everything it finds, so people the segmenter loses (no face in
    the frame) stay; where the segmenter added to the matte, the foreground colour leans
    towards the frame itself, as the segmenter's own wrapper gives it.

Zero states give the single-frame result; the states are the matting network's own.

Usage: combine_model0.py [--target T] [--gamma-min G] [--person-w W] [--person-h H]
                         [--core K] [--grow K] [--sure-low L] [--sure-high U]
                         RVM_TUNED.onnx PERSON.onnx OUT.onnx
The self-check needs `onnxruntime`'s Python module.
"""
import os
import sys

import numpy as np
import onnx
from onnx import compose, helper, numpy_helper

FRAME_H, FRAME_W = 720, 1280
STATES = [("r1", 16, 135, 240), ("r2", 20, 68, 120), ("r3", 40, 34, 60), ("r4", 64, 17, 30)]
OPTIONS = {
    "target": 0.25,      # a mean level below which the frame is lifted
    "gamma-min": 0.35,   # the most it is lifted (gamma 3 undone to about 1)
    "toe": 0.1,          # the lift's toe: its slope at black at most about 2
    "person-w": 512,     # the segmenter's working size: 16:9, sides divisible by its 16
    "person-h": 288,
    "core": 9,           # the min-pool at the working size (about 22 frame pixels)
    "grow": 3,           # a max-pool after it, growing the core back (1: none; 5 lost the cup)
    "sure-low": 0.6,     # the core's probability from which the segmenter counts
    "sure-high": 0.9,    # and at which it counts fully
    "open": 1,           # the opening of the missed part at the working size (1: none)
}
OPSET = 17
EPS = 1e-3


def const(name, values, dtype=np.float32):
    return numpy_helper.from_array(np.asarray(values, dtype=dtype), name)


class Graph:
    def __init__(self):
        self.nodes, self.inits = [], []

    def init(self, name, values, dtype=np.float32):
        self.inits.append(const(name, values, dtype))
        return name

    def op(self, op_type, inputs, out, **attrs):
        self.nodes.append(helper.make_node(op_type, inputs, [out], name=out, **attrs))
        return out


def rename_input(graph, old, new):
    for node in graph.node:
        node.input[:] = [new if i == old else i for i in node.input]


def build(rvm, person, o):
    rvm = onnx.shape_inference.infer_shapes(rvm)
    person = compose.add_prefix(person, "person/")
    g = Graph()
    names = {n.output[0] for n in rvm.graph.node} | {i.name for i in rvm.graph.initializer}
    clash = names & ({n.output[0] for n in person.graph.node}
                     | {i.name for i in person.graph.initializer})
    if clash:
        sys.exit(f"combine_model0: the two graphs share names: {sorted(clash)[:5]}")

    # Exposure: one gamma for the frame from its mean level.
    mean = g.op("ReduceMean", ["src"], "exposure/mean", keepdims=0)
    mean = g.op("Clip", [mean, g.init("exposure/lo", 1e-3), g.init("exposure/hi", 0.999)],
                "exposure/mean_clipped")
    gamma = g.op("Div", [g.init("exposure/log_target", np.log(o["target"])),
                         g.op("Log", [mean], "exposure/log_mean")], "exposure/gamma_raw")
    gamma = g.op("Clip", [gamma, g.init("exposure/gamma_min", o["gamma-min"]),
                          g.init("exposure/one", 1.0)], "exposure/gamma")
    clean = g.op("Clip", ["src", g.init("exposure/zero", 0.0), "exposure/one"],
                 "exposure/src_clipped")
    # ((x + t)^g - t^g) / ((1 + t)^g - t^g): 0 and 1 stay, and the toe t bounds the slope at
    # black, so a dark frame's sensor noise is not lifted into flicker.
    toe = g.init("exposure/toe", o["toe"])
    base = g.op("Pow", [toe, gamma], "exposure/toe_g")
    span = g.op("Sub", [g.op("Pow", [g.init("exposure/one_toe", 1.0 + o["toe"]), gamma],
                             "exposure/top_g"), base], "exposure/span")
    lifted = g.op("Div", [g.op("Sub", [g.op("Pow", [g.op("Add", [clean, toe], "exposure/x_toe"),
                                                    gamma], "exposure/x_g"), base],
                               "exposure/x_lifted"), span], "exposure/src")

    # The matting network on the lifted frame; its foreground colour back to the frame's.
    rvm_graph = onnx.GraphProto()
    rvm_graph.CopyFrom(rvm.graph)
    rename_input(rvm_graph, "src", lifted)
    fgr_lifted, pha_rvm = "matting/fgr", "matting/pha"
    for old, new in zip([o_.name for o_ in rvm_graph.output[:2]], (fgr_lifted, pha_rvm)):
        for node in rvm_graph.node:
            node.output[:] = [new if x == old else x for x in node.output]
        rename_input(rvm_graph, old, new)
    inverse = g.op("Reciprocal", [gamma], "exposure/inverse")
    fgr_g = g.op("Add", [g.op("Mul", [g.op("Clip", [fgr_lifted, "exposure/zero", "exposure/one"],
                                           "combine/fgr_clipped"), span], "combine/fgr_span"),
                         base], "combine/fgr_g")
    fgr_rvm = g.op("Sub", [g.op("Pow", [fgr_g, inverse], "combine/fgr_toe"), toe],
                   "combine/fgr_rvm")

    # The segmenter on the lifted frame, its sure core.
    size = g.init("person/size", [1, 3, o["person-h"], o["person-w"]], np.int64)
    small = g.op("Resize", [lifted, "", "", size], "person/in", mode="linear")
    rename_input(person.graph, person.graph.input[0].name, small)
    prob = person.graph.output[0].name
    k = o["core"]
    negated = g.op("Neg", [prob], "combine/neg")
    core = g.op("Neg", [g.op("MaxPool", [negated], "combine/minpool", kernel_shape=[k, k],
                             pads=[k // 2] * 4)], "combine/core")
    if o["grow"] > 1:  # the core grown back towards the segmenter's own outline
        core = g.op("MaxPool", [core], "combine/core_grown", kernel_shape=[o["grow"]] * 2,
                    pads=[o["grow"] // 2] * 4)
    lo, hi = o["sure-low"], o["sure-high"]
    sure = g.op("Clip", [g.op("Mul", [g.op("Sub", [core, g.init("combine/sure_lo", lo)],
                                           "combine/core_lo"),
                                    g.init("combine/sure_scale", 1.0 / (hi - lo))],
                              "combine/sure_raw"), "exposure/zero", "exposure/one"],
                "combine/sure")
    # Only what the matting network misses over a wide patch: an opening of the missed part
    # drops thin slivers (the segmenter's rim beside a found outline, gaps between people).
    small_pha = g.init("combine/small_size", [1, 1, o["person-h"], o["person-w"]], np.int64)
    found = g.op("Resize", [pha_rvm, "", "", small_pha], "combine/found", mode="linear")
    missed = g.op("Mul", [sure, g.op("Sub", ["exposure/one", found], "combine/not_found")],
                  "combine/missed")
    if o["open"] > 1:
        j = o["open"]
        shrunk = g.op("Neg", [g.op("MaxPool", [g.op("Neg", [missed], "combine/missed_neg")],
                                   "combine/open_min", kernel_shape=[j, j], pads=[j // 2] * 4)],
                      "combine/open_shrunk")
        missed = g.op("MaxPool", [shrunk], "combine/opened", kernel_shape=[j, j],
                      pads=[j // 2] * 4)
        sure = g.op("Min", [sure, missed], "combine/sure_wide")
    add = g.op("Mul", [sure, prob], "combine/add_small")
    full = g.init("combine/full", [1, 1, FRAME_H, FRAME_W], np.int64)
    add = g.op("Resize", [add, "", "", full], "combine/add", mode="linear")
    pha = g.op("Max", [pha_rvm, add], "pha")
    # fgr = fgr_rvm + w (src - fgr_rvm), w the segmenter's share of the matte: exactly the
    # matting network's colour wherever the segmenter added nothing.
    added = g.op("Sub", [pha, pha_rvm], "combine/added")
    share = g.op("Div", [added, g.op("Max", [pha, g.init("combine/eps", EPS)],
                                     "combine/pha_eps")], "combine/share")
    lean = g.op("Mul", [share, g.op("Sub", [clean, fgr_rvm], "combine/fgr_diff")],
                "combine/fgr_lean")
    g.op("Add", [fgr_rvm, lean], "fgr")

    nodes = topological(g.nodes + list(rvm_graph.node) + list(person.graph.node), ["src"] + [f"{s}i" for s, *_ in STATES],
                        [i.name for i in rvm_graph.initializer]
                        + [i.name for i in person.graph.initializer] + [i.name for i in g.inits])
    value = helper.make_tensor_value_info
    outputs = [value("fgr", onnx.TensorProto.FLOAT, [1, 3, FRAME_H, FRAME_W]),
               value("pha", onnx.TensorProto.FLOAT, [1, 1, FRAME_H, FRAME_W])]
    outputs += [o_ for o_ in rvm_graph.output[2:]]
    graph = helper.make_graph(nodes, "model0_combined", list(rvm.graph.input), outputs,
                              list(rvm_graph.initializer) + list(person.graph.initializer)
                              + g.inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)],
                              producer_name="combine_model0.py")
    model.ir_version = rvm.ir_version
    onnx.checker.check_model(model)
    return model


def topological(nodes, inputs, inits):
    ready = set(inputs) | set(inits) | {""}
    left, out = list(nodes), []
    while left:
        rest = []
        for n in left:
            if all(i in ready for i in n.input):
                out.append(n)
                ready.update(n.output)
            else:
                rest.append(n)
        if len(rest) == len(left):
            sys.exit(f"combine_model0: {len(rest)} nodes cannot be ordered ({rest[0].name})")
        left = rest
    return out


def session_of(model):
    import onnxruntime as ort
    options = ort.SessionOptions()
    options.intra_op_num_threads = 2
    options.inter_op_num_threads = 1
    return ort.InferenceSession(model.SerializeToString(), options,
                                providers=["CPUExecutionProvider"])


def person_scene(level):
    """A bright figure-like blob on a textured wall, scaled to level: enough for the checks of
    the wiring, not of the networks' quality."""
    yy, xx = np.mgrid[0:FRAME_H, 0:FRAME_W].astype(np.float32)
    wall = 0.45 + 0.08 * np.sin(xx / 23.0) * np.cos(yy / 17.0)
    body = ((xx - 640) / 260) ** 2 + ((yy - 720) / 420) ** 2 < 1
    head = ((xx - 640) / 90) ** 2 + ((yy - 260) / 110) ** 2 < 1
    rgb = np.stack([wall, wall * 0.9, wall * 0.8])
    rgb[:, body | head] = np.array([0.8, 0.55, 0.45], np.float32)[:, None]
    return (np.clip(rgb, 0, 1) * level)[None].astype(np.float32)


def self_check(model, rvm, person, o):
    """Refuses a combination that is not what it says: the contract's outputs, the matting
    network's matte kept wherever the segmenter is unsure, its states untouched on a bright
    frame, the colours given back at the frame's exposure, and a dark frame lifted."""
    zeros = {f"{s}i": np.zeros((1, c, h, w), np.float32) for s, c, h, w in STATES}
    # The lifted frame as an extra output, so the matting network alone sees the very same
    # floats (a gamma from a float64 mean differs in the fourth digit, which the recurrent
    # network's gates can amplify).
    probe = onnx.ModelProto()
    probe.CopyFrom(model)
    probe.graph.output.append(helper.make_tensor_value_info("exposure/src", onnx.TensorProto.FLOAT,
                                                            [1, 3, FRAME_H, FRAME_W]))
    both, alone, seg = session_of(probe), session_of(rvm), session_of(person)
    for level in (1.0, 0.15):
        src = person_scene(level)
        *got, graph_lifted = both.run(None, {"src": src, **zeros})
        if len(got) != 6 or got[0].shape != (1, 3, FRAME_H, FRAME_W) \
                or got[1].shape != (1, 1, FRAME_H, FRAME_W):
            sys.exit("combine_model0: the outputs are not the contract's")
        for (s, c, h, w), state in zip(STATES, got[2:]):
            if state.shape != (1, c, h, w):
                sys.exit(f"combine_model0: state {s} has shape {state.shape}")
        mean = float(src.mean())
        gamma = min(max(np.log(o["target"]) / np.log(mean), o["gamma-min"]), 1.0)
        t = o["toe"]
        lifted = ((np.power(np.clip(src, 0, 1) + t, gamma) - t ** gamma)
                  / ((1 + t) ** gamma - t ** gamma)).astype(np.float32)
        if np.abs(graph_lifted - lifted).max() > 1e-3:
            sys.exit("combine_model0: the frame is not lifted as it should be")
        want = alone.run(None, {"src": graph_lifted, **zeros})
        if np.any(got[1] < want[1] - 1e-3):
            sys.exit("combine_model0: the matting network's matte is not kept")
        for a, b in zip(got[2:], want[2:]):
            # The runtime fuses the two graphs differently: float rounding, not another state.
            if np.abs(a - b).max() > 1e-3 * (1.0 + np.abs(b).max()):
                sys.exit("combine_model0: the states are not the matting network's "
                         f"({np.abs(a - b).max():.2e})")
        small = np.asarray([[np.asarray(_resize(ch, o["person-w"], o["person-h"]))
                             for ch in lifted[0]]], np.float32)
        prob = seg.run(None, {seg.get_inputs()[0].name: small})[0]
        if o["gamma-min"] < 1.0 and (level < 0.5) != (gamma < 0.99):
            sys.exit(f"combine_model0: gamma {gamma:.2f} for a frame at mean {mean:.2f}")
        # Where the segmenter added nothing, the colour is the matting network's, brought
        # back to the frame's exposure.
        alone_there = ((np.abs(got[1] - want[1]) < 1e-5) & (want[1] > 0.05))[0, 0]
        if alone_there.any():
            span = (1 + t) ** gamma - t ** gamma
            colour = np.power(np.clip(want[0], 0, 1) * span + t ** gamma, 1.0 / gamma) - t
            back = np.abs(got[0][:, :, alone_there] - colour[:, :, alone_there]).max()
            if back > 2e-3:
                sys.exit(f"combine_model0: the colour is not the frame's exposure ({back:.4f})")
        print(f"combine_model0: level {level}: gamma {gamma:.2f}, matte mean "
              f"{float(got[1].mean()):.3f} (matting network {float(want[1].mean()):.3f}, "
              f"segmenter {float(prob.mean()):.3f})")


def _resize(plane, w, h):
    from PIL import Image
    return Image.fromarray(plane, "F").resize((w, h), Image.BILINEAR)


def main(argv):
    o = dict(OPTIONS)
    while argv and argv[0].startswith("--"):
        key = argv[0][2:]
        if key not in o or len(argv) < 2:
            sys.exit(__doc__)
        o[key] = type(o[key])(argv[1])
        argv = argv[2:]
    if len(argv) != 3:
        sys.exit(__doc__)
    rvm, person = onnx.load(argv[0]), onnx.load(argv[1])
    model = build(rvm, person, o)
    self_check(model, rvm, person, o)
    tmp = argv[2] + ".tmp"
    onnx.save(model, tmp)
    os.replace(tmp, argv[2])  # never leave a half-written model behind
    print(f"combine_model0: {argv[2]} written")


if __name__ == "__main__":
    main(sys.argv[1:])
