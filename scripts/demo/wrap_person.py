#!/usr/bin/python3
"""Wraps the converted person network (input "image" 1x3xHxW R, G, B 0..1, output "person"
1x1xHxW probability) into the program's recurrent model file model0.onnx:

  in   "src" 1x3x720x1280 and the states "r1i".."r4i"
  out  fgr (= src), pha 1x1x720x1280, r1o..r4o, in that order

or, with --colour, fgr the foreground colour that scripts/demo/foreground.py estimates from
the frame and the matte (the frame itself where pha is 1), and a matte CONTRAST times as steep
about CENTRE, so that composites carry no old background in the outline's band.

Inside: the frame is stretched to the network's working size and run; its probability is
brought to the low resolution LOW, where a fast guided filter fits it linearly to the
frame's grey; those coefficients are blended with the previous frame's where the picture has
not moved, and applied to the grey at 1280 x 720, so the outline follows the picture's edges.
r1 carries, reshaped into its 135 x 240 maps, the two blended coefficient maps (channels 0-7)
and the grey (8-11) at LOW, and a "has a previous frame" flag (12): zero states give exactly
the single-frame result. r2..r4 pass through.

Usage: wrap_person.py [--colour] PERSON.onnx OUT.onnx [SINGLE.onnx]
SINGLE, when given, receives the same model without the memory, for tests.
The self-check needs `onnxruntime`'s Python module.
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import foreground as estimate
from onnx_helpers import Refused, const, make_model, save_model

FRAME_H, FRAME_W = 720, 1280
NET_H, NET_W = 288, 512  # the network's working size: 16:9, sides divisible by its 16
LOW_H, LOW_W = 270, 480  # the guided filter's and the memory's size: 2x the 135 x 240 state
STATES = [("r1", 16, 135, 240), ("r2", 20, 68, 120), ("r3", 40, 34, 60), ("r4", 64, 17, 30)]
GREY = (0.299, 0.587, 0.114)
RADIUS = 2        # box radius of the guided filter at LOW (about 5 frame pixels)
EPS = 3e-4        # its regulariser: grey edges weaker than about 0.02 do not steer the matte
MOTION_BOX = 7    # the picture change is averaged over this box first, so noise cancels out
MOTION_SPREAD = 9  # and spread over this box, so a moving outline is followed at its edges
MOTION_SCALE = 0.1  # a mean grey change of this much (0..1) counts as motion: no memory
KEEP = 0.8        # share of the previous frame's coefficients kept where nothing moved
# --colour's matte: a third of the ramp, and the network's outline, which lies outside the
# person's, moved inwards to its 0.6 level (half the alpha outside people at 0.01 less IoU).
CONTRAST = 3.0
CENTRE = 0.6
OPSET = 15


def network_nodes(person, b, image):
    """The person network's nodes and constants, renamed into "net/", fed from image."""
    graph = person.graph
    rename = {graph.input[0].name: image}

    def name(n):
        return rename.get(n, "net/" + n) if n else n

    for node in graph.node:
        copy = onnx.NodeProto()
        copy.CopyFrom(node)
        copy.input[:] = [name(i) for i in node.input]
        copy.output[:] = [name(o) for o in node.output]
        copy.name = copy.output[0]  # unique names: the runtime's fusions name after them
        b.nodes.append(copy)
    for init in graph.initializer:
        copy = onnx.TensorProto()
        copy.CopyFrom(init)
        copy.name = name(init.name)
        b.inits.append(copy)
    return name(graph.output[0].name)


