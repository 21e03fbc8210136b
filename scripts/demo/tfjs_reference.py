"""The reference: the TF.js graph's own arithmetic in numpy, in N, H, W, C order, control flow,
space-to-batch and all, against which the converted ONNX graph is checked."""
import numpy as np
from tfjs_loader import Refused, require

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
