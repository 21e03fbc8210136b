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

Usage: convert_tfjs.py MODEL.json OUT.onnx [HEIGHT WIDTH RATIO]
  default 720 1280 0.375: inputs src 1x3x720x1280 (R, G, B, 0..1) and the four states r1i..r4i;
  outputs fgr, pha, r1o..r4o. MODEL.json's weight files are read from its folder.
The check needs `onnxruntime`'s Python module.
"""
import base64
import json
import os
import sys

os.environ.setdefault("OPENBLAS_NUM_THREADS", "2")  # the reference's matrix products
os.environ.setdefault("OMP_NUM_THREADS", "2")

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = 17
TOLERANCE = 1e-4  # the largest difference from the reference the check accepts
CHECK_SIZE = (144, 256)  # the reference runs here: small, with odd map sizes on the way down
INPUTS = ["src", "r1i", "r2i", "r3i", "r4i", "downsample_ratio"]
OUTPUTS = ["fgr", "pha", "r1o", "r2o", "r3o", "r4o"]
STATES = ["r1i", "r2i", "r3i", "r4i"]
PREFIX = "StatefulPartitionedCall/matting_network_wrapper/StatefulPartitionedCall/"
NHWC_TO_NCHW_AXIS = {0: 0, 1: 2, 2: 3, 3: 1}
# The refiner's guided filter takes variances as E[I^2] - E[I]^2 of a guide in 0..1, which in
# float32 loses most digits where a window is nearly flat. Its statistics are taken of the guide
# less 0.5 instead (variance and covariance do not change), and the 0.5 is given back to the
# mean where the filter's offset uses it.
GUIDE = "fast_guided_filter_refiner/concat"
GUIDE_MEAN_USE = "fast_guided_filter/mul_4"
GUIDE_MEAN = "box_filter/depthwise_conv2d_15/depthwise"
GUIDE_SHIFT = 0.5


class Refused(Exception):
    pass


def require(condition, what):
    if not condition:
        raise Refused(what)


# ---- the TF.js graph: nodes, attributes and de-quantised weights ----

def attr_value(v):
    if "list" in v:
        lst = v["list"]
        if "s" in lst:
            return [base64.b64decode(s).decode() for s in lst["s"]]
        if "i" in lst:
            return [int(i) for i in lst["i"]]
        require(not lst or list(lst) == [], f"attribute list {lst}")
        return []
    if "s" in v:
        return base64.b64decode(v["s"]).decode()
    if "i" in v:
        return int(v["i"])
    if "b" in v:
        return bool(v["b"])
    if "f" in v:
        return float(v["f"])
    if "type" in v:
        return v["type"]
    return v


def read_weights(manifest, folder):
    """name -> numpy array: uint8 quantisation expanded as TF.js does, min + scale * q."""
    values = {}
    for group in manifest:
        data = b""
        for p in group["paths"]:
            with open(os.path.join(folder, p), "rb") as f:
                data += f.read()
        offset = 0
        for w in group["weights"]:
            shape = [int(d) for d in w["shape"]]
            count = int(np.prod(shape)) if shape else 1
            q = w.get("quantization")
            if q is not None:
                require(q.get("dtype") == "uint8" and w["dtype"] == "float32" and
                        set(q) <= {"dtype", "min", "scale", "original_dtype"},
                        f"weight {w['name']}: quantisation {q}")
                raw = np.frombuffer(data, np.uint8, count, offset)
                offset += count
                a = (np.float32(q["min"]) + np.float32(q["scale"]) * raw.astype(np.float32))
            else:
                dtype = {"float32": np.float32, "int32": np.int32, "bool": np.bool_}.get(w["dtype"])
                require(dtype is not None, f"weight {w['name']} of type {w['dtype']}")
                a = np.frombuffer(data, dtype, count, offset)
                offset += count * np.dtype(dtype).itemsize
            values[w["name"]] = a.astype(a.dtype).reshape(shape)
        require(offset == len(data), "weight files longer than the manifest")
    return values


class Graph:
    """The graph model's node list in order, its constants and its signature."""

    def __init__(self, path):
        with open(path) as f:
            model = json.load(f)
        require(model.get("format") == "graph-model", "not a TF.js graph model")
        topology = model["modelTopology"]
        require(not topology.get("library", {}).get("function"), "graph with functions")
        self.consts = read_weights(model["weightsManifest"], os.path.dirname(path) or ".")
        self.nodes = []
        for n in topology["node"]:
            attrs = {k: attr_value(v) for k, v in n.get("attr", {}).items()}
            inputs = [i for i in n.get("input", []) if not i.startswith("^")]
            self.nodes.append({"name": n["name"], "op": n["op"], "attrs": attrs,
                               "in": [tensor_ref(i) for i in inputs]})
            if n["op"] == "Const":
                require(n["name"] in self.consts, f"constant {n['name']} has no weight")
        sig = model.get("signature", {})
        self.inputs = {k.split(":")[0]: v["name"].split(":")[0]
                       for k, v in sig.get("inputs", {}).items()}
        self.outputs = {k: tensor_ref(v["name"]) for k, v in sig.get("outputs", {}).items()}
        require(sorted(self.inputs) == sorted(INPUTS), f"inputs {sorted(self.inputs)}")
        require(sorted(self.outputs) == sorted(OUTPUTS), f"outputs {sorted(self.outputs)}")
        self.nodes = topological(self.nodes)


def tensor_ref(text):
    name, _, index = text.partition(":")
    return name, int(index or 0)


