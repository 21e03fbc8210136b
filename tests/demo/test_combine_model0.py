#!/usr/bin/python3
"""The combination of model one's two networks, on stand-in networks with known answers: the
matting network's matte is kept, the segmenter adds only a wide sure patch (not a thin one,
not an unsure one), a dark frame is lifted for both and the colour given back at the frame's
exposure, and the states are the matting network's. Then its own self-check refuses a
combination wired wrongly. Skipped (exit 77) where set-up has not unpacked ONNX Runtime into
the cache."""
import os
import sys
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CACHE = os.path.join(ROOT, "third_party", "demo-weights")
sys.path.insert(0, os.path.join(CACHE, "python"))
sys.path.insert(0, os.path.join(ROOT, "scripts", "demo"))
try:
    import onnxruntime  # noqa: F401  (the checks run the graphs)
except ImportError as e:
    print(f"skipped: {e}: scripts/fetch-demo-weights has not run")
    sys.exit(77)

import combine_model0 as cm
import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

H, W = cm.FRAME_H, cm.FRAME_W


def stand_in_matting():
    """src, r1i..r4i -> fgr = src, pha = the frame's red channel, states + 1."""
    nodes = [helper.make_node("Identity", ["src"], ["fgr"]),
             helper.make_node("Slice", ["src", "c0", "c1", "axis"], ["pha"])]
    inits = [numpy_helper.from_array(np.array([v], np.int64), n)
             for n, v in (("c0", 0), ("c1", 1), ("axis", 1))]
    inits.append(numpy_helper.from_array(np.array(1.0, np.float32), "one"))
    inputs = [helper.make_tensor_value_info("src", TensorProto.FLOAT, [1, 3, H, W])]
    outputs = [helper.make_tensor_value_info("fgr", TensorProto.FLOAT, [1, 3, H, W]),
               helper.make_tensor_value_info("pha", TensorProto.FLOAT, [1, 1, H, W])]
    for s, c, h, w in cm.STATES:
        inputs.append(helper.make_tensor_value_info(f"{s}i", TensorProto.FLOAT, [1, c, h, w]))
        nodes.append(helper.make_node("Add", [f"{s}i", "one"], [f"{s}o"]))
        outputs.append(helper.make_tensor_value_info(f"{s}o", TensorProto.FLOAT, [1, c, h, w]))
    graph = helper.make_graph(nodes, "matting", inputs, outputs, inits)
    return helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)])


def stand_in_segmenter():
    """image 1x3xHxW -> person = its green channel."""
    nodes = [helper.make_node("Slice", ["image", "c1", "c2", "axis"], ["person"])]
    inits = [numpy_helper.from_array(np.array([v], np.int64), n)
             for n, v in (("c1", 1), ("c2", 2), ("axis", 1))]
    graph = helper.make_graph(
        nodes, "segmenter",
        [helper.make_tensor_value_info("image", TensorProto.FLOAT, [1, 3, "H", "W"])],
        [helper.make_tensor_value_info("person", TensorProto.FLOAT, [1, 1, "H", "W"])], inits)
    return helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)])


def frame(level=1.0):
    """Red (the matting network's matte) on the left block, green (the segmenter's) on a wide
    block to the right and on a thin bar; blue fills in a mid grey."""
    src = np.zeros((1, 3, H, W), np.float32)
    src[0, 2] = 0.5
    src[0, 0, 200:500, 100:400] = 1.0   # found by the matting network
    src[0, 1, 200:500, 600:1000] = 1.0  # a wide patch only the segmenter is sure of
    src[0, 1, 200:500, 1100:1104] = 1.0  # a thin bar (4 px): its rim, never counted
    return src * level


def zeros():
    return {f"{s}i": np.zeros((1, c, h, w), np.float32) for s, c, h, w in cm.STATES}


