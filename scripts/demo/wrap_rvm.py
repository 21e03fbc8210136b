#!/usr/bin/python3
"""Tunes the converted recurrent matting network (scripts/demo/convert_tfjs.py's model0-rvm.onnx)
into a matte that carries less of the old background and shimmers less on a still scene. The
network's states carry its own memory and have no room for ours, so the flicker is taken out
of the guided-filter refiner at its end, which turns each frame's sensor noise into matte:

  - the grey guide the refiner's slopes multiply at full size is box-smoothed (radius BOX);
  - the matte's own fit at low resolution averages a wider box (radius RADIUS, not 1) and
    is regularised more (EPS, not 1e-5), so it follows the picture's edges, not its noise;
  - optionally (--prebox R) the network itself sees the picture box-smoothed, radius R at
    frame size (or -R at its working size); this changes its foreground colour and states;
  - the matte is steepened CONTRAST times about CENTRE, which becomes the new 0.5: the rim
    just outside people goes to 0 and the ramp narrows.

The foreground colour's refinement is left as it is; without --prebox, fgr and the states are
exactly the network's own.

Usage: wrap_rvm.py [--box R] [--radius R] [--eps E] [--prebox R] [--contrast K] [--centre C]
                   RVM.onnx OUT.onnx
The self-check needs `onnxruntime`'s Python module.
"""
import itertools
import sys

import numpy as np
import onnx
from onnx import helper, numpy_helper
from onnx_helpers import Refused, const, save_model

FRAME_H, FRAME_W = 720, 1280
STATES = [("r1", 16, 135, 240), ("r2", 20, 68, 120), ("r3", 40, 34, 60), ("r4", 64, 17, 30)]
REFINER = "fast_guided_filter_refiner/"
GUIDE_GREY = "fast_guided_filter_refiner/Mean#"  # the refiner's full-size grey guide
GUIDE = "fast_guided_filter_refiner/concat_2#"  # frame and grey, which the slopes multiply
BOX = 2  # radius of the grey guide's box (5 x 5 frame pixels): noise sigma falls 5 times
RADIUS = 4  # the matte's box at the refiner's 480 x 270 (about 24 frame pixels across)
EPS = 1e-3  # grey contrasts below about 0.03 do not steer the matte (the network had 0.003)
PREBOX = 0  # measured: steadier still, but the network's colour and memory change
CONTRAST = 3.0  # with CENTRE: a third of the ramp, the rim outside people at about 0
CENTRE = 0.55
HOLD = 1  # the memory kept on still parts (held below)
HOLD_STILL = 0.01  # grey change (3 x 3 mean) below which the memory is kept: noise is ~0.004
HOLD_MOVED = 0.03  # and above which the states are the network's new ones
HOLD_SETTLE = 5  # frames the states are updated before they may be kept
HOLD_MOST = 1.0  # the largest share of the old states kept
HOLD_CUT = 0.12  # a grey change that starts the settling again (a new scene)
# The states kept on still parts: the first (finest) one goes on averaging the noise of a
# still scene (kept too, a still picture flickers 0.00039 a frame, not 0.00036).
HOLD_STATES = ("r2", "r3", "r4")
HOLD_CHANNEL = 10  # the first state's channel that carries the memory
HOLD_FILL = -0.96  # what the network reads there
GREY_SHARE = 0.5  # the stored grey's scale in the fraction
STILL_FRAMES = 6  # of the self-check's still scene; the memory settles in the first three
SOFT = 4  # the test picture's blur radius


def the_node(graph, part, op_type):
    found = [n for n in graph.node if part in n.output[0] and n.op_type == op_type]
    if len(found) != 1:
        raise Refused(f"wrap_rvm: expected one {op_type} named *{part}*, found {len(found)}")
    return found[0]


def box_nodes(x, radius, out):
    """Mean over a (2r+1) square as two 1-d passes; the edges average only what lies inside."""
    k = 2 * radius + 1
    return [helper.make_node("AveragePool", [x], [out + "_rows"], name=out + "_rows",
                             kernel_shape=[1, k], pads=[0, radius, 0, radius],
                             count_include_pad=0),
            helper.make_node("AveragePool", [out + "_rows"], [out], name=out,
                             kernel_shape=[k, 1], pads=[radius, 0, radius, 0],
                             count_include_pad=0)]