def build(person, temporal=True, foreground=False, contrast=1.0, centre=0.5):
    """foreground: fgr is the foreground colour estimated from the frame and the matte, not
    the frame. contrast: the matte's slope is multiplied by this much about centre, which
    becomes the new 0.5 (above 0.5: the outline moves inwards)."""
    b = estimate.Nodes("")
    # The network's own picture, and the grey guide, lightly smoothed so that sensor noise
    # steers the outline less, at frame size and at LOW.
    net_in = b.grow("src", [1, 3, NET_H, NET_W], "wrap/net_in")
    prob = b.grow(network_nodes(person, b, net_in), [1, 1, LOW_H, LOW_W], "wrap/prob")
    # The grey as one matrix product: a 1x1 convolution would be reordered into blocked
    # layout and back, costing more than the network's first layers.
    pixels = b.op("Reshape", ["src", b.init("wrap/planes", [3, FRAME_H * FRAME_W], np.int64)],
                  "wrap/planes_view")
    grey_w = b.init("wrap/grey_weights", np.array([GREY], np.float32))
    grey = b.op("MatMul", [grey_w, pixels], "wrap/grey_flat")
    grey = b.op("Reshape", [grey, b.init("wrap/grey_shape", [1, 1, FRAME_H, FRAME_W], np.int64)],
                "wrap/grey_raw")
    grey = b.box(grey, 1, "wrap/grey")
    grey_low = b.grow(grey, [1, 1, LOW_H, LOW_W], "wrap/grey_low")

    # Fast guided filter: linear coefficients of the matte against the grey at LOW.
    stack = b.op("Concat", [grey_low, prob, b.op("Mul", [grey_low, grey_low], "gf/ii"),
                            b.op("Mul", [grey_low, prob], "gf/ip")], "gf/stack", axis=1)
    means = b.box(stack, RADIUS, "gf/means")
    m_i = b.channels(means, 0, 1, "gf/m_i")
    m_p = b.channels(means, 1, 2, "gf/m_p")
    m_ii = b.channels(means, 2, 3, "gf/m_ii")
    m_ip = b.channels(means, 3, 4, "gf/m_ip")
    var = b.op("Sub", [m_ii, b.op("Mul", [m_i, m_i], "gf/m_i2")], "gf/var")
    cov = b.op("Sub", [m_ip, b.op("Mul", [m_i, m_p], "gf/m_imp")], "gf/cov")
    a = b.op("Div", [cov, b.op("Add", [var, b.init("gf/eps", EPS)], "gf/var_eps")], "gf/a")
    offset = b.op("Sub", [m_p, b.op("Mul", [a, m_i], "gf/a_mi")], "gf/b")
    coeffs = b.box(b.op("Concat", [a, offset], "gf/ab", axis=1), RADIUS, "gf/ab_mean")

    if temporal:
        # The coefficients, not only the matte, are blended: they carry the guide's noise too.
        # Held in r1 as plain reshapes: its 135 x 240 maps hold a 270 x 480 map every four.
        prev = b.op("Reshape", [b.channels("r1i", 0, 8, "wrap/r1_coeffs"),
                                b.init("wrap/low2", [1, 2, LOW_H, LOW_W], np.int64)],
                    "wrap/prev_coeffs")
        prev_grey = b.op("Reshape", [b.channels("r1i", 8, 12, "wrap/r1_grey"),
                                     b.init("wrap/low1", [1, 1, LOW_H, LOW_W], np.int64)],
                         "wrap/prev_grey")
        seen = b.op("ReduceMax", [b.channels("r1i", 12, 13, "wrap/r1_seen")],
                    "wrap/seen", keepdims=1)
        change = b.op("Sub", [grey_low, prev_grey], "wrap/change")
        change = b.box(change, MOTION_BOX // 2, "wrap/change_mean")
        change = b.op("Abs", [change], "wrap/change_abs")
        change = b.op("MaxPool", [change], "wrap/motion", kernel_shape=[MOTION_SPREAD] * 2,
                      pads=[MOTION_SPREAD // 2] * 4)
        # keep = KEEP * max(0, 1 - motion / MOTION_SCALE), only when a previous frame exists
        still = b.op("Mul", [change, b.init("wrap/inv_scale", -1.0 / MOTION_SCALE)],
                     "wrap/still_neg")
        still = b.op("Add", [still, b.init("wrap/one", 1.0)], "wrap/still_raw")
        still = b.op("Relu", [still], "wrap/still")
        keep = b.op("Mul", [still, b.init("wrap/keep", KEEP)], "wrap/keep_still")
        keep = b.op("Mul", [keep, seen], "wrap/keep_share")
        diff = b.op("Sub", [prev, coeffs], "wrap/coeff_diff")
        pulled = b.op("Mul", [keep, diff], "wrap/coeff_pull")
        coeffs = b.op("Add", [coeffs, pulled], "wrap/coeffs")  # exactly coeffs where keep is 0

    if contrast != 1.0 or centre != 0.5:
        # Steepened after the memory's blend, so r1 holds the same coefficients either way:
        # s (a grey + b - c) + 0.5 = (s a) grey + (s b + 0.5 - s c).
        shown = b.op("Mul", [coeffs, b.init("gf/contrast", [[[[contrast]], [[contrast]]]])],
                     "gf/ab_steep")
        coeffs_out = b.op("Add", [shown, b.init("gf/contrast_shift",
                                                [[[[0.0]], [[0.5 - centre * contrast]]]])],
                          "gf/ab_shown")
    else:
        coeffs_out = coeffs
    full = b.grow(coeffs_out, [1, 2, FRAME_H, FRAME_W], "gf/ab_full")
    a_full = b.channels(full, 0, 1, "gf/a_full")
    b_full = b.channels(full, 1, 2, "gf/b_full")
    q = b.op("Add", [b.op("Mul", [a_full, grey], "gf/a_grey"), b_full], "gf/q")
    b.op("Clip", [q, b.init("gf/zero", 0.0), b.init("gf/unit", 1.0)], "pha")

    if foreground:
        nodes, inits = estimate.foreground_nodes("src", "pha", "fgr", FRAME_H, FRAME_W)
        b.nodes += nodes
        b.inits += inits
    else:
        b.op("Identity", ["src"], "fgr")
    if temporal:
        rest = b.op("ConstantOfShape", [b.init("wrap/r1_rest_shape", [1, 3, 135, 240],
                                               np.int64)], "wrap/r1_rest",
                    value=const("", [0.0]))
        flag = b.op("ConstantOfShape", [b.init("wrap/r1_flag_shape", [1, 1, 135, 240],
                                               np.int64)], "wrap/r1_flag",
                    value=const("", [1.0]))
        b.op("Concat", [b.op("Reshape", [coeffs, b.init("wrap/r1_8", [1, 8, 135, 240],
                                                             np.int64)], "wrap/coeff_blocks"),
                        b.op("Reshape", [grey_low, b.init("wrap/r1_4", [1, 4, 135, 240],
                                                          np.int64)], "wrap/grey_blocks"),
                        flag, rest], "r1o", axis=1)
    else:
        b.op("Identity", ["r1i"], "r1o")
    for s, *_ in STATES[1:]:
        b.op("Identity", [f"{s}i"], f"{s}o")

    f32 = TensorProto.FLOAT
    graph = helper.make_graph(
        b.nodes, "demo_person_matting",
        [helper.make_tensor_value_info("src", f32, [1, 3, FRAME_H, FRAME_W])] +
        [helper.make_tensor_value_info(f"{s}i", f32, [1, c, h, w]) for s, c, h, w in STATES],
        [helper.make_tensor_value_info("fgr", f32, [1, 3, FRAME_H, FRAME_W]),
         helper.make_tensor_value_info("pha", f32, [1, 1, FRAME_H, FRAME_W])] +
        [helper.make_tensor_value_info(f"{s}o", f32, [1, c, h, w]) for s, c, h, w in STATES],
        b.inits)
    return make_model(graph, OPSET, "wrap_person", ir_version=8)


def self_check(model, single, colour=False):
    """From zero states the model gives exactly the matte without memory; a second, noisy
    copy of a still frame moves its matte less than running it alone does. colour: fgr is
    the estimate from the frame and the matte, and the frame where the matte is 1."""
    import onnxruntime as ort

    def session(m):
        options = ort.SessionOptions()
        options.intra_op_num_threads = 2
        return ort.InferenceSession(m.SerializeToString(), options,
                                    providers=["CPUExecutionProvider"])

    rng = np.random.default_rng(7)
    yy, xx = np.mgrid[0:FRAME_H, 0:FRAME_W]
    # A head on shoulders, which the network takes partly for a person.
    head = (xx - 640) ** 2 / 110 ** 2 + (yy - 300) ** 2 / 140 ** 2 < 1
    neck = (abs(xx - 640) < 55) & (yy > 380) & (yy < 500)
    body = (xx - 640) ** 2 / 380 ** 2 + (yy - 760) ** 2 / 300 ** 2 < 1
    figure, skin = (head | neck | body).astype(np.float32), (head | neck).astype(np.float32)
    fore = np.stack([0.25 + 0.6 * skin, 0.25 + 0.4 * skin, 0.45 + 0.05 * skin])
    still = (figure * fore + (1 - figure) * np.array([0.35, 0.7, 0.4])[:, None, None])[None]
    frames = [np.clip(still + 0.04 * rng.standard_normal(still.shape), 0, 1).astype(np.float32)
              for _ in range(2)]
    zeros = {f"{s}i": np.zeros((1, c, h, w), np.float32) for s, c, h, w in STATES}
    wrapped, plain = session(model), session(single)
    first = wrapped.run(None, {"src": frames[0], **zeros})
    alone = plain.run(None, {"src": frames[0], **zeros})
    if not np.array_equal(first[1], alone[1]):
        raise Refused("wrap_person: zero states do not give the single-frame matte")
    if colour:
        # The estimate itself is checked on known colours; here, that it is wired to this
        # frame and this matte.
        estimate.self_check()
        fgr, pha = first[0], first[1]
        alone_fgr = session(estimate.foreground_model(FRAME_H, FRAME_W)).run(
            None, {"src": frames[0], "pha": pha})[0]
        if not np.allclose(fgr, alone_fgr, rtol=0, atol=1e-6):
            raise Refused("wrap_person: fgr is not the estimate from the frame and the matte")
        opaque = np.broadcast_to(pha == 1, fgr.shape)
        if not opaque.any() or not np.array_equal(fgr[opaque], frames[0][opaque]):
            raise Refused("wrap_person: fgr is not the frame where the matte is opaque")
    states = dict(zip([f"{s}i" for s, *_ in STATES], first[2:]))
    carried = wrapped.run(None, {"src": frames[1], **states})[1]
    fresh = plain.run(None, {"src": frames[1], **zeros})[1]
    steady, jumpy = np.abs(carried - first[1]).mean(), np.abs(fresh - first[1]).mean()
    if not steady < 0.75 * jumpy:
        raise Refused(f"wrap_person: memory does not steady a still frame ({steady:g} vs {jumpy:g})")


def main(argv):
    colour = argv[:1] == ["--colour"]
    argv = argv[1:] if colour else argv
    if len(argv) not in (2, 3):
        sys.exit(__doc__)
    person = onnx.load(argv[0])
    options = {"foreground": True, "contrast": CONTRAST, "centre": CENTRE} if colour else {}
    model, single = build(person, **options), build(person, temporal=False, **options)
    try:
        self_check(model, single, colour)
    except Refused as e:
        sys.exit(str(e))
    for m, path in zip((model, single), argv[1:]):
        save_model(m, path)
        print(f"wrap_person: {path} written")


if __name__ == "__main__":
    main(sys.argv[1:])