class CombineModel0(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.o = dict(cm.OPTIONS)
        cls.model = cm.build(stand_in_matting(), stand_in_segmenter(), cls.o)
        cls.session = cm.session_of(cls.model)

    def run_frame(self, src):
        return self.session.run(None, {"src": src, **zeros()})

    def test_the_contracts_inputs_and_outputs(self):
        names = [i.name for i in self.model.graph.input]
        self.assertEqual(names, ["src", "r1i", "r2i", "r3i", "r4i"])
        out = self.run_frame(frame())
        self.assertEqual(len(out), 6)
        self.assertEqual(out[0].shape, (1, 3, H, W))
        self.assertEqual(out[1].shape, (1, 1, H, W))
        for (s, c, h, w), state in zip(cm.STATES, out[2:]):
            np.testing.assert_array_equal(state, np.ones((1, c, h, w), np.float32), err_msg=s)

    def test_each_network_where_it_is_sure(self):
        pha = self.run_frame(frame())[1][0, 0]
        self.assertGreater(pha[250:450, 150:350].min(), 0.99, "the matting network's part")
        self.assertGreater(pha[250:450, 650:950].min(), 0.99, "the segmenter's wide patch")
        self.assertLess(pha[250:450, 1095:1110].max(), 0.05, "a thin bar is not sure")
        self.assertLess(pha[600:, :].max(), 1e-6, "nothing elsewhere")

    def test_an_unsure_segmenter_adds_nothing(self):
        src = frame()
        src[0, 1, 200:500, 600:1000] = self.o["sure-low"] - 0.05
        pha = self.run_frame(src)[1][0, 0]
        self.assertLess(pha[250:450, 650:950].max(), 1e-6)

    def test_a_dark_frame_is_lifted_and_its_colour_given_back(self):
        bright = self.run_frame(frame())
        dark_src = frame(0.2)
        dark = self.run_frame(dark_src)
        # The stand-in's matte is its red channel: the left block's 0.2, lifted by the gamma
        # from the frame's mean level with the toe.
        g = np.log(self.o["target"]) / np.log(float(dark_src.mean()))
        g = min(max(g, self.o["gamma-min"]), 1.0)
        t = self.o["toe"]
        lifted = ((0.2 + t) ** g - t ** g) / ((1 + t) ** g - t ** g)
        self.assertLess(g, 0.6)
        self.assertAlmostEqual(float(dark[1][0, 0, 300, 200]), lifted, places=3)
        self.assertGreater(lifted, 0.3)
        self.assertAlmostEqual(float(bright[1][0, 0, 300, 200]), 1.0, places=5)
        # Where the matting network alone holds the matte, its colour (here the lifted frame)
        # comes back at the frame's own exposure.
        np.testing.assert_allclose(dark[0][0, :, 300, 200], dark_src[0, :, 300, 200], atol=2e-3)
        # A bright frame is not touched.
        np.testing.assert_allclose(bright[0][0, :, 300, 200], frame()[0, :, 300, 200], atol=1e-6)

    def test_where_the_segmenter_adds_the_colour_is_the_frame(self):
        src = frame()
        out = self.run_frame(src)
        np.testing.assert_allclose(out[0][0, :, 300, 800], src[0, :, 300, 800], atol=1e-5)

    def test_the_self_check_refuses_a_matte_that_drops_the_matting_network(self):
        broken = onnx.ModelProto()
        broken.CopyFrom(self.model)
        node = next(n for n in broken.graph.node if n.output[0] == "pha")
        node.op_type = "Min"
        with self.assertRaises(SystemExit) as refused:
            cm.self_check(broken, stand_in_matting(), stand_in_segmenter(), self.o)
        self.assertIn("matte is not kept", str(refused.exception))

    def test_the_self_check_refuses_colour_left_at_the_lifted_exposure(self):
        broken = onnx.ModelProto()
        broken.CopyFrom(self.model)
        node = next(n for n in broken.graph.node if n.output[0] == "combine/fgr_toe")
        node.input[1] = "exposure/one"
        with self.assertRaises(SystemExit) as refused:
            cm.self_check(broken, stand_in_matting(), stand_in_segmenter(), self.o)
        self.assertIn("exposure", str(refused.exception))


if __name__ == "__main__":
    unittest.main()