def picture_readers(graph):
    """The src Resize and the nodes of the network proper that read its result (the refiner's
    low-resolution guide reads it too)."""
    small = [n for n in graph.node if n.op_type == "Resize" and list(n.input[:1]) == ["src"]]
    if len(small) != 1:
        raise Refused("wrap_rvm: expected one Resize of src")
    low = small[0].output[0]
    readers = [n for n in graph.node if low in n.input and REFINER not in n.output[0]]
    if len(readers) != 3:
        raise Refused(f"wrap_rvm: the network reads its picture {len(readers)} times, not 3")
    return small[0], readers


def with_clean_picture(model):
    """A copy whose network proper reads an extra input "clean" (resized as src is), so that
    the noise of src reaches the refiner only."""
    test = onnx.ModelProto()
    test.CopyFrom(model)
    graph = test.graph
    small, _ = picture_readers(graph)
    seen = "tune/src_seen" if any(n.output[0] == "tune/src_seen" for n in graph.node) else \
        small.output[0]
    for n in graph.node:
        if seen in n.input and REFINER not in n.output[0]:
            n.input[list(n.input).index(seen)] = "test/clean_low"
    graph.node.insert(0, helper.make_node("Resize", ["clean", "", "", small.input[3]],
                                          ["test/clean_low"], mode="linear",
                                          coordinate_transformation_mode="half_pixel"))
    graph.input.append(helper.make_tensor_value_info("clean", onnx.TensorProto.FLOAT,
                                                     [1, 3, FRAME_H, FRAME_W]))
    return test


def state_shapes(model):
    """The network's four state shapes (C, H, W), from its inputs r1i..r4i."""
    shapes = {i.name: [d.dim_value for d in i.type.tensor_type.shape.dim][1:]
              for i in model.graph.input}
    return [tuple(shapes[f"{s}i"]) for s, *_ in STATES]


def in_order(model):
    """Keeps the node list in dependency order: new nodes read from anywhere in the graph."""
    graph = model.graph
    order, done, pending = [], {"", *[i.name for i in graph.input],
                                *[i.name for i in graph.initializer]}, list(graph.node)
    while pending:
        ready = [n for n in pending if all(i in done for i in n.input)]
        if not ready:
            raise Refused("wrap_rvm: the tuned graph has a cycle or a dangling input")
        for n in ready:
            order.append(n)
            done.update(n.output)
        pending = [n for n in pending if n not in ready]
    del graph.node[:]
    graph.node.extend(order)
    return model