def topological(nodes):
    by_name = {n["name"]: n for n in nodes}
    order, state = [], {}

    def visit(n):
        stack = [(n, False)]
        while stack:
            node, done = stack.pop()
            if done:
                state[node["name"]] = 2
                order.append(node)
                continue
            if state.get(node["name"]) == 2:
                continue
            require(state.get(node["name"]) != 1 or done, "a cycle in the graph")
            state[node["name"]] = 1
            stack.append((node, True))
            for name, _ in node["in"]:
                require(name in by_name, f"input {name} has no node")
                if state.get(name) is None:
                    stack.append((by_name[name], False))

    for n in nodes:
        if state.get(n["name"]) is None:
            visit(n)
    return order


# ---- the reference: the graph's own arithmetic in numpy, N, H, W, C ----

DEAD = object()  # the value of a tensor in a branch the conditional did not take


def tf_same_pads(size, kernel, stride, dilation=1):
    out = -(-size // stride)
    total = max((out - 1) * stride + (kernel - 1) * dilation + 1 - size, 0)
    return total // 2, total - total // 2


def conv_pads(attrs, shape, kernel):
    """((top, bottom), (left, right)) of a TF convolution on a map of NHWC shape."""
    s, d = attrs["strides"], attrs.get("dilations", [1, 1, 1, 1])
    if attrs["padding"] == "VALID":
        return (0, 0), (0, 0)
    return (tf_same_pads(shape[1], kernel[0], s[1], d[1]),
            tf_same_pads(shape[2], kernel[1], s[2], d[2]))


def check_conv_attrs(op, a):
    require(a.get("data_format", "NHWC") == "NHWC", f"{op}: data format")
    require(a["padding"] in ("VALID", "SAME"), f"{op}: padding {a['padding']}")
    s, d = a["strides"], a.get("dilations", [1, 1, 1, 1])
    require(s[0] == 1 and s[3] == 1 and d[0] == 1 and d[3] == 1, f"{op}: strides or dilations")
    require(not a.get("explicit_paddings"), f"{op}: explicit paddings")
    if op in ("_FusedConv2D", "FusedDepthwiseConv2dNative"):
        require(a.get("fused_ops") in (["BiasAdd"], ["BiasAdd", "Relu"]),
                f"{op}: fused {a.get('fused_ops')}")
        require(a.get("num_args") == 1, f"{op}: {a.get('num_args')} fused arguments")


def ref_conv(x, w, attrs, depthwise):
    """x NxHxWxC; w KhxKwxCxO, or KhxKwxCx1 for depthwise."""
    kh, kw = w.shape[:2]
    sh, sw = attrs["strides"][1:3]
    dh, dw = attrs.get("dilations", [1, 1, 1, 1])[1:3]
    ph, pw = conv_pads(attrs, x.shape, (kh, kw))
    xp = np.pad(x, ((0, 0), ph, pw, (0, 0)))
    oh = (xp.shape[1] - (kh - 1) * dh - 1) // sh + 1
    ow = (xp.shape[2] - (kw - 1) * dw - 1) // sw + 1
    require(oh > 0 and ow > 0, "a convolution larger than its map")
    out = np.zeros((x.shape[0], oh, ow, x.shape[3] if depthwise else w.shape[3]))
    for i in range(kh):
        for j in range(kw):
            patch = xp[:, i * dh:i * dh + sh * (oh - 1) + 1:sh, j * dw:j * dw + sw * (ow - 1) + 1:sw]
            if depthwise:
                out += patch * w[i, j, :, 0]
            else:
                out += patch @ w[i, j].astype(np.float64)
    return out


def ref_space_to_batch(x, block, pads):
    xp = np.pad(x, ((0, 0), tuple(pads[0]), tuple(pads[1]), (0, 0)))
    n, h, w, c = xp.shape
    bh, bw = block
    require(h % bh == 0 and w % bw == 0, "SpaceToBatchND: padded size not a block multiple")
    y = xp.reshape(n, h // bh, bh, w // bw, bw, c).transpose(2, 4, 0, 1, 3, 5)
    return y.reshape(bh * bw * n, h // bh, w // bw, c)


def ref_batch_to_space(x, block, crops):
    bh, bw = block
    nb, h, w, c = x.shape
    n = nb // (bh * bw)
    y = x.reshape(bh, bw, n, h, w, c).transpose(2, 3, 0, 4, 1, 5).reshape(n, h * bh, w * bw, c)
    return y[:, crops[0][0]:h * bh - crops[0][1], crops[1][0]:w * bw - crops[1][1]]


def ref_resize_bilinear(x, out_h, out_w):
    """TensorFlow's half-pixel-centre bilinear resize, without antialiasing."""
    def axis(n_in, n_out):
        src = np.maximum((np.arange(n_out) + 0.5) * (n_in / n_out) - 0.5, 0.0)
        lo = np.minimum(np.floor(src).astype(int), n_in - 1)
        hi = np.minimum(lo + 1, n_in - 1)
        return lo, hi, src - lo

    y0, y1, fy = axis(x.shape[1], out_h)
    x0, x1, fx = axis(x.shape[2], out_w)
    fx, fy = fx[None, None, :, None], fy[None, :, None, None]
    top = x[:, y0][:, :, x0] * (1 - fx) + x[:, y0][:, :, x1] * fx
    bottom = x[:, y1][:, :, x0] * (1 - fx) + x[:, y1][:, :, x1] * fx
    return top * (1 - fy) + bottom * fy


def ref_avg_pool(x, attrs):
    """Average over the window's map positions only: TensorFlow leaves padding out."""
    kh, kw = attrs["ksize"][1:3]
    sh, sw = attrs["strides"][1:3]
    if attrs["padding"] == "SAME":
        ph, pw = tf_same_pads(x.shape[1], kh, sh), tf_same_pads(x.shape[2], kw, sw)
    else:
        ph, pw = (0, 0), (0, 0)
    xp = np.pad(x, ((0, 0), ph, pw, (0, 0)))
    ones = np.pad(np.ones((1,) + x.shape[1:3] + (1,)), ((0, 0), ph, pw, (0, 0)))
    oh, ow = (xp.shape[1] - kh) // sh + 1, (xp.shape[2] - kw) // sw + 1
    total, count = 0.0, 0.0
    for i in range(kh):
        for j in range(kw):
            total = total + xp[:, i:i + sh * (oh - 1) + 1:sh, j:j + sw * (ow - 1) + 1:sw]
            count = count + ones[:, i:i + sh * (oh - 1) + 1:sh, j:j + sw * (ow - 1) + 1:sw]
    return total / count


def ref_strided_slice(x, begin, end, strides, a):
    require(a.get("ellipsis_mask", 0) == 0 and a.get("new_axis_mask", 0) == 0,
            "StridedSlice: ellipsis or new axis")
    index, shrink = [], []
    for k in range(len(begin)):
        b = None if a.get("begin_mask", 0) >> k & 1 else int(begin[k])
        e = None if a.get("end_mask", 0) >> k & 1 else int(end[k])
        if a.get("shrink_axis_mask", 0) >> k & 1:
            index.append(int(begin[k]))
            shrink.append(k)
        else:
            index.append(slice(b, e, int(strides[k])))
    return np.asarray(x[tuple(index)])


def cast(x, dtype):
    to = {"DT_FLOAT": np.float32, "DT_INT32": np.int32, "DT_BOOL": np.bool_}.get(dtype)
    require(to is not None, f"Cast to {dtype}")
    return np.asarray(x).astype(to)


def ref_op(node, ins):
    """One node's outputs (a list) from its input arrays."""
    op, a = node["op"], node["attrs"]
    if op in ("Identity",):
        return [ins[0]]
    if op in ("Sub", "Mul", "AddV2", "Add", "RealDiv", "Minimum", "Maximum", "FloorMod", "Equal"):
        require(len(ins) == 2, f"{op}: {len(ins)} inputs")
        if op == "Equal":
            require(a.get("incompatible_shape_error", True) is False or
                    np.shape(ins[0]) == np.shape(ins[1]) or np.ndim(ins[0]) == 0 or
                    np.ndim(ins[1]) == 0, "Equal: shapes")
        f = {"Sub": np.subtract, "Mul": np.multiply, "AddV2": np.add, "Add": np.add,
             "RealDiv": np.divide, "Minimum": np.minimum, "Maximum": np.maximum,
             "FloorMod": np.mod, "Equal": np.equal}[op]
        return [np.asarray(f(ins[0], ins[1]))]
    if op == "Square":
        return [ins[0] * ins[0]]
    if op == "Relu6":
        return [np.clip(ins[0], 0.0, 6.0)]
    if op == "Sigmoid":
        return [0.5 * (1.0 + np.tanh(0.5 * ins[0]))]  # the logistic, without overflow
    if op == "Tanh":
        return [np.tanh(ins[0])]
    if op == "Shape":
        require(a.get("out_type", "DT_INT32") == "DT_INT32", "Shape: type")
        return [np.array(np.shape(ins[0]), np.int32)]
    if op == "Cast":
        return [cast(ins[0], a["DstT"])]
    if op == "Squeeze":
        require(not a.get("squeeze_dims"), "Squeeze: dimensions")
        return [np.squeeze(ins[0])]
    if op == "Pack":
        require(a.get("axis", 0) == 0, "Pack: axis")
        return [np.stack([np.asarray(i) for i in ins])]
    if op == "StridedSlice":
        return [ref_strided_slice(ins[0], ins[1], ins[2], ins[3], a)]
    if op == "Slice":
        begin, size = [int(v) for v in ins[1]], [int(v) for v in ins[2]]
        return [ins[0][tuple(slice(b, None if s == -1 else b + s) for b, s in zip(begin, size))]]
    if op == "Pad":
        require(ins[1].shape == (np.ndim(ins[0]), 2), "Pad: paddings")
        return [np.pad(ins[0], [tuple(int(v) for v in p) for p in ins[1]])]
    if op == "ConcatV2":
        return [np.concatenate(ins[:-1], axis=int(ins[-1]))]
    if op == "Split":
        return np.split(ins[1], a["num_split"], axis=int(ins[0]))
    if op == "SplitV":
        sizes, axis = [int(v) for v in ins[1]], int(ins[2])
        require(len(sizes) == a["num_split"] and -1 not in sizes and
                sum(sizes) == ins[0].shape[axis], "SplitV: sizes")
        return np.split(ins[0], np.cumsum(sizes)[:-1], axis=axis)
    if op == "Mean":
        axes = tuple(int(v) for v in np.atleast_1d(ins[1]))
        return [np.mean(ins[0], axis=axes, keepdims=bool(a.get("keep_dims")))]
    if op == "BroadcastTo":
        return [np.broadcast_to(ins[0], tuple(int(v) for v in ins[1]))]
    if op in ("Conv2D", "_FusedConv2D", "DepthwiseConv2dNative", "FusedDepthwiseConv2dNative"):
        check_conv_attrs(op, a)
        depthwise = "Depthwise" in op
        w = ins[1]
        require(w.ndim == 4 and (not depthwise or w.shape[3] == 1) and w.shape[2] == ins[0].shape[3],
                f"{op}: filter {w.shape}")
        y = ref_conv(ins[0], w, a, depthwise)
        if op.startswith(("_Fused", "Fused")):
            y = y + ins[2]
            if a["fused_ops"][-1] == "Relu":
                y = np.maximum(y, 0.0)
        else:
            require(len(ins) == 2, f"{op}: inputs")
        return [y]
    if op == "SpaceToBatchND":
        return [ref_space_to_batch(ins[0], [int(v) for v in ins[1]], ins[2].tolist())]
    if op == "BatchToSpaceND":
        return [ref_batch_to_space(ins[0], [int(v) for v in ins[1]], ins[2].tolist())]
    if op == "ResizeBilinear":
        require(a.get("half_pixel_centers") is True and a.get("align_corners") is False,
                "ResizeBilinear: coordinate mode")
        return [ref_resize_bilinear(ins[0], int(ins[1][0]), int(ins[1][1]))]
    if op == "AvgPool":
        require(a["ksize"][0] == 1 and a["ksize"][3] == 1 and a["strides"][0] == 1 and
                a["strides"][3] == 1 and a.get("data_format", "NHWC") == "NHWC", "AvgPool: window")
        return [ref_avg_pool(ins[0], a)]
    raise Refused(f"operator {op}")


def control(node, ins):
    """Switch, Merge and NoOp on values that may be DEAD; None for every other operator."""
    op = node["op"]
    if op == "Switch":
        pred = ins[1]
        require(pred is not DEAD and np.shape(pred) == (), "Switch: predicate")
        if ins[0] is DEAD:
            return [DEAD, DEAD]
        return [DEAD, ins[0]] if bool(pred) else [ins[0], DEAD]
    if op == "Merge":
        live = [v for v in ins if v is not DEAD]
        return [live[0] if live else DEAD, np.int32(0)]
    if op == "NoOp":
        return []
    if any(v is DEAD for v in ins):
        return [DEAD] * 8
    return None


def reference(graph, feeds):
    """Runs the graph in numpy; feeds maps the input names to arrays. Returns the outputs by
    signature name."""
    values = {}
    for node in graph.nodes:
        name, op = node["name"], node["op"]
        if op == "Const":
            outs = [graph.consts[name]]
        elif op == "Placeholder":
            require(name in feeds, f"no value for input {name}")
            outs = [feeds[name]]
        else:
            ins = [values[ref] for ref in node["in"]]
            outs = control(node, ins)
            if outs is None:
                outs = ref_op(node, ins)
        for i, v in enumerate(outs):
            values[(name, i)] = v
    return {k: values[ref] for k, ref in graph.outputs.items()}


# ---- the ONNX graph ----

class Sym:
    """A tensor the frame flows through: its ONNX name (N, C, H, W) and its NHWC shape (that
    of the graph's tensor, a padding not emitted yet included). pad,
    s2b and dilated carry a zero padding, a space-to-batch or a dilated convolution's crop not
    emitted yet, for the convolution or batch-to-space that takes them."""

    def __init__(self, name, shape, **pending):
        self.name, self.shape = name, None if shape is None else [int(d) for d in shape]
        self.pad = pending.get("pad")
        self.s2b = pending.get("s2b")
        self.dilated = pending.get("dilated")


class Builder:
    def __init__(self):
        self.nodes, self.inits, self.count, self.shapes = [], {}, 0, {}

    def fresh(self, hint):
        self.count += 1
        return f"{hint}#{self.count}"

    def const(self, array, hint):
        name = self.fresh(hint + "/c")
        self.inits[name] = np.ascontiguousarray(array)
        return name

    def node(self, op, inputs, hint, outputs=1, **attrs):
        names = [self.fresh(hint) for _ in range(outputs)]
        self.nodes.append({"op": op, "in": list(inputs), "out": names, "attrs": attrs})
        return names


def nchw_const(c, hint, b):
    """A constant operand of an operation on 4-d NHWC maps, as its NCHW counterpart."""
    c = np.asarray(c, np.float32)
    require(c.ndim in (0, 1, 4), f"{hint}: a constant of rank {c.ndim}")
    if c.ndim == 1:
        c = c.reshape(-1, 1, 1)
    elif c.ndim == 4:
        c = c.transpose(0, 3, 1, 2)
    return b.const(c, hint)


def conv_out_size(size, kernel, stride, dilation, pad_total):
    return (size + pad_total - (kernel - 1) * dilation - 1) // stride + 1


def materialise(x, b, hint):
    """The ONNX name of x, emitting any padding it still carries."""
    require(x.s2b is None and x.dilated is None, f"{hint}: space-to-batch outside a convolution")
    if x.pad is None:
        return x.name
    (t, bot), (l, r) = x.pad
    pads = b.const(np.array([0, 0, t, l, 0, 0, bot, r], np.int64), hint + "/pads")
    return b.node("Pad", [x.name, pads], hint + "/pad")[0]


def emit_conv(node, x, ins, b):
    op, a, hint = node["op"], node["attrs"], short(node["name"])
    check_conv_attrs(op, a)
    depthwise = "Depthwise" in op
    w = np.asarray(ins[1], np.float32)
    kh, kw = w.shape[:2]
    source = x if x.s2b is None else x.s2b[2]
    require(w.ndim == 4 and w.shape[2] == source.shape[3] and (not depthwise or w.shape[3] == 1),
            f"{op}: filter {w.shape}")
    strides = a["strides"][1:3]
    dilations = list(a.get("dilations", [1, 1, 1, 1])[1:3])
    shape = x.shape
    pads = [[0, 0], [0, 0]]
    if x.s2b is not None:  # a dilated convolution written as space-to-batch
        block, s2b_pads, _ = x.s2b
        require(dilations == [1, 1] and strides == [1, 1] and a["padding"] == "VALID",
                f"{op}: after SpaceToBatchND with its own stride, dilation or padding")
        dilations = list(block)
        shape = source.shape
        if source.pad is not None:
            pads = [list(p) for p in source.pad]
        input_name = source.name
        extra = s2b_pads
    else:
        if x.pad is not None:
            pads = [list(p) for p in x.pad]
        same = conv_pads(a, shape, (kh, kw))
        pads = [[pads[0][0] + same[0][0], pads[0][1] + same[0][1]],
                [pads[1][0] + same[1][0], pads[1][1] + same[1][1]]]
        input_name = x.name
        extra = None
    if depthwise:
        weight, group = w.transpose(2, 3, 0, 1), w.shape[2]
    else:
        weight, group = w.transpose(3, 2, 0, 1), 1
    bias = np.asarray(ins[2], np.float32) if len(ins) > 2 else np.zeros(weight.shape[0],
                                                                           np.float32)
    require(bias.shape == (weight.shape[0],), f"{op}: bias {bias.shape}")
    pending = source.pad or [[0, 0], [0, 0]]  # the shapes include the padding not emitted
    in_h, in_w = source.shape[1] - sum(pending[0]), source.shape[2] - sum(pending[1])
    out_h = conv_out_size(in_h, kh, strides[0], dilations[0], sum(pads[0]))
    out_w = conv_out_size(in_w, kw, strides[1], dilations[1], sum(pads[1]))
    require(out_h > 0 and out_w > 0, f"{op}: larger than its map")
    y = b.node("Conv", [input_name, b.const(weight, hint + "/w"), b.const(bias, hint + "/b")],
               hint, kernel_shape=[kh, kw], strides=list(strides), dilations=dilations,
               group=group, pads=[pads[0][0], pads[1][0], pads[0][1], pads[1][1]])[0]
    if op.startswith(("_Fused", "Fused")):
        if a["fused_ops"][-1] == "Relu":
            y = b.node("Relu", [y], hint + "/relu")[0]
    else:
        require(len(ins) == 2, f"{op}: inputs")
    out = Sym(y, [shape[0], out_h, out_w, weight.shape[0]])
    if extra is not None:
        out.dilated = (block, extra)
    return out


def short(name):
    return name.replace(PREFIX, "")


def emit(node, ins, b):
    """The ONNX nodes of one operator on at least one frame tensor; returns its outputs."""
    op, a, hint = node["op"], node["attrs"], short(node["name"])
    syms = [v for v in ins if isinstance(v, Sym)]
    for s in syms:
        require(s.shape is not None or op == "BroadcastTo", f"{op} on state {s.name} of no shape")
    if op == "Identity":
        return [ins[0]]
    if op == "Shape":
        return [np.array(ins[0].shape, np.int32)]
    if op in ("Sub", "Mul", "AddV2", "Add", "RealDiv", "Minimum", "Maximum"):
        require(len(ins) == 2, f"{op}: inputs")
        require(all(len(s.shape) == 4 for s in syms), f"{op}: not on 4-d maps")
        shapes = [v.shape if isinstance(v, Sym) else list(np.shape(v)) for v in ins]
        out_shape = list(np.broadcast_shapes(*[tuple(s) for s in shapes]))
        require(len(out_shape) == 4, f"{op}: broadcast to rank {len(out_shape)}")
        names = [materialise(v, b, hint) if isinstance(v, Sym) else nchw_const(v, hint, b)
                 for v in ins]
        if hint.endswith(GUIDE_MEAN_USE):
            mean = [k for k in range(2) if short(node["in"][k][0]).endswith(GUIDE_MEAN)]
            require(op == "Mul" and len(mean) == 1 and len(syms) == 2,
                    f"{op}: not the guided filter's offset")
            shift = b.const(np.array(GUIDE_SHIFT, np.float32), hint)
            names[mean[0]] = b.node("Add", [names[mean[0]], shift], hint + "/unshifted")[0]
        if op in ("Minimum", "Maximum"):
            require(len(syms) == 1 and np.ndim(ins[1]) == 0, f"{op}: not with one scalar")
            bound = names[1]
            names = [names[0], "", bound] if op == "Minimum" else [names[0], bound]
            return [Sym(b.node("Clip", names, hint)[0], out_shape)]
        onnx_op = {"Sub": "Sub", "Mul": "Mul", "AddV2": "Add", "Add": "Add",
                   "RealDiv": "Div"}[op]
        return [Sym(b.node(onnx_op, names, hint)[0], out_shape)]
    if op in ("Square", "Relu6", "Sigmoid", "Tanh"):
        x = materialise(ins[0], b, hint)
        if op == "Square":
            return [Sym(b.node("Mul", [x, x], hint)[0], ins[0].shape)]
        if op == "Relu6":
            lo = b.const(np.array(0, np.float32), hint + "/lo")
            hi = b.const(np.array(6, np.float32), hint + "/hi")
            return [Sym(b.node("Clip", [x, lo, hi], hint)[0], ins[0].shape)]
        return [Sym(b.node(op, [x], hint)[0], ins[0].shape)]
    if op == "Pad":
        x, p = ins[0], np.asarray(ins[1])
        require(isinstance(p, np.ndarray) and p.shape == (4, 2) and not p[0].any() and
                not p[3].any(), "Pad: not on height and width")
        require((p >= 0).all(), "Pad: negative")
        if x.pad is not None or x.s2b is not None:
            x = Sym(materialise(x, b, hint), x.shape)
        padded = [x.shape[0], x.shape[1] + int(p[1].sum()), x.shape[2] + int(p[2].sum()),
                  x.shape[3]]
        return [Sym(x.name, padded, pad=[[int(v) for v in p[1]], [int(v) for v in p[2]]])]
    if op in ("Conv2D", "_FusedConv2D", "DepthwiseConv2dNative", "FusedDepthwiseConv2dNative"):
        require(isinstance(ins[0], Sym) and not any(isinstance(v, Sym) for v in ins[1:]),
                f"{op}: filter or bias not constant")
        return [emit_conv(node, ins[0], ins, b)]
    if op == "SpaceToBatchND":
        x, block, pads = ins[0], [int(v) for v in ins[1]], np.asarray(ins[2])
        require(len(block) == 2 and pads.shape == (2, 2) and x.s2b is None, "SpaceToBatchND")
        require(not pads[:, 0].any(), "SpaceToBatchND: padding in front")
        full = x.shape[1:3]
        require(all((full[k] + pads[k, 1]) % block[k] == 0 for k in range(2)),
                "SpaceToBatchND: not a block multiple")
        batched = [x.shape[0] * block[0] * block[1], (full[0] + pads[0, 1]) // block[0],
                   (full[1] + pads[1, 1]) // block[1], x.shape[3]]
        return [Sym(None, batched, s2b=(block, [int(v) for v in pads[:, 1]], x))]
    if op == "BatchToSpaceND":
        x, block, crops = ins[0], [int(v) for v in ins[1]], np.asarray(ins[2])
        require(x.dilated is not None, "BatchToSpaceND without a SpaceToBatchND convolution")
        s2b_block, extra = x.dilated
        require(block == s2b_block and crops.shape == (2, 2) and not crops[:, 0].any() and
                [int(v) for v in crops[:, 1]] == extra, "BatchToSpaceND: crops")
        return [Sym(x.name, x.shape)]
    if op == "Mean":
        x, axes = ins[0], sorted(int(v) % 4 for v in np.atleast_1d(ins[1]))
        require(a.get("keep_dims") is True, "Mean: not keeping dimensions")
        name = materialise(x, b, hint)
        if axes == [1, 2]:
            return [Sym(b.node("GlobalAveragePool", [name], hint)[0], [x.shape[0], 1, 1, x.shape[3]])]
        require(axes == [3], f"Mean over {axes}")
        return [Sym(b.node("ReduceMean", [name], hint, axes=[1], keepdims=1)[0],
                    x.shape[:3] + [1])]
    if op == "AvgPool":
        x = ins[0]
        require(a["ksize"][0] == 1 and a["ksize"][3] == 1 and a["strides"][0] == 1 and
                a["strides"][3] == 1 and a.get("data_format", "NHWC") == "NHWC", "AvgPool: window")
        kh, kw = a["ksize"][1:3]
        sh, sw = a["strides"][1:3]
        if a["padding"] == "SAME":
            ph, pw = tf_same_pads(x.shape[1], kh, sh), tf_same_pads(x.shape[2], kw, sw)
        else:
            require(a["padding"] == "VALID", "AvgPool: padding")
            ph, pw = (0, 0), (0, 0)
        out_h = conv_out_size(x.shape[1], kh, sh, 1, sum(ph))
        out_w = conv_out_size(x.shape[2], kw, sw, 1, sum(pw))
        y = b.node("AveragePool", [materialise(x, b, hint)], hint, kernel_shape=[kh, kw],
                   strides=[sh, sw], pads=[ph[0], pw[0], ph[1], pw[1]], count_include_pad=0)[0]
        return [Sym(y, [x.shape[0], out_h, out_w, x.shape[3]])]
    if op == "ResizeBilinear":
        x, size = ins[0], [int(v) for v in ins[1]]
        require(a.get("half_pixel_centers") is True and a.get("align_corners") is False,
                "ResizeBilinear: coordinate mode")
        sizes = b.const(np.array([x.shape[0], x.shape[3]] + size, np.int64), hint + "/sizes")
        y = b.node("Resize", [materialise(x, b, hint), "", "", sizes], hint, mode="linear",
                   coordinate_transformation_mode="half_pixel")[0]
        return [Sym(y, [x.shape[0]] + size + [x.shape[3]])]
    if op == "Slice":
        x = ins[0]
        begin, size = [int(v) for v in ins[1]], [int(v) for v in ins[2]]
        ends = [x.shape[k] if size[k] == -1 else begin[k] + size[k] for k in range(4)]
        require(all(0 <= begin[k] < ends[k] <= x.shape[k] for k in range(4)), "Slice: bounds")
        shape = [ends[k] - begin[k] for k in range(4)]
        if shape == x.shape:
            return [x]
        axes = [k for k in range(4) if shape[k] != x.shape[k]]
        y = b.node("Slice", [materialise(x, b, hint),
                             b.const(np.array([begin[k] for k in axes], np.int64), hint + "/s"),
                             b.const(np.array([ends[k] for k in axes], np.int64), hint + "/e"),
                             b.const(np.array([NHWC_TO_NCHW_AXIS[k] for k in axes], np.int64),
                                     hint + "/a")], hint)[0]
        return [Sym(y, shape)]
    if op == "ConcatV2":
        parts, axis = ins[:-1], int(ins[-1]) % 4
        require(all(isinstance(v, Sym) for v in parts), "ConcatV2: a constant part")
        shape = list(parts[0].shape)
        for v in parts[1:]:
            require(all(v.shape[k] == shape[k] for k in range(4) if k != axis), "ConcatV2: shapes")
            shape[axis] += v.shape[axis]
        y = b.node("Concat", [materialise(v, b, hint) for v in parts], hint,
                   axis=NHWC_TO_NCHW_AXIS[axis])[0]
        if hint.endswith(GUIDE):
            y = b.node("Sub", [y, b.const(np.array(GUIDE_SHIFT, np.float32), hint)],
                       hint + "/shifted")[0]
        return [Sym(y, shape)]
    if op in ("Split", "SplitV"):
        if op == "Split":
            x, axis = ins[1], int(ins[0]) % 4
            require(x.shape[axis] % a["num_split"] == 0, "Split: uneven")
            sizes = [x.shape[axis] // a["num_split"]] * a["num_split"]
        else:
            x, sizes, axis = ins[0], [int(v) for v in ins[1]], int(ins[2]) % 4
            require(len(sizes) == a["num_split"] and sum(sizes) == x.shape[axis] and
                    min(sizes) > 0, "SplitV: sizes")
        ys = b.node("Split", [materialise(x, b, hint),
                              b.const(np.array(sizes, np.int64), hint + "/sizes")], hint,
                    outputs=len(sizes), axis=NHWC_TO_NCHW_AXIS[axis])
        outs = []
        for y, n in zip(ys, sizes):
            shape = list(x.shape)
            shape[axis] = n
            outs.append(Sym(y, shape))
        return outs
    if op == "BroadcastTo":
        x, shape = ins[0], [int(v) for v in ins[1]]
        require(isinstance(x, Sym) and x.name in STATES, "BroadcastTo of anything but a state")
        require(x.shape is None or x.shape == shape, f"state {x.name} met as {shape}")
        x.shape = shape  # the program feeds the state at its full size
        return [x]
    raise Refused(f"operator {op} on the frame")


def consumers(nodes):
    uses = {}
    for n in nodes:
        for i in n["in"]:
            uses.setdefault(i, []).append(n)
    return uses


def scalar_init(b, name):
    if name in b.inits and b.inits[name].size == 1:
        return float(b.inits[name].reshape(-1)[0])
    return None


def close(v, target):
    return v is not None and abs(v - target) <= 1e-6 * max(1.0, abs(target))


def fold_affine_into_conv(b, keep):
    """Conv -> Mul(per channel) -> Add(per channel), as the unfused batch normalisation after
    the dilated convolutions is written, becomes one Conv."""
    changed = True
    while changed:
        changed = False
        uses, producer = consumers(b.nodes), {o: n for n in b.nodes for o in n["out"]}
        for n in b.nodes:
            if n["op"] not in ("Mul", "Add") or len(n["in"]) != 2:
                continue
            const = [i for i in n["in"] if i in b.inits]
            data = [i for i in n["in"] if i not in b.inits]
            if len(const) != 1 or len(data) != 1 or data[0] not in producer:
                continue
            conv = producer[data[0]]
            if conv["op"] != "Conv" or len(uses.get(data[0], [])) != 1 or data[0] in keep:
                continue
            w, bias = b.inits[conv["in"][1]], b.inits[conv["in"][2]]
            c = b.inits[const[0]]
            if c.ndim not in (0, 3) or (c.ndim == 3 and c.shape[1:] != (1, 1)):
                continue
            c = np.broadcast_to(c.reshape(-1), bias.shape).astype(np.float32)
            if n["op"] == "Mul":
                b.inits[conv["in"][1]] = (w * c[:, None, None, None]).astype(np.float32)
                b.inits[conv["in"][2]] = (bias * c).astype(np.float32)
            else:
                b.inits[conv["in"][2]] = (bias + c).astype(np.float32)
            conv["out"] = list(n["out"])
            b.nodes.remove(n)
            changed = True
            break


def fuse_hard_activations(b, keep):
    """x * (1/6) * clip(x + 3, 0, 6) -> HardSwish(x); clip(x + 3, 0, 6) * (1/6) ->
    HardSigmoid(x)."""
    def relu6_of_x_plus_3(name, producer, uses):
        clip = producer.get(name)
        if clip is None or clip["op"] != "Clip" or len(clip["in"]) != 3:
            return None
        if not (close(scalar_init(b, clip["in"][1]), 0) and close(scalar_init(b, clip["in"][2]), 6)):
            return None
        add = producer.get(clip["in"][0])
        if add is None or add["op"] != "Add" or len(uses[clip["in"][0]]) != 1:
            return None
        three = [i for i in add["in"] if close(scalar_init(b, i), 3)]
        rest = [i for i in add["in"] if i not in three]
        if len(three) != 1 or len(rest) != 1:
            return None
        return rest[0], [add, clip]

    for kind in ("HardSwish", "HardSigmoid"):
        changed = True
        while changed:
            changed = False
            uses, producer = consumers(b.nodes), {o: n for n in b.nodes for o in n["out"]}
            for n in b.nodes:
                if n["op"] != "Mul" or len(n["in"]) != 2:
                    continue
                for k in range(2):
                    found = relu6_of_x_plus_3(n["in"][k], producer, uses)
                    if found is None or len(uses[n["in"][k]]) != 1 or n["in"][k] in keep:
                        continue
                    x, dead = found
                    other = n["in"][1 - k]
                    if kind == "HardSigmoid":
                        if not close(scalar_init(b, other), 1 / 6):
                            continue
                        new = {"op": "HardSigmoid", "in": [x], "out": n["out"],
                               "attrs": {"alpha": 1 / 6, "beta": 0.5}}
                    else:
                        scale = producer.get(other)
                        if scale is None or scale["op"] != "Mul" or len(uses[other]) != 1:
                            continue
                        sixth = [i for i in scale["in"] if close(scalar_init(b, i), 1 / 6)]
                        if len(sixth) != 1 or [i for i in scale["in"] if i != sixth[0]] != [x]:
                            continue
                        dead = dead + [scale]
                        new = {"op": "HardSwish", "in": [x], "out": n["out"], "attrs": {}}
                    b.nodes[b.nodes.index(n)] = new
                    for d in dead:
                        b.nodes.remove(d)
                    changed = True
                    break
                if changed:
                    break


def merge_clips(b, keep):
    """Clip(Clip(x, lo), None, hi) -> Clip(x, lo, hi), as min(max(...)) bounds are written."""
    changed = True
    while changed:
        changed = False
        uses, producer = consumers(b.nodes), {o: n for n in b.nodes for o in n["out"]}
        for n in b.nodes:
            if n["op"] != "Clip":
                continue
            inner = producer.get(n["in"][0])
            if inner is None or inner["op"] != "Clip" or len(uses[n["in"][0]]) != 1 or \
                    n["in"][0] in keep:
                continue
            a = (n["in"] + ["", ""])[1:3]
            c = (inner["in"] + ["", ""])[1:3]
            if (a[0] and c[0]) or (a[1] and c[1]):
                continue
            n["in"] = [inner["in"][0], a[0] or c[0], a[1] or c[1]]
            b.nodes.remove(inner)
            changed = True
            break


def split_concat_convs(b, keep, shapes):
    """Conv(Concat(parts)) -> the sum of one Conv per part, where the concatenation's channel
    count is not a multiple of 8: ONNX Runtime's blocked convolutions take the parts (the
    three-channel picture among them) but not such a sum of channels."""
    changed = True
    while changed:
        changed = False
        uses, producer = consumers(b.nodes), {o: n for n in b.nodes for o in n["out"]}
        for n in b.nodes:
            if n["op"] != "Conv" or n["attrs"]["group"] != 1:
                continue
            cat = producer.get(n["in"][0])
            if cat is None or cat["op"] != "Concat" or cat["attrs"]["axis"] != 1 or \
                    len(uses[n["in"][0]]) != 1 or n["in"][0] in keep:
                continue
            w = b.inits[n["in"][1]]
            if w.shape[1] % 8 == 0:
                continue
            sizes = [shapes[i][3] for i in cat["in"]]
            require(sum(sizes) == w.shape[1], "Concat before Conv: channels")
            at, total, new = 0, None, []
            for k, (part, size) in enumerate(zip(cat["in"], sizes)):
                wk = b.const(np.ascontiguousarray(w[:, at:at + size]), n["out"][0] + f"/w{k}")
                ins = [part, wk] + ([n["in"][2]] if k == 0 else [])
                y = b.fresh(n["out"][0] + f"/part{k}")
                new.append({"op": "Conv", "in": ins, "out": [y], "attrs": dict(n["attrs"])})
                if total is not None:
                    s = b.fresh(n["out"][0] + f"/sum{k}")
                    new.append({"op": "Add", "in": [total, y], "out": [s], "attrs": {}})
                    y = s
                total, at = y, at + size
            new[-1]["out"] = list(n["out"])
            i = b.nodes.index(n)
            b.nodes[i:i + 1] = new
            b.nodes.remove(cat)
            changed = True
            break


def prune(b, outputs):
    live, alive = set(outputs), []
    for n in reversed(b.nodes):
        if any(o in live for o in n["out"]):
            alive.append(n)
            live.update(i for i in n["in"] if i)
    b.nodes = list(reversed(alive))
    b.inits = {k: v for k, v in b.inits.items() if k in live}


def convert(graph, height=720, width=1280, ratio=0.375):
    """Returns the ONNX model for frames of height x width at this downsample ratio."""
    b = Builder()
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
                    outs = emit(node, ins, b)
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
    model = helper.make_model(graph_proto, opset_imports=[helper.make_opsetid("", OPSET)],
                              producer_name="convert_tfjs")
    model.ir_version = 8
    onnx.checker.check_model(model, full_check=True)
    return model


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
    tmp = argv[1] + ".tmp"
    onnx.save(model, tmp)
    os.replace(tmp, argv[1])
    print(f"convert_tfjs: {argv[1]} written; largest difference from the reference "
          f"{worst:.2g} at {CHECK_SIZE[1]}x{CHECK_SIZE[0]}")


if __name__ == "__main__":
    main(sys.argv[1:])
