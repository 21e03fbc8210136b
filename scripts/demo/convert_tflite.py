#!/usr/bin/python3
"""Converts a TensorFlow Lite segmentation network into an ONNX graph, for exactly the
operators of the demo person network; any other operator or option is refused.

The ONNX graph works in N, C, H, W order on any input size whose sides the network's four
halvings divide (the pools that cover the whole map become global pools, the fixed 2x
upsamplings become scale factors). The result is checked against a plain numpy evaluation
of the flatbuffer's own arithmetic in N, H, W, C order on fixed inputs.

Usage: convert_tflite.py NETWORK.tflite OUT.onnx
Needs the flatbuffer readers `tflite` and `flatbuffers` on the path; the check needs
`onnxruntime`'s Python module.
"""
import sys

import numpy as np
import tflite
from onnx import TensorProto, helper, numpy_helper
from onnx_helpers import make_model, save_model

OPSET = 15
TOLERANCE = 1e-4  # the largest difference from the reference the check accepts
F32, F16, I32 = tflite.TensorType.FLOAT32, tflite.TensorType.FLOAT16, tflite.TensorType.INT32
SAME, VALID = tflite.Padding.SAME, tflite.Padding.VALID
CUSTOM_TRANSPOSE = "Convolution2DTransposeBias"
OP_NAMES = {v: k for k, v in vars(tflite.BuiltinOperator).items() if not k.startswith("_")}


class Refused(Exception):
    pass


def require(condition, what):
    if not condition:
        raise Refused(what)


class Network:
    """The flatbuffer's single subgraph: tensors, constants and operators with options."""

    def __init__(self, path):
        with open(path, "rb") as f:
            self.buf = f.read()
        self.model = tflite.Model.GetRootAsModel(self.buf, 0)
        require(self.model.SubgraphsLength() == 1, "more than one subgraph")
        self.graph = self.model.Subgraphs(0)
        g = self.graph
        self.inputs = [self.name(g.Inputs(i)) for i in range(g.InputsLength())]
        self.outputs = [self.name(g.Outputs(i)) for i in range(g.OutputsLength())]
        require(len(self.inputs) == 1 and len(self.outputs) == 1, "not one input and one output")
        self.ops = [self.operator(g.Operators(i)) for i in range(g.OperatorsLength())]

    def name(self, index):
        return self.graph.Tensors(index).Name().decode()

    def shape(self, index):
        return [int(v) for v in self.graph.Tensors(index).ShapeAsNumpy()]

    def constant(self, index):
        t = self.graph.Tensors(index)
        data = self.model.Buffers(t.Buffer()).DataAsNumpy()
        if isinstance(data, int):  # an empty buffer: not a constant
            return None
        dtype = {F32: np.float32, F16: np.float16, I32: np.int32}.get(t.Type())
        require(dtype is not None, f"tensor {self.name(index)} of type {t.Type()}")
        return data.view(dtype).reshape(self.shape(index))

    def operator(self, op):
        code = self.model.OperatorCodes(op.OpcodeIndex())
        kind = OP_NAMES.get(max(code.BuiltinCode(), code.DeprecatedBuiltinCode()), "?")
        if kind == "CUSTOM":
            kind = code.CustomCode().decode()
        ins = [op.Inputs(i) for i in range(op.InputsLength())]
        outs = [op.Outputs(i) for i in range(op.OutputsLength())]
        require(all(i >= 0 for i in ins) and len(outs) == 1, f"{kind}: optional or many outputs")
        options = None
        table = op.BuiltinOptions()
        option_class = {"CONV_2D": tflite.Conv2DOptions,
                        "DEPTHWISE_CONV_2D": tflite.DepthwiseConv2DOptions,
                        "AVERAGE_POOL_2D": tflite.Pool2DOptions,
                        "RESIZE_BILINEAR": tflite.ResizeBilinearOptions,
                        "ADD": tflite.AddOptions, "MUL": tflite.MulOptions}.get(kind)
        if option_class is not None:
            require(table is not None, f"{kind} without options")
            options = option_class()
            options.Init(table.Bytes, table.Pos)
            require(options.FusedActivationFunction() == 0 if hasattr(
                options, "FusedActivationFunction") else True, f"{kind}: fused activation")
        elif kind == CUSTOM_TRANSPOSE:
            raw = op.CustomOptionsAsNumpy()
            # MediaPipe keeps this operator's parameters as three int32: padding, strides w, h.
            require(not isinstance(raw, int) and raw.size == 12, f"{kind}: options")
            padding, stride_w, stride_h = (int(v) for v in raw.view(np.int32))
            options = {"same": padding == 1, "stride": (stride_h, stride_w)}
            require(padding in (1, 2), f"{kind}: padding {padding}")
        return {"kind": kind, "in": ins, "out": outs[0], "options": options}


