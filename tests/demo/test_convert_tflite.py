#!/usr/bin/python3
"""The demo network converter on small flatbuffers made here: every operator it knows
converts and matches the numpy reference at two input sizes; an unknown operator or option
is refused; a wrong conversion is caught by the check. Skipped (exit 77) where set-up has not
unpacked the flatbuffer readers and ONNX Runtime into the cache."""
import os
import unittest

import demo_cache

demo_cache.require(["flatbuffers", "onnxruntime", "tflite"])  # the check needs onnxruntime

import convert_tflite as ct
import flatbuffers
import numpy as np
import tflite
from onnx import numpy_helper

F32, F16, I32 = tflite.TensorType.FLOAT32, tflite.TensorType.FLOAT16, tflite.TensorType.INT32
BO = tflite.BuiltinOptions
OP = tflite.BuiltinOperator


def conv_options(stride=1, same=True, activation=0, dilation=1):
    def make(b):
        tflite.Conv2DOptionsStart(b)
        tflite.Conv2DOptionsAddPadding(b, tflite.Padding.SAME if same else tflite.Padding.VALID)
        tflite.Conv2DOptionsAddStrideW(b, stride)
        tflite.Conv2DOptionsAddStrideH(b, stride)
        tflite.Conv2DOptionsAddFusedActivationFunction(b, activation)
        tflite.Conv2DOptionsAddDilationWFactor(b, dilation)
        tflite.Conv2DOptionsAddDilationHFactor(b, dilation)
        return tflite.Conv2DOptionsEnd(b)
    return BO.Conv2DOptions, make


def depthwise_options(stride=1):
    def make(b):
        tflite.DepthwiseConv2DOptionsStart(b)
        tflite.DepthwiseConv2DOptionsAddPadding(b, tflite.Padding.SAME)
        tflite.DepthwiseConv2DOptionsAddStrideW(b, stride)
        tflite.DepthwiseConv2DOptionsAddStrideH(b, stride)
        tflite.DepthwiseConv2DOptionsAddDepthMultiplier(b, 1)
        tflite.DepthwiseConv2DOptionsAddDilationWFactor(b, 1)
        tflite.DepthwiseConv2DOptionsAddDilationHFactor(b, 1)
        return tflite.DepthwiseConv2DOptionsEnd(b)
    return BO.DepthwiseConv2DOptions, make


def pool_options(size):
    def make(b):
        tflite.Pool2DOptionsStart(b)
        tflite.Pool2DOptionsAddPadding(b, tflite.Padding.VALID)
        tflite.Pool2DOptionsAddStrideW(b, size)
        tflite.Pool2DOptionsAddStrideH(b, size)
        tflite.Pool2DOptionsAddFilterWidth(b, size)
        tflite.Pool2DOptionsAddFilterHeight(b, size)
        return tflite.Pool2DOptionsEnd(b)
    return BO.Pool2DOptions, make


def resize_options(half_pixel=True, align_corners=False):
    def make(b):
        tflite.ResizeBilinearOptionsStart(b)
        tflite.ResizeBilinearOptionsAddHalfPixelCenters(b, half_pixel)
        tflite.ResizeBilinearOptionsAddAlignCorners(b, align_corners)
        return tflite.ResizeBilinearOptionsEnd(b)
    return BO.ResizeBilinearOptions, make


def simple_options(kind):
    start, end = getattr(tflite, kind + "Start"), getattr(tflite, kind + "End")

    def make(b):
        start(b)
        return end(b)
    return getattr(BO, kind), make