def memory_held(model, still=HOLD_STILL, moved=HOLD_MOVED, settle=HOLD_SETTLE, cut=HOLD_CUT,
                most=HOLD_MOST, kept=HOLD_STATES):
    """The network's memory kept where the picture has not changed: a repeated frame brings
    nothing new, yet the network's states drift on it, and on a still close-up that fills the
    frame (no outline, no face) they drift until the person is gone. One channel of the first
    state, one the network holds near a constant (measured: -0.96, spread 0.05), is fed that
    constant and carries instead 1 + how many frames have passed there since the video's
    start or a cut, up to settle (the whole part), + GREY_SHARE times the grey picture at
    240 x 135 the states were last updated from (the fraction); 0 means no memory yet. Where
    the states have settled and the grey differs from the stored one by less than still (a
    3 x 3 mean of the difference), the states named in kept stay as they came in (at most the
    share most); above moved they are the network's new ones; in between a blend. A change
    above cut (a new scene) starts the settling again. Zero states (a video's first frame, a
    picture) give the network's own result."""
    graph = model.graph
    if state_shapes(model) != [tuple(s[1:]) for s in STATES]:
        raise Refused("wrap_rvm: the memory is kept only at the contract's state shapes")
    small, _ = picture_readers(graph)
    _, c1, h1, w1 = STATES[0]
    net = {f"{s}o": f"hold/net_{s}o" for s, *_ in STATES}
    net["r1i"] = "hold/net_r1i"
    for n in graph.node:  # the network's own states go on feeding its decoder
        n.input[:] = [net.get(x, x) for x in n.input]
        n.output[:] = [net.get(x, x) for x in n.output]
    inits = [const("hold/c0", [0], np.int64), const("hold/c_spare", [HOLD_CHANNEL], np.int64),
             const("hold/c_after", [HOLD_CHANNEL + 1], np.int64),
             const("hold/c_end", [c1], np.int64), const("hold/axis1", [1], np.int64),
             const("hold/fill", np.full((1, 1, h1, w1), HOLD_FILL, np.float32)),
             const("hold/moved", moved), const("hold/scale", 1.0 / (moved - still)),
             const("hold/zero", 0.0), const("hold/unit", 1.0), const("hold/most", most),
             const("hold/cut", cut), const("hold/settle", float(settle)),
             const("hold/unsettled", float(settle - 1)), const("hold/grey_share", GREY_SHARE),
             const("hold/grey_back", 1.0 / GREY_SHARE)]

    def op(kind, inputs, out, **attrs):
        return helper.make_node(kind, inputs, [out], name=out, **attrs)

    def channels(x, out):  # x's channels before the spare one, the spare one, after it
        return [op("Slice", [x, "hold/c0", "hold/c_spare", "hold/axis1"], out + "_before"),
                op("Slice", [x, "hold/c_spare", "hold/c_after", "hold/axis1"], out + "_spare"),
                op("Slice", [x, "hold/c_after", "hold/c_end", "hold/axis1"], out + "_after")]

    nodes = channels("r1i", "hold/in") + [
        op("Concat", ["hold/in_before", "hold/fill_there", "hold/in_after"], "hold/net_r1i",
           axis=1),
        # 0 where there is no memory yet (zero states), else 1 + age + GREY_SHARE * grey.
        op("Clip", ["hold/in_spare", "hold/zero", "hold/unit"], "hold/there"),
        op("Mul", ["hold/there", "hold/fill"], "hold/fill_there"),
        op("Floor", ["hold/in_spare"], "hold/whole"),
        op("Sub", ["hold/whole", "hold/there"], "hold/age"),
        op("Sub", ["hold/in_spare", "hold/whole"], "hold/last_share"),
        op("Mul", ["hold/last_share", "hold/grey_back"], "hold/last"),
        op("ReduceMean", [small.output[0]], "hold/grey_low", axes=[1], keepdims=1),
        op("AveragePool", ["hold/grey_low"], "hold/grey", kernel_shape=[2, 2], strides=[2, 2]),
        op("Sub", ["hold/grey", "hold/last"], "hold/change"),
        op("Abs", ["hold/change"], "hold/change_abs"),
        op("AveragePool", ["hold/change_abs"], "hold/change_mean", kernel_shape=[3, 3],
           pads=[1, 1, 1, 1], count_include_pad=0),
        op("Sub", ["hold/moved", "hold/change_mean"], "hold/margin"),
        op("Mul", ["hold/margin", "hold/scale"], "hold/keep_raw"),
        op("Clip", ["hold/keep_raw", "hold/zero", "hold/most"], "hold/keep_any"),
        op("Sub", ["hold/age", "hold/unsettled"], "hold/ready_raw"),
        op("Clip", ["hold/ready_raw", "hold/zero", "hold/unit"], "hold/ready"),
        op("Mul", ["hold/keep_any", "hold/ready"], "hold/keep"),
        # The grey the states now stand for: the old one where they were kept.
        op("Sub", ["hold/last", "hold/grey"], "hold/back"),
        op("Mul", ["hold/back", "hold/keep"], "hold/back_kept"),
        op("Add", ["hold/grey", "hold/back_kept"], "hold/grey_out"),
        op("Less", ["hold/change_mean", "hold/cut"], "hold/same_scene"),
        op("Cast", ["hold/same_scene"], "hold/same", to=onnx.TensorProto.FLOAT),
        op("Add", ["hold/age", "hold/unit"], "hold/older_raw"),
        op("Min", ["hold/older_raw", "hold/settle"], "hold/older"),
        op("Mul", ["hold/older", "hold/same"], "hold/age_out"),
        op("Mul", ["hold/grey_out", "hold/grey_share"], "hold/grey_out_share"),
        op("Add", ["hold/age_out", "hold/grey_out_share"], "hold/memory_value"),
        op("Add", ["hold/memory_value", "hold/unit"], "hold/memory"),
    ]
    for s, c, h, w in STATES:
        if s not in kept:
            nodes.append(op("Identity", [net[f"{s}o"]], "hold/r1_kept" if s == "r1" else f"{s}o"))
            continue
        keep = "hold/keep"
        if (h, w) != (h1, w1):
            inits.append(const(f"hold/{s}_size", [1, 1, h, w], np.int64))
            keep = f"hold/{s}_keep"
            nodes.append(op("Resize", ["hold/keep", "", "", f"hold/{s}_size"], keep,
                            mode="linear", coordinate_transformation_mode="half_pixel"))
        state_in = "hold/net_r1i" if s == "r1" else f"{s}i"
        out = f"hold/{s}_kept" if s == "r1" else f"{s}o"
        nodes += [op("Sub", [state_in, net[f"{s}o"]], f"hold/{s}_back"),
                  op("Mul", [f"hold/{s}_back", keep], f"hold/{s}_back_kept"),
                  op("Add", [net[f"{s}o"], f"hold/{s}_back_kept"], out)]
    nodes += channels("hold/r1_kept", "hold/out") + [
        op("Concat", ["hold/out_before", "hold/memory", "hold/out_after"], "r1o", axis=1)]
    graph.node.extend(nodes)
    graph.initializer.extend(inits)
    return in_order(model)