def check_conv_options(kind, o):
    require(o.DilationHFactor() == 1 and o.DilationWFactor() == 1, f"{kind}: dilation")
    require(o.Padding() in (SAME, VALID), f"{kind}: padding")
    if kind == "DEPTHWISE_CONV_2D":
        require(o.DepthMultiplier() == 1, f"{kind}: depth multiplier")


def tf_same_pads(size, kernel, stride):
    out = -(-size // stride)
    total = max((out - 1) * stride + kernel - size, 0)
    return total // 2, total - total // 2


# ---- the reference: the flatbuffer's arithmetic in numpy, N, H, W, C ----

def ref_conv(x, w, b, stride, same, depthwise):
    """x 1xHxWxC; w OxKhxKwxI (1xKhxKwxC for depthwise); TensorFlow's padding rules."""
    _, h, wd, c = x.shape
    kh, kw = w.shape[1], w.shape[2]
    sh, sw = stride
    if same:
        ph, pw = tf_same_pads(h, kh, sh), tf_same_pads(wd, kw, sw)
    else:
        ph, pw = (0, 0), (0, 0)
    xp = np.pad(x.astype(np.float64), ((0, 0), ph, pw, (0, 0)))
    oh = (xp.shape[1] - kh) // sh + 1
    ow = (xp.shape[2] - kw) // sw + 1
    out = np.zeros((1, oh, ow, w.shape[0] if not depthwise else c), np.float64)
    for i in range(kh):
        for j in range(kw):
            patch = xp[:, i:i + sh * (oh - 1) + 1:sh, j:j + sw * (ow - 1) + 1:sw, :]
            if depthwise:
                out += patch * w[0, i, j, :]
            else:
                out += patch @ w[:, i, j, :].T.astype(np.float64)
    return out + b


def ref_transpose_conv(x, w, b, stride):
    """out[y*s+i, x*s+j, o] += in[y, x, c] * w[o, i, j, c]: kernels that do not overlap."""
    _, h, wd, _ = x.shape
    o, kh, kw, _ = w.shape
    sh, sw = stride
    require((kh, kw) == (sh, sw), f"{CUSTOM_TRANSPOSE}: kernel other than its stride")
    out = np.zeros((1, h * sh, wd * sw, o), np.float64)
    for i in range(kh):
        for j in range(kw):
            out[:, i::sh, j::sw, :] = x.astype(np.float64) @ w[:, i, j, :].T.astype(np.float64)
    return out + b


def ref_resize_bilinear_half_pixel(x, out_h, out_w):
    def axis(n_in, n_out):
        src = np.maximum((np.arange(n_out) + 0.5) * n_in / n_out - 0.5, 0.0)
        lo = np.minimum(np.floor(src).astype(int), n_in - 1)
        hi = np.minimum(lo + 1, n_in - 1)
        return lo, hi, src - lo

    y0, y1, fy = axis(x.shape[1], out_h)
    x0, x1, fx = axis(x.shape[2], out_w)
    top = x[:, y0][:, :, x0] * (1 - fx)[None, None, :, None] + x[:, y0][:, :, x1] * fx[None, None, :, None]
    bot = x[:, y1][:, :, x0] * (1 - fx)[None, None, :, None] + x[:, y1][:, :, x1] * fx[None, None, :, None]
    return top * (1 - fy)[None, :, None, None] + bot * fy[None, :, None, None]


def reference(net, image_nhwc):
    """Runs the flatbuffer's operators in numpy. The whole-map pools and the 2x upsamplings
    are taken as what they are at the network's own size, as the ONNX graph does."""
    values = {net.name(net.graph.Inputs(0)): image_nhwc.astype(np.float64)}
    consts = {}

    def get(index):
        name = net.name(index)
        if name in values:
            return values[name]
        if name in consts:
            return consts[name]
        c = net.constant(index)
        require(c is not None, f"tensor {name} has no producer")
        return c.astype(np.float64)

    for op in net.ops:
        kind, o = op["kind"], op["options"]
        ins = [get(i) for i in op["in"]]
        if kind == "DEQUANTIZE":
            consts[net.name(op["out"])] = net.constant(op["in"][0]).astype(np.float32).astype(
                np.float64)
            continue
        if kind in ("CONV_2D", "DEPTHWISE_CONV_2D"):
            y = ref_conv(ins[0], ins[1], ins[2], (o.StrideH(), o.StrideW()),
                         o.Padding() == SAME, kind == "DEPTHWISE_CONV_2D")
        elif kind == CUSTOM_TRANSPOSE:
            y = ref_transpose_conv(ins[0], ins[1], ins[2], o["stride"])
        elif kind == "HARD_SWISH":
            y = ins[0] * np.clip(ins[0] + 3.0, 0.0, 6.0) / 6.0
        elif kind == "RELU":
            y = np.maximum(ins[0], 0.0)
        elif kind == "LOGISTIC":
            y = 0.5 * (1.0 + np.tanh(0.5 * ins[0]))  # the logistic, without overflow
        elif kind == "ADD":
            y = ins[0] + ins[1]
        elif kind == "MUL":
            y = ins[0] * ins[1]
        elif kind == "AVERAGE_POOL_2D":
            y = ins[0].mean(axis=(1, 2), keepdims=True)
        elif kind == "RESIZE_BILINEAR":
            size, at = net.constant(op["in"][1]), net.shape(op["in"][0])[1:3]
            y = ref_resize_bilinear_half_pixel(ins[0], ins[0].shape[1] * (size[0] // at[0]),
                                               ins[0].shape[2] * (size[1] // at[1]))
        else:
            raise Refused(f"operator {kind}")
        values[net.name(op["out"])] = y
    return values[net.outputs[0]]


# ---- the ONNX graph ----

def convert(net):
    """Returns an ONNX graph with input "image" 1x3xHxW (R, G, B, 0..1) and output "person"
    1x1xHxW, checking every operator and option on the way."""
    native = net.shape(net.graph.Inputs(0))
    require(len(native) == 4 and native[0] == 1 and native[3] == 3, "input not 1xHxWx3")
    nodes, inits, consts, rename = [], [], {}, {}
    rename[net.inputs[0]] = "image"
    rename[net.outputs[0]] = "person"

    def tensor(index):
        name = net.name(index)
        return rename.get(name, "tfl/" + name)

    def const_of(index):
        name = net.name(index)
        if name in consts:
            return consts[name]
        c = net.constant(index)
        require(c is not None, f"tensor {name} is not a constant")
        return c.astype(np.float32)

    def add_init(name, array):
        inits.append(numpy_helper.from_array(np.ascontiguousarray(array), name))
        return name

    for op in net.ops:
        kind, o, ins, out = op["kind"], op["options"], op["in"], tensor(op["out"])
        in_shape = net.shape(ins[0])
        if kind == "DEQUANTIZE":
            t = net.graph.Tensors(ins[0])
            require(t.Type() == F16, "DEQUANTIZE of anything but float16")
            consts[net.name(op["out"])] = net.constant(ins[0]).astype(np.float32)
            continue
        if kind in ("CONV_2D", "DEPTHWISE_CONV_2D"):
            check_conv_options(kind, o)
            w, b = const_of(ins[1]), const_of(ins[2])
            if kind == "CONV_2D":
                weight, group = w.transpose(0, 3, 1, 2), 1
            else:
                weight, group = w.transpose(3, 0, 1, 2), w.shape[3]
                require(w.shape[3] == in_shape[3], f"{kind}: channels")
            attrs = {"strides": [o.StrideH(), o.StrideW()], "group": group,
                     "kernel_shape": list(weight.shape[2:])}
            if o.Padding() == SAME:
                attrs["auto_pad"] = "SAME_UPPER"  # TensorFlow puts an odd pad at the end
            wn = add_init(out + "/weight", weight)
            bn = add_init(out + "/bias", b)
            nodes.append(helper.make_node("Conv", [tensor(ins[0]), wn, bn], [out], **attrs))
        elif kind == CUSTOM_TRANSPOSE:
            w, b = const_of(ins[1]), const_of(ins[2])
            require(o["same"] and tuple(w.shape[1:3]) == o["stride"],
                    f"{kind}: kernel other than its stride")
            wn = add_init(out + "/weight", w.transpose(3, 0, 1, 2))
            bn = add_init(out + "/bias", b)
            nodes.append(helper.make_node("ConvTranspose", [tensor(ins[0]), wn, bn], [out],
                                          strides=list(o["stride"]),
                                          kernel_shape=list(w.shape[1:3])))
        elif kind in ("HARD_SWISH", "RELU", "LOGISTIC"):
            onnx_op = {"HARD_SWISH": "HardSwish", "RELU": "Relu", "LOGISTIC": "Sigmoid"}[kind]
            nodes.append(helper.make_node(onnx_op, [tensor(ins[0])], [out]))
        elif kind in ("ADD", "MUL"):
            shapes = [net.shape(i) for i in ins]
            require(all(len(s) == 4 for s in shapes), f"{kind}: not on 4-d maps")
            for s in shapes:  # broadcasting must stay per channel or per position
                require(s[1:3] == [1, 1] or s[1:3] == shapes[0][1:3] or
                        s[1:3] == shapes[1][1:3], f"{kind}: broadcast")
            nodes.append(helper.make_node("Add" if kind == "ADD" else "Mul",
                                          [tensor(i) for i in ins], [out]))
        elif kind == "AVERAGE_POOL_2D":
            require(o.Padding() == VALID and [o.FilterHeight(), o.FilterWidth()] == in_shape[1:3]
                    and net.shape(op["out"])[1:3] == [1, 1], f"{kind}: not over the whole map")
            nodes.append(helper.make_node("GlobalAveragePool", [tensor(ins[0])], [out]))
        elif kind == "RESIZE_BILINEAR":
            require(o.HalfPixelCenters() and not o.AlignCorners(), f"{kind}: coordinate mode")
            size = net.constant(ins[1])
            require(size is not None and size[0] % in_shape[1] == 0 and
                    size[1] % in_shape[2] == 0, f"{kind}: size not a whole multiple")
            scales = add_init(out + "/scales", np.array(
                [1, 1, size[0] // in_shape[1], size[1] // in_shape[2]], np.float32))
            nodes.append(helper.make_node("Resize", [tensor(ins[0]), "", scales], [out],
                                          mode="linear",
                                          coordinate_transformation_mode="half_pixel"))
        else:
            raise Refused(f"operator {kind}")
    out_shape = net.shape(net.graph.Outputs(0))
    require(out_shape[:1] == [1] and out_shape[3] == 1, "output not 1xHxWx1")
    graph = helper.make_graph(
        nodes, "person_network",
        [helper.make_tensor_value_info("image", TensorProto.FLOAT, [1, 3, "H", "W"])],
        [helper.make_tensor_value_info("person", TensorProto.FLOAT, [1, 1, "H", "W"])],
        inits)
    return make_model(graph, OPSET, "convert_tflite")


def fixed_inputs(seed=20240601):
    """A smooth picture with noise at the network's size and at the video working size."""
    rng = np.random.default_rng(seed)
    pictures = []
    for h, w in ((256, 256), (288, 512)):
        yy, xx = np.mgrid[0:h, 0:w] / max(h, w)
        base = np.stack([np.sin(6 * xx + 1), np.cos(5 * yy), np.sin(4 * (xx + yy))], -1)
        pictures.append(np.clip(0.5 + 0.35 * base + 0.15 * rng.standard_normal((h, w, 3)),
                                0, 1)[None].astype(np.float32))
    return pictures


def check(net, model):
    import onnxruntime as ort

    options = ort.SessionOptions()
    options.intra_op_num_threads = 2
    session = ort.InferenceSession(model.SerializeToString(), options,
                                   providers=["CPUExecutionProvider"])
    worst = 0.0
    for picture in fixed_inputs():
        expected = reference(net, picture)[..., 0]
        got = session.run(None, {"image": picture.transpose(0, 3, 1, 2)})[0][:, 0]
        require(got.shape == expected.shape, f"output {got.shape}, reference {expected.shape}")
        worst = max(worst, float(np.abs(got - expected).max()))
    if not worst <= TOLERANCE:
        raise Refused(f"converted network differs from the reference by {worst:g}")
    return worst


def main(argv):
    if len(argv) != 2:
        sys.exit(__doc__)
    try:
        net = Network(argv[0])
        model = convert(net)
        worst = check(net, model)
    except Refused as e:
        sys.exit(f"convert_tflite: {argv[0]}: refused: {e}")
    save_model(model, argv[1])
    print(f"convert_tflite: {argv[1]} written; largest difference from the reference {worst:.2g}")


if __name__ == "__main__":
    main(sys.argv[1:])
