"""The emitter: each TF.js operator that the frame flows through as ONNX nodes in N, C, H, W
order. Shape computations arrive here already folded to constants; a zero padding, a
space-to-batch and a dilated convolution's crop are carried along (Sym) until the convolution
that takes them, so that they become the convolution's own padding and dilation."""
import numpy as np
from tfjs_loader import STATES, Refused, require
from tfjs_reference import check_conv_attrs, conv_pads, tf_same_pads

PREFIX = "StatefulPartitionedCall/matting_network_wrapper/StatefulPartitionedCall/"
NHWC_TO_NCHW_AXIS = {0: 0, 1: 2, 2: 3, 3: 1}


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


def emit(node, ins, b, rewrites=()):
    """The ONNX nodes of one operator on at least one frame tensor; returns its outputs.
    rewrites are the model's own passes that act as nodes are emitted (see tfjs_passes):
    each may change an elementwise operator's operands (operands) and a concatenation's
    result (concatenated)."""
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
        for r in rewrites:
            names = r.operands(node, hint, names, len(syms), b)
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
        for r in rewrites:
            y = r.concatenated(node, hint, y, b)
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