def build(rvm, box=BOX, contrast=CONTRAST, centre=CENTRE, prebox=PREBOX, eps=EPS, radius=RADIUS,
          hold=HOLD):
    model = onnx.ModelProto()
    model.CopyFrom(rvm)
    graph = model.graph
    names = [o.name for o in graph.output]
    if names[:2] != ["fgr", "pha"]:
        raise Refused(f"wrap_rvm: outputs {names}, not fgr, pha, ...")
    nodes, inits = [], []
    if radius != 1:
        # The refiner's boxes are 3-tap passes without padding over four maps (the colour's
        # three, the matte's last); the matte's becomes wider, the colour's stays 3 taps
        # inside the same kernel, and padding radius - 1 on each side keeps the size and the
        # alignment to the frame.
        boxes = [n for n in graph.node if REFINER + "fast_guided_filter/box_filter/" in n.output[0]]
        if len(boxes) != 8:
            raise Refused(f"wrap_rvm: the refiner has {len(boxes)} box passes, not 8")
        k = 2 * radius + 1
        for n in boxes:
            held = next(i for i in graph.initializer if i.name == n.input[1])
            w = numpy_helper.to_array(held)
            if w.shape[0] != 4 or w.size != 12 or not np.allclose(w, 1 / 3):
                raise Refused("wrap_rvm: a refiner box pass is not a 3-tap mean of four maps")
            taps = np.zeros((4, k), np.float32)
            taps[:3, radius - 1:radius + 2] = 1 / 3
            taps[3] = 1 / k
            vertical = w.shape[2] == 3
            shape = (4, 1, k, 1) if vertical else (4, 1, 1, k)
            held.CopyFrom(numpy_helper.from_array(taps.reshape(shape), held.name))
            p = radius - 1
            for a in n.attribute:
                if a.name == "kernel_shape":
                    a.ints[:] = [k, 1] if vertical else [1, k]
                if a.name == "pads":
                    a.ints[:] = [p, 0, p, 0] if vertical else [0, p, 0, p]
    if eps is not None:
        # var + eps is built as E[I^2] + (eps - E[I]^2): the constant of that Sub is eps,
        # raised for the matte's map only.
        var = the_node(graph, REFINER + "fast_guided_filter/sub_1#", "Sub")
        held = [i for i in graph.initializer if i.name == var.input[0]]
        if len(held) != 1 or numpy_helper.to_array(held[0]).size != 1:
            raise Refused("wrap_rvm: the refiner's regulariser is not a constant")
        old = float(numpy_helper.to_array(held[0]).ravel()[0])
        held[0].CopyFrom(numpy_helper.from_array(
            np.array([old, old, old, eps], np.float32).reshape(1, 4, 1, 1), held[0].name))
    if prebox:
        # The network's own picture is smoothed (radius prebox at frame size, or -prebox at
        # its working size); the refiner's low-resolution guide stays the plain resize, so
        # that its slopes fit the frame they are applied to.
        small, readers = picture_readers(graph)
        small, low = [small], small.output[0]
        if prebox > 0:
            nodes += box_nodes("src", prebox, "tune/src_smooth")
            seen = helper.make_node("Resize", ["tune/src_smooth", "", "", small[0].input[3]],
                                    ["tune/src_seen"], name="tune/src_seen", mode="linear",
                                    coordinate_transformation_mode="half_pixel")
            nodes.append(seen)
        else:
            nodes += box_nodes(low, -prebox, "tune/src_seen")
        for n in readers:
            n.input[list(n.input).index(low)] = "tune/src_seen"
    if box > 0:
        grey = the_node(graph, GUIDE_GREY, "ReduceMean")
        guide = the_node(graph, GUIDE, "Concat")
        if list(grey.input) != ["src"] or list(guide.input) != ["src", grey.output[0]]:
            raise Refused("wrap_rvm: the refiner's guide is not the frame and its grey")
        nodes += box_nodes(grey.output[0], box, "tune/guide_grey")
        guide.input[1] = "tune/guide_grey"
    if contrast != 1.0 or centre != 0.5:
        producer = [n for n in graph.node if "pha" in n.output]
        if len(producer) != 1:
            raise Refused("wrap_rvm: no single node writes pha")
        producer[0].output[list(producer[0].output).index("pha")] = "tune/pha_network"
        inits += [const("tune/contrast", contrast), const("tune/shift", 0.5 - centre * contrast),
                  const("tune/zero", 0.0), const("tune/unit", 1.0)]
        nodes += [helper.make_node("Mul", ["tune/pha_network", "tune/contrast"],
                                   ["tune/pha_steep"], name="tune/pha_steep"),
                  helper.make_node("Add", ["tune/pha_steep", "tune/shift"], ["tune/pha_shown"],
                                   name="tune/pha_shown"),
                  helper.make_node("Clip", ["tune/pha_shown", "tune/zero", "tune/unit"], ["pha"],
                                   name="tune/pha")]
    graph.node.extend(nodes)
    graph.initializer.extend(inits)
    model = in_order(model)
    if hold:
        model = memory_held(model)
    model.producer_name = "wrap_rvm"
    onnx.checker.check_model(model, full_check=True)
    return model


