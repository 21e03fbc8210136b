"""The passes over the emitted ONNX nodes: operator fusions that leave the arithmetic as it was
(hard-swish and hard-sigmoid, batch normalisation into convolutions, clips merged, a
concatenation's convolution split for ONNX Runtime, pruning), and the guide shift, the one pass
that knows this network: it acts while nodes are emitted (emit's rewrites)."""
import numpy as np
from tfjs_emitter import short
from tfjs_loader import require


class GuideShift:
    """The refiner's guided filter takes variances as E[I^2] - E[I]^2 of a guide in 0..1, which
    in float32 loses most digits where a window is nearly flat. Its statistics are taken of the
    guide less SHIFT instead (variance and covariance do not change), and SHIFT is given back to
    the mean where the filter's offset uses it."""

    GUIDE = "fast_guided_filter_refiner/concat"
    MEAN_USE = "fast_guided_filter/mul_4"
    MEAN = "box_filter/depthwise_conv2d_15/depthwise"
    SHIFT = 0.5

    def operands(self, node, hint, names, frame_operands, b):
        """The offset's product reads the mean with the shift given back."""
        if not hint.endswith(self.MEAN_USE):
            return names
        op = node["op"]
        mean = [k for k in range(2) if short(node["in"][k][0]).endswith(self.MEAN)]
        require(op == "Mul" and len(mean) == 1 and frame_operands == 2,
                f"{op}: not the guided filter's offset")
        shift = b.const(np.array(self.SHIFT, np.float32), hint)
        names[mean[0]] = b.node("Add", [names[mean[0]], shift], hint + "/unshifted")[0]
        return names

    def concatenated(self, node, hint, y, b):
        """The guide, shifted."""
        if hint.endswith(self.GUIDE):
            y = b.node("Sub", [y, b.const(np.array(self.SHIFT, np.float32), hint)],
                       hint + "/shifted")[0]
        return y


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