class TinyNet:
    """A flatbuffer in the layout of the person network, small enough to build by hand."""

    def __init__(self):
        self.tensors, self.buffers, self.ops, self.codes = [], [b""], [], []

    def tensor(self, name, shape, data=None, dtype=F32):
        buffer = 0
        if data is not None:
            self.buffers.append(np.ascontiguousarray(data).tobytes())
            buffer = len(self.buffers) - 1
        self.tensors.append((name, shape, dtype, buffer))
        return len(self.tensors) - 1

    def op(self, code, ins, out, options=None, custom=None):
        if code not in self.codes:
            self.codes.append(code)
        self.ops.append((self.codes.index(code), ins, out, options, custom))
        return out

    def build(self, inp, out):
        b = flatbuffers.Builder(1024)

        def vector(start, values, prepend):
            start(b, len(values))
            for v in reversed(values):
                prepend(v)
            return b.EndVector()

        def ints(start, values):
            return vector(start, list(values), b.PrependInt32)

        def offsets(start, values):
            return vector(start, values, b.PrependUOffsetTRelative)

        buffers = []
        for data in self.buffers:
            vec = b.CreateByteVector(data) if data else None
            tflite.BufferStart(b)
            if vec is not None:
                tflite.BufferAddData(b, vec)
            buffers.append(tflite.BufferEnd(b))
        tensors = []
        for name, shape, dtype, buffer in self.tensors:
            n, s = b.CreateString(name), ints(tflite.TensorStartShapeVector, shape)
            tflite.TensorStart(b)
            tflite.TensorAddName(b, n)
            tflite.TensorAddShape(b, s)
            tflite.TensorAddType(b, dtype)
            tflite.TensorAddBuffer(b, buffer)
            tensors.append(tflite.TensorEnd(b))
        ops = []
        for code_index, ins, o, options, custom in self.ops:
            i_vec = ints(tflite.OperatorStartInputsVector, ins)
            o_vec = ints(tflite.OperatorStartOutputsVector, [o])
            opt = options[1](b) if options else None
            cust = b.CreateByteVector(np.asarray(custom, np.int32).tobytes()) if custom else None
            tflite.OperatorStart(b)
            tflite.OperatorAddOpcodeIndex(b, code_index)
            tflite.OperatorAddInputs(b, i_vec)
            tflite.OperatorAddOutputs(b, o_vec)
            if opt is not None:
                tflite.OperatorAddBuiltinOptionsType(b, options[0])
                tflite.OperatorAddBuiltinOptions(b, opt)
            if cust is not None:
                tflite.OperatorAddCustomOptions(b, cust)
            ops.append(tflite.OperatorEnd(b))
        codes = []
        for code in self.codes:
            name = b.CreateString(code) if isinstance(code, str) else None
            tflite.OperatorCodeStart(b)
            builtin = OP.CUSTOM if name is not None else code
            tflite.OperatorCodeAddBuiltinCode(b, builtin)
            tflite.OperatorCodeAddDeprecatedBuiltinCode(b, min(builtin, 127))
            if name is not None:
                tflite.OperatorCodeAddCustomCode(b, name)
            codes.append(tflite.OperatorCodeEnd(b))
        t_vec = offsets(tflite.SubGraphStartTensorsVector, tensors)
        op_vec = offsets(tflite.SubGraphStartOperatorsVector, ops)
        in_vec = ints(tflite.SubGraphStartInputsVector, [inp])
        out_vec = ints(tflite.SubGraphStartOutputsVector, [out])
        tflite.SubGraphStart(b)
        tflite.SubGraphAddTensors(b, t_vec)
        tflite.SubGraphAddOperators(b, op_vec)
        tflite.SubGraphAddInputs(b, in_vec)
        tflite.SubGraphAddOutputs(b, out_vec)
        graph = tflite.SubGraphEnd(b)
        g_vec = offsets(tflite.ModelStartSubgraphsVector, [graph])
        c_vec = offsets(tflite.ModelStartOperatorCodesVector, codes)
        b_vec = offsets(tflite.ModelStartBuffersVector, buffers)
        tflite.ModelStart(b)
        tflite.ModelAddVersion(b, 3)
        tflite.ModelAddSubgraphs(b, g_vec)
        tflite.ModelAddOperatorCodes(b, c_vec)
        tflite.ModelAddBuffers(b, b_vec)
        b.Finish(tflite.ModelEnd(b), file_identifier=b"TFL3")
        return bytes(b.Output())