def drawn_scene(count=STILL_FRAMES):
    """A drawn face (eyes, mouth, hair) on shoulders, which the network takes for a person, as
    a still picture and count frames of it with fresh sensor noise."""
    rng = np.random.default_rng(11)
    yy, xx = np.mgrid[0:FRAME_H, 0:FRAME_W]
    x = xx - 640
    head = x ** 2 / 110 ** 2 + (yy - 300) ** 2 / 140 ** 2 < 1
    neck = (abs(x) < 55) & (yy > 380) & (yy < 500)
    body = x ** 2 / 380 ** 2 + (yy - 760) ** 2 / 300 ** 2 < 1
    hair = (x ** 2 / 120 ** 2 + (yy - 260) ** 2 / 120 ** 2 < 1) & ((yy < 220) | ~head)
    eyes = ((abs(x) - 40) ** 2 + (yy - 270) ** 2) < 12 ** 2
    mouth = (abs(x) < 30) & (abs(yy - 350) < 6)
    still = np.empty((3, FRAME_H, FRAME_W))
    still[:] = np.array([0.35, 0.7, 0.4])[:, None, None]
    for part, colour in [(body, (0.2, 0.25, 0.5)), (hair, (0.15, 0.1, 0.05)),
                         (head & ~hair | neck, (0.85, 0.65, 0.5)), (eyes, (0.1, 0.1, 0.1)),
                         (mouth, (0.6, 0.2, 0.2))]:
        still[:, part] = np.array(colour)[:, None]
    # Soft outlines and a fine texture, as a camera gives, not drawn steps the refiner keeps
    # saturated.
    for axis in (1, 2):
        still = sum(np.roll(still, d, axis=axis) for d in range(-SOFT, SOFT + 1)) / (2 * SOFT + 1)
    still += 0.03 * np.sin(xx / 3.0) * np.sin(yy / 4.0)
    # Sensor noise of 4 levels, rounded to 8 bits as decoded video is.
    frames = [np.clip(np.round(255 * still + 4 * rng.standard_normal(still.shape)), 0, 255)
              [None].astype(np.float32) / 255 for _ in range(count)]
    return still, frames


