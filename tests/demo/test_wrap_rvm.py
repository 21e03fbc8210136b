#!/usr/bin/python3
"""The tuning of the converted recurrent matting network: the default passes its own checks,
and they refuse a curve wired wrongly, a tuning that leaves the refiner as noisy as it
was, a foreground colour that is not the network's, and a memory on still parts that is
never kept, never updated, or read where there is none. Skipped (exit 77) where set-up has not
made model0-rvm.onnx and unpacked ONNX Runtime into the cache."""
import os
import unittest

import demo_cache

demo_cache.require(["onnxruntime"], ["model0-rvm.onnx"])  # the check needs onnxruntime
CACHE = demo_cache.CACHE

import numpy as np
import onnx
import wrap_rvm as wr
from onnx import numpy_helper

DEFAULTS = {"box": wr.BOX, "contrast": wr.CONTRAST, "centre": wr.CENTRE, "prebox": wr.PREBOX,
            "eps": wr.EPS, "radius": wr.RADIUS, "hold": 0}


def set_constant(model, name, value):
    held = next(i for i in model.graph.initializer if i.name == name)
    held.CopyFrom(numpy_helper.from_array(np.asarray(value, np.float32), name))


class WrapRvm(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.rvm = onnx.load(os.path.join(CACHE, "model0-rvm.onnx"))

    def test_default_passes(self):
        wr.self_check(wr.build(self.rvm, **DEFAULTS), self.rvm, DEFAULTS)

    def test_faults_refused(self):
        untuned = dict(DEFAULTS, box=0, prebox=0, eps=None, radius=1)
        cases = [
            ("curve centred wrongly", lambda m: set_constant(m, "tune/shift", 0.3), DEFAULTS),
            ("refiner left as it was", lambda m: None, untuned),
            ("foreground changed", self.brighten_fgr, DEFAULTS),
        ]
        for what, plant, options in cases:
            with self.subTest(what):
                model = wr.build(self.rvm, **options)
                plant(model)
                with self.assertRaises(wr.Refused):
                    wr.self_check(model, self.rvm, options)

    def test_memory_kept_on_still_parts(self):
        unheld = wr.build(self.rvm, **DEFAULTS)
        cases = [
            ("default", lambda m: None, False),
            ("never kept", lambda m: set_constant(m, "hold/most", 0.0), True),
            ("never updated", lambda m: set_constant(m, "hold/moved", 10.0), True),
            ("read with zero states", self.fill_always, True),
        ]
        for what, plant, refused in cases:
            with self.subTest(what):
                model = wr.build(self.rvm, **dict(DEFAULTS, hold=1))
                plant(model)
                if refused:
                    with self.assertRaises(wr.Refused):
                        wr.hold_check(model, unheld)
                else:
                    wr.hold_check(model, unheld)

    @staticmethod
    def fill_always(model):
        """The network reads the channel's constant even where there is no memory."""
        concat = next(n for n in model.graph.node if n.output[0] == "hold/net_r1i")
        concat.input[1] = "hold/fill"

    @staticmethod
    def brighten_fgr(model):
        """fgr's final clip reads the network's colour plus a tenth."""
        clip = next(n for n in model.graph.node if "fgr" in n.output)
        model.graph.initializer.append(numpy_helper.from_array(np.float32(0.1), "test/lift"))
        model.graph.node.insert(list(model.graph.node).index(clip), onnx.helper.make_node(
            "Add", [clip.input[0], "test/lift"], ["test/lifted"]))
        clip.input[0] = "test/lifted"


if __name__ == "__main__":
    unittest.main()