def tiny_network(path, change=None):
    """16 x 16 x 3 in, 16 x 16 x 1 out, through every operator the converter knows. change
    (name -> replacement) swaps in a refused operator or option by the step's name."""
    change = change or {}
    rng = np.random.default_rng(5)
    net = TinyNet()

    def pick(name, default):
        return change.get(name, default)

    def weights(name, shape, f16=False):
        data = (0.4 * rng.standard_normal(shape)).astype(np.float16 if f16 else np.float32)
        if not f16:
            return net.tensor(name, shape, data)
        packed = net.tensor(name + "/f16", shape, data, F16)
        return net.op(OP.DEQUANTIZE, [packed], net.tensor(name, shape))

    x = net.tensor("input", [1, 16, 16, 3])
    t = net.op(OP.CONV_2D, [x, weights("k1", [4, 3, 3, 3], f16=True), weights("b1", [4])],
               net.tensor("conv", [1, 8, 8, 4]), pick("conv", conv_options(stride=2)))
    t = net.op(pick("activation", OP.HARD_SWISH), [t], net.tensor("hswish", [1, 8, 8, 4]))
    t = net.op(OP.DEPTHWISE_CONV_2D, [t, weights("k2", [1, 3, 3, 4]), weights("b2", [4])],
               net.tensor("dw", [1, 4, 4, 4]), depthwise_options(stride=2))
    t = net.op(OP.RELU, [t], net.tensor("relu", [1, 4, 4, 4]))
    p = net.op(OP.AVERAGE_POOL_2D, [t], net.tensor("pool", [1, 1, 1, 4]),
               pick("pool", pool_options(4)))
    p = net.op(OP.LOGISTIC, [p], net.tensor("gate", [1, 1, 1, 4]))
    t = net.op(OP.MUL, [t, p], net.tensor("mul", [1, 4, 4, 4]), simple_options("MulOptions"))
    t = net.op(OP.ADD, [t, t], net.tensor("add", [1, 4, 4, 4]), simple_options("AddOptions"))
    size = net.tensor("size", [2], np.array([8, 8], np.int32), I32)
    t = net.op(OP.RESIZE_BILINEAR, [t, size], net.tensor("up", [1, 8, 8, 4]),
               pick("resize", resize_options()))
    t = net.op(OP.CONV_2D, [t, weights("k3", [4, 1, 1, 4]), weights("b3", [4])],
               net.tensor("pointwise", [1, 8, 8, 4]), conv_options(same=False))
    kernel = pick("transpose_kernel", [1, 2, 2, 4])
    t = net.op(ct.CUSTOM_TRANSPOSE, [t, weights("k4", kernel), weights("b4", [1])],
               net.tensor("segment", [1, 16, 16, 1]), custom=[1, 2, 2])
    out = net.op(OP.LOGISTIC, [t], net.tensor("person", [1, 16, 16, 1]))
    with open(path, "wb") as f:
        f.write(net.build(x, out))
    return path


class ConvertTflite(unittest.TestCase):
    def setUp(self):
        self.path = os.path.join(os.environ.get("TMPDIR", "/tmp"),
                                 f"tiny_{os.getpid()}_{self.id().split('.')[-1]}.tflite")

    def tearDown(self):
        if os.path.exists(self.path):
            os.remove(self.path)

    def test_known_operators_convert_and_match_the_reference(self):
        net = ct.Network(tiny_network(self.path))
        model = ct.convert(net)
        self.assertEqual([n.op_type for n in model.graph.node][:3], ["Conv", "HardSwish", "Conv"])
        self.assertLessEqual(ct.check(net, model), ct.TOLERANCE)

    def test_unknown_operators_and_options_are_refused(self):
        cases = {
            "an operator it does not know": ({"activation": OP.TANH}, "operator TANH"),
            "a fused activation": ({"conv": conv_options(stride=2, activation=1)},
                                   "fused activation"),
            "a dilated convolution": ({"conv": conv_options(stride=2, dilation=2)},
                                      "dilation"),
            "a pool smaller than its map": ({"pool": pool_options(2)}, "whole map"),
            "corner-aligned upsampling": ({"resize": resize_options(False, True)},
                                          "coordinate mode"),
            "overlapping transposed kernels": ({"transpose_kernel": [1, 3, 3, 4]},
                                               "kernel other than its stride"),
        }
        for what, (change, message) in cases.items():
            with self.subTest(what), self.assertRaisesRegex(ct.Refused, message):
                ct.convert(ct.Network(tiny_network(self.path, change)))

    def test_the_check_catches_a_wrong_conversion(self):
        net = ct.Network(tiny_network(self.path))
        model = ct.convert(net)
        # Kernels mirrored: a layout slip that keeps every shape and most values.
        first = next(i for i in model.graph.initializer if i.name.endswith("/weight"))
        first.CopyFrom(numpy_helper.from_array(
            numpy_helper.to_array(first)[:, :, ::-1, ::-1].copy(), first.name))
        with self.assertRaisesRegex(ct.Refused, "differs from the reference"):
            ct.check(net, model)


if __name__ == "__main__":
    unittest.main()