def session_of(m):
    import onnxruntime as ort
    options = ort.SessionOptions()
    options.intra_op_num_threads = 2
    return ort.InferenceSession(m.SerializeToString(), options, providers=["CPUExecutionProvider"])


def hold_check(model, unheld):
    """Zero states give exactly the network's result (pictures do not change); on a still
    scene, once settled, the states come back exactly as they went in; a changed picture gets
    the network's new states; the matte is always the network's from the states it reads."""
    held_run, plain_run = session_of(model), session_of(unheld)
    _, frames = drawn_scene(HOLD_SETTLE + 3)
    states = {f"{s}i": np.zeros((1, c, h, w), np.float32) for s, c, h, w in STATES}
    first = held_run.run(None, {"src": frames[0], **states})
    own = plain_run.run(None, {"src": frames[0], **states})
    spare = np.arange(STATES[0][1]) != HOLD_CHANNEL
    if not all(np.array_equal(first[i], own[i]) for i in (0, 1, 3, 4, 5)) or \
            not np.array_equal(first[2][:, spare], own[2][:, spare]):
        raise Refused("wrap_rvm: with zero states the held model is not the network's own")
    for i, frame in enumerate(frames):
        out = held_run.run(None, {"src": frame, **states})
        kept = max(float(np.abs(out[k] - states[f"r{k - 1}i"]).max()) for k in (3, 4, 5))
        states = dict(zip([f"{s}i" for s, *_ in STATES], out[2:]))
        if i > HOLD_SETTLE and kept > 1e-5:
            raise Refused(f"wrap_rvm: a settled still scene's states moved by {kept:g}")
    # The light changes: the picture moves everywhere.
    moved = [np.clip(frames[0] + 0.1, 0, 1)]
    out = held_run.run(None, {"src": moved[0], **states})
    seen = dict(states)  # what the network itself reads of them
    seen["r1i"] = states["r1i"].copy()
    seen["r1i"][:, HOLD_CHANNEL] = HOLD_FILL
    own = plain_run.run(None, {"src": moved[0], **seen})
    if not np.array_equal(out[1], own[1]):
        raise Refused("wrap_rvm: the held model's matte is not the network's from its states")
    update = float(np.abs(out[5] - states["r4i"]).mean())
    follow = float(np.abs(out[5] - own[5]).mean())
    if not follow < 0.25 * update:
        raise Refused(f"wrap_rvm: a moved picture's states are not the network's new ones "
                      f"({follow:g} from them, {update:g} from the old)")
    print(f"wrap_rvm: memory kept on the still scene; on the moved one the states are "
          f"{follow:.4f} from the network's new ones, {update:.4f} from the old")


