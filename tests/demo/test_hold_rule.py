#!/usr/bin/python3
"""The still-scene hold of scripts/demo/wrap_rvm.py (memory_held) against its numpy reference
(hold_reference.py): the held graph, run by ONNX Runtime around a small stand-in network with
the real one's contract, gives the reference's states when the light changes everywhere,
brighter and darker, by amounts on both sides of each threshold (still, moved, cut), and over
a still scene from zero states until it has settled. A hold that reads the signed change
(a scene that darkens everywhere keeps its old memory) fails it. Skipped (exit 77) where
set-up has not unpacked ONNX Runtime into the cache."""
import os
import sys
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CACHE = os.path.join(ROOT, "third_party", "demo-weights")
sys.path.insert(0, os.path.join(CACHE, "python"))
sys.path.insert(0, os.path.join(ROOT, "scripts", "demo"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
try:
    import onnxruntime as ort
except ImportError as e:
    print(f"skipped: {e}: scripts/fetch-demo-weights has not run")
    sys.exit(77)

import hold_reference as ref
import numpy as np
import onnx
import wrap_rvm as wr
from onnx import TensorProto, helper
from onnx_helpers import const, make_model

NAMES = [s for s, *_ in wr.STATES]
TOLERANCE = 2e-5  # float32 graph against the float64 reference, states of magnitude <= 1
MARGIN = 0.002  # how far from a threshold the light is moved on either side


def stand_in():
    """A network with the contract memory_held needs (src, the four states at their shapes,
    one Resize of src read three times) whose new states depend on both the states in and the
    picture, so that kept and new states differ everywhere. It also gives its resized picture
    as the output "low"."""
    f32 = TensorProto.FLOAT
    nodes = [
        helper.make_node("Resize", ["src", "", "", "low_size"], ["low"], mode="linear",
                         coordinate_transformation_mode="half_pixel"),
        helper.make_node("AveragePool", ["low"], ["p1"], kernel_shape=[2, 2], strides=[2, 2]),
        helper.make_node("Resize", ["low", "", "", "p2_size"], ["p2"], mode="linear",
                         coordinate_transformation_mode="half_pixel"),
        helper.make_node("Resize", ["low", "", "", "p3_size"], ["p3"], mode="linear",
                         coordinate_transformation_mode="half_pixel"),
        helper.make_node("Resize", ["p3", "", "", "p4_size"], ["p4"], mode="linear",
                         coordinate_transformation_mode="half_pixel"),
        helper.make_node("Identity", ["src"], ["fgr"]),
        helper.make_node("ReduceMean", ["src"], ["pha"], axes=[1], keepdims=1),
    ]
    inits = [const("low_size", [1, 3, 270, 480], np.int64), const("half", 0.5)]
    for k, (s, c, h, w) in enumerate(wr.STATES, 1):
        if k > 1:
            inits.append(const(f"p{k}_size", [1, 3, h, w], np.int64))
        nodes += [helper.make_node("ReduceMean", [f"p{k}"], [f"{s}/grey"], axes=[1], keepdims=1),
                  helper.make_node("Mul", [f"{s}i", "half"], [f"{s}/half"]),
                  helper.make_node("Add", [f"{s}/half", f"{s}/grey"], [f"{s}/sum"]),
                  helper.make_node("Tanh", [f"{s}/sum"], [f"{s}o"])]
    graph = helper.make_graph(
        nodes, "stand_in",
        [helper.make_tensor_value_info("src", f32, [1, 3, wr.FRAME_H, wr.FRAME_W])] +
        [helper.make_tensor_value_info(f"{s}i", f32, [1, c, h, w]) for s, c, h, w in wr.STATES],
        [helper.make_tensor_value_info("fgr", f32, [1, 3, wr.FRAME_H, wr.FRAME_W]),
         helper.make_tensor_value_info("pha", f32, [1, 1, wr.FRAME_H, wr.FRAME_W])] +
        [helper.make_tensor_value_info(f"{s}o", f32, [1, c, h, w]) for s, c, h, w in wr.STATES] +
        [helper.make_tensor_value_info("low", f32, [1, 3, 270, 480])], inits)
    return make_model(graph, 17, "test_hold_rule", ir_version=8)


def held(plant=None, model=None):
    """The stand-in (or model, already held) with the memory held, as wrap_rvm builds it, its
    network's own new states and resized picture also given out (hold/net_r1o..r4o, low) for
    the reference; plant changes it first."""
    model = wr.memory_held(stand_in()) if model is None else model
    if plant is not None:
        plant(model)
    small = next(n for n in model.graph.node if n.op_type == "Resize" and n.input[0] == "src")
    if small.output[0] != "low":
        model.graph.node.append(helper.make_node("Identity", [small.output[0]], ["low"]))
        model.graph.output.append(helper.make_tensor_value_info(
            "low", TensorProto.FLOAT, [1, 3, 270, 480]))
    for s, c, h, w in wr.STATES:
        model.graph.output.append(helper.make_tensor_value_info(
            f"hold/net_{s}o", TensorProto.FLOAT, [1, c, h, w]))
    options = ort.SessionOptions()
    options.intra_op_num_threads = 2
    return ort.InferenceSession(model.SerializeToString(), options,
                                providers=["CPUExecutionProvider"])


def read_signed_change(model):
    """The fault: the 3 x 3 mean reads the signed change instead of its magnitude."""
    mean = next(n for n in model.graph.node if n.output[0] == "hold/change_mean")
    mean.input[0] = "hold/change"


def picture(shift=0.0):
    """A grey-toned picture with texture, every pixel moved by shift (all of 0.25..0.75, so
    no shift here is clipped)."""
    yy, xx = np.mgrid[0:wr.FRAME_H, 0:wr.FRAME_W]
    base = 0.5 + 0.25 * np.sin(xx / 40.0) * np.cos(yy / 30.0)
    tint = np.array([0.02, 0.0, -0.02])[:, None, None]
    return (base[None] + tint + shift)[None].astype(np.float32)


def states(seed, age=None, grey=None):
    """Random states in -1..1; with age, the first one's memory channel says states of that
    age last updated from grey."""
    rng = np.random.default_rng(seed)
    out = {s: rng.uniform(-1, 1, (1, c, h, w)).astype(np.float32) for s, c, h, w in wr.STATES}
    if age is not None:
        out["r1"][0, wr.HOLD_CHANNEL] = ref.stored(age, grey, wr.GREY_SHARE)
    return out


def step(session, src, states_in):
    """One frame through the held graph: its states out, the network's own, its picture."""
    names = [f"{s}o" for s in NAMES] + [f"hold/net_{s}o" for s in NAMES] + ["low"]
    got = dict(zip(names, session.run(names, {"src": src, **{f"{s}i": v
                                                             for s, v in states_in.items()}})))
    return ({s: got[f"{s}o"] for s in NAMES}, {s: got[f"hold/net_{s}o"] for s in NAMES},
            got["low"])


def expected(states_in, net, low):
    return ref.hold(states_in["r1"], low, states_in, net, wr.HOLD_STILL, wr.HOLD_MOVED,
                    wr.HOLD_SETTLE, wr.HOLD_CUT, wr.HOLD_MOST, wr.GREY_SHARE, wr.HOLD_CHANNEL,
                    wr.HOLD_FILL, wr.HOLD_STATES)


def worst(got, want):
    return max(float(np.abs(got[s] - want[s]).max()) for s in NAMES)


# (what, the light's change, the stored states' age, the share kept, the age after)
still, moved, cut, settle = wr.HOLD_STILL, wr.HOLD_MOVED, wr.HOLD_CUT, wr.HOLD_SETTLE
CASES = [
    ("unchanged", 0.0, settle, "all", settle),
    ("just below still", still - MARGIN, settle, "all", settle),
    ("just above still", still + MARGIN, settle, "part", settle),
    ("between", (still + moved) / 2, settle, "part", settle),
    ("just below moved", moved - MARGIN, settle, "part", settle),
    ("just above moved", moved + MARGIN, settle, "none", settle),
    ("just below cut", cut - MARGIN, settle, "none", settle),
    ("just above cut", cut + MARGIN, settle, "none", 0),
    ("a new scene", 0.2, settle, "none", 0),
    ("unchanged, not settled", 0.0, settle - 1, "none", settle),
    ("unchanged, first update", 0.0, 0, "none", 1),
]


class HoldRule(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.session = held()
        # The grey the stored states stand for: the unchanged picture's.
        _, _, low = step(cls.session, picture(), states(1))
        cls.grey = ref.grey_of(low)

    def light_changed(self, session, what, change, age):
        """The held graph's states and the reference's after the light changed by change."""
        states_in = states(2, age, self.grey)
        got, net, low = step(session, picture(change), states_in)
        want, keep = expected(states_in, net, low)
        return got, want, keep, net, states_in

    def test_light_changed_both_ways(self):
        for what, size, age, kept, age_after in CASES:
            for sign, way in ((1, "brighter"), (-1, "darker")):
                if size == 0 and sign < 0:
                    continue
                with self.subTest(f"{what}, {way}"):
                    got, want, keep, net, states_in = self.light_changed(
                        self.session, what, sign * size, age)
                    # The reference itself says what the rule says for this change.
                    share = {"all": (1.0, 1.0), "part": (0.05, 0.95), "none": (0.0, 0.0)}[kept]
                    self.assertTrue(share[0] <= keep.min() and keep.max() <= share[1],
                                    f"kept {keep.min():g}..{keep.max():g}")
                    memory = want["r1"][0, wr.HOLD_CHANNEL]
                    self.assertTrue(np.all(np.floor(memory) - 1 == age_after))
                    # Kept: the states as they came in; none kept: the network's new ones.
                    source = {"all": states_in, "none": net}.get(kept)
                    for s in wr.HOLD_STATES if source is not None else ():
                        self.assertLess(float(np.abs(want[s] - source[s]).max()), 1e-6)
                    self.assertLess(worst(got, want), TOLERANCE)

    def test_zero_states_have_no_memory(self):
        states_in = states(3)
        states_in["r1"][0, wr.HOLD_CHANNEL] = 0.0
        got, net, low = step(self.session, picture(), states_in)
        want, keep = expected(states_in, net, low)
        self.assertEqual(float(keep.max()), 0.0)
        self.assertLess(worst(got, want), TOLERANCE)

    def test_still_scene_settles_then_holds(self):
        """From zero states, frame after frame of one picture: the states are the network's
        until the memory has settled (the first frame counts as a cut: age 0, then settle
        updates), then they stay as they are; each frame as the reference has it."""
        states_in = {s: np.zeros((1, c, h, w), np.float32) for s, c, h, w in wr.STATES}
        for frame in range(settle + 4):
            got, net, low = step(self.session, picture(), states_in)
            want, keep = expected(states_in, net, low)
            self.assertLess(worst(got, want), TOLERANCE, f"frame {frame}")
            self.assertEqual(float(keep.min()), 1.0 if frame > settle else 0.0, f"frame {frame}")
            states_in = got
        # Then the light drops everywhere: the states follow the network again.
        got, net, low = step(self.session, picture(-0.1), states_in)
        want, keep = expected(states_in, net, low)
        self.assertEqual(float(keep.max()), 0.0)
        self.assertLess(worst(got, want), TOLERANCE)

    def test_signed_change_is_caught(self):
        """The planted fault differs from the reference exactly where the light darkened by
        more than still; brighter light hides it."""
        faulty = held(read_signed_change)
        for what, size, age, kept, _ in CASES:
            for sign in (1, -1):
                got, want, *_ = self.light_changed(faulty, what, sign * size, age)
                caught = worst(got, want) > TOLERANCE
                with self.subTest(f"{what}, {'brighter' if sign > 0 else 'darker'}"):
                    self.assertEqual(caught, sign < 0 and kept != "all" and age == settle)


RVM = os.path.join(CACHE, "model0-rvm.onnx")


@unittest.skipUnless(os.path.isfile(RVM), "no model0-rvm.onnx: scripts/fetch-demo-weights has "
                     "not run")
class HoldRuleOnTheNetwork(unittest.TestCase):
    """The same rule in the default model itself (the converted network, tuned and held as
    fetch-demo-weights makes it), on a settled memory whose light changes by a tenth."""

    def test_light_changed_both_ways(self):
        options = {"box": wr.BOX, "contrast": wr.CONTRAST, "centre": wr.CENTRE,
                   "prebox": wr.PREBOX, "eps": wr.EPS, "radius": wr.RADIUS, "hold": 1}
        session = held(model=wr.build(onnx.load(RVM), **options))
        zeros = {s: np.zeros((1, c, h, w), np.float32) for s, c, h, w in wr.STATES}
        _, _, low = step(session, picture(), zeros)
        states_in = dict(zeros)
        states_in["r1"] = zeros["r1"].copy()
        states_in["r1"][0, wr.HOLD_CHANNEL] = ref.stored(settle, ref.grey_of(low), wr.GREY_SHARE)
        for change, kept in ((0.0, 1.0), (0.1, 0.0), (-0.1, 0.0)):
            with self.subTest(change=change):
                got, net, low = step(session, picture(change), states_in)
                want, keep = expected(states_in, net, low)
                self.assertEqual((float(keep.min()), float(keep.max())), (kept, kept))
                self.assertLess(worst(got, want), TOLERANCE)


if __name__ == "__main__":
    unittest.main()