def self_check(model, rvm, options):
    """With only the curve, the matte is exactly the network's through it and everything else
    is the network's own; the tuned model finds the same person as that, keeps the
    network's foreground colour (and, when it does not smooth the network's picture, its
    states), and on a still noisy scene its matte moves clearly less from frame to frame."""
    import onnxruntime as ort

    def session(m):
        options = ort.SessionOptions()
        options.intra_op_num_threads = 2
        return ort.InferenceSession(m.SerializeToString(), options,
                                    providers=["CPUExecutionProvider"])

    still, frames = drawn_scene()
    zeros = {f"{s}i": np.zeros((1, c, h, w), np.float32) for s, c, h, w in STATES}

    def run(m, clean=None):
        s, states, outs = session(m), dict(zeros), []
        for f in frames:
            feeds = {"src": f, **states} if clean is None else {"src": f, "clean": clean, **states}
            out = s.run(None, feeds)
            states = dict(zip([f"{n}i" for n, *_ in STATES], out[2:]))
            outs.append(out)
        return outs

    contrast, centre = options["contrast"], options["centre"]
    plain = run(rvm)
    curved = run(build(rvm, box=0, contrast=contrast, centre=centre, prebox=0, eps=None,
                       radius=1, hold=0))
    tuned = run(model)
    for c, p in zip(curved, plain):
        if not all(np.array_equal(c[i], p[i]) for i in (0, 2, 3, 4, 5)):
            raise Refused("wrap_rvm: the curve alone changes the foreground or the states")
        worst = float(np.abs(c[1] - np.clip((p[1] - centre) * contrast + 0.5, 0, 1)).max())
        if worst > 1e-5:
            raise Refused(f"wrap_rvm: the matte is not the network's through the curve ({worst:g})")
    if (plain[-1][1] > 0.5).mean() < 0.05:
        raise Refused("wrap_rvm: the network finds no person in the test frame")
    if not options["prebox"]:
        for t, p in zip(tuned, plain):
            if not all(np.array_equal(t[i], p[i]) for i in (0, 2, 3, 4, 5)):
                raise Refused("wrap_rvm: the foreground or the states are not the network's own")
    if contrast != 1.0 or centre != 0.5:
        # The tuned matte is its refiner's through the same curve.
        probe = onnx.ModelProto()
        probe.CopyFrom(model)
        probe.graph.output.append(helper.make_tensor_value_info(
            "tune/pha_network", onnx.TensorProto.FLOAT, [1, 1, FRAME_H, FRAME_W]))
        out = session(probe).run(None, {"src": frames[0], **zeros})
        worst = float(np.abs(out[1] - np.clip((out[-1] - centre) * contrast + 0.5, 0, 1)).max())
        if worst > 1e-5:
            raise Refused(f"wrap_rvm: the tuned matte is not its refiner's through the curve "
                          f"({worst:g})")
    colour = float(np.abs(tuned[-1][0] - plain[-1][0]).mean())
    if colour > 0.01:
        raise Refused(f"wrap_rvm: the foreground colour moved {colour:g} from the network's")
    agree = float(((tuned[-1][1] > 0.5) == (curved[-1][1] > 0.5)).mean())
    if agree < 0.99:
        raise Refused(f"wrap_rvm: the tuning moves the outline ({agree:.4f} of pixels agree)")

    def change(outs):  # mean frame-to-frame change once the memory has settled
        return float(np.mean([np.abs(b[1] - a[1]).mean() for a, b in itertools.pairwise(outs[2:])]))

    # The network proper sees the picture without noise: what is left is the refiner's
    # share of the flicker, which the guide's box and the matte's wider, firmer fit reduce.
    clean = (np.round(255 * still)[None] / 255).astype(np.float32)
    steady = change(run(with_clean_picture(model), clean))
    jumpy = change(run(with_clean_picture(build(rvm, box=0, contrast=contrast, centre=centre,
                                                prebox=0, eps=None, radius=1, hold=0)), clean))
    print(f"wrap_rvm: refiner's still-scene change {steady:.6f} against {jumpy:.6f}, "
          f"{agree:.4f} of the outline kept")
    if not steady < 0.85 * jumpy:
        raise Refused("wrap_rvm: the tuning does not steady a still scene")


def main(argv):
    options = {"box": BOX, "contrast": CONTRAST, "centre": CENTRE, "prebox": PREBOX,
               "eps": EPS, "radius": RADIUS, "hold": HOLD}
    while argv and argv[0].startswith("--"):
        key = argv[0][2:]
        if key not in options or len(argv) < 2:
            sys.exit(__doc__)
        options[key] = type(options[key])(argv[1])
        argv = argv[2:]
    if len(argv) != 2:
        sys.exit(__doc__)
    rvm = onnx.load(argv[0])
    try:
        model = build(rvm, **options)
        if options["hold"]:
            unheld = build(rvm, **dict(options, hold=0))
            self_check(unheld, rvm, options)
            hold_check(model, unheld)
        else:
            self_check(model, rvm, options)
    except Refused as e:
        sys.exit(str(e))
    save_model(model, argv[1])
    print(f"wrap_rvm: {argv[1]} written")


if __name__ == "__main__":
    main(sys.argv[1:])
